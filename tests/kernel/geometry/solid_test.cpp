#include "kernel/geometry/solid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "kernel/base/plane.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

using test::box;
using test::unitCube;

Solid cube(double x0, double y0, double z0, double x1, double y1, double z1) {
    return Solid(box({x0, y0, z0}, {x1, y1, z1}));
}

// Closed and outward by our own counts: welded as callers weld, no open and
// no over-shared edge, and the mesh's own volume agrees with the solid's.
void expectClosed(const Solid& s, double volume) {
    ASSERT_TRUE(s.ok()) << s.statusText();
    Mesh m = s.mesh();
    m.weld(1e-5);
    size_t open = 0, nonManifold = 0;
    m.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
    // Float positions: a few units in the last place per vertex.
    const double tolerance = 1e-6 + 1e-7 * std::abs(volume);
    EXPECT_NEAR(m.signedVolume(), volume, tolerance);
    EXPECT_NEAR(s.volume(), volume, tolerance);
}

// Closed by index (each edge of the stored mesh used by exactly two
// triangles), for results where touching pieces share a position but not a
// vertex.
void expectClosedByIndex(const Solid& s, double volume) {
    ASSERT_TRUE(s.ok()) << s.statusText();
    size_t open = 0, nonManifold = 0;
    s.mesh().edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
    EXPECT_NEAR(s.volume(), volume, 1e-5);
}

TEST(SolidTest, StatusWordsOfBadMeshes) {
    Mesh nan = unitCube();
    nan.positions[4] = std::numeric_limits<float>::quiet_NaN();
    Mesh outOfRange = unitCube();
    outOfRange.indices[7] = 8;
    Mesh open = unitCube();
    open.indices.resize(open.indices.size() - 3);
    Mesh sameWay = unitCube();  // one face turned over: its edges run the way their neighbours' do
    std::swap(sameWay.indices[1], sameWay.indices[2]);
    std::swap(sameWay.indices[4], sameWay.indices[5]);
    Mesh overShared = unitCube();  // a triangle twice
    overShared.addTri(overShared.indices[0], overShared.indices[1], overShared.indices[2]);
    Mesh ragged = unitCube();
    ragged.indices.push_back(0);
    Mesh nanAndOpen = open;  // the finite check comes first
    nanAndOpen.positions[0] = std::numeric_limits<float>::infinity();

    const struct {
        const char* name;
        Mesh mesh;
        Solid::Status status;
        const char* word;
    } cases[] = {
        {"nan", nan, Solid::Status::NonFiniteVertex, "non-finite vertex"},
        {"out of range", outOfRange, Solid::Status::VertexOutOfBounds, "vertex out of bounds"},
        {"open", open, Solid::Status::NotManifold, "input not manifold"},
        {"same way", sameWay, Solid::Status::NotManifold, "input not manifold"},
        {"over-shared", overShared, Solid::Status::NotManifold, "input not manifold"},
        {"ragged", ragged, Solid::Status::Failed, "manifold error"},
        {"nan and open", nanAndOpen, Solid::Status::NonFiniteVertex, "non-finite vertex"},
    };
    for (const auto& c : cases) {
        const Solid s(c.mesh);
        EXPECT_EQ(s.status(), c.status) << c.name;
        EXPECT_EQ(s.statusText(), c.word) << c.name;
        EXPECT_TRUE(s.empty()) << c.name;
        EXPECT_FALSE(s.ok()) << c.name;
    }
    EXPECT_EQ(Solid::statusText(Solid::Status::ResultTooLarge), "result too large");
    EXPECT_EQ(Solid::statusText(Solid::Status::Ok), "ok");
}

