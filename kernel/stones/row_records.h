// Records of a row layout: rows of round stones laid down the strokes of a
// narrow band of metal (lettering), held by shared prongs of one diameter.
// Everything lives in the plane of the metal face: strokes are centre lines,
// the metal a grid of room values, stones circles and prongs points.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// Signed distances to the metal's edge sampled on a square grid: positive
// inside the metal. Node (i, j) stands at (originX + i cell, originY + j cell)
// and holds values[j * cols + i].
struct RoomGrid {
    double originX = 0;
    double originY = 0;
    double cell = 0;
    int32_t cols = 0;
    int32_t rows = 0;
    std::vector<float> values;

    // The room at p, bilinear between the four nodes round it; -1 where p has
    // no full cell of nodes round it, and for a grid whose values do not
    // match cols x rows, whose cell is not a positive number, or a point that
    // is not finite.
    double at(const Point2& p) const;
    // Number of nodes with a value above 0 (0 for a malformed grid).
    int64_t metalNodes() const;
    // Whether values, cols, rows and cell agree.
    bool wellFormed() const;
};

// One stroke to lay a row on: its centre line and the stone sizes to try,
// in order of preference (largest first by the callers' convention).
struct RowStroke {
    std::vector<Point2> points;
    std::vector<double> sizes;
};

// The rules of one row layout.
struct RowRules {
    double gap = 0.05;        // girdle to girdle
    double rim = 0.05;        // girdle to the metal's edge
    double shareGap = 0.15;   // stones this close share the prongs of their gap
    double bite = 0.1;        // least overlap of a holding prong on a girdle
    double maxBite = 0.17;    // most overlap of a prong on any stone
    double clearance = 0.03;  // prong to prong (and to a fixed circle)
    double edge = 0.02;       // prong edge to metal edge
    double maxOpen = 125;     // degrees about a stone without a prong
    double step = 0.02;       // step of the prong position searches
    double fillMin = 0.6;     // smallest filling stone
};

// One evaluated layout. stones, strokeOf, grips and open run in step once
// the set is scored.
struct RowSet {
    bool ok = false;
    std::vector<Circle2> stones;
    std::vector<int32_t> strokeOf;  // -1 for a filling stone
    std::vector<Point2> prongs;
    double prongDiameter = 0;
    std::vector<int32_t> grips;
    std::vector<double> open;  // degrees; 360 with fewer than two holders
    int32_t weak = 0;
    int32_t threeProng = 0;
    int32_t loose = 0;
    int32_t bareStrokes = 0;
    int32_t doubled = 0;
    std::vector<uint8_t> shortStroke;
    double widestOpen = 0;
    double gold = 1;  // share of the metal no stone or prong covers
    double metalArea = 0;
};

// Whether the row trace is switched on: VORLIK_DEBUG_ROWS is set, to any
// value. Read afresh on every call.
bool rowTraceOn();

// Writes one formatted trace line to standard error in a single write, so
// lines of layouts running on several threads never interleave.
void rowTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace gw
