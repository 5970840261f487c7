#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "kernel/base/plane.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw {
namespace {

TEST(MeshRecord, QuadCountsAsTwoTrianglesAndGetsUnitNormals) {
    MeshRecord r;
    for (auto p : {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0), Point3(5, 5, 5)})
        r.addVertex(p);
    r.addQuad(0, 1, 2, 3);
    EXPECT_EQ(r.faceCount(), 1u);
    EXPECT_EQ(r.triangleCount(), 2u);
    ASSERT_TRUE(r.computeVertexNormals());
    ASSERT_TRUE(r.hasVertexNormals());
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r.normals[i][2], 1.0f);
    // The unused vertex gets +z rather than a zero normal.
    EXPECT_FLOAT_EQ(r.normals[4][2], 1.0f);
}

TEST(MeshRecord, BadFaceIndexLeavesNoNormals) {
    MeshRecord r;
    r.addVertex({0, 0, 0});
    r.addTriangle(0, 1, 2);
    EXPECT_FALSE(r.computeVertexNormals());
    EXPECT_FALSE(r.hasVertexNormals());
}

// Both normal sets in one pass give exactly what the two passes give.
TEST(MeshRecord, OnePassNormalsMatchTheSeparateOnes) {
    MeshRecord r;
    for (auto p : {Point3(0, 0, 0), Point3(2, 0, 0.5), Point3(2, 1, 0), Point3(0, 1, 0.3), Point3(1, 3, 1)})
        r.addVertex(p);
    r.addQuad(0, 1, 2, 3);
    r.addTriangle(3, 2, 4);
    MeshRecord separate = r;
    ASSERT_TRUE(separate.computeFaceNormals());
    ASSERT_TRUE(separate.computeVertexNormals());
    ASSERT_TRUE(r.computeNormals());
    EXPECT_EQ(r.normals, separate.normals);
    EXPECT_EQ(r.faceNormals, separate.faceNormals);
    r.addTriangle(0, 1, 9);
    EXPECT_FALSE(r.computeNormals());
    EXPECT_FALSE(r.hasVertexNormals());
    EXPECT_FALSE(r.hasFaceNormals());
}

TEST(MeshRecord, DoubleVerticesStayInStep) {
    MeshRecord r;
    r.doubleVertices.push_back({0.1, 0.2, 0.3});
    r.vertices.push_back({0.1f, 0.2f, 0.3f});
    r.addVertex({1e-9 + 1, 2, 3});
    ASSERT_TRUE(r.hasDoubleVertices());
    EXPECT_EQ(r.vertex(1).x, 1e-9 + 1);
}


// The unit cube [0, 1]^3 as six quads wound counter-clockwise seen from
// outside, shifted by `at`.
MeshRecord unitCube(const Vector3& at = {0, 0, 0}) {
    MeshRecord r;
    for (int i = 0; i < 8; ++i) r.addVertex(Point3(i & 1, (i >> 1) & 1, (i >> 2) & 1) + at);
    r.addQuad(0, 2, 3, 1);  // z = 0
    r.addQuad(4, 5, 7, 6);  // z = 1
    r.addQuad(0, 1, 5, 4);  // y = 0
    r.addQuad(2, 6, 7, 3);  // y = 1
    r.addQuad(0, 4, 6, 2);  // x = 0
    r.addQuad(1, 3, 7, 5);  // x = 1
    return r;
}

const Vector3 kCubeFaceNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};

Vector3 toVector(const std::array<float, 3>& f) { return {f[0], f[1], f[2]}; }

TEST(MeshRecord, CubeOfQuadsHasUnitVolumeAndOutwardFaceNormals) {
    MeshRecord cube = unitCube();
    EXPECT_DOUBLE_EQ(cube.volume(), 1.0);
    ASSERT_TRUE(cube.computeFaceNormals());
    ASSERT_TRUE(cube.hasFaceNormals());
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(cube.faceNormals[f][k], kCubeFaceNormals[f][k]) << f;

    // Far from the origin the volume holds (measured from the box centre).
    EXPECT_NEAR(unitCube({1e6 + 0.25, -3e6, 7e5}).volume(), 1.0, 1e-9);

    // Turned inside out (every quad reversed) the volume is negative.
    MeshRecord inside = unitCube();
    for (auto& f : inside.faces) f.vi = {f.vi[3], f.vi[2], f.vi[1], f.vi[0]};
    EXPECT_DOUBLE_EQ(inside.volume(), -1.0);

    // The same cube split into triangles encloses the same volume.
    MeshRecord tris = unitCube();
    tris.faces.clear();
    for (const auto& f : cube.faces) {
        tris.addTriangle(f.vi[0], f.vi[1], f.vi[2]);
        tris.addTriangle(f.vi[0], f.vi[2], f.vi[3]);
    }
    EXPECT_DOUBLE_EQ(tris.volume(), 1.0);
}

