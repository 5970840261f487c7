#include "kernel/ops/bail_op.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/geometry/mesh.h"
#include "kernel/nurbs/brep.h"
#include "kernel/ops/op_stones.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/regions/region.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kPi = std::numbers::pi;
// Stations round an elongated loop's sweep.
constexpr int kSweepStations = 160;
// Bore clearance round the hinge pin, in the knuckle and in the lugs.
constexpr double kPinClearance = 0.03;

// The hinge settings, each falling back to its default when missing or not
// a number.
struct Lugs {
    double pin = 0.8;
    double thickness = 0.8;
    double gap = 0.15;
    double wall = 0.6;
    double length = 0;
    double depth = 0;
};

Lugs readLugs(const json& lugs) {
    Lugs l;
    l.pin = jnum(lugs, "pin", l.pin);
    l.thickness = jnum(lugs, "thickness", l.thickness);
    l.gap = jnum(lugs, "gap", l.gap);
    l.wall = jnum(lugs, "wall", l.wall);
    l.length = jnum(lugs, "length", l.length);
    l.depth = jnum(lugs, "depth", l.depth);
    return l;
}

std::string lugsProblem(const Lugs& l) {
    for (const auto& [name, value] : {std::pair{"pin", l.pin}, std::pair{"thickness", l.thickness}})
        if (std::string e = numberProblem(std::string("lugs.") + name, value, 0, true); !e.empty()) return e;
    if (std::string e = numberProblem("lugs.gap", l.gap, 0, false); !e.empty()) return e;
    for (const auto& [name, value] :
         {std::pair{"wall", l.wall}, std::pair{"length", l.length}, std::pair{"depth", l.depth}})
        if (std::string e = numberProblem(std::string("lugs.") + name, value); !e.empty()) return e;
    return {};
}

// The highest point of the outline's edges (twenty samples per edge, its
// end left to the next edge) within `halfWidth` of x = X; -1e300 when none
// is.
double topEdge(const Region& outline, double X, double halfWidth) {
    double top = -1e300;
    for (const Loop2& loop : outline.paths) {
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const Point2& p = loop[i];
            const Point2& q = loop[(i + 1) % loop.size()];
            for (int k = 0; k < 20; ++k) {
                const double s = k * 0.05;
                const double x = p.x + s * (q.x - p.x);
                const double y = p.y + s * (q.y - p.y);
                if (std::abs(x - X) <= halfWidth) top = std::max(top, y);
            }
        }
    }
    return top;
}

// Moves the breps and keeps those the move leaves.
void moveBreps(std::vector<std::shared_ptr<Brep>>& breps, const Xform& xf) {
    std::erase_if(breps, [&](const std::shared_ptr<Brep>& b) { return !b || !b->transform(xf); });
}

// A band of the profile turned about the z axis and set at `frame`.
MetalBody revolvedBody(const std::string& name, const std::string& op, int part, const Profile& profile,
                       int segments, const Xform& frame) {
    MetalBody body;
    body.name = name;
    body.op = op;
    body.part = part;
    body.mesh = revolveMesh(profile, segments);
    body.mesh.transform(frame);
    if (std::shared_ptr<Brep> brep = revolveBrep(profile)) body.breps.push_back(std::move(brep));
    moveBreps(body.breps, frame);
    return body;
}

// An elongated loop: its rectangular section (t across the band, w along
// the hole axis) swept round the centre line.
Mesh sweptLoop(const BailLoop& loop, const Vector3& axis, double t, double w) {
    Mesh mesh;
    for (int i = 0; i < kSweepStations; ++i) {
        const double theta = i * 2 * kPi / kSweepStations;
        const Point3 p = loopPointAt(loop, theta);
        const Vector3 n = loopNormalAt(loop, theta);
        mesh.addVertex(p - n * (t / 2) - axis * (w / 2));
        mesh.addVertex(p + n * (t / 2) - axis * (w / 2));
        mesh.addVertex(p + n * (t / 2) + axis * (w / 2));
        mesh.addVertex(p - n * (t / 2) + axis * (w / 2));
    }
    for (uint32_t i = 0; i < kSweepStations; ++i) {
        const uint32_t j = (i + 1) % kSweepStations;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t k1 = (k + 1) % 4;
            mesh.addTri(4 * i + k, 4 * j + k, 4 * j + k1);
            mesh.addTri(4 * i + k, 4 * j + k1, 4 * i + k1);
        }
    }
    if (mesh.signedVolume() < 0) mesh.flip();
    return mesh;
}

