#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/nurbs/mesh_record.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

Vector3 normalAt(const Mesh& m, size_t i) { return {m.normals[3 * i], m.normals[3 * i + 1], m.normals[3 * i + 2]}; }

void expectNear(const Vector3& got, const Vector3& want, double tol = 1e-6) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

void setNormals(Mesh& m, const Vector3& n) {
    m.normals.clear();
    for (size_t i = 0; i < m.vertexCount(); ++i) m.normals.insert(m.normals.end(), {float(n.x), float(n.y), float(n.z)});
}

Vector3 faceNormal(const Mesh& m, size_t t) {
    const Point3 a = m.vertex(m.indices[3 * t]);
    return cross(m.vertex(m.indices[3 * t + 1]) - a, m.vertex(m.indices[3 * t + 2]) - a).unitized();
}

// Three pages hinged on the y axis at 0, 30 and 60 degrees: neighbouring
// pages are within a 35 degree crease, the outer two are not. Vertex 0 is
// the origin, vertex 1 the hinge's top, vertices 2..4 the page edges.
Mesh book() {
    Mesh m;
    m.addVertex(0, 0, 0);
    m.addVertex(0, 1, 0);
    for (int k = 0; k < 3; ++k) {
        const double a = k * std::numbers::pi / 6;
        const uint32_t r = m.addVertex(std::cos(a), 0, std::sin(a));
        m.addTri(0, r, 1);
    }
    return m;
}

Vector3 bookPageNormal(int k) {
    const double a = k * std::numbers::pi / 6;
    return {-std::sin(a), 0, std::cos(a)};
}

// ---- building and measures ----

TEST(Mesh, AddVertexOnEmptyMeshStartsAtZeroWithoutNormals) {
    Mesh m;
    EXPECT_EQ(m.addVertex(1.5, -2, 3), 0u);
    EXPECT_EQ(m.addVertex(Point3{4, 5, 6}), 1u);
    EXPECT_TRUE(m.normals.empty());
    EXPECT_EQ(m.vertex(1), (Point3{4, 5, 6}));
    m.addTri(0, 1, 7);  // not validated
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 7}));
}

TEST(Mesh, MeasuresOfABox) {
    const Mesh cube = test::unitCube();
    EXPECT_DOUBLE_EQ(cube.signedVolume(), 1.0);
    EXPECT_DOUBLE_EQ(cube.area(), 6.0);
    const Mesh b = test::box({-1, 2, 3}, {4, 5, 6.5});
    EXPECT_DOUBLE_EQ(b.signedVolume(), 5 * 3 * 3.5);
    EXPECT_EQ(b.bbox(), (BoundingBox{{-1, 2, 3}, {4, 5, 6.5}}));
}

// A large mesh's box, taken on all threads, is the box of one walk over
// the vertices bit for bit: signed zeros keep the first of equal extremes,
// and a coordinate that is not finite restarts the box where one walk does
// (an infinite one makes the box invalid, the next vertex starts it again;
// NaN leaves a valid box as it is).
TEST(Mesh, LargeMeshBoxIsThatOfOneWalkOnAnyThreadCount) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<std::pair<size_t, float>> set;  // coordinate index, value
    } cases[] = {
        {"finite", {}},
        {"signed zeros at the extremes", {{3 * 7000, -0.0f}, {3 * 200000, 0.0f}, {3 * 9000 + 2, 0.0f}, {3 * 250000 + 2, -0.0f}}},
        {"infinite in the middle", {{3 * 150000 + 2, inf}}},
        {"minus infinity in the last vertex", {{3 * 299999, -inf}}},
        {"NaN in the middle", {{3 * 123456 + 1, nan}}},
        {"NaN first", {{0, nan}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        for (size_t i = 0; i < 300000; ++i) {
            const double t = double(i);
            // x above 0 and z below it, so the zeros set below are extremes.
            m.addVertex(0.5 + std::abs(std::sin(t)) * (1 + t / 1e5), std::cos(1.3 * t), -0.5 - std::fmod(t * 0.37, 5.0));
        }
        for (const auto& [at, value] : c.set) m.positions[at] = value;
        BoundingBox walk;
        for (size_t i = 0; i < m.vertexCount(); ++i) walk.set(m.vertex(i), walk.isValid());
        const auto same = [](const BoundingBox& a, const BoundingBox& b) {
            for (int i = 0; i < 3; ++i) {
                const double pairs[2][2] = {{a.min[i], b.min[i]}, {a.max[i], b.max[i]}};
                for (const auto& p : pairs)
                    if (std::memcmp(&p[0], &p[1], sizeof(double)) != 0) return false;
            }
            return true;
        };
        for (const int threads : {1, 8}) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            EXPECT_TRUE(same(m.bbox(), walk)) << threads << " threads";
        }
    }
}