TEST(SolidTest, AcceptsMeshesAsGiven) {
    const Solid empty{Mesh()};
    EXPECT_TRUE(empty.ok());
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(Solid().ok());

    Mesh inside = unitCube();
    inside.flip();
    const Solid inverted(inside);
    ASSERT_TRUE(inverted.ok());
    EXPECT_NEAR(inverted.volume(), -1.0, 1e-9);

    // Seams with repeated vertices close when the copies coincide.
    const Solid fromSoup(test::soup(box({1, 2, 3}, {2, 4, 6})));
    ASSERT_TRUE(fromSoup.ok()) << fromSoup.statusText();
    expectClosed(fromSoup, 6.0);
    EXPECT_EQ(fromSoup.mesh().vertexCount(), 8u);
    EXPECT_EQ(fromSoup.bbox(), BoundingBox({1, 2, 3}, {2, 4, 6}));

    // Copies a visible distance apart stay apart, so the mesh stays open.
    Mesh gap = test::soup(unitCube());
    gap.positions[0] += 1e-3f;
    EXPECT_EQ(Solid(gap).status(), Solid::Status::NotManifold);
}

TEST(SolidTest, IdsComeFromOneRisingCounter) {
    const Solid a(unitCube()), b = Solid::box({{0, 0, 0}, {1, 1, 1}}), c = Solid::sphere({0, 0, 0}, 1, 12);
    EXPECT_GT(a.originalId(), 0u);
    EXPECT_LT(a.originalId(), b.originalId());
    EXPECT_LT(b.originalId(), c.originalId());
    EXPECT_EQ(a.inputIds(), std::vector<SolidId>{a.originalId()});
    EXPECT_EQ(unite(a, cube(0.5, 0, 0, 2, 1, 1)).originalId(), 0u);
}

TEST(SolidTest, Primitives) {
    const Solid s = Solid::sphere({1, 2, 3}, 2.0, 48);
    const double exact = 4.0 / 3.0 * std::numbers::pi * 8.0;
    ASSERT_TRUE(s.ok());
    expectClosed(s, s.volume());
    EXPECT_NEAR(s.volume(), exact, 0.02 * exact);
    EXPECT_LT(s.volume(), exact);  // inscribed
    EXPECT_NEAR(s.bbox().max.z, 5.0, 1e-6);
    EXPECT_NEAR(s.bbox().min.z, 1.0, 1e-6);

    expectClosed(Solid::box({{0, 0, 0}, {2, 3, 4}}), 24.0);
    EXPECT_TRUE(Solid::sphere({0, 0, 0}, 0, 24).empty());
    EXPECT_TRUE(Solid::sphere({0, 0, 0}, 0, 24).ok());
    EXPECT_TRUE(Solid::box({{0, 0, 0}, {1, 0, 1}}).empty());
    EXPECT_EQ(Solid::sphere({0, 0, 0}, 1, 1 << 20).status(), Solid::Status::ResultTooLarge);
}

TEST(SolidTest, BooleansOfOverlappingCubes) {
    const Solid a = cube(0, 0, 0, 1, 1, 1), b = cube(0.5, 0, 0, 1.5, 1, 1);
    const Solid u = unite(a, b), d = subtract(a, b), i = intersect(a, b);
    expectClosed(u, 1.5);
    expectClosed(d, 0.5);
    expectClosed(i, 0.5);
    EXPECT_EQ(d.bbox(), BoundingBox({0, 0, 0}, {0.5, 1, 1}));
    EXPECT_EQ(i.bbox(), BoundingBox({0.5, 0, 0}, {1, 1, 1}));

    // Offset on every axis: no face of one lies in a face of the other.
    expectClosed(unite(a, cube(0.5, 0.5, 0.5, 1.5, 1.5, 1.5)), 2 - 0.125);
    expectClosed(subtract(a, cube(0.5, 0.5, 0.5, 1.5, 1.5, 1.5)), 1 - 0.125);
}

