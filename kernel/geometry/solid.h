// gw::Solid: a closed, oriented, manifold triangle solid, the one doorway to
// mesh booleans, hulls, level sets, plane trims, gaps and decomposition for
// the recipe assembly, the modelling, analysis and image commands, the seat
// display and the jewelry commands alike.
//
// A Solid is an immutable value: copies share one implementation record, so
// a cached part solid placed a hundred times costs one record per placement,
// and a Solid may be read from several threads at once. Nothing here throws:
// bad input and failures inside an operation become a Status with a fixed
// word that callers put into their own messages. The heavy machinery lives
// in the .cpp files behind Impl; this header includes no outside library.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/vec.h"
#include "kernel/base/xform.h"
#include "kernel/geometry/mesh.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw {

class Brep;
class Geometry;
class MeshTree;
struct Plane;

// Identifies a solid built from a mesh, a primitive, a hull or a level set;
// booleans carry these per triangle so a result can say what it is made of.
// 0 means "none". Ids come from one process-wide counter, so within a thread
// a solid made later always has a larger id (callers walk ids in order).
using SolidId = std::uint64_t;

class Solid {
public:
    // Why a solid is unusable. Only the words of statusText reach users.
    enum class Status : std::uint8_t {
        Ok,                 // "ok"
        NonFiniteVertex,    // "non-finite vertex"
        NotManifold,        // "input not manifold"
        VertexOutOfBounds,  // "vertex out of bounds"
        ResultTooLarge,     // "result too large"
        Failed,             // "manifold error": malformed arrays, an operation that could not finish
        SelfCrossing,       // "input crosses itself": a boolean input whose overlaps could not be resolved
    };

    // The empty solid: status Ok, no triangles.
    Solid();
    // Checks in this order: every coordinate finite, every index names a
    // vertex, then (after merging vertices of open edges that coincide within
    // float precision of the mesh's size) every edge shared by exactly two
    // triangles running opposite ways. Normals are ignored and the winding is
    // kept as given: an inside-out mesh is accepted with a negative volume.
    // A mesh without triangles gives the empty solid with status Ok.
    explicit Solid(const Mesh& mesh);

    // Primitives, each an original with a fresh id. A sphere has `segments`
    // vertices round its equator; a non-positive radius or size gives empty.
    static Solid sphere(const Point3& centre, double radius, int segments);
    static Solid box(const BoundingBox& box);

    Status status() const;
    bool ok() const { return status() == Status::Ok; }
    std::string_view statusText() const { return statusText(status()); }
    static std::string_view statusText(Status status);

    // True without triangles, which includes every failed solid: test ok()
    // first where "failed" and "nothing left" must be told apart.
    bool empty() const;
    size_t triangleCount() const;
    // Signed enclosed volume in mm3; negative only for an inside-out input.
    double volume() const;
    BoundingBox bbox() const;
    // Positions and triangles, no normals (callers crease or compute them).
    Mesh mesh() const;

    // Moves the solid by the upper three rows of xf (the bottom row is not
    // read). A mirroring transform reverses the winding so the solid keeps
    // facing outward; ids are kept, so placements of one part share its id.
    Solid transformed(const Xform& xf) const;
    // The part on the side of the plane opposite its normal, closed by a cap
    // in the plane.
    Solid trimmed(const Plane& plane) const;
    // Collapses edges while the surface moves by at most tolerance (mm); the
    // result stays closed and manifold. A positive longestEdge refuses
    // collapses that would make an edge longer, which keeps triangles
    // rounded and the work near linear on flat or gently curved stretches.
    Solid simplified(double tolerance, double longestEdge = 0) const;

    // The connected pieces in the order of their first triangles, each keeping
    // the ids of its triangles. A sealed hollow is a piece of its own with a
    // negative volume; callers filter by volume.
    std::vector<Solid> pieces() const;

    // Whether the surface crosses itself. Worked out once and kept with the
    // solid (booleans ask before their first corefinement); copies moved by
    // transformed() share the answer, so asking a shared part once spares
    // the test on every placed copy.
    bool crossesItself() const;

    // The id this solid was made with, or 0 for the result of an operation.
    SolidId originalId() const;
    // Every id carried by at least one triangle, ascending, without repeats.
    std::vector<SolidId> inputIds() const;