// One lug: its side outline (z across, y up) with the pin hole, extruded
// along X between x0 and x1.
MetalBody lugBody(const std::string& id, int part, double x0, double x1, double zc, double halfDepth,
                  double pivotY, double bottom, double holeRadius) {
    Loop2 outline;
    for (int i = 0; i <= 24; ++i) {
        const double phi = i * kPi / 24;
        outline.push_back({zc + halfDepth * std::cos(phi), pivotY + halfDepth * std::sin(phi)});
    }
    outline.push_back({zc - halfDepth, bottom});
    outline.push_back({zc + halfDepth, bottom});
    Loop2 hole;
    for (int i = 0; i < 24; ++i) {
        const double phi = -i * 2 * kPi / 24;
        hole.push_back({zc + holeRadius * std::cos(phi), pivotY + holeRadius * std::sin(phi)});
    }
    const Region region = differenceRegions(regionFromPaths({outline}, false), regionFromPaths({hole}, false));

    // Region (u, v) and height h go to model (h, v, u): a mirror, so the
    // solids are turned back outward afterwards.
    Xform swap = Xform::zero();
    swap.m[0][2] = 1;
    swap.m[1][1] = 1;
    swap.m[2][0] = 1;
    swap.m[3][3] = 1;

    MetalBody body;
    body.name = id + " lug";
    body.op = id;
    body.part = part;
    const double lo = std::min(x0, x1);
    const double hi = std::max(x0, x1);
    body.mesh = extrudeRegionMesh(region, lo, hi);
    body.mesh.transform(swap);
    if (body.mesh.signedVolume() < 0) body.mesh.flip();
    body.breps = extrudeRegionBreps(region, lo, hi);
    moveBreps(body.breps, swap);
    for (const std::shared_ptr<Brep>& brep : body.breps)
        if (brep->isSolid() && brep->solidOrientation() < 0) brep->flip();
    return body;
}

Loop2 rectangle(double x0, double x1, double y0, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// How high the top of a ring's hole lies above the ring's centre at x to
// either side of it (ring-local): an ellipse (a circle for a round ring)
// or a stadium whose ends are half circles. The hole's edge where x is past
// its side.
double ringInsideAt(const RingRecord& R, double x) {
    const double halfLength = R.outside - R.wire;
    const double halfAcross = R.insideAcross > 0 ? R.insideAcross : halfLength;
    if (R.stadium && halfLength > halfAcross)
        return halfLength - halfAcross + std::sqrt(std::max(halfAcross * halfAcross - x * x, 0.0));
    const double u = x / std::max(halfAcross, 1e-9);
    return halfLength * std::sqrt(std::max(1 - u * u, 0.0));
}

}  // namespace

Point3 loopPointAt(const BailLoop& loop, double theta) {
    const double s = std::sin(theta);
    const double k = std::cos(theta);
    const double a = loop.a;
    const double b = loop.b;
    if (!loop.stadium || a <= b) return loop.centre + loop.up * (k * a) + loop.across * (s * b);
    const double c = a - b;
    if (std::abs(s) > 1e-12 && c >= std::abs(k * b / std::abs(s)))
        return loop.centre + loop.up * (k * b / std::abs(s)) + loop.across * (s > 0 ? b : -b);
    // The ray meets the end cap: a half circle of radius b whose centre lies
    // c along up on the ray's side.
    const double cc = k > 0 ? c : -c;
    const double h = -2 * cc * k;
    const double r = (std::sqrt(std::max(h * h - 4 * (cc * cc - b * b), 0.0)) - h) / 2;
    return loop.centre + loop.up * (k * r) + loop.across * (s * r);
}

