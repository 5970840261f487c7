// Hulls, level sets, simplification, gaps, the closing recipes and the
// booleans over meshes and model objects.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/geometry/solid.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/mesh_record.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

// Exercises the solid operations on small shapes whose volume, gap or triangle count can be worked
// out by hand, so a wrong result shows as a wrong number. Tests build meshes from the fixtures or
// the small builders between them, pass them to one operation, then judge the status, the volume
// and often the edge counts, which expectClosedOutward gathers for the solids. The object tests go
// one step further and wrap the meshes as model objects through record(). The last two tests also
// lend mesher functions through setObjectMeshers; that setting outlives a call, so they set it
// before use and clear it at the end.
constexpr double kPi = std::numbers::pi;

// Closed, manifold and outward by our own counts, not CGAL's.
void expectClosedOutward(const Solid& s) {
    // ASSERT leaves only this helper on a failed solid; the calling test carries on with its own
    // checks.
    ASSERT_TRUE(s.ok()) << s.statusText();
    const Mesh m = s.mesh();
    // The counts start at 9 so that an edgeStats that wrote nothing would fail the zero checks
    // below.
    size_t open = 9, nonManifold = 9;
    m.edgeStats(open, nonManifold);
    EXPECT_GT(m.triangleCount(), 0u);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
    // The signed volume is positive only when the faces wind outward; the edge counts alone would
    // pass a solid turned inside out.
    EXPECT_GT(m.signedVolume(), 0);
}

// The mesh comes in by value, so the caller's own stays where it was and calls can be nested, the
// inner move being applied first.
Mesh moved(Mesh m, const Xform& xf) {
    m.transform(xf);
    return m;
}

// --- hulls ---

TEST(SolidHull, CubeCornersAndCentreGiveTheCube) {
    std::vector<Point3> pts;
    // The three low bits of i are the x, y and z of a corner: i = 5 is binary 101 and gives (1, 0,
    // 1).
    for (int i = 0; i < 8; ++i) pts.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    // The centre lies inside the hull and must leave no trace: six faces of two triangles each
    // make the 12 expected below.
    pts.push_back({0.5, 0.5, 0.5});
    const Solid h = hull(pts);
    expectClosedOutward(h);
    EXPECT_NEAR(h.volume(), 1.0, 1e-9);
    EXPECT_EQ(h.triangleCount(), 12u);
    EXPECT_NE(h.originalId(), 0u);
}

// Points that span no volume are a valid question with an empty answer, so the status stays Ok. A
// NaN coordinate also gives an empty solid, but with a status that says why, so callers must read
// the status and not just empty().
TEST(SolidHull, NoVolumeGivesEmptyAndNonFiniteFails) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Point3> points;
        Solid::Status status;
    };
    const std::vector<Case> cases = {
        {"coplanar", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.2, 0}}, Solid::Status::Ok},
        {"three", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, Solid::Status::Ok},
        {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, Solid::Status::Ok},
        {"repeated", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, Solid::Status::Ok},
        {"nan", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, nan}}, Solid::Status::NonFiniteVertex},
    };
    for (const Case& c : cases) {
        const Solid h = hull(c.points);
        EXPECT_EQ(h.status(), c.status) << c.name;
        EXPECT_TRUE(h.empty()) << c.name;
    }
}

TEST(SolidHull, TwoSpheresMakeACapsule) {
    const double r = 1, length = 3;
    const Solid a = Solid::sphere({0, 0, 0}, r, 64), b = Solid::sphere({length, 0, 0}, r, 64);
    const Solid capsule = hull(a, b);
    expectClosedOutward(capsule);
    // The capsule is a cylinder of length 3 and two half balls: 9.42 + 4.19 = 13.61. Flat facets
    // cannot match the round volume exactly, hence the two per cent allowance.
    const double expected = kPi * r * r * length + 4.0 / 3.0 * kPi * r * r * r;
    EXPECT_NEAR(capsule.volume(), expected, 0.02 * expected);
    const BoundingBox box = capsule.bbox();
    EXPECT_NEAR(box.min.x, -r, 1e-3);
    EXPECT_NEAR(box.max.x, length + r, 1e-3);
    // A failed input carries its word into the hull.
    const Solid bad(test::box({0, 0, 0}, {std::numeric_limits<double>::infinity(), 1, 1}));
    // Compared with the input's own status, not a fixed one, because the point is that the hull
    // passes on whatever the input failed with.
    EXPECT_EQ(hull(a, bad).status(), bad.status());
}

