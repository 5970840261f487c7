// Closing meshes into solids, and the booleans over model objects and plain
// meshes built on them.
//
// Every gathering of metal for a boolean follows one recipe: weld, count
// edges, optionally repair what welding commonly leaves (duplicated walls,
// sheets pinched along an edge), turn the closed mesh outward, convert. The
// object functions take their triangles from the object itself or, for breps
// and extrusions, from the solid kernel, which lends its meshers from above.
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel/geometry/solid.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/geometry.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw {

namespace {

// Guards gMeshers, which setObjectMeshers may replace while other threads are meshing.
std::mutex gMeshersLock;
ObjectMeshers gMeshers;

// Returns a copy, so a caller tests and calls entries of one consistent set and the lock is not
// held during a long meshing run.
ObjectMeshers meshers() {
    std::lock_guard<std::mutex> lock(gMeshersLock);
    return gMeshers;
}

// A record's faces all name vertices it has (an untrusted file may say
// otherwise, and the conversion reads through them).
bool facesInRange(const MeshRecord& record) {
    // Widened to 64 bits so that the signed indices and the count compare without wrapping. With
    // three vertices {0, 1, 2, 2} passes and {0, 1, 2, 3} fails; the fourth index is checked on
    // triangles too.
    const int64_t n = int64_t(record.vertexCount());
    for (const MeshRecord::Face& f : record.faces)
        for (int32_t v : f.vi)
            if (v < 0 || int64_t(v) >= n) return false;
    return true;
}

// `part` appended to `mesh`; into a mesh that holds nothing yet, a part
// with its normals moves whole, which is what appending would copy.
void appendTaking(Mesh& mesh, Mesh&& part) {
    // All three arrays must be empty, because the move discards whatever they hold. A part without
    // matching normals takes the append path.
    if (mesh.positions.empty() && mesh.normals.empty() && mesh.indices.empty() && part.hasNormals())
        mesh = std::move(part);
    else
        mesh.append(part);
}

void truncate(Mesh& mesh, size_t positions, size_t normals, size_t indices) {
    mesh.positions.resize(positions);
    mesh.normals.resize(normals);
    mesh.indices.resize(indices);
}

// The two-mesh booleans share their input checks: a first, then b.
template <class Op>
Mesh twoMeshBoolean(const Mesh& a, const Mesh& b, std::string& error, Op op) {
    // The text in error is set only when an operand does not make a solid, and a then comes back
    // unchanged. A failed operation or an exception gives an empty mesh and leaves error as it
    // was, so callers have to look at both.
    try {
        const Solid sa(a);
        if (!sa.ok()) {
            error = std::string(sa.statusText());
            return a;
        }
        const Solid sb(b);
        if (!sb.ok()) {
            error = std::string(sb.statusText());
            return a;
        }
        const Solid result = op(sa, sb);
        if (!result.ok()) return Mesh();
        return result.mesh();
    } catch (const std::exception&) {
        return Mesh();
    }
}

}  // namespace

// Works in place and leaves the mesh changed even when it returns false. The two counts then
// describe the edges as last counted, so a caller can tell why the mesh was refused.
bool mendClosed(Mesh& mesh, Mend how, size_t& open, size_t& nonManifold) {
    open = 0;
    nonManifold = 0;
    mesh.normals.clear();
    // Edges are matched by vertex index, so corners that merely coincide must be merged before
    // counting. Coordinates 0.000012 and 0.000014 both round to 1 step and merge, while 0.000016
    // rounds to 2 and stays apart.
    mesh.weld(1e-5);
    mesh.edgeStats(open, nonManifold);
    if (how == Mend::Repair && nonManifold > 0) {
        // Counted again only if something went: taking one of three triangles off an edge leaves a
        // proper pair, but a removal can also open an edge, which the next test must see.
        if (mesh.removeDuplicateTriangles() > 0) mesh.edgeStats(open, nonManifold);
    }
    // Nothing here fills holes, so one open edge is final in either mode.
    if (mesh.empty() || open > 0) return false;
    if (how == Mend::WeldOnly && nonManifold > 0) return false;
    // The sign of the volume tells inside from outside only on a closed mesh, hence after the
    // open-edge test. Flipping reorders corners within triangles and leaves the edge counts valid.
    if (mesh.signedVolume() < 0) mesh.flip();
    if (nonManifold > 0) {
        // Reached only with Mend::Repair, since WeldOnly has already returned. The recount, not
        // the number of edges split, decides the result.
        mesh.splitPinchedEdges();
        mesh.edgeStats(open, nonManifold);
    }
    return !mesh.empty() && open == 0 && nonManifold == 0;
}

// Mends a copy, so the caller's mesh stays as it is, and assigns solid only on success. Normals
// are not copied because mendClosed would clear them.
bool closedSolid(const Mesh& mesh, Solid& solid, Mend how) {
    try {
        Mesh copy;
        copy.positions = mesh.positions;
        copy.indices = mesh.indices;
        size_t open = 0, nonManifold = 0;
        if (!mendClosed(copy, how, open, nonManifold)) return false;
        Solid made(copy);
        if (!made.ok()) return false;
        solid = std::move(made);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool closedSolid(const Geometry* object, Solid& solid) {
    if (object == nullptr) return false;
    try {
        Mesh mesh;
        // Meshes and surfaces are declined by solidMesh and go to displayMesh, as do breps and
        // extrusions whose solid meshing fails. A failed solidMesh leaves mesh untouched, so the
        // second attempt still starts empty.
        if (!solidMesh(object, mesh, 0) && !displayMesh(object, mesh)) return false;
        return closedSolid(mesh, solid, Mend::Repair);
    } catch (const std::exception&) {
        return false;
    }
}

// Builds the whole solid and throws it away, so asking costs as much as preparing one operand of a
// boolean.
bool closedMeshObject(const Geometry* object) {
    Solid solid;
    return closedSolid(object, solid);
}

// One object that does not close fails the whole call; none is skipped. Null also stands for an
// empty result, so callers cannot tell that from a failure.
std::unique_ptr<MeshRecord> booleanMeshes(std::span<const Geometry* const> a, std::span<const Geometry* const> b,
                                          MeshBool kind) {
    try {
        std::vector<Solid> solids;
        solids.reserve(a.size() + b.size());
        for (const Geometry* object : a) {
            Solid s;
            if (!closedSolid(object, s)) return nullptr;
            solids.push_back(std::move(s));
        }
        for (const Geometry* object : b) {
            Solid s;
            if (!closedSolid(object, s)) return nullptr;
            solids.push_back(std::move(s));
        }
        if (a.empty()) return nullptr;

        // The solids lie in one array, a before b, and the spans below rely on that order: with
        // two in a and three in b, first(2) is a and subspan(2) is b.
        const std::span<const Solid> all(solids);
        Solid result;
        if (kind == MeshBool::Union) {
            result = unite(all);
        } else if (kind == MeshBool::Difference) {
            // The first group is united before subtracting, so b is cut from one body. An empty b
            // leaves just that union.
            const Solid first = unite(all.first(a.size()));
            result = b.empty() ? first : subtract(first, all.subspan(a.size()));
        } else {
            result = intersect(all);
        }
        if (!result.ok() || result.empty()) return nullptr;
        const Mesh mesh = result.mesh();
        if (mesh.empty()) return nullptr;
        return std::make_unique<MeshRecord>(toMeshRecord(mesh));
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::unique_ptr<MeshRecord> unionMeshes(std::span<const Geometry* const> objects) {
    return booleanMeshes(objects, {}, MeshBool::Union);
}

Mesh meshUnion(const Mesh& a, const Mesh& b, std::string& error) {
    return twoMeshBoolean(a, b, error, [](const Solid& x, const Solid& y) { return unite(x, y); });
}

Mesh meshDifference(const Mesh& a, const Mesh& b, std::string& error) {
    return twoMeshBoolean(a, b, error, [](const Solid& x, const Solid& y) { return subtract(x, y); });
}

Mesh meshIntersect(const Mesh& a, const Mesh& b, std::string& error) {
    return twoMeshBoolean(a, b, error, [](const Solid& x, const Solid& y) { return intersect(x, y); });
}

bool displayMesh(const Geometry* object, Mesh& mesh) {
    if (object == nullptr) return false;
    // Lengths on entry, kept because this function adds to what the caller has already gathered
    // and may have to take its own part back.
    const size_t positions = mesh.positions.size(), normals = mesh.normals.size(), indices = mesh.indices.size();
    try {
        const ObjectType type = object->objectType();
        if (type == ObjectType::Mesh) {
            const auto* record = dynamic_cast<const MeshRecord*>(object);
            if (record != nullptr && facesInRange(*record)) appendTaking(mesh, Mesh::fromRecord(*record));
            // A record with bad indices adds nothing. The answer is whether mesh holds triangles
            // at all, including those from before the call.
            return !mesh.empty();
        }
        if (type != ObjectType::Brep && type != ObjectType::Surface && type != ObjectType::Extrusion)
            return !mesh.empty();

        // A brep's faces and an extrusion may carry the meshes the file came
        // with; when one is missing the whole object is meshed afresh instead.
        const auto usable = [](const std::shared_ptr<MeshRecord>& record) {
            return record && !record->faces.empty() && facesInRange(*record);
        };
        bool complete = false;
        if (const auto* brep = dynamic_cast<const Brep*>(object); brep != nullptr && !brep->faces.empty()) {
            size_t carried = 0;
            // Counts the meshes present, usable or not.
            for (const BrepFace& face : brep->faces) carried += face.renderMesh ? 1 : 0;
            // Some writers hang the whole brep's mesh on its first face, and
            // opening a file meshes bare breps so too.
            const bool wholeOnFirst = carried == 1 && brep->faces.front().renderMesh;
            complete = true;
            for (const BrepFace& face : brep->faces) {
                if (usable(face.renderMesh))
                    appendTaking(mesh, Mesh::fromRecord(*face.renderMesh));
                else
                    complete = false;
                // Without this stop, the other faces of a six-face brep meshed on its first face
                // would count as missing and force a fresh meshing.
                if (wholeOnFirst) break;
            }
        } else if (const auto* extrusion = dynamic_cast<const Extrusion*>(object); extrusion != nullptr) {
            complete = usable(extrusion->renderMesh);
            if (complete) appendTaking(mesh, Mesh::fromRecord(*extrusion->renderMesh));
        }
        if (!complete) {
            const ObjectMeshers m = meshers();
            Mesh fresh;
            if (m.display != nullptr && m.display(*object, fresh) && !fresh.empty()) {
                // The faces gathered so far are cut off first, or they would appear twice beside
                // the mesh of the whole object. If no fresh mesh can be made, they stay and serve
                // as the result.
                truncate(mesh, positions, normals, indices);
                mesh.append(fresh);
            }
        }
        return !mesh.empty();
    } catch (const std::exception&) {
        truncate(mesh, positions, normals, indices);
        return false;
    }
}

bool solidMesh(const Geometry* object, Mesh& mesh, int density) {
    if (object == nullptr) return false;
    try {
        const ObjectType type = object->objectType();
        if (type != ObjectType::Brep && type != ObjectType::Extrusion) return false;
        const ObjectMeshers m = meshers();
        if (m.solid == nullptr) return false;
        Mesh fresh;
        if (!m.solid(*object, fresh, density) || fresh.empty()) return false;
        // Replaces the contents of mesh, where displayMesh appends, and does so only once the
        // mesher has delivered triangles.
        mesh = std::move(fresh);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void setObjectMeshers(const ObjectMeshers& m) {
    // Swaps the whole set at once; calls already under way go on with the copy they took.
    std::lock_guard<std::mutex> lock(gMeshersLock);
    gMeshers = m;
}

bool displayMesherLent() {
    const ObjectMeshers m = meshers();
    // Either entry satisfies freshDisplayMesh, but displayMesh uses only the plain display one.
    return m.display != nullptr || m.displayWith != nullptr;
}

bool freshDisplayMesh(const Geometry& object, Mesh& mesh, const DisplayMeshing& how) {
    mesh = Mesh();
    try {
        const ObjectMeshers m = meshers();
        bool made = false;
        // Preferred because it receives the settings in how; the plain mesher cannot, and its
        // deadline is checked only afterwards.
        if (m.displayWith != nullptr)
            made = m.displayWith(object, mesh, how);
        else if (m.display != nullptr)
            made = m.display(object, mesh);
        // A mesh finished after the deadline is dropped like a failed one. The mesh is then
        // emptied, so false always comes with an empty mesh.
        if (made && !mesh.empty() && std::chrono::steady_clock::now() <= how.deadline) return true;
    } catch (...) {
    }
    mesh = Mesh();
    return false;
}

bool faceMesherLent() { return meshers().facesWith != nullptr; }

bool freshFaceMeshes(const Brep& brep, std::vector<std::shared_ptr<MeshRecord>>& faces, const DisplayMeshing& how) {
    faces.clear();
    try {
        const ObjectMeshers m = meshers();
        // The list must have one entry per brep face. Entries may be null as long as one holds
        // triangles: five nulls and one filled mesh pass for six faces, six nulls do not.
        if (m.facesWith != nullptr && m.facesWith(brep, faces, how) && faces.size() == brep.faces.size() &&
            std::chrono::steady_clock::now() <= how.deadline)
            for (const auto& face : faces)
                if (face && !face->faces.empty()) return true;
    } catch (...) {
    }
    faces.clear();
    return false;
}

}  // namespace gw
