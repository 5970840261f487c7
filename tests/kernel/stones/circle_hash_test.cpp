#include "kernel/stones/circle_hash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/stones/setting_records.h"

namespace {

TEST(CircleHash, EmptyHashIsFreeEverywhere) {
    const gw::CircleHash h(1.0);
    EXPECT_TRUE(h.free(0, 0, 5, 1));
    EXPECT_TRUE(h.free(-1e6, 3e5, 0.5, 0.1));
    EXPECT_DOUBLE_EQ(h.nearestEdge(2, -3, 7.5), 7.5);
}

TEST(CircleHash, GapToleranceAtTheTouchingDistance) {
    struct Case {
        double distance;
        bool free;
    };
    const Case cases[] = {{1.1, true}, {1.0999995, true}, {1.0999985, false}, {1.0999, false}, {0.5, false}, {1.2, true}};
    for (const Case& c : cases) {
        gw::CircleHash h(1.0);
        h.add({0, 0, 0.5});
        EXPECT_EQ(h.free(c.distance, 0, 0.5, 0.1), c.free) << c.distance;
        EXPECT_EQ(h.free(0, -c.distance, 0.5, 0.1), c.free) << c.distance;
    }
}

TEST(CircleHash, NegativeCellsAreFoundFromBothSidesOfTheAxes) {
    gw::CircleHash h(1.0);
    h.add({-0.2, -0.3, 0.5});
    EXPECT_EQ(h.keyOf(-0.2, -0.3), static_cast<std::int64_t>(0xFFFFFFFFFFFFFFFFull));
    EXPECT_EQ(h.keyOf(-0.5, 2.5), static_cast<std::int64_t>((0xFFFFFFFFull << 32) | 2u));
    EXPECT_FALSE(h.free(0.5, 0.3, 0.5, 0.1));    // from the positive quadrant
    EXPECT_FALSE(h.free(-1.0, -0.9, 0.5, 0.1));  // from further into the negative one
    EXPECT_FALSE(h.free(0.5, -0.9, 0.5, 0.1));
    EXPECT_NEAR(h.nearestEdge(0.8, -0.3, 5), 0.5, 1e-12);
}

TEST(CircleHash, NearestEdgeInsideACircleIsNegative) {
    gw::CircleHash h(1.0);
    h.add({2, 2, 1});
    EXPECT_NEAR(h.nearestEdge(2.3, 2, 10), -0.7, 1e-12);
}

TEST(CircleHash, DuplicatesAreBothStoredAndExamined) {
    gw::CircleHash h(1.0);
    h.add({0, 0, 0.5});
    h.add({0, 0, 0.5});
    EXPECT_EQ(h.circles.size(), 2u);
    EXPECT_EQ(h.cells.cellCount(), 1u);
    ASSERT_NE(h.cells.cell(0, 0), nullptr);
    EXPECT_EQ(h.cells.cell(0, 0)->size(), 2u);
    EXPECT_FALSE(h.free(0.9, 0, 0.5, 0.1));
}

// A circle larger than the cell: a centre stone among small pavé. Every clash
// within the gap must be found, however far its centre sits from the query.
TEST(CircleHash, StoredCirclesLargerThanTheCellStillClash) {
    struct Case {
        double x, y, r;
        bool free;
    };
    const Case cases[] = {
        {3.55, 0, 0.5, false},  // 0.05 from the big stone's edge, inside the gap
        {0, -3.6, 0.5, false},
        {2.55, 2.55, 0.5, false},
        {3.65, 0, 0.5, true},  // exactly at the gap
        {4.5, 0, 0.5, true},
    };
    for (const Case& c : cases) {
        gw::CircleHash h(1.0);
        h.add({0, 0, 3});
        h.add({10, 10, 0.5});
        EXPECT_EQ(h.free(c.x, c.y, c.r, 0.15), c.free) << c.x << ", " << c.y;
    }
    gw::CircleHash h(1.0);
    h.add({0, 0, 3});
    EXPECT_NEAR(h.nearestEdge(5.5, 0, 3), 2.5, 1e-12);
    EXPECT_NEAR(h.nearestEdge(0, 1, 3), -2, 1e-12);
}

TEST(CircleHash, ManyLargeCirclesStillClash) {
    gw::CircleHash h(0.5);
    for (int i = 0; i < 100; ++i) h.add({i * 10.0, 0, 4});
    for (int i = 0; i < 100; i += 7) {
        EXPECT_FALSE(h.free(i * 10.0 + 4.6, 0, 0.5, 0.15)) << i;
        EXPECT_TRUE(h.free(i * 10.0 + 4.66, 0, 0.5, 0.15)) << i;
        EXPECT_NEAR(h.nearestEdge(i * 10.0, 5.0, 2), 1.0, 1e-12) << i;
    }
}

TEST(CircleHash, ClearKeepsTheCell) {
    gw::CircleHash h(2.5);
    h.add({0, 0, 4});
    h.clear();
    EXPECT_DOUBLE_EQ(h.cell, 2.5);
    EXPECT_TRUE(h.free(0, 0, 1, 0.1));
    h.add({0, 0, 0.2});
    EXPECT_TRUE(h.free(3, 0, 1, 0.1));
}

std::vector<std::uint32_t> nearOrder(const gw::CircleHash& h, double x, double y, double reach) {
    std::vector<std::uint32_t> out;
    h.forNear(x, y, reach, [&](std::uint32_t i) { out.push_back(i); });
    return out;
}

TEST(CircleHash, NearbyCellsAreVisitedByColumnThenRowThenLargeCircles) {
    gw::CircleHash h(1.0);
    h.add({0.5, 1.5, 0.2});   // 0: column 0, row 1
    h.add({-0.5, 0.5, 0.2});  // 1: column -1, row 0
    h.add({0.5, -0.5, 0.2});  // 2: column 0, row -1
    h.add({0.2, 0.2, 1.5});   // 3: larger than the cell
    h.add({-0.5, -0.5, 0.2}); // 4: column -1, row -1
    h.add({0.6, -0.4, 0.2});  // 5: column 0, row -1 again
    h.add({9.5, 9.5, 2.0});   // 6: larger than the cell, far away
    h.add({1.5, 0.5, 0.2});   // 7: column 1, row 0
    h.add({5.5, 5.5, 0.2});   // 8: outside the window
    const std::vector<std::uint32_t> want = {4, 1, 2, 5, 0, 7, 3, 6};
    EXPECT_EQ(nearOrder(h, 0.5, 0.5, 0.0), want);
}

TEST(CircleHash, AWideWindowWalksTheCirclesInInsertionOrder) {
    gw::CircleHash h(1.0);
    h.add({3.5, 0.5, 0.2});    // 0
    h.add({-3.5, 2.5, 0.2});   // 1
    h.add({0.5, 0.5, 3.0});    // 2: larger than the cell
    h.add({0.5, -3.5, 0.2});   // 3
    h.add({40.5, 40.5, 0.2});  // 4: outside the window
    h.add({-2.5, -2.5, 0.2});  // 5
    const std::vector<std::uint32_t> want = {0, 1, 3, 5, 2};
    EXPECT_EQ(nearOrder(h, 0.5, 0.5, 5.0), want);
    EXPECT_TRUE(nearOrder(h, 0.5, 0.5, -1.0).empty());
}

TEST(CircleHash, ManyLargeCirclesWidenTheWindowInsteadOfBeingListed) {
    gw::CircleHash h(1.0);
    for (int i = 0; i < 70; ++i) h.add({i * 0.01, 0.5, 2.0});
    h.add({2.5, 0.5, 0.2});  // 70: beyond the plain window, inside the widened one
    std::vector<std::uint32_t> want;
    for (std::uint32_t i = 0; i < 71; ++i) want.push_back(i);
    EXPECT_EQ(nearOrder(h, 0.5, 0.5, 0.0), want);
}

TEST(CircleHash, CoordinatesThatAreNotNumbersFallInTheLowestColumn) {
    gw::CircleHash h(1.0);
    EXPECT_EQ(h.keyOf(std::nan(""), 0.5), static_cast<std::int64_t>(0x80000000ull << 32));
    EXPECT_EQ(h.keyOf(1e300, -1e300), static_cast<std::int64_t>((0x7FFFFFFFull << 32) | 0x80000000ull));
    h.add({std::nan(""), 0.5, 0.2});
    h.add({0.5, 0.5, 0.2});
    EXPECT_EQ(nearOrder(h, 0.5, 0.5, 0.0), std::vector<std::uint32_t>{1});
    EXPECT_EQ(nearOrder(h, std::nan(""), 0.5, 0.0), std::vector<std::uint32_t>{0});
}

TEST(CircleHash, NearestEdgeEqualsEveryNearCircleMeasured) {
    // Each field: cell, smallest and largest radius, count, extent, centre
    // (a few circles larger than the cell are listed apart, many widen the
    // window). The
    // answer must equal, bit for bit, the least of hypot - r over every
    // circle the window holds, whatever cap, including points on an edge.
    struct Field {
        double cell, r0, r1;
        int count;
        double extent, centre;
    };
    std::mt19937 random(7);
    for (const Field f : {Field{1.0, 0.3, 0.7, 300, 12, 0}, Field{1.0, 0.1, 2.5, 120, 15, 0},
                          Field{1.0, 0.1, 1.3, 200, 12, -3.5}, Field{0.5, 0.02, 0.3, 400, 6, 0},
                          Field{1.0, 0.4, 0.4, 200, 10, 5000.25}}) {
        std::uniform_real_distribution<double> at(f.centre - f.extent / 2, f.centre + f.extent / 2), radius(f.r0, f.r1);
        gw::CircleHash h(f.cell);
        for (int i = 0; i < f.count; ++i) h.add({at(random), at(random), radius(random)});
        std::vector<std::pair<double, double>> points;
        for (int i = 0; i < 400; ++i) points.push_back({at(random), at(random)});
        for (std::size_t i = 0; i < 40; ++i) {
            const gw::Circle2& c = h.circles[i];
            points.push_back({c.x + c.r, c.y});
            points.push_back({c.x, c.y});
        }
        for (const double cap : {0.01, 0.2, 2.0, 10.0})
            for (const auto& [x, y] : points) {
                double want = cap;
                h.forNear(x, y, cap, [&](std::uint32_t i) {
                    const gw::Circle2& c = h.circles[i];
                    want = std::min(want, std::hypot(x - c.x, y - c.y) - c.r);
                });
                EXPECT_EQ(h.nearestEdge(x, y, cap), want) << x << ", " << y << " cap " << cap;
            }
    }
}

TEST(CircleHash, RefusesACellThatIsNotPositive) {
    EXPECT_THROW(gw::CircleHash(0.0), std::invalid_argument);
    EXPECT_THROW(gw::CircleHash(-1.0), std::invalid_argument);
}

}  // namespace