TEST(SolidTest, DegenerateContacts) {
    const Solid a = cube(0, 0, 0, 1, 1, 1);
    const struct {
        const char* name;
        Solid b;
        double unionVolume, differenceVolume, intersectionVolume;
    } faceCases[] = {
        {"same cube", cube(0, 0, 0, 1, 1, 1), 1, 0, 1},
        {"touching at a face", cube(1, 0, 0, 2, 1, 1), 2, 1, 0},
        {"touching at part of a face", cube(1, 0.5, 0.25, 2, 1.5, 0.75), 1.5, 1, 0},
        {"sharing a face, inside", cube(0, 0, 0, 1, 1, 0.5), 1, 0.5, 0.5},
        {"inside touching one face", cube(0.25, 0.25, 0.5, 0.75, 0.75, 1), 1, 0.875, 0.125},
    };
    for (const auto& c : faceCases) {
        SCOPED_TRACE(c.name);
        expectClosed(unite(a, c.b), c.unionVolume);
        const Solid d = subtract(a, c.b), i = intersect(a, c.b);
        if (c.differenceVolume > 0) expectClosed(d, c.differenceVolume);
        else EXPECT_TRUE(d.ok() && d.empty()) << d.statusText() << " " << d.volume();
        if (c.intersectionVolume > 0) expectClosed(i, c.intersectionVolume);
        else EXPECT_TRUE(i.ok() && i.empty()) << i.statusText() << " " << i.volume();
    }

    // Touching along an edge or at a corner: the pieces stay apart by index.
    const Solid edge = cube(1, 1, 0, 2, 2, 1), corner = cube(1, 1, 1, 2, 2, 2);
    for (const Solid* b : {&edge, &corner}) {
        expectClosedByIndex(unite(a, *b), 2);
        expectClosedByIndex(subtract(a, *b), 1);
        const Solid i = intersect(a, *b);
        EXPECT_TRUE(i.ok());
        EXPECT_NEAR(i.volume(), 0, 1e-9);
        EXPECT_EQ(unite(a, *b).pieces().size(), 2u);
    }
}

TEST(SolidTest, CubeInsideCubeLeavesAHollow) {
    const Solid outer = cube(0, 0, 0, 3, 3, 3), inner = cube(1, 1, 1, 2, 2, 2);
    const Solid d = subtract(outer, inner);
    expectClosed(d, 26);
    const std::vector<Solid> parts = d.pieces();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_NEAR(parts[0].volume(), 27, 1e-6);
    EXPECT_NEAR(parts[1].volume(), -1, 1e-6);
    EXPECT_EQ(parts[1].bbox(), BoundingBox({1, 1, 1}, {2, 2, 2}));
    // Inner and outer faces come from different inputs.
    EXPECT_EQ(parts[0].inputIds(), std::vector<SolidId>{outer.originalId()});
    EXPECT_EQ(parts[1].inputIds(), std::vector<SolidId>{inner.originalId()});

    expectClosed(unite(outer, inner), 27);
    expectClosed(intersect(outer, inner), 1);
    EXPECT_TRUE(subtract(inner, outer).empty());
}

TEST(SolidTest, FailedInputsPassTheirWordOn) {
    Mesh nanMesh = unitCube();
    nanMesh.positions[0] = std::numeric_limits<float>::quiet_NaN();
    Mesh openMesh = unitCube();
    openMesh.indices.resize(30);
    const Solid good = cube(0, 0, 0, 1, 1, 1), nan(nanMesh), open(openMesh);

    EXPECT_EQ(unite(good, open).statusText(), "input not manifold");
    EXPECT_EQ(subtract(nan, open).statusText(), "non-finite vertex");
    EXPECT_EQ(intersect(open, nan).statusText(), "input not manifold");
    const std::vector<Solid> list = {good, open, nan};
    EXPECT_EQ(unite(list).statusText(), "input not manifold");
    EXPECT_TRUE(unite(list).empty());
    EXPECT_EQ(subtract(good, std::vector<Solid>{good, nan}).statusText(), "non-finite vertex");
    EXPECT_EQ(compose(list).statusText(), "input not manifold");
    EXPECT_EQ(open.transformed(Xform::translation(1, 0, 0)).statusText(), "input not manifold");

    EXPECT_TRUE(unite(std::vector<Solid>{}).ok());
    EXPECT_TRUE(unite(std::vector<Solid>{}).empty());
    EXPECT_NEAR(subtract(good, std::vector<Solid>{}).volume(), 1, 1e-9);
}

