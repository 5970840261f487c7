// Stones moved and resized in place: the stones a command names, the
// surface under them, slide targets and steps that stop at a stone, the
// metal's edge or a turn of the surface, and restamping a stone's instance
// with a new frame and size under its own id.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/base/xform.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/seating.h"

namespace gw {

class JewelryRun;

using NamedStone = std::pair<std::string, Stone>;

// The stones of the run's "ids", in order. Fails with "no object <id>",
// "object <id> is not a stone" or "'ids' needs stone ids".
std::vector<NamedStone> stonesFromIds(JewelryRun& run);
// The run's "on", or the visible metal nearest (on mean) to the points;
// fails with "no surface under the stones: say which one with 'on'".
std::string surfaceUnder(JewelryRun& run, const std::vector<Point3>& points);

// One slide of stones over their bed.
struct Slide {
    std::shared_ptr<Bed> bed;
    Vector3 move;
    std::vector<Sat> moving;
    std::vector<Sat> neighbours;
    // Per moving stone: least clearance to each neighbour (-1e9: no limit),
    // least distance from the face's outline (-1 or less: no check), least
    // cosine to the reference normal.
    std::vector<std::vector<double>> leastClearance;
    std::vector<double> leastEdge;
    std::vector<double> leastCosine;
    bool fixedReference = false;
    Vector3 reference{0, 0, 1};
    std::string stopReason;

    // The new centre of moving stone i at fraction t of the move.
    Point3 targetAt(std::size_t i, Bed::Hit& hit, double t) const;
    // Whether every moving stone may go to fraction t; else the stop
    // reason: "the surface ends", a neighbour's id, "edge" or "turn".
    bool step(double t);
};

// Replaces the stone's instance transform so that the stone sits at frame,
// scaled by scale (renamed when the size changes), keeping its id and
// links. Fails with "object <id> is not a stone".
void restampStone(JewelryRun& run, const std::string& id, const Stone& stone, const Xform& frame, double scale);

// A stone being resized: its new centre and axis.
struct ResizeItem {
    std::string id;
    Stone stone;
    Point3 centre;
    Vector3 axis{0, 0, 1};
};
Xform resizeItemFrame(const ResizeItem& item);

}  // namespace gw
