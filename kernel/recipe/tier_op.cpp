#include "kernel/recipe/tier_op.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/geometry/solid.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/recipe/tier_posts.h"
#include "kernel/regions/region_islands.h"

namespace gw {

using nlohmann::json;

namespace {

std::atomic<ConformStep>& conformStep() {
    static std::atomic<ConformStep> step{nullptr};
    return step;
}

// Outlines are cleaned to this before they become metal, so the walls carry
// no points the caster could never see.
constexpr double kSimplify = 0.002;

Region shrunk(const Region& outline, double by) {
    return simplifyRegion(offsetRegion(outline, -by, "round"), kSimplify);
}

// The band between an outline and its copy shrunk by `by`. The copy keeps
// at least `by` less the simplification from every edge, so beyond a few
// grid steps the two never touch and the band is both sets of loops, the
// copy's turned over: exactly what the polygon engine would return, without
// its cost on a lettering outline, and with the very loop points the walls
// are built from.
Region band(const Region& outline, const Region& shrunkCopy, double by) {
    if (by < 0.05) return differenceRegions(outline, shrunkCopy);
    Region ring = outline;
    ring.paths.reserve(outline.paths.size() + shrunkCopy.paths.size());
    for (const Loop2& loop : shrunkCopy.paths) ring.paths.emplace_back(loop.rbegin(), loop.rend());
    return ring;
}

// a minus b as closed solids, with the status word of what went wrong when
// it did not work: the caller's message names it.
std::optional<Mesh> cut(const Mesh& a, const Mesh& b, std::string& reason) {
    const Solid sa(a);
    if (!sa.ok()) {
        reason = std::string(sa.statusText());
        return std::nullopt;
    }
    const Solid sb(b);
    if (!sb.ok()) {
        reason = std::string(sb.statusText());
        return std::nullopt;
    }
    const Solid result = subtract(sa, sb);
    if (!result.ok()) {
        reason = std::string(result.statusText());
        return std::nullopt;
    }
    if (result.empty()) {
        reason = "nothing left";
        return std::nullopt;
    }
    return result.mesh();
}

// Pieces of extruded meshes stitched into one: vertices at exactly the same
// float position become one, so caps and walls built from the same loop
// points share their edges.
class Stitch {
public:
    Mesh mesh;

    // Appends the triangles of `from` that are caps at height z (all three
    // corners there) when `caps` is set, or all other triangles when not;
    // turned over when `flip` is set.
    void add(const Mesh& from, float z, bool caps, bool flip) {
        for (std::size_t t = 0; t < from.triangleCount(); ++t) {
            const uint32_t* corner = &from.indices[3 * t];
            const bool cap = from.positions[3 * corner[0] + 2] == z && from.positions[3 * corner[1] + 2] == z &&
                             from.positions[3 * corner[2] + 2] == z;
            if (cap != caps) continue;
            uint32_t v[3];
            for (int k = 0; k < 3; ++k) v[k] = vertex(from, corner[k]);
            if (flip) std::swap(v[1], v[2]);
            mesh.indices.insert(mesh.indices.end(), {v[0], v[1], v[2]});
        }
    }

private:
    struct Key {
        float x, y, z;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            std::size_t h = std::hash<float>()(k.x);
            h = h * 1000003u ^ std::hash<float>()(k.y);
            return h * 1000003u ^ std::hash<float>()(k.z);
        }
    };
    std::unordered_map<Key, uint32_t, Hash> index_;

