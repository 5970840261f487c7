/*
 * Checks how a CurveRow turns a sampled curve into points, stone sizes and stone centres. Each row
 * is filled by hand: points and lengths run in parallel, and a length is the distance along the
 * polyline from the first point. The size tests leave the points empty, since sizes depend only on
 * the size fields and the count. The placing tests feed widths to placeSizesAlong and read back
 * the centres and the slack, which is negative when the stones do not fit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/jewelry/stones/curve_rows.h"

namespace gw {
namespace {

CurveRow straight(double length) {
    CurveRow row;
    for (int i = 0; i <= 2000; ++i) {
        row.points.push_back(Point3(length * i / 2000, 0, 0));
        row.lengths.push_back(length * i / 2000);
    }
    return row;
}

// The lengths add up chords, so total() falls slightly short of 2 pi r. The last sample comes back
// to the first point, which closes the polyline.
CurveRow circle(double r) {
    CurveRow row;
    row.closed = true;
    double run = 0;
    for (int i = 0; i <= 2000; ++i) {
        const double a = 2 * std::numbers::pi * i / 2000;
        const Point3 p(r * std::cos(a), r * std::sin(a), 0);
        // The first sample has no predecessor, and back() on an empty vector is undefined.
        if (i) run += distance(row.points.back(), p);
        row.points.push_back(p);
        row.lengths.push_back(run);
    }
    return row;
}

TEST(CurveRow, PointAtLengthClamps) {
    CurveRow row;
    row.points = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 2, 0)};
    row.lengths = {0, 1, 3};
    Vector3 d;
    EXPECT_EQ(row.pointAtLength(-1, d), Point3(0, 0, 0));
    EXPECT_NEAR(d.x, 1, 1e-12);
    EXPECT_EQ(row.pointAtLength(5, d), Point3(1, 2, 0));
    EXPECT_NEAR(d.y, 1, 1e-12);
    // Length 2 is halfway along the second segment, which runs from length 1 to 3, hence (1, 1,
    // 0).
    EXPECT_EQ(row.pointAtLength(2, d), Point3(1, 1, 0));
}

TEST(CurveRow, GradedAndListedSizes) {
    CurveRow row;
    row.startSize = 1.0;
    row.midSize = 2.0;
    row.endSize = 1.2;
    row.midGiven = true;
    EXPECT_EQ(row.graduatedFor(3), (std::vector<double>{1.0, 2.0, 1.2}));
    // With an even count both middle stones take the middle size.
    EXPECT_EQ(row.graduatedFor(4), (std::vector<double>{1.0, 2.0, 2.0, 1.2}));
    EXPECT_EQ(row.graduatedFor(5), (std::vector<double>{1.0, 1.5, 2.0, 1.6, 1.2}));
    row.midGiven = false;
    EXPECT_EQ(row.graduatedFor(3), (std::vector<double>{1.0, 1.1, 1.2}));
    // A list of sizes is returned as it stands, whatever count is asked for.
    row.sizes = {1.3, 1.4};
    EXPECT_EQ(row.graduatedFor(7), (std::vector<double>{1.3, 1.4}));
    // Extents: lengthwise stones take width times the cut's ratio.
    row.graded = true;
    row.ratio = 1.5;
    const auto ext = row.sizesForCount(2);
    EXPECT_NEAR(ext[0], 1.95, 1e-12);
    row.graded = false;
    row.size = 2;
    row.along = false;
    EXPECT_EQ(row.sizesForCount(3), (std::vector<double>{2, 2, 2}));
}

TEST(CurveRow, FiveOnAStraightSix) {
    const CurveRow row = straight(6);
    std::vector<double> c;
    const double slack = row.placeSizesAlong(std::vector<double>(5, 1.0), 0.1, &c);
    ASSERT_EQ(c.size(), 5u);
    // The first centre is half a width in, and each next one is 1 + 0.1 further. The last stone
    // ends at 4.9 + 0.5 = 5.4, which leaves 0.6 of the 6.
    const double want[] = {0.5, 1.6, 2.7, 3.8, 4.9};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(c[i], want[i], 1e-9);
    EXPECT_NEAR(slack, 0.6, 1e-9);
    // Six do not fit.
    EXPECT_LT(row.placeSizesAlong(std::vector<double>(6, 1.0), 0.1, &c), -1e-9);
}

TEST(CurveRow, CircleClosesByChord) {
    const CurveRow row = circle(2);
    const double L = row.total();
    std::vector<double> c;
    const double slack = row.placeSizesAlong(std::vector<double>(6, 1.5), 0.1, &c);
    ASSERT_EQ(c.size(), 6u);
    // Neighbours are 1.6 apart as chords, which is more in arc length.
    for (int i = 1; i < 6; ++i) {
        EXPECT_NEAR(distance(row.wrappedPoint(c[i - 1]), row.wrappedPoint(c[i])), 1.6, 1e-9);
        EXPECT_GT(c[i] - c[i - 1], 1.6);
    }
    // On a closed row the slack is what remains between the last stone and the first one a full
    // turn later.
    const double closing = distance(row.wrappedPoint(c[5]), row.wrappedPoint(c[0] + L)) - 1.6;
    EXPECT_NEAR(slack, closing, 1e-12);
    // One stone on a closed curve.
    EXPECT_NEAR(row.placeSizesAlong({1.0}, 0.1), L - 1.1, 1e-12);
}

TEST(CurveRow, StonesLongerThanTheCurveDoNotFit) {
    const CurveRow row = straight(1);
    std::vector<double> c{9};
    // The stale 9 in c shows that a failed placing also clears the centres.
    EXPECT_EQ(row.placeSizesAlong({2, 2}, 0.1, &c), -1);
    EXPECT_TRUE(c.empty());
    const CurveRow ring = circle(0.3);
    EXPECT_EQ(ring.placeSizesAlong({1, 1}, 0.1), -1);  // no chord that long
}

}  // namespace
}  // namespace gw
