// The image family's entry and the step that adds a finished mesh.
#include "kernel/commands/image_frame.h"

#include <cmath>

#include "kernel/geometry/solid.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

using Runner = json (*)(imaging::ImageRun&);

struct Entry {
    const char* name;
    Runner run;
};

// Names are matched exactly and the first match wins. Both "polyhedron" and "hull" lead to one
// runner, which can still tell them apart by the name carried in ImageRun.
const Entry kImageCommands[] = {
    {"trace_image", imaging::runTrace}, {"relief", imaging::runRelief},         {"emboss", imaging::runEmboss},
    {"texture", imaging::runTexture},   {"blob", imaging::runBlob},             {"polyhedron", imaging::runPolyhedron},
    {"hull", imaging::runPolyhedron},
};

}  // namespace

json imageCommand(Model& model, const std::string& name, const json& args, bool& handled) {
    handled = false;
    for (const Entry& e : kImageCommands)
        if (name == e.name) {
            // Set before the runner starts, so a command that throws still counts as recognised by
            // the family.
            handled = true;
            // ImageRun holds only references, so it must not outlive this call.
            imaging::ImageRun run{model, name, args};
            return e.run(run);
        }
    return json();
}

namespace imaging {

[[noreturn]] void notBuiltYet(const std::string& name) {
    throw CommandError("command '" + name + "' is not built yet");
}

json addMeshResult(ImageRun& run, std::unique_ptr<MeshRecord> mesh, const std::string& defaultName, json result,
                   const std::string& replaced) {
    Model& model = run.model;
    const json& args = run.args;
    if (!mesh) throw CommandError(run.name + " made nothing (is the depth or radius above 0?)");
    // Keys are assigned below, which the json type refuses on a value such as a number or an
    // array.
    if (!result.is_object()) result = json::object();
    result["bbox"] = cmd::boxJ(mesh->boundingBox());
    double volume = 0;
    // Sums the signed tetrahedra between the origin and each face; on a closed mesh the parts
    // outside the solid cancel. A face (1,0,0), (0,1,0), (0,0,1) adds 1/6, and the reverse winding
    // subtracts it.
    for (const MeshRecord::Face& f : mesh->faces) {
        auto corner = [&](int k) {
            const auto& v = mesh->vertices[std::size_t(f.vi[std::size_t(k)])];
            return Vector3{double(v[0]), double(v[1]), double(v[2])};
        };
        volume += dot(corner(0), cross(corner(1), corner(2))) / 6;
    }
    // Counted here, as is the volume above, because addObject takes the mesh over.
    const std::size_t triangles = mesh->faces.size();

    model.begin(run.name);
    auto attrs = std::make_unique<ObjectAttributes>(model.newAttributes());
    const bool given = args.is_object() && args.contains("layer");
    const json layerName = given ? args["layer"] : json("Metal");
    const int layer = model.layerIndex(layerName);
    // A layer the caller named must exist, while a missing "Metal" just leaves the layer from
    // newAttributes.
    if (layer >= 0)
        attrs->layerIndex = layer;
    else if (given)
        throw CommandError(model.noLayer(layerName));
    attrs->name = args.is_object() && args.contains("name") && args["name"].is_string()
                      ? args["name"].get<std::string>()
                      : defaultName;
    const std::string id = model.addObject(std::move(mesh), std::move(attrs));
    // Runs between begin and commit, so the addition and the removal undo together.
    if (!replaced.empty()) model.removeObject(replaced);
    result["command"] = run.name;
    result["id"] = id;
    result["ids"] = json::array({id});
    result["triangles"] = triangles;
    // The sign depends only on winding, so it is dropped; 12.3456 is reported as 12.35.
    result["volume_mm3"] = std::round(std::fabs(volume) * 100) / 100;
    result["mesh"] = true;
    return model.commit(std::move(result));
}

Mesh closedSurfaceOf(const Model& model, const std::string& id, const std::string& verb) {
    const ModelObject* object = model.component(id);
    if (!object || !object->geometry) throw cmd::CommandError("no object " + id);
    Mesh mesh;
    if (!solidMesh(object->geometry.get(), mesh, 0)) {
        // Starts afresh so that nothing from the failed attempt mixes with the display mesh.
        mesh = Mesh();
        if (!displayMesh(object->geometry.get(), mesh)) throw cmd::CommandError(id + " has no surfaces to " + verb);
    }
    mesh.normals.clear();
    // Must come before edgeStats: triangles that each hold their own copy of a shared corner would
    // otherwise look open along that edge.
    mesh.weld(1e-5);
    std::size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    if (open > 0) throw cmd::CommandError(id + " is not closed: " + verb + " needs a closed solid");
    // A negative volume means the faces wind inward. runEmboss relies on outward normals both to
    // choose the vertices facing the picture and to push them out for a positive depth.
    if (mesh.signedVolume() < 0) mesh.flip();
    return mesh;
}

}  // namespace imaging
}  // namespace gw
