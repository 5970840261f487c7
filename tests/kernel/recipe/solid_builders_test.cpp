/*
 * Checks the mesh and brep builders for extruded regions, revolved profiles and pipes, along with
 * the step from a mesh to a brep and to a metal body. Most tests build one small shape whose
 * vertex count, triangle count and volume can be worked out by hand, and compare the result with
 * those numbers. The mesh tests then pass their result to closedOutward, which decides whether it
 * bounds a solid, while the brep tests ask the brep itself. The small shape helpers are shared, so
 * changing their coordinates changes the expected numbers in several tests.
 */
#include "kernel/recipe/solid_builders.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "kernel/geometry/solid.h"
#include "kernel/nurbs/rev_surface.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/mesh_body.h"
#include "kernel/regions/region_islands.h"

namespace gw {
namespace {

// Closed (no open or non-manifold edge once coincident vertices are welded)
// and outward (positive volume).
::testing::AssertionResult closedOutward(Mesh mesh) {
    // A NaN or infinite coordinate has to be caught here, because the weld and the edge counts
    // below would say nothing useful about it.
    for (float v : mesh.positions)
        if (!std::isfinite(v)) return ::testing::AssertionFailure() << "a vertex is not finite";
    // The mesh is taken by value, so welding alters only this copy and a caller can still check
    // the vertex count of its own mesh. Vertices less than about 1e-6 apart are merged, which lets
    // two surfaces with separate vertices along a seam count as joined.
    mesh.weld(1e-6);
    size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    const double volume = mesh.signedVolume();
    // Written as !(volume > 0) so that a NaN volume fails as well as a zero or negative one. The
    // empty test matters because a mesh without triangles has no open edges either.
    if (mesh.empty() || open != 0 || nonManifold != 0 || !(volume > 0))
        return ::testing::AssertionFailure() << "open " << open << ", non-manifold " << nonManifold << ", volume " << volume;
    return ::testing::AssertionSuccess();
}

// Counter-clockwise when x0 < x1 and y0 < y1, the direction used here for an outer loop. A hole
// has to be reversed by the caller.
Loop2 square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// The hole is turned clockwise, opposite to the outline. The area is 100 - 16 = 84, the number the
// volume checks below are built on.
Region squareWithHole() {
    Loop2 hole = square(3, 3, 7, 7);
    std::reverse(hole.begin(), hole.end());
    return Region{{square(0, 0, 10, 10), hole}};
}

TEST(ExtrudeRegionMesh, SquareWithHole) {
    for (double h : {0.5, 2.0}) {
        const Mesh m = extrudeRegionMesh(squareWithHole(), 0, h);
        // The two loops have 8 corners, each present once at the bottom and once at the top.
        EXPECT_EQ(m.vertexCount(), 16u);
        // Each cap needs 8 + 2 - 2 = 8 triangles for 8 corners and one hole, so the caps take 16.
        // The 8 wall quads take 2 each, another 16.
        EXPECT_EQ(m.triangleCount(), 32u);
        EXPECT_NEAR(m.signedVolume(), 84 * h, 1e-4);
        EXPECT_TRUE(closedOutward(m));
        // Caps come first, a top then a bottom triangle: 16 of them.
        for (size_t t = 0; t < 16; ++t) {
            // Reads the corners in index order, since the winding is what gives a triangle its
            // facing.
            const Point3 a = m.vertex(m.indices[3 * t]), b = m.vertex(m.indices[3 * t + 1]), c = m.vertex(m.indices[3 * t + 2]);
            // The caps are flat in z, so the sign of this one component tells up from down.
            const double nz = cross(b - a, c - a).z;
            if (t % 2 == 0)
                EXPECT_GT(nz, 0) << t;
            else
                EXPECT_LT(nz, 0) << t;
        }
    }
}

TEST(ExtrudeRegionMesh, HeightsInEitherOrder) {
    // Positions and indices are compared exactly: swapped heights must give the same mesh, not one
    // turned inside out.
    const Mesh up = extrudeRegionMesh(squareWithHole(), 0, 2), down = extrudeRegionMesh(squareWithHole(), 2, 0);
    EXPECT_EQ(up.positions, down.positions);
    EXPECT_EQ(up.indices, down.indices);
}

TEST(ExtrudeRegionMesh, TwoIslandsShareNoVertex) {
    // Two unit squares with a gap of 2 between them, extruded over a height of 2, so the volume is
    // 2 * 1 * 2 = 4. Each island brings its own 8 vertices.
    const Region two{{square(0, 0, 1, 1), square(3, 0, 4, 1)}};
    const Mesh m = extrudeRegionMesh(two, -1, 1);
    EXPECT_EQ(m.vertexCount(), 16u);
    EXPECT_EQ(m.shellCount(), 2u);
    EXPECT_TRUE(closedOutward(m));
    EXPECT_NEAR(m.signedVolume(), 4, 1e-5);
    // One brep comes back for each island, where the mesh builder puts both islands into a single
    // mesh.
    EXPECT_EQ(extrudeRegionBreps(two, -1, 1).size(), 2u);
}

TEST(ExtrudeRegionMesh, CollinearOutlineAndTouchingHoleStayClosed) {
    // A comb with teeth, then a hole touching its outline at (0, 5).
    Loop2 comb{{0, 0}, {9, 0}, {9, 1}};
    // Runs from right to left, so the outline stays counter-clockwise. For t = 4 it adds (9, 4),
    // (8, 4), (8, 1), (7, 1). The tooth roots all lie on y = 1 and (9, 1) lies in the middle of a
    // straight side, which gives the cap triangulation many collinear corners to cope with.
    for (int t = 4; t >= 0; --t) {
        comb.push_back({2.0 * t + 1, 4});
        comb.push_back({2.0 * t, 4});
        if (t > 0) comb.push_back({2.0 * t, 1}), comb.push_back({2.0 * t - 1, 1});
    }
    EXPECT_TRUE(closedOutward(extrudeRegionMesh(Region{{comb}}, 0, 1)));
    // The outline carries (0, 5) as a corner of its own, and the clockwise hole starts at the same
    // point. The hole is a triangle of area 4 * 4 / 2 = 8, which leaves 92.
    const Region touching{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}}, {{0, 5}, {4, 7}, {4, 3}}}};
    const Mesh m = extrudeRegionMesh(touching, 0, 1);
    // Welded, the two walls through (0, 5) share their edge: a true pinch.
    // Unwelded, every edge has its two triangles.
    size_t open = 9, nonManifold = 9;
    // Called directly instead of through closedOutward, whose weld would merge the two edges at
    // the pinch. The counts start at 9, so a zero below must have been written by this call.
    m.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
    // With 5 outline corners and 3 hole corners, each cap has 8 + 2 - 2 = 8 triangles, and the 8
    // walls have 2 each.
    EXPECT_EQ(m.triangleCount(), 2u * 8u + 2u * 8u);
    EXPECT_NEAR(m.signedVolume(), 92, 1e-4);
}

