// Commands that change the faces and edges of one body or join surfaces
// into one: fillets, chamfers, shells, capped openings and sewn surfaces.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/commands/modeling_frame.h"
#include "kernel/commands/part_refs.h"
#include "kernel/model/model_bound.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/rounding.h"
#include "kernel/solid/shaping.h"

namespace gw {

using nlohmann::json;

namespace {


json roundEdgesOf(ModelingRun& run) {
    const json& r = run.request;
    const std::string id = idOf(r, "id");
    bool all = false;
    std::vector<kernel::PartRef> refs = partRefs(r, "edges", all);
    if (refs.empty() && !all) throw kernel::Error("missing 'edges' (indices or \"all\") or 'edge_points'");
    // Every edge already covers the edges picked by point.
    if (all) refs.clear();
    const kernel::Shape shape = kernel::fromGeometry(run.objectGeometry(id));
    const bool fillet = run.name == "fillet_edges";
    const double size = numberReq(r, fillet ? "radius" : "distance");
    std::vector<Point3> sharp;
    kernel::Shape rounded =
        fillet ? kernel::filletEdges(shape, refs, size, &sharp) : kernel::chamferEdges(shape, refs, size, &sharp);
    run.outputs.push_back(Out{std::move(rounded), id, {}});
    run.removeIds.push_back(id);
    run.solidCheckIds.push_back(id);
    json extra = json::object();
    if (!sharp.empty()) {
        json middles = json::array();
        for (const Point3& p : sharp) middles.push_back({thousandths(p.x), thousandths(p.y), thousandths(p.z)});
        extra["skipped_edges"] = std::move(middles);
        extra["note"] = std::to_string(sharp.size()) +
                        " edge(s) left sharp: a tip or corner too tight for that size (skipped_edges: their middles)";
    }
    return run.finishOutputs(std::move(extra));
}

json shellOf(ModelingRun& run) {
    const json& r = run.request;
    const std::string id = idOf(r, "id");
    bool all = false;
    const std::vector<kernel::PartRef> faces = partRefs(r, "faces", all);
    if (all) throw kernel::Error("'faces' cannot be \"all\"");
    const kernel::Shape shape = kernel::fromGeometry(run.objectGeometry(id));
    const double thickness = numberReq(r, "thickness");
    const bool outward = yes(r, "outward", false);
    // A wall laid outside grows the body by its thickness, and its stored
    // control points further: past the bound the kernel works on without
    // end rather than fail, or builds for minutes what the model refuses.
    if (outward && thickness > 0 &&
        cmd::pastModelBound(run.objectGeometry(id).boundingBox(), cmd::grownReach(thickness)))
        throw kernel::Error("'thickness' must keep object " + id + " within 1000000 mm");
    kernel::Shape walls = kernel::shell(shape, faces, thickness, outward);
    // Converted here rather than when the outputs are stored, so that a
    // wall the model cannot keep is refused with the key that made it (a
    // wall of a few hundredths of a millimetre round curved faces is one).
    std::vector<std::shared_ptr<Brep>> breps;
    try {
        for (std::unique_ptr<Brep>& brep : kernel::toBreps(walls)) breps.push_back(std::move(brep));
    } catch (const kernel::Error& error) {
        throw kernel::Error("the shell of object " + id + " could not be stored at this 'thickness' (" + error.what() +
                            "): give a larger 'thickness'");
    }
    run.outputs.push_back(Out{std::move(walls), id, std::move(breps)});
    run.removeIds.push_back(id);
    return run.finishOutputs(json::object());
}

json capHolesOf(ModelingRun& run) {
    for (const std::string& id : idsOf(run.request, "ids", 1)) {
        run.outputs.push_back(Out{kernel::capPlanarHoles(kernel::fromGeometry(run.objectGeometry(id))), id, {}});
        run.removeIds.push_back(id);
    }
    return run.finishOutputs(json::object());
}

json joinSurfacesOf(ModelingRun& run) {
    const std::vector<std::string> ids = idsOf(run.request, "ids", 2);
    const std::vector<kernel::Shape> shapes = run.shapesOf(ids);
    const double tolerance = number(run.request, "tolerance", 0.01);
    run.outputs.push_back(Out{kernel::sew(shapes, tolerance), ids.front(), {}});
    run.removeIds = ids;
    return run.finishOutputs(json::object());
}

}  // namespace

json runRoundingShell(ModelingRun& run) {
    if (run.name == "fillet_edges" || run.name == "chamfer_edges") return roundEdgesOf(run);
    if (run.name == "shell") return shellOf(run);
    if (run.name == "cap_holes") return capHolesOf(run);
    return joinSurfacesOf(run);
}

}  // namespace gw
