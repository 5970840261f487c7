#include "kernel/regions/region_mask.h"

#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/regions/region_islands.h"
#include "tests/kernel/regions/square_loop.h"

namespace gw {
namespace {

// A five-petalled loop of n points about (20, 3), 4 to 8 from its centre.
Loop2 fivePetals(int n) {
    Loop2 blob;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        const double r = 6 + 2 * std::sin(5 * a);
        blob.emplace_back(20 + r * std::cos(a), 3 + r * std::sin(a));
    }
    return blob;
}

bool cellSet(const RegionMask& m, int col, int row) { return m.cells[std::size_t(row * m.cols + col)] != 0; }

TEST(RegionMask, SquareAtUnitCells) {
    RegionMask m;
    ASSERT_TRUE(m.build(Region{{square(0, 0, 10)}}, 1));
    EXPECT_EQ(m.cols, 13);
    EXPECT_EQ(m.rows, 13);
    EXPECT_EQ(m.x0, -1.0);
    EXPECT_EQ(m.y0, -1.0);
    EXPECT_EQ(m.cell, 1.0);
    ASSERT_EQ(m.cells.size(), 169u);
    for (int row = 0; row < 13; ++row)
        for (int col = 0; col < 13; ++col)
            EXPECT_EQ(cellSet(m, col, row), col >= 1 && col <= 10 && row >= 1 && row <= 10) << col << "," << row;
}

TEST(RegionMask, InsideQueries) {
    RegionMask m;
    ASSERT_TRUE(m.build(Region{{square(0, 0, 10)}}, 1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y;
        bool inside;
    };
    const Case cases[] = {
        {0, 0, true},        // lower-left border of cell (1, 1)
        {-1e-12, 5, false},  // just into the margin column
        {9.999, 9.999, true},
        {10, 5, false},      // the right border starts the margin column
        {-1, -1, false},     // the grid's own corner: a margin cell
        {-1.5, 5, false},    // left of the grid
        {5, -7, false},      // below the grid
        {50, 5, false},      // right of the grid
        {5, 1e300, false},
        {nan, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(m.inside(c.x, c.y), c.inside);
    }
}

TEST(RegionMask, HolesAndNestedWindings) {
    RegionMask ring;
    ASSERT_TRUE(ring.build(Region{{square(0, 0, 10), square(3, 3, 4, false)}}, 1));
    EXPECT_TRUE(ring.inside(1.5, 1.5));
    EXPECT_FALSE(ring.inside(5.5, 5.5));
    EXPECT_FALSE(ring.inside(3.5, 6.5));
    EXPECT_TRUE(ring.inside(2.5, 5.5));

    // Same orientation twice: winding 2 inside the inner loop is still filled.
    RegionMask nested;
    ASSERT_TRUE(nested.build(Region{{square(0, 0, 10), square(3, 3, 4)}}, 1));
    for (int row = 1; row <= 10; ++row)
        for (int col = 1; col <= 10; ++col) EXPECT_TRUE(cellSet(nested, col, row)) << col << "," << row;
}

// Every cell centre well away from an edge agrees with the exact test, also
// where vertices lie exactly on a scan line.
TEST(RegionMask, AgreesWithContainment) {
    Loops2 loops{{{5, 0}, {10, 5}, {5, 10}, {0, 5}}};  // vertices on the centres' heights at cell 2
    const Loop2 blob = fivePetals(97);
    loops.push_back(blob);
    loops.push_back(square(18, 1, 3, false));
    const Region region = regionFromPaths(loops, false);
    for (const double cell : {2.0, 0.37, 0.1}) {
        SCOPED_TRACE(cell);
        RegionMask m;
        ASSERT_TRUE(m.build(region, cell));
        BoundaryIndex index;
        ASSERT_TRUE(index.build(region, cell));
        int set = 0;
        for (int row = 0; row < m.rows; ++row) {
            for (int col = 0; col < m.cols; ++col) {
                const double x = m.x0 + (col + 0.5) * cell, y = m.y0 + (row + 0.5) * cell;
                if (index.distance(x, y, 1e-6) < 1e-6) continue;
                EXPECT_EQ(cellSet(m, col, row), regionContains(region, x, y)) << x << "," << y;
                set += cellSet(m, col, row);
            }
        }
        EXPECT_GT(set, 0);
    }
}

// The cells of a mask as every row testing every edge gives them: the
// mask lists each edge under the rows it may reach and fills rows on all
// threads, and must set exactly these cells.
std::vector<uint8_t> everyEdgeCells(const Region& region, const RegionMask& m) {
    std::vector<uint8_t> cells(m.cells.size(), 0);
    std::vector<std::pair<double, int>> crossings;
    for (int32_t i = 0; i < m.rows; ++i) {
        const double y = m.y0 + (i + 0.5) * m.cell;
        crossings.clear();
        for (const Loop2& loop : region.paths)
            for (std::size_t j = 0; j < loop.size(); ++j) {
                const Point2& a = loop[j];
                const Point2& b = loop[(j + 1) % loop.size()];
                const bool up = b.y > a.y;
                const double lo = up ? a.y : b.y, hi = up ? b.y : a.y;
                if (lo <= y && y < hi) crossings.push_back({a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), up ? 1 : -1});
            }
        std::sort(crossings.begin(), crossings.end());
        int winding = 0;
        for (std::size_t k = 0; k + 1 < crossings.size(); ++k) {
            winding += crossings[k].second;
            if (winding == 0) continue;
            const double first = std::max(0.0, std::ceil((crossings[k].first - m.x0) / m.cell - 0.5));
            const double last = std::min(m.cols - 1.0, std::floor((crossings[k + 1].first - m.x0) / m.cell - 0.5));
            for (double c = first; c <= last; ++c) cells[std::size_t(i) * std::size_t(m.cols) + std::size_t(c)] = 1;
        }
    }
    return cells;
}

TEST(RegionMask, RowsSeeTheCrossingsOfEveryEdge) {
    const Loop2 blob = fivePetals(97);
    // Overlapping raw loops: windings of two, a hole wound the other way,
    // vertices on the rows' heights and horizontal edges.
    const Loops2 raw{{{5, 0}, {10, 5}, {5, 10}, {0, 5}}, blob, square(18, 1, 3, false), square(2, 2, 6),
                     {{-3, 1}, {30, 1}, {30, 1.5}, {-3, 1.5}}};
    // Many tall teeth: more row listings than the mask keeps, so every row
    // walks every edge.
    Loop2 comb{{0, -1}, {5.01, -1}};
    for (int t = 2499; t >= 0; --t) {
        comb.emplace_back(t * 0.002 + 0.002, 40.0 + 0.0001 * t);
        comb.emplace_back(t * 0.002 + 0.001, 0.0);
    }
    const struct {
        const char* name;
        Region region;
        std::vector<double> cells;
    } cases[] = {{"cleaned", regionFromPaths(raw, false), {2.0, 0.37, 0.1, 0.013}},
                 {"raw windings", Region{raw}, {2.0, 0.5, 0.1}},
                 {"tall teeth", Region{{comb}}, {0.005}}};
    for (const auto& c : cases)
        for (const double cell : c.cells) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(cell));
            RegionMask many, one;
            ASSERT_TRUE(many.build(c.region, cell));
            {
                tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
                ASSERT_TRUE(one.build(c.region, cell));
            }
            EXPECT_TRUE(many.cells == one.cells);
            const std::vector<uint8_t> expected = everyEdgeCells(c.region, many);
            EXPECT_TRUE(many.cells == expected);
            EXPECT_GT(std::count(expected.begin(), expected.end(), 1), 0);
        }
}

