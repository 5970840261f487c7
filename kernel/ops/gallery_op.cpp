#include "kernel/ops/gallery_op.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/ops/op_stones.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/regions/region.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kSqrt3 = 1.7320508075688772;
// Area of a whole cell over its radius squared.
constexpr double kHexagonArea = 2.598076211353316;  // 3 sqrt(3) / 2
constexpr int kRoundCorners = 32;
// A clipped cell is cut out only when more than this share of a whole cell
// is left; smaller slivers would leave ribs too thin to cast round them.
constexpr double kKeptShare = 0.4;
// The tier's mesh is welded this finely before it is cut, so a section runs
// through triangles that were built apart.
constexpr double kWeld = 1e-6;
constexpr double kSimplify = 0.002;
// How far inside the tier's outline the plate stops (see below).
constexpr double kPlateInset = 0.01;
// A cell this much clear of the inner area's edge (beyond its radius) lies
// wholly on one side of it and needs no clipping.
constexpr double kClear = 1e-3;

struct Inputs {
    double thickness = 0;
    double cell = 0;
    double rib = 0;
    double margin = 0;
    bool round = false;
    bool zGiven = false;
    double z = 0;
};

// A number parameter; a value of the wrong type is reported by the reader
// and the op goes on with the reference's default instead of 0.
double number(Params& params, const std::string& name) {
    const double value = params.num(name);
    if (params.op == nullptr || !params.has(name) || params.op->at(name).is_number() || params.entry == nullptr)
        return value;
    const json* def = nullptr;
    if (const auto list = params.entry->find("params"); list != params.entry->end() && list->is_object())
        if (const auto entry = list->find(name); entry != list->end() && entry->is_object())
            if (const auto found = entry->find("default"); found != entry->end()) def = &*found;
    return def != nullptr && def->is_number() ? def->get<double>() : value;
}

// Every number checked before anything is cut, so a refused op leaves the
// build as it found it.
bool readInputs(BuildCtx& ctx, Params& params, const Entity& tier, Inputs& in) {
    in.thickness = number(params, "thickness");
    in.cell = number(params, "cell");
    in.rib = number(params, "rib");
    in.margin = number(params, "margin");
    in.round = params.str("pattern", "honeycomb") == "round";
    // A height of the wrong type is reported, and the plate goes to the
    // tier's back as when none is given.
    in.zGiven = params.has("z") && params.op->at("z").is_number();
    if (params.has("z") && !in.zGiven) params.num("z");
    in.z = in.zGiven ? params.num("z") : tier.z0;

    for (const auto& [name, value] : {std::pair<const char*, double>{"thickness", in.thickness},
                                      {"cell", in.cell}, {"rib", in.rib}, {"margin", in.margin}, {"z", in.z}})
        if (std::string why = numberProblem(name, value); !why.empty()) return failOp(ctx, why);
    if (std::string why = numberProblem("thickness", in.thickness, 0, true); !why.empty()) return failOp(ctx, why);
    if (in.rib >= in.cell) return failOp(ctx, "rib must be smaller than cell");
    // No metal between the cells would leave one hole instead of a pattern.
    if (std::string why = numberProblem("rib", in.rib, 0, true); !why.empty()) return failOp(ctx, why);
    if (!std::isfinite(in.z + in.thickness)) return failOp(ctx, "'z' must be a finite number");
    return true;
}

// The outer loops of the tier's metal cut at height h; empty when it has
// none there.
Region outerSection(const Mesh& tierMesh, double h) {
    Mesh welded = tierMesh;
    welded.weld(kWeld);
    Loops2 loops;
    for (const Mesh::SliceLoop& loop : welded.slice(h)) {
        if (!(loop.area > 0)) continue;
        Loop2 points;
        points.reserve(loop.points.size());
        for (const Point3& p : loop.points) points.push_back({p.x, p.y});
        loops.push_back(std::move(points));
    }
    if (loops.empty()) return {};
    return regionFromPaths(loops, false);
}

Loop2 cellLoop(double x, double y, double r, int corners) {
    Loop2 loop;
    loop.reserve(static_cast<std::size_t>(corners));
    for (int k = 0; k < corners; ++k) {
        const double phi = k * 2 * std::numbers::pi / corners + std::numbers::pi / 6;
        loop.push_back({x + r * std::cos(phi), y + r * std::sin(phi)});
    }
    return loop;
}

}  // namespace