TEST(Mesh, EmptyMeshAndPartialTriplesGiveNothing) {
    Mesh m;
    EXPECT_EQ(m.signedVolume(), 0.0);
    EXPECT_EQ(m.area(), 0.0);
    EXPECT_FALSE(m.bbox().isValid());

    // A trailing partial triangle is ignored by the measures and by flip.
    Mesh t;
    t.addVertex(0, 0, 0);
    t.addVertex(2, 0, 0);
    t.addVertex(0, 2, 0);
    t.addTri(0, 1, 2);
    t.indices.push_back(2);
    EXPECT_DOUBLE_EQ(t.area(), 2.0);
    t.flip();
    EXPECT_EQ(t.indices, (std::vector<uint32_t>{0, 2, 1, 2}));
}

TEST(Mesh, FlipReversesTrianglesAndNormalsAndUndoesItself) {
    Mesh cube = test::unitCube();
    cube.computeSmoothNormals();
    cube.normals[0] = 0.0f;
    const Mesh before = cube;
    cube.flip();
    EXPECT_DOUBLE_EQ(cube.signedVolume(), -1.0);
    EXPECT_EQ(cube.indices[1], before.indices[2]);
    EXPECT_EQ(cube.indices[2], before.indices[1]);
    for (size_t i = 0; i < cube.normals.size(); ++i)
        EXPECT_NE(std::signbit(cube.normals[i]), std::signbit(before.normals[i])) << i;
    cube.flip();
    EXPECT_EQ(cube.indices, before.indices);
    EXPECT_EQ(cube.normals, before.normals);
    EXPECT_EQ(cube.positions, before.positions);
}

// ---- append and transform ----

TEST(Mesh, GatheringManySmallMeshesGrowsTheArraysGeometrically) {
    Mesh one;
    one.addVertex(0, 0, 0);
    one.addVertex(1, 0, 0);
    one.addVertex(0, 1, 0);
    one.addTri(0, 1, 2);
    Mesh all;
    std::size_t moves = 0;
    const std::uint32_t* last = nullptr;
    for (int i = 0; i < 100000; ++i) {
        all.append(one);
        if (all.indices.data() != last) ++moves, last = all.indices.data();
    }
    EXPECT_EQ(all.triangleCount(), 100000u);
    EXPECT_EQ(all.indices[3 * 99999], 3u * 99999);
    // Doubling moves the array about log2(300000) times, not once a call.
    EXPECT_LE(moves, 40u);
}

TEST(Mesh, AppendUnderIdentityCopiesNormalsAsTheyAreAndOffsetsIndices) {
    Mesh dst;
    dst.addVertex(9, 9, 9);
    dst.addVertex(8, 8, 8);
    setNormals(dst, {0, 0, 2});
    Mesh src;
    src.addVertex(0, 0, 0);
    src.addVertex(1, 0, 0);
    src.addVertex(0, 1, 0);
    src.addTri(0, 1, 2);
    setNormals(src, {3, 0, 0});  // not unit: must stay so under the identity

    dst.append(src);
    EXPECT_EQ(dst.vertexCount(), 5u);
    EXPECT_EQ(dst.indices, (std::vector<uint32_t>{2, 3, 4}));
    ASSERT_TRUE(dst.hasNormals());
    EXPECT_EQ(normalAt(dst, 0), (Vector3{0, 0, 2}));
    EXPECT_EQ(normalAt(dst, 4), (Vector3{3, 0, 0}));
    EXPECT_EQ(dst.vertex(3), (Point3{1, 0, 0}));
}

TEST(Mesh, AppendUnderMirrorKeepsTrianglesAndNormalsFacingOut) {
    Mesh cube = test::unitCube();
    cube.computeSmoothNormals();
    Mesh dst = test::box({5, 5, 5}, {6, 6, 6});
    dst.computeSmoothNormals();
    const Xform mirror = Xform::mirror({-1, 0, 0}, {1, 0, 0});
    dst.append(cube, mirror);

    ASSERT_EQ(dst.triangleCount(), 24u);
    for (size_t t = 0; t < 12; ++t) {
        EXPECT_EQ(dst.indices[36 + 3 * t], cube.indices[3 * t] + 8);
        EXPECT_EQ(dst.indices[36 + 3 * t + 1], cube.indices[3 * t + 2] + 8);
        EXPECT_EQ(dst.indices[36 + 3 * t + 2], cube.indices[3 * t + 1] + 8);
    }
    EXPECT_NEAR(dst.signedVolume(), 2.0, 1e-9);
    ASSERT_TRUE(dst.hasNormals());
    const Point3 center{-2.5, 0.5, 0.5};
    for (size_t i = 8; i < 16; ++i) {
        EXPECT_GT(dot(normalAt(dst, i), dst.vertex(i) - center), 0) << i;
        EXPECT_NEAR(normalAt(dst, i).length(), 1.0, 1e-6);
    }
}

