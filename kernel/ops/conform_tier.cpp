#include "kernel/ops/conform_tier.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <numbers>
#include <string>
#include <utility>

#include "kernel/base/frame.h"
#include "kernel/geometry/solid.h"
#include "kernel/ops/op_stones.h"
#include "kernel/ops/ring_shank.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/regions/region.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kSqrt3 = 1.7320508075688772;

// A solid of revolution about the finger axis (y): the profile is turned
// about z and the turn's axis laid onto y, its +x onto +z.
Mesh alongFinger(const Profile& profile, int steps) {
    Mesh mesh = revolveMesh(profile, steps);
    mesh.transform(frameXform(Point3{0, 0, 0}, Vector3{0, 1, 0}, Vector3{0, 0, 1}));
    return mesh;
}

Region rectangle(double x0, double y0, double x1, double y1) {
    return regionFromPaths({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}, false);
}

// A boolean of two bodies in double precision. `error` gets the status of
// an input that is not a solid (the first one is then given back); a
// boolean that fails gives the empty solid.
template <class Op>
Solid bodyBoolean(const Solid& a, const Mesh& b, std::string& error, Op op) {
    try {
        if (!a.ok()) {
            error = std::string(a.statusText());
            return a;
        }
        const Solid sb(b);
        if (!sb.ok()) {
            error = std::string(sb.statusText());
            return a;
        }
        const Solid result = op(a, sb);
        return result.ok() ? result : Solid();
    } catch (const std::exception&) {
        return Solid();
    }
}
Solid solidDifference(const Solid& a, const Mesh& b, std::string& error) {
    return bodyBoolean(a, b, error, [](const Solid& x, const Solid& y) { return subtract(x, y); });
}
Solid solidIntersect(const Solid& a, const Mesh& b, std::string& error) {
    return bodyBoolean(a, b, error, [](const Solid& x, const Solid& y) { return intersect(x, y); });
}

// The body as a solid: its double-precision solid while its mesh is still
// that solid rounded, else a solid of its mesh.
Solid bodySolid(const MetalBody& body) { return exactIsCurrent(body) ? *body.exact : Solid(body.mesh); }

// The body becomes the solid: its mesh the solid rounded, the solid kept.
void setBody(MetalBody& body, const Solid& solid) {
    body.mesh = solid.mesh();
    body.exact = std::make_shared<const Solid>(solid);
    body.breps.clear();
    body.brepMeshes.clear();
}

// The liner closes the head's open back. Where its outer face runs below the
// roof of a hollow head and no window opens the gap between them (beside the
// band, where the liner meets the roof in the middle and the walls at the
// sides), it seals a pocket of the cavity off. A sealed pocket cannot be
// cast, and the assembly would take its inner skin for a loose bit of metal,
// so it is filled: only the pieces of positive volume are kept.
Solid withoutSealedPockets(const Solid& solid) {
    const std::vector<Solid> pieces = solid.pieces();
    std::vector<Solid> kept;
    for (const Solid& piece : pieces)
        if (piece.volume() > 0) kept.push_back(piece);
    if (kept.size() == pieces.size() || kept.empty()) return solid;
    return kept.size() == 1 ? kept[0] : compose(kept);
}

