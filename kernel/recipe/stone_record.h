// gw::Stone, the record of one placed stone shared by the whole kernel, and
// gw::Prong, the record of one placed prong. Besides its data a stone
// answers clearance questions through a simplified solid of its cut (girdle
// outline, straight crown to a table at 0.56 of the outline, girdle band,
// pavilion cone to the culet), so every clash test agrees on one shape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/base/xform.h"

namespace gw {

class BuildCtx;
struct Entity;

struct Stone {
    std::string cut = "round";        // cut name as the cut catalogue knows it
    double ratio = 1.0;               // ratio of the cut record it was made from
    std::string key = "round_1.00";   // "%s_%.2f": the share key of blocks and batches
    double length = 0;                // girdle length, mm, along local Y
    double width = 0;                 // girdle width, mm, along local X
    double depth = 0;                 // culet to table, mm
    Xform frame;                      // stone-local mm to model; origin at the girdle top
    std::string op;                   // placing op id, or a block / "layer <name>" when read back
    std::string kind;                 // gem kind key; empty means diamond
    std::string holder;               // id of the holding setting on editable models
    double depthScale = 1.0;          // height against the cut's own proportions

    // Girdle reach from the centre toward `direction`, scaled by the
    // direction's in-plane part, so stacked stones reach 0 toward each other.
    double extentToward(const Vector3& direction) const;
    // The share of the girdle outline the stone's body fills at height `h`
    // along its axis (0 at the girdle top): all of it from the table down
    // through the girdle band, since a prong there stands on or against the
    // stone, then the pavilion narrowing to nothing at the culet; 0 above
    // the table or below the culet. A prong under the girdle but beside the
    // pavilion stands in metal, as a hidden collar's beads do.
    double bodyShareAt(double h) const;
    // Inside the simplified solid grown by `tol`; false for a singular frame.
    bool contains(const Point3& point, double tol) const;
    // The 74 model-space samples the clash test probes, in a fixed order.
    std::vector<Point3> surfaceSamples() const;
};

// One prong as the checks and the report see it; the geometry is a shared
// placed profile in the build context.
struct Prong {
    Point3 base;           // the foot
    Vector3 axis;          // direction of the rod
    double diameter = 0;   // rod diameter, mm
    double height = 0;     // top of the tip above the foot, mm
    double embed = 0;      // depth of the rod below the foot, mm
    std::string op;        // id of the op that placed it
    // A bar rather than a round bead: its width (diameter) lies along
    // `along`, its length across it; 0 for a bead.
    Vector3 along{};
    double length = 0;
};

// A stone of the cut record gemCut(cut, ratio) and width `size` at `frame`.
Stone makeStone(std::string_view cut, double ratio, double size, const Xform& frame,
                const std::string& op);

// Keeps the stone in the document and on the op's entity, applying the
// build's stone depth override, so ops never touch the lists themselves.
void addStone(BuildCtx& ctx, Entity& entity, const Stone& stone);

// Whether the stones come closer than `clearance` (negative allows overlap);
// cheap far and side-by-side tests first since ops call it per candidate.
bool stonesClash(const Stone& a, const Stone& b, double clearance);

// The hash of a stone grid cell; the production checks and the file checks
// must bucket stones identically, so both use this one key.
std::int64_t stoneCellKey(std::int64_t ix, std::int64_t iy, std::int64_t iz);

// v rounded to `decimals` places, halves away from zero: the one rounding of
// every number the build writes into checks, warnings and the report.
double roundDecimals(double v, int decimals);

}  // namespace gw