// A plate with prongs on a grid; `sink` is how far each prong reaches down
// into the plate (negative: the prongs float above it).
std::vector<Solid> plateAndProngs(double sink, double& plateVolume, double& prongVolume) {
    std::vector<Solid> solids;
    solids.push_back(cube(-1, -1, -1, 21, 11, 0));
    plateVolume = 22.0 * 12.0 * 1.0;
    prongVolume = 0;
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 10; ++j) {
            const double x = i + 0.3, y = j + 0.3;
            solids.push_back(cube(x, y, -sink, x + 0.4, y + 0.4, 2));
            prongVolume += 0.16 * (2 + std::min(sink, 0.0));
        }
    }
    return solids;
}

TEST(SolidTest, BatchUnionOfPlateAndProngs) {
    double plate = 0, prongs = 0;
    const std::vector<Solid> apart = plateAndProngs(-0.5, plate, prongs);
    size_t triangles = 0;
    for (const Solid& s : apart) triangles += s.triangleCount();
    const Solid joined = unite(apart);
    EXPECT_EQ(joined.triangleCount(), triangles);
    expectClosed(joined, plate + 200 * 0.16 * 1.5);

    const std::vector<Solid> sunk = plateAndProngs(0.5, plate, prongs);
    const Solid fused = unite(sunk);
    expectClosed(fused, plate + 200 * 0.16 * 2);
    EXPECT_EQ(fused.pieces().size(), 1u);
    EXPECT_EQ(fused.inputIds().size(), 201u);

    // The same list again gives the same arrays.
    const Solid again = unite(sunk);
    EXPECT_EQ(again.mesh().positions, fused.mesh().positions);
    EXPECT_EQ(again.mesh().indices, fused.mesh().indices);
}

TEST(SolidTest, OneDifferenceOfManyCutters) {
    const Solid plate = cube(0, 0, 0, 13, 5, 1);
    // Columns of cutters overlapping their neighbours along y, apart along x.
    std::vector<Solid> cutters;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 10; ++j)
            cutters.push_back(cube(0.2 + 0.6 * i, 0.2 + 0.4 * j, 0.5, 0.7 + 0.6 * i, 0.7 + 0.4 * j, 1.5));
    const double column = 0.5 * (9 * 0.4 + 0.5) * 0.5;
    const Solid cut = subtract(plate, cutters);
    expectClosed(cut, 65 - 20 * column);
    // Every cutter leaves faces in the result.
    EXPECT_EQ(cut.inputIds().size(), 201u);

    // Cutters out of reach change nothing.
    const std::vector<Solid> far = {cube(20, 20, 20, 21, 21, 21)};
    EXPECT_NEAR(subtract(plate, far).volume(), 65, 1e-9);
}

TEST(SolidTest, TrimKeepsTheSideAgainstTheNormal) {
    const Solid c = cube(0, 0, 0, 1, 1, 1);
    const struct {
        Plane plane;
        double volume;
    } cases[] = {
        {Plane({0, 0, 0.25}, {0, 0, 1}), 0.25},
        {Plane({0, 0, 0.25}, {0, 0, -1}), 0.75},
        {Plane({0.5, 0.5, 0.5}, {1, 1, 1}), 0.5},
        {Plane({0, 0, 2}, {0, 0, 1}), 1},
        {Plane({0, 0, 1}, {0, 0, 1}), 1},
    };
    for (const auto& t : cases) {
        const Solid trimmed = c.trimmed(t.plane);
        expectClosed(trimmed, t.volume);
        EXPECT_EQ(trimmed.inputIds(), std::vector<SolidId>{c.originalId()});
    }
    const Solid gone = c.trimmed(Plane({0, 0, -1}, {0, 0, 1}));
    EXPECT_TRUE(gone.ok());
    EXPECT_TRUE(gone.empty());

    const Solid s = Solid::sphere({0, 0, 0}, 1, 32);
    const Solid half = s.trimmed(Plane({0, 0, 0}, {0, 0, 1}));
    expectClosed(half, s.volume() / 2);
    EXPECT_NEAR(half.bbox().max.z, 0, 1e-7);
}

