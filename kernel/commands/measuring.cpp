// The measure command: closed or not, volume, area and counts of objects,
// read only.
#include <cmath>

#include "kernel/commands/modeling_frame.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw {

using nlohmann::json;

namespace {

// A mesh object measured on a cleaned copy of its triangles, repaired the
// way the mesh booleans repair a mesh before they trust it.
json meshEntry(const std::string& id, const Geometry& geometry) {
    Mesh mesh;
    displayMesh(&geometry, mesh);
    std::size_t open = 0, nonManifold = 0;
    mendClosed(mesh, Mend::Repair, open, nonManifold);
    const std::size_t triangles = mesh.triangleCount();
    const bool closed = triangles > 0 && open == 0 && nonManifold == 0;
    return json{{"id", id},
                {"closed", closed},
                {"volume", closed ? std::fabs(mesh.signedVolume()) : 0.0},
                {"area", mesh.area()},
                {"faces", triangles},
                {"naked_edges", open},
                {"solids", closed ? 1 : 0},
                {"valid", triangles > 0},
                {"mesh", true}};
}

}  // namespace

json runMeasure(ModelingRun& run) {
    const std::vector<std::string> ids = idsOf(run.request, "ids", 1);
    json objects = json::array();
    double total = 0;
    for (const std::string& id : ids) {
        const Geometry& geometry = run.objectGeometry(id);
        json entry = dynamic_cast<const MeshRecord*>(&geometry)
                         ? meshEntry(id, geometry)
                         : measureJ(id, kernel::measure(kernel::fromGeometry(geometry)));
        total += entry["volume"].get<double>();
        objects.push_back(std::move(entry));
    }
    return json{{"ok", true}, {"command", run.name}, {"objects", std::move(objects)}, {"volume", total}};
}

}  // namespace gw
