/*
 * Checks the laying of stone rows for several sizes and groups of strokes, and the choice of the
 * best size among the results. Made-up bands of metal give the room grids, so that the pool, the
 * serial run and a direct call of one job can be compared on the same input. The size choice is
 * tested on hand-filled results, without any layout.
 */
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "kernel/jewelry/settings/row_jobs.h"

namespace gw::testing {
namespace {

// A band of metal [0, length] × [0, width] as a room grid.
RoomGrid band(double length, double width) {
    RoomGrid g;
    g.cell = 0.05;
    g.originX = -0.5;
    g.originY = -0.5;
    // The grid extends 0.5 past the band on every side, so it also has cells off the metal. Their
    // values come out negative, while a cell inside holds its distance to the nearest edge.
    g.cols = static_cast<int>((length + 1) / g.cell) + 1;
    g.rows = static_cast<int>((width + 1) / g.cell) + 1;
    for (int j = 0; j < g.rows; ++j)
        for (int i = 0; i < g.cols; ++i) {
            const double x = g.originX + i * g.cell, y = g.originY + j * g.cell;
            g.values.push_back(static_cast<float>(std::min({x, length - x, y, width - y})));
        }
    return g;
}

// Three groups share the keys 0 to 2 in both maps. Each has one stroke along the middle of its
// band, stopping 0.6 short of the ends, where the room is half the width: 0.7, 0.9 and 1.2.
struct Strokes {
    std::map<int, std::vector<RowStroke>> strokes;
    std::map<int, RoomGrid> grids;
    RowRules rules;
    Strokes() {
        const double widths[3] = {1.4, 1.8, 2.4};
        for (int g = 0; g < 3; ++g) {
            grids[g] = band(8, widths[g]);
            strokes[g] = {RowStroke{{{0.6, widths[g] / 2}, {7.4, widths[g] / 2}}, {1.3, 1.1, 0.9}}};
        }
    }
};

// Coordinates are compared without a tolerance, because spreading the jobs over workers must not
// change the arithmetic. Prongs are compared by their number.
bool sameSets(const RowSet& a, const RowSet& b) {
    if (a.ok != b.ok || a.stones.size() != b.stones.size() || a.prongs.size() != b.prongs.size()) return false;
    for (std::size_t i = 0; i < a.stones.size(); ++i)
        if (a.stones[i].x != b.stones[i].x || a.stones[i].y != b.stones[i].y || a.stones[i].r != b.stones[i].r)
            return false;
    return a.gold == b.gold && a.loose == b.loose && a.weak == b.weak;
}

TEST(RowJobs, PoolGivesTheSerialRowSets) {
    Strokes s;
    // The sizes are out of order on purpose of the lookup: results are found by size and group,
    // not by the order in which the 12 jobs were given or finished.
    const std::vector<double> sizes = {0.45, 0.3, 0.4, 0.35};
    const RowResults pooled = runRowJobs(s.strokes, s.grids, s.rules, sizes, {}, true, 0.6, 2);
    const RowResults serial = runRowJobs(s.strokes, s.grids, s.rules, sizes, {}, true, 0.6, 1);
    ASSERT_EQ(pooled.size(), 4u);
    for (const auto& [size, sets] : serial) {
        ASSERT_EQ(pooled.at(size).size(), 3u);
        for (const auto& [g, set] : sets) {
            EXPECT_TRUE(sameSets(set, pooled.at(size).at(g))) << size << " " << g;
            // A job holds pointers to the strokes, grid and rules, so these must outlive it.
            RowJob job{&s.strokes[g], &s.grids[g], size, {}, &s.rules, true, 0.6};
            EXPECT_TRUE(sameSets(set, rowLayoutJob(job))) << size << " " << g;
        }
    }
    // Empty sets would also compare equal, so at least one must really have stones.
    EXPECT_FALSE(serial.at(0.3).at(2).stones.empty());
}

TEST(RowJobs, NoFillingWhenOffOrWithChoices) {
    Strokes s;
    s.grids[0] = band(8, 3.0);  // room beside the row for filling stones
    s.strokes[0] = {RowStroke{{{0.6, 1.5}, {7.4, 1.5}}, {1.0}}};
    // A stone laid beside the strokes has -1 in strokeOf, which is how the filling stones are
    // counted.
    auto fillers = [](const RowSet& set) { return std::count(set.strokeOf.begin(), set.strokeOf.end(), -1); };
    RowJob job{&s.strokes[0], &s.grids[0], 0.35, {}, &s.rules, false, 0.6};
    EXPECT_EQ(fillers(rowLayoutJob(job)), 0);
    job.fill = true;
    EXPECT_GT(fillers(rowLayoutJob(job)), 0);
    // Given choices switch the filling off even though fill is still true.
    job.choices = {{1.0, 5, 0}};
    EXPECT_EQ(fillers(rowLayoutJob(job)), 0);
}

TEST(RowJobs, ChoosingTheSize) {
    auto set = [](bool ok, int loose, double gold) {
        RowSet s;
        s.ok = ok;
        s.loose = loose;
        s.gold = gold;
        s.metalArea = 1;
        return s;
    };
    // The results grow as the test goes on, so each new size competes with all the earlier ones.
    // With metalArea 1, the gold value is also its share of the metal.
    RowResults r;
    r[1.0][0] = set(true, 0, 0.5);
    r[1.2][0] = set(true, 0, 0.5);  // equal measures: the smaller size stays
    EXPECT_EQ(chooseRowSize(r), 1.0);
    r[1.4][0] = set(true, 0, 0.3);  // less gold showing wins
    EXPECT_EQ(chooseRowSize(r), 1.4);
    r[1.6][0] = set(true, 0, 0.1);
    r[1.6][1] = set(false, 0, 0.0);  // one invalid group: never chosen
    EXPECT_EQ(chooseRowSize(r), 1.4);
    // Size 0.8 shows no gold at all and still loses to 1.4 with its 0.3, because of the one loose
    // stone.
    r[0.8][0] = set(true, 1, 0.0);  // a stone not held outweighs the gold
    EXPECT_EQ(chooseRowSize(r), 1.4);
    EXPECT_EQ(chooseRowSize({}), -1);
}

}  // namespace
}  // namespace gw::testing
