// The records every pavé layout speaks: a round stone in the plane, the
// parameters of one layout and what the layout returns. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kernel/regions/region.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// gw::Circle2, a round stone (or any circle) in the layout plane, is the
// one the bead settings use: kernel/stones/setting_records.h.

struct PaveParams {
    double size = 1.3;                // main stone diameter
    std::vector<double> fillSizes;    // smaller diameters for leftover room, largest first
    double gap = 0.15;                // girdle to girdle
    double margin = 0.3;              // girdle to region edge; negative overhangs
    double fillMargin = -1;           // margin for stones below `size` when >= 0
    std::string layout = "rows";
    double gridAngle = 0;             // degrees
    bool settleEdges = false;
    bool withEdgeRow = false;
    bool fillGaps = true;
    std::int32_t outlineRowCount = 2;  // 0 = every row follows the outline
    bool strokes = false;
    std::vector<double> strokeSizes;
    std::vector<double> strokeFillSizes;
    std::vector<Circle2> plannedStones;
    double stepMinSize = 0;            // 0 or less: no size-step rule
    std::int32_t sizeSteps = 2;
    bool fitRows = true;
    std::vector<Circle2> placed;       // fixed obstacles, never moved, never returned
    std::vector<double> bandSizes;     // diameters for strip and band rows, largest first
    double wrapPeriod = 0;
    double wrapOrigin = 0;
    std::vector<std::pair<double, double>> wrapLengths;  // (v, length round the band)
    // The girdle outline of a stone laid in a circle of radius 1, as it lies
    // in the plane; empty for round stones. Rows space such stones by how
    // far the outline reaches along the row.
    Loop2 stoneOutline;

    bool operator==(const PaveParams&) const = default;
};

struct PaveResult {
    std::vector<Circle2> stones;     // in placing order; never holds `placed`
    std::vector<std::string> notes;  // what was done, in order
    bool rowsLaid = false;
    Region rowRegion;
    bool strokesPlanned = false;
};

}  // namespace gw
