/*
 * Checks how stones are laid out on the faces of a solid and how deep their seats are cut. The
 * wrap and stone tests build a small surface of revolution, hand it to a Bed and give the
 * resulting face map to a FacePave. There sampleFace measures the loops round a closed direction,
 * and layoutFace takes such a Wrap together with a flat region in the face's own two coordinates.
 * Other tests set the public fields of a FacePave by hand and call one helper at a time. The
 * flooding test runs on a live model, where a failure has to roll back undo steps.
 */
#include <cmath>
#include <numbers>

#include "kernel/jewelry/pave/pave_faces.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/rev_surface.h"
#include "kernel/pave/pave_layout.h"
#include "kernel/stones/gem_model.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

constexpr double kPi = std::numbers::pi;

// Gives the Bed an empty mesh, so what these tests read comes from the face maps and not from
// triangles.
Bed::MeshMaker noMesh() {
    return [] { return Mesh(); };
}

// A surface of revolution round z: a profile line (a band) or circle (a
// torus), swept through `angle`.
std::unique_ptr<Brep> band(double r, double h) {
    RevSurface rev;
    // The line stands parallel to z at distance r, so one loop round the band is 2πr long. The
    // sweep angle keeps its default, which ClosedBandWrapsRoundU finds to be a full turn.
    rev.profile = std::make_unique<LineCurve>(Point3(r, 0, 0), Point3(r, 0, h));
    return brepRevSurface(rev, false, false);
}
std::unique_ptr<Brep> torus(double major, double minor, double angle) {
    RevSurface rev;
    // The circle lies in the x-z plane, through the axis. Its points are between major - minor and
    // major + minor from z, which sets the shortest and longest loops of the torus.
    rev.profile = std::make_unique<ArcCurve>(
        Circle(Plane(Point3(major, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1)), minor));
    // Below 2π the face stays open round the axis and is closed only round the tube.
    rev.angle = Interval(0, angle);
    return brepRevSurface(rev, false, false);
}

// The corners run counter-clockwise as long as x0 < x1 and y0 < y1, which gives the loop a
// positive area.
Region rectangle(double x0, double y0, double x1, double y1) {
    return regionFromPaths({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}, false);
}

// A slab of metal from z = -thickness to z = 0 over [-5, 5]².
Mesh slab(double thickness) {
    // Vertices 0 to 3 are the back and 4 to 7 the front. The sides are left open, so there is
    // metal to hit only at z = -thickness and z = 0.
    Mesh m;
    const double z[2] = {-thickness, 0};
    for (int k = 0; k < 2; ++k) {
        m.addVertex(-5, -5, z[k]);
        m.addVertex(5, -5, z[k]);
        m.addVertex(5, 5, z[k]);
        m.addVertex(-5, 5, z[k]);
    }
    // The back is wound the other way from the front, so that its normals point down and those of
    // the front point up, both out of the metal.
    m.addTri(0, 2, 1);
    m.addTri(0, 3, 2);
    m.addTri(4, 5, 6);
    m.addTri(4, 6, 7);
    return m;
}

TEST(PaveFaces, ClosedBandWrapsRoundU) {
    Bed bed;
    bed.build(*band(2, 3), noMesh());
    ASSERT_EQ(bed.faces.size(), 1u);
    FacePave pave;
    const FacePave::Wrap wrap = pave.sampleFace(bed.faces[0].map);
    EXPECT_EQ(wrap.around, 0);
    EXPECT_NEAR(wrap.span, bed.faces[0].map.uLength(), 1e-12);
    // 24 steps across the band with both ends sampled make 25. In each pair the first value is the
    // position across and the second is the length of the loop there.
    ASSERT_EQ(wrap.samples.size(), 25u);
    EXPECT_NEAR(wrap.samples.front().first, 0, 1e-9);
    EXPECT_NEAR(wrap.samples.back().first, 3, 1e-6);
    // The radius is 2 at any height, so the loops all measure 2π × 2, about 12.57.
    for (const auto& [across, length] : wrap.samples) EXPECT_NEAR(length, 2 * kPi * 2, 0.02) << across;
}

