// The row layout jobs of `set_rows`: one job per (trial size, group of
// strokes), each a row layout down the group's strokes with its gaps
// filled, run side by side on a bounded pool of threads; then the size
// whose layouts hold the stones best.
#pragma once

#include <array>
#include <map>
#include <vector>

#include "kernel/stones/row_records.h"

namespace gw {

// One job's input: references to the command's strokes, grid and rules,
// which stay untouched until every job has ended, and its own copies of
// the rest.
struct RowJob {
    const std::vector<RowStroke>* strokes = nullptr;
    const RoomGrid* grid = nullptr;
    double size = 0;
    std::vector<std::array<double, 3>> choices;  // the group's fixed choices; empty: search
    const RowRules* rules = nullptr;
    bool fill = true;
    double fillMin = 0.6;
};

RowSet rowLayoutJob(const RowJob& job);

using RowResults = std::map<double, std::map<int, RowSet>>;

// Every (size, group) job, sizes in the order given and groups ascending,
// on at most `threads` threads (0: the machine's cores). Returns only after
// every job has ended; the first failure in job order is then rethrown (a
// thread that cannot be started fails with "thread constructor failed: " and the
// platform's message). A
// group without a grid lays out on an empty grid of cell 0.02.
RowResults runRowJobs(const std::map<int, std::vector<RowStroke>>& strokes, const std::map<int, RoomGrid>& grids,
                      const RowRules& rules, const std::vector<double>& sizes,
                      const std::map<int, std::vector<std::array<double, 3>>>& choices, bool fill, double fillMin,
                      unsigned threads = 0);

// The size whose row sets are all valid and hold the stones best (fewer
// stones not held, bare strokes, weak stones, a smaller widest opening,
// less gold showing; the smaller size on a tie); -1 when no size qualifies.
double chooseRowSize(const RowResults& results);

}  // namespace gw