    struct Impl;
    explicit Solid(std::shared_ptr<const Impl> impl);
    const Impl& impl() const { return *impl_; }

private:
    std::shared_ptr<const Impl> impl_;
};

// --- booleans ---
// An operation with a failed input gives an empty result carrying the status
// of the first failed input in argument order, so a chain of booleans ends
// with the word of what went wrong. Lists are reduced as one operation:
// inputs whose boxes meet nothing else are joined by concatenation, the rest
// pairwise in a balanced tree of fixed order (never a loop over a growing
// result). An empty list gives the empty solid.
Solid unite(const Solid& a, const Solid& b);
Solid unite(std::span<const Solid> solids);
Solid subtract(const Solid& a, const Solid& b);
// a minus the union of all cutters, with the cutters united in one batch
// first; no cutters gives a unchanged.
Solid subtract(const Solid& a, std::span<const Solid> cutters);
Solid intersect(const Solid& a, const Solid& b);
// The first solid intersected with each following one in turn.
Solid intersect(std::span<const Solid> solids);
// Puts solids the caller knows to be apart into one without a boolean (the
// pieces of a decomposition, parts laid out side by side).
Solid compose(std::span<const Solid> solids);

// --- solids made from points and fields ---
// The convex hull, outward; empty when the points span no volume (fewer than
// four, or all in one plane), NonFiniteVertex when a coordinate is not finite.
Solid hull(std::span<const Point3> points);
// The hull of all vertices of the solids (two spheres give a capsule).
Solid hull(std::span<const Solid> solids);
Solid hull(const Solid& a, const Solid& b);
// The same hull by our own quickhull with exact side tests, made for large
// point sets (the vertices of million-triangle meshes) where the general
// one spends seconds building its intermediate structures.
Solid quickHull(std::span<const Point3> points);
// The same hull as three float corners per outward triangle (the order and
// corners quickHull's mesh has), replacing what corners held, with no solid
// made round it: for callers that only copy the triangles out. Ok with no
// corners when the points span no volume; on a failed status corners is
// left empty.
Solid::Status quickHullCorners(std::span<const Point3> points, std::vector<std::array<float, 3>>& corners);

// Positive inside, negative outside. Called from several threads at once, so
// it must only read data fixed before the call.
using ScalarField = std::function<double(const Point3&)>;
// The surface field == level over the box, sampled on a grid of about
// edgeLength (mm); empty when the field is nowhere above level in the box.
// A grid above the cell cap gives ResultTooLarge before the field is called.
Solid levelSet(const ScalarField& field, const BoundingBox& box, double edgeLength, double level = 0.0);
// Whether levelSet's grid over the box at that edge length stays within its
// cap, for callers that refuse before making what the field would read.
bool levelSetGridFits(const BoundingBox& box, double edgeLength);

// --- measures ---
// The smallest distance between the two surfaces (0 where they touch or
// cross), capped: searchLength when nothing lies nearer, also for an empty
// or failed solid. Callers compare it with their own thresholds directly.
double minGap(const Solid& a, const Solid& b, double searchLength);
// The same between the triangles of two closest-point trees, for callers
// that hold the trees already.
double minGap(const MeshTree& a, const MeshTree& b, double searchLength);

// --- closing meshes ---
// How hard to try before a mesh counts as closed. Every caller welds at 1e-5
// mm first (which drops normals); Repair also removes duplicate triangles
// where edges are over-shared and, when no edge is open, splits pinched
// edges. Both turn a closed mesh outward (flip when its volume is negative).
enum class Mend { WeldOnly, Repair };
// Edits the mesh in place and leaves its final open and over-shared edge
// counts; true when it has triangles and both counts are 0.
bool mendClosed(Mesh& mesh, Mend how, size_t& open, size_t& nonManifold);
// mendClosed on a copy, then the solid of it; true when that solid is Ok.
// On false the solid is left as it was.
bool closedSolid(const Mesh& mesh, Solid& solid, Mend how);

// --- objects of a model ---
// The mesh of an object for a closed solid: its solid mesh at the standard
// density when it is a closed brep or extrusion, else its display mesh;
// then closedSolid with Repair. A null object or one without triangles gives
// false.
bool closedSolid(const Geometry* object, Solid& solid);
bool closedMeshObject(const Geometry* object);