bool opGallery(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string id = ctx.currentOp;

    // The tier the plate closes.
    const std::string of = params.str("of", "");
    const auto found = ctx.entities.find(of);
    if (found == ctx.entities.end() || found->second.kind != "solid" || found->second.profile.empty())
        return failOp(ctx, "'of' must name an earlier tier");
    const Entity& tier = found->second;
    if (!tier.hollow) ctx.warn("gallery on a solid tier only adds a plate at its bottom");

    Inputs in;
    if (!readInputs(ctx, params, tier, in)) return false;
    const double z = in.z;
    const double z1 = z + in.thickness;

    // The plate's outline: the tier's, or the outside of its metal half way
    // up the plate.
    Region outline = tier.profile;
    if (in.zGiven && tier.mesh != nullptr && !tier.mesh->empty()) {
        outline = outerSection(*tier.mesh, z + in.thickness / 2);
        if (outline.empty()) return failOp(ctx, "the tier has no metal at z = " + fmt(z));
    }

    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    outline.bounds(minX, minY, maxX, maxY);
    const double rowStep = in.cell * kSqrt3 / 2;
    const double rows = std::floor((maxY + in.cell - minY) / rowStep) + 1;
    const double columns = std::floor((maxX + in.cell - minX) / in.cell) + 1;
    if (!(rows * columns <= kMaxGalleryCells))
        return failOp(ctx, "'cell' is too small for this outline: over " +
                               std::to_string(static_cast<long long>(kMaxGalleryCells)) + " cells; give a larger cell");

    // Cells, clipped to the inner area; a clipped cell stays when enough of
    // it is left.
    const Region inner = offsetRegion(outline, -in.margin, "round");
    const int corners = in.round ? kRoundCorners : 6;
    const double r = in.round ? (in.cell - in.rib) / 2 : (in.cell - in.rib) / kSqrt3;
    const double least = kKeptShare * (in.round ? std::numbers::pi : kHexagonArea) * r * r;
    BoundaryIndex edges;
    const bool indexed = !inner.empty() && edges.build(inner, in.cell);
    Loops2 cutOuts;
    std::size_t cells = 0;
    for (int j = 0; !inner.empty(); ++j) {
        const double y = minY + j * rowStep;
        if (!(y <= maxY + in.cell)) break;
        const double x0 = minX + (j % 2 == 1 ? in.cell / 2 : 0);
        for (int k = 0;; ++k) {
            const double x = x0 + k * in.cell;
            if (!(x <= maxX + in.cell)) break;
            const Region cell = regionFromPaths({cellLoop(x, y, r, corners)}, false);
            Region kept;
            if (indexed && edges.distance(x, y, r + kClear) >= r + kClear) {
                // Wholly inside or wholly outside: clipping would change nothing.
                if (regionContains(inner, x, y)) kept = cell;
            } else {
                kept = intersectRegions(cell, inner);
                if (!(kept.area() > least)) kept = {};
            }
            for (Loop2& loop : kept.paths) cutOuts.push_back(std::move(loop));
            cells += kept.paths.size();
        }
    }

    // The plate stops a hair inside the outline (the cells are laid out on
    // the outline itself). Its edge walls would otherwise lie exactly on the
    // tier's own walls, and faces that coincide where a third solid (a bail
    // through the back) crosses them leave the later booleans needles they
    // refuse. The tier's wall covers the hair.
    const Region edge = offsetRegion(outline, -kPlateInset, "miter");
    const Region plate = simplifyRegion(differenceRegions(edge, regionFromPaths(cutOuts, false)), kSimplify);
    if (plate.empty()) return failOp(ctx, "the cells leave no plate; give a larger margin");

    const std::vector<Island> parts = islands(plate);
    MetalBody body;
    body.name = id;
    body.op = id;
    body.part = tier.part;
    body.mesh = extrudeRegionMesh(parts, z, z1);
    if (body.mesh.empty()) return failOp(ctx, "the plate could not be built");
    body.breps = extrudeRegionBreps(parts, z, z1);

    ctx.part = tier.part;
    entity.kind = "solid";
    entity.profile = plate;
    entity.z0 = z;
    entity.z1 = z1;
    entity.base = z;
    entity.part = tier.part;
    ctx.bodies.push_back(std::move(body));
    ctx.log.push_back({{"op", id}, {"cells", cells}});
    return true;
}

}  // namespace gw