TEST(MeshRecord, FaceNormalsOfTrianglesAndBadFaces) {
    MeshRecord r;
    for (auto p : {Point3(0, 0, 0), Point3(2, 0, 0), Point3(0, 0, 3), Point3(4, 0, 0)}) r.addVertex(p);
    r.addTriangle(0, 1, 2);
    r.addTriangle(0, 1, 3);  // degenerate: all on the x axis
    ASSERT_TRUE(r.computeFaceNormals());
    EXPECT_EQ(toVector(r.faceNormals[0]), Vector3(0, -1, 0));
    EXPECT_EQ(toVector(r.faceNormals[1]), Vector3(0, 0, 0));
    r.addTriangle(0, 1, 9);
    EXPECT_FALSE(r.computeFaceNormals());
    EXPECT_TRUE(r.faceNormals.empty());
}

TEST(MeshRecord, IsAGeometryObject) {
    MeshRecord cube = unitCube({1, 2, 3});
    const Geometry& g = cube;
    EXPECT_EQ(g.objectType(), ObjectType::Mesh);
    EXPECT_TRUE(g.isValid());
    EXPECT_EQ(g.boundingBox(), BoundingBox({1, 2, 3}, {2, 3, 4}));
    const auto copy = g.duplicate();
    const auto* m = dynamic_cast<const MeshRecord*>(copy.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vertices, cube.vertices);
    EXPECT_EQ(m->faceCount(), 6u);

    struct Case {
        const char* name;
        void (*spoil)(MeshRecord&);
    } bad[] = {
        {"face out of range", [](MeshRecord& r) { r.addTriangle(0, 1, 8); }},
        {"negative index", [](MeshRecord& r) { r.faces[2].vi[1] = -1; }},
        {"non-finite vertex", [](MeshRecord& r) { r.vertices[3][1] = NAN; }},
        {"normals not one per vertex", [](MeshRecord& r) { r.normals = {{0, 0, 1}}; }},
        {"face normals not one per face", [](MeshRecord& r) { r.faceNormals = {{0, 0, 1}}; }},
        {"no faces", [](MeshRecord& r) { r.faces.clear(); }},
    };
    for (const auto& c : bad) {
        MeshRecord r = unitCube();
        c.spoil(r);
        EXPECT_FALSE(r.isValid()) << c.name;
    }
    EXPECT_FALSE(MeshRecord().isValid());
    EXPECT_FALSE(MeshRecord().boundingBox().isValid());
}

TEST(MeshRecord, TransformMovesVerticesAndTurnsNormals) {
    MeshRecord r = unitCube();
    r.doubleVertices.clear();
    for (size_t i = 0; i < r.vertexCount(); ++i) {
        const auto& v = r.vertices[i];
        r.doubleVertices.push_back(Point3(v[0], v[1], v[2]) + Vector3(1e-9, 0, 0));
    }
    ASSERT_TRUE(r.computeVertexNormals());
    ASSERT_TRUE(r.computeFaceNormals());
    const MeshRecord before = r;

    // A shear: face normals must stay perpendicular to the moved faces.
    Xform shear;
    shear(0, 1) = 0.5;
    shear(2, 3) = 4;
    ASSERT_TRUE(r.transform(shear));
    for (size_t i = 0; i < r.vertexCount(); ++i) {
        const Point3 expected = shear * before.vertex(i);
        EXPECT_EQ(r.vertex(i), expected);  // the exact copy moved exactly
        EXPECT_EQ(r.vertices[i][0], float(expected.x));
    }
    ASSERT_TRUE(r.hasFaceNormals());
    MeshRecord fresh = r;
    ASSERT_TRUE(fresh.computeFaceNormals());
    for (size_t f = 0; f < 6; ++f) {
        const Vector3 n = toVector(r.faceNormals[f]);
        EXPECT_NEAR(n.length(), 1, 1e-6);
        EXPECT_NEAR(dot(n, toVector(fresh.faceNormals[f])), 1, 1e-6) << f;
    }
    for (const auto& n : r.normals) EXPECT_NEAR(toVector(n).length(), 1, 1e-6);

    // A mirror keeps the faces as stored and mirrors the normals, which
    // now disagree with the winding: the volume changes sign.
    MeshRecord m = before;
    ASSERT_TRUE(m.transform(Xform::mirror({0.5, 0, 0}, {1, 0, 0})));
    EXPECT_EQ(m.faces[0].vi, before.faces[0].vi);
    EXPECT_NEAR(m.volume(), -1.0, 1e-12);
    EXPECT_EQ(toVector(m.faceNormals[5]), Vector3(-1, 0, 0));
    const auto& n0 = before.normals[0];
    EXPECT_LE((toVector(m.normals[0]) - Vector3(-n0[0], n0[1], n0[2])).length(), 1e-7);

    // Flattening has no inverse: the normals come from the flattened faces.
    MeshRecord flat = before;
    ASSERT_TRUE(flat.transform(Xform::planarProjection(Plane({0, 0, 0}, Vector3(0, 0, 1)))));
    EXPECT_TRUE(flat.hasVertexNormals());
    EXPECT_TRUE(flat.hasFaceNormals());
    for (const auto& n : flat.faceNormals) EXPECT_TRUE(toVector(n).isFinite());

    Xform bad;
    bad(1, 1) = INFINITY;
    MeshRecord kept = before;
    EXPECT_FALSE(kept.transform(bad));
    EXPECT_EQ(kept.vertices, before.vertices);
}