    uint32_t vertex(const Mesh& from, uint32_t i) {
        const Key key{from.positions[3 * i], from.positions[3 * i + 1], from.positions[3 * i + 2]};
        const auto [it, added] = index_.try_emplace(key, static_cast<uint32_t>(mesh.vertexCount()));
        if (added) mesh.positions.insert(mesh.positions.end(), {key.x, key.y, key.z});
        return it->second;
    }
};

// The slab less its cavity, put together from extrusions instead of cut by
// a boolean, which costs hundreds of times more on a lettering outline: the
// outline's top and side walls, the cavity's walls and roof turned inward,
// and the bottom ring between them. Nothing when the pieces do not close
// into the solid they should (a ring whose loops are not exactly the
// outline's and the cavity's), so the caller can cut it after all.
// The islands of all three regions come in as gw::islands gives them.
std::optional<Mesh> hollowedMesh(const Region& outline, const Region& inner, const std::vector<Island>& outlineParts,
                                 const std::vector<Island>& innerParts, const std::vector<Island>& ringParts,
                                 double z0, double roof, double z1) {
    const float bottom = static_cast<float>(z0);
    Stitch stitch;
    stitch.add(extrudeRegionMesh(outlineParts, z0, z1), bottom, false, false);
    stitch.add(extrudeRegionMesh(innerParts, z0, roof), bottom, false, true);
    stitch.add(extrudeRegionMesh(ringParts, z0, z1), bottom, true, false);
    Mesh& mesh = stitch.mesh;

    std::size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    if (mesh.empty() || open != 0 || nonManifold != 0) return std::nullopt;
    const double expected = outline.area() * (z1 - z0) - inner.area() * (roof - z0);
    if (!(std::abs(mesh.signedVolume() - expected) <= 1e-4 * std::abs(expected) + 1e-6)) return std::nullopt;
    return std::move(mesh);
}

// Every length the tier reads, checked once before anything is added, so a
// bad value costs the build nothing but this op.
struct Sizes {
    double offset = 0, thickness = 0, z = 0;
    bool hollow = false;
    double wall = 0.8, hollowTop = 1.0;
    bool rim = false;
    double rimWidth = 0.5, rimHeight = 0.4;
    bool recess = false;
    double inset = 2.0, recessDepth = 0;
    bool recessRim = false;
    double recessRimWidth = 0.3, recessRimHeight = 0.15;
};

// The first bad length, as the message the build records; empty when all
// are usable. Heights of rims may be 0 (a rim that only narrows the pave).
std::string checkSizes(const Sizes& s) {
    const std::pair<const char*, double> finite[] = {
        {"offset", s.offset},         {"thickness", s.thickness},       {"z", s.z},
        {"hollow.wall", s.wall},      {"hollow.top", s.hollowTop},      {"rim.width", s.rimWidth},
        {"rim.height", s.rimHeight},  {"recess.inset", s.inset},        {"recess.depth", s.recessDepth},
        {"recess.rim.width", s.recessRimWidth}, {"recess.rim.height", s.recessRimHeight},
    };
    for (const auto& [name, value] : finite)
        if (!std::isfinite(value)) return std::string(name) + " must be a finite number";
    if (s.thickness <= 0) return "thickness must be > 0";
    if (s.hollow && s.wall <= 0) return "hollow.wall must be > 0";
    if (s.hollow && s.hollowTop <= 0) return "hollow.top must be > 0";
    if (s.rim && s.rimWidth <= 0) return "rim.width must be > 0";
    if (s.recess && s.inset <= 0) return "recess.inset must be > 0";
    if (s.recess && s.recessDepth <= 0) return "recess.depth must be > 0";
    if (s.recessRim && s.recessRimWidth <= 0) return "recess.rim.width must be > 0";
    return {};
}

Face flatFace(Region region, double z, int facing, double base, int part) {
    Face f;
    f.region = std::move(region);
    f.z = z;
    f.facing = facing;
    f.base = base;
    f.onMetal = true;
    f.part = part;
    return f;
}

MetalBody body(const std::string& name, const std::string& op, int part) {
    MetalBody b;
    b.name = name;
    b.op = op;
    b.part = part;
    return b;
}

void appendBreps(MetalBody& b, std::vector<std::shared_ptr<Brep>> breps) {
    for (std::shared_ptr<Brep>& brep : breps) b.breps.push_back(std::move(brep));
}

// The islands' breps, each with its extruded mesh kept beside it: the
// breps of a hollow tier share its one shell, so none of their shares of
// its mesh closes on its own.
void appendBrepsWithMeshes(MetalBody& b, const std::vector<Island>& parts, double lo, double hi) {
    std::vector<Mesh> meshes;
    std::vector<std::shared_ptr<Brep>> breps = extrudeRegionBreps(parts, lo, hi, meshes);
    for (std::size_t i = 0; i < breps.size() && i < meshes.size(); ++i)
        b.brepMeshes.push_back(knownBrepMesh(breps[i], std::move(meshes[i])));
    appendBreps(b, std::move(breps));
}

double roundTenth(double v) { return std::round(v * 10) / 10; }

}  // namespace