TEST(Mesh, AppendTurnsNormalsByTheInverseTransposeAndIgnoresTranslation) {
    // A triangle on the plane x + y = 1; stretching y by 2 tilts that plane
    // to x + y/2 = 1, whose normal is (2, 1, 0) and not the stretched (1, 2, 0).
    Mesh src;
    src.addVertex(1, 0, 0);
    src.addVertex(0, 1, 0);
    src.addVertex(0, 1, 1);
    src.addTri(0, 1, 2);
    setNormals(src, Vector3{1, 1, 0}.unitized());
    const Xform xf = Xform::translation(5, -7, 2) * Xform::scale(Point3::origin(), 1, 2, 1);

    Mesh dst;
    dst.append(src, xf);
    ASSERT_TRUE(dst.hasNormals());
    EXPECT_EQ(dst.vertex(1), (Point3{5, -5, 2}));
    for (size_t i = 0; i < 3; ++i) {
        expectNear(normalAt(dst, i), Vector3{2, 1, 0}.unitized());
        expectNear(normalAt(dst, i), faceNormal(dst, 0));
    }
}

TEST(Mesh, AppendZeroNormalStaysZeroUnderATransform) {
    Mesh src = test::unitCube();
    setNormals(src, {0, 0, 0});
    Mesh dst;
    dst.append(src, Xform::rotation(0.3, {1, 1, 0}));
    ASSERT_TRUE(dst.hasNormals());
    for (float f : dst.normals) EXPECT_EQ(f, 0.0f);
}

TEST(Mesh, AppendCarriesNormalsOnlyWhenBothSidesHaveThem) {
    struct Case {
        const char* name;
        bool dstHasVertices, dstNormals, srcNormals, expectNormals;
    };
    const Case cases[] = {
        {"empty onto empty-with-normals source", false, false, true, true},
        {"both with normals", true, true, true, true},
        {"source with normals onto vertices without", true, false, true, false},
        {"source without normals onto mesh with", true, true, false, false},
        {"neither has normals", true, false, false, false},
    };
    for (const Case& c : cases) {
        for (const Xform& xf : {Xform::identity(), Xform::translation(1, 2, 3)}) {
            SCOPED_TRACE(c.name);
            Mesh dst = c.dstHasVertices ? test::unitCube() : Mesh();
            if (c.dstNormals) dst.computeSmoothNormals();
            Mesh src = test::box({2, 2, 2}, {3, 3, 3});
            if (c.srcNormals) src.computeSmoothNormals();
            dst.append(src, xf);
            EXPECT_EQ(dst.vertexCount(), c.dstHasVertices ? 16u : 8u);
            EXPECT_EQ(dst.hasNormals(), c.expectNormals);
            if (!c.expectNormals) {
                EXPECT_TRUE(dst.normals.empty());
            }
        }
    }
}

TEST(Mesh, TransformMatchesAppendingToAnEmptyMesh) {
    Mesh base = test::box({1, 2, 3}, {2, 4, 7});
    base.computeSmoothNormals();
    Xform projective;
    projective(3, 2) = 0.1;
    const std::vector<std::pair<std::string, Xform>> transforms = {
        {"identity", Xform::identity()},
        {"translation", Xform::translation(3, -1, 2)},
        {"rotation", Xform::rotation(1.1, {0.2, 1, -0.5}, {1, 1, 1})},
        {"stretch", Xform::scale({0, 0, 0}, 1, 3, 0.5)},
        {"mirror", Xform::mirror({0, 0, 1}, {0, 1, 1})},
        {"projective", projective},
    };
    for (const auto& [name, xf] : transforms) {
        for (bool staleNormals : {false, true}) {
            SCOPED_TRACE(name + (staleNormals ? " with stale normals" : ""));
            Mesh m = base;
            if (staleNormals) m.normals.resize(6);
            Mesh expected;
            expected.append(m, xf);
            m.transform(xf);
            EXPECT_EQ(m.positions, expected.positions);
            EXPECT_EQ(m.normals, expected.normals);
            EXPECT_EQ(m.indices, expected.indices);
            EXPECT_EQ(m.hasNormals(), !staleNormals);
        }
    }
}