TEST(RegionMask, EmptyRegionAndRebuild) {
    RegionMask m;
    ASSERT_TRUE(m.build(Region{{square(0, 0, 10)}}, 1));
    ASSERT_TRUE(m.build(Region{}, 0.5));
    EXPECT_EQ(m.cols, 0);
    EXPECT_EQ(m.rows, 0);
    EXPECT_TRUE(m.cells.empty());
    EXPECT_EQ(m.x0, -1.0);  // the corner is left as it was
    EXPECT_FALSE(m.inside(5, 5));

    ASSERT_TRUE(m.build(Region{{square(2, 3, 1)}}, 0.5));
    EXPECT_EQ(m.x0, 1.5);
    EXPECT_EQ(m.cols, 5);
    EXPECT_TRUE(m.inside(2.5, 3.5));
    EXPECT_FALSE(m.inside(5, 5));
}

TEST(RegionMask, RefusedInput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Region sq{{square(0, 0, 10)}};
    struct Case {
        Region region;
        double cell;
        const char* message;
    };
    const Case cases[] = {
        {sq, 0, "'cell' must be a positive number"},
        {sq, -1, "'cell' must be a positive number"},
        {sq, nan, "'cell' must be a positive number"},
        {sq, std::numeric_limits<double>::infinity(), "'cell' must be a positive number"},
        {Region{}, 0, "'cell' must be a positive number"},
        {Region{{{{0, 0}, {nan, 1}, {1, 1}}}}, 1, "'region' has a point that is not finite"},
        {sq, 1e-4, "'cell' is too small for the region: the mask would exceed 134217728 cells"},
        {Region{{{{-1e300, 0}, {1e300, 0}, {0, 1e300}}}}, 1,
         "'cell' is too small for the region: the mask would exceed 134217728 cells"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RegionMask m;
        ASSERT_TRUE(m.build(sq, 1));
        std::string error;
        EXPECT_FALSE(m.build(c.region, c.cell, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(m.cols, 0);
        EXPECT_EQ(m.rows, 0);
        EXPECT_TRUE(m.cells.empty());
        EXPECT_FALSE(m.inside(5, 5));
    }
}

TEST(BoundaryIndex, DistancesToASquare) {
    BoundaryIndex index;
    ASSERT_TRUE(index.build(Region{{square(0, 0, 10)}}, 1));
    EXPECT_EQ(index.segs.size(), 4u);
    EXPECT_EQ(index.cols, 13);
    EXPECT_EQ(index.rows, 13);
    EXPECT_EQ(index.cells.size(), 169u);
    struct Case {
        double x, y, cap, distance;
    };
    const Case cases[] = {
        {5, 5, 100, 5},   {5, 5, 2, 2},     {5, 0, 1, 0},       {0, 0, 1, 0},
        {3, 4, 10, 3},    {12, 5, 10, 2},   {13, 14, 10, 5},    {13, 14, 4, 4},
        {5, 5, 1e300, 5}, {1e6, 1e6, 10, 10}, {-1e300, 5, 3, 3}, {5, 5, 0, 0},
        {5, 5, -1, 0},    {std::numeric_limits<double>::quiet_NaN(), 5, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << " cap " << c.cap);
        EXPECT_DOUBLE_EQ(index.distance(c.x, c.y, c.cap), c.distance);
    }
}

TEST(BoundaryIndex, SegmentsAreListedWhereTheyLie) {
    BoundaryIndex index;
    ASSERT_TRUE(index.build(Region{{square(0, 0, 10), {{20, 20}}}}, 1));
    ASSERT_EQ(index.segs.size(), 5u);  // a single point is a zero-length edge
    EXPECT_EQ(index.segs[4].a, index.segs[4].b);
    EXPECT_DOUBLE_EQ(index.distance(20, 23, 10), 3.0);
    // The bottom edge (0,0)-(10,0) sits in row 1, columns 1 to 11 (its end
    // point lies on the border of column 11).
    for (int col = 0; col < index.cols; ++col) {
        const std::vector<uint32_t>& list = index.cells[std::size_t(1 * index.cols + col)];
        EXPECT_EQ(std::count(list.begin(), list.end(), 0u), col >= 1 && col <= 11 ? 1 : 0) << col;
    }
}

TEST(BoundaryIndex, EmptyRegionAndRefusedInput) {
    BoundaryIndex index;
    ASSERT_TRUE(index.build(Region{{square(0, 0, 10)}}, 1));
    ASSERT_TRUE(index.build(Region{}, 1));
    EXPECT_TRUE(index.segs.empty());
    EXPECT_EQ(index.cols, 0);
    EXPECT_DOUBLE_EQ(index.distance(5, 5, 3), 3.0);

    // Long diagonals are listed in every cell of their bounding boxes.
    Loop2 zigzag;
    for (int i = 0; i < 10; ++i) {
        zigzag.emplace_back(0.01 * i, 0);
        zigzag.emplace_back(100 + 0.01 * i, 100);
    }
    struct Case {
        Region region;
        double cell;
        const char* message;
    };
    const Case cases[] = {
        {Region{{square(0, 0, 10)}}, 0, "'cell' must be a positive number"},
        {Region{{square(0, 0, 10)}}, 1e-3,
         "'cell' is too small for the region: the index would exceed 16777216 cells"},
        {Region{{zigzag}}, 0.05, "'cell' is too small for the region: the index would exceed 67108864 entries"},
        {Region{{{{0, 0}, {1, std::numeric_limits<double>::infinity()}, {1, 1}}}}, 1,
         "'region' has a point that is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(index.build(Region{{square(0, 0, 10)}}, 1));
        std::string error;
        EXPECT_FALSE(index.build(c.region, c.cell, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(index.segs.empty());
        EXPECT_TRUE(index.cells.empty());
        EXPECT_DOUBLE_EQ(index.distance(5, 5, 3), 3.0);
    }
}

// The edge grid answers every point as the plain scan over all edges does:
// inside, outside, in a hole, on an edge and at a corner (which count as
// inside), across rows of cells and beyond the region's box.
TEST(EdgeGridContains, AnswersAsRegionContains) {
    const Loop2 blob = fivePetals(997);
    const Loops2 loops{{{5, 0}, {10, 5}, {5, 10}, {0, 5}}, blob, square(18, 1, 3, false)};
    const Region region = regionFromPaths(loops, false);
    const EdgeGridContains inside(region);
    std::vector<Point2> points;
    for (double x = -3; x <= 31; x += 0.173)
        for (double y = -7; y <= 13; y += 0.211) points.emplace_back(x, y);
    // Points on the region's edges and corners, and a hair off them.
    for (const Loop2& loop : region.paths)
        for (std::size_t j = 0; j < loop.size(); j += 7) {
            const Point2& a = loop[j];
            const Point2& b = loop[(j + 1) % loop.size()];
            points.push_back(a);
            points.emplace_back((a.x + b.x) / 2, (a.y + b.y) / 2);
            points.emplace_back(a.x + 1e-4, a.y);
            points.emplace_back(a.x - 1e-4, a.y + 1e-4);
        }
    int in = 0, out = 0;
    for (const Point2& p : points) {
        const bool expected = regionContains(region, p.x, p.y);
        EXPECT_EQ(inside(p.x, p.y), expected) << p.x << "," << p.y;
        (expected ? in : out) += 1;
    }
    EXPECT_GT(in, 100);
    EXPECT_GT(out, 100);
    EXPECT_FALSE(inside(1e9, 3));
    EXPECT_FALSE(inside(std::nan(""), 3));
    // An empty region holds nothing.
    const Region none;
    EXPECT_FALSE(EdgeGridContains(none)(0, 0));
}

}  // namespace
}  // namespace gw