// An empty region or a height that is not finite gives an empty result from both builders, not a
// failure the caller has to catch.
TEST(ExtrudeRegionMesh, NothingToExtrude) {
    EXPECT_TRUE(extrudeRegionMesh(Region{}, 0, 1).empty());
    EXPECT_TRUE(extrudeRegionBreps(Region{}, 0, 1).empty());
    EXPECT_TRUE(extrudeRegionMesh(squareWithHole(), 0, std::numeric_limits<double>::infinity()).empty());
    EXPECT_TRUE(extrudeRegionBreps(squareWithHole(), std::nan(""), 1).empty());
}

TEST(ExtrudeRegionBreps, SquareWithHoleIsAValidOutwardSolid) {
    // The heights are given from high to low on purpose. The solid must still face outward, and
    // its volume is 84 * 2 = 168.
    const auto breps = extrudeRegionBreps(squareWithHole(), 3, 1);
    ASSERT_EQ(breps.size(), 1u);
    EXPECT_TRUE(breps[0]->isValid());
    EXPECT_TRUE(breps[0]->isSolid());
    EXPECT_EQ(breps[0]->solidOrientation(), 1);
    EXPECT_NEAR(breps[0]->volume(), 168, 1e-6);
}

// A closed curve ends with a copy of its first point, so 4 corners become 5 points, while an open
// one keeps 4. With no points there is nothing to repeat and the closed curve stays empty.
TEST(PolylineCurve, ClosedRepeatsTheFirstPoint) {
    const auto c = polylineCurve(square(0, 0, 1, 2), 0.5, true);
    ASSERT_EQ(c->pointCount(), 5u);
    EXPECT_EQ(c->points.back(), Point3(0, 0, 0.5));
    EXPECT_EQ(polylineCurve(square(0, 0, 1, 2), 0.5, false)->pointCount(), 4u);
    EXPECT_EQ(polylineCurve({}, 0, true)->pointCount(), 0u);
}