TEST(Mesh, TransformByMirrorKeepsAClosedMeshOutward) {
    Mesh cube = test::unitCube();
    cube.transform(Xform::mirror({0, 0, 0}, {1, 0, 0}));
    EXPECT_NEAR(cube.signedVolume(), 1.0, 1e-12);
    EXPECT_EQ(cube.bbox(), (BoundingBox{{-1, 0, 0}, {0, 1, 1}}));
}

// ---- normals ----

TEST(Mesh, SmoothNormalsWeighFacesByAreaAndPointUnusedVerticesUp) {
    Mesh m;
    m.addVertex(0, 0, 0);
    m.addVertex(2, 0, 0);
    m.addVertex(0, 2, 0);
    m.addVertex(0, 0, 1);
    m.addVertex(7, 7, 7);  // used by no triangle
    m.addTri(0, 1, 2);  // area vector (0, 0, 4)
    m.addTri(0, 3, 1);  // area vector (0, 2, 0)
    m.computeSmoothNormals();
    ASSERT_TRUE(m.hasNormals());
    expectNear(normalAt(m, 0), Vector3{0, 2, 4}.unitized());
    expectNear(normalAt(m, 2), {0, 0, 1});
    expectNear(normalAt(m, 3), {0, 1, 0});
    EXPECT_EQ(normalAt(m, 4), (Vector3{0, 0, 1}));
}

// The two crease rules, which the tests below hold to one contract.
struct CreaseRule {
    const char* name;
    Mesh (*run)(const Mesh&, double);
};
const CreaseRule kCreaseRules[] = {
    {"creased", [](const Mesh& m, double a) { return m.creased(a); }},
    {"creaseNormals", [](const Mesh& m, double a) { return creaseNormals(m, a); }},
};

// Both crease rules on a cube: sharp corners split into one vertex per face.
TEST(Mesh, CreaseRulesSplitACubeAlongItsEdges) {
    const Mesh cube = test::unitCube();
    for (const CreaseRule& c : kCreaseRules) {
        SCOPED_TRACE(c.name);
        const Mesh sharp = c.run(cube, 35);
        ASSERT_EQ(sharp.vertexCount(), 24u);
        ASSERT_TRUE(sharp.hasNormals());
        ASSERT_EQ(sharp.triangleCount(), 12u);
        for (size_t t = 0; t < 12; ++t)
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = sharp.indices[3 * t + k];
                EXPECT_EQ(sharp.vertex(v), cube.vertex(cube.indices[3 * t + k]));
                expectNear(normalAt(sharp, v), faceNormal(cube, t));
            }
        const Mesh smooth = c.run(cube, 180);
        EXPECT_EQ(smooth.vertexCount(), 8u);
        EXPECT_NEAR(smooth.signedVolume(), 1.0, 1e-12);
    }
}

// A roof: two planes meeting at a right angle along x = n / 2. Only the
// ridge's vertices split; every corner keeps its own plane's normal, output
// vertices are numbered in the order the triangles first use them, and the
// result is the same on one thread as on all.
class MeshCreaseRoof : public ::testing::TestWithParam<int> {};

TEST_P(MeshCreaseRoof, SplitsTheRidgeOnlyAndNumbersByFirstUse) {
    const int n = GetParam();
    static int half;
    half = n / 2;
    const Mesh roof = test::grid(n, [](double x) { return std::abs(x - half); });
    Mesh single;
    {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        single = creaseNormals(roof, 35);
    }
    const Mesh out = creaseNormals(roof, 35);

    ASSERT_EQ(out.vertexCount(), size_t((n + 1) * (n + 1) + n + 1));
    ASSERT_EQ(out.indices.size(), roof.indices.size());
    uint32_t seen = 0;
    for (size_t c = 0; c < out.indices.size(); ++c) {
        const uint32_t v = out.indices[c];
        ASSERT_LE(v, seen) << c;
        if (v == seen) ++seen;
        ASSERT_EQ(out.vertex(v), roof.vertex(roof.indices[c])) << c;
        expectNear(normalAt(out, v), faceNormal(roof, c / 3));
    }
    EXPECT_EQ(single.positions, out.positions);
    EXPECT_EQ(single.normals, out.normals);
    EXPECT_EQ(single.indices, out.indices);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MeshCreaseRoof, ::testing::Values(4, 130));