TEST(SolidTest, TransformKeepsSolidsOutward) {
    const Solid c = cube(1, 2, 3, 2, 4, 6);
    const Solid mirrored = c.transformed(Xform::mirror({0, 0, 0}, {1, 0, 0}));
    expectClosed(mirrored, 6);
    EXPECT_EQ(mirrored.bbox(), BoundingBox({-2, 2, 3}, {-1, 4, 6}));
    EXPECT_EQ(mirrored.originalId(), c.originalId());
    EXPECT_EQ(mirrored.inputIds(), c.inputIds());

    const Solid scaled = c.transformed(Xform::scale({0, 0, 0}, 2));
    EXPECT_NEAR(scaled.volume(), 48, 1e-6);
    // The bottom row is not read.
    Xform projective = Xform::translation(1, 0, 0);
    projective(3, 0) = 5;
    EXPECT_EQ(c.transformed(projective).bbox(), BoundingBox({2, 2, 3}, {3, 4, 6}));
    Xform bad = Xform::identity();
    bad(0, 3) = std::numeric_limits<double>::infinity();
    EXPECT_EQ(c.transformed(bad).statusText(), "non-finite vertex");
}

TEST(SolidTest, ProvenanceSurvivesUnionAndDecomposition) {
    const Solid a = cube(0, 0, 0, 1, 1, 1), b = Solid::sphere({5, 0, 0}, 1, 16), c = cube(10, 0, 0, 11, 1, 1);
    const Solid joined = unite(std::vector<Solid>{a, b, c});
    const std::vector<Solid> parts = joined.pieces();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].inputIds(), std::vector<SolidId>{a.originalId()});
    EXPECT_EQ(parts[1].inputIds(), std::vector<SolidId>{b.originalId()});
    EXPECT_EQ(parts[2].inputIds(), std::vector<SolidId>{c.originalId()});

    // Two overlapping inputs fused into one piece carry both ids, ascending.
    const Solid d = cube(0.5, 0.5, 0.5, 2, 2, 2);
    const Solid fused = unite(std::vector<Solid>{d, a});
    EXPECT_EQ(fused.inputIds(), (std::vector<SolidId>{a.originalId(), d.originalId()}));
    // A cutter's walls left in the result keep the cutter's id.
    EXPECT_EQ(subtract(a, d).inputIds(), (std::vector<SolidId>{a.originalId(), d.originalId()}));

    // Composition keeps ids and triangles as they were.
    const Solid composed = compose(parts);
    EXPECT_EQ(composed.triangleCount(), joined.triangleCount());
    EXPECT_EQ(composed.inputIds(), joined.inputIds());
}

TEST(SolidTest, IntersectionOfAList) {
    const std::vector<Solid> list = {cube(0, 0, 0, 2, 2, 2), cube(1, 0, 0, 3, 2, 2), cube(0, 1, 0, 2, 3, 2)};
    expectClosed(intersect(list), 2);
    const std::vector<Solid> apart = {cube(0, 0, 0, 1, 1, 1), cube(5, 0, 0, 6, 1, 1), cube(0, 0, 0, 1, 1, 1)};
    EXPECT_TRUE(intersect(apart).empty());
    EXPECT_TRUE(intersect(apart).ok());
}