// Points are (radius, height): from the axis out along the bottom, up the side and back to the
// axis at the top. Both ends have radius 0, which is what lets the revolved surface close without
// a cap. Reversed, the same outline runs from top to bottom.
Profile cylinderProfile(bool reversed) {
    Profile p;
    p.points = {{0, 0}, {1, 0}, {1, 2}, {0, 2}};
    if (reversed) std::reverse(p.points.begin(), p.points.end());
    return p;
}

TEST(RevolveMesh, OpenProfileIsAClosedCylinder) {
    // The direction of the profile must not decide the facing: both runs have to come out with
    // positive volume.
    for (bool reversed : {false, true}) {
        const Mesh m = revolveMesh(cylinderProfile(reversed), 6);
        // The two end points on the axis become one pole each and the other two become rings of 6:
        // 2 + 2 * 6 = 14.
        EXPECT_EQ(m.vertexCount(), 14u);
        // A fan of 6 at each pole and 6 side quads of 2 triangles: 6 + 12 + 6 = 24.
        EXPECT_EQ(m.triangleCount(), 24u);
        EXPECT_TRUE(closedOutward(m));
        // A hexagonal prism of circumradius 1 and height 2.
        EXPECT_NEAR(m.signedVolume(), 2 * 1.5 * std::sqrt(3.0), 1e-5);
    }
}

// Smaller or negative step counts are raised to 6, hence the same 14 vertices as above. Seven is
// kept and gives 2 + 2 * 7 = 16.
TEST(RevolveMesh, StepsAreAtLeastSix) {
    EXPECT_EQ(revolveMesh(cylinderProfile(false), 3).vertexCount(), 14u);
    EXPECT_EQ(revolveMesh(cylinderProfile(false), -5).vertexCount(), 14u);
    EXPECT_EQ(revolveMesh(cylinderProfile(false), 7).vertexCount(), 16u);
}

TEST(RevolveMesh, ClosedProfileIsATorusWithoutPoles) {
    Profile p;
    p.closed = true;
    // Twelve points, 30 degrees apart, on a circle of radius 1 centred 3 from the axis. The
    // smallest radius is 2, so no point meets the axis and no poles arise: 12 rings of 24
    // vertices, with 2 triangles for each vertex.
    for (int i = 0; i < 12; ++i) p.points.push_back({3 + std::cos(i * 0.5235987755982988), std::sin(i * 0.5235987755982988)});
    const Mesh m = revolveMesh(p, 24);
    EXPECT_EQ(m.vertexCount(), 12u * 24u);
    EXPECT_EQ(m.triangleCount(), 2u * 12u * 24u);
    EXPECT_TRUE(closedOutward(m));
}

// Two points are too few even though both lie on the axis. One NaN coordinate rejects the whole
// profile: the mesh comes back empty and the brep null.
TEST(RevolveMesh, TooShortOrNotFiniteIsEmpty) {
    Profile two;
    two.points = {{0, 0}, {0, 1}};
    EXPECT_TRUE(revolveMesh(two, 12).empty());
    Profile bad = cylinderProfile(false);
    bad.points[1].x = std::nan("");
    EXPECT_TRUE(revolveMesh(bad, 12).empty());
    EXPECT_FALSE(revolveBrep(bad));
}

