#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "kernel/jewelry/settings/ring_layout.h"
#include "kernel/model/command_args.h"

namespace gw::testing {
namespace {

constexpr double kPi = std::numbers::pi;

// A sphere of radius r round the origin, `rings` × `segments` quads.
Mesh sphere(double r, int rings = 90, int segments = 180) {
    Mesh m;
    for (int i = 0; i <= rings; ++i) {
        const double t = kPi * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double f = 2 * kPi * j / segments;
            m.addVertex(r * std::sin(t) * std::cos(f), r * std::sin(t) * std::sin(f), r * std::cos(t));
        }
    }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const auto a = static_cast<uint32_t>(i * segments + j);
            const auto b = static_cast<uint32_t>(i * segments + (j + 1) % segments);
            const auto c = a + segments, d = b + segments;
            m.addTri(a, c, d);
            m.addTri(a, d, b);
        }
    return m;
}

// An open tube of radius r round z from z = -h to h.
Mesh tube(double r, double h, int segments = 720) {
    Mesh m;
    for (int j = 0; j < segments; ++j) {
        const double f = 2 * kPi * j / segments;
        m.addVertex(r * std::cos(f), r * std::sin(f), -h);
        m.addVertex(r * std::cos(f), r * std::sin(f), h);
    }
    for (int j = 0; j < segments; ++j) {
        const auto a = static_cast<uint32_t>(2 * j), b = static_cast<uint32_t>(2 * ((j + 1) % segments));
        m.addTri(a, b, b + 1);
        m.addTri(a, b + 1, a + 1);
    }
    return m;
}

TEST(RingRow, ClosedRingDropsAStoneWhenTheChordIsShort) {
    // A ring 10 mm round: pitch 1.5 keeps 6 stones (chord about 1.59), pitch
    // 1.62 starts at 6, finds the chord too short and lays 5.
    std::vector<RingFace> faces(1);
    faces[0].build(0, tube(10 / (2 * kPi), 2), Point3(0, 0, 0));
    RingLayout layout;
    layout.faces = &faces;
    layout.gap = 0.1;
    for (const auto& [size, count] : std::vector<std::pair<double, std::size_t>>{{1.4, 6}, {1.52, 5}}) {
        layout.size = size;
        const RingLayout::Row row = layout.ringRow(faces[0], kPi / 2, {});
        EXPECT_EQ(row.centres.size(), count) << size;
        EXPECT_EQ(row.distance, 1e300);
        for (std::size_t i = 0; i < row.centres.size(); ++i)
            EXPECT_GE(distance(row.centres[i], row.centres[(i + 1) % row.centres.size()]), layout.pitch() - 1e-6);
    }
}

TEST(RingRow, PhaseTurnsTheRingAwayFromLaidStones) {
    std::vector<RingFace> faces(1);
    faces[0].build(0, tube(10 / (2 * kPi), 2), Point3(0, 0, 0));
    RingLayout layout;
    layout.faces = &faces;
    layout.gap = 0.1;
    layout.size = 1.4;
    const RingLayout::Row plain = layout.ringRow(faces[0], kPi / 2, {});
    ASSERT_FALSE(plain.centres.empty());
    // A laid stone on the first position of phase 0 pushes the row round.
    const RingLayout::Row turned = layout.ringRow(faces[0], kPi / 2, {plain.centres[0]});
    EXPECT_GT(turned.distance, 0.5);
    // A ring where no ray finds the face gives no row.
    EXPECT_EQ(layout.ringRow(faces[0], 0, {}).distance, -1);
}

TEST(RingRow, OpenArcsUseBothEndsAndShortOnesTheirMiddle) {
    // A tube with an edge: every ray nearer than the clearance to the
    // segment on x > 0 is refused, so the ring opens into one arc.
    std::vector<RingFace> faces(1);
    const double r = 10 / (2 * kPi);
    faces[0].build(0, tube(r, 2), Point3(0, 0, 0), {{Point3(r, 0, -2), Point3(r, 0, 2)}});
    RingLayout layout;
    layout.faces = &faces;
    layout.gap = 0.1;
    layout.margin = 0;
    layout.size = 1.4;
    const RingLayout::Row row = layout.ringRow(faces[0], kPi / 2, {});
    ASSERT_GE(row.centres.size(), 2u);
    // The ends of the arc lie at the clearance from the edge.
    for (const Point3& q : {row.centres.front(), row.centres.back()})
        EXPECT_NEAR(faces[0].edgeDistance(q), layout.clearance(), 0.1);
    for (const Point3& q : row.centres) EXPECT_GE(faces[0].edgeDistance(q), layout.clearance() - 1e-9);
}