Vector3 loopNormalAt(const BailLoop& loop, double theta) {
    const double a = loop.a;
    const double b = loop.b;
    if (!loop.stadium || b >= a)
        return (loop.up * (b * std::cos(theta)) + loop.across * (a * std::sin(theta))).unitized();
    const Vector3 v = loopPointAt(loop, theta) - loop.centre;
    const double d = dot(v, loop.up);
    const double e = dot(v, loop.across);
    const double c = a - b;
    if (std::abs(d) <= c + 1e-9) return e > 0 ? loop.across : -loop.across;
    return (loop.up * (d - (d > 0 ? c : -c)) + loop.across * e).unitized();
}

bool opBail(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string id = ctx.currentOp;

    // The tier.
    const std::string on = params.str("on", "");
    const auto tierAt = ctx.entities.find(on);
    if (tierAt == ctx.entities.end() || tierAt->second.kind != "solid")
        return failOp(ctx, "'on' must name an earlier tier");
    const Entity& tier = tierAt->second;
    const int tierPart = tier.part;
    ctx.part = tierPart;
    entity.part = tierPart;

    // Values.
    double X = 0;
    if (params.has("x")) {
        X = params.num("x");
    } else {
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
        tier.profile.bounds(minX, minY, maxX, maxY);
        X = (minX + maxX) / 2;
    }
    const std::string shape = params.str("shape", "round");
    const bool stadium = shape == "stadium";
    const bool elongated = shape == "oval" || stadium;
    const double rise = params.num("rise");
    const double innerDiameter = params.num("inner_diameter");
    const bool flat = params.str("hole_axis", "x") == "z";
    const double w = params.num("width");
    const double t = params.num("thickness");
    const double embed = params.num("embed");
    double holeLength = innerDiameter;
    double holeAcross = innerDiameter;
    if (elongated) {
        if (params.has("inner_length")) holeLength = params.num("inner_length");
        if (params.has("inner_height")) holeAcross = params.num("inner_height");
    }
    const double zc = params.has("z") ? params.num("z") : (tier.z0 + tier.z1) / 2;
    const std::string through = params.has("through") ? params.str("through", "") : std::string();
    const json lugsObject = params.object("lugs");
    const bool hinged = !flat && lugsObject.is_object() && !lugsObject.empty();
    const json paveObject = params.object("pave");
    const bool paveGiven = params.has("pave") && params.get("pave")->is_object();

    // A value of the wrong type has been reported; the op would not be kept,
    // so nothing of it is built either.
    if (!params.ok) return false;

    // Numbers that would build nothing sound are refused before anything is
    // added.
    {
        std::string e = numberProblem("x", X);
        if (e.empty()) e = numberProblem("z", zc);
        if (e.empty()) e = numberProblem("rise", rise);
        if (e.empty()) e = numberProblem("embed", embed);
        if (e.empty()) e = numberProblem("width", w, 0, true);
        if (e.empty()) e = numberProblem("thickness", t, 0, true);
        if (e.empty()) e = numberProblem("inner_diameter", innerDiameter, 0, true);
        if (e.empty() && elongated) e = numberProblem("inner_length", holeLength, 0, true);
        if (e.empty() && elongated) e = numberProblem("inner_height", holeAcross, 0, true);
        if (!e.empty()) return failOp(ctx, e);
    }
    const Lugs lugs = readLugs(lugsObject);
    if (hinged)
        if (std::string e = lugsProblem(lugs); !e.empty()) return failOp(ctx, e);
    std::optional<BailPave> pave;
    if (paveGiven) {
        pave = readBailPave(ctx, paveObject);
        if (!pave) return false;
    }

    const double a = holeLength / 2 + t / 2;
    const double b = holeAcross / 2 + t / 2;
    // An ellipse bends tightest at the ends of its long axis, with radius
    // short^2 / long; a band's inside offset past that folds over itself
    // and casts as nothing sound. A stadium's ends are circles of radius b,
    // which always hold its band.
    const bool elliptical = elongated && (!stadium || a <= b);
    if (elliptical && std::min(a, b) * std::min(a, b) / std::max(a, b) <= t / 2)
        return failOp(ctx, "an oval hole of " + fmt(holeLength) + " x " + fmt(holeAcross) + " mm is too narrow for a " +
                               fmt(t) + " mm band: its inside would fold over at the hole's narrow ends; make the "
                               "hole rounder or the band thinner" +
                               (a > b ? std::string(", or use shape 'stadium'") : std::string()));

    const Vector3 up{0, 1, 0};
    const Vector3 axis = flat ? Vector3{0, 0, 1} : Vector3{1, 0, 0};
    const Vector3 across = flat ? Vector3{1, 0, 0} : Vector3{0, 0, 1};

    // The tier's top edge under the band.
    const double top = topEdge(tier.profile, X, w / 2);
    if (top < -1e299) return failOp(ctx, "no part of the tier under x = " + fmt(X));

    // The hinge's sizes.
    const double knuckleRadius = std::max(lugs.wall, 0.5) + lugs.pin / 2;
    const double lugHalfDepth = std::max(knuckleRadius, lugs.depth / 2);
    // Long enough that the knuckle clears the top edge by 0.25 however deep
    // the lugs' rounded ends are, so the hinged loop never sinks into the
    // tier it swings on.
    const double lugLength = std::max(lugs.length, lugHalfDepth + knuckleRadius + 0.25);
    Point3 pivot{X, top + lugLength - lugHalfDepth, zc};

    // The loop's centre: a hinged band passes through the pin's axis, any
    // other loop sinks `embed` into the tier.
    Point3 centre = hinged ? Point3{X, pivot.y + a, zc} : Point3{X, top - embed + t + holeLength / 2, zc};
    centre += up * rise;
    if (hinged) pivot += up * rise;

    // Hung through an earlier ring.
    int loopPart = tierPart;
    std::optional<RingRecord> ring;
    if (params.has("through")) {
        const auto ringAt = ctx.entities.find(through);
        if (ringAt == ctx.entities.end() || !ringAt->second.ring || !ringAt->second.ring->flat)
            return failOp(ctx, "'through' must name a flat jump ring (a bail with hole_axis z)");
        if (flat) return failOp(ctx, "a loop hung through a ring must stand up (hole_axis x)");
        ring = *ringAt->second.ring;
        const RingRecord& R = *ring;
        const Point3 rc = R.frame.apply(Point3::origin());
        const double ringHoleHalf = R.outside - R.wire;
        const double k = std::min((R.width / 2) / std::max(holeAcross / 2, 1e-9), 1.0);
        // The loop's inside passes 0.15 under the lower corners of the
        // ring's top band, where the elliptical hole lies higher than at its
        // middle. The band's underside is lowest under the loop's sides, as
        // the ring's hole curves down from its top.
        const double y = rc.y + ringInsideAt(R, w / 2) + holeLength / 2 - 0.15 -
                         (holeLength / 2) * (1 - std::sqrt(std::max(1 - k * k, 0.0)));
        centre = Point3{rc.x, y, rc.z} + up * rise;
        if (R.wire + 0.3 > holeLength || holeAcross < R.width + 0.3)
            ctx.warn(id + ": the loop's hole (" + fmt(holeLength) + " x " + fmt(holeAcross) +
                     " mm) is too small for the ring's band (" + fmt(R.wire) + " x " + fmt(R.width) +
                     " mm) to pass through; enlarge inner_length / inner_height");
        const double outsideBottom = centre.y - holeLength / 2 - t;
        if (outsideBottom < rc.y - ringHoleHalf + 0.15 || w > 2 * ringHoleHalf - 0.3)
            ctx.warn(id + ": the loop's band does not clear the ring's hole (hole " + fmt(2 * ringHoleHalf) +
                     " mm); make the ring's hole bigger or the loop thinner");
        loopPart = static_cast<int>(ctx.partNames.size());
        ctx.partNames.push_back(id + " (linked loop)");
    }

    // A hinged loop is cast on its own.
    if (hinged) {
        loopPart = static_cast<int>(ctx.partNames.size());
        ctx.partNames.push_back(id + " (hinged bail)");
    }

    // The loop.
    const BailLoop loop{centre, up, across, a, b, stadium};
    if (elongated) {
        MetalBody body;
        body.name = id;
        body.op = id;
        body.part = loopPart;
        body.mesh = sweptLoop(loop, axis, t, w);
        if (std::shared_ptr<Brep> brep = meshToBrep(body.mesh)) body.breps.push_back(std::move(brep));
        ctx.bodies.push_back(std::move(body));
    } else {
        const double r = innerDiameter / 2;
        const Profile band{{{r, -w / 2}, {r + t, -w / 2}, {r + t, w / 2}, {r, w / 2}}, true};
        ctx.bodies.push_back(revolvedBody(id, id, loopPart, band, 96, frameXform(centre, axis, up)));
    }

    // The hinge: a knuckle on the loop round the pin's axis, and a lug
    // either side of the band on the tier, both bored for the pin.
    if (hinged) {
        const double bore = lugs.pin / 2 + kPinClearance;
        const Profile knuckle{{{bore, -w / 2}, {knuckleRadius, -w / 2}, {knuckleRadius, w / 2}, {bore, w / 2}}, true};
        ctx.bodies.push_back(
            revolvedBody(id + " knuckle", id, loopPart, knuckle, 48, frameXform(pivot, Vector3{1, 0, 0}, up)));
        Loops2 fronts;
        for (const double side : {-1.0, 1.0}) {
            const double x0 = X + side * (w / 2 + lugs.gap);
            const double x1 = x0 + side * lugs.thickness;
            ctx.bodies.push_back(
                lugBody(id, tierPart, x0, x1, zc, lugHalfDepth, pivot.y, top - embed, bore));
            fronts.push_back(rectangle(std::min(x0, x1), std::max(x0, x1), top, pivot.y));
        }
        Face face;
        face.region = regionFromPaths(fronts, false);
        face.z = zc + lugHalfDepth;
        face.facing = 1;
        face.base = zc - lugHalfDepth;
        face.onMetal = true;
        face.part = tierPart;
        entity.faces["lugs"] = std::move(face);
    }

    // What later ops read.
    entity.kind = "solid";
    const double halfHeight = flat ? w / 2 : holeAcross / 2 + t;
    entity.z0 = zc - halfHeight;
    entity.z1 = zc + halfHeight;
    RingRecord record;
    record.frame = frameXform(centre, axis, up);
    record.outside = holeLength / 2 + t;
    record.wire = t;
    record.flat = flat;
    record.width = w;
    record.insideAcross = holeAcross / 2;
    record.stadium = elongated && !elliptical;
    record.stoneFloor = top + 0.4;
    entity.ring = record;

    // Stones round the loop.
    bool rowsSet = false;
    if (pave) {
        BailShape shape;
        shape.loop = loop;
        shape.axis = axis;
        shape.thickness = t;
        shape.width = w;
        shape.flat = flat;
        shape.hinged = hinged;
        shape.top = top;
        shape.pivot = pivot;
        shape.knuckleRadius = knuckleRadius;
        shape.through = ring;
        shape.loopPart = loopPart;
        shape.tierPart = tierPart;
        rowsSet = paveBail(ctx, entity, *pave, shape);
    }
    ctx.part = tierPart;

    // The maker's note for a hinge.
    if (hinged && (!pave || rowsSet))
        ctx.log.push_back({{"op", id},
                           {"hinged", true},
                           {"pin_mm", lugs.pin},
                           {"note", "cast the bail separately; fit a " + fmt(lugs.pin) +
                                        " mm pin through lugs and knuckle"}});
    return true;
}

}  // namespace gw