// Only closedness and facing are checked, not the shape. The two seat calls differ just in their
// last argument, -2.0 against -0.3.
TEST(RevolveMesh, ProngAndSeatProfilesMakeClosedSolids) {
    EXPECT_TRUE(closedOutward(revolveMesh(prongProfile(1.0, 2.0, 0.5), 16)));
    EXPECT_TRUE(closedOutward(revolveMesh(roundSeatProfile(2.0, GemProportions{}, 0.5, 1.0, -2.0), 24)));
    EXPECT_TRUE(closedOutward(revolveMesh(roundSeatProfile(2.0, GemProportions{}, 0.5, 1.0, -0.3), 24)));
}

// The profile is open, yet the brep must be a solid, because its ends lie on the axis and the
// surface shrinks to a point there.
TEST(RevolveBrep, OpenProfileClosesAtThePoles) {
    const auto b = revolveBrep(cylinderProfile(false));
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isValid());
    EXPECT_TRUE(b->isSolid());
}

TEST(RevolveBrep, ClosedProfileRepeatsItsFirstPoint) {
    Profile p;
    p.closed = true;
    p.points = {{2, 0}, {3, 0}, {3, 1}, {2, 1}};
    const auto b = revolveBrep(p);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isValid());
    EXPECT_TRUE(b->isSolid());
    // The cast gives null for another surface type, so it is asserted before the profile is read
    // through it.
    const auto* rev = RevSurface::cast(b->surfaces[0].get());
    ASSERT_NE(rev, nullptr);
    const auto* profile = PolylineCurve::cast(rev->profile.get());
    ASSERT_NE(profile, nullptr);
    // The 4 corners are followed by a copy of the first, as polylineCurve does for a closed loop.
    // Without that copy the side from (2, 1) back to (2, 0) would be left out of the revolved
    // surface.
    ASSERT_EQ(profile->pointCount(), 5u);
    EXPECT_EQ(profile->points.front(), profile->points.back());
}

TEST(PipeMesh, TwoPointsTwentySegments) {
    for (bool reversed : {false, true}) {
        std::vector<Point3> pts{{0, 0, 0}, {3, 1, 2}};
        if (reversed) std::swap(pts[0], pts[1]);
        const Mesh m = pipeMesh(pts, 0.4, 20);
        // A start pole, 3 rings for the rounded start, one ring for each of the 2 points and an
        // end pole: 2 + 20 * 5 = 102.
        EXPECT_EQ(m.vertexCount(), 102u);
        // Twenty triangles at each pole plus 4 bands of 40 between the 5 rings: 40 + 160 = 200.
        EXPECT_EQ(m.triangleCount(), 200u);
        EXPECT_TRUE(closedOutward(m));
    }
}

TEST(PipeMesh, CountsAlongABentPath) {
    // Vertical start: the first normal comes from the x axis.
    const std::vector<Point3> pts{{0, 0, 0}, {0, 0, 2}, {1, 0, 3}, {2, 1, 3}, {2, 2, 1}};
    const Mesh m = pipeMesh(pts, 0.2, 12);
    // Five points give 5 tube rings after the 3 rings of the rounded start, so 8 rings in all.
    EXPECT_EQ(m.vertexCount(), 2u + 12u * 8u);
    EXPECT_EQ(m.triangleCount(), 2u * 12u * 8u);
    EXPECT_TRUE(closedOutward(m));
    // Ring vertex 0 of the first tube ring lies along N0 = z x ... = unit(T0 x X) = (0, 1, 0).
    const Point3 first = m.vertex(1 + 3 * 12);
    // Index 37 skips the pole and the three rings of 12 before the tube. The path starts at the
    // origin, so y is the full radius.
    EXPECT_NEAR(first.y, 0.2, 1e-6);
}

