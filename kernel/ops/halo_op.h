// The halo op: small round stones round the centre stone of an earlier
// head, either in a ring of stones on a frame just below the girdle
// ("halo") or in the outer wall of a collar tucked under the girdle
// ("hidden").
#pragma once

#include <vector>

#include "kernel/base/vec.h"
#include "kernel/geometry/mesh.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/regions/region_islands.h"

namespace gw {

struct GemCut;

// Most halo stones a recipe may ask for by count: far more than fit round
// any centre stone the head takes.
inline constexpr double kMaxHaloCount = 1000;

// The cut's girdle outline at `width`, turned by `angle` (radians) and
// moved to `centre`, then grown by `offset` (shrunk when negative); the
// longest loop of the grown outline, empty when nothing is left.
Loop2 stoneOffsetLoop(const GemCut& cut, double width, const Point2& centre, double angle, double offset);

// Stones of diameter `size` round a sampled closed loop about `centre`,
// `clawGap` of loop kept free at each claw, spaced evenly per stretch
// between claws: `count` in all when above 0, else as many as fit with
// `gap`. `deviation` is the largest difference of a stretch's pitch from
// size + gap. False when a stretch takes no stone or stones would overlap.
bool layoutOnLoop(const LoopSample& sample, const Point2& centre, const std::vector<Point2>& claws, double size,
                  double gap, double clawGap, std::vector<Point2>& placed, double& deviation, int count);

// The arc lengths at which the claws cut the sampled loop, ascending: each
// claw at the sample nearest its direction from `centre`.
std::vector<double> clawCuts(const LoopSample& sample, const Point2& centre, const std::vector<Point2>& claws);

// layoutOnLoop with the claws' cuts worked out already, so a search over
// claw gaps on one loop finds them once.
bool layoutBetweenCuts(const LoopSample& sample, std::vector<double> cuts, double size, double gap, double clawGap,
                       std::vector<Point2>& placed, double& deviation, int count);

// A closed ring round `centre`: its inner wall on `inner` (the axis when
// empty), its outside from `outerTop` at zTop to `outerBottom` at zBottom.
// 768 vertices, 1,536 triangles, wound outwards.
Mesh ringFrameMesh(const Point2& centre, const Loop2& inner, const Loop2& outerTop, const Loop2& outerBottom,
                   double zTop, double zBottom);

// The loop's farthest reach from `centre` in the direction `angle`.
double rayRadiusAbout(const Loop2& loop, const Point2& centre, double angle);

// True when the halo was set (warnings included); false after an error,
// with nothing added to the build.
bool opHalo(BuildCtx& ctx, Params& params, Entity& entity);

}  // namespace gw
