// Polyhedra from listed faces and convex hulls of points and objects. Both
// end as a closed mesh solid whose triangles own their corners, so every
// flat face shades flat.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/large_buffer.h"
#include "kernel/commands/image_frame.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw::imaging {

using nlohmann::json;
using cmd::CommandError;

namespace {

bool has(const json& args, const char* key) { return args.is_object() && args.contains(key); }

// A face entry as written, for the out-of-range message: the integer it
// was cut to, without an exponent however large.
std::string indexText(double cut) {
    if (!std::isfinite(cut)) return json(cut).dump();
    if (std::fabs(cut) < 9.0e15) return std::to_string(static_cast<int64_t>(cut));
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", cut);
    return buffer;
}

// One face entry as a vertex index: a number with its fraction cut off,
// true and false as 1 and 0. The value is compared with the range before
// it is narrowed, so no entry can wrap round into a valid index.
uint32_t vertexIndex(const json& entry, std::size_t vertexCount) {
    const std::string there = "; there are " + std::to_string(vertexCount);
    if (entry.is_boolean()) {
        const uint32_t index = entry.get<bool>() ? 1u : 0u;
        if (index >= vertexCount) throw CommandError("a face names vertex " + std::to_string(index) + there);
        return index;
    }
    if (entry.is_number_unsigned()) {
        const uint64_t index = entry.get<uint64_t>();
        if (index >= vertexCount) throw CommandError("a face names vertex " + std::to_string(index) + there);
        return static_cast<uint32_t>(index);
    }
    if (entry.is_number_integer()) {
        const int64_t index = entry.get<int64_t>();
        if (index < 0 || static_cast<uint64_t>(index) >= vertexCount)
            throw CommandError("a face names vertex " + std::to_string(index) + there);
        return static_cast<uint32_t>(index);
    }
    if (entry.is_number_float()) {
        const double cut = std::trunc(entry.get<double>());
        if (!(cut >= 0 && cut < static_cast<double>(vertexCount)))
            throw CommandError("a face names vertex " + indexText(cut) + there);
        return static_cast<uint32_t>(cut);
    }
    throw CommandError("each face is a list of 3 or more vertex indices");
}

// Fills the normals and faces of a record holding three vertices of its
// own per triangle: each corner the face's unit normal (up for a face
// without area), as summing the faces round each corner would give,
// written once instead of summed.
void facetRecord(MeshRecord& record) {
    const std::size_t triangles = record.vertices.size() / 3;
    // Tens of megabytes for a hull of a large mesh: in huge pages where the
    // system gives them, as fresh pages are slow to map one by one.
    reserveLarge(record.normals, 3 * triangles);
    reserveLarge(record.faces, triangles);
    for (std::size_t t = 0; t < triangles; ++t) {
        const auto at = [&](int k) {
            const std::array<float, 3>& c = record.vertices[3 * t + std::size_t(k)];
            return Point3{c[0], c[1], c[2]};
        };
        Vector3 n = cross(at(1) - at(0), at(2) - at(0));
        if (!n.unitize()) n = Vector3::zAxis();
        const std::array<float, 3> normal{float(n.x), float(n.y), float(n.z)};
        for (int k = 0; k < 3; ++k) record.normals.push_back(normal);
        const auto first = static_cast<int32_t>(3 * t);
        record.addTriangle(first, first + 1, first + 2);
    }
}

// The solid's triangles as a faceted mesh record.
std::unique_ptr<MeshRecord> facetedRecord(const Solid& solid) {
    const Mesh mesh = solid.mesh();
    auto record = std::make_unique<MeshRecord>();
    reserveLarge(record->vertices, mesh.indices.size());
    for (const uint32_t v : mesh.indices)
        record->vertices.push_back({mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]});
    facetRecord(*record);
    return record;
}

json finish(ImageRun& run, const Solid& solid, const std::string& defaultName) {
    json result = json::object();
    result["faces"] = solid.triangleCount();
    return addMeshResult(run, facetedRecord(solid), defaultName, std::move(result), "");
}

json runPolyhedronFaces(ImageRun& run) {
    const json& args = run.args;
    const std::vector<Point3> vertices = cmd::points(args, "vertices", 4);
    if (!has(args, "faces") || !args["faces"].is_array())
        throw CommandError(
            "missing 'faces': lists of vertex indices (from 0), each a flat polygon, counter-clockwise seen from "
            "outside");

    Mesh mesh;
    mesh.positions.reserve(3 * vertices.size());
    for (const Point3& p : vertices) mesh.addVertex(p);
    std::vector<uint32_t> face;
    for (const json& entry : args["faces"]) {
        if (!entry.is_array() || entry.size() < 3) throw CommandError("each face is a list of 3 or more vertex indices");
        face.clear();
        for (const json& index : entry) face.push_back(vertexIndex(index, vertices.size()));
        for (std::size_t k = 1; k + 1 < face.size(); ++k) mesh.addTri(face[0], face[k], face[k + 1]);
    }

    // The solid merges corners listed twice at one place before it checks
    // that every edge is shared by two faces running opposite ways.
    const Solid solid(mesh);
    if (!solid.ok())
        throw CommandError(
            "the faces do not make a closed solid: every edge must be shared by exactly two faces, and every face "
            "run counter-clockwise seen from outside (one listed the other way round breaks it)");
    if (solid.volume() < 0)
        throw CommandError("the faces run clockwise seen from outside: list each face's vertices the other way round");
    return finish(run, solid, "Polyhedron");
}

json runHull(ImageRun& run) {
    const json& args = run.args;
    std::vector<Point3> pool;
    if (has(args, "points")) pool = cmd::points(args, "points", 1);
    if (has(args, "ids")) {
        Mesh mesh;
        for (const std::string& id : cmd::idList(args)) {
            const ModelObject* object = run.model.component(id);
            if (!object || !object->geometry) throw CommandError("no object " + id);
            mesh.positions.clear();
            mesh.indices.clear();
            if (!displayMesh(object->geometry.get(), mesh)) throw CommandError(id + " has no surfaces to wrap");
            const std::size_t count = mesh.vertexCount();
            pool.reserve(pool.size() + count);
            for (std::size_t v = 0; v < count; ++v) pool.push_back(mesh.vertex(v));
        }
    }
    if (pool.size() < 4) throw CommandError("hull needs 'points' (4 or more, not all in one plane) or 'ids'");

    // The hull's triangles go straight into the record: no solid is made
    // only to be copied out again.
    auto record = std::make_unique<MeshRecord>();
    const Solid::Status status = quickHullCorners(pool, record->vertices);
    if (status != Solid::Status::Ok) throw CommandError("hull failed: " + std::string(Solid::statusText(status)));
    if (record->vertices.empty()) throw CommandError("the points lie in one plane: a hull needs depth");
    json result = json::object();
    result["faces"] = record->vertices.size() / 3;
    facetRecord(*record);
    return addMeshResult(run, std::move(record), "Hull", std::move(result), "");
}

}  // namespace

json runPolyhedron(ImageRun& run) { return run.name == "hull" ? runHull(run) : runPolyhedronFaces(run); }

}  // namespace gw::imaging
