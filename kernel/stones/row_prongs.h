// The shared prongs of rows of round stones, placed the way a setter sets a
// row: two prongs in every gap pushed out towards the metal's walls, the
// prongs of a straight run in two straight lines, open sides closed with
// prongs of their own, prongs side by side merged into one, and prongs no
// stone needs taken out again. All prongs have one diameter.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/stones/row_records.h"

namespace gw {

// What the placement did on its way, for callers that want to look inside
// (tests, profiling).
struct RowProngSteps {
    std::vector<Point2> gapProngs;  // the prongs after the gap step
    // The straight runs: each run's pairs (stone indices) with the common
    // reach of side +1 and side -1 (-1 when some pair finds no position).
    struct Run {
        std::vector<std::pair<int32_t, int32_t>> pairs;
        double reach[2] = {-1, -1};
    };
    std::vector<Run> runs;
    int merges = 0;
    int pruned = 0;
    // Rounds of closing open sides that worked on a stone, and whether the
    // rounds ran out (4 per stone and 4 more) before every stone was well
    // held or given up.
    int fillRounds = 0;
    bool fillCapped = false;
};

// Prong centres for `stones`. strokeOf gives each stone's stroke (-1 or a
// missing entry: on no stroke); an empty list forms no straight runs. Fixed
// circles (beads already standing) are kept clear of and count as holders
// of the stones they reach; they are never moved. Pure; safe to run on many
// threads sharing the grid and rules.
std::vector<Point2> setterProngs(const std::vector<Circle2>& stones, double prongDiameter,
                                 const RoomGrid& grid, const RowRules& rules,
                                 const std::vector<int32_t>& strokeOf,
                                 const std::vector<Circle2>& fixed,
                                 RowProngSteps* steps = nullptr);

// The merging step alone on given prongs: two prongs closer than twice the
// diameter become one where a single position holds a stone of each and no
// stone loses its hold; repeated until nothing merges.
std::vector<Point2> mergeRowProngs(const std::vector<Circle2>& stones, std::vector<Point2> prongs,
                                   double prongDiameter, const RoomGrid& grid, const RowRules& rules,
                                   const std::vector<Circle2>& fixed);

}  // namespace gw