// A mesh creased on all threads, a block of vertices on each, gives what
// one pass in vertex order gives: here, the pieces it is made of each
// creased alone and joined in their order. Cylinders of 3 sides and up
// split along some sides and not others, and their cap centres have fans
// both under and over the size judged by bit masks.
TEST(Mesh, CreasedOnAllThreadsGivesTheOnePassResult) {
    Mesh whole, joined;
    for (int sides = 3; whole.triangleCount() < 70000; ++sides) {
        const Mesh piece = test::cylinder(1.0 + 0.01 * sides, 0.2 + 0.05 * sides, sides);
        const Mesh alone = piece.creased(35);
        ASSERT_LT(piece.triangleCount(), 65536u);
        const uint32_t base = uint32_t(joined.vertexCount());
        joined.positions.insert(joined.positions.end(), alone.positions.begin(), alone.positions.end());
        joined.normals.insert(joined.normals.end(), alone.normals.begin(), alone.normals.end());
        for (const uint32_t v : alone.indices) joined.indices.push_back(base + v);
        whole.append(piece);
    }
    const Mesh out = whole.creased(35);
    ASSERT_EQ(out.vertexCount(), joined.vertexCount());
    EXPECT_TRUE(out.positions == joined.positions);
    EXPECT_TRUE(out.normals == joined.normals);
    EXPECT_TRUE(out.indices == joined.indices);
}

TEST(Mesh, CreasedNumbersResultVerticesByInputVertex) {
    const Mesh cube = test::unitCube();
    const Mesh sharp = cube.creased(35);
    ASSERT_EQ(sharp.vertexCount(), 24u);
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(sharp.vertex(i), cube.vertex(i / 3)) << i;
}

