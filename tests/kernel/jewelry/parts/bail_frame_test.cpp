// The pendant measures of a bail: notch seats, spans, depth, reach along
// the pin, the section of a mesh and the frame's readers.
#include <gtest/gtest.h>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/parts/bail_frame.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/kernel.h"

namespace gw {
namespace {

using nlohmann::json;

// The outline of a block of metal in the section.
void block(std::vector<BailSeg>& s, double x0, double x1, double y0, double y1) {
    // The edges run from the lower left corner round to the same corner, so the outline is closed
    // and a level line strictly between y0 and y1 crosses just the two upright edges.
    s.push_back({x0, y0, x1, y0});
    s.push_back({x1, y0, x1, y1});
    s.push_back({x1, y1, x0, y1});
    s.push_back({x0, y1, x0, y0});
}

const BailNotch kNotch{2.0, 0.2, 1.5, 1.0, 0.5};

// The lug height comes from the lower of the two blocks, 9 against 10. With no metal round the
// centre line the knuckle sits 1 below that, at 8, and the depth is the difference, 9 - 8 = 1.
TEST(BailSection, NoMetalUnderTheKnuckleSeatsItAnEndRadiusUnderTheLugs) {
    std::vector<BailSeg> s;
    block(s, -6, -2, 0, 10);
    block(s, 2, 6, 0, 9);
    const NotchSeat seat = bailSection(s, kNotch, 0);
    ASSERT_TRUE(seat.ok);
    EXPECT_DOUBLE_EQ(seat.lugTop, 9);
    EXPECT_DOUBLE_EQ(seat.knuckleTop, 8);
    EXPECT_DOUBLE_EQ(seat.depth, 1);
}

// With a block on the left alone the result is not ok, and larger values in the notch do not
// rescue it.
TEST(BailSection, NoMetalUnderALugIsNeverOkAndMetalUnderTheKnuckleCounts) {
    std::vector<BailSeg> s;
    block(s, -6, -2, 0, 10);
    EXPECT_FALSE(bailSection(s, kNotch, 0).ok);
    EXPECT_FALSE(bailSection(s, BailNotch{2.0, 0.2, 1.5, 50.0, 100.0}, 0).ok);  // however deep
    // A bump under the knuckle higher than the lugs allow.
    block(s, 2, 6, 0, 10);
    // Both sides now have metal up to 10, so a missing lug can no longer be the cause: the bump
    // reaching 12 between them is what fails the seat.
    block(s, -0.5, 0.5, 0, 12);
    EXPECT_FALSE(bailSection(s, kNotch, 0).ok);
}

TEST(BailSpans, TheSpanOnTheCentreLineIsIgnoredAndTouchesDoNotCross) {
    std::vector<BailSeg> s;
    block(s, -6, -2, 0, 10);
    block(s, -1, 1, 0, 10);
    block(s, 2, 6, 0, 10);
    // The line y = 5 crosses three blocks. The middle one straddles x = 0 and belongs to neither
    // side, so the left span runs from -2 out to -6 and the right one from 2 to 6, each 4 wide.
    const SideSpans spans = bailSpan(s, 0, 5);
    ASSERT_TRUE(spans.ok);
    EXPECT_DOUBLE_EQ(spans.leftInner, -2);
    EXPECT_DOUBLE_EQ(spans.leftWidth, 4);
    EXPECT_DOUBLE_EQ(spans.rightInner, 2);
    EXPECT_DOUBLE_EQ(spans.rightWidth, 4);
    EXPECT_FALSE(bailSpan(s, 0, 10).ok);  // the tops lie exactly on y

    std::vector<BailSeg> near;
    // This block passes the centre line by only 0.005 and still counts as a left span, so the
    // inner edge may come out slightly on the far side. A side of 0 is refused, as is the side
    // without metal.
    block(near, -4, 0.005, 0, 10);
    const SpanEdge left = bailSpanPair(near, 0, -1, 5);
    ASSERT_TRUE(left.ok);
    EXPECT_DOUBLE_EQ(left.inner, 0.005);
    EXPECT_DOUBLE_EQ(left.outer, -4);
    EXPECT_FALSE(bailSpanPair(near, 0, 1, 5).ok);
    EXPECT_FALSE(bailSpanPair(near, 0, 0, 5).ok);
}

Mesh boxMesh(double z0, double z1) { return Solid::box(BoundingBox({-3, -3, z0}, {3, 3, z1})).mesh(); }

TEST(BailReach, MetalCarriesOnAlongThePinWithinItsLimits) {
    const Vector3 A{1, 0, 0}, B{0, 1, 0}, pin{0, 0, 1};
    struct Case {
        double z0, z1;
        int sign;
        double reach;
    };
    // The reach starts at 2. Metal from 1 to 5 carries it to 5, metal to 11.5 is cut off at 10,
    // metal that begins at 3 is not joined to the start and leaves 2, and so does metal on the
    // opposite side.
    for (const Case c : {Case{1, 5, 1, 5}, Case{1, 11.5, 1, 10}, Case{3, 5, 1, 2}, Case{1, 5, -1, 2}}) {
        SCOPED_TRACE(c.z1);
        EXPECT_NEAR(rayReach(boxMesh(c.z0, c.z1), A, B, 0.5, pin, 2, Point3::origin(), c.sign), c.reach, 1e-5);
    }
    // With no triangles to hit, the starting reach comes back unchanged.
    EXPECT_DOUBLE_EQ(rayReach(Mesh(), A, B, 0.5, pin, 2, Point3::origin(), 1), 2);
}

TEST(BailFrame, DepthSectionAndPointReaders) {
    const Mesh box = boxMesh(1, 5);
    EXPECT_NEAR(pieceDepthAlong(box, Point3::origin(), Vector3{0, 0, 1}), 4, 1e-6);
    // An empty mesh gives a huge negative depth, not 0, so a caller can tell it from a very thin
    // piece.
    EXPECT_EQ(pieceDepthAlong(Mesh(), Point3::origin(), Vector3{0, 0, 1}), -2e300);

    // The frame's origin at z = 3 puts the section plane half way through the box, which spans 1
    // to 5.
    const BailFrame frame{{0, 0, 3}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<BailSeg> section = bailSectionSegs(box, frame, Vector3{0, 0, 1});
    ASSERT_FALSE(section.empty());
    const SideSpans spans = bailSpan(section, -10, 0.7);
    ASSERT_FALSE(spans.ok);  // nothing left of x = -10
    const SpanEdge right = bailSpanPair(section, -10, 1, 0.7);
    ASSERT_TRUE(right.ok);
    EXPECT_NEAR(right.inner, -3, 1e-6);
    EXPECT_NEAR(right.outer, 3, 1e-6);

    // The 7 lies along the normal and is dropped. Going back through pointJson puts the point on
    // the frame's own plane, hence z = 3.
    const Point2 p = frame.planeCoords(json::array({1, 2, 7}), "'at'");
    EXPECT_DOUBLE_EQ(p.x, 1);
    EXPECT_DOUBLE_EQ(p.y, 2);
    EXPECT_EQ(frame.pointJson(1, 2).dump(), "[1.0,2.0,3.0]");
    for (const json& bad : {json::array({1, 2}), json::array({1, "a", 3}), json(5)}) {
        try {
            frame.planeCoords(bad, "'at'");
            FAIL() << bad.dump();
        } catch (const cmd::CommandError& e) {
            EXPECT_STREQ(e.what(), "'at' must be a point [x, y, z]");
        }
    }
}

TEST(BailFrame, ProfileSlabFillsBetweenTheFaces) {
    const SlabFrame frame;
    const std::vector<Point2> inner{{1, 0}, {1, 4}}, outer{{3, 0}, {3, 4}};
    const kernel::Shape slab = profileSlab(inner, outer, 0, 1, 2, frame, 0, 4, 0.5);
    const auto breps = kernel::toBreps(slab);
    ASSERT_EQ(breps.size(), 1u);
    const BoundingBox box = breps[0]->boundingBox();
    // The faces stand at x = 1 and x = 3, and the slab runs 0.03 past both. In z only the extent
    // is checked, not the position.
    EXPECT_NEAR(box.min.x, 0.97, 1e-6);
    EXPECT_NEAR(box.max.x, 3.03, 1e-6);
    EXPECT_NEAR(box.max.z - box.min.z, 1, 1e-6);
}

}  // namespace
}  // namespace gw