TEST(RingLayout, BallIsSetFromPoleToPole) {
    std::vector<RingFace> faces(1);
    faces[0].build(3, sphere(5), Point3(0, 0, 0));
    RingLayout layout;
    layout.faces = &faces;
    layout.setAxis({0, 0, 1});
    layout.gap = 0.1;
    const std::vector<RS> stones = layout.ringLayout(1.0);
    ASSERT_GT(stones.size(), 50u);
    EXPECT_NEAR(stones.front().point.z, 5, 1e-3);  // the pole stone first
    // The last row closes round the opposite pole: there a lone stone sits
    // either on the pole or within a pitch of it.
    EXPECT_LT(stones.back().point.z, -4.8);
    for (std::size_t i = 0; i < stones.size(); ++i) {
        const RS& s = stones[i];
        EXPECT_EQ(s.face, 3);
        EXPECT_DOUBLE_EQ(s.radius, 0.5);
        EXPECT_NEAR(distance(s.point, Point3(0, 0, 0)), 5, 0.01);
        EXPECT_GT(dot(s.normal, s.point - Point3(0, 0, 0)), 0);  // outward
        EXPECT_NEAR(s.normal.length(), 1, 1e-9);
        for (std::size_t j = 0; j < i; ++j)
            ASSERT_GE(distance(s.point, stones[j].point), 1.1 - 1e-6) << i << " " << j;
    }
    // Covered well: the stones' discs take more than half the ball.
    EXPECT_GT(stones.size() * kPi * 0.25 / (4 * kPi * 25), 0.5);
}

TEST(RingLayout, DomeRowsStopShortOfTheRim) {
    // The upper half of a sphere with its rim at the equator.
    Mesh dome = sphere(5, 90, 180);
    std::vector<std::pair<Point3, Point3>> rim;
    for (int j = 0; j < 180; ++j) {
        const double f0 = 2 * kPi * j / 180, f1 = 2 * kPi * (j + 1) / 180;
        rim.push_back({Point3(5 * std::cos(f0), 5 * std::sin(f0), 0), Point3(5 * std::cos(f1), 5 * std::sin(f1), 0)});
    }
    std::vector<RingFace> faces(1);
    faces[0].build(0, dome, Point3(0, 0, 0), rim);
    RingLayout layout;
    layout.faces = &faces;
    layout.setAxis({0, 0, 1});
    layout.gap = 0.1;
    layout.margin = 0.2;
    const std::vector<RS> stones = layout.ringLayout(1.0);
    ASSERT_FALSE(stones.empty());
    for (const RS& s : stones) EXPECT_GE(faces[0].edgeDistance(s.point), layout.clearance() - 1e-6);
    // The pole too close to the edge: turned on its side, the first row
    // starts at the first half degree with room.
    layout.setAxis({1, 0, 0});
    const std::vector<RS> side = layout.ringLayout(1.0);
    ASSERT_FALSE(side.empty());
    EXPECT_GE(faces[0].edgeDistance(side.front().point), layout.clearance() - 1e-6);
}

TEST(RingLayout, AutomaticSize) {
    std::vector<RingFace> faces(1);
    faces[0].build(0, sphere(3), Point3(0, 0, 0));
    RingLayout layout;
    layout.faces = &faces;
    layout.gap = 0.1;
    nlohmann::json candidates;
    std::vector<RS> stones;
    const double chosen = chooseRingSize(layout, 0.9, 1.7, 4 * kPi * 9, candidates, &stones);
    ASSERT_FALSE(candidates.empty());
    double best = 0;
    for (const auto& c : candidates) best = std::max(best, c["coverage"].get<double>());
    for (const auto& c : candidates) {
        EXPECT_GE(c["size"].get<double>(), 0.9 - 1e-9);
        EXPECT_LE(c["size"].get<double>(), 1.7 + 1e-9);
        if (c["size"].get<double>() > chosen) EXPECT_LT(c["coverage"].get<double>(), best - 0.02);
        if (c["size"].get<double>() == chosen) {
            EXPECT_GE(c["coverage"].get<double>(), best - 0.02);
            EXPECT_EQ(c["stones"].get<std::size_t>(), stones.size());
        }
    }
    try {
        chooseRingSize(layout, 0.91, 0.92, 1, candidates);
        FAIL();
    } catch (const cmd::CommandError& e) {
        EXPECT_STREQ(e.what(), "no stone size between 0.91 and 0.92 mm fits these faces");
    }
}

}  // namespace
}  // namespace gw::testing
