/*
 * Checks the mesh of the cutter that sinks a stone's seat into metal: a collar, a cone below it
 * and, if the cone ends above the bottom, a straight hole. Expected sizes are worked out from the
 * stone's width and compared with single ring points, while closedSolid checks the whole surface.
 * Bad input must give an empty mesh and a message.
 */
#include <cmath>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/seat_cutter.h"
#include "tests/kernel/stones/closed_mesh.h"

namespace gw {
namespace {

constexpr double kPavilion = 0.43082756325746707;  // the round brilliant's

// Point i of ring r (rings are stored bottom first, 48 points each).
Point3 ringPoint(const Mesh& m, size_t ring, size_t i) { return m.vertex(48 * ring + i); }

TEST(SeatCutter, RoundWithHole) {
    const GemCut* round = gemCut("round", 1.0);
    ASSERT_NE(round, nullptr);
    const Mesh m = seatCutterMesh(*round, 5, 0.5, 1, -4);
    // Four rings of 48 points and two cap centres make 194. Three bands of 96 triangles and two
    // caps of 48 make 384.
    EXPECT_EQ(m.vertexCount(), 194u);
    EXPECT_EQ(m.triangleCount(), 384u);
    EXPECT_TRUE(test::closedSolid(m));
    // Rings bottom first: hole bottom, cone end, collar bottom, collar top.
    const double coneEnd = -0.15 - 5 * 0.52 * kPavilion;
    EXPECT_NEAR(coneEnd, -1.270, 5e-4);
    const struct {
        double radius, z;
    } rings[] = {{1.25, -4}, {1.25, coneEnd}, {2.55, -0.15}, {2.55, 1}};
    for (size_t r = 0; r < 4; ++r) {
        const Point3 p = ringPoint(m, r, 0);  // the 128-gon has a corner at angle 0
        EXPECT_NEAR(p.x, rings[r].radius, 1e-6) << r;
        EXPECT_NEAR(p.y, 0, 1e-6) << r;
        EXPECT_NEAR(p.z, rings[r].z, 1e-6) << r;
        // Elsewhere within the 128-gon's chord.
        const Point3 q = ringPoint(m, r, 7);
        const double chord = rings[r].radius * (1 - std::cos(std::numbers::pi / 128));
        // Between corners a point lies anywhere from the full radius down to the chord's middle.
        // Centring the tolerance on that span accepts just this range: for radius 2.55 it is about
        // 0.0008 wide.
        EXPECT_NEAR(std::hypot(q.x, q.y), rings[r].radius - chord / 2, chord / 2 + 1e-6) << r;
    }
}

TEST(SeatCutter, ConeCutOffAtTheBottom) {
    const Mesh m = seatCutterMesh(*gemCut("round", 1.0), 5, 0.5, 1, -1);
    // The bottom at -1 lies above the cone's end at -1.270, so there is no hole and one ring
    // fewer: 3 * 48 + 2 points.
    EXPECT_EQ(m.vertexCount(), 146u);
    EXPECT_EQ(m.triangleCount(), 288u);
    EXPECT_TRUE(test::closedSolid(m));
    // The cone is cut 0.85 below z -0.15, out of its full 1.120, so the factor falls from 1.02 by
    // 0.395 to 0.625.
    const double factor = 1.02 - 0.52 * 0.85 / (5 * 0.52 * kPavilion);
    EXPECT_NEAR(factor, 0.625, 5e-4);
    const Point3 p = ringPoint(m, 0, 0);
    EXPECT_NEAR(p.x, factor * 2.5, 1e-6);
    EXPECT_NEAR(p.z, -1, 1e-6);
}

TEST(SeatCutter, HoleBelowItsLeastCountsAsTheLeast) {
    const GemCut& round = *gemCut("round", 1.0);
    const Mesh least = seatCutterMesh(round, 5, 0.08, 1, -4);
    // NaN is included because it compares false with everything, so it must still end up at the
    // least hole of 0.08.
    for (const double hole : {0.0, -2.0, 0.05, double(NAN)}) {
        const Mesh m = seatCutterMesh(round, 5, hole, 1, -4);
        EXPECT_EQ(m.positions, least.positions) << hole;
        EXPECT_EQ(m.indices, least.indices) << hole;
    }
}

TEST(SeatCutter, OvalCollarFollowsTheOval) {
    const Mesh m = seatCutterMesh(*gemCut("oval", 1.4), 5, 0.5, 1, -4);
    EXPECT_TRUE(test::closedSolid(m));
    // Points are 7.5 degrees apart, so point 12 is at 90 degrees. The width runs along x and the
    // ratio stretches y, giving 3.57 here against 2.55 at the side.
    const Point3 top = ringPoint(m, 3, 12);  // angle pi/2
    EXPECT_NEAR(top.x, 0, 1e-6);
    EXPECT_NEAR(top.y, 1.02 * 5 * 1.4 / 2, 1e-4);
    const Point3 side = ringPoint(m, 3, 0);
    EXPECT_NEAR(side.x, 1.02 * 5 / 2, 1e-6);
}

TEST(SeatCutter, EveryCutClosedWithAndWithoutHole) {
    for (const auto& [name, ratio] : gemCutDefaults()) {
        const GemCut* g = gemCut(name, ratio);
        ASSERT_NE(g, nullptr);
        // For a round stone of this width the three depths reach past the cone, stop within it,
        // and stop only 0.05 under the girdle's bottom.
        for (const double bottom : {-4.0, -1.0, -0.2}) {
            const Mesh m = seatCutterMesh(*g, 5, 0.4, 1, bottom);
            EXPECT_TRUE(test::closedSolid(m)) << name << " bottom " << bottom;
        }
    }
}

TEST(SeatCutter, RefusesACutterThatWouldTurnInsideOut) {
    const GemCut& round = *gemCut("round", 1.0);
    const struct {
        double width, top, bottom;
        const char* message;
    } cases[] = {
        {0, 1, -4, "seat width must be a positive number"},
        {NAN, 1, -4, "seat width must be a positive number"},
        {5, INFINITY, -4, "seat top and bottom must be finite numbers"},
        {5, -0.2, -4, "seat top must lie above and bottom below the girdle's bottom (z = -0.15)"},
        {5, 1, -0.1, "seat top must lie above and bottom below the girdle's bottom (z = -0.15)"},
    };
    for (const auto& c : cases) {
        std::string error;
        // The hole is valid in every case, so the refusal comes from the width, top or bottom
        // alone.
        EXPECT_TRUE(seatCutterMesh(round, c.width, 0.5, c.top, c.bottom, &error).empty());
        EXPECT_EQ(error, c.message);
    }
}

}  // namespace
}  // namespace gw
