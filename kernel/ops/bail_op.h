// The bail op: the loop a pendant hangs on, attached to the top edge of an
// earlier tier. The loop is a band of rectangular section round a round,
// oval or stadium hole; it stands upright (hole along X) or lies flat as a
// jump ring (hole along Z). It may hang through an earlier flat ring (a
// casting part of its own), hinge on two lugs with a knuckle and a pin
// hole, and carry rows of stones round its outside.
//
// The loop's record on the entity (gw::RingRecord) is what a later bail's
// `through` reads: frame = frameXform(centre, hole axis, up), so its origin
// is the loop's centre, local z the hole axis and local x the pendant's up;
// `outside` = centre to the loop's outside along up; `wire` = the band's
// wall thickness (so outside - wire is half the hole along up); `width` the
// band width; `stoneFloor` the tier's top edge under the loop plus 0.4.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/op_dispatch.h"

namespace gw {

// True when the op ran (warnings included); false after an error, with
// nothing of the op added to the build.
bool opBail(BuildCtx& ctx, Params& params, Entity& entity);

// The centre line of a bail's band in the plane of `up` and `across`: an
// ellipse of half sizes a (along up) and b (across), a circle when they are
// equal, or, for a stadium longer than it is wide, two half circles of
// radius b joined by straight sides.
struct BailLoop {
    Point3 centre;
    Vector3 up{0, 1, 0};
    Vector3 across{0, 0, 1};
    double a = 0;
    double b = 0;
    bool stadium = false;
};

// The centre line's point on the ray from the centre at angle theta
// (radians) from `up` towards `across`; theta 0 is the loop's far end from
// the tier.
Point3 loopPointAt(const BailLoop& loop, double theta);
// The centre line's outward unit normal at the same angle.
Vector3 loopNormalAt(const BailLoop& loop, double theta);

// The point at arc length s along the polyline whose points have the
// cumulative lengths `lengths` (one per point, the first 0) and whole length
// `total` (the closing segment included when closed). A closed polyline
// wraps s round the loop, an open one clamps it to its ends. The origin for
// a polyline without points.
Point3 pointAtArcLength(const std::vector<Point3>& points, const std::vector<double>& lengths,
                        double total, bool closed, double s);

// Arc-length positions of stones of width `size` spaced evenly along the
// polyline at about `pitch`: the most stones whose neighbouring centres are
// no closer (straight line) than min(size, pitch). An open polyline's
// stones are centred on it, at most 1.25 pitches apart; a closed one's
// start at its first point. Empty when not even one stone fits, or when more than a
// million would.
std::vector<double> spacedAlong(const std::vector<Point3>& points, double pitch, double size, bool closed);

// The stones asked for round a bail loop, read and checked before anything
// of the bail is built.
struct BailPave {
    double size = 1.1;
    double gap = 0.15;
    double margin = 0.3;
    long rows = 0;
    long count = 0;
    bool toBody = false;
    double girdleDepth = 0.12;
    double from = 0;  // radians round the loop
    double to = 0;
    std::string cut = "round";
    double ratio = 0;
    double depth = 0;
    nlohmann::json prongs;
    nlohmann::json seat;
};

// Reads the op's `pave` object (defaults for what it lacks); records the
// error and gives none for a value the stones cannot be laid with.
std::optional<BailPave> readBailPave(BuildCtx& ctx, const nlohmann::json& pave);

// What the stone step needs of the built loop.
struct BailShape {
    BailLoop loop;
    Vector3 axis{1, 0, 0};  // the hole's axis
    double thickness = 0;   // t
    double width = 0;       // w
    bool flat = false;
    bool hinged = false;
    double top = 0;         // the tier's top edge under the loop
    Point3 pivot;           // the hinge pin's axis point
    double knuckleRadius = 0;
    std::optional<RingRecord> through;  // the ring the loop hangs through
    int loopPart = 0;
    int tierPart = 0;
};

// Lays the rows of stones round the loop and sets them through setRows.
// False when no row found room (after its warning), true when rows were set.
bool paveBail(BuildCtx& ctx, Entity& entity, const BailPave& pave, const BailShape& shape);

}  // namespace gw