// The kind of a list boolean; a value other than 0 and 1 acts as Intersection.
enum class MeshBool : int { Union = 0, Difference = 1, Intersection = 2 };
// Every object of a, then of b, becomes a closed solid (any failure: null).
// Union: all of a and b in one batch; Difference: union of a minus union of
// b; Intersection: all of a then b intersected in order. Null also when a is
// empty or nothing is left, so callers cannot tell "not closed" from "empty".
// The record carries computed vertex normals.
std::unique_ptr<MeshRecord> booleanMeshes(std::span<const Geometry* const> a,
                                          std::span<const Geometry* const> b, MeshBool kind);
std::unique_ptr<MeshRecord> unionMeshes(std::span<const Geometry* const> objects);

// Two closed meshes, converted as given (callers weld and orient them first).
// When a, then b, is not a usable solid its status word goes into error and
// the result is a copy of a; otherwise error is not touched, and an empty
// result (or a failure inside the operation) is an empty mesh.
Mesh meshUnion(const Mesh& a, const Mesh& b, std::string& error);
Mesh meshDifference(const Mesh& a, const Mesh& b, std::string& error);
Mesh meshIntersect(const Mesh& a, const Mesh& b, std::string& error);

// --- triangles of model objects ---
// Appends the object's triangles: a mesh object's own, the render meshes a
// brep's faces carry, else a fresh meshing at the standard density that
// replaces what was collected. True when the mesh then has a triangle.
bool displayMesh(const Geometry* object, Mesh& mesh);
// Replaces the mesh by a fresh meshing of a closed brep or extrusion at the
// solid kernel's density value (0 standard, 2 casting); false, mesh
// untouched, for anything else or when a face gets no triangles.
bool solidMesh(const Geometry* object, Mesh& mesh, int density);

// How one object is meshed when a file is opened: a mesher that reports
// progress stops at the deadline (a file must never hang its opening), and
// a large brep may have its faces meshed on several threads.
struct DisplayMeshing {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool parallelFaces = false;
};

// The solid kernel sits above this folder, so it lends its meshing here once
// at start-up. Until it does, breps, surfaces and extrusions mesh to nothing
// (displayMesh still uses the render meshes they carry).
struct ObjectMeshers {
    // A brep, surface or extrusion meshed afresh at the standard density.
    bool (*display)(const Geometry& object, Mesh& mesh) = nullptr;
    // A closed brep or extrusion meshed afresh at the density, else false.
    bool (*solid)(const Geometry& object, Mesh& mesh, int density) = nullptr;
    // `display` under a deadline and with the faces' parallelism chosen by
    // the caller; false once the deadline has passed. Optional: without it
    // `display` is used and a result that comes after the deadline is dropped.
    bool (*displayWith)(const Geometry& object, Mesh& mesh, const DisplayMeshing& how) = nullptr;
    // The faces of a brep that carry no render mesh meshed as `displayWith`
    // meshes a whole object: `faces` gets one entry per face, in face
    // order, null for a face that carried a mesh already or got no
    // triangles. False when no face got one or the deadline passed.
    // Optional: without it a brep is meshed whole.
    bool (*facesWith)(const Brep& brep, std::vector<std::shared_ptr<MeshRecord>>& faces,
                      const DisplayMeshing& how) = nullptr;
};
void setObjectMeshers(const ObjectMeshers& meshers);
// Whether a display mesher has been lent.
bool displayMesherLent();
// The lent display mesher on one object: true with a fresh mesh in `mesh`,
// false (mesh empty) when none is lent, it fails or throws, or it finishes
// after the deadline. Safe on several threads at once for different objects.
bool freshDisplayMesh(const Geometry& object, Mesh& mesh, const DisplayMeshing& how);
// Whether a mesher of a brep's single faces has been lent.
bool faceMesherLent();
// The lent face mesher on one brep: true with one entry per face in `faces`
// (null where the face carried a mesh or got none), false (`faces` empty)
// when none is lent, no face was meshed, it throws, or it finishes after
// the deadline. Safe on several threads at once for different breps.
bool freshFaceMeshes(const Brep& brep, std::vector<std::shared_ptr<MeshRecord>>& faces, const DisplayMeshing& how);

}  // namespace gw
