// Cage points and cage deformation: a box of control points round the
// objects; moving some of them bends the space inside, and the objects
// with it. Both commands build the cage the same way, so a cage that
// cage_points answers can be handed back to cage_deform unchanged.
#include <array>
#include <cmath>
#include <string>

#include "kernel/commands/deform_pipeline.h"
#include "kernel/geometry/deform.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::deforming {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr int kMaxCount = 16;

bool has(const json& args, const char* key) { return args.is_object() && args.contains(key); }

// Whole numbers under key: absent leaves them, a JSON integer sets all
// three, an array of exactly three numbers sets them in order (each cut
// towards zero). Kept as doubles so the callers compare them with their
// ranges before anything is converted.
void wholeTriple(const json& desc, const char* key, std::array<double, 3>& values) {
    if (!has(desc, key)) return;
    const json& v = desc[key];
    if (v.is_number_integer()) {
        values.fill(std::trunc(v.get<double>()));
        return;
    }
    if (v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() && v[2].is_number()) {
        for (int i = 0; i < 3; ++i) values[i] = std::trunc(v[i].get<double>());
        return;
    }
    throw CommandError(std::string("'") + key + "' must be [x, y, z] whole numbers");
}

json vectorJ(const Vector3& v) { return json::array({v.x, v.y, v.z}); }

// The cage the description gives: its counts and degrees, its plane, and a
// box given by "size" or fitted round the objects.
dfm::Cage cageFrom(const Model& model, const json& args, const std::vector<std::string>& ids) {
    const json& desc = has(args, "cage") && args["cage"].is_object() ? args["cage"] : args;
    std::array<double, 3> counts{4, 4, 4}, degrees{3, 3, 3};
    wholeTriple(desc, "counts", counts);
    wholeTriple(desc, "degrees", degrees);
    std::array<int, 3> n{}, d{};
    for (int i = 0; i < 3; ++i) {
        n[i] = int(wholeIn(counts[i], 2, kMaxCount, "cage counts must be 2 to 16"));
        if (!(degrees[i] >= 1)) throw CommandError("cage degrees must be at least 1");
        d[i] = degrees[i] >= n[i] ? n[i] - 1 : int(degrees[i]);
    }

    Plane plane = planeFrom(desc, "plane", Point3());
    Vector3 size;
    if (has(desc, "size")) {
        if (has(desc, "origin")) plane.origin = cmd::P(desc, "origin", "origin");
        if (has(desc, "x") && has(desc, "y")) {
            const Vector3 x = cmd::P(desc, "x", "x").asVector();
            const Vector3 y = cmd::P(desc, "y", "y").asVector();
            const char* parallel = "the cage axes must not be parallel";
            if (x.unitized().isZero() || cross(x, y).unitized().isZero()) throw CommandError(parallel);
            plane = Plane(plane.origin, x, y);
            if (!plane.isValid()) throw CommandError(parallel);
        }
        size = vec(desc, "size");
    } else {
        if (ids.empty()) throw CommandError("give the objects or the cage box");
        const Vector3 X = plane.xaxis, Y = plane.yaxis, Z = plane.zaxis;
        BoundingBox box;
        for (const std::string& id : ids) {
            const BoundingBox b = objectBox(model.model3dm(), &geometryOf(model, id));
            if (!b.isValid()) continue;
            for (int c = 0; c < 8; ++c) {
                const Point3 corner((c & 1) ? b.max.x : b.min.x, (c & 2) ? b.max.y : b.min.y,
                                    (c & 4) ? b.max.z : b.min.z);
                const Vector3 q = corner - plane.origin;
                box.grow(Point3(dot(q, X), dot(q, Y), dot(q, Z)));
            }
        }
        if (!box.isValid()) throw CommandError("the objects have no size");
        const Vector3 extent = box.max - box.min;
        const double m = std::max({extent.x, extent.y, extent.z, 0.001});
        const double padding = cmd::num(desc, "padding", 0.02 * m);
        const double extents[3] = {extent.x, extent.y, extent.z};
        double pad[3];
        // A flat direction gets at least 5 % of the largest extent.
        for (int i = 0; i < 3; ++i) pad[i] = padding < 0.05 * m && extents[i] < 0.01 * m ? 0.05 * m : padding;
        const Point3 lo(box.min.x - pad[0], box.min.y - pad[1], box.min.z - pad[2]);
        const Point3 hi(box.max.x + pad[0], box.max.y + pad[1], box.max.z + pad[2]);
        plane.origin = plane.origin + X * lo.x + Y * lo.y + Z * lo.z;
        size = hi - lo;
    }
    dfm::Cage cage;
    if (!cage.init(plane, size, n, d)) throw CommandError("the cage box must have a size in every direction");
    return cage;
}

