// Filling the bare patches a row layout leaves (stroke ends, joins, short
// crossbars) with smaller stones that belong to no stroke.
#pragma once

#include "kernel/stones/row_records.h"

namespace gw {

// Adds stones one at a time, each the biggest size in whole tenths between
// smallest and largest that the largest free spot takes, keeping a stone
// only when it lowers the gold showing by more than 0.002 without adding a
// weak stone. Does nothing to a set that is not ok.
void fillRows(RowSet& set, const RoomGrid& grid, const RowRules& rules, double smallest, double largest);

// The filling size for a free radius: twice it in whole tenths (rounded
// down with a 0.002 tolerance), no larger than `largest`.
double fillSize(double freeRadius, double largest);

// Whether a trial (the set with one stone added) is worth keeping: no more
// weak stones, and gold lower by more than 0.002.
bool fillTakes(const RowSet& trial, const RowSet& set);

}  // namespace gw