// A mesh big enough that its vertices are creased in several runs, with an
// unused vertex between every two cubes: each cube comes out as a lone cube
// does, its vertices numbered right after those of the cubes before it.
TEST(Mesh, CreasedBigMeshNumbersAsOnePassOverTheVerticesDoes) {
    const Mesh cube = test::unitCube();
    const Mesh one = cube.creased(35);
    constexpr size_t kCubes = 7001;
    Mesh many;
    for (size_t k = 0; k < kCubes; ++k) {
        many.append(cube, Xform::translation(2.0 * double(k), 0, 0));
        many.addVertex(2.0 * double(k), 5, 0);
    }
    many.normals.clear();
    ASSERT_GT(many.vertexCount(), 3 * 16384u);
    const Mesh all = many.creased(35);
    ASSERT_EQ(all.vertexCount(), kCubes * one.vertexCount());
    ASSERT_EQ(all.indices.size(), kCubes * one.indices.size());
    size_t wrong = 0;
    for (size_t k = 0; k < kCubes; ++k) {
        const uint32_t shift = uint32_t(k * one.vertexCount());
        for (size_t c = 0; c < one.indices.size(); ++c)
            wrong += all.indices[k * one.indices.size() + c] != one.indices[c] + shift;
        for (size_t v = 0; v < one.vertexCount(); ++v) {
            const Point3 want = one.vertex(v) + Vector3(2.0 * double(k), 0, 0);
            wrong += all.vertex(shift + v) != want;
            wrong += normalAt(all, shift + v) != normalAt(one, v);
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(Mesh, CreasedAt180MatchesSmoothNormals) {
    Mesh m = book();
    const Mesh c = m.creased(180);
    m.computeSmoothNormals();
    ASSERT_EQ(c.vertexCount(), m.vertexCount());
    EXPECT_EQ(c.indices, m.indices);
    for (size_t i = 0; i < m.vertexCount(); ++i) expectNear(normalAt(c, i), normalAt(m, i));
}

// On the book, each page's smoothing group at the hinge differs: the first
// rule clusters by the resulting normal (three at each hinge vertex), the
// second by the group's smallest page (pages 0 and 1 share, page 2 not).
TEST(Mesh, CreaseRulesDifferWhereSmoothingGroupsOverlap) {
    const Mesh m = book();
    const Vector3 n0 = bookPageNormal(0), n1 = bookPageNormal(1), n2 = bookPageNormal(2);

    const Mesh first = m.creased(35);
    EXPECT_EQ(first.vertexCount(), 9u);
    // Hinge origin: one vertex per page, normals of the page's group.
    expectNear(normalAt(first, first.indices[0]), (n0 + n1).unitized());
    expectNear(normalAt(first, first.indices[3]), (n0 + n1 + n2).unitized());
    expectNear(normalAt(first, first.indices[6]), (n1 + n2).unitized());

    const Mesh second = creaseNormals(m, 35);
    EXPECT_EQ(second.vertexCount(), 7u);
    EXPECT_EQ(second.indices[0], second.indices[3]);
    EXPECT_NE(second.indices[3], second.indices[6]);
    EXPECT_EQ(second.indices[2], second.indices[5]);
    EXPECT_NE(second.indices[5], second.indices[8]);
    // The shared vertex keeps the normal of the group that made it.
    expectNear(normalAt(second, second.indices[3]), (n0 + n1).unitized());
    expectNear(normalAt(second, second.indices[6]), (n1 + n2).unitized());
    // Page edges are alone in their groups.
    expectNear(normalAt(second, second.indices[7]), n2);
}

TEST(Mesh, CreaseRulesOnDegenerateFaces) {
    // A proper triangle plus a sliver with no area on two of its vertices.
    Mesh m;
    m.addVertex(0, 0, 0);
    m.addVertex(1, 0, 0);
    m.addVertex(0, 1, 0);
    m.addVertex(2, 0, 0);
    m.addTri(0, 1, 2);
    m.addTri(0, 1, 3);  // collinear

    // The first rule falls back to the vertex's whole fan, so the sliver's
    // corners join the proper triangle's vertices; vertex 3 has nothing
    // but the sliver and points up.
    const Mesh first = m.creased(35);
    EXPECT_EQ(first.vertexCount(), 4u);
    EXPECT_EQ(first.indices[3], first.indices[0]);
    EXPECT_EQ(first.indices[4], first.indices[1]);
    expectNear(normalAt(first, first.indices[3]), {0, 0, 1});
    expectNear(normalAt(first, first.indices[5]), {0, 0, 1});

    // The second rule keeps the sliver's corners apart; having no group of
    // their own, they take the whole fan's normal, and vertex 3 points up.
    const Mesh second = creaseNormals(m, 35);
    EXPECT_EQ(second.vertexCount(), 6u);
    for (int k = 0; k < 6; ++k) expectNear(normalAt(second, second.indices[k]), {0, 0, 1});
}

// The tip of an open cone, fans small and large: a flat one keeps one tip
// vertex pointing up, a steep one gives each face its own, and the rim
// splits nowhere.

// An open cone of `sides` triangles fanned round one tip: every triangle
// shares the tip (vertex 0), the vertex the crease rules find hardest.
Mesh coneFan(int sides, double height) {
    Mesh cone;
    const uint32_t tip = cone.addVertex(0, 0, height);
    for (int i = 0; i < sides; ++i) {
        const double a = 2 * std::numbers::pi * i / sides;
        cone.addVertex(std::cos(a), std::sin(a), 0);
    }
    for (int i = 0; i < sides; ++i) cone.addTri(tip, uint32_t(1 + i), uint32_t(1 + (i + 1) % sides));
    return cone;
}

TEST(Mesh, CreasedConeTipsWhateverTheFan) {
    struct Case {
        int sides;
        double height;
        bool split;
    };
    const Case cases[] = {{8, 0.1, false},  {12, 10, true}, {32, 0.1, false}, {32, 10, true},
                          {33, 0.1, false}, {33, 10, true}, {40, 0.1, false}, {40, 10, true},
                          {64, 0.1, false}, {64, 10, true}, {65, 0.1, false}, {65, 10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sides << " sides, height " << c.height);
        const Mesh cone = coneFan(c.sides, c.height);
        const Mesh creased = cone.creased(35);
        ASSERT_EQ(creased.triangleCount(), size_t(c.sides));
        EXPECT_EQ(creased.vertexCount(), size_t(c.sides + (c.split ? c.sides : 1)));
        for (int i = 0; i < c.sides; ++i) {
            const uint32_t v = creased.indices[3 * i];
            EXPECT_EQ(creased.vertex(v), cone.vertex(0));
            if (c.split) {
                // Each face's tip leans the way the face does.
                EXPECT_GT(dot(normalAt(creased, v), faceNormal(cone, i)), 0.9);
            } else {
                EXPECT_EQ(v, creased.indices[0]);
                expectNear(normalAt(creased, v), {0, 0, 1});
            }
        }
    }
}

// A tip shared by thousands of faces is judged by directions, not pair by
// pair: a flat fan still meets in one vertex facing up, and a steep one is
// still split with each face's tip leaning its way, by both rules.
TEST(Mesh, CreaseRulesOnFansOfThousands) {
    struct Case {
        int sides;
        double height;
        bool split;
    };
    const Case cases[] = {{513, 0.1, false}, {513, 10, true}, {5000, 0.1, false}, {5000, 10, true},
                          {100000, 0, false}, {100000, 10, true}};
    for (const CreaseRule& rule : kCreaseRules)
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << rule.name << ", " << c.sides << " sides, height " << c.height);
            const Mesh cone = coneFan(c.sides, c.height);
            const Mesh out = rule.run(cone, 35);
            const double lean = std::string(rule.name) == "creased" ? 0.9 : 0.3;
            ASSERT_EQ(out.triangleCount(), size_t(c.sides));
            // Each rim vertex is shared by two faces within the angle.
            std::vector<char> tipVertex(out.vertexCount(), 0);
            for (int i = 0; i < c.sides; ++i) {
                const uint32_t v = out.indices[3 * i];
                tipVertex[v] = 1;
                EXPECT_EQ(out.vertex(v), cone.vertex(0));
                if (c.split) {
                    // The second rule shares a vertex among corners whose
                    // groups start alike, which may lie twice the angle apart.
                    EXPECT_GT(dot(normalAt(out, v), faceNormal(cone, i)), lean) << i;
                } else {
                    EXPECT_EQ(v, out.indices[0]) << i;
                    expectNear(normalAt(out, v), {0, 0, 1});
                }
            }
            const size_t tips = size_t(std::count(tipVertex.begin(), tipVertex.end(), 1));
            EXPECT_EQ(out.vertexCount(), size_t(c.sides) + tips);
            if (c.split) {
                EXPECT_GT(tips, 8u);
            } else {
                EXPECT_EQ(tips, 1u);
            }
        }
}

// Many cones whose tips are shared by fans small and large (the largest
// over the size judged by bit masks), flat and steep: enough corners to be
// dealt out on several threads at once.
Mesh manyCones() {
    Mesh cones;
    for (int k = 0; cones.indices.size() < 200000; ++k) {
        const int sides = 3 + (k * 37) % 150;
        const double height = k % 2 ? 0.1 : 10.0;
        const uint32_t tip = cones.addVertex(3.0 * k, 0, height);
        for (int i = 0; i < sides; ++i) {
            const double a = 2 * std::numbers::pi * i / sides;
            cones.addVertex(3.0 * k + std::cos(a), std::sin(a), 0);
        }
        for (int i = 0; i < sides; ++i) cones.addTri(tip, tip + uint32_t(1 + i), tip + uint32_t(1 + (i + 1) % sides));
    }
    cones.normals.clear();
    return cones;
}

// The second rule gives on all threads exactly what it gives on one.
TEST(Mesh, CreaseNormalsOfManyFansAlikeOnOneThreadAndAll) {
    const Mesh cones = manyCones();
    Mesh single;
    {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        single = creaseNormals(cones, 35);
    }
    const Mesh all = creaseNormals(cones, 35);
    EXPECT_GT(all.vertexCount(), cones.vertexCount());
    EXPECT_TRUE(single.positions == all.positions);
    EXPECT_TRUE(single.normals == all.normals);
    EXPECT_TRUE(single.indices == all.indices);
}

// The cones with their triangles shuffled: each vertex's corners lie far
// apart, and several threads deal them out in no particular order. Both
// rules still give on all threads exactly what they give on one.
TEST(Mesh, CreaseRulesOnShuffledTrianglesAlikeOnOneThreadAndAll) {
    const Mesh cones = manyCones();
    std::vector<size_t> order(cones.triangleCount());
    std::iota(order.begin(), order.end(), size_t(0));
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    Mesh shuffled;
    shuffled.positions = cones.positions;
    for (const size_t t : order) {
        const uint32_t* v = &cones.indices[3 * t];
        shuffled.addTri(v[0], v[1], v[2]);
    }

    for (const CreaseRule& c : kCreaseRules) {
        SCOPED_TRACE(c.name);
        Mesh single;
        {
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
            single = c.run(shuffled, 35);
        }
        const Mesh all = c.run(shuffled, 35);
        EXPECT_GT(all.vertexCount(), shuffled.vertexCount());
        EXPECT_TRUE(single.positions == all.positions);
        EXPECT_TRUE(single.normals == all.normals);
        EXPECT_TRUE(single.indices == all.indices);
    }
}

TEST(Mesh, FacetedGivesEachTriangleItsOwnVerticesAndFlatNormal) {
    Mesh m = test::unitCube();
    const uint32_t a = m.addVertex(0, 0, 5), b = m.addVertex(1, 0, 5);
    m.addTri(a, b, b);  // degenerate, and alone: it points up
    const Mesh f = m.faceted();
    ASSERT_EQ(f.vertexCount(), 39u);
    ASSERT_TRUE(f.hasNormals());
    for (size_t t = 0; t < 13; ++t)
        for (int k = 0; k < 3; ++k) {
            const size_t v = 3 * t + k;
            EXPECT_EQ(f.indices[v], v);
            EXPECT_EQ(f.vertex(v), m.vertex(m.indices[v]));
            expectNear(normalAt(f, v), t < 12 ? faceNormal(m, t) : Vector3::zAxis(), 0);
        }
    EXPECT_TRUE(f.hasUnitNormals());
}

TEST(Mesh, FacetedSliverFacesAsItsNeighboursDo) {
    // A triangle facing +x and a sliver of no area along its edge.
    Mesh m;
    m.addVertex(0, 0, 0);
    m.addVertex(0, 1, 0);
    m.addVertex(0, 0, 1);
    m.addVertex(0, 2, 0);
    m.addTri(0, 1, 2);
    m.addTri(0, 1, 3);
    const Mesh f = m.faceted();
    for (int v = 0; v < 6; ++v) expectNear(normalAt(f, v), {1, 0, 0});
}

TEST(Mesh, UnitizeNormalsMendsOnlyWhatIsNotOfUnitLength) {
    const double nan = std::nan("");
    // A roof of two triangles facing +z; one normal per vertex as given.
    Mesh m;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}) m.addVertex(x, y, 0);
    const uint32_t lone = m.addVertex(5, 5, 5);  // used by no triangle
    m.addTri(0, 1, 2);
    m.addTri(0, 2, 3);
    m.normals = {0, 0, 0, 0, 0, 2, float(nan), 0, 1, 0.6f, 0.8f, 0, 0, 0, 0};
    EXPECT_FALSE(m.hasUnitNormals());
    EXPECT_EQ(m.unitizeNormals(), 4u);
    EXPECT_TRUE(m.hasUnitNormals());
    expectNear(normalAt(m, 0), {0, 0, 1});   // zero: the triangles around it
    expectNear(normalAt(m, 1), {0, 0, 1});   // rescaled
    expectNear(normalAt(m, 2), {0, 0, 1});   // not finite: the triangles around it
    expectNear(normalAt(m, 3), {0.6, 0.8, 0});  // already of unit length: kept
    expectNear(normalAt(m, lone), {0, 0, 1});  // nothing around it: up
    EXPECT_EQ(m.unitizeNormals(), 0u);

    // Without normals a mesh gets smooth ones.
    Mesh bare = m;
    bare.normals.clear();
    bare.unitizeNormals();
    EXPECT_TRUE(bare.hasUnitNormals());
}

