// Surfaces that fill, bridge or follow existing geometry: through a network
// of curves, patched into a boundary, blended between two edges, offset
// from a surface, and flat inside closed planar curves. None of them
// removes its inputs.
#include "kernel/commands/modeling_frame.h"
#include "kernel/commands/part_refs.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model_bound.h"
#include "kernel/solid/shaping.h"
#include "kernel/solid/surfaces.h"

namespace gw {

using nlohmann::json;

namespace {


// Shapes come back in the order of the ids, with a repeated id giving a repeated shape. Callers
// rely on this when they pair the result with ids.front().
std::vector<kernel::Shape> curveShapes(const ModelingRun& run, const std::vector<std::string>& ids) {
    std::vector<kernel::Shape> shapes;
    shapes.reserve(ids.size());
    for (const std::string& id : ids) shapes.push_back(run.curveShapeOf(id));
    return shapes;
}

json networkSurface(ModelingRun& run) {
    const std::vector<std::string> ids = idsOf(run.request, "ids", 3);
    // All the curves go into one kernel call and give one Out entry, which carries the first id.
    // Reordering the request's ids therefore changes which object the surface is tied to.
    run.outputs.push_back(Out{kernel::network(curveShapes(run, ids)), ids.front(), {}});
    return run.finishOutputs(json::object());
}

json patchSurface(ModelingRun& run) {
    const std::vector<std::string> ids = idsOf(run.request, "ids", 1);
    const std::vector<kernel::Shape> boundary = curveShapes(run, ids);
    std::vector<kernel::Shape> through;
    // Without 'through' the vector stays empty and the patch is built from the boundary alone.
    // These ids go through shapesOf, not the curve lookup used for the boundary.
    if (hasKey(run.request, "through")) through = run.shapesOf(idsOf(run.request, "through", 0));
    run.outputs.push_back(Out{kernel::patch(boundary, through), ids.front(), {}});
    return run.finishOutputs(json::object());
}

json blendSurface(ModelingRun& run) {
    const json& r = run.request;
    // Both keys are tested before r["a"] and r["b"] are read, because indexing a const json object
    // with a missing key is undefined behaviour.
    if (!hasKey(r, "a") || !hasKey(r, "b")) throw kernel::Error("missing 'a' and 'b' (the two edges: {\"id\", \"point\"})");
    const std::string idA = idOf(r["a"], "id");
    const std::string idB = idOf(r["b"], "id");
    // Each edge has its own bulge, and both stay at 1 when the request has none. With [2, 0.5],
    // edge a gets 2 and edge b gets 0.5.
    double bulgeA = 1, bulgeB = 1;
    if (r.contains("bulge")) {
        if (!cmd::numberOrPair(r["bulge"], bulgeA, bulgeB)) throw kernel::Error("'bulge' must be a number or [a, b]");
    }
    const kernel::Shape a = kernel::fromGeometry(run.objectGeometry(idA));
    const kernel::PartRef edgeA = edgeRef(r["a"], "a");
    const kernel::Shape b = kernel::fromGeometry(run.objectGeometry(idB));
    const kernel::PartRef edgeB = edgeRef(r["b"], "b");
    const std::string continuity = text(r, "continuity", "tangent");
    run.outputs.push_back(Out{kernel::blend(a, edgeA, b, edgeB, continuity, bulgeA, bulgeB), idA, {}});
    return run.finishOutputs(json::object());
}

json offsetSurface(ModelingRun& run) {
    const double distance = numberReq(run.request, "distance");
    // Each id gives its own Out entry, so three ids make three offsets. finishOutputs runs only
    // after the loop, so an error on the last id leaves the earlier ones unfinished too.
    for (const std::string& id : idsOf(run.request, "ids", 1)) {
        const Geometry& geometry = run.objectGeometry(id);
        // Checked before the offset is built: one a million millimetres out
        // is meshed for half a minute and most of a gigabyte before the
        // step's own check sees it.
        if (cmd::pastModelBound(geometry.boundingBox(), cmd::grownReach(distance)))
            throw kernel::Error("'distance' must keep object " + id + " within 1000000 mm");
        const kernel::Shape shape = kernel::fromGeometry(geometry);
        const bool solid = yes(run.request, "solid", false);
        run.outputs.push_back(Out{kernel::offsetSurface(shape, distance, solid), id, {}});
    }
    return run.finishOutputs(json::object());
}

json planarSurface(ModelingRun& run) {
    const std::vector<std::string> ids = idsOf(run.request, "ids", 1);
    run.outputs.push_back(Out{kernel::planarSurface(curveShapes(run, ids)), ids.front(), {}});
    return run.finishOutputs(json::object());
}

}  // namespace

// Any name not matched above the last line ends in planarSurface without an error, so a new
// boundary command needs its own test before that return.
json runBoundary(ModelingRun& run) {
    if (run.name == "network_surface") return networkSurface(run);
    if (run.name == "patch") return patchSurface(run);
    if (run.name == "blend_surface") return blendSurface(run);
    if (run.name == "offset_surface") return offsetSurface(run);
    return planarSurface(run);
}

}  // namespace gw