TEST(PaveFaces, TorusWrapsBothWaysOverThreePeriods) {
    Bed bed;
    bed.build(*torus(5, 1, 2 * kPi), noMesh());
    ASSERT_EQ(bed.faces.size(), 1u);
    const FaceMap& map = bed.faces[0].map;
    ASSERT_TRUE(map.closedU() && map.closedV());
    const FacePave::Wrap wrap = FacePave().sampleFace(map);
    // The way round the axis (u) is the longer: it is the one laid round.
    EXPECT_EQ(wrap.around, 0);
    // Three periods of 25 across the tube, the seam samples shared: 73.
    ASSERT_EQ(wrap.samples.size(), 73u);
    // Positions must rise strictly. A seam sample kept twice, once for each of two neighbouring
    // periods, would give a step of zero here.
    for (std::size_t i = 1; i < wrap.samples.size(); ++i)
        EXPECT_GT(wrap.samples[i].first, wrap.samples[i - 1].first + 1e-9);
    const double tube = map.vLength();
    // The samples start one tube length before the face and end one after it, so a position just
    // over the seam still finds a loop length.
    EXPECT_NEAR(wrap.samples.front().first, map.vLengths.front() - tube, 1e-9);
    EXPECT_NEAR(wrap.samples.back().first, map.vLengths.front() + 2 * tube, 1e-9);
    // The loop round the axis runs from 2π × 4 (inside) to 2π × 6 (outside).
    double shortest = 1e9, longest = 0;
    for (const auto& s : wrap.samples) shortest = std::min(shortest, s.second), longest = std::max(longest, s.second);
    EXPECT_NEAR(shortest, 2 * kPi * 4, 0.05);
    EXPECT_NEAR(longest, 2 * kPi * 6, 0.05);
    // Each period repeats the lengths of the one before.
    EXPECT_NEAR(wrap.samples[3].second, wrap.samples[3 + 24].second, 1e-9);
}

TEST(PaveFaces, OpenFaceHasNoWrap) {
    Bed bed;
    bed.build(*torus(5, 1, kPi / 2), noMesh());  // closed round the tube only
    const FacePave::Wrap wrap = FacePave().sampleFace(bed.faces[0].map);
    // A quarter turn leaves u open, so the tube direction v, numbered 1, is the one laid round.
    EXPECT_EQ(wrap.around, 1);
    // A Wrap nobody has filled in reads as "not closed": around is -1 and there are no samples.
    FacePave::Wrap open;
    EXPECT_EQ(open.around, -1);
    EXPECT_TRUE(open.samples.empty());
}

TEST(PaveFaces, FaceClosedInVIsLaidOutTransposedAndBack) {
    // A strip 3 mm wide in x, round 6.28 mm in y.
    const Region region = rectangle(0, 0, 3, 2 * kPi);
    FacePave::Wrap wrap;
    wrap.around = 1;
    wrap.start = 0;
    wrap.span = 2 * kPi;
    // Pairs of position across and loop length, as sampleFace gives them. The loop is 2π long at
    // each x, as on a plain cylinder.
    for (int i = 0; i <= 24; ++i) wrap.samples.emplace_back(3.0 * i / 24, 2 * kPi);
    // Three stones of size 1.0 with two gaps of 0.1 would need 3.2, which is more than the 3 mm of
    // the strip.
    PaveParams params;
    params.size = 1.0;
    params.margin = 0.1;
    params.gap = 0.1;
    const PaveResult result = FacePave().layoutFace(region, params, wrap);
    ASSERT_FALSE(result.stones.empty());
    for (const Circle2& c : result.stones) {
        EXPECT_GE(c.x, -1e-6);
        EXPECT_LE(c.x, 3 + 1e-6);
    }
    // More stones fit round (y) than across (x): 3 mm holds at most two across.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const Circle2& c : result.stones) {
        minX = std::min(minX, c.x), maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y), maxY = std::max(maxY, c.y);
    }
    // If the layout were not swapped back after being made, the long spread would show up in x
    // instead.
    EXPECT_GT(maxY - minY, maxX - minX);
    if (!result.rowRegion.empty()) {
        double a, b, c, d;
        // bounds fills in the smallest x and y, then the largest x and y, so c is the right-hand
        // edge. Still transposed, it could reach as far as 2π.
        result.rowRegion.bounds(a, b, c, d);
        EXPECT_LE(c, 3 + 1e-6);
    }
    // The same face closed in u is handed on as it is.
    FacePave::Wrap roundU = wrap;
    roundU.around = 0;
    const Region across = FacePave::swapRegion(region);
    const PaveResult direct = FacePave().layoutFace(across, params, roundU);
    // What layoutFace should pass on for a face closed in u: the span as the period, the start (0
    // here) as the origin, and the samples unchanged.
    PaveParams wrapped = params;
    wrapped.wrapPeriod = wrap.span;
    wrapped.wrapOrigin = 0;
    wrapped.wrapLengths = wrap.samples;
    const PaveResult expected = paveRegion(across, wrapped);
    ASSERT_EQ(direct.stones.size(), expected.stones.size());
    ASSERT_EQ(direct.stones.size(), result.stones.size());
    // Stones are compared by index, so both layouts must list them in the same order. The match is
    // exact because the swap only exchanges x and y.
    for (std::size_t i = 0; i < direct.stones.size(); ++i) {
        EXPECT_DOUBLE_EQ(direct.stones[i].x, result.stones[i].y);
        EXPECT_DOUBLE_EQ(direct.stones[i].y, result.stones[i].x);
    }
}

