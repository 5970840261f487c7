// Mesh objects: triangle meshes read from STL or OBJ files or handed over
// as raw arrays (the sculpt engine's results), the in-place replacement of
// an object's geometry, and the closed mesh of an object.
#include <cmath>

#include <tbb/parallel_for.h>

#include "kernel/base/large_buffer.h"
#include "kernel/geometry/mesh_files.h"
#include "kernel/geometry/solid.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kCreaseDegrees = 35.0;

bool closedMesh(const Mesh& mesh) {
    std::size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    return open == 0 && nonManifold == 0;
}

json withMeshCounts(json result, const Mesh& mesh) {
    result["triangles"] = mesh.triangleCount();
    result["closed"] = closedMesh(mesh);
    return result;
}

// Coordinates past the readers' bound overflow boxes and welds later on, so
// a mesh that would hold one never enters the model.
bool withinBound(const std::vector<float>& positions) {
    for (const float v : positions)
        if (!(std::fabs(v) <= float(cmd::kMaxCoordinate))) return false;
    return true;
}

}  // namespace

std::unique_ptr<MeshRecord> shownMesh(const Mesh& mesh) {
    const Mesh creased = creaseNormals(mesh, kCreaseDegrees);
    auto record = std::make_unique<MeshRecord>();
    const std::size_t nv = creased.vertexCount(), nt = creased.triangleCount();
    // Copied on all threads: a sculpted mesh of millions of triangles is
    // written back on every call.
    // Its lists are mapped in one call each before they are filled: faulting
    // tens of megabytes in page by page cost more than the copy.
    const auto blocks = [](std::size_t n) { return tbb::blocked_range<std::size_t>(0, n, 16384); };
    reserveLargeMapped(record->vertices, nv);
    record->vertices.resize(nv);
    if (creased.hasNormals()) {
        reserveLargeMapped(record->normals, nv);
        record->normals.resize(nv);
    }
    tbb::parallel_for(blocks(nv), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            record->vertices[i] = {creased.positions[3 * i], creased.positions[3 * i + 1], creased.positions[3 * i + 2]};
            if (!record->normals.empty())
                record->normals[i] = {creased.normals[3 * i], creased.normals[3 * i + 1], creased.normals[3 * i + 2]};
        }
    });
    reserveLargeMapped(record->faces, nt);
    record->faces.resize(nt);
    tbb::parallel_for(blocks(nt), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t t = r.begin(); t != r.end(); ++t) {
            const auto a = int32_t(creased.indices[3 * t]), b = int32_t(creased.indices[3 * t + 1]),
                       c = int32_t(creased.indices[3 * t + 2]);
            record->faces[t] = {{a, b, c, c}};
        }
    });
    record->computeFaceNormals();
    return record;
}

json Model::importMesh(const json& args) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
        throw CommandError("missing 'path' (an .stl or .obj file)");
    const std::string path = args["path"].get<std::string>();
    Mesh mesh;
    std::string error;
    if (!readMeshFile(path, mesh, error)) throw CommandError(error);
    readFiles.emplace_back(path, "import_mesh");
    const double scale = cmd::num(args, "scale", 1.0);
    if (!(scale > 0)) throw CommandError("'scale' must be more than 0");
    if (scale != 1.0) {
        for (float& v : mesh.positions) v = float(double(v) * scale);
        if (!withinBound(mesh.positions))
            throw CommandError("'scale' takes the mesh beyond 1e6 mm from the origin (give a smaller 'scale')");
    }
    auto attrs = std::make_unique<ObjectAttributes>(newAttributes());
    if (args.contains("layer")) {
        const int layer = layerIndex(args["layer"]);
        if (layer < 0) throw CommandError(noLayer(args["layer"]));
        attrs->layerIndex = layer;
    }
    attrs->name = args.contains("name") && args["name"].is_string() ? args["name"].get<std::string>() : cmd::fileStem(path);

    begin("import_mesh");
    const std::string id = addObject(shownMesh(mesh), std::move(attrs));
    if (id.empty()) throw CommandError("the model refused the mesh");
    return withMeshCounts(commit(json{{"command", "import_mesh"}, {"id", id}, {"ids", json::array({id})}}), mesh);
}

