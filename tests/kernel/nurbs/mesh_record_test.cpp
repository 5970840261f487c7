#include <gtest/gtest.h>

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

TEST(MeshRecord, DoubleVerticesStayInStep) {
    MeshRecord r;
    r.doubleVertices.push_back({0.1, 0.2, 0.3});
    r.vertices.push_back({0.1f, 0.2f, 0.3f});
    r.addVertex({1e-9 + 1, 2, 3});
    ASSERT_TRUE(r.hasDoubleVertices());
    EXPECT_EQ(r.vertex(1).x, 1e-9 + 1);
}

}  // namespace
}  // namespace gw