TEST(PaveFaces, SwapAndShiftRegions) {
    const Region r = rectangle(1, 2, 4, 3);
    const Region s = FacePave::swapRegion(r);
    EXPECT_NEAR(s.area(), r.area(), 1e-12);  // loops reversed: still counter-clockwise
    double a, b, c, d;
    s.bounds(a, b, c, d);
    // The rectangle covers x 1 to 4 and y 2 to 3; after the swap it covers x 2 to 3 and y 1 to 4.
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(d, 4);
    const Region t = FacePave::shiftRegion(r, 10, -1);
    t.bounds(a, b, c, d);
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 14);
    EXPECT_EQ(d, 2);
}

// With no list given, sizes below 2.0 are worked out, here 0.3 apart down to minSize 0.8. The
// "rows" layout stops after two of them, and has none when fillGaps is off. A given list is used
// even with fillGaps off: 0.2 is dropped for being under minSize, "x" for not being a number, and
// the rest is sorted from large to small.
TEST(PaveFaces, FillSizes) {
    struct Case {
        std::string layout;
        bool fillGaps;
        nlohmann::json fill;  // null: not given
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"packed", true, nullptr, {1.7, 1.4, 1.1, 0.8}},
        {"grid", true, nullptr, {1.7, 1.4, 1.1, 0.8}},
        {"rows", true, nullptr, {1.7, 1.4}},
        {"rows", false, nullptr, {}},
        {"packed", true, nlohmann::json::array({1.0, 0.2, "x", 1.2}), {1.2, 1.0}},
        {"packed", false, nlohmann::json::array({0.9}), {0.9}},
    };
    for (const Case& c : cases) {
        FacePave pave;
        pave.params.layout = c.layout;
        pave.params.fillGaps = c.fillGaps;
        pave.minSize = 0.8;
        // args is read only together with fillSizesGiven, so the two are set as a pair.
        if (!c.fill.is_null()) {
            pave.fillSizesGiven = true;
            pave.args = {{"fill_sizes", c.fill}};
        }
        EXPECT_EQ(pave.fillSizesFor(2.0), c.expected) << c.layout << " " << c.fill.dump();
    }
}

TEST(PaveFaces, BarePointsWithoutSharpPointsKeepTheRegion) {
    Loop2 round;
    // 64 corners turn by 360 / 64 = 5.6 degrees each, too little for any of them to count as a
    // sharp point.
    for (int i = 0; i < 64; ++i) round.push_back({5 * std::cos(2 * kPi * i / 64), 5 * std::sin(2 * kPi * i / 64)});
    const Region r = regionFromPaths({round}, false);
    FacePave pave;
    pave.barePoints = true;
    // The paths are compared exactly: with nothing to trim, the region must come back without
    // being rebuilt or rounded.
    EXPECT_EQ(pave.trimSharpPoints(r, 1.0).paths, r.paths);
    pave.barePoints = false;
    EXPECT_EQ(pave.trimSharpPoints(r, 1.0).paths, r.paths);
}

TEST(PaveFaces, CircleToStoneOnTheFace) {
    Bed bed;
    bed.build(*band(2, 3), noMesh());
    FacePave pave;
    // A pointer into the Bed, which therefore has to outlive its use by pave.
    pave.faceMap = &bed.faces[0].map;
    pave.girdleDepth = -0.05;
    Point3 p;
    Vector3 n;
    // The circle is u, v and radius on the face. Radius 0.5 gives a stone 1.0 wide, and v = 1.5
    // lands at half the height of the band.
    const Stone stone = pave.circleToStone({1.0, 1.5, 0.5}, &p, &n);
    EXPECT_EQ(stone.cut, "round");
    EXPECT_DOUBLE_EQ(stone.width, 1.0);
    EXPECT_EQ(stone.op, "pave");
    EXPECT_NEAR(std::hypot(p.x, p.y), 2, 1e-9);
    EXPECT_NEAR(p.z, 1.5, 1e-6);
    // The girdle's top stands 0.05 × size above the surface point.
    const Point3 origin = stone.frame * Point3(0, 0, 0);
    EXPECT_NEAR(dot(origin - p, n), 0.05, 1e-9);
    // Turned toward a facing direction that the face normal points away from.
    pave.facingSet = true;
    // Facing straight against the normal is the clearest case for a flip: the returned normal must
    // be exactly reversed, giving a dot product of -1.
    pave.facingDirection = -n;
    Vector3 turned;
    pave.circleToStone({1.0, 1.5, 0.5}, nullptr, &turned);
    EXPECT_NEAR(dot(turned, n), -1, 1e-12);
    const nlohmann::json at = pave.circlePointJson({1.0, 1.5, 0.5});
    EXPECT_DOUBLE_EQ(at[2].get<double>(), 1.5);
    // x comes out rounded to hundredths, so it is compared with p.x rounded the same way.
    EXPECT_DOUBLE_EQ(at[0].get<double>(), std::round(p.x * 100) / 100);
}