bool isTrue(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// How far inside the head's outline the liner's sides stand.
double linerInset(const ConformTier& tier) { return tier.hollow ? std::min(tier.wall * 0.5, 0.3) : 0.05; }

// The liner: a tube round the finger hole inside the head's walls, pierced
// with windows away from the band; empty with `reason` set when a boolean
// fails.
Solid liner(BuildCtx& ctx, const json& spec, const ConformTier& tier, const Shank& shank, double R, std::string& reason,
           bool& refused) {
    const Region& outline = *tier.outline;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    outline.bounds(minX, minY, maxX, maxY);
    const double lt = jnum(spec, "thickness", 0.7), cell = jnum(spec, "cell", 2.6), rib = jnum(spec, "rib", 0.6);
    const double margin = jnum(spec, "margin", 0.8), flare = jnum(spec, "flare", 1.5);
    const double size = regionSize(outline);
    for (const auto& [name, value] : {std::pair<const char*, double>{"liner.thickness", lt}, {"liner.cell", cell},
                                      {"liner.rib", rib}, {"liner.margin", margin}, {"liner.flare", flare}}) {
        std::string e = lengthProblem(name, value, size, "the head");
        if (e.empty() && (value < 0 || (std::string(name) == "liner.thickness" && !(value > 0))))
            e = "'" + std::string(name) + (std::string(name) == "liner.thickness" ? "' must be above 0" : "' must be 0 or more");
        if (!e.empty()) {
            refused = !failOp(ctx, e);
            return {};
        }
    }

    Profile tube;
    tube.closed = true;
    tube.points = {{R - 0.01, minY - 1}, {R + lt, minY - 1}, {R + lt, maxY + 1}, {R - 0.01, maxY + 1}};
    const double inset = linerInset(tier);
    const Solid shell = solidIntersect(Solid(alongFinger(tube, 240)),
                                       extrudeRegionMesh(offsetRegion(outline, -inset, "round"), tier.z0 - 1, tier.z1), reason);
    if (!reason.empty()) return {};
    // Ribs as wide as the cells leave no window (and a cell at or below
    // zero none at all).
    if (!(cell > rib) || !(cell > 0)) return shell;

    Region field = offsetRegion(outline, -margin, "round");
    double lo1 = 0, hi1 = 0, lo2 = 0, hi2 = 0;
    shank.sampler.bandRange(kPi / 2, lo1, hi1);
    shank.sampler.bandRange(-kPi / 2, lo2, hi2);
    const Region strip = rectangle(minX - 5, std::min(lo1, lo2), maxX + 5, std::max(hi1, hi2));
    Region keepOut = unionRegions(differenceRegions(rectangle(minX - 20, minY - 20, maxX + 20, maxY + 20), outline), strip);
    if (flare > 0) keepOut = offsetRegion(offsetRegion(keepOut, flare, "round"), -flare, "round");
    field = differenceRegions(field, keepOut);

    const double rowStep = cell * kSqrt3 / 2;
    const double rows = std::floor((maxY + cell - minY) / rowStep) + 1;
    const double columns = std::floor(2 * kPi * R / cell) + 2;
    if (!(rows * columns <= kMaxLinerWindows)) {
        refused = !failOp(ctx, "'liner.cell' is too small for this head: over " +
                                   std::to_string(static_cast<long long>(kMaxLinerWindows)) + " windows; give a larger cell");
        return {};
    }
    const double a = (cell - rib) / kSqrt3;
    Mesh windows;
    for (int k = 0;; ++k) {
        const double y = minY + k * rowStep;
        if (!(y <= maxY + cell)) break;
        for (int m = 0;; ++m) {
            const double s = (k % 2 == 1 ? cell / 2 : 0) - kPi * R + m * cell;
            if (!(s <= kPi * R)) break;
            Loop2 hexagon;
            bool inside = true;
            for (int j = 0; j < 6 && inside; ++j) {
                const double t = (30 + 60 * j) * kPi / 180;
                const Point2 corner{s + a * std::cos(t), y + a * std::sin(t)};
                hexagon.push_back(corner);
                inside = R * std::cos(corner.x / R) >= tier.z0 + margin &&
                         regionContains(field, R * std::sin(corner.x / R), corner.y);
            }
            if (!inside) continue;
            Mesh cutter = extrudeRegionMesh(regionFromPaths({hexagon}, false), -1, 1);
            const double phi = s / R;
            const Vector3 radial{std::sin(phi), 0, std::cos(phi)}, tangent{std::cos(phi), 0, -std::sin(phi)};
            for (std::size_t v = 0; v < cutter.vertexCount(); ++v) {
                const double x = cutter.positions[3 * v], yy = cutter.positions[3 * v + 1], t = cutter.positions[3 * v + 2];
                const Vector3 p = radial * (R + lt / 2 + t * (lt + 0.4)) + tangent * (x - s) + Vector3{0, yy, 0};
                cutter.positions[3 * v] = static_cast<float>(p.x);
                cutter.positions[3 * v + 1] = static_cast<float>(p.y);
                cutter.positions[3 * v + 2] = static_cast<float>(p.z);
            }
            if (cutter.signedVolume() < 0) cutter.flip();
            windows.append(cutter);
        }
    }
    if (windows.empty()) return shell;
    const Solid pierced = solidDifference(shell, windows, reason);
    return reason.empty() ? pierced : Solid();
}

}  // namespace

