// set_rows: rows of round stones down the strokes of lettering. The
// planning half (cmd_set_rows_strokes.cpp) reads each curve's stroke off
// the faces of the metal, sizes it and grids each face's room, then lays
// out every face for every trial prong diameter on the bounded pool and
// keeps the diameter that holds the stones best; the command
// (cmd_set_rows.cpp) adds what was chosen.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/stones/row_records.h"

namespace gw::jewelry {

// One curve pinned to the face it lies over, in that face's layout plane.
struct StrokeIn {
    std::string curve;
    int face = -1;
    std::vector<Point2> points;
};

struct RowStrokes {
    std::vector<StrokeIn> inputs;                      // in the curves' order
    std::map<int, RoomGrid> grids;                     // by face
    std::map<int, std::vector<RowStroke>> strokes;     // by face
    std::map<int, std::vector<std::string>> curveIds;  // by face
    std::vector<double> firstSizes;                    // in stroke order
};

// The strokes of the curves on `bed`; `sizes` holds the smallest and
// largest stone.
RowStrokes strokesFromCurves(JewelryRun& run, const Bed& bed, const std::vector<std::string>& curves, double rim,
                             const double sizes[2], const RowRules& rules);

// The prong diameters tried: the one given, else the upper median of the
// strokes' first sizes times 0.35 to 0.55, at least 0.35, each once.
std::vector<double> rowProngCandidates(const std::vector<double>& firstSizes, const nlohmann::json& prongs);
// Whether a prong at p holds the stone c: their discs overlap by `bite`.
bool prongHolds(const Circle2& c, const Point2& p, double diameter, double bite);
// "every stone held", or how many stones are weak.
std::string rowStatus(long weak, double maxOpen);

struct RowChoice {
    double diameter = 0;
    std::map<int, RowSet> sets;  // by face
};

// The prong diameter whose layouts hold the stones best; `threads` 0
// takes the machine's cores.
RowChoice chooseRowLayout(const RowStrokes& strokes, const RowRules& rules, const nlohmann::json& args,
                          unsigned threads = 0);

}  // namespace gw::jewelry
