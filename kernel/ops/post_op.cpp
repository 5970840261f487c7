/*
 * Stands identical round posts at a list of plan points. opPost checks the sizes and all points
 * first, builds a single post on the z axis as a mesh and a brep, then adds a moved copy of both
 * to ctx.bodies for each point.
 */
#include "kernel/ops/post_op.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/nurbs/brep.h"
#include "kernel/ops/op_stones.h"
#include "kernel/recipe/solid_builders.h"

namespace gw {

using nlohmann::json;

bool opPost(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string id = ctx.currentOp;
    const json* at = params.get("at");
    if (at == nullptr || !at->is_array()) return failOp(ctx, "at must be a list of [x, y]");
    const double diameter = params.num("diameter");
    const double z0 = params.num("z0");
    const double z1 = params.num("z1");
    // Stops here if reading the parameters has already failed, before the numbers are used.
    if (!params.ok) return false;
    if (std::string e = numberProblem("diameter", diameter, 0, true); !e.empty()) return failOp(ctx, e);
    for (const auto& [name, value] : {std::pair<const char*, double>{"z0", z0}, {"z1", z1}})
        if (std::string e = numberProblem(name, value); !e.empty()) return failOp(ctx, e);
    if (z1 <= z0) return failOp(ctx, "z1 must be above z0");
    const std::string reach = std::to_string(static_cast<int>(kPostReach));
    // Posts join the layers of a piece: a stray number must not make one
    // kilometres long or place it there.
    for (const auto& [name, value] : {std::pair<const char*, double>{"diameter", diameter}, {"z0", z0}, {"z1", z1}})
        if (std::abs(value) > kPostReach)
            return failOp(ctx, "'" + std::string(name) + "' must be between -" + reach + " and " + reach + " mm");
    if (at->size() > kMaxPosts) return failOp(ctx, "at takes at most " + std::to_string(kMaxPosts) + " posts");

    // Every point is read before the first post stands, so a bad one
    // leaves the build as it was.
    std::vector<Point2> points;
    for (const json& p : *at) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
            return failOp(ctx, "at must be a list of [x, y]");
        const Point2 q{p[0].get<double>(), p[1].get<double>()};
        // The comparisons are written to hold for good values, so NaN fails them and is refused.
        if (!(std::abs(q.x) <= kPostReach && std::abs(q.y) <= kPostReach))
            return failOp(ctx, "at must be a list of [x, y] between -" + reach + " and " + reach + " mm");
        points.push_back(q);
    }
    Profile profile;
    // Half of the post's upright section, from the axis out to the radius and back; revolving it
    // gives a closed cylinder with flat ends. Diameter 2 from z0 = 0 to z1 = 5 gives the corners
    // (0,0), (1,0), (1,5), (0,5).
    profile.points = {{0, z0}, {diameter / 2, z0}, {diameter / 2, z1}, {0, z1}};
    const Mesh mesh = revolveMesh(profile, 32);
    const std::shared_ptr<Brep> brep = revolveBrep(profile);
    for (const Point2& q : points) {
        const Xform move = Xform::translation(q.x, q.y, 0);
        MetalBody body;
        body.name = id;
        body.op = id;
        body.part = 0;
        body.mesh = mesh;
        body.mesh.transform(move);
        // Without a brep the post is still added, as a mesh alone.
        if (brep) {
            // transform() changes the brep in place, so each post moves its own copy and the
            // master stays on the axis for the next one.
            auto placed = std::make_shared<Brep>(*brep);
            placed->transform(move);
            body.breps.push_back(std::move(placed));
        }
        ctx.bodies.push_back(std::move(body));
    }
    entity.kind = "solid";
    // Records the heights shared by all the posts. An empty list gets this far too and gives a
    // solid entity with no bodies.
    entity.z0 = z0;
    entity.z1 = z1;
    return true;
}

}  // namespace gw
