// The twelve gem cuts: their names, default ratios, proportions and girdle
// outlines, and the rules that turn a requested cut and ratio into the name,
// ratio and key a stone model is built and shared under.
//
// The ratio is length over width; the width runs along x, the length along
// y. Outlines are closed implicitly and have unit width, the stone's axis at
// the origin. Everything here is safe to call from any thread: the tables
// are function-local statics built on first use, the rest keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/regions/region.h"

namespace gw {

// The twelve cuts with their default ratios, "round" first, "trillion" last.
const std::vector<std::pair<std::string, double>>& gemCutDefaults();

// True when `name` is one of the twelve exactly (case matters).
bool isKnownCut(std::string_view name);

// The default ratio of the cut named exactly `name`; 1.0 when none is.
double defaultRatio(std::string_view name);

// How a cut's faceted model is made.
enum class CutFamily { RoundBrilliant, BrilliantLayout, StepCut };

// A cut's proportions as fractions of the width: table, crown height above
// the girdle top, girdle thickness, pavilion depth below the girdle bottom,
// and the corner cut of a step cut's rings.
struct CutProportions {
    CutFamily family;
    double table;
    double crown;
    double girdle;
    double pavilion;
    double corner;
};

// The proportions of the cut named exactly `name`; the round's for any other.
const CutProportions& cutProportions(std::string_view name);

// A stone's total height (crown + girdle + pavilion) over its width: round
// about 0.609, the other brilliant cuts 0.60, princess 0.75, emerald 0.59,
// asscher 0.63, baguette 0.51.
double cutDepthShare(std::string_view name);

// --- the name, ratio and key a model is made under ---

// `cut` when it is one of the twelve, else "round".
std::string gemCutName(std::string_view cut);

// The ratio the model of `name` (one of the twelve) is built at: the default
// for "round" and for a ratio of zero or less, else `ratio` rounded to the
// two decimals its key prints, so that every request sharing a key gets the
// same geometry whichever came first. Not-a-number stays not-a-number.
double gemCutRatio(std::string_view name, double ratio);

// "<name>_<ratio with two decimals>", e.g. oval_1.40.
std::string gemCutKey(std::string_view name, double ratio);

// The smallest and largest built ratio each cut accepts. Step cuts need
// 0.93: their keel ring is inset 0.46 from each side, so at 0.92 and below
// the lower rings cross over. A pear needs more than 0.5, where its pointed
// half would fold back over its round half. The upper bound of 10 keeps the
// shared cache of models (keyed to two decimals) bounded.
double minCutRatio(std::string_view name);
double maxCutRatio(std::string_view name);

// True when a model of `name` can be built at the built ratio `ratio` (from
// gemCutRatio); otherwise writes why to `error` (when given) and returns
// false. `requested` is the caller's ratio, quoted in the message.
bool gemCutRatioOk(std::string_view name, double ratio, double requested, std::string* error);

// --- outlines ---

// The girdle outline of `cut` at `ratio` (point counts: 128 for the curved
// cuts, 120 trillion, 8 emerald, asscher and radiant, 4 princess and
// baguette). Counter-clockwise except the heart's. A name outside the list
// gets the round outline. The ratio is used as given.
Loop2 outlineFor(std::string_view cut, double ratio);

// A rectangle of half-width a and half-length b with 45-degree corner cuts
// of size c: eight points counter-clockwise from the lower end of the +x
// side, or four when c is 0 (points closer than 1e-9 are merged).
Loop2 octagon(double a, double b, double c);

// Distance from the origin to the farthest crossing of the ray at `angle`
// (radians, counter-clockwise from +x) with the closed polygon `points`; 0
// when the ray meets no edge.
double rayRadius(const Loop2& points, double angle);

// The edges of a closed polygon filed by the directions, seen from the
// origin, in which a ray can meet them: the circle of directions is cut into
// equal buckets, and each bucket holds every edge whose directions, widened
// by a margin far above rounding and above rayRadius's tolerance at the
// edge's ends, reach into it. Edges whose line passes through or near the
// origin, or too short to have a direction, go into every bucket. The
// polygon need not be convex.
struct RayIndex {
    struct Edge {
        Point2 from;   // the edge's first point
        Vector2 span;  // to its second point, as rayRadius takes it
    };
    std::vector<uint32_t> first;  // bucket k holds edges[first[k]] up to edges[first[k + 1]]
    std::vector<Edge> edges;      // every bucket's edges, bucket after bucket

    // True for an index nothing was filed in (default made).
    bool empty() const { return first.empty(); }
};

// The index of the polygon `points` (closed implicitly).
RayIndex rayIndex(const Loop2& points);

// rayRadius of the polygon `index` was made from, to the last bit: the same
// test of each edge, only of the edges in the bucket of the ray's direction.
// An empty index meets nothing.
double indexedRayRadius(const RayIndex& index, double angle);

}  // namespace gw