// --- level sets ---

ScalarField ball(double r) {
    // Positive inside, zero on the sphere of radius r and negative outside, falling by one per
    // unit of distance. Level sets keep the side above the level, so a level L gives the ball of
    // radius r - L.
    return [r](const Point3& p) { return r - std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); };
}

TEST(SolidLevelSet, SphereFieldIsClosedWithTheBallsVolume) {
    // The box leaves 0.2, or four edge lengths of 0.05, round the ball, so the surface never
    // reaches the sides and no cap is involved.
    const Solid s = levelSet(ball(1.0), BoundingBox({-1.2, -1.2, -1.2}, {1.2, 1.2, 1.2}), 0.05);
    expectClosedOutward(s);
    EXPECT_NEAR(s.volume(), 4.0 / 3.0 * kPi, 0.01 * 4.0 / 3.0 * kPi);
    EXPECT_EQ(s.mesh().shellCount(), 1u);
    // The field runs on several threads; the surface must not depend on it.
    const Solid again = levelSet(ball(1.0), BoundingBox({-1.2, -1.2, -1.2}, {1.2, 1.2, 1.2}), 0.05);
    // Equality is exact and in order: the same triangles listed in another sequence would fail, so
    // work split over threads has to be put together in a fixed order.
    EXPECT_EQ(again.mesh().indices, s.mesh().indices);
    EXPECT_EQ(again.mesh().positions, s.mesh().positions);
}

TEST(SolidLevelSet, SurfaceReachingTheBoxIsCappedClosed) {
    // A ball larger than the box: the result is the box, closed a little
    // outside it, not an open sheet.
    const Solid s = levelSet(ball(5.0), BoundingBox({-1, -1, -1}, {1, 1, 1}), 0.25);
    expectClosedOutward(s);
    EXPECT_GT(s.volume(), 8.0);
    // The cap may lie at most one edge length outside each side, which bounds the volume by 2.5
    // cubed, or 15.625.
    EXPECT_LT(s.volume(), std::pow(2.0 + 2 * 0.25, 3));
}

TEST(SolidLevelSet, LevelShiftsTheSurface) {
    // The field r - |p| at level 0.5 is the ball of radius 0.5.
    const Solid s = levelSet(ball(1.0), BoundingBox({-1, -1, -1}, {1, 1, 1}), 0.04, 0.5);
    expectClosedOutward(s);
    // 1 - |p| = 0.5 holds at |p| = 0.5, and 0.5 cubed is the 0.125 here.
    const double expected = 4.0 / 3.0 * kPi * 0.125;
    EXPECT_NEAR(s.volume(), expected, 0.02 * expected);
}

TEST(SolidLevelSet, NothingAboveTheLevelGivesEmpty) {
    const Solid s = levelSet([](const Point3&) { return -1.0; }, BoundingBox({0, 0, 0}, {1, 1, 1}), 0.1);
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE(s.empty());
}

TEST(SolidLevelSet, OversizedGridFailsBeforeCallingTheField) {
    // Atomic because the field may be called from several threads at once.
    std::atomic<int> calls{0};
    const ScalarField counted = [&calls](const Point3&) {
        ++calls;
        return 1.0;
    };
    // 1000 / 0.01 is 100,000 steps along each axis, about 10^15 samples. The size has to be judged
    // from the box and edge alone, since one sampling pass would never finish.
    const Solid s = levelSet(counted, BoundingBox({0, 0, 0}, {1000, 1000, 1000}), 0.01);
    EXPECT_EQ(s.status(), Solid::Status::ResultTooLarge);
    EXPECT_EQ(s.statusText(), "result too large");
    EXPECT_EQ(calls.load(), 0);
}

TEST(SolidLevelSet, ThrowingFieldAndBadEdgeFail) {
    // The field throws only past x = 0.5, so some samples succeed before the failure. The
    // exception must come back as a status: one that escaped a worker thread would end the
    // process.
    const ScalarField throws = [](const Point3& p) -> double {
        if (p.x > 0.5) throw std::runtime_error("no");
        return 1.0;
    };
    EXPECT_EQ(levelSet(throws, BoundingBox({0, 0, 0}, {1, 1, 1}), 0.1).status(), Solid::Status::Failed);
    EXPECT_EQ(levelSet(ball(1), BoundingBox({0, 0, 0}, {1, 1, 1}), 0).status(), Solid::Status::Failed);
    // NaN needs a case of its own because every ordered comparison with it is false, so a test
    // such as edge <= 0 does not catch it.
    EXPECT_EQ(levelSet(ball(1), BoundingBox({0, 0, 0}, {1, 1, 1}), std::nan("")).status(), Solid::Status::Failed);
}

