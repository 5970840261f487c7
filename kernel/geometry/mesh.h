// gw::Mesh, the kernel's one triangle mesh: float positions (and optional
// float vertex normals) with unsigned 32-bit triangle indices, in mm.
//
// Coordinates are stored in single precision and every computation widens
// them to double first. A triangle (a, b, c) faces the side of
// (p_b - p_a) x (p_c - p_a); a closed, outward-facing mesh has a positive
// signed volume. Normals count only when there is one per vertex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/vec.h"
#include "kernel/base/xform.h"

namespace gw {

struct MeshRecord;

class Mesh {
public:
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;    // x, y, z per vertex, or empty
    std::vector<uint32_t> indices; // a, b, c per triangle

    size_t vertexCount() const { return positions.size() / 3; }
    size_t triangleCount() const { return indices.size() / 3; }
    bool hasNormals() const { return !normals.empty() && normals.size() == positions.size(); }
    bool empty() const { return indices.size() < 3; }

    // --- building and basic operations ---
    uint32_t addVertex(double x, double y, double z);
    uint32_t addVertex(const Point3& p) { return addVertex(p.x, p.y, p.z); }
    void addTri(uint32_t a, uint32_t b, uint32_t c);
    Point3 vertex(size_t i) const {
        return {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
    }
    // Appends `other` (a different mesh) moved by xf; a mirroring transform
    // reverses the appended triangles so they keep facing outward.
    void append(const Mesh& other, const Xform& xf);
    void append(const Mesh& other) { append(other, Xform::identity()); }
    void transform(const Xform& xf);

    // --- normals ---
    void computeSmoothNormals();
    // A copy whose vertices split where faces meet at more than angleDegrees.
    Mesh creased(double angleDegrees) const;
    // A copy with three own vertices per triangle and flat normals; a
    // degenerate triangle takes the normal of the triangles around its
    // corners, or up.
    Mesh faceted() const;
    // Whether there is one normal per vertex and each is of unit length.
    bool hasUnitNormals() const;
    // Gives every vertex a normal of unit length: one of another length is
    // rescaled, a zero or non-finite one replaced by the normal of the
    // triangles around the vertex (up when they have no direction); a mesh
    // without normals gets smooth ones. Returns how many were replaced.
    size_t unitizeNormals();

    // --- measures ---
    BoundingBox bbox() const;
    double signedVolume() const;
    double area() const;
    void flip();

    // --- conversion to and from the file mesh record ---
    static Mesh fromRecord(const MeshRecord& record);

    // --- welding and repair ---
    // Merges vertices whose coordinates, divided by tolerance and rounded,
    // agree; drops triangles that collapse; empties normals.
    void weld(double tolerance);
    // Welds, first pushing apart the vertices of sheets that would weld into
    // a shared non-manifold edge. Returns the number of vertex moves.
    size_t weldKeepingSheetsApart(double tolerance, double push);
    // Edges used by exactly one triangle, and by three or more.
    void edgeStats(size_t& open, size_t& nonManifold) const;
    std::vector<Point3> nonManifoldEdgeMidpoints(size_t max) const;
    // Removes triangles on the same three vertices as others; returns how many.
    size_t removeDuplicateTriangles();
    // Separates sheets that share an edge; returns how many edges it resolved.
    size_t splitPinchedEdges();
    // True when a welded and repaired copy is closed and manifold.
    bool closedAfterRepair() const;

    // --- plane section ---
    struct SliceLoop {
        std::vector<Point3> points;
        std::vector<Vector3> normals;
        double area = 0;
    };
    // The closed loops where the plane z = const cuts the mesh.
    std::vector<SliceLoop> slice(double z) const;

    // --- connected shells ---
    struct Shell {
        double volume = 0;
        Point3 point;
    };
    std::vector<Mesh> shells() const;
    size_t shellCount() const;
    std::vector<Shell> shellVolumes() const;
};

// A creased copy by the second rule: corners of one vertex share a result
// vertex exactly when their smoothing groups have the same smallest triangle.
Mesh creaseNormals(const Mesh& mesh, double angleDegrees);

// The mesh as a file record, with freshly computed vertex normals.
MeshRecord toMeshRecord(const Mesh& mesh);

}  // namespace gw
