// row_prongs: bead prongs and seat cutters for a row of stones already
// placed. The command (cmd_row_prongs.cpp) orders the row, reads the bead
// look and runs the stages on one RowProngJob: the setter style
// (cmd_row_prongs_setter.cpp), the classic gap and end beads and the
// closing pass (cmd_row_prongs_classic.cpp), and beads on bare metal
// (cmd_row_prongs_bare.cpp). The seat cutters are shared with set_rows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/row_beads.h"
#include "kernel/stones/setting_records.h"

namespace gw::jewelry {

// A bead prong of another row (or of anything else) already standing.
struct StandingBead {
    std::string id;
    Point3 at;
    Vector3 axis{0, 0, 1};
    double diameter = 0;
    std::vector<std::string> holds;
};

struct RowProngJob {
    explicit RowProngJob(JewelryRun& r) : run(r) {}

    JewelryRun& run;
    // The row's stones in row order, the metal, the bead plan, the grip
    // angles and the warnings.
    RowBeads beads;
    ProngParams look;
    double cap = 0.25;  // the most any bead may bite a row stone
    double clearance = 0.05;
    double sharedScale = 1;
    bool closed = false;
    std::string on;
    std::vector<double> sizeList;  // bead sizes, largest first, 0.85 x smallest last
    std::vector<StandingBead> standing;

    int stretches = 0;
    int singleBeadGaps = 0;
    int ownPairGaps = 0;
    int trailBeads = 0;
    int bareMetalBeads = 0;

    int count() const { return static_cast<int>(beads.stones.size()); }
    const Stone& stone(int i) const { return beads.stones[i].second; }
    Point3 origin(int i) const { return beads.centre(i); }
    Vector3 axis(int i) const { return beads.up(i); }
    // The bead size and height the look gives a stone of width w.
    double beadSize(double w) const;
    double beadHeight(double w) const;
    // placeRowBead, answering whether the plan grew.
    bool place(const Point3& at, const std::vector<int>& held, const Vector3& direction, double size,
               double height);
};

// Every bead prong of the model with a diameter (no seat cutters, setting
// parts or plain metal).
std::vector<StandingBead> standingBeads(JewelryRun& run);

// The stages.
void setterStage(RowProngJob& job);
void gapStage(RowProngJob& job);
// The end modes of `ends` for the first and last end; fails with the
// ends message.
std::pair<std::string, std::string> readEnds(const nlohmann::json& args);
void endStage(RowProngJob& job, const std::pair<std::string, std::string>& ends);
void closingPass(RowProngJob& job, int minProngs);
void bareMetalStage(RowProngJob& job);

// One seat cutter under each stone, as deep as the stone's girdle and
// pavilion or through the metal under it; the ids in the stones' order.
std::vector<std::string> cutRowSeats(JewelryRun& run, const std::string& on,
                                     const std::vector<std::pair<std::string, Stone>>& stones, int layer);
// Hides the seat cutters: their layer when it holds nothing else this
// command added, else each cutter object on its own.
void hideCutters(JewelryRun& run, int layer, const std::vector<std::string>& cutters,
                 const std::vector<std::string>& others);

}  // namespace gw::jewelry