bool conformTier(BuildCtx& ctx, const json& conform, ConformTier& tier) {
    const std::string shankId = jstr(conform, "shank", "");
    const auto found = ctx.entities.find(shankId);
    if (found == ctx.entities.end() || found->second.shank == nullptr)
        return failOp(ctx, "conform.shank must name a ring_shank");
    const Shank& shank = *found->second.shank;
    const bool bore = isTrue(conform, "bore");
    const double overlap = jnum(conform, "overlap", 0.6);
    if (!bore) {
        if (std::string e = lengthProblem("conform.overlap", overlap, 2 * shank.topRadius, "the ring"); !e.empty())
            return failOp(ctx, e);
    }
    const double R = bore ? shank.innerRadius : shank.topRadius - overlap;
    if (!(R > 0)) return failOp(ctx, "'conform.overlap' must leave a radius above 0 (the band's top is " +
                                     fmt(shank.topRadius) + " mm from the finger axis)");

    // A refused liner ends the op before the body joins the build, so
    // only trimming the shank, which comes after it, touches the build.
    const auto linerSpec = conform.find("liner");
    const bool lined = linerSpec != conform.end() && linerSpec->is_object();

    MetalBody& body = *tier.body;
    Profile cylinder;
    cylinder.points = {{0, -200}, {R, -200}, {R, 200}, {0, 200}};
    std::string reason;
    const Solid cut = solidDifference(bodySolid(body), alongFinger(cylinder, 192), reason);
    if (reason.empty() && cut.empty()) reason = "the cut leaves no metal of the head";
    const bool cutOk = reason.empty();
    if (cutOk) {
        setBody(body, cut);
    } else {
        ctx.warn("conform failed: " + reason);
    }

    if (lined) {
        json spec = {{"thickness", 0.7}, {"cell", 2.6}, {"rib", 0.6}, {"margin", 0.8}, {"flare", 1.5}};
        for (const auto& [k, v] : linerSpec->items()) spec[k] = v;
        std::string linerReason;
        bool refused = false;
        const Solid shell = liner(ctx, spec, tier, shank, R, linerReason, refused);
        if (refused) return false;
        if (!cutOk && linerReason.empty()) linerReason = reason;
        if (linerReason.empty()) {
            const Solid joined =
                shell.empty() ? bodySolid(body) : withoutSealedPockets(unite(bodySolid(body), shell));
            if (joined.ok() && !joined.empty())
                setBody(body, joined);
            else
                linerReason = std::string(joined.ok() ? Solid::statusText(Solid::Status::Failed) : joined.statusText());
        }
        if (!linerReason.empty()) ctx.warn("liner failed: " + linerReason);
    }

    if (isTrue(conform, "trim_shank")) {
        // Where a liner stands inside the head, the band is left reaching a
        // little way under the liner's sides, so the two fuse rather than
        // meet face to face.
        double inset = tier.hollow ? tier.wall * 0.5 : 0.05;
        if (lined) inset = std::max(inset, linerInset(tier) + 0.1);
        const Mesh cutter = extrudeRegionMesh(offsetRegion(*tier.outline, -inset, "round"), tier.z0 + 0.05, tier.z1 + 5);
        for (MetalBody& b : ctx.bodies) {
            if (b.op != shankId) continue;
            std::string why;
            const Solid trimmed = solidDifference(bodySolid(b), cutter, why);
            // The cutter stands inside the head: a shank it takes away
            // whole is a failed boolean, not a trim.
            if (why.empty() && trimmed.empty()) why = std::string(Solid::statusText(Solid::Status::Failed));
            if (!why.empty()) {
                ctx.warn("trim_shank failed: " + why);
                continue;
            }
            setBody(b, trimmed);
        }
    }

    tier.shank = found->second.shank;
    tier.radius = R;
    tier.part = found->second.part;
    tier.base = tier.hollow ? std::max(tier.base, tier.z1 - tier.hollowTop - 0.3)
                            : std::max(tier.base, shank.topRadius + 0.3);
    return true;
}

}  // namespace gw