// ---- the file mesh record ----

TEST(Mesh, FromRecordSplitsQuadsAndComputesMissingNormals) {
    MeshRecord r;
    r.addVertex({0, 0, 0});
    r.addVertex({1, 0, 0});
    r.addVertex({1, 1, 0});
    r.addVertex({0, 1, 0});
    r.addVertex({0, 0, 1});
    r.addQuad(0, 1, 2, 3);
    r.addTriangle(0, 4, 1);
    const Mesh m = Mesh::fromRecord(r);
    EXPECT_EQ(m.vertexCount(), 5u);
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 4, 1}));
    ASSERT_TRUE(m.hasNormals());
    Mesh expected = m;
    expected.computeSmoothNormals();
    EXPECT_EQ(m.normals, expected.normals);
    expectNear(normalAt(m, 2), {0, 0, 1});
}

TEST(Mesh, FromRecordPrefersExactVerticesAndKeepsRecordNormals) {
    MeshRecord r;
    r.vertices = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    r.doubleVertices = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9.25}};
    r.normals = {{0, 0, 2}, {0, 3, 0}, {4, 0, 0}};  // copied as they are
    r.addTriangle(0, 1, 2);
    const Mesh m = Mesh::fromRecord(r);
    EXPECT_EQ(m.vertex(2), (Point3{7, 8, 9.25}));
    EXPECT_EQ(m.normals, (std::vector<float>{0, 0, 2, 0, 3, 0, 4, 0, 0}));
}

