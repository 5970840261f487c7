// The polygon mesh as a .3dm file stores it: single-precision vertices with
// an optional double-precision copy, triangle and quad faces, optional vertex
// normals and face normals. This is the exchange form between gw::Mesh and
// model files, and the mesh object a model holds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/nurbs/geometry.h"

namespace gw {

struct MeshRecord : Geometry {
    // A face names four vertices; a triangle repeats its third (c == d).
    struct Face {
        std::array<int32_t, 4> vi{0, 0, 0, 0};
        bool isTriangle() const { return vi[2] == vi[3]; }
        bool isQuad() const { return vi[2] != vi[3]; }
    };

    std::vector<std::array<float, 3>> vertices;
    // Either empty or one per vertex; when present it is the exact position.
    std::vector<Point3> doubleVertices;
    std::vector<Face> faces;
    // Either empty or one per vertex.
    std::vector<std::array<float, 3>> normals;
    // Either empty or one per face.
    std::vector<std::array<float, 3>> faceNormals;

    ObjectType objectType() const override { return ObjectType::Mesh; }
    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<MeshRecord>(*this); }
    // Moves the vertices (and the double copy) and turns the normals by the
    // inverse transpose. Faces are kept as stored, even under a mirror.
    bool transform(const Xform& xf) override;
    BoundingBox boundingBox() const override;  // of the vertices
    // Has faces, every face names existing vertices, vertices are finite and
    // the optional arrays are empty or full.
    bool isValid() const override;

    size_t vertexCount() const { return vertices.size(); }
    size_t faceCount() const { return faces.size(); }
    size_t triangleCount() const;  // quads count twice
    bool hasVertexNormals() const { return !vertices.empty() && normals.size() == vertices.size(); }
    bool hasFaceNormals() const { return !faces.empty() && faceNormals.size() == faces.size(); }
    bool hasDoubleVertices() const { return !vertices.empty() && doubleVertices.size() == vertices.size(); }

    // Position of vertex i, from the double-precision copy when it is kept.
    Point3 vertex(size_t i) const;
    // Appends a vertex, keeping the double copy in step when one is kept.
    int32_t addVertex(const Point3& p);
    void setVertex(size_t i, const Point3& p);
    void addTriangle(int32_t a, int32_t b, int32_t c) { faces.push_back({{a, b, c, c}}); }
    void addQuad(int32_t a, int32_t b, int32_t c, int32_t d) { faces.push_back({{a, b, c, d}}); }

    // Area-weighted vertex normals from the faces (a quad's normal is the
    // cross product of its diagonals); an unused vertex gets (0, 0, 1).
    // Returns false, leaving no normals, when a face names a missing vertex.
    bool computeVertexNormals();
    // One unit normal per face (a quad's from its diagonals; a degenerate
    // face gets zero). Returns false, leaving none, when a face names a
    // missing vertex.
    bool computeFaceNormals();
    // Both of the above in one pass over the faces; false, leaving neither,
    // when a face names a missing vertex.
    bool computeNormals();
    // Signed enclosed volume, positive when the faces wind counter-clockwise
    // seen from outside; quads count as the triangles (a, b, c), (a, c, d).
    // Meaningful for closed meshes; faces naming missing vertices are skipped.
    double volume() const;
};

// A render mesh carried by a brep face or an extrusion, moved with its
// object. Copies of the object share the record, so the moved one is a new
// record; null when there is none or it cannot be moved (the object is then
// meshed afresh when shown).
std::shared_ptr<MeshRecord> movedMesh(const std::shared_ptr<MeshRecord>& mesh, const Xform& xf);

}  // namespace gw
