/*
 * Checks a boundary-representation kernel by building small solids whose counts and volumes can be
 * worked out by hand, then comparing topology, validity, orientation and signed volume. Bodies
 * come from extruding trimmed planar regions, revolving profiles, converting triangle meshes,
 * adding records step by step, and expanding extrusion objects. Small helpers supply the shared
 * rectangle, box, cube mesh and holed profile, and each call builds a fresh object, so the tests
 * share no mutable state. Builders signal refusal with an empty pointer, which is why a result is
 * asserted before it is dereferenced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/nurbs/rev_surface.h"

namespace gw {
namespace {

constexpr double kPi = 3.141592653589793;

// Five points with the first repeated at the end make the loop closed. Reversing the list
// therefore changes only the winding: the curve still starts and ends at (x0, y0).
PolylineCurve rectangle(double x0, double y0, double x1, double y1, bool ccw, double z = 0) {
    std::vector<Point3> p{{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}};
    if (!ccw) std::reverse(p.begin(), p.end());
    return PolylineCurve(p);
}

// Two uses mean the edge joins two faces or closes a seam; one use means it is an open boundary.
int trimUses(const Brep& b, int edge) { return int(b.edges[size_t(edge)].trims.size()); }

// A 10 x 10 square with a centred 4 x 4 hole, extruded by 3, however the
// caller winds the loops, turns the plane or points the path.
struct HoleCase {
    // The flags vary only the input. The expected solid is the same for each combination, apart
    // from the side of the plane on which it lies, which follows the sign of dz.
    bool outerCcw, holeCcw, planeUp;
    double dz;
};

// Holds no state; it exists so that the test body can run once per HoleCase.
class SquareWithHole : public ::testing::TestWithParam<HoleCase> {};

TEST_P(SquareWithHole, ExtrudesToAnOutwardSolid) {
    const HoleCase c = GetParam();
    // The default plane is z = 0 facing +z, so a flip leaves the geometry in place and only turns
    // the normal.
    Plane plane;
    if (!c.planeUp) plane.flip();
    const PolylineCurve outer = rectangle(0, 0, 10, 10, c.outerCcw);
    const PolylineCurve hole = rectangle(3, 3, 7, 7, c.holeCcw);
    auto region = brepTrimmedPlane(plane, outer);
    ASSERT_TRUE(region);
    // The first argument is the face index. The region has a single face, so the hole goes to face
    // 0 as an inner loop beside the outer one.
    ASSERT_TRUE(region->newPlanarFaceLoop(0, LoopType::Inner, {&hole}));
    EXPECT_TRUE(region->isValid());
    EXPECT_FALSE(region->isSolid());

    auto solid = brepExtrude(*region, Vector3(0, 0, c.dz), true);
    ASSERT_TRUE(solid);
    // Two caps, four outer walls and four hole walls make 10 faces. The 8 profile corners give 8
    // edges at each end plus 8 along the path, so 24 edges, and 8 corners at each end give 16
    // vertices.
    EXPECT_EQ(solid->faces.size(), 10u);
    EXPECT_EQ(solid->edges.size(), 24u);
    EXPECT_EQ(solid->vertices.size(), 16u);
    EXPECT_TRUE(solid->isValid());
    EXPECT_TRUE(solid->isSolid());
    // The orientation is 1 when the faces point outward, -1 when they point inward and 0 when the
    // body is not a solid.
    EXPECT_EQ(solid->solidOrientation(), 1);
    // The area is 10 x 10 - 4 x 4 = 84, so a path of 3 in either direction encloses 252. The
    // volume is signed, so a positive result for negative dz also proves the faces were turned
    // outward.
    EXPECT_NEAR(solid->volume(), 84.0 * std::fabs(c.dz), 1e-9);
    // Mated means the edge is shared by two different faces. Flat walls have no seam, and a closed
    // solid has no boundary trims.
    for (const auto& t : solid->trims) EXPECT_EQ(t.type, TrimType::Mated);
    // No face is left marked reversed: each surface's own normal points out,
    // so the bottom face's surface faces away from the path.
    for (const auto& f : solid->faces) EXPECT_FALSE(f.reversed);
    // Face 0 is the region's own face, kept as the cap at the start of the path.
    const Surface& bottom = *solid->surfaces[size_t(solid->faces[0].surface)];
    const Vector3 n = bottom.normalAt(bottom.domain(0).mid(), bottom.domain(1).mid());
    // The product makes the check independent of direction: with dz = 3 the normal must have
    // negative z, and with dz = -3 positive z.
    EXPECT_LT(n.z * c.dz, 0);
}

// The first case is the plain one. The next four each change one input: hole winding, outer
// winding, plane direction, path direction. The last changes all four together, which would expose
// two corrections that cancel each other out.
INSTANTIATE_TEST_SUITE_P(Windings, SquareWithHole,
                         ::testing::Values(HoleCase{true, false, true, 3}, HoleCase{true, true, true, 3},
                                           HoleCase{false, false, true, 3}, HoleCase{true, false, false, 3},
                                           HoleCase{true, false, true, -3}, HoleCase{false, true, false, -3}));

// A 2 x 3 x 4 box with one corner at the origin, so its volume is 24. It returns null if the
// region cannot be built, and callers assert on that.
std::unique_ptr<Brep> box234() {
    const PolylineCurve r = rectangle(0, 0, 2, 3, true);
    auto region = brepTrimmedPlane(Plane(), r);
    if (!region) return nullptr;
    return brepExtrude(*region, Vector3(0, 0, 4), true);
}

TEST(BrepExtrude, BoxCountsVolumeAndFlip) {
    auto box = box234();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->vertices.size(), 8u);
    EXPECT_EQ(box->edges.size(), 12u);
    EXPECT_EQ(box->faces.size(), 6u);
    // Each of the 6 faces has one loop of 4 trims, giving 24 trims, which is two for each of the
    // 12 edges.
    EXPECT_EQ(box->trims.size(), 24u);
    EXPECT_EQ(box->loops.size(), 6u);
    for (size_t e = 0; e < box->edges.size(); ++e) EXPECT_EQ(trimUses(*box, int(e)), 2);
    for (const auto& v : box->vertices) EXPECT_EQ(v.edges.size(), 3u);
    EXPECT_TRUE(box->isValid());
    EXPECT_TRUE(box->isSolid());
    EXPECT_NEAR(box->volume(), 24.0, 1e-12);
    EXPECT_EQ(box->solidOrientation(), 1);
    const BoundingBox bb = box->boundingBox();
    EXPECT_NEAR(bb.min.z, 0, 1e-12);
    EXPECT_NEAR(bb.max.z, 4, 1e-12);

    // Flipping turns the faces inward without moving anything, so the body stays closed while its
    // orientation and volume change sign.
    box->flip();
    EXPECT_TRUE(box->isSolid());
    EXPECT_EQ(box->solidOrientation(), -1);
    EXPECT_NEAR(box->volume(), -24.0, 1e-12);
}

TEST(BrepExtrude, WithoutCapIsOpen) {
    const PolylineCurve r = rectangle(0, 0, 2, 3, true);
    auto region = brepTrimmedPlane(Plane(), r);
    ASSERT_TRUE(region);
    // Without the cap flag only the far end is left open: the region's own face and four walls
    // remain, which makes 5 faces.
    auto open = brepExtrude(*region, Vector3(0, 0, 4), false);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->faces.size(), 5u);
    EXPECT_TRUE(open->isValid());
    EXPECT_FALSE(open->isSolid());
    EXPECT_EQ(open->solidOrientation(), 0);
    EXPECT_FALSE(brepExtrude(*region, Vector3(1, 0, 0), true));  // path in the face's plane
}

TEST(BrepExtrude, CircleGivesCylinder) {
    const double r = 2, h = 5;
    // The centre is away from the origin so that a volume computed relative to the origin has to
    // cancel the offset correctly.
    const ArcCurve circle(Circle(Point3(1, -1, 0), r));
    auto disc = brepTrimmedPlane(Plane(), circle);
    ASSERT_TRUE(disc);
    EXPECT_TRUE(disc->isValid());
    EXPECT_NEAR(disc->volume(), 0, 1e-9);  // a flat face in z = 0 encloses nothing
    auto cyl = brepExtrude(*disc, Vector3(0, 0, h), true);
    ASSERT_TRUE(cyl);
    // Two discs and one wall. The circle is a single closed edge with one vertex, so each end adds
    // one vertex, and the seam joins the two.
    EXPECT_EQ(cyl->faces.size(), 3u);
    EXPECT_EQ(cyl->edges.size(), 3u);  // two circles and the wall's seam
    EXPECT_EQ(cyl->vertices.size(), 2u);
    EXPECT_TRUE(cyl->isValid());
    EXPECT_TRUE(cyl->isSolid());
    EXPECT_EQ(cyl->solidOrientation(), 1);
    const double exact = kPi * r * r * h;
    // The tolerance scales with the size of the result: the exact volume is 20 pi, about 62.83, so
    // the allowed error is about 6e-5.
    EXPECT_NEAR(cyl->volume(), exact, 1e-6 * exact);
    int seams = 0;
    for (const auto& t : cyl->trims) seams += t.type == TrimType::Seam;
    // The wall runs along its seam edge twice, once on each side of its parameter rectangle, so
    // one seam edge gives two seam trims.
    EXPECT_EQ(seams, 2);
}

TEST(BrepExtrude, ObliquePathKeepsVolume) {
    const PolylineCurve r = rectangle(0, 0, 2, 3, true);
    auto region = brepTrimmedPlane(Plane(), r);
    ASSERT_TRUE(region);
    // Only the part of the path along the plane's normal counts: the base area 6 times the height
    // 4 is 24, and the sideways shift of (1.5, -0.5) adds nothing.
    auto prism = brepExtrude(*region, Vector3(1.5, -0.5, 4), true);
    ASSERT_TRUE(prism);
    EXPECT_TRUE(prism->isValid());
    EXPECT_TRUE(prism->isSolid());
    EXPECT_NEAR(prism->volume(), 24.0, 1e-9);
}

TEST(BrepTrimmedPlane, RefusesOpenOrOffPlaneBoundary) {
    // Three corners of a square with no return to the start, so the curve lies in the plane but
    // bounds no region.
    const PolylineCurve open(std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    EXPECT_FALSE(brepTrimmedPlane(Plane(), open));
    // The loop is closed, but it floats 0.5 above the plane z = 0.
    const PolylineCurve lifted = rectangle(0, 0, 1, 1, true, 0.5);
    EXPECT_FALSE(brepTrimmedPlane(Plane(), lifted));
    auto square = brepTrimmedPlane(Plane(), rectangle(0, 0, 1, 1, true));
    ASSERT_TRUE(square);
    EXPECT_EQ(square->edges.size(), 4u);
    EXPECT_EQ(square->loops[0].type, LoopType::Outer);
    // Nothing is joined to the lone face yet, so each of its edges has one trim and counts as
    // boundary.
    for (const auto& t : square->trims) EXPECT_EQ(t.type, TrimType::Boundary);
    // A hole that does not close is refused and adds nothing.
    EXPECT_FALSE(square->newPlanarFaceLoop(0, LoopType::Inner, {&open}));
    EXPECT_EQ(square->loops.size(), 1u);
}

// Revolutions about the z axis, with the enclosed volume by Pappus.
TEST(BrepRevSurface, WasherFromClosedProfile) {
    RevSurface rs;
    // The profile is a unit square in the xz plane between radius 2 and radius 3. It does not
    // touch the axis, so the result is a ring.
    rs.profile = std::make_unique<PolylineCurve>(
        std::vector<Point3>{{2, 0, 0}, {3, 0, 0}, {3, 0, 1}, {2, 0, 1}, {2, 0, 0}});
    auto b = brepRevSurface(rs, true, true);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->faces.size(), 1u);  // a closed profile has no ends to cap
    EXPECT_TRUE(b->isValid());
    EXPECT_TRUE(b->isSolid());
    // Pappus: the area 1 times the path of its centroid at radius 2.5 gives 5 pi, about 15.71.
    const double exact = 2 * kPi * 2.5 * 1.0;
    // The sign is left open here, because it depends on which way the profile runs; the
    // orientation is only required to be nonzero.
    EXPECT_NEAR(std::fabs(b->volume()), exact, 1e-6 * exact);
    EXPECT_NE(b->solidOrientation(), 0);
}

TEST(BrepRevSurface, CapsCloseAnOpenProfileOffTheAxis) {
    RevSurface rs;
    // A line parallel to the axis at radius 1 sweeps the side of a cylinder of height 2, whose two
    // ends are open circles.
    rs.profile = std::make_unique<LineCurve>(Point3(1, 0, 0), Point3(1, 0, 2));
    auto bare = brepRevSurface(rs, false, false);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->isSolid());
    // Each flag caps one end of the profile. One cap gives two faces and still leaves a hole, so
    // the body must not count as solid.
    auto half = brepRevSurface(rs, true, false);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->faces.size(), 2u);
    EXPECT_FALSE(half->isSolid());

    auto b = brepRevSurface(rs, true, true);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->faces.size(), 3u);
    EXPECT_TRUE(b->isValid());
    EXPECT_TRUE(b->isSolid());
    int arcs = 0;
    // The two rims must be stored as true arcs and not as general curves; the cast gives null for
    // the seam, which is no arc.
    for (const auto& c : b->curves3d) arcs += ArcCurve::cast(c.get()) != nullptr;
    EXPECT_EQ(arcs, 2);
    const double exact = kPi * 1 * 1 * 2;
    EXPECT_NEAR(std::fabs(b->volume()), exact, 1e-6 * exact);
    EXPECT_NE(b->solidOrientation(), 0);
}

TEST(BrepRevSurface, ProfileEndsOnTheAxisCloseAtPoles) {
    RevSurface rs;
    // The path goes out along the bottom, up the side and back to the axis, so a single face
    // sweeps the entire cylinder of radius 1 and height 2.
    rs.profile = std::make_unique<PolylineCurve>(std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {1, 0, 2}, {0, 0, 2}});
    auto b = brepRevSurface(rs, true, true);
    ASSERT_TRUE(b);
    // Both caps are requested, but the profile ends have radius 0 and leave no opening, so no face
    // is added.
    EXPECT_EQ(b->faces.size(), 1u);
    int singular = 0;
    // A profile end on the axis shrinks a whole side of the parameter rectangle to one point. That
    // side still needs a trim to close the loop in 2-D, and the trim is singular because it has no
    // edge.
    for (const auto& t : b->trims) singular += t.type == TrimType::Singular;
    EXPECT_EQ(singular, 2);
    EXPECT_TRUE(b->isValid());
    EXPECT_TRUE(b->isSolid());
    EXPECT_NEAR(std::fabs(b->volume()), 2 * kPi, 1e-6 * 2 * kPi);
}

// The unit cube as six quads, or five when the x = 1 side is left out to make an open mesh.
MeshRecord cubeMesh(bool closed) {
    MeshRecord m;
    // The bits of the index are the coordinates: bit 0 is x, bit 1 is y and bit 2 is z, so vertex
    // 5 is (1, 0, 1). The quads below rely on this numbering.
    for (int i = 0; i < 8; ++i) m.addVertex(Point3(i & 1, (i >> 1) & 1, (i >> 2) & 1));
    // Quads wound counter-clockwise seen from outside.
    m.addQuad(0, 2, 3, 1);  // z = 0
    m.addQuad(4, 5, 7, 6);  // z = 1
    m.addQuad(0, 1, 5, 4);  // y = 0
    m.addQuad(2, 6, 7, 3);  // y = 1
    m.addQuad(0, 4, 6, 2);  // x = 0
    if (closed) m.addQuad(1, 3, 7, 5);  // x = 1
    return m;
}

TEST(BrepFromMesh, ClosedCubeIsSolid) {
    auto b = brepFromMesh(cubeMesh(true));
    ASSERT_TRUE(b);
    // Each quad becomes two triangular faces, so 12 faces. The cube's 12 edges plus one diagonal
    // for each of 6 quads make 18 edges.
    EXPECT_EQ(b->faces.size(), 12u);
    EXPECT_EQ(b->edges.size(), 18u);
    EXPECT_EQ(b->vertices.size(), 8u);
    EXPECT_TRUE(b->isValid());
    EXPECT_TRUE(b->isSolid());
    EXPECT_NEAR(b->volume(), 1.0, 1e-12);
    EXPECT_EQ(b->solidOrientation(), 1);
    // Edges and vertices come straight from the mesh points, so nothing had to be approximated and
    // the tolerances are exactly zero.
    for (const auto& v : b->vertices) EXPECT_EQ(v.tolerance, 0);
    for (const auto& e : b->edges) EXPECT_EQ(e.tolerance, 0);
}

TEST(BrepFromMesh, OpenMeshIsNotSolidAndEmptyGivesNone) {
    auto b = brepFromMesh(cubeMesh(false));
    ASSERT_TRUE(b);
    // Five quads give 10 triangles. The missing side leaves four edges with one trim each, so the
    // body is valid but not solid.
    EXPECT_EQ(b->faces.size(), 10u);
    EXPECT_TRUE(b->isValid());
    EXPECT_FALSE(b->isSolid());
    EXPECT_EQ(b->solidOrientation(), 0);
    EXPECT_FALSE(brepFromMesh(MeshRecord{}));
}

// Right-angled triangles whose corners carry float rounding (as a gem's
// facets do): the side meant to run along the parameter rectangle's side
// lies on it exactly and says so, and the rectangle fits the triangle.
TEST(BrepFromMesh, TrimsAlongTheRectangleSidesCarryTheirIsoFlag) {
    MeshRecord m;
    // The corner at (x, 0.218..) is off the right angle by the float step.
    const float x = 0.5266113f, y = 0.21812955f;
    m.addVertex(Point3(0, 0, 0.1477654));
    m.addVertex(Point3(x, 0, 0.1477654));
    // One float step smaller than x, so the side from vertex 1 to vertex 2 is not quite
    // perpendicular to the first side.
    m.addVertex(Point3(std::nextafter(x, 0.f), y, 0.1477654));
    m.addTriangle(0, 1, 2);
    auto b = brepFromMesh(m);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->trims.size(), 3u);
    const auto& srf = *b->surfaces[size_t(b->faces[0].surface)];
    std::vector<TrimIso> isos;
    for (const BrepTrim& t : b->trims) {
        isos.push_back(t.iso);
        // Every trim stays inside the rectangle, touching it where it runs along it.
        const auto& c = *b->curves2d[size_t(t.curve2d)];
        // For these straight trims, testing both end points is enough: a segment whose ends lie in
        // a rectangle lies wholly inside it.
        for (const Point3& p : {c.pointAtStart(), c.pointAtEnd()}) {
            EXPECT_TRUE(srf.domain(0).includes(p.x) && srf.domain(1).includes(p.y)) << p.x << " " << p.y;
        }
    }
    // The trims follow the triangle's sides in order: the first runs along the bottom, the second
    // up the right side in spite of the rounding, and the slanted one follows no side.
    EXPECT_EQ(isos, (std::vector<TrimIso>{TrimIso::South, TrimIso::East, TrimIso::None}));
    EXPECT_TRUE(b->isValid());
}

TEST(Brep, CompactAfterRemovingAFace) {
    auto box = box234();
    ASSERT_TRUE(box);
    // Marking alone leaves the face in the list; compact() removes it with whatever only it used
    // and renumbers the remaining indices.
    box->faces[2].surface = -1;  // marks the face deleted
    ASSERT_TRUE(box->compact());
    EXPECT_EQ(box->faces.size(), 5u);
    EXPECT_EQ(box->surfaces.size(), 5u);
    EXPECT_EQ(box->loops.size(), 5u);
    // The removed face takes its loop, its 4 trims and their 4 parameter curves with it, so 24
    // becomes 20.
    EXPECT_EQ(box->trims.size(), 20u);
    EXPECT_EQ(box->curves2d.size(), 20u);
    EXPECT_EQ(box->edges.size(), 12u);  // every box edge still bounds another face
    EXPECT_EQ(box->curves3d.size(), 12u);
    EXPECT_EQ(box->vertices.size(), 8u);
    EXPECT_TRUE(box->isValid());
    EXPECT_FALSE(box->isSolid());
    int boundary = 0;
    for (size_t e = 0; e < box->edges.size(); ++e) boundary += trimUses(*box, int(e)) == 1;
    // The four edges round the removed face have lost one of their two trims; the other eight
    // still have both.
    EXPECT_EQ(boundary, 4);

    // Dropping a lone face takes its edges, vertices and curves with it.
    auto two = brepFromMesh(cubeMesh(true));
    ASSERT_TRUE(two);
    // Only face 0 survives, a single triangle, so three edges and three vertices must remain out
    // of 18 and 8.
    for (size_t f = 1; f < two->faces.size(); ++f) two->faces[f].surface = -1;
    ASSERT_TRUE(two->compact());
    EXPECT_EQ(two->faces.size(), 1u);
    EXPECT_EQ(two->edges.size(), 3u);
    EXPECT_EQ(two->vertices.size(), 3u);
    EXPECT_EQ(two->curves3d.size(), 3u);
    EXPECT_TRUE(two->isValid());
}

TEST(Brep, BrokenRecordsAreInvalid) {
    // Each block below damages its own copy in one place, so a failure points to one rule and the
    // damage does not add up. The first check makes sure the undamaged box passes.
    auto box = box234();
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->isValid());
    {
        Brep b(*box);
        // An index past the end of the trim list. The validity check has to test the range before
        // it follows the index.
        b.loops[0].trims[1] = int(b.trims.size()) + 5;
        EXPECT_FALSE(b.isValid());
    }
    {
        // Move one trim's 2-D curve away: the loop no longer closes.
        Brep b(*box);
        const int t = b.loops[0].trims[0];
        ASSERT_TRUE(b.curves2d[size_t(b.trims[size_t(t)].curve2d)]->transform(Xform::translation(0, 1, 0)));
        EXPECT_FALSE(b.isValid());
    }
    {
        Brep b(*box);
        // A point inside the box, well away from the edge ends that are supposed to meet at this
        // vertex.
        b.vertices[0].point = Point3(0.5, 0.5, 0.5);  // edges no longer end there
        EXPECT_FALSE(b.isValid());
    }
    {
        Brep b(*box);
        // The flag says whether the trim runs against its edge, and so which edge vertex comes
        // first. Flipping it alone leaves the stored vertex order contradicting the edge.
        b.trims[0].reversed3d = !b.trims[0].reversed3d;  // vertices disagree with the edge
        EXPECT_FALSE(b.isValid());
    }
    {
        Brep b(*box);
        b.edges[0].curve3d = 99;
        EXPECT_FALSE(b.isValid());
    }
}

TEST(Brep, CopyIsDeepAndTransformMovesGeometry) {
    auto box = box234();
    ASSERT_TRUE(box);
    // The copy must own its curves and surfaces. If it shared them, moving it would also move the
    // original, which the comparisons below would reveal.
    Brep copy(*box);
    ASSERT_TRUE(copy.transform(Xform::translation(10, 0, 0)));
    EXPECT_TRUE(copy.isValid());
    EXPECT_NEAR(copy.volume(), 24.0, 1e-9);
    EXPECT_NEAR(copy.boundingBox().min.x, box->boundingBox().min.x + 10, 1e-12);
    EXPECT_NEAR(copy.vertices[0].point.x, box->vertices[0].point.x + 10, 1e-12);
    EXPECT_NEAR(box->curves3d[0]->pointAtStart().x, copy.curves3d[0]->pointAtStart().x - 10, 1e-12);
    // 2-D trim curves stay where they were.
    EXPECT_EQ(box->curves2d[0]->pointAtStart(), copy.curves2d[0]->pointAtStart());

    // A mirror turns the solid inside out.
    ASSERT_TRUE(copy.transform(Xform::mirror(Point3(0, 0, 0), Vector3(1, 0, 0))));
    // The mirror reverses handedness and the faces are not flipped to make up for it, so the
    // volume of 24 becomes -24.
    EXPECT_NEAR(copy.volume(), -24.0, 1e-9);
}

TEST(Brep, NewFaceFromSurfaceIsBoundedByItsRectangle) {
    const PlaneSurface ps(Plane(), Interval(0, 2), Interval(0, 1));
    Brep b;
    // Passing a surface builds the whole face: an outer loop with its edges, vertices and trims
    // along the sides of the surface's domain.
    const int f = b.newFace(ps);
    ASSERT_EQ(f, 0);
    EXPECT_EQ(b.edges.size(), 4u);
    EXPECT_EQ(b.vertices.size(), 4u);
    ASSERT_EQ(b.loops[0].trims.size(), 4u);
    // Counter-clockwise round the parameter rectangle, starting with the bottom side.
    const TrimIso want[4] = {TrimIso::South, TrimIso::East, TrimIso::North, TrimIso::West};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b.trims[size_t(b.loops[0].trims[size_t(k)])].iso, want[k]);
    EXPECT_TRUE(b.isValid());
    b.setTolerancesAndFlags();
    // Recomputing the tolerances and flags must leave a good face good, and exact straight edges
    // must come out with practically no tolerance.
    EXPECT_TRUE(b.isValid());
    for (const auto& e : b.edges) EXPECT_LT(e.tolerance, 1e-12);

    // A cylinder closed round its u direction: east and west share a seam.
    RevSurface rs;
    rs.profile = std::make_unique<LineCurve>(Point3(1, 0, 0), Point3(1, 0, 2));
    Brep c;
    ASSERT_EQ(c.newFace(rs), 0);
    // Two circles and one seam, with one vertex on each circle. The seam edge serves both the west
    // and the east side, hence two seam trims.
    EXPECT_EQ(c.edges.size(), 3u);
    EXPECT_EQ(c.vertices.size(), 2u);
    EXPECT_TRUE(c.isValid());
    int seams = 0;
    for (const auto& t : c.trims) seams += t.type == TrimType::Seam;
    EXPECT_EQ(seams, 2);
}

TEST(Brep, StepBuildersKeepCrossIndices) {
    Brep b;
    const int v0 = b.newVertex(Point3(0, 0, 0)), v1 = b.newVertex(Point3(1, 0, 0));
    const int c3 = b.addCurve3d(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 0, 0)));
    const int e = b.newEdge(v0, v1, c3);
    // Only vertices 0 and 1 exist, so the call fails with -1. The vertex lists checked below show
    // that it left no half-made edge behind.
    EXPECT_EQ(b.newEdge(v0, 7, c3), -1);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(b.vertices[0].edges, std::vector<int>{0});
    EXPECT_EQ(b.vertices[1].edges, std::vector<int>{0});
    const int s = b.addSurface(std::make_unique<PlaneSurface>(Plane(), Interval(0, 1), Interval(0, 1)));
    // Passing a surface index creates a face without any loops; the caller adds them, unlike the
    // overload that takes a surface.
    const int f = b.newFace(s);
    const int inner = b.newLoop(LoopType::Inner, f);
    const int outer = b.newLoop(LoopType::Outer, f);
    // The inner loop was created first, so it has the lower index, yet the face must still list
    // the outer loop first.
    EXPECT_EQ(b.faces[0].loops, (std::vector<int>{outer, inner}));  // outer first
    // Runs from (1, 0) back to (0, 0), against the edge, to match the reversed trim made from it
    // below.
    auto l2 = std::make_unique<LineCurve>(Point3(1, 0, 0), Point3(0, 0, 0));
    // Trim curves live in the parameter plane, so the line is marked two-dimensional before it is
    // handed over.
    l2->dim = 2;
    const int c2 = b.addCurve2d(std::move(l2));
    const int t = b.newTrim(e, true, outer, c2);
    ASSERT_EQ(t, 0);
    EXPECT_EQ(b.edges[0].trims, std::vector<int>{0});
    EXPECT_EQ(b.loops[size_t(outer)].trims, std::vector<int>{0});
    // The trim runs against its edge, so it starts at the edge's end vertex and finishes at its
    // start vertex.
    EXPECT_EQ(b.trims[0].vertex[0], v1);
    EXPECT_EQ(b.trims[0].vertex[1], v0);
    const int st = b.newSingularTrim(v0, inner, TrimIso::South, c2);
    EXPECT_EQ(b.trims[size_t(st)].type, TrimType::Singular);
    // A singular trim sits at one vertex and has no 3-D edge, which -1 records.
    EXPECT_EQ(b.trims[size_t(st)].edge, -1);
    b.setTrimTypeFlags();
    // The type is derived from use: edge 0 has a single trim, so it lies on a boundary.
    EXPECT_EQ(b.trims[0].type, TrimType::Boundary);
}

// --- extrusion objects ---

Extrusion squareWithHoleExtrusion() {
    Extrusion x;
    x.profiles.push_back(std::make_unique<PolylineCurve>(rectangle(0, 0, 10, 10, true)));
    x.profiles.push_back(std::make_unique<PolylineCurve>(rectangle(3, 3, 7, 7, false)));
    x.pathStart = Point3(0, 0, 0);
    x.pathEnd = Point3(0, 0, 3);
    x.capStart = x.capEnd = true;
    return x;
}

TEST(Extrusion, CappedProfilesGiveTheSolid) {
    const Extrusion x = squareWithHoleExtrusion();
    EXPECT_TRUE(x.isValid());
    EXPECT_TRUE(x.isSolid());
    // The value 3 stands for both ends being capped.
    EXPECT_EQ(x.isCapped(), 3);
    auto b = x.brepForm();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->faces.size(), 10u);
    EXPECT_TRUE(b->isSolid());
    EXPECT_TRUE(b->isValid());
    EXPECT_NEAR(b->volume(), 252.0, 1e-9);

    struct Caps {
        bool start, end;
        size_t faces;
    };
    for (const Caps c : {Caps{true, false, 9}, Caps{false, true, 9}, Caps{false, false, 8}}) {
        Extrusion y = x;
        y.capStart = c.start;
        y.capEnd = c.end;
        EXPECT_FALSE(y.isSolid());
        auto o = y.brepForm();
        ASSERT_TRUE(o);
        // The eight walls are always there, four outside and four in the hole, and each cap adds
        // one face: 9 with either cap, 8 with none.
        EXPECT_EQ(o->faces.size(), c.faces);
        EXPECT_TRUE(o->isValid());
        EXPECT_FALSE(o->isSolid());
    }
}

// Files keep profiles as two-dimensional curves: circles as arcs or as
// rational NURBS curves. A cylinder and a pipe along x (so the profile
// plane is not the world's xy plane) give their solids and boxes.
TEST(Extrusion, RoundProfilesKeptInTwoDimensionsGiveTheirSolids) {
    const auto arc = [](double r) {
        auto c = std::make_unique<ArcCurve>(Circle(Point3(0, 0, 0), r));
        c->dim = 2;
        return c;
    };
    // Copies the knots and weighted control points of a 3-D circle into a curve of dimension 2.
    // The circle lies in z = 0, so dropping z loses nothing.
    const auto nurbs = [&](double r) {
        NurbsCurve space;
        // EXPECT is used because a fatal assertion returns without a value, which does not compile
        // in a lambda that returns a curve.
        EXPECT_TRUE(ArcCurve(Circle(Point3(0, 0, 0), r)).nurbsForm(space));
        auto c = std::make_unique<NurbsCurve>(2, space.isRational(), space.order(), space.cvCount());
        c->knots() = space.knots();
        for (int i = 0; i < space.cvCount(); ++i) {
            double hw[4];
            space.cvHomogeneous(i, hw);
            c->setCVHomogeneous(i, hw);
        }
        return c;
    };
    const double pi = 3.141592653589793;
    for (const bool asNurbs : {false, true}) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(asNurbs ? "NURBS" : "arc") + (pipe ? " pipe" : " cylinder"));
            Extrusion x;
            x.profiles.push_back(asNurbs ? std::unique_ptr<Curve>(nurbs(3)) : std::unique_ptr<Curve>(arc(3)));
            if (pipe) {
                auto hole = asNurbs ? std::unique_ptr<Curve>(nurbs(2)) : std::unique_ptr<Curve>(arc(2));
                // The hole has to run against the outer circle, and both helpers produce circles
                // wound the same way.
                hole->reverse();
                x.profiles.push_back(std::move(hole));
            }
            x.pathStart = Point3(1, 0, 5);
            x.pathEnd = Point3(5, 0, 5);
            x.up = Vector3(0, 0, 1);
            x.capStart = x.capEnd = true;
            ASSERT_TRUE(x.isSolid());
            const BoundingBox box = x.boundingBox();
            ASSERT_TRUE(box.isValid());
            EXPECT_NEAR(box.min.x, 1, 1e-9);
            EXPECT_NEAR(box.max.x, 5, 1e-9);
            // The path lies at z = 5 and the outer radius is 3, so the box spans z from 2 to 8.
            // The hole does not affect it.
            EXPECT_NEAR(box.min.z, 2, 1e-6);
            EXPECT_NEAR(box.max.z, 8, 1e-6);
            const auto b = x.brepForm();
            ASSERT_TRUE(b);
            EXPECT_TRUE(b->isSolid());
            // The path is 4 long, so the cylinder has volume 36 pi, about 113.1, and the pipe,
            // with (9 - 4) in place of 9, has 20 pi, about 62.8.
            EXPECT_NEAR(std::fabs(b->volume()), pi * (9 - (pipe ? 4 : 0)) * 4, 0.1);
        }
    }
}

TEST(Extrusion, FrameAndSurfaceAgreeWithNurbsForm) {
    Extrusion x;
    x.profiles.push_back(std::make_unique<ArcCurve>(Circle(Point3(1, 2, 0), 1.5)));
    x.pathStart = Point3(1, 1, 1);
    x.pathEnd = Point3(5, 1, 1);  // along +x
    x.up = Vector3(0, 0, 1);
    // x axis = up x path direction = z x x = y; y = up; z = path.
    const Xform f = x.profileFrame();
    EXPECT_EQ(f * Point3(0, 0, 0), Point3(1, 1, 1));
    const Point3 px = f * Point3(1, 0, 0), py = f * Point3(0, 1, 0), pz = f * Point3(0, 0, 1);
    EXPECT_NEAR(distance(px, Point3(1, 2, 1)), 0, 1e-12);
    EXPECT_NEAR(distance(py, Point3(1, 1, 2)), 0, 1e-12);
    EXPECT_NEAR(distance(pz, Point3(2, 1, 1)), 0, 1e-12);

    // The second parameter is the distance along the path, which is 4 long here.
    EXPECT_EQ(x.domain(1), Interval(0, 4));
    NurbsSurface ns;
    ASSERT_TRUE(x.nurbsForm(ns));
    const Interval du = x.domain(0);
    for (double s : {0.0, 0.3, 0.71, 1.0})
        for (double v : {0.0, 1.7, 4.0}) {
            const double u = du.parameterAt(s);
            Vector3 d[3];
            ASSERT_TRUE(x.evaluate(u, v, 1, 0, d));
            // Both lie on the tube; the arc's NURBS form is parameterized
            // differently inside, but they meet at the ends.
            for (const Point3 p : {Point3(d[0]), ns.pointAt(u, v)}) {
                // The circle's centre (1, 2) in the profile maps to y = 1 + 1 = 2 and z = 1 + 2 =
                // 3, so points of the tube lie 1.5 from that line.
                EXPECT_NEAR(std::hypot(p.y - 2, p.z - 3), 1.5, 1e-9);
                EXPECT_NEAR(p.x, 1 + v, 1e-9);
            }
            if (s == 0 || s == 1) {
                EXPECT_NEAR(distance(Point3(d[0]), ns.pointAt(u, v)), 0, 1e-9);
            }
            // The array holds the point, then the derivatives in u and v. Because v measures
            // length, the v derivative is the unit path direction.
            EXPECT_NEAR((d[2] - Vector3(1, 0, 0)).length(), 0, 1e-12);
        }
    EXPECT_FALSE(x.isSolid());
    auto side = x.brepForm();  // uncapped: the tube alone
    ASSERT_TRUE(side);
    EXPECT_EQ(side->faces.size(), 1u);
    x.capStart = x.capEnd = true;
    auto solid = x.brepForm();
    ASSERT_TRUE(solid);
    EXPECT_TRUE(solid->isSolid());
    const double exact = kPi * 1.5 * 1.5 * 4;
    EXPECT_NEAR(solid->volume(), exact, 1e-6 * exact);
}

TEST(Extrusion, TransformMovesThePathAndKeepsTheProfile) {
    Extrusion x = squareWithHoleExtrusion();
    ASSERT_TRUE(x.transform(Xform::rotation(kPi / 2, Vector3(1, 0, 0))));
    // A quarter turn about x takes +z to -y, so the path end (0, 0, 3) lands on (0, -3, 0).
    EXPECT_NEAR(distance(x.pathEnd, Point3(0, -3, 0)), 0, 1e-12);
    auto b = x.brepForm();
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->volume(), 252.0, 1e-9);
    const BoundingBox bb = b->boundingBox();
    EXPECT_NEAR(bb.min.y, -3, 1e-9);
    // A shear across the path cannot keep the profile square to it.
    Xform shear;
    // Adds half of x to y. The path now runs along -y and stays put, but the profile's x direction
    // becomes (1, 0.5, 0), which is no longer perpendicular to it, so the transform must be
    // refused.
    shear.m[1][0] = 0.5;
    EXPECT_FALSE(x.transform(shear));
}

// Render meshes move with their objects; a copy made before keeps its own.
TEST(RenderMeshes, MoveWithTheirObject) {
    auto record = std::make_shared<MeshRecord>();
    record->addVertex(Point3(0, 0, 0));
    record->addVertex(Point3(1, 0, 0));
    record->addVertex(Point3(0, 1, 0));
    record->addTriangle(0, 1, 2);
    const Xform up = Xform::translation(0, 0, 5);

    Extrusion x = squareWithHoleExtrusion();
    // The extrusion, its copy and later the brep face are all given the same shared record, so a
    // transform that wrote into it would show up in the others.
    x.renderMesh = record;
    const Extrusion before = x;
    ASSERT_TRUE(x.transform(up));
    ASSERT_TRUE(x.renderMesh);
    EXPECT_NEAR(x.renderMesh->vertex(1).z, 5, 1e-12);
    EXPECT_EQ(before.renderMesh->vertex(1).z, 0);

    std::unique_ptr<Brep> brep = x.brepForm();
    ASSERT_TRUE(brep);
    // Reusing the record also shows that the extrusion's transform left it alone: had it been
    // moved already, the face's mesh would end at z = 10 instead of 5.
    brep->faces[0].renderMesh = record;
    const Brep copy = *brep;
    ASSERT_TRUE(brep->transform(up));
    EXPECT_NEAR(brep->faces[0].renderMesh->vertex(2).z, 5, 1e-12);
    EXPECT_EQ(copy.faces[0].renderMesh->vertex(2).z, 0);
}

}  // namespace
}  // namespace gw
