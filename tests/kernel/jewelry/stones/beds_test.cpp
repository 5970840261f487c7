/*
 * Checks how a point in space is tied to the metal that stones sit on. A Bed is built from a Brep
 * or a mesh and answers closest and facing with a hit: point, normal and face, where an earlier
 * hit can seed the next search. FaceMap turns lengths along a face into points, and the two edge
 * distance types measure how far a position is from the border of a face or a region. Projector
 * does the searches and rays on triangles. The last tests reach the same machinery through a
 * command run, where the model's objects are looked up by id and their beds are cached.
 */
#include <cmath>
#include <numbers>
#include <random>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

constexpr double kPi = std::numbers::pi;

class MeshersEnvironment : public ::testing::Environment {
public:
    // GoogleTest calls this once before the first test, so the meshers are in place before a bed
    // is built.
    void SetUp() override { kernel::lendObjectMeshers(); }
};
// Initialised before main, so the environment is registered before the tests start. GoogleTest
// owns the object and deletes it.
const ::testing::Environment* const kMeshers = ::testing::AddGlobalTestEnvironment(new MeshersEnvironment);

// For beds built from a Brep: their faces are found although this mesh is empty. The mesh beds
// further down hand over real triangles instead.
Bed::MeshMaker noMesh() {
    return [] { return Mesh(); };
}

// The face's corner lies at the origin with its normal along +z, so lengths along the face equal
// world x and y.
std::unique_ptr<Brep> planeFace(double w, double h) {
    auto brep = std::make_unique<Brep>();
    brep->newFace(PlaneSurface(Plane::worldXY(), Interval(0, w), Interval(0, h)));
    return brep;
}

// Revolves an upright line at x = r, which puts the seam at angle 0. With no caps the result is a
// single face.
std::unique_ptr<Brep> cylinder(double r, double h) {
    RevSurface rev;
    rev.profile = std::make_unique<LineCurve>(Point3(r, 0, 0), Point3(r, 0, h));
    return brepRevSurface(rev, false, false);
}

std::unique_ptr<Brep> disc(double r) {
    return brepTrimmedPlane(Plane::worldXY(), ArcCurve(Circle(Point3(0, 0, 0), r)));
}

