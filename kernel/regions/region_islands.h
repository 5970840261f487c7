// Queries on a region asked many times by layout and setting code: splitting
// into islands, point containment, loop perimeter and evenly spaced samples.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kernel/regions/region.h"

namespace gw {

// An outer loop (counter-clockwise) with the holes directly inside it
// (each clockwise).
struct Island {
    Loop2 outer;
    Loops2 holes;
};

// Samples evenly spaced by arc length round one loop.
struct LoopSample {
    std::vector<Point2> points;    // the first at the loop's first point
    std::vector<Vector2> normals;  // (dy, -dx)/length of the sample's edge; (0, 0) on a zero-length edge
    std::vector<double> along;     // arc length from the first point
    double length = 0;             // the loop's whole perimeter
};

// The polygon engine's nested result: outer loops, their holes, the islands
// in those holes, and so on. Stored flat (children by index) so that deep
// nesting costs no recursion to build, walk or destroy. nodes[0] is the root
// and holds no polygon.
struct RegionTree {
    struct Node {
        Loop2 polygon;
        std::vector<std::size_t> children;
    };
    std::vector<Node> nodes{Node{}};
};

// The region's islands. Islands lying in a hole come before the island that
// encloses them; siblings keep the engine's order.
std::vector<Island> islands(const Region& region);

// Appends the islands under one node of the tree: each child is an outer loop
// and its children the holes; islands inside a hole are appended before the
// island holding the hole. Loops are taken as they are (not re-oriented).
void collectIslands(const RegionTree& tree, std::size_t node, std::vector<Island>& out);

// Inside by the even-odd rule over all loops, or within 1e-6 of an edge.
bool regionContains(const Region& region, double x, double y);

// Perimeter, closing edge included; 0 for fewer than two points.
double loopLength(const Loop2& loop);

// Signed shoelace area: counter-clockwise positive; 0 for fewer than three
// points.
double loopArea(const Loop2& loop);

// Most samples one call makes; a smaller spacing is refused.
inline constexpr std::size_t kMaxLoopSamples = std::size_t{1} << 24;

// Samples spaced by at most `spacing` (at least three). A loop of fewer than
// three points gives empty lists. A spacing that is not positive, asks for
// more than kMaxLoopSamples samples, or a loop with a point that is not
// finite gives empty lists and, when `error` is given, a message there.
LoopSample sampleLoop(const Loop2& loop, double spacing, std::string* error = nullptr);

}  // namespace gw
