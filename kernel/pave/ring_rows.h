// Rows of stones all the way round a band that closes on itself, given
// unrolled into the plane: x runs round the band with a period, y across.
#pragma once

#include <vector>

#include "kernel/pave/pave_records.h"
#include "kernel/regions/region.h"

namespace gw {

// The ring stones, one note per span of the band that got rows, and the
// strips those rows cover as `rowRegion`. Empty when the band never offers
// a full period of room for a row.
PaveResult ringRows(const Region& region, const PaveParams& params);

// The real length round the band at v, from `wrapLengths` (the period
// where none are given).
double bandLength(const PaveParams& params, double v);

// Neighbouring rows whose stone counts differ by one take the smaller
// count, forward then backward, so that such rows interlock evenly.
void evenRowCounts(std::vector<int>& counts);

// The region with every point's x moved by d.
Region shiftedX(const Region& region, double d);

}  // namespace gw