// --- simplification ---

TEST(SolidSimplify, SphereStaysClosedAndKeepsItsVolume) {
    const Solid s = levelSet(ball(1.0), BoundingBox({-1.1, -1.1, -1.1}, {1.1, 1.1, 1.1}), 0.05);
    ASSERT_TRUE(s.ok());
    // The tolerance is 0.0025, the same figure that the vertex check below allows.
    const Solid simple = s.simplified(0.05 * 0.05);
    expectClosedOutward(simple);
    EXPECT_LT(simple.triangleCount(), s.triangleCount() / 2);
    EXPECT_NEAR(simple.volume(), s.volume(), 0.03 * s.volume());
    // Ids survive: every triangle still says where it came from.
    EXPECT_EQ(simple.inputIds(), std::vector<SolidId>{s.originalId()});
    // Every vertex stays within the tolerance of the input surface.
    const Mesh m = simple.mesh();
    for (size_t i = 0; i < m.vertexCount(); ++i) {
        const Point3 p = m.vertex(i);
        // Distances are taken from the true unit sphere, not from the input mesh, so 0.0005 is
        // added to the tolerance for the input's own departure from the sphere.
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0, 0.0025 + 0.0005) << i;
    }
}

TEST(SolidSimplify, ALongestEdgeBoundHolds) {
    // A long flat-sided bar: unbounded, its sides collapse into long fans;
    // bounded, no edge grows past the bound, and the solid stays whole.
    const ScalarField bar = [](const Point3& p) {
        // The smallest of the distances to three pairs of faces is positive only between all of
        // them, which makes a bar of 6 by 1 by 1. At (0, 0.2, 0) it is min(0.3, 0.5, 3) = 0.3.
        return std::min({0.5 - std::fabs(p.y), 0.5 - std::fabs(p.z), 3.0 - std::fabs(p.x)});
    };
    const Solid s = levelSet(bar, BoundingBox({-3.2, -0.7, -0.7}, {3.2, 0.7, 0.7}), 0.1);
    ASSERT_TRUE(s.ok());
    // Both bounds are several times the 0.1 edge of the input, which leaves room to drop over half
    // the triangles while keeping to the bound.
    for (double bound : {0.3, 0.6}) {
        const Solid simple = s.simplified(0.005, bound);
        expectClosedOutward(simple);
        EXPECT_LT(simple.triangleCount(), s.triangleCount() / 2) << bound;
        EXPECT_NEAR(simple.volume(), s.volume(), 1e-3 * s.volume()) << bound;
        const Mesh m = simple.mesh();
        double longest = 0;
        // Each triangle is measured on its three sides, the modulo closing the last corner back to
        // the first. Edges shared by two triangles are measured twice, which does not change a
        // maximum.
        for (size_t t = 0; t < m.triangleCount(); ++t)
            for (int k = 0; k < 3; ++k)
                longest = std::max(longest, distance(m.vertex(m.indices[3 * t + k]),
                                                     m.vertex(m.indices[3 * t + (k + 1) % 3])));
        EXPECT_LE(longest, bound + 1e-6) << bound;
    }
    // Without this the bounded runs could pass merely because simplification never made long
    // edges. One side per triangle is enough here, since a single edge over 0.6 proves the point.
    double unbounded = 0;
    const Mesh free = s.simplified(0.005).mesh();
    for (size_t t = 0; t < free.triangleCount(); ++t)
        unbounded = std::max(unbounded, distance(free.vertex(free.indices[3 * t]), free.vertex(free.indices[3 * t + 1])));
    EXPECT_GT(unbounded, 0.6) << "the bound is what keeps the edges short";
}

