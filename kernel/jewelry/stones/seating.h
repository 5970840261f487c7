// Stones seated on metal: how a stone sits on a bed (its foot, height and
// reach), the stones near a place on the same metal, flat tangent frames
// with the stones' footprints in them, and the clash rule as the jewelry
// commands apply it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/footprints.h"
#include "kernel/recipe/stone_record.h"

namespace gw {

class JewelryRun;

// A stone seated on a bed.
struct Sat {
    std::string id;
    Stone stone;
    Bed::Hit hit;       // the bed point under the stone, normal to the stone's side
    double height = 0;  // of the stone's centre over the hit, along its normal
    double radius = 0;  // half the larger of length and width
};

// A flat frame on the metal.
struct Tangent {
    Point3 origin;
    Vector3 normal;
    Vector3 xAxis;
    Vector3 yAxis;  // normal x xAxis
};

// The stone's centre (its frame's origin) and axis (out of the table).
Point3 stoneCentre(const Stone& stone);
Vector3 stoneAxis(const Stone& stone);

Sat seatOnBed(const Bed& bed, const std::string& id, const Stone& stone);
// The run's stones (model order) within reach of the point that sit on
// this bed, less those in leftOut.
std::vector<Sat> stonesNear(JewelryRun& run, const Bed& bed, const Point3& point, double reach,
                            const std::set<std::string>& leftOut);
Tangent hitTangent(const Bed::Hit& hit);
// The flat position of a point in the frame.
Point2 flatOf(const Tangent& tangent, const Point3& point);
Footprint stoneFootprint(const Stone& stone, const Tangent& tangent);

// A stone to be placed, as the command has read it.
struct TrialStone {
    std::string cut = "round";
    double ratio = 1;
    double width = 1;
    Vector3 xHint{1, 0, 0};
    double turn = 0;  // radians about the stone's axis
    // The stone as it would sit on the tangent frame.
    Stone on(const Tangent& tangent) const;
    Footprint footprint(const Tangent& tangent) const { return stoneFootprint(on(tangent), tangent); }
};

// Records the first clash of a new stone; stones already in the model are
// tried first by the commands, so the message names one of them first.
struct ClashFinder {
    Stone stone;
    double gap = 0;
    bool clashed = false;
    std::string message;
    void operator()(const Stone& other, bool alreadyThere);
};

// Stones by their centres in cubic cells, so a long list finds the stones
// near a place without trying every one. The cell size is taken from the
// first stone added (twice its reach), which suits lists of like stones; a
// query that would visit more cells than there are stones gives them all.
class StoneGrid {
public:
    // Adds the next stone (its index is the count before it); reach is the
    // farthest its girdle goes from its centre.
    void add(const Point3& centre, double reach);
    // The indices, ascending, of every stone whose centre may lie within
    // `within` of the point plus its own reach (a few more may come too):
    // the ones a scan of the whole list could find there, in its order.
    void near(const Point3& point, double within, std::vector<int>& out) const;

private:
    double cell_ = 0;
    double largestReach_ = 0;
    int count_ = 0;
    std::vector<int> unplaced_;  // centres off every cell: always near
    std::unordered_map<std::int64_t, std::vector<int>> cells_;
    std::int64_t cellOf(double v) const;
};

// The girdle's reach from the centre the clash rule allows for.
double stoneReach(const Stone& stone);

// Whether the stone clashes with a stone already there (the run's list) or
// with one placed earlier in the command, at the run's clash gap.
bool clashesAny(const JewelryRun& run, const Stone& stone, const std::vector<Stone>& placed);

}  // namespace gw