void lendConformStep(ConformStep step) { conformStep().store(step); }

bool opTier(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string id = ctx.currentOp;

    // 1-2. The outline, grown or shrunk and cleaned.
    const json* profileRef = params.get("profile");
    std::optional<Region> found = ctx.region(profileRef != nullptr ? *profileRef : json());
    if (!found) return false;

    Sizes s;
    s.offset = params.num("offset");
    s.thickness = params.num("thickness");
    s.z = params.num("z");
    const json hollow = params.object("hollow");
    const json rim = params.object("rim");
    const json recess = params.object("recess");
    s.hollow = params.has("hollow");
    s.wall = jnum(hollow, "wall", 0.8);
    s.hollowTop = jnum(hollow, "top", 1.0);
    s.rim = params.has("rim");
    s.rimWidth = jnum(rim, "width", 0.5);
    s.rimHeight = jnum(rim, "height", 0.4);
    s.recess = recess.is_object() && !recess.empty();
    if (s.recess) {
        s.recessDepth = jnum(recess, "depth", 0.9);
        s.inset = jnum(recess, "inset", 2.0);
        const auto recessRim = recess.find("rim");
        s.recessRim = recessRim != recess.end() && recessRim->is_object();
        if (s.recessRim) {
            s.recessRimWidth = jnum(*recessRim, "width", 0.3);
            s.recessRimHeight = jnum(*recessRim, "height", 0.15);
        }
    }
    // A non-finite offset would leave the polygon engine nothing sensible
    // to grow by; it is the one size needed before the outline exists.
    if (!std::isfinite(s.offset)) {
        ctx.error("offset must be a finite number");
        return false;
    }
    if (std::string bad = lengthProblem("offset", s.offset, regionSize(*found), "the profile"); !bad.empty()) {
        ctx.error(bad);
        return false;
    }

    Region outline = std::move(*found);
    if (s.offset != 0) outline = offsetRegion(outline, s.offset, "round");
    outline = simplifyRegion(outline, kSimplify);
    if (outline.empty()) {
        ctx.error("profile is empty after offset");
        return false;
    }

    // 3. Thickness, and every other length read above.
    if (const std::string bad = checkSizes(s); !bad.empty()) {
        ctx.error(bad);
        return false;
    }

    // 4. Height and mount.
    double z0 = s.z;
    double base = z0;
    std::string mount = params.str("mount", "fused");
    if (mount != "fused" && mount != "posts") {
        ctx.error("mount must be 'fused' or 'posts'");
        return false;
    }

    // 5. The first tier of a build names casting part 0.
    int part = 0;
    if (ctx.partNames.empty()) ctx.partNames.push_back(id);

    // 6. Stacking.
    Entity* lower = nullptr;
    double postDiameter = 1.0;
    json standoffValue = 0.8;
    if (params.has("on")) {
        const std::string on = params.str("on", "");
        const auto below = ctx.entities.find(on);
        if (below == ctx.entities.end() || below->second.kind != "solid") {
            ctx.error("'on' must name an earlier tier");
            return false;
        }
        lower = &below->second;
        const double standoff = params.num("standoff");
        if (const json* given = params.get("standoff")) standoffValue = *given;
        part = lower->part;
        z0 = lower->z1;
        base = lower->base;
        const bool standoffKey = params.op != nullptr && params.op->contains("standoff");
        if (mount == "posts" || standoffKey) {
            if (!std::isfinite(standoff)) {
                ctx.error("standoff must be a finite number");
                return false;
            }
            if (standoff < 0) {
                ctx.error("standoff must not be negative");
                return false;
            }
        }
        if (mount == "fused" && standoffKey) z0 = lower->z1 + standoff;
        if (mount == "posts") {
            postDiameter = params.num("post_diameter");
            if (!std::isfinite(postDiameter) || postDiameter <= 0) {
                ctx.error("post_diameter must be > 0");
                return false;
            }
            z0 = lower->z1 + standoff;
            base = z0;
            part = static_cast<int>(ctx.partNames.size());
            ctx.partNames.push_back(id);
        }
    } else if (mount == "posts") {
        ctx.warn("mount 'posts' needs 'on'; ignored");
        mount = "fused";
    }

    // 7. Later records of this op are filed under its part.
    entity.part = part;
    ctx.part = part;

    // 9. Top.
    const double z1 = z0 + s.thickness;

    // A head that silently stayed flat would look right and cast wrong:
    // without its step, conform is refused before the body is made.
    const ConformStep conform = conformStep().load();
    if (params.has("conform") && conform == nullptr) {
        ctx.error("'conform' is not built yet");
        return false;
    }

    // 10. The tier body, hollowed from the back when asked.
    MetalBody tier = body(id, id, part);
    bool hollowed = false;
    // The outline's islands, worked out once for every extrusion of it and
    // for its wall loops.
    const std::vector<Island> outlineParts = islands(outline);
    if (s.hollow) {
        if (s.recessDepth + s.hollowTop >= s.thickness) {
            ctx.error("hollow.top must be less than the thickness");
            return false;
        }
        const Region inner = shrunk(outline, s.wall);
        if (inner.empty()) {
            ctx.warn("profile is narrower than two walls; tier left solid");
        } else {
            const double roof = z1 - s.recessDepth - s.hollowTop;
            const Region ring = band(outline, inner, s.wall);
            const std::vector<Island> innerParts = islands(inner);
            const std::vector<Island> ringParts = islands(ring);
            std::optional<Mesh> shell = hollowedMesh(outline, inner, outlineParts, innerParts, ringParts, z0, roof, z1);
            std::string reason;
            // The cavity starts a little below the back so the cut opens it
            // cleanly instead of leaving a skin of zero thickness.
            if (!shell)
                shell = cut(extrudeRegionMesh(outlineParts, z0, z1), extrudeRegionMesh(innerParts, z0 - 0.05, roof), reason);
            if (shell) {
                tier.mesh = std::move(*shell);
                appendBrepsWithMeshes(tier, ringParts, z0, roof);
                appendBrepsWithMeshes(tier, outlineParts, roof, z1);
                hollowed = true;
            } else {
                ctx.warn("hollowing failed (" + reason + "); tier left solid");
            }
        }
    }
    if (!hollowed) {
        tier.mesh = extrudeRegionMesh(outlineParts, z0, z1);
        appendBreps(tier, extrudeRegionBreps(outlineParts, z0, z1));
    }

    // 11. Conform to a ring shank.
    std::shared_ptr<Shank> shank;
    double conformRadius = 0;
    if (params.has("conform")) {
        ConformTier fit;
        fit.outline = &outline;
        fit.z0 = z0;
        fit.z1 = z1;
        fit.hollow = s.hollow;
        fit.wall = s.wall;
        fit.hollowTop = s.hollowTop;
        fit.body = &tier;
        fit.part = part;
        fit.base = base;
        if (!conform(ctx, params.object("conform"), fit)) return false;
        // Every record of the head goes with the shank's casting.
        part = fit.part;
        tier.part = part;
        entity.part = part;
        ctx.part = part;
        base = fit.base;
        shank = fit.shank;
        conformRadius = fit.radius;
    }

    // 12. Recess: a pocket cut into the top, set in from the outline.
    Region pocket;
    if (s.recess) {
        pocket = shrunk(outline, s.inset);
        if (pocket.empty()) {
            ctx.error("recess.inset leaves no recess");
            return false;
        }
        std::string reason;
        std::optional<Mesh> cutMesh =
            cut(tier.mesh, extrudeRegionMesh(pocket, z1 - s.recessDepth, z1 + 1), reason);
        if (!cutMesh) {
            ctx.error("recess failed: " + reason);
            return false;
        }
        // The breps no longer match the cut mesh; the mesh is the truth.
        tier.mesh = std::move(*cutMesh);
        tier.breps.clear();
        tier.brepMeshes.clear();
    }

    // 13. Finish the body.
    entity.mesh = std::make_shared<Mesh>(tier.mesh);
    ctx.bodies.push_back(std::move(tier));

    // 14. Rim, and the field inside it where stones may go.
    Region pave = outline;
    if (s.rim) {
        const Region inner = shrunk(outline, s.rimWidth);
        const Region border = band(outline, inner, s.rimWidth);
        if (!border.empty() && s.rimHeight > 0) {
            MetalBody rimBody = body(id + " rim", id, part);
            const std::vector<Island> borderParts = islands(border);
            rimBody.mesh = extrudeRegionMesh(borderParts, z1, z1 + s.rimHeight);
            appendBreps(rimBody, extrudeRegionBreps(borderParts, z1, z1 + s.rimHeight));
            ctx.bodies.push_back(std::move(rimBody));
        }
        pave = inner;
    }

    // 15. The tier below loses what this one covers, or gets its posts.
    if (lower != nullptr && mount == "fused") {
        for (const char* name : {"top", "pave"}) {
            const auto face = lower->faces.find(name);
            if (face != lower->faces.end()) face->second.region = differenceRegions(face->second.region, outline);
        }
    } else if (lower != nullptr) {
        TierPosts posts;
        posts.id = id;
        posts.lower = lower;
        posts.outline = outline;
        posts.z0 = z0;
        posts.part = part;
        posts.diameter = postDiameter;
        posts.standoff = standoffValue;
        posts.given = params.get("posts");
        addTierPosts(ctx, posts);
    }

    // 16. Heights.
    entity.kind = "solid";
    entity.profile = outline;
    entity.z0 = z0;
    entity.z1 = z1;
    entity.base = base;
    entity.hollow = hollowed;

    // 17. Faces.
    Region top = outline;
    if (s.recess) {
        top = differenceRegions(outline, pocket);
        pave = differenceRegions(pave, pocket);
        if (s.recessRim) {
            const Region grown = offsetRegion(pocket, s.recessRimWidth, "round");
            const Region ring = intersectRegions(differenceRegions(grown, pocket), outline);
            if (!ring.empty() && s.recessRimHeight > 0) {
                // Sunk a little into the top so that it fuses with it.
                MetalBody ringBody = body(id + " recess rim", id, part);
                ringBody.mesh = extrudeRegionMesh(ring, z1 - 0.01, z1 + s.recessRimHeight);
                appendBreps(ringBody, extrudeRegionBreps(ring, z1 - 0.01, z1 + s.recessRimHeight));
                ctx.bodies.push_back(std::move(ringBody));
            }
            pave = differenceRegions(pave, grown);
        }
        entity.faces["recess"] = flatFace(pocket, z1 - s.recessDepth, 1, base, part);
    }
    entity.faces["top"] = flatFace(std::move(top), z1, 1, base, part);
    entity.faces["pave"] = flatFace(std::move(pave), z1, 1, base, part);
    entity.faces["bottom"] = flatFace(outline, z0, -1, z0, part);

    // 18. Wall loops: each island's outer loop, then its holes.
    for (const Island& island : outlineParts) {
        WallLoop outer;
        outer.points = island.outer;
        outer.z = z0;
        outer.top = z1;
        outer.outer = true;
        outer.conformRadius = conformRadius;
        outer.shank = shank;
        entity.walls.push_back(std::move(outer));
        for (const Loop2& loop : island.holes) {
            WallLoop hole;
            hole.points = loop;
            hole.z = z0;
            hole.top = z1;
            hole.outer = false;
            hole.conformRadius = conformRadius;
            hole.shank = shank;
            entity.walls.push_back(std::move(hole));
        }
    }

    // 19. Log.
    ctx.log.push_back({{"op", id}, {"z", json::array({z0, z1})}, {"area_mm2", roundTenth(outline.area())}});
    return true;
}

}  // namespace gw