// Vertex normals as a walk over the faces makes them: each face's normal
// (its area times two) added to its corners in face order, then unitized.
std::vector<std::array<float, 3>> normalsByFaceWalk(const MeshRecord& r) {
    std::vector<Vector3> sum(r.vertexCount());
    for (const MeshRecord::Face& f : r.faces) {
        const Point3 a = r.vertex(size_t(f.vi[0])), b = r.vertex(size_t(f.vi[1])), c = r.vertex(size_t(f.vi[2]));
        const Vector3 n = f.isQuad() ? cross(c - a, r.vertex(size_t(f.vi[3])) - b) : cross(b - a, c - a);
        for (int k = 0; k < (f.isQuad() ? 4 : 3); ++k) sum[size_t(f.vi[size_t(k)])] += n;
    }
    std::vector<std::array<float, 3>> out;
    for (Vector3 u : sum) {
        if (!u.unitize()) u = Vector3::zAxis();
        out.push_back({float(u.x), float(u.y), float(u.z)});
    }
    return out;
}

// A wavy sheet of `side` x `side` cells, split in triangles and quads, with
// the awkward faces a mesh from a file may hold: a face without area, one
// naming a vertex twice, vertices no face uses, faces far apart in the list
// sharing a vertex.
MeshRecord wavySheet(int side, bool doubles) {
    MeshRecord r;
    if (doubles) r.doubleVertices.reserve(size_t(side + 1) * size_t(side + 1));
    for (int j = 0; j <= side; ++j)
        for (int i = 0; i <= side; ++i) {
            const Point3 p(i * 0.1, j * 0.1, 0.3 * std::sin(i * 0.37) * std::cos(j * 0.23) + 1e-7 * ((i * 7 + j) % 5));
            if (doubles) {
                r.vertices.push_back({float(p.x), float(p.y), float(p.z)});
                r.doubleVertices.push_back(p);
            } else {
                r.addVertex(p);
            }
        }
    const auto at = [&](int i, int j) { return int32_t(j * (side + 1) + i); };
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            if ((i + j) % 3 == 0) {
                r.addQuad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
            } else {
                r.addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                r.addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
        }
    r.addTriangle(at(0, 0), at(0, 0), at(1, 1));                 // a vertex named twice
    r.addTriangle(at(2, 0), at(3, 0), at(4, 0));                 // no area
    r.addTriangle(at(side, side), at(0, 0), at(side / 2, 1));    // far apart in the list
    for (int k = 0; k < 3; ++k) r.addVertex(Point3(-1 - k, -1, 0));  // used by no face
    return r;
}

// Large meshes sum their normals on all threads; the result is the face
// walk's bit for bit, on one thread or many, with or without the double
// copy of the vertices, and on either side of the size where the threads
// take over.
TEST(MeshRecord, VertexNormalsOfLargeMeshesEqualTheFaceWalk) {
    for (const int side : {20, 197, 199, 400})
        for (const bool doubles : {false, true}) {
            SCOPED_TRACE("side " + std::to_string(side) + (doubles ? " with doubles" : ""));
            MeshRecord r = wavySheet(side, doubles);
            ASSERT_EQ(r.hasDoubleVertices(), doubles);
            const auto expected = normalsByFaceWalk(r);
            ASSERT_TRUE(r.computeVertexNormals());
            EXPECT_TRUE(r.normals == expected);
            MeshRecord one = wavySheet(side, doubles);
            {
                const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
                ASSERT_TRUE(one.computeVertexNormals());
            }
            EXPECT_TRUE(one.normals == expected);
        }
}

// A face naming a missing vertex leaves a large mesh without normals too.
TEST(MeshRecord, LargeMeshWithABadFaceGetsNoNormals) {
    MeshRecord r = wavySheet(200, false);
    r.addTriangle(0, 1, int32_t(r.vertexCount()));
    EXPECT_FALSE(r.computeVertexNormals());
    EXPECT_FALSE(r.hasVertexNormals());
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

// A large record's box, taken on all threads, is one walk's over its
// vertices (the double copy where it keeps one), also past a vertex that
// is not finite, where the walk starts again.
TEST(MeshRecord, BoxOfALargeMeshIsTheWalksOnAnyThreadCount) {
    for (const bool doubles : {false, true})
        for (const bool infinite : {false, true}) {
            SCOPED_TRACE(std::string(doubles ? "doubles" : "floats") + (infinite ? ", infinite vertex" : ""));
            MeshRecord r = wavySheet(400, doubles);
            if (infinite) r.setVertex(70000, Point3(1, std::numeric_limits<double>::infinity(), 0));
            BoundingBox walk;
            for (size_t i = 0; i < r.vertexCount(); ++i) walk.grow(r.vertex(i));
            ASSERT_TRUE(walk.isValid());
            for (const int threads : {1, 8}) {
                const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
                EXPECT_EQ(r.boundingBox(), walk) << threads << " threads";
            }
        }
}

}  // namespace
}  // namespace gw