TEST(PaveFaces, InsideWithin) {
    FacePave pave;
    FacePave::Seen seen;
    seen.plane = Plane(Point3(0, 0, 1), Vector3(1, 0, 0), Vector3(0, 1, 0));
    // The outline is in the coordinates of the plane, which lies at z = 1 and looks down on points
    // at z = 0.
    seen.outline = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
    pave.within = {seen};
    const Vector3 up(0, 0, 1);
    // The last argument is the clearance wanted from the outline. It is met when the distance
    // equals it, so 0.1 passes at x = 1.9 and 0 passes on the outline itself.
    EXPECT_FALSE(pave.insideWithin({1.9, 0, 0}, up, 0.5));  // 0.1 inside
    EXPECT_TRUE(pave.insideWithin({1.9, 0, 0}, up, 0.1));
    EXPECT_TRUE(pave.insideWithin({2.0, 0, 0}, up, 0.0));   // on the outline
    EXPECT_FALSE(pave.insideWithin({2.5, 0, 0}, up, 0.1));  // outside
    EXPECT_FALSE(pave.insideWithin({0, 0, 0}, -up, 0.1));   // seen from behind
    // cos 76° is about 0.24, so the stone still leans toward the viewer, yet it is too steep to
    // count as seen.
    const double tilt = 76 * kPi / 180;
    EXPECT_FALSE(pave.insideWithin({0, 0, 0}, {std::sin(tilt), 0, std::cos(tilt)}, 0.1));
    // Metal between the stone and the curve's plane hides it.
    Projector roof;
    Mesh m;
    // The triangle covers the origin at z = 0.5, halfway between the stone and the plane.
    m.addVertex(-5, -5, 0.5), m.addVertex(5, -5, 0.5), m.addVertex(0, 5, 0.5);
    m.addTri(0, 1, 2);
    roof.build(m);
    pave.projector = &roof;
    EXPECT_FALSE(pave.insideWithin({0, 0, 0}, up, 0.1));
    pave.within.clear();
    // The roof is taken away as well, so that the refusal below can come only from the empty list:
    // no outlines means nothing is inside.
    pave.projector = nullptr;
    EXPECT_FALSE(pave.insideWithin({0, 0, 0}, up, 0.1));
}

TEST(PaveFaces, NearBail) {
    // Only the last entry has centre, axis and width. The other two must neither stop the check
    // nor make the missing points match.
    const nlohmann::json bails = nlohmann::json::array(
        {"not an object", {{"centre", {0, 0, 0}}}, {{"centre", {0, 0, 0}}, {"axis", {1, 0, 0}}, {"width", 2.4}}});
    // The distance from the axis decides the first pair, 3.6 being near and 3.7 not. The third
    // point fails along the axis, at 1.6 where 1.4 was still near.
    EXPECT_TRUE(FacePave::nearBail(false, bails, {1.4, 0, 3.6}));
    EXPECT_FALSE(FacePave::nearBail(false, bails, {1.4, 0, 3.7}));
    EXPECT_FALSE(FacePave::nearBail(false, bails, {1.6, 0, 1}));
    // With the first argument true the answer is no, even at the centre of the bail.
    EXPECT_FALSE(FacePave::nearBail(true, bails, {0, 0, 0}));
    EXPECT_FALSE(FacePave::nearBail(false, nlohmann::json::array(), {0, 0, 0}));
}

