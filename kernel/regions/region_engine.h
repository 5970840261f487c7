// The polygon engine behind every region operation, and the integer grid it
// works on. Internal to the regions library: only its .cpp files include it.
#pragma once

#include <memory>
#include <string>

#include "kernel/regions/region.h"
#include "kernel/regions/region_islands.h"

namespace gw::detail {

// Coordinates are snapped to 1/16384 mm so that every result lies on one
// grid and points closer than a grid step merge.
inline constexpr double kGridUnitsPerMm = 16384.0;
// Loops with a coordinate beyond this (or not finite) are dropped before they
// reach the grid: the integer conversion must stay defined and exact.
inline constexpr double kMaxCoordinate = 1e9;
// Offsets further than this give the empty region: they would leave the
// range the grid can hold.
inline constexpr double kMaxOffset = 1e9;
// Round joins are spaced so that one offset makes at most about this many arc
// points in all; only absurd distances or vertex counts ever reach it.
inline constexpr double kMaxRoundJoinPoints = 1e6;

enum class ClipKind { Union, Difference, Intersection, Xor };
enum class FillKind { NonZero, EvenOdd };
enum class JoinKind { Round, Miter, Square };

// "miter" and "square" exactly; every other text is round.
JoinKind joinKindFromText(const std::string& join);

// True when every coordinate of the loop may go onto the grid.
bool loopFitsGrid(const Loop2& loop);

// One engine run: subject (and clip) loops go onto the grid, are offset or
// combined there, and come back in millimetres. An engine is made, used and
// dropped within one call, so nothing is shared between threads.
class RegionEngine {
public:
    RegionEngine();
    ~RegionEngine();
    RegionEngine(const RegionEngine&) = delete;
    RegionEngine& operator=(const RegionEngine&) = delete;

    void addSubject(const Loops2& loops);
    void addClip(const Loops2& loops);
    // Replaces the subject by its offset: miter limit 4, arc tolerance
    // 0.004 mm, closed polygons.
    void inflateSubject(double delta, JoinKind join);
    // Flat list of loops: outer loops counter-clockwise, holes clockwise.
    Loops2 execute(ClipKind clip, FillKind fill);
    // The subject as it stands, back in millimetres. After inflateSubject
    // it is already clean: the offset ends with the same non-zero union
    // that execute() would run again.
    Loops2 subjectLoops() const;
    // The same result as nested outer loops and holes.
    RegionTree executeTree(ClipKind clip, FillKind fill);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gw::detail
