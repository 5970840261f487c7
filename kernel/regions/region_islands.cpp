/*
 * Splits a region into islands, tests points against it, and measures and samples single loops.
 * For islands the loops go through one union run of the polygon engine, whose nested result is
 * flattened from its root node and then given a fixed orientation. The point test and the loop
 * functions skip the engine and read the points as given, counting the edge from the last point
 * back to the first. Sampling relies on the measured perimeter both to reject bad points and to
 * set its step.
 */
#include "kernel/regions/region_islands.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "kernel/regions/region_engine.h"

namespace gw {

void collectIslands(const RegionTree& tree, std::size_t node, std::vector<Island>& out) {
    if (node >= tree.nodes.size()) return;
    // Walked with an explicit stack, since nesting depth comes from the
    // input. A frame either walks the outer loops under a node, or the holes
    // of one island, which it appends once its holes are done.
    struct Frame {
        std::size_t node;
        std::size_t next = 0;
        bool isIsland = false;
        Island island{};
    };
    std::vector<Frame> stack;
    stack.push_back({node});
    while (!stack.empty()) {
        // This reference dies as soon as the stack grows, so each branch below finishes with top
        // before its push_back, which comes last in the pass.
        Frame& top = stack.back();
        const std::vector<std::size_t>& children = tree.nodes[top.node].children;
        if (top.next == children.size()) {
            if (top.isIsland) out.push_back(std::move(top.island));
            stack.pop_back();
            continue;
        }
        // The position moves on before a child is pushed, so the walk resumes at the next sibling
        // once that child's frame is popped.
        const std::size_t child = children[top.next++];
        if (child >= tree.nodes.size()) continue;
        if (top.isIsland) {
            top.island.holes.push_back(tree.nodes[child].polygon);
            stack.push_back({child});  // islands inside this hole come first
        } else {
            stack.push_back({child, 0, true, Island{tree.nodes[child].polygon, {}}});
        }
    }
}

std::vector<Island> islands(const Region& region) {
    detail::RegionEngine engine;
    engine.addSubject(region.paths);
    const RegionTree tree = engine.executeTree(detail::ClipKind::Union, detail::FillKind::NonZero);
    std::vector<Island> out;
    collectIslands(tree, 0, out);
    // The engine already orients its loops this way; this holds whatever
    // convention it follows.
    for (Island& island : out) {
        if (loopArea(island.outer) < 0) std::reverse(island.outer.begin(), island.outer.end());
        for (Loop2& hole : island.holes)
            if (loopArea(hole) > 0) std::reverse(hole.begin(), hole.end());
    }
    return out;
}

namespace {

// The projection onto the line is clamped to the segment, so beyond an end the distance is to that
// end point. A segment of zero length takes t = 0 and measures to a.
double distanceToSegmentSquared(const Point2& p, const Point2& a, const Point2& b) {
    const Vector2 ab = b - a;
    const double len2 = ab.lengthSquared();
    double t = len2 > 0 ? dot(p - a, ab) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return (p - (a + ab * t)).lengthSquared();
}

}  // namespace

bool regionContains(const Region& region, double x, double y) {
    constexpr double kOnEdge = 1e-6;
    const Point2 p{x, y};
    int crossings = 0;
    for (const Loop2& loop : region.paths) {
        const std::size_t n = loop.size();
        if (n < 3) continue;
        for (std::size_t i = 0; i < n; ++i) {
            const Point2& prev = loop[(i + n - 1) % n];
            const Point2& cur = loop[i];
            if (prev != cur && distanceToSegmentSquared(p, prev, cur) < kOnEdge * kOnEdge) return true;
            // One end must be above y and the other not, so a vertex at exactly y is not counted
            // twice and a horizontal edge never reaches the division. Parity runs over all loops:
            // a point in a hole typically crosses one hole edge and one outer edge, and the two
            // flips cancel.
            if ((cur.y > y) != (prev.y > y) &&
                x < cur.x + (prev.x - cur.x) * (y - cur.y) / (prev.y - cur.y))
                crossings ^= 1;
        }
    }
    return crossings != 0;
}

double loopLength(const Loop2& loop) {
    const std::size_t n = loop.size();
    if (n < 2) return 0;
    double length = 0;
    for (std::size_t i = 0; i < n; ++i) length += distance(loop[i], loop[(i + 1) % n]);
    return length;
}

LoopSample sampleLoop(const Loop2& loop, double spacing, std::string* error) {
    LoopSample sample;
    const std::size_t n = loop.size();
    if (n < 3) return sample;
    auto fail = [&](const char* message) {
        if (error) *error = message;
        return LoopSample{};
    };
    if (!(spacing > 0) || !std::isfinite(spacing)) return fail("'spacing' must be a positive number");
    const double length = loopLength(loop);
    if (!std::isfinite(length)) return fail("'loop' has a point that is not finite");
    // Rounding up keeps the step within the spacing: a perimeter of 10 with spacing 3 gives 4
    // samples, 2.5 apart. The limit is tested while this is still a double, since the quotient may
    // be too large for an integer.
    const double wanted = std::max(3.0, std::ceil(length / spacing));
    if (wanted > static_cast<double>(kMaxLoopSamples))
        return fail("'spacing' asks for more than 16777216 samples round the loop; use a larger 'spacing'");
    const auto count = static_cast<std::size_t>(wanted);
    const double step = length / static_cast<double>(count);

    sample.length = length;
    sample.points.reserve(count);
    sample.normals.reserve(count);
    sample.along.reserve(count);
    std::size_t edge = 0;
    double edgeStart = 0;
    double edgeLength = distance(loop[0], loop[1 % n]);
    for (std::size_t j = 0; j < count; ++j) {
        // Computed from j rather than summed, so rounding does not build up. It only grows, so the
        // edge cursor never has to go back.
        const double s = step * static_cast<double>(j);
        // A sample exactly at a corner stays on the edge before it.
        while (s > edgeStart + edgeLength && edge + 1 < n) {
            edgeStart += edgeLength;
            ++edge;
            edgeLength = distance(loop[edge], loop[(edge + 1) % n]);
        }
        const Point2& a = loop[edge];
        const Point2& b = loop[(edge + 1) % n];
        const Vector2 d = b - a;
        const double t = edgeLength > 0 ? (s - edgeStart) / edgeLength : 0;
        sample.points.push_back(a + d * t);
        // The edge direction turned clockwise: on a counter-clockwise loop it points outwards, as
        // (1, 0) along the bottom gives (0, -1).
        sample.normals.push_back(edgeLength > 0 ? Vector2{d.y / edgeLength, -d.x / edgeLength} : Vector2{});
        sample.along.push_back(s);
    }
    return sample;
}

}  // namespace gw