// The flat index a move names: [i, j, k] within the counts, or the flat
// index itself.
std::size_t moveIndex(const json& index, const dfm::Cage& cage) {
    const char* outOfRange = "a cage index is out of range";
    const auto& c = cage.counts;
    if (index.is_array()) {
        if (index.size() != 3) throw CommandError(outOfRange);
        long long ijk[3];
        for (int a = 0; a < 3; ++a) {
            if (!index[a].is_number()) throw CommandError(outOfRange);
            ijk[a] = wholeIn(index[a].get<double>(), 0, c[a] - 1, outOfRange);
        }
        return std::size_t(ijk[0] + c[0] * (ijk[1] + c[1] * ijk[2]));
    }
    if (!index.is_number()) throw CommandError("'index' must be a number");
    return std::size_t(wholeIn(index.get<double>(), 0, (long long)cage.points.size() - 1, outOfRange));
}

void applyMoves(const json& args, dfm::Cage& cage) {
    if (!has(args, "moves")) return;
    const json& moves = args["moves"];
    if (!moves.is_array()) throw CommandError("'moves' must be a list of {index, to} or {index, by}");
    for (const json& move : moves) {
        if (!move.is_object() || !move.contains("index")) throw CommandError("each move needs 'index' and 'to' or 'by'");
        const std::size_t at = moveIndex(move["index"], cage);
        if (move.contains("to"))
            cage.points[at] = cmd::P(move, "to", "to");
        else if (move.contains("by"))
            cage.points[at] = cage.points[at] + vec(move, "by");
        else
            throw CommandError("each move needs 'to' or 'by'");
    }
}

json cagePoints(DeformRun& run) {
    std::vector<std::string> ids;
    if (has(run.args, "ids")) ids = objectIds(run.model, run.args);
    const dfm::Cage cage = cageFrom(run.model, run.args, ids);
    json points = json::array();
    for (const Point3& p : cage.points) points.push_back(cmd::pointJ(p));
    return json{{"ok", true},
                {"command", "cage_points"},
                {"origin", cmd::pointJ(cage.plane.origin)},
                {"x", vectorJ(cage.plane.xaxis)},
                {"y", vectorJ(cage.plane.yaxis)},
                {"size", vectorJ(cage.size)},
                {"counts", cage.counts},
                {"degrees", cage.degrees},
                {"points", std::move(points)}};
}

json cageDeform(DeformRun& run) {
    const std::vector<std::string> ids = objectIds(run.model, run.args);
    dfm::Cage cage = cageFrom(run.model, run.args, ids);
    const std::size_t n = cage.points.size();
    if (has(run.args, "points")) {
        std::vector<Point3> points = cmd::points(run.args, "points", n);
        if (points.size() != n) throw CommandError("'points' must list all " + std::to_string(n) + " cage points");
        cage.points = std::move(points);
    }
    applyMoves(run.args, cage);
    return deformObjects(run, ids, dfm::cage(cage));
}

}  // namespace

json runCage(DeformRun& run) { return run.name == "cage_points" ? cagePoints(run) : cageDeform(run); }

}  // namespace gw::deforming