TEST(PipeMesh, PathDoublingBackHasNoNaN) {
    std::string warning;
    // At the middle point the incoming and outgoing directions cancel, so a tangent made from
    // their sum would have no length to divide by.
    const Mesh back = pipeMesh({{0, 0, 0}, {5, 0, 0}, {0, 0, 0}}, 0.5, 8, &warning);
    EXPECT_EQ(back.vertexCount(), 2u + 8u * 6u);
    for (float v : back.positions) EXPECT_TRUE(std::isfinite(v));
    // The first and last points coincide but are not neighbours. They are both kept, as the 6
    // rings show, and nothing is reported.
    EXPECT_EQ(warning, "");
    // A right-angle turn whose old normal lies along the new tangent.
    const Mesh turn = pipeMesh({{0, 0, 0}, {1, 0, 0}, {1, -1, 0}, {1, -1, 0}, {1, -1, 5}}, 0.1, 8, &warning);
    for (float v : turn.positions) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(warning, "pipe dropped 1 repeated point");
    // Dropping the repeated (1, -1, 0) leaves 4 points, hence 3 + 4 = 7 rings.
    EXPECT_EQ(turn.vertexCount(), 2u + 8u * 7u);
}

// A claw bent under a stone: straight down, then an S-bend onto a band
// that lies well to the side, with handles too short for the drop. Along
// the path as given, the bend is tighter than the tube is thick and the
// tube would cross itself; the bend is eased, the ends stay, and the tube
// is a clean solid. A wide bend is left as it is.
TEST(PipeMesh, BendsTighterThanTheTubeAreEased) {
    // Builds 7 points straight down from z = 14 to 12, then 16 points on a cubic curve to a foot 1
    // lower and the given distance to the side. The curve loop starts at 1 because the straight
    // part has already added q1.
    auto claw = [](double side) {
        std::vector<Point3> path;
        const Point3 top{0, 3.7, 14}, q1{0, 3.7, 12}, foot{0, 3.7 - side, 11};
        for (int i = 0; i <= 6; ++i) path.push_back(top + (q1 - top) * (i / 6.0));
        const Point3 c1 = q1 - Vector3{0, 0, 0.5}, c2 = foot + Vector3{0, 0, 0.5};
        for (int j = 1; j <= 16; ++j) {
            const double t = j / 16.0, u = 1 - t;
            path.push_back(u * u * u * q1 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * foot);
        }
        return path;
    };
    const double radius = 0.42;
    // At 2.9 the bend is too tight for the radius and has to be eased. At 0.1 the path is almost
    // straight and must be left alone.
    for (double side : {2.9, 0.1}) {
        SCOPED_TRACE(side);
        const std::vector<Point3> path = claw(side);
        const Mesh m = pipeMesh(path, radius, 20);
        ASSERT_TRUE(closedOutward(m));
        // A tube that passes through itself can still have two triangles on each edge and a
        // positive volume, so closedOutward alone would not notice.
        EXPECT_FALSE(Solid(m).crossesItself());
        // The pole at the start lies a radius before the first point, and
        // the flat end is fanned to the last point, wherever the bend went.
        EXPECT_NEAR(distance(m.vertex(0), path.front() - radius * (path[1] - path[0]).unitized()), 0, 1e-5);
        EXPECT_NEAR(distance(m.vertex(uint32_t(m.vertexCount() - 1)), path.back()), 0, 1e-5);
        // Vertex 0 of tube ring 10 has index 1 + 60 + 200 = 261. It is one radius from path[10]
        // only while that ring is still centred there, which an eased path does not promise.
        if (side < 1) {
            // Nothing to ease: every ring sits on its own point.
            EXPECT_NEAR(distance(m.vertex(1 + 3 * 20 + 20 * 10), path[10]), radius, 1e-5);
        }
    }
}