TEST(Mesh, ToMeshRecordCarriesGeometryAndFreshNormals) {
    Mesh cube = test::box({0, 0, 0}, {1, 2, 3});
    setNormals(cube, {5, 5, 5});  // stale: must not be carried over
    const MeshRecord r = toMeshRecord(cube);
    ASSERT_EQ(r.vertexCount(), 8u);
    ASSERT_EQ(r.faceCount(), 12u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(r.vertex(i), cube.vertex(i));
    for (size_t t = 0; t < 12; ++t) {
        EXPECT_TRUE(r.faces[t].isTriangle());
        for (int k = 0; k < 3; ++k) EXPECT_EQ(uint32_t(r.faces[t].vi[k]), cube.indices[3 * t + k]);
    }
    ASSERT_TRUE(r.hasVertexNormals());
    for (size_t i = 0; i < 8; ++i) {
        const auto& n = r.normals[i];
        const Vector3 nv{n[0], n[1], n[2]};
        EXPECT_NEAR(nv.length(), 1.0, 1e-6);
        EXPECT_GT(dot(nv, cube.vertex(i) - Point3{0.5, 1, 1.5}), 0);
    }
    // And back: the round trip keeps the triangles.
    EXPECT_EQ(Mesh::fromRecord(r).indices, cube.indices);
}

}  // namespace
}  // namespace gw