TEST(SolidSimplify, NothingToDoGivesTheInput) {
    const Solid cube(test::unitCube());
    // A tolerance of zero, below zero or NaN means no simplification and hands back the solid
    // whole, not a failure.
    for (double tol : {0.0, -1.0, std::nan("")}) EXPECT_EQ(cube.simplified(tol).triangleCount(), 12u);
    // A cube has no edge to collapse without moving the surface.
    const Solid simple = cube.simplified(0.01);
    EXPECT_EQ(simple.triangleCount(), 12u);
    EXPECT_NEAR(simple.volume(), 1.0, 1e-9);
    EXPECT_TRUE(Solid().simplified(0.1).empty());
}

// --- gaps ---

TEST(SolidGap, DistancesBetweenSurfaces) {
    const Solid unit(test::unitCube());
    // A unit cube whose low x side is at x. For x above 1 its gap to the cube at the origin is x -
    // 1, so at(1.5) is 0.5 away.
    const auto at = [](double x) { return Solid(test::box({x, 0, 0}, {x + 1, 1, 1})); };
    struct Case {
        const char* name;
        Solid b;
        double search;
        double expected;
    };
    // The search distance is also the largest answer: a gap of 0.5 searched to 0.4 gives 0.4, and
    // empty or failed solids give the search distance too. A result equal to it therefore means
    // nothing nearer was found. The nested case shows that surfaces are measured, not interiors:
    // the cube lies wholly inside the larger box, yet the answer is 1, the distance to the nearest
    // wall.
    const std::vector<Case> cases = {
        {"apart", at(1.5), 1.0, 0.5},
        {"touching", at(1.0), 1.0, 0.0},
        {"crossing", at(0.5), 1.0, 0.0},
        {"beyond search", at(6.0), 1.0, 1.0},
        {"just beyond search", at(1.5), 0.4, 0.4},
        {"corner to corner", Solid(test::box({2, 2, 2}, {3, 3, 3})), 5.0, std::sqrt(3.0)},
        {"nested", Solid(test::box({-1, -1, -1}, {3, 2, 2})), 5.0, 1.0},
        {"empty", Solid(), 1.0, 1.0},
        {"failed", Solid(test::box({0, 0, 0}, {std::nan(""), 1, 1})), 1.0, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(minGap(unit, c.b, c.search), c.expected, 1e-6) << c.name;
        // The gap must not depend on which solid comes first.
        EXPECT_NEAR(minGap(c.b, unit, c.search), c.expected, 1e-6) << c.name;
    }
}

TEST(SolidGap, EdgeToEdgeApproachIsExact) {
    // Two long bars turned 45 degrees about their own axes so that a ridge of
    // one crosses a ridge of the other: the nearest approach lies between
    // two edges, far from every vertex.
    const double half = 0.1, gap = 0.3;
    // Half the diagonal of the square section, 0.1414: how far a ridge stands from the bar's axis
    // after the 45 degree turn.
    const double ridge = half * std::sqrt(2.0);
    const Mesh barX = moved(test::box({-2, -half, -half}, {2, half, half}),
                            Xform::rotation(kPi / 4, {1, 0, 0}));
    // Turned first and moved after, so the bar turns about its own axis. Its axis ends at z =
    // 0.583 and its lower ridge at 0.441, which is 0.3 above the other bar's upper ridge at 0.141.
    const Mesh barY = moved(moved(test::box({-half, -2, -half}, {half, 2, half}), Xform::rotation(kPi / 4, {0, 1, 0})),
                            Xform::translation(0, 0, 2 * ridge + gap));
    const double found = minGap(Solid(barX), Solid(barY), 1.0);
    EXPECT_NEAR(found, gap, 1e-5);
}

// --- closing recipes ---

Mesh openBox() {
    Mesh m = test::unitCube();
    // Dropping the last three indices removes one triangle and leaves its three sides open, the
    // count checked at the end of MendClosed.
    m.indices.resize(m.indices.size() - 3);
    return m;
}

Mesh twoBoxesSharingAnEdge() {
    Mesh m = test::unitCube();
    // The boxes meet only along the upright line x = 1, y = 1. Each brings its own vertices, so
    // the edge becomes shared by four faces only once equal vertices are welded.
    m.append(test::box({1, 1, 0}, {2, 2, 1}));
    return m;
}

Mesh insideOut(Mesh m) {
    m.flip();
    return m;
}

Mesh withDuplicate(Mesh m) {
    // The first triangle again on the same vertices and with the same winding, so each of its
    // sides is used three times.
    m.addTri(m.indices[0], m.indices[1], m.indices[2]);
    return m;
}

TEST(MendClosed, Recipes) {
    struct Case {
        const char* name;
        Mesh mesh;
        Mend how;
        bool closed;
        double volume;  // after mending, when closed
    };
    // Welding and turning an inside-out mesh belong to both recipes; splitting a shared edge and
    // removing a duplicate need Repair. Neither recipe fills a hole, and an empty mesh does not
    // count as closed.
    const std::vector<Case> cases = {
        {"clean", test::unitCube(), Mend::WeldOnly, true, 1},
        {"soup welds", test::soup(test::unitCube()), Mend::WeldOnly, true, 1},
        {"inside out flips", insideOut(test::unitCube()), Mend::WeldOnly, true, 1},
        {"inside out flips (repair)", insideOut(test::unitCube()), Mend::Repair, true, 1},
        {"open refused", openBox(), Mend::Repair, false, 0},
        {"shared edge refused without repair", twoBoxesSharingAnEdge(), Mend::WeldOnly, false, 0},
        {"shared edge split", twoBoxesSharingAnEdge(), Mend::Repair, true, 2},
        {"shared edge inside out", insideOut(twoBoxesSharingAnEdge()), Mend::Repair, true, 2},
        {"duplicate refused without repair", withDuplicate(test::unitCube()), Mend::WeldOnly, false, 0},
        {"duplicate removed", withDuplicate(test::unitCube()), Mend::Repair, true, 1},
        {"empty", Mesh(), Mend::Repair, false, 0},
    };
    for (const Case& c : cases) {
        // mendClosed changes the mesh it is given, so it works on a copy and the untouched case
        // goes to closedSolid below.
        Mesh m = c.mesh;
        size_t open = 9, nonManifold = 9;
        EXPECT_EQ(mendClosed(m, c.how, open, nonManifold), c.closed) << c.name;
        if (c.closed) {
            EXPECT_EQ(open + nonManifold, 0u) << c.name;
            EXPECT_NEAR(m.signedVolume(), c.volume, 1e-9) << c.name;
        } else if (!c.mesh.empty()) {
            // A refusal must say why through the counts. The empty mesh is left out because it has
            // no edges to count.
            EXPECT_GT(open + nonManifold, 0u) << c.name;
        }

        // Starts as an unrelated box so that its id can show a refusal leaves the caller's solid
        // alone.
        Solid solid = Solid::box(BoundingBox({5, 5, 5}, {6, 6, 6}));
        const SolidId before = solid.originalId();
        EXPECT_EQ(closedSolid(c.mesh, solid, c.how), c.closed) << c.name;
        if (c.closed) {
            EXPECT_NEAR(solid.volume(), c.volume, 1e-9) << c.name;
            expectClosedOutward(solid);
        } else {
            EXPECT_EQ(solid.originalId(), before) << c.name;
        }
    }
    size_t open = 0, nonManifold = 0;
    Mesh open3 = openBox();
    mendClosed(open3, Mend::Repair, open, nonManifold);
    EXPECT_EQ(open, 3u);
    EXPECT_EQ(nonManifold, 0u);
}

// --- two-mesh booleans ---

TEST(MeshBooleans, OverlappingCubes) {
    // The cubes overlap for half their width: the union is 1 + 1 - 0.5 = 1.5, and the difference
    // and intersection are 0.5 each.
    const Mesh a = test::unitCube(), b = test::box({0.5, 0, 0}, {1.5, 1, 1});
    std::string error;
    EXPECT_NEAR(meshUnion(a, b, error).signedVolume(), 1.5, 1e-6);
    EXPECT_NEAR(meshDifference(a, b, error).signedVolume(), 0.5, 1e-6);
    const Mesh common = meshIntersect(a, b, error);
    EXPECT_NEAR(common.signedVolume(), 0.5, 1e-6);
    EXPECT_NEAR(common.bbox().min.x, 0.5, 1e-6);
    EXPECT_TRUE(error.empty());
    // Nothing in common is an empty mesh, not an error.
    EXPECT_TRUE(meshIntersect(a, test::box({3, 0, 0}, {4, 1, 1}), error).empty());
    EXPECT_TRUE(error.empty());
}

TEST(MeshBooleans, RejectedInputGivesItsWordAndACopyOfA) {
    Mesh nanMesh = test::unitCube();
    // Positions are a flat list of x, y, z, so entry 4 is the y of vertex 1.
    nanMesh.positions[4] = std::numeric_limits<float>::quiet_NaN();
    Mesh outOfRange = test::unitCube();
    // The last corner of the second triangle now names vertex 99 of a mesh that has only eight.
    outOfRange.indices[5] = 99;
    const Mesh cube = test::unitCube();
    struct Case {
        const char* name;
        Mesh a, b;
        const char* word;
    };
    // When both inputs are bad the first one's word is reported, and in every case the result is a
    // copy of the first input, bad or not. Callers must therefore test the error and not the
    // returned mesh.
    const std::vector<Case> cases = {
        {"nan a", nanMesh, cube, "non-finite vertex"},
        {"open a", openBox(), cube, "input not manifold"},
        {"index a", outOfRange, cube, "vertex out of bounds"},
        {"open b", cube, openBox(), "input not manifold"},
        {"both bad: a's word", nanMesh, openBox(), "non-finite vertex"},
    };
    for (const Case& c : cases) {
        for (int op = 0; op < 3; ++op) {
            std::string error;
            const Mesh r = op == 0   ? meshUnion(c.a, c.b, error)
                           : op == 1 ? meshDifference(c.a, c.b, error)
                                     : meshIntersect(c.a, c.b, error);
            EXPECT_EQ(error, c.word) << c.name << " op " << op;
            EXPECT_EQ(r.indices, c.a.indices) << c.name;
            // Has to hold before the memcmp, which would otherwise read past the end of the
            // shorter array.
            ASSERT_EQ(r.positions.size(), c.a.positions.size()) << c.name;
            // Bytes are compared because NaN is unequal to itself, so comparing the vectors would
            // fail on an exact copy of the NaN mesh.
            EXPECT_EQ(std::memcmp(r.positions.data(), c.a.positions.data(), r.positions.size() * sizeof(float)), 0)
                << c.name;
        }
    }
}

// --- model objects ---

std::unique_ptr<MeshRecord> record(const Mesh& m) {
    auto r = std::make_unique<MeshRecord>();
    // Vertices go in first and in order, so the mesh's indices hold unchanged for the record's
    // triangles.
    for (size_t i = 0; i < m.vertexCount(); ++i) r->addVertex(m.vertex(i));
    for (size_t t = 0; t < m.triangleCount(); ++t)
        r->addTriangle(int32_t(m.indices[3 * t]), int32_t(m.indices[3 * t + 1]), int32_t(m.indices[3 * t + 2]));
    return r;
}

TEST(ObjectBooleans, ClosedMeshObjects) {
    const auto cube = record(test::unitCube());
    const auto flipped = record(insideOut(test::unitCube()));
    const auto open = record(openBox());
    const auto pinched = record(twoBoxesSharingAnEdge());
    // Closed here means that it can be mended into a solid: an inside-out cube and two boxes
    // sharing an edge both count, while a hole or a null pointer does not.
    EXPECT_TRUE(closedMeshObject(cube.get()));
    EXPECT_TRUE(closedMeshObject(flipped.get()));
    EXPECT_TRUE(closedMeshObject(pinched.get()));
    EXPECT_FALSE(closedMeshObject(open.get()));
    EXPECT_FALSE(closedMeshObject(nullptr));
    Solid s;
    ASSERT_TRUE(closedSolid(flipped.get(), s));
    // The volume is positive although the record was inside out, so the faces were turned on the
    // way.
    EXPECT_NEAR(s.volume(), 1.0, 1e-9);
}

TEST(ObjectBooleans, ListSemantics) {
    const auto a = record(test::unitCube());
    const auto b = record(test::box({0.5, 0, 0}, {1.5, 1, 1}));
    const auto far = record(test::box({5, 0, 0}, {6, 1, 1}));
    const auto open = record(openBox());
    using List = std::vector<const Geometry*>;
    struct Case {
        const char* name;
        List a, b;
        MeshBool kind;
        // No real volume is negative, so -1 can stand for a null result.
        double volume;  // < 0: null expected
    };
    // One open or null object refuses the whole call; it is not skipped. An empty outcome, from
    // disjoint objects or everything cut away, is null as well, so null alone does not tell a
    // failure from nothing left. Kinds beyond the named ones are treated as intersection.
    const std::vector<Case> cases = {
        {"empty first list", {}, {a.get()}, MeshBool::Union, -1},
        {"union of both lists", {a.get()}, {b.get()}, MeshBool::Union, 1.5},
        {"difference", {a.get()}, {b.get()}, MeshBool::Difference, 0.5},
        {"difference, no cutters: union of a", {a.get(), b.get()}, {}, MeshBool::Difference, 1.5},
        {"intersection", {a.get()}, {b.get()}, MeshBool::Intersection, 0.5},
        {"other kinds intersect", {a.get()}, {b.get()}, MeshBool(7), 0.5},
        {"intersection of disjoint", {a.get()}, {far.get()}, MeshBool::Intersection, -1},
        {"everything cut away", {a.get()}, {a.get()}, MeshBool::Difference, -1},
        {"open object", {a.get(), open.get()}, {}, MeshBool::Union, -1},
        {"open cutter", {a.get()}, {open.get()}, MeshBool::Difference, -1},
        {"null object", {a.get(), nullptr}, {}, MeshBool::Union, -1},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<MeshRecord> r = booleanMeshes(c.a, c.b, c.kind);
        if (c.volume < 0) {
            EXPECT_EQ(r, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_NEAR(r->volume(), c.volume, 1e-6) << c.name;
        EXPECT_TRUE(r->hasVertexNormals()) << c.name;
    }
}

TEST(ObjectBooleans, UnionOfOneObjectIsACopyWithNormals) {
    const auto cube = record(test::unitCube());
    const std::vector<const Geometry*> list{cube.get()};
    const std::unique_ptr<MeshRecord> r = unionMeshes(list);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->vertexCount(), 8u);
    EXPECT_EQ(r->triangleCount(), 12u);
    EXPECT_NEAR(r->volume(), 1.0, 1e-9);
    ASSERT_TRUE(r->hasVertexNormals());
    // Each corner's normal points out of the cube, away from its centre.
    for (size_t i = 0; i < r->vertexCount(); ++i) {
        const Point3 p = r->vertex(i);
        const auto& n = r->normals[i];
        // The dot product of the normal with the line from the centre to the corner is positive
        // only when the normal points outward. At corner (1, 1, 1) that line is (0.5, 0.5, 0.5).
        EXPECT_GT(n[0] * (p.x - 0.5) + n[1] * (p.y - 0.5) + n[2] * (p.z - 0.5), 0) << i;
    }
}

// --- triangles of objects and the lent meshers ---

bool fakeDisplay(const Geometry&, Mesh& mesh) {
    // Reaches x = 2 where the carried unit cubes reach 1, so a bounding box tells which source a
    // mesh came from.
    mesh = test::box({0, 0, 0}, {2, 2, 2});
    return true;
}
bool fakeSolid(const Geometry&, Mesh& mesh, int density) {
    // The height is 1 + density, which makes the density that was passed readable from the result:
    // 2 gives a top at z = 3.
    mesh = test::box({0, 0, 0}, {1, 1, 1.0 + density});
    return true;
}

TEST(ObjectMeshes, RecordsFacesAndLentMeshers) {
    // Nothing lent yet: breps give only the meshes their faces carry.
    setObjectMeshers({});
    Brep brep;
    brep.faces.resize(2);
    brep.faces[0].renderMesh = std::shared_ptr<MeshRecord>(record(test::unitCube()));
    Mesh m;
    EXPECT_FALSE(solidMesh(&brep, m, 0));
    EXPECT_TRUE(displayMesh(&brep, m));  // the one face mesh there is
    EXPECT_EQ(m.triangleCount(), 12u);

    brep.faces[1].renderMesh = std::shared_ptr<MeshRecord>(record(test::box({2, 0, 0}, {3, 1, 1})));
    // Cleared because displayMesh adds to what the mesh already holds; left in, the first 12
    // triangles would be counted again.
    m = Mesh();
    EXPECT_TRUE(displayMesh(&brep, m));
    EXPECT_EQ(m.triangleCount(), 24u);

    // A mesh object appends its own triangles; a record naming a missing
    // vertex gives nothing.
    const auto cube = record(test::unitCube());
    EXPECT_TRUE(displayMesh(cube.get(), m));
    EXPECT_EQ(m.triangleCount(), 36u);
    auto broken = record(test::unitCube());
    // Index 50 is past the cube's eight vertices, and one such face is enough to refuse the whole
    // record.
    broken->faces[0].vi = {0, 1, 50, 50};
    Mesh none;
    EXPECT_FALSE(displayMesh(broken.get(), none));
    EXPECT_FALSE(displayMesh(nullptr, none));

    // Lent meshers: a brep missing a face mesh is meshed afresh, replacing
    // what its faces gave; solid meshing replaces the mesh at the density.
    setObjectMeshers({fakeDisplay, fakeSolid});
    brep.faces[1].renderMesh.reset();
    Mesh fresh = test::box({10, 10, 10}, {11, 11, 11});
    EXPECT_TRUE(displayMesh(&brep, fresh));
    EXPECT_EQ(fresh.triangleCount(), 24u);  // what was there, then the fresh box
    // The box that was there before still sets the largest x, so the call added to the mesh and
    // did not replace it.
    EXPECT_NEAR(fresh.bbox().max.x, 11, 1e-6);
    Mesh solid = test::unitCube();
    EXPECT_TRUE(solidMesh(&brep, solid, 2));
    EXPECT_NEAR(solid.bbox().max.z, 3, 1e-6);
    EXPECT_FALSE(solidMesh(cube.get(), solid, 0));  // not a brep or extrusion
    Solid s;
    ASSERT_TRUE(closedSolid(&brep, s));  // the solid mesher wins
    // A volume of 1 rules out the display mesher's box, whose volume would be 8.
    EXPECT_NEAR(s.volume(), 1.0, 1e-9);
    setObjectMeshers({});
}

bool lateDisplay(const Geometry& object, Mesh& mesh, const DisplayMeshing& how) {
    // Waits out the deadline and then still reports success, so the lateness has to be noticed by
    // the caller. It spins until the deadline passes, so it must be lent only together with one
    // that is near.
    while (std::chrono::steady_clock::now() <= how.deadline) {
    }
    return fakeDisplay(object, mesh);
}

TEST(ObjectMeshes, CarriedWholeMeshesAndTheDeadline) {
    setObjectMeshers({fakeDisplay, fakeSolid});
    // A lone mesh on the first face is the whole brep's: it is used as it is.
    Brep brep;
    brep.faces.resize(3);
    // Only the first of three faces has a mesh. A largest x of 1 shows that this mesh was used,
    // since the lent mesher would give 2.
    brep.faces[0].renderMesh = std::shared_ptr<MeshRecord>(record(test::unitCube()));
    Mesh m;
    EXPECT_TRUE(displayMesh(&brep, m));
    EXPECT_NEAR(m.bbox().max.x, 1, 1e-6);
    // An extrusion's carried mesh, likewise; without one it is meshed afresh.
    Extrusion extrusion;
    Mesh fresh;
    EXPECT_TRUE(displayMesh(&extrusion, fresh));
    EXPECT_NEAR(fresh.bbox().max.x, 2, 1e-6);
    // The record is shared with the brep's face, not copied.
    extrusion.renderMesh = brep.faces[0].renderMesh;
    Mesh carried;
    EXPECT_TRUE(displayMesh(&extrusion, carried));
    EXPECT_NEAR(carried.bbox().max.x, 1, 1e-6);

    // A fresh mesh that comes before its deadline is kept (the deadline is
    // far off: a slow or busy machine must not make it late), one that comes
    // after it is dropped.
    DisplayMeshing soon;
    soon.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    EXPECT_TRUE(displayMesherLent());
    EXPECT_TRUE(freshDisplayMesh(extrusion, fresh, DisplayMeshing{}));
    EXPECT_TRUE(freshDisplayMesh(extrusion, fresh, soon));
    // Only the mesher that receives the meshing settings is lent here, because it needs to see the
    // deadline it is to overrun.
    setObjectMeshers({.displayWith = lateDisplay});
    soon.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    EXPECT_FALSE(freshDisplayMesh(extrusion, fresh, soon));
    // The mesh was filled by the calls above, so a late result must clear it and not leave old
    // triangles behind.
    EXPECT_TRUE(fresh.empty());
    setObjectMeshers({});
    EXPECT_FALSE(displayMesherLent());
    // The extrusion still carries a mesh, yet the call fails: a fresh mesh comes only from a lent
    // mesher, with no falling back on the carried one.
    EXPECT_FALSE(freshDisplayMesh(extrusion, fresh, DisplayMeshing{}));
}

}  // namespace
}  // namespace gw