// The tolerance applies to each coordinate, not to the distance between the points.
void expectNear(const Point3& a, const Point3& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(FaceMap, PlaneFaceLengthsAndCentre) {
    Bed bed;
    bed.build(*planeFace(10, 4), noMesh());
    ASSERT_EQ(bed.faces.size(), 1u);
    const FaceMap& map = bed.faces[0].map;
    EXPECT_NEAR(map.uLength(), 10, 1e-9);
    EXPECT_NEAR(map.vLength(), 4, 1e-9);
    Point3 p;
    Vector3 n, t;
    map.at(5, 2, p, n, t);
    expectNear(p, Point3(5, 2, 0), 1e-9);
    EXPECT_NEAR(n.z, 1, 1e-12);
    EXPECT_NEAR(t.x, 1, 1e-12);
}

TEST(FaceMap, ClosedCylinderWraps) {
    Bed bed;
    bed.build(*cylinder(2, 3), noMesh());
    ASSERT_EQ(bed.faces.size(), 1u);
    const FaceMap& map = bed.faces[0].map;
    const double T = map.uLength();
    // The true circumference is 12.566; 128 chords come out about 0.0013 shorter, well within the
    // 0.01.
    EXPECT_NEAR(T, 2 * kPi * 2, 0.01);  // chord error of 128 steps
    EXPECT_TRUE(map.closedU());
    Point3 a, b, c, d;
    Vector3 n, t;
    map.at(3.1, 1.2, a, n, t);
    // A length one turn further, or below zero, must land on the same point, so callers can step
    // across the seam without wrapping the value themselves.
    map.at(3.1 + T, 1.2, b, n, t);
    expectNear(a, b, 1e-9);
    map.at(-1, 1.2, c, n, t);
    map.at(T - 1, 1.2, d, n, t);
    expectNear(c, d, 1e-9);
}

TEST(Bed, SeededNearestCrossesTheSeam) {
    Bed bed;
    bed.build(*cylinder(2, 3), noMesh());
    // The seam's segments are no edge: a position next to it is as far from
    // the edge as the face's top and bottom allow.
    EXPECT_NEAR(bed.edgeDistance(0, {0.001, 1.5}), 1.5, 0.01);
    // The seed lies at angle 0.02 and the query at -0.03: about 0.1 apart on the metal, but nearly
    // a whole turn apart along the face's u length.
    const Bed::Hit seed = bed.closest(Point3(2 * std::cos(0.02), 2 * std::sin(0.02), 1.5));
    ASSERT_TRUE(seed.valid);
    ASSERT_EQ(seed.face, 0);
    // Just across the seam (angle -0.03).
    const Point3 q(2.1 * std::cos(-0.03), 2.1 * std::sin(-0.03), 1.5);
    const Bed::Hit h = bed.closest(q, &seed);
    ASSERT_TRUE(h.valid);
    // The chords of a 128-step ring lie up to 0.0006 inside the cylinder, so 1e-7 demands a point
    // on the surface itself.
    expectNear(h.point, Point3(2 * std::cos(-0.03), 2 * std::sin(-0.03), 1.5), 1e-7);
    EXPECT_NEAR(dot(h.normal, Vector3{std::cos(-0.03), std::sin(-0.03), 0}), 1, 1e-9);
}

TEST(Bed, SeedFarOutsideItsFaceFallsBackToTheSearch) {
    // A square as two triangular faces: 0 below the diagonal, 1 above it.
    Mesh square;
    square.addVertex(0, 0, 0);
    square.addVertex(2, 0, 0);
    square.addVertex(2, 2, 0);
    square.addVertex(0, 2, 0);
    square.addTri(0, 1, 2);
    square.addTri(0, 2, 3);
    // Each triangle becomes a face of its own, so the diagonal is an edge between two faces in one
    // plane.
    auto brep = brepFromMesh(toMeshRecord(square));
    ASSERT_TRUE(brep);
    Bed bed;
    bed.build(*brep, noMesh());
    const Bed::Hit seed = bed.closest(Point3(1.5, 0.5, 0.1));
    ASSERT_TRUE(seed.valid);
    const int below = seed.face;
    // 0.03 past the diagonal: the seeded answer on its own face stands.
    const double e = 0.03 / std::sqrt(2.0);
    Bed::Hit h = bed.closest(Point3(1 - e, 1 + e, 0.1), &seed);
    EXPECT_EQ(h.face, below);
    expectNear(h.point, Point3(1 - e, 1 + e, 0), 1e-9);
    // Far past it: the search over all faces takes the other triangle.
    h = bed.closest(Point3(0.5, 1.5, 0.1), &seed);
    ASSERT_TRUE(h.valid);
    EXPECT_NE(h.face, below);
    expectNear(h.point, Point3(0.5, 1.5, 0), 1e-9);
}

TEST(Bed, FaceWithoutMeshIsNeverChosen) {
    auto brep = std::make_unique<Brep>();
    brep->newFace(PlaneSurface(Plane::worldXY(), Interval(0, 4), Interval(0, 4)));
    brep->newFace(PlaneSurface(Plane(Point3(0, 0, 1), Vector3{0, 0, 1}), Interval(0, 4), Interval(0, 4)));
    Bed bed;
    bed.build(*brep, noMesh());
    ASSERT_EQ(bed.faces.size(), 2u);
    // 0.1 below the upper face and 0.9 above the lower one, so the upper face wins while it can be
    // searched.
    EXPECT_EQ(bed.closest(Point3(2, 2, 0.9)).face, 1);
    // An empty projector stands for a face that could not be meshed. The search has to skip it and
    // take the other face, although that one is farther away.
    bed.faces[1].projector = Projector();
    const Bed::Hit h = bed.closest(Point3(2, 2, 0.9));
    EXPECT_EQ(h.face, 0);
    EXPECT_NEAR(h.point.z, 0, 1e-9);
}

TEST(Bed, EdgeDistancesOnABedAndARegion) {
    Bed bed;
    bed.build(*planeFace(10, 4), noMesh());
    const Bed::Hit click = bed.closest(Point3(5, 2, 0.3));
    ASSERT_TRUE(click.valid);
    bed.outlined(click.face);
    // Positions are offsets from the click along the two axes given. {4, 0} means (9, 2), which is
    // 1 from the side at x = 10; {-20, 0} means (-15, 2), whose nearest point on the face is on
    // the edge x = 0.
    BedEdgeDistance edge{&bed, click.face, click.point, {1, 0, 0}, {0, 1, 0}, click};
    EXPECT_NEAR(edge({0, 0}), 2, 1e-6);      // the nearer long side
    EXPECT_NEAR(edge({4, 0}), 1, 1e-6);      // 1 from the short side
    EXPECT_NEAR(edge({-20, 0}), 0, 1e-6);    // clamped onto the face's edge
    // A bed whose face could not be meshed gives no hit: -1.
    Bed bare;
    bare.build(*planeFace(10, 4), noMesh());
    bare.faces[0].projector = Projector();
    bare.outlined(0);
    BedEdgeDistance none{&bare, 0, Point3(5, 2, 0), {1, 0, 0}, {0, 1, 0}, Bed::Hit{}};
    // -1 keeps "no hit" apart from 0, which is a position on the edge itself.
    EXPECT_EQ(none({0, 0}), -1);
    // A region: positive inside, negative outside, never beyond 5.
    Region region;
    region.paths = {{{0, 0}, {40, 0}, {40, 40}, {0, 40}}};
    BoundaryIndex index;
    ASSERT_TRUE(index.build(region, 1));
    RegionEdgeDistance inRegion{&region, &index};
    EXPECT_NEAR(inRegion({1, 20}), 1, 1e-9);
    EXPECT_NEAR(inRegion({-2, 20}), -2, 1e-9);
    // The centre is 20 from each side and the next point 30 outside; both are cut to 5, and the
    // sign still tells inside from outside.
    EXPECT_EQ(inRegion({20, 20}), 5);
    EXPECT_EQ(inRegion({-30, 20}), -5);
}

// The order of the corners decides the side the sheet faces: counterclockwise seen from above
// gives +z, and swapping two corners of each triangle gives -z.
Mesh sheet(double z, bool up, double half = 3) {
    Mesh m;
    m.addVertex(-half, -half, z);
    m.addVertex(half, -half, z);
    m.addVertex(half, half, z);
    m.addVertex(-half, half, z);
    if (up) {
        m.addTri(0, 1, 2);
        m.addTri(0, 2, 3);
    } else {
        m.addTri(0, 2, 1);
        m.addTri(0, 3, 2);
    }
    return m;
}

TEST(Bed, MeshBedAndFacing) {
    // A small sheet facing down just under the point, the plate above it
    // facing up.
    Mesh both = sheet(-1.2, false, 0.5);
    both.append(sheet(0, true));
    const MeshRecord record = toMeshRecord(both);
    Bed bed;
    bed.build(record, [&] { return both; });
    EXPECT_FALSE(bed.brep);
    // The point is 0.2 above the small sheet and 1 below the plate, so plain nearness picks the
    // small one.
    const Bed::Hit h = bed.closest(Point3(0.1, 0.1, -1));
    ASSERT_TRUE(h.valid);
    // A bed made from a mesh has no Brep faces to number, so a valid hit carries -1 here; validity
    // is told by the valid flag.
    EXPECT_EQ(h.face, -1);
    EXPECT_NEAR(h.normal.z, -1, 1e-9);
    EXPECT_NEAR(dot(h.tangent, h.normal), 0, 1e-12);
    EXPECT_NEAR(h.tangent.length(), 1, 1e-12);
    // Looking up from behind: the nearest metal faces away, the plate
    // ahead faces along the direction.
    const Bed::Hit f = bed.facing(Point3(0.1, 0.1, -1), Vector3{0, 0, 1});
    ASSERT_TRUE(f.valid);
    EXPECT_NEAR(f.point.z, 0, 1e-9);
    EXPECT_NEAR(f.normal.z, 1, 1e-9);
    // Nothing ahead: the nearest point although it faces away.
    Bed lone;
    const Mesh down = sheet(-1.2, false, 0.5);
    // The record still holds both sheets, but the hit comes from the mesh that the maker returns,
    // which has only the small one.
    lone.build(record, [&] { return down; });
    const Bed::Hit g = lone.facing(Point3(0.1, 0.1, -1), Vector3{0, 0, 1});
    ASSERT_TRUE(g.valid);
    EXPECT_NEAR(g.point.z, -1.2, 1e-6);
    EXPECT_NEAR(g.normal.z, -1, 1e-9);
}

TEST(Projector, RaysAndEmptyMeshes) {
    Projector p;
    p.build(sheet(0, true));
    EXPECT_EQ(p.ray(Point3(-5, 0, 0), Vector3{1, 0, 0}, 0), -1);  // in the plane
    EXPECT_NEAR(p.ray(Point3(0, 0, 2), Vector3{0, 0, -1}, 0), 2, 1e-12);
    EXPECT_NEAR(p.ray(Point3(0, 0, -2), Vector3{0, 0, 1}, 0), 2, 1e-12);  // both sides count
    // With 1e-6 as the last argument a hit at distance 0 does not count, so a ray can leave a
    // surface without meeting it at once.
    EXPECT_EQ(p.ray(Point3(0, 0, 0), Vector3{0, 0, 1}, 1e-6), -1);  // starts on it
    Projector empty;
    empty.build(Mesh());
    SurfaceHit h;
    EXPECT_FALSE(empty.closest(Point3(0, 0, 0), h));
    // The distance stays huge when nothing is found, so it loses a comparison with a real hit.
    EXPECT_EQ(h.distance, 1e150);
    EXPECT_EQ(empty.ray(Point3(0, 0, 0), Vector3{1, 0, 0}, 0), -1);
}

TEST(Projector, TwentyDegreeRule) {
    // One tilt on each side of the limit. Below 20 degrees the normal blended from the vertices is
    // kept, above it the triangle's own normal is used.
    for (double tiltDegrees : {10.0, 30.0}) {
        Mesh m = sheet(0, true);
        const double a = tiltDegrees * kPi / 180;
        m.normals.clear();
        for (int i = 0; i < 4; ++i) {
            m.normals.push_back(static_cast<float>(std::sin(a)));
            m.normals.push_back(0);
            m.normals.push_back(static_cast<float>(std::cos(a)));
        }
        Projector p;
        p.build(m);
        SurfaceHit h;
        // The query lies behind the sheet, yet the normal expected below still points to +z: it is
        // not turned toward the query.
        ASSERT_TRUE(p.closest(Point3(0.5, 0.2, -1), h));
        EXPECT_NEAR(h.distance, 1, 1e-12);
        if (tiltDegrees < 20) {
            EXPECT_NEAR(h.normal.x, std::sin(a), 1e-6);
        } else {
            EXPECT_NEAR(h.normal.z, 1, 1e-12);  // the face normal, on the vertex normals' side
        }
    }
}

TEST(Projector, TreeAnswersAsTheWalk) {
    // The finer sphere's tree is built on several threads.
    for (const int segments : {48, 160}) {
        const Mesh fine = Solid::sphere(Point3(0, 0, 0), 3, segments).mesh();
        Projector tree;
        tree.build(fine);
        // A fixed seed gives the same 400 points on each run. They fill a cube wider than the
        // sphere, so both inside and outside are tried.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> d(-5, 5);
        for (int i = 0; i < 400; ++i) {
            const Point3 q(d(rng), d(rng), d(rng));
            SurfaceHit a, b;
            ASSERT_TRUE(tree.closest(q, a));
            ASSERT_TRUE(tree.closestScan(q, b));
            // Compared without tolerance: the tree may only skip triangles that cannot win and
            // must settle ties as closestScan does.
            EXPECT_EQ(a.point, b.point) << segments;
            EXPECT_EQ(a.normal, b.normal) << segments;
            EXPECT_EQ(a.distance, b.distance) << segments;
        }
    }
    const Mesh m = Solid::sphere(Point3(0, 0, 0), 3, 48).mesh();
    Projector p;
    p.build(m);
    // On a vertex many triangles tie: the first wins both ways.
    const Point3 v = p.mesh.vertex(p.mesh.indices[40]);
    SurfaceHit a, b;
    p.closest(v + Vector3{0, 0, 0.5}, a);
    p.closestScan(v + Vector3{0, 0, 0.5}, b);
    // Tied triangles share the point and the distance, so a different winner could show only in
    // the normal.
    EXPECT_EQ(a.normal, b.normal);
}

std::string addMesh(Model& model, const Mesh& mesh) {
    return model.addObject(std::make_unique<MeshRecord>(toMeshRecord(mesh)), nullptr);
}

TEST_F(JewelryTest, PlaceSurfaceTurnsToTowardAndStonesAreNoMetal) {
    model.begin("gem");
    const std::string slab = addMesh(model, Solid::box(BoundingBox(Point3(-3, -3, -1), Point3(3, 3, 0))).mesh());
    auto r = run(nlohmann::json{{"toward", {0, 0, -1}}});
    const SurfaceHit h = requirePlaceSurface(*r, slab, Point3(0.3, 0.2, 0.5));
    // z = 0 shows that the hit stays on the slab's near top face and only its normal is turned to
    // "toward"; it does not move to the bottom at z = -1.
    EXPECT_NEAR(h.point.z, 0, 1e-9);
    EXPECT_NEAR(h.normal.z, -1, 1e-9);
    auto plain = run();
    EXPECT_NEAR(requirePlaceSurface(*plain, slab, Point3(0.3, 0.2, 0.5)).normal.z, 1, 1e-9);
    // An object that shows only a stone has no metal.
    const std::string stone = plain->addStone(makeStone("round", 0, 1.5, Xform::identity(), "gem"), 0, slab);
    try {
        metalMeshOf(*plain, stone);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "object " + stone + " has no surface to place on");
    }
    EXPECT_THROW(requirePlaceSurface(*plain, stone, Point3(0, 0, 0)), std::exception);
    // The failed object keeps an empty projector for the run.
    EXPECT_TRUE(projectorFor(*plain, stone).empty());
}

TEST_F(JewelryTest, BedsAreCachedByRevision) {
    model.begin("gem");
    const std::string slab = addMesh(model, Solid::box(BoundingBox(Point3(-3, -3, -1), Point3(3, 3, 0))).mesh());
    auto r = run();
    auto a = bedFor(*r, slab);
    EXPECT_EQ(bedFor(*r, slab), a);
    // Marks a new revision of the slab, so the same run must not go on using the bed of the old
    // one.
    model.markChanged(slab);
    EXPECT_NE(bedFor(*r, slab), a);
    // An id that names no object ends in an error, not in an empty bed.
    EXPECT_THROW(bedFor(*r, "00000000-0000-0000-0000-000000000001"), std::exception);
}

}  // namespace
}  // namespace gw::testing