TEST(PaveFaces, RadialDirection) {
    FacePave pave;
    pave.facingDirection = {0, 1, 0};
    // Unless facing is "outward" or "inward", the fixed facingDirection is returned whatever the
    // point.
    EXPECT_EQ(pave.radialDirection({3, 0, 4}), Vector3(0, 1, 0));
    pave.facing = "outward";
    pave.axis = {0, 0, 1};
    pave.centre = {1, 0, 0};
    // From the centre the point is at (2, 0, 4). Dropping the part along the axis leaves (2, 0,
    // 0), which normalises to (1, 0, 0).
    const Vector3 out = pave.radialDirection({3, 0, 4});
    EXPECT_NEAR(out.x, 1, 1e-12);
    EXPECT_NEAR(out.z, 0, 1e-12);
    pave.facing = "inward";
    EXPECT_NEAR(pave.radialDirection({3, 0, 4}).x, -1, 1e-12);
    // There is no radial part to normalise here, so the answer falls back to the direction of the
    // axis, not reversed although facing is "inward".
    EXPECT_EQ(pave.radialDirection({1, 0, 7}), Vector3(0, 0, 1));  // on the axis
}

TEST(PaveFaces, SeatsGoThroughThinMetalAndStayBlindInThick) {
    const GemCut* cut = gemCut("round", 1);
    const Stone stone = makeStone("round", 1, 1.0, Xform::identity(), "pave");
    for (const double thickness : {3.0, 9.0}) {
        Projector metal;
        metal.build(slab(thickness));
        FacePave pave;
        pave.projector = &metal;
        const FacePave::Seat seat = pave.seatFor(stone, {0, 0, 0}, {0, 0, 1});
        // Heights count from the girdle's top, which stands 0.05 above the metal. The surface is
        // therefore at -0.05, and the seat opens 0.6 above that, at 0.55.
        EXPECT_NEAR(seat.top, -0.05 + 0.6, 1e-12);
        if (thickness < 8) {
            // The back lies at the surface point's depth less the thickness:
            // the seat ends 0.3 past it, measured from the girdle's top.
            EXPECT_NEAR(seat.bottom, -0.05 - (thickness - 0.02) - 0.3, 1e-6);
            EXPECT_LT(seat.bottom, -thickness);
        } else {
            // In thick metal the stone sets the depth: the seat stops 0.3 below the tip of the
            // pavilion and never reaches the back.
            EXPECT_NEAR(seat.bottom, -(cut->girdle + cut->pavilion) - 0.3, 1e-12);
        }
    }
}

TEST(PaveFaces, TriangleNormalAndInnerSide) {
    Mesh m;
    m.addVertex(0, 0, 0), m.addVertex(2, 0, 0), m.addVertex(0, 2, 0);
    m.addTri(0, 1, 2);
    // The edges give a cross product of (0, 0, 4), so the exact match also shows that the normal
    // is scaled to length 1.
    EXPECT_EQ(FacePave::triangleNormal(m, 0), Vector3(0, 0, 1));
    const Vector3 n(0, 0, 1);
    // Seen with n pointing at the viewer, the inner side is to the left of the edge from the third
    // argument to the fourth, here toward +y. Points on the edge count as inner.
    EXPECT_TRUE(FacePave::onInnerSide({1, 0, 0}, n, {0, 0, 0}, {2, 0, 0}));  // on the edge
    EXPECT_TRUE(FacePave::onInnerSide({1, 1, 0}, n, {0, 0, 0}, {2, 0, 0}));
    EXPECT_FALSE(FacePave::onInnerSide({1, -0.1, 0}, n, {0, 0, 0}, {2, 0, 0}));
}

class FloodedPave : public JewelryTest {};

TEST_F(FloodedPave, LeavesTheModelAsBefore) {
    model.command({{"command", "point"}, {"at", {0, 0, 0}}});
    const std::size_t before = model.undoStack.size();
    // The mark is the step number of the newest undo entry, so whatever is added after it can be
    // told apart and undone.
    const std::uint64_t mark = model.undoStack.back().step;
    const std::size_t objects = model.command({{"command", "list"}})["objects"].size();
    model.command({{"command", "point"}, {"at", {1, 0, 0}}});
    model.command({{"command", "point"}, {"at", {2, 0, 0}}});
    FacePave pave;
    pave.model = &model;
    pave.floodMark = mark;
    try {
        pave.failFlooded("no band left: too narrow");
        // FAIL leaves the test at once, so the checks after the try block run only when the error
        // was thrown.
        FAIL() << "failFlooded returned";
    } catch (const cmd::CommandError& e) {
        EXPECT_STREQ(e.what(), "flooded: no band left: too narrow");
    }
    EXPECT_EQ(model.undoStack.size(), before);
    EXPECT_EQ(model.undoStack.back().step, mark);
    EXPECT_EQ(model.command({{"command", "list"}})["objects"].size(), objects);
}

}  // namespace
}  // namespace gw::testing