json Model::setMesh(const json& options, const float* vertices, std::size_t vertexCount, const std::uint32_t* indices,
                    std::size_t indexCount) {
    try {
        if (!vertices || !indices || vertexCount < 3 || indexCount < 3 || indexCount % 3 != 0)
            throw CommandError("no triangles");
        Mesh mesh;
        reserveLargeMapped(mesh.positions, 3 * vertexCount);
        mesh.positions.assign(vertices, vertices + 3 * vertexCount);
        reserveLargeMapped(mesh.indices, indexCount);
        mesh.indices.assign(indices, indices + indexCount);
        for (const std::uint32_t i : mesh.indices)
            if (i >= vertexCount) throw CommandError("a triangle names a vertex that is not there");
        if (!withinBound(mesh.positions)) throw CommandError("a vertex is not a finite number within 1e6 mm");
        const json opts = options.is_object() ? options : json::object();
        const std::string label = opts.value("label", std::string("sculpt"));
        const std::string id = opts.value("id", std::string());
        std::unique_ptr<MeshRecord> shown = shownMesh(mesh);

        begin(label);
        std::string target = id;
        if (!id.empty() && component(id)) {
            replaceGeometry(id, std::move(shown));
        } else {
            auto attrs = std::make_unique<ObjectAttributes>(newAttributes());
            if (opts.contains("layer"))
                if (const int layer = layerIndex(opts["layer"]); layer >= 0) attrs->layerIndex = layer;
            attrs->name = opts.value("name", std::string("Sculpt"));
            target = addObject(std::move(shown), std::move(attrs));
            if (target.empty()) throw CommandError("the model refused the mesh");
        }
        return withMeshCounts(commit(json{{"command", label}, {"id", target}, {"ids", json::array({target})}}), mesh);
    } catch (const std::exception& e) {
        if (openTxn) rollback();
        return json{{"ok", false}, {"error", e.what()}};
    } catch (...) {
        if (openTxn) rollback();
        return json{{"ok", false}, {"error", "the mesh could not be set"}};
    }
}

void Model::replaceGeometry(const std::string& id, std::unique_ptr<Geometry> geometry) {
    ModelObject* object = component(id);
    if (!object || !object->geometry || !geometry) throw CommandError("no object " + id);
    if (openTxn && !inOpenStep(object->id())) {
        // The step's before image takes the old geometry over rather than a
        // copy of it, since it is replaced anyway: a sculpted mesh of
        // millions of triangles is not copied once per write.
        auto before = std::make_shared<ModelObject>();
        before->attributes = object->attributes;
        before->recordType = object->recordType;
        openTxn->before.reserve(openTxn->before.size() + 1);
        before->geometryUserData = std::move(object->geometryUserData);
        before->extraChunks = std::move(object->extraChunks);
        before->geometry = std::move(object->geometry);
        openTxn->before.push_back(Saved{object->id(), std::move(before)});
    }
    object->geometry = std::move(geometry);
    // What the file carried for the old geometry (its record type, its user
    // data, its history) does not describe the new one.
    object->recordType = 0;
    object->geometryUserData.clear();
    object->extraChunks.clear();
    markChanged(id);
}

bool Model::solidMeshOf(const std::string& id, Mesh& out) const {
    const ModelObject* object = component(id);
    if (!object || !object->geometry) return false;
    Mesh mesh;
    if (!solidMesh(object->geometry.get(), mesh, 0)) return false;
    mesh.normals.clear();
    mesh.weld(1e-5);
    if (mesh.empty()) return false;
    out = std::move(mesh);
    return true;
}

}  // namespace gw