TEST(SolidTest, KnowsWhetherItCrossesItself) {
    Mesh crossing = box({0, 0, 0}, {2, 2, 2});
    crossing.append(box({1, 1, 1}, {3, 3, 3}));
    Mesh apart = box({0, 0, 0}, {1, 1, 1});
    apart.append(box({2, 0, 0}, {3, 1, 1}));
    const Solid crosses(crossing);
    EXPECT_FALSE(cube(0, 0, 0, 1, 1, 1).crossesItself());
    EXPECT_FALSE(Solid(apart).crossesItself());
    EXPECT_TRUE(crosses.crossesItself());
    // Moving a solid keeps its answer, asked before or after the move.
    EXPECT_TRUE(crosses.transformed(Xform::translation({5, 0, 0})).crossesItself());
    EXPECT_TRUE(Solid(crossing).transformed(Xform::rotation(0.3, {0, 0, 1}, {0, 0, 0})).crossesItself());
    // A boolean's result does not cross itself.
    EXPECT_FALSE(unite(cube(0, 0, 0, 2, 2, 2), cube(1, 1, 1, 3, 3, 3)).crossesItself());
    EXPECT_FALSE(Solid().crossesItself());
}

TEST(SolidTest, SelfCrossingInputIsResolvedBeforeTheBoolean) {
    // Two overlapping cubes in one mesh: every edge is closed by index, but
    // the surfaces cross each other.
    Mesh crossing = box({0, 0, 0}, {2, 2, 2});
    crossing.append(box({1, 1, 1}, {3, 3, 3}));
    const Solid s(crossing);
    ASSERT_TRUE(s.ok());
    // A bar through both crossing walls, inside the cubes' union for z in [0, 3].
    const Solid bar = cube(1.2, 1.2, -1, 1.8, 1.8, 5);
    expectClosed(unite(s, bar), 15 + 0.36 * 3);
    expectClosed(subtract(s, bar), 15 - 0.36 * 3);
    expectClosed(intersect(s, bar), 0.36 * 3);
}

// A cube with a zero-length edge: a vertex put on one of its edges at the
// very position of the edge's end, so that the two triangles beside that end
// become needles. Still closed and manifold by index, as earlier booleans
// leave it where coplanar faces met.
Mesh cubeWithZeroLengthEdge() {
    Mesh m = box({0, 0, 0}, {2, 2, 2});
    // Find an edge (a, b) and the two triangles on it.
    const uint32_t a = m.indices[0], b = m.indices[1];
    const uint32_t c = m.indices[2];
    size_t other = 0;
    uint32_t d = 0;
    for (size_t t = 1; t < m.triangleCount(); ++t)
        for (int k = 0; k < 3; ++k)
            if (m.indices[3 * t + k] == b && m.indices[3 * t + (k + 1) % 3] == a) {
                other = t;
                d = m.indices[3 * t + (k + 2) % 3];
            }
    const uint32_t e = m.addVertex(m.positions[3 * a], m.positions[3 * a + 1], m.positions[3 * a + 2]);
    // (a, b, c) -> (a, e, c) + (e, b, c); (b, a, d) -> (b, e, d) + (e, a, d)
    m.indices[0] = a, m.indices[1] = e, m.indices[2] = c;
    m.addTri(e, b, c);
    m.indices[3 * other] = b, m.indices[3 * other + 1] = e, m.indices[3 * other + 2] = d;
    m.addTri(e, a, d);
    return m;
}

TEST(SolidTest, ZeroLengthEdgesAreCollapsedBeforeTheBoolean) {
    const Mesh needles = cubeWithZeroLengthEdge();
    size_t open = 0, nonManifold = 0;
    needles.edgeStats(open, nonManifold);
    ASSERT_EQ(open, 0u);
    ASSERT_EQ(nonManifold, 0u);
    const Solid s(needles);
    ASSERT_TRUE(s.ok()) << s.statusText();
    // A bar through the cube's middle and a cube over its corner region.
    const Solid bar = cube(0.5, 0.5, -1, 1.5, 1.5, 3);
    expectClosed(subtract(s, bar), 8 - 2);
    expectClosed(unite(s, bar), 8 + 2);
    const Solid corner = cube(-1, -1, -1, 1, 1, 1);
    expectClosed(subtract(s, corner), 7);
    expectClosed(intersect(s, corner), 1);
}

}  // namespace
}  // namespace gw
