/*
 * Raises a metal band that follows an outline at an inset and records the faces it leaves for
 * later ops. The parameters are checked first, then the outline is offset twice to get the band's
 * two edges, and the ring between them is clipped to the face and extruded into a body. The same
 * two edges split the face into the parts outside and inside the band, while the clipped ring
 * becomes the top face.
 */
#include "kernel/ops/wire_op.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "kernel/ops/op_stones.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/regions/region.h"
#include "kernel/regions/region_islands.h"

namespace gw {

bool opWire(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string id = ctx.currentOp;
    const std::optional<Face> face = ctx.face(params.str("on", ""), "pave");
    if (!face) return false;
    if (face->facing != 1) return failOp(ctx, "wire sits on upward faces (top/pave)");

    // A path replaces only the line the band follows; the band is still cut to the face.
    Region outline = face->region;
    if (params.has("path")) {
        const std::optional<Region> path = ctx.region(*params.get("path"));
        if (!path) return false;
        outline = *path;
    }
    const double width = params.num("width");
    const double height = params.num("height");
    const double inset = params.num("inset");
    if (!params.ok) return false;
    for (const auto& [name, value] : {std::pair<const char*, double>{"width", width}, {"height", height}, {"inset", inset}})
        if (std::string e = numberProblem(name, value); !e.empty()) return failOp(ctx, e);
    if (width <= 0 || height <= 0) return failOp(ctx, "width and height must be > 0");
    // Offsets grow with these lengths; the face bounds them.
    const double size = regionSize(face->region);
    for (const auto& [name, value] : {std::pair<const char*, double>{"width", width}, {"height", height}, {"inset", inset}})
        if (std::string e = lengthProblem(name, value, size, "the face"); !e.empty()) return failOp(ctx, e);

    // The band is centred on a line inset from the outline: width 1 and inset 2 give offsets of
    // -1.5 and -2.5, so the ring between them is 1 wide.
    const Region outerEdge = offsetRegion(outline, width / 2 - inset, "round");
    const Region innerEdge = offsetRegion(outline, -(inset + width / 2), "round");
    const Region wire =
        simplifyRegion(intersectRegions(differenceRegions(outerEdge, innerEdge), face->region), 0.002);
    if (wire.paths.empty()) return failOp(ctx, id + ": the wire falls outside the face (inset " + fmt(inset) + " mm)");

    // Each failing return is above this point, so the part, body and faces are written only once
    // the wire is known to exist.
    ctx.part = face->part;
    entity.part = face->part;
    const double zf = face->z;
    MetalBody body;
    body.name = id;
    body.op = id;
    body.part = face->part;
    // The solid starts 0.2 below the face plane, so it does more than touch the plane at zf; z0
    // below must match.
    body.mesh = extrudeRegionMesh(wire, zf - 0.2, zf + height);
    body.breps = extrudeRegionBreps(wire, zf - 0.2, zf + height);
    ctx.bodies.push_back(std::move(body));

    Face outside = *face;
    outside.region = differenceRegions(face->region, regionFromPaths(outerEdge.paths, false));
    outside.onMetal = true;
    Face inside = *face;
    inside.region = intersectRegions(face->region, innerEdge);
    inside.onMetal = true;
    Face top;
    top.region = wire;
    top.z = zf + height;
    top.facing = 1;
    top.base = face->base;
    top.onMetal = true;
    top.part = face->part;
    entity.faces["outside"] = std::move(outside);
    entity.faces["inside"] = std::move(inside);
    entity.faces["top"] = std::move(top);
    entity.kind = "solid";
    entity.profile = wire;
    entity.z0 = zf - 0.2;
    entity.z1 = zf + height;
    const double length = wire.paths.empty() ? 0 : loopLength(wire.paths.front());
    ctx.log.push_back({{"op", id}, {"length_mm", std::round(length * 10) / 10}});
    return true;
}

}  // namespace gw
