// Copies of objects on grids and round a centre: array_grid and
// array_polar. Any kind of object is copied; after each placement's batch
// the stone links among the copies are re-pointed to the copies, so a
// copied setting holds the copied stone and not its source.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kernel/base/xform.h"
#include "kernel/commands/curve_frame.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::curves {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kPi = 3.141592653589793;
// Cells of a grid or places round a circle, the source's own included.
constexpr int kMaxCopies = 10000;

// The grid's translations in the order made: x innermost, then y, then z;
// the source's own cell left out.
std::vector<Xform> gridPlacements(const json& args, const Plane& plane) {
    const char* shape = "'counts' must be [x, y] or [x, y, z]";
    if (!args.contains("counts") || !args["counts"].is_array()) throw CommandError(shape);
    const json& list = args["counts"];
    if (list.size() != 2 && list.size() != 3) throw CommandError(shape);
    double counts[3] = {1, 1, 1};
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_number()) throw CommandError(shape);
        counts[i] = std::trunc(list[i].get<double>());
        if (!(counts[i] >= 1)) throw CommandError("counts must be at least 1");
    }
    // Each count is checked on its own before the product, so neither a
    // huge entry nor the product of large ones overflows.
    double product = 1;
    for (double c : counts) {
        if (c > kMaxCopies) throw CommandError("at most 10000 copies");
        product *= c;
    }
    if (product > kMaxCopies) throw CommandError("at most 10000 copies");
    const Point3 spacing = cmd::P(args, "spacing", "spacing");
    const int cx = int(counts[0]), cy = int(counts[1]), cz = int(counts[2]);
    std::vector<Xform> out;
    out.reserve(std::size_t(cx * cy * cz - 1));
    for (int k = 0; k < cz; ++k)
        for (int j = 0; j < cy; ++j)
            for (int i = 0; i < cx; ++i) {
                if (i == 0 && j == 0 && k == 0) continue;
                out.push_back(Xform::translation(plane.xaxis * (spacing.x * i) + plane.yaxis * (spacing.y * j) +
                                                 plane.zaxis * (spacing.z * k)));
            }
    return out;
}

// Rotations about the axis through the centre: a full turn shares the
// circle evenly with the source, a part turn ends its last copy at the
// angle.
std::vector<Xform> polarPlacements(const json& args, const Plane& plane) {
    const Point3 center = cmd::P(args, "center", "center");
    const int count = wholeIn(cmd::numReq(args, "count"), 2, kMaxCopies, "count must be 2 to 10000");
    const double angle = cmd::num(args, "angle", 360.0);
    Vector3 axis = args.contains("axis") ? cmd::P(args, "axis", "axis").asVector() : plane.zaxis;
    if (!axis.unitize()) throw CommandError("axis has no length");
    const double step = std::fabs(std::fabs(angle) - 360.0) < 1e-9 ? angle / count : angle / (count - 1);
    std::vector<Xform> out;
    out.reserve(std::size_t(count - 1));
    for (int k = 1; k < count; ++k) out.push_back(Xform::rotation(k * step * kPi / 180.0, axis, center));
    return out;
}

}  // namespace

nlohmann::json runArrayCommand(CurveRun& run) {
    Model& model = run.model;
    const std::vector<std::string> ids = cmd::idList(run.args);
    if (ids.empty()) throw CommandError("no objects given");
    const Plane plane = cplaneOf(run.args);
    const std::vector<Xform> placements =
        run.name == "array_grid" ? gridPlacements(run.args, plane) : polarPlacements(run.args, plane);

    // An id without an object is a reading failure: it fails before the
    // transaction opens, like every other argument. The members of a block
    // definition are no objects of their own here, as for every transform.
    for (const std::string& id : ids) {
        const ModelObject* object = model.component(id);
        if (!object || !object->geometry || object->attributes.isInstanceDefinitionObject())
            throw CommandError("no object " + id);
    }

    model.begin(run.name);
    json made = json::array();
    for (const Xform& xf : placements) {
        std::map<std::string, std::string> batch;
        for (const std::string& id : ids) {
            Model::Saved source = model.copyOf(id);
            if (!source.object || !source.object->geometry) throw CommandError("no object " + id);
            std::unique_ptr<Geometry> copy = std::move(source.object->geometry);
            // A copy must stay finite: far placements of a far object could
            // otherwise leave coordinates no box can hold.
            const bool finite = copy->boundingBox().isValid();
            if (!copy->transform(xf) || (finite && !copy->boundingBox().isValid()))
                throw CommandError("object " + id + " cannot be copied that way");
            const std::string added = model.addObject(std::move(copy), attributesFrom(model, id));
            if (added.empty()) throw CommandError("object " + id + " cannot be copied that way");
            batch[id] = added;
            made.push_back(added);
        }
        model.relinkCopies(batch);
    }
    json result{{"command", run.name}, {"ids", made}};
    if (!made.empty()) result["id"] = made.front();
    return model.commit(std::move(result));
}

}  // namespace gw::curves