TEST(PipeMesh, Refusals) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Point3> two{{0, 0, 0}, {1, 0, 0}};
    // One refused call and the exact warning it leaves. The last two rows, a single point and no
    // point, expect an empty mesh without any warning.
    struct Case {
        std::vector<Point3> points;
        double radius;
        int segments;
        std::string warning;
    } cases[] = {
        {two, 0, 8, "pipe radius must be a positive number"},
        {two, -1, 8, "pipe radius must be a positive number"},
        {two, std::nan(""), 8, "pipe radius must be a positive number"},
        {two, inf, 8, "pipe radius must be a positive number"},
        {two, 1, kMaxPipeSegments + 1, "pipe segments must be at most 65536"},
        {{{0, 0, 0}, {inf, 0, 0}}, 1, 8, "pipe point 1 is not a finite number"},
        {{{1, 1, 1}, {1, 1, 1}}, 1, 8, "pipe path has no length"},
        {{{1, 1, 1}}, 1, 8, ""},
        {{}, 1, 8, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that the rows expecting "" prove that pipeMesh clears the text
        // instead of leaving the old one.
        std::string warning = "stale";
        EXPECT_TRUE(pipeMesh(c.points, c.radius, c.segments, &warning).positions.empty()) << c.warning;
        EXPECT_EQ(warning, c.warning);
    }
    // Zero segments are not refused: the rings are empty, so just the two poles remain, with no
    // triangles between them.
    const Mesh poles = pipeMesh(two, 1, 0);
    EXPECT_EQ(poles.vertexCount(), 2u);
    EXPECT_EQ(poles.triangleCount(), 0u);
}

TEST(MeshToBrep, ClosedMeshGivesAValidSolidWithTolerancesOfItsRoundingOnly) {
    const Mesh m = revolveMesh(cylinderProfile(false), 6);
    const auto b = meshToBrep(m);
    ASSERT_TRUE(b);
    // Each triangle becomes a face of its own; coplanar neighbours are not merged.
    EXPECT_EQ(b->faces.size(), m.triangleCount());
    EXPECT_TRUE(b->isValid());
    EXPECT_TRUE(b->isSolid());
    EXPECT_NEAR(b->volume(), m.signedVolume(), 1e-9);
    // A vertex is off its face's plane rectangle side only by the rounding of
    // the mesh's float coordinates, and says by how much.
    double largest = 0;
    for (const BrepVertex& v : b->vertices) largest = std::max(largest, v.tolerance);
    EXPECT_LE(largest, 1e-6) << "a vertex tolerance beyond float rounding";
    // Edges and trims must be exact. The rounding of the float coordinates may show up in the
    // vertex tolerances alone.
    for (const BrepEdge& e : b->edges) EXPECT_EQ(e.tolerance, 0);
    for (const BrepTrim& t : b->trims) EXPECT_EQ(t.tolerance[0] + t.tolerance[1], 0);
    EXPECT_FALSE(meshToBrep(Mesh{}));
}

TEST(AddMeshBody, AppendsTheBodyWithItsBrep) {
    Document doc;
    BuildCtx ctx(doc);
    // addMeshBody is given no op name; the body takes its op from currentOp, so this must be set
    // before the call.
    ctx.currentOp = "band";
    addMeshBody(ctx, "pave band", 2, pipeMesh({{0, 0, 0}, {4, 0, 0}}, 0.5, 12));
    // An empty mesh still adds a body, so bodies grows to 2, but that body has no brep.
    addMeshBody(ctx, "nothing", 0, Mesh{});
    ASSERT_EQ(ctx.bodies.size(), 2u);
    const MetalBody& b = ctx.bodies[0];
    EXPECT_EQ(b.name, "pave band");
    EXPECT_EQ(b.op, "band");
    EXPECT_EQ(b.part, 2);
    EXPECT_EQ(b.mesh.vertexCount(), 2u + 12u * 5u);
    ASSERT_EQ(b.breps.size(), 1u);
    EXPECT_TRUE(b.breps[0]->isSolid());
    EXPECT_TRUE(ctx.bodies[1].breps.empty());
}

}  // namespace
}  // namespace gw
