// The pave_sides op: stones set into the upright side walls of an earlier
// tier, in straight rows round each wall loop ("rows"), or laid out on the
// wall unrolled into a plane ("hex": staggered rows anchored at the wall's
// corners; "fill": the pavé layout of a flat field).
#pragma once

#include <string>
#include <vector>

#include "kernel/ops/op_stones.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/op_dispatch.h"

namespace gw {

struct GemCut;

// True when the op ran (also when no stone fitted); false after an error,
// with nothing added to the build.
bool opPaveSides(BuildCtx& ctx, Params& params, Entity& entity);

// Everything the op reads, checked before anything is laid out.
struct SidesInputs : SettingInputs {
    std::string of;
    std::string cut;
    double ratio = 0;
    const GemCut* gem = nullptr;
    double size = 0;
    double gap = 0;
    double margin = 0;
    bool marginBottomGiven = false;
    double marginBottom = 0;
    int rows = 0;                 // asked rows, truncated toward zero
    bool allLoops = false;        // walls of holes too
    double cornerAngle = 0;       // radians
    std::string layout;
    std::vector<double> fillSizes;  // largest first
    bool fitRows = true;
    bool fitRowsKey = false;      // the op itself names fit_rows (any value)
    bool fromTopGiven = false;
    double fromTop = 0;
    bool toTopGiven = false;
    double toTop = 0;
};

// Usable bottom of a wall at plan x: its bottom edge, or the finger-hole
// arch above it on a wall bent round a ring.
double wallBottomAtX(const WallLoop& loop, double x);

// Whether the wall place (x, y, z) of a head conformed to a ring shank lies
// more than 0.25 mm inside the shank's outside: a stone there would be
// buried in the band. False for walls on no shank.
bool buriedInShank(const WallLoop& loop, double x, double y, double z);

// The "hex" and "fill" layouts over every considered loop of the tier;
// writes the op's log record and warnings and sets the entity's kind.
// False, with the op's error, when a wall would take more stones than the
// build may set.
bool paveSidesUnrolled(BuildCtx& ctx, Entity& entity, const std::vector<WallLoop>& walls,
                       const SidesInputs& in);

}  // namespace gw
