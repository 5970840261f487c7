// Rows of round stones laid down the strokes of lettering (or any narrow
// bands), each stroke's size, count and start chosen so that the whole
// layout, prongs included, is as good as possible by one fixed order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/stones/row_records.h"

namespace gw {

// The best layout of one row per stroke for one prong diameter. With
// `fixed` (one triple size, count, shift per stroke; missing ones leave
// their stroke bare) exactly that layout is evaluated and returned, without
// search or trace. Strokes are laid in the order given: a later stroke's
// stones slide on past an earlier stroke's. Pure; several calls may share
// the strokes, grid and rules across threads.
RowSet layoutRows(const std::vector<RowStroke>& strokes, double prongDiameter, const RoomGrid& grid,
                  const RowRules& rules, const std::vector<std::array<double, 3>>* fixed = nullptr);

// Places the set's prongs and fills its grips, openings, counts, gold and
// metal area; sets ok.
void scoreRows(RowSet& set, const RoomGrid& grid, const RowRules& rules);

// For each stone: how many prongs hold it and the widest angle (degrees)
// between neighbouring holders, 360 with fewer than two.
void rowGrips(const std::vector<Circle2>& stones, const std::vector<Point2>& prongs,
              double prongDiameter, const RowRules& rules, std::vector<int32_t>& grips,
              std::vector<double>& openings);

// From the set's grips, openings, stroke indices and short-stroke flags:
// weak, threeProng, loose and widestOpen. A filling stone, or one on a short
// stroke, held by exactly two prongs counts as held when they face each
// other (opening at most 190 degrees).
void rowCounts(RowSet& set, const RowRules& rules);

// Whether `candidate` beats `incumbent` by the layout order (a full tie
// keeps the incumbent).
bool betterRows(const RowSet& candidate, const RowSet& incumbent);

struct RowGroups;

// The scoring steps shared by the layout and the filling: the grid's metal
// counts and scratch lists, made once per call instead of per scoring.
// The grid is referred to and must outlive the scorer; the rules are copied.
struct RowScorer {
    const RoomGrid& grid;
    const RowRules rules;
    int64_t metal = 0;
    // Per grid row, the metal nodes left of each column (cols + 1 entries).
    std::vector<int32_t> metalBefore;
    // Per grid row, the column spans this scoring's circles cover, and the
    // rows that have any.
    std::vector<std::vector<std::pair<int32_t, int32_t>>> spans;
    std::vector<int32_t> spanRows;
    // The zones prongs can stand in and the prongs of groups already placed,
    // for scoreByGroups.
    std::unique_ptr<RowGroups> groups;

    RowScorer(const RoomGrid& g, const RowRules& r);
    ~RowScorer();
    void score(RowSet& set);
    // The same scores, the prongs placed group by group: stones whose prongs
    // cannot reach, crowd or bite one another are set apart, and a group
    // placed before with the same stones takes its prongs from then. The
    // prongs are the same as score() places, listed group after group.
    void scoreByGroups(RowSet& set);

private:
    bool placeByGroups(RowSet& set);
    void finish(RowSet& set);
};

}  // namespace gw
