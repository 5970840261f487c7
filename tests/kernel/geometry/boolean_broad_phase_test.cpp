// The engine's broad phase and its two passes: the pairs found once serve
// the pass with the inputs moved apart, and a tie found in the first pass
// gives the same result on any number of threads.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kernel/base/xform.h"
#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/solid.h"
#include "kernel/geometry/solid_impl.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

using boolean::Kind;
using boolean::P3;
using boolean::Work;

Solid cube(double x0, double y0, double z0, double x1, double y1, double z1) {
    return Solid(test::box({x0, y0, z0}, {x1, y1, z1}));
}

Solid cylinder(double radius, double height, int segments, const Point3& base) {
    Mesh m = test::cylinder(radius, height, segments);
    m.transform(Xform::translation(base - Point3{0, 0, 0}));
    return Solid(m);
}

bool same(const P3& a, const P3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The triangles' own boxes, from the positions the work holds.
bool ownBoxesMeet(const Work& w, uint32_t t, uint32_t u) {
    for (int axis = 0; axis < 3; ++axis) {
        auto at = [&](uint32_t tri, int k) {
            const P3& p = w.points[w.tri[3 * tri + k]];
            return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
        };
        const double tlo = std::min({at(t, 0), at(t, 1), at(t, 2)}), thi = std::max({at(t, 0), at(t, 1), at(t, 2)});
        const double ulo = std::min({at(u, 0), at(u, 1), at(u, 2)}), uhi = std::max({at(u, 0), at(u, 1), at(u, 2)});
        if (tlo > uhi || ulo > thi) return false;
    }
    return true;
}

struct TiedCase {
    const char* name;
    std::vector<Solid> solids;
    Kind kind;
};

std::vector<TiedCase> tiedCases() {
    const Solid slab = cube(0, 0, 0, 2, 2, 1);
    std::vector<Solid> seats{slab};
    for (int i = 0; i < 5; ++i)
        seats.push_back(cylinder(0.3, i % 2 ? 1.0 : 0.5, 12 + 2 * i, {0.3 + 0.35 * i, 1 + 0.1 * i, i % 2 ? 0.0 : 0.5}));
    return {
        {"tier stacked on a face", {slab, cube(0.5, 0.5, 1, 1.5, 1.5, 2)}, Kind::Union},
        {"one face shared", {cube(0, 0, 0, 1, 1, 1), cube(1, 0, 0, 2, 1, 1)}, Kind::Union},
        {"side planes shared", {cube(0, 0, 0, 1, 1, 1), cube(0.5, 0, 0, 1.5, 1, 1)}, Kind::Difference},
        // Closer than the growth that moving apart gives: the first pass
        // sees a gap, the second a crossing.
        {"a neighbour a hair from the side",
         {cube(-1000, 0, 0, 0, 2, 1), cube(-600, 0.5, 1, -400, 1.5, 2), cube(1e-7, 0.5, 0.25, 3, 1.5, 0.75)},
         Kind::Union},
        {"prong standing on the top", {slab, cylinder(0.3, 1.5, 20, {1, 1, 1})}, Kind::Union},
        {"seats flush with the top and bottom, overlapping", seats, Kind::Difference},
    };
}

std::vector<const Solid*> pointers(const std::vector<Solid>& solids) {
    std::vector<const Solid*> out;
    for (const Solid& s : solids) out.push_back(&s);
    return out;
}

TEST(BooleanBroadPhaseTest, PairsOfTheFirstPassServeTheInputsMovedApart) {
    for (const TiedCase& c : tiedCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<const Solid*> inputs = pointers(c.solids);
        // The driver's path: one broad phase, a first narrow pass that stops
        // at the tie, the inputs moved apart in place.
        Work reused;
        reused.stopAtTie = true;
        ASSERT_TRUE(boolean::loadInputs(inputs, c.kind, reused, false));
        boolean::findPairs(reused);
        ASSERT_TRUE(boolean::findCrossings(reused));
        // Coinciding faces: a tie, or faces the exact road takes in one
        // plane.
        ASSERT_TRUE(reused.tied || reused.inPlane) << "the case must have coinciding faces";
        ASSERT_TRUE(boolean::moveApart(inputs, reused));
        reused.stopAtTie = false;
        ASSERT_TRUE(boolean::findCrossings(reused));
        // Everything made afresh from the moved positions.
        Work fresh;
        ASSERT_TRUE(boolean::loadInputs(inputs, c.kind, fresh, true));
        boolean::findPairs(fresh);
        ASSERT_TRUE(boolean::findCrossings(fresh));

        // Every pair of triangles of different inputs whose boxes meet where
        // the inputs now are was paired in the first pass.
        const std::set<std::pair<uint32_t, uint32_t>> paired(reused.pairs.begin(), reused.pairs.end());
        const uint32_t nt = uint32_t(reused.triInput.size());
        size_t meeting = 0;
        for (uint32_t t = 0; t < nt; ++t)
            for (uint32_t u = t + 1; u < nt; ++u) {
                if (reused.triInput[t] == reused.triInput[u] || !ownBoxesMeet(reused, t, u)) continue;
                ++meeting;
                EXPECT_TRUE(paired.count({t, u})) << t << " " << u;
            }
        EXPECT_GT(meeting, 0u);

        ASSERT_EQ(reused.points.size(), fresh.points.size());
        for (size_t i = 0; i < fresh.points.size(); ++i) ASSERT_TRUE(same(reused.points[i], fresh.points[i])) << i;
        ASSERT_EQ(reused.original.size(), fresh.original.size());
        for (size_t i = 0; i < fresh.original.size(); ++i) ASSERT_TRUE(same(reused.original[i], fresh.original[i])) << i;
        EXPECT_EQ(reused.hair, fresh.hair);
        EXPECT_EQ(reused.inputBox, fresh.inputBox);
        EXPECT_EQ(reused.tied, fresh.tied);
        ASSERT_EQ(reused.crossings.size(), fresh.crossings.size());
        EXPECT_GT(fresh.crossings.size(), 0u);
        for (size_t i = 0; i < fresh.crossings.size(); ++i) {
            EXPECT_TRUE(reused.crossings[i] == fresh.crossings[i]) << i;
            EXPECT_EQ(reused.crossings[i].onEdge, fresh.crossings[i].onEdge) << i;
        }
        ASSERT_EQ(reused.segments.size(), fresh.segments.size());
        for (size_t i = 0; i < fresh.segments.size(); ++i) {
            const Work::Segment &a = reused.segments[i], &b = fresh.segments[i];
            EXPECT_TRUE(a.t1 == b.t1 && a.t2 == b.t2 && a.p == b.p && a.q == b.q) << i;
        }
    }
}

TEST(BooleanBroadPhaseTest, SinglePrecisionBoxesHoldTheirCornersWithinOneStep) {
    // Values a float cannot hold, ones it can, and ones on either side of
    // zero and of a power of two: each bound must lie outside its value
    // (or on it) and no more than one float step away.
    const double values[] = {0.1, -0.1, 1.0, -1.0, 0.0, 1e-30, -1e-30, 3.0000001, -2.9999999,
                             1024.0 + 1e-9, 1024.0 - 1e-9, 123456.789, -123456.789, 3e-45, -3e-45, 1e39, -1e39};
    for (const double v : values) {
        SCOPED_TRACE(v);
        // Each axis its own value (doubling keeps whether a float holds it).
        const double at[3] = {v, 2 * v, 4 * v};
        const boolean::LooseBox box = boolean::looseBox(at[0], at[1], at[2], at[0], at[1], at[2]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(double(box.lo[k]), at[k]);
            EXPECT_GE(double(box.hi[k]), at[k]);
            EXPECT_GT(double(std::nextafter(box.lo[k], INFINITY)), at[k]);
            EXPECT_LT(double(std::nextafter(box.hi[k], -INFINITY)), at[k]);
        }
    }
}

TEST(BooleanBroadPhaseTest, PairsAreEveryMeetingPairOfDifferentInputsOnce) {
    // Inputs of several runs each, overlapping one another and one apart
    // from the rest, against all pairs tried one by one.
    const std::vector<Solid> solids{
        Solid::sphere({0, 0, 0}, 5, 40),
        Solid::sphere({3.1, 0.2, 0.3}, 4, 36),
        cube(-1, -1, -6, 1.3, 1.2, 6).transformed(Xform::rotation(0.3, {1, 2, 3}, {0, 0, 0})),
        Solid::sphere({30, 0, 0}, 1, 12),
    };
    const std::vector<const Solid*> inputs = pointers(solids);
    Work w;
    ASSERT_TRUE(boolean::loadInputs(inputs, Kind::Union, w, false));
    boolean::findPairs(w);
    auto meet = [](const boolean::LooseBox& a, const boolean::LooseBox& b) {
        return a.lo[0] <= b.hi[0] && b.lo[0] <= a.hi[0] && a.lo[1] <= b.hi[1] && b.lo[1] <= a.hi[1] &&
               a.lo[2] <= b.hi[2] && b.lo[2] <= a.hi[2];
    };
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    const uint32_t nt = uint32_t(w.triInput.size());
    for (uint32_t t = 0; t < nt; ++t)
        for (uint32_t u = t + 1; u < nt; ++u)
            if (w.triInput[t] != w.triInput[u] && meet(w.triBox[t], w.triBox[u])) expected.emplace_back(t, u);
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_EQ(w.pairs, expected);
}

// Whether `outer` holds `inner` entirely.
bool holds(const boolean::LooseBox& outer, const boolean::LooseBox& inner) {
    for (int k = 0; k < 3; ++k)
        if (!(outer.lo[k] <= inner.lo[k] && inner.hi[k] <= outer.hi[k])) return false;
    return true;
}

TEST(BooleanBroadPhaseTest, TreesHoldEveryTriangleOnceInsideEachBoxAbove) {
    // Boxes of random sizes about centres drawn from a few spreads: counts
    // about the leaf size and the parallel cut-off, every centre the same
    // point, a thin rod, and a cloud of very different sizes along x.
    struct Case {
        const char* name;
        uint32_t count;
        double spread[3];
    };
    const Case cases[] = {
        {"one box", 1, {1, 1, 1}},
        {"five boxes", 5, {1, 1, 1}},
        {"one centre for all", 300, {0, 0, 0}},
        {"a rod", 20000, {400, 1e-3, 1e-3}},
        {"a cloud", 40001, {1e4, 2, 30}},
    };
    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A tree over the boxes after the first few, as an input past the
        // first one has.
        const uint32_t first = 3;
        boolean::FreshVector<boolean::LooseBox> boxes(first + c.count);
        for (boolean::LooseBox& box : boxes) {
            double lo[3], hi[3];
            for (int k = 0; k < 3; ++k) {
                const double centre = c.spread[k] * unit(random), half = 0.01 + 0.2 * std::abs(unit(random));
                lo[k] = centre - half;
                hi[k] = centre + half;
            }
            box = boolean::looseBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
        }
        boolean::TriangleTree tree;
        tree.build(boxes, first, c.count);
        std::vector<uint32_t> order(tree.order.begin(), tree.order.end());
        std::sort(order.begin(), order.end());
        std::vector<uint32_t> all(c.count);
        std::iota(all.begin(), all.end(), first);
        ASSERT_EQ(order, all);
        // Walk from the root: each leaf's boxes lie in every box above it,
        // and the leaves take the order's positions one after another.
        std::vector<std::vector<uint32_t>> path{{0}};
        uint32_t next = 0;
        while (!path.empty()) {
            std::vector<uint32_t> above = std::move(path.back());
            path.pop_back();
            const boolean::TriangleTree::Node& node = tree.nodes[above.back()];
            if (node.count == 0) {
                for (const uint32_t child : {node.right, node.left}) {
                    ASSERT_LT(child, tree.nodes.size());
                    path.push_back(above);
                    path.back().push_back(child);
                }
                continue;
            }
            ASSERT_EQ(node.first, next);
            next += node.count;
            for (uint32_t i = node.first; i < node.first + node.count; ++i)
                for (const uint32_t n : above) ASSERT_TRUE(holds(tree.nodes[n].box, boxes[tree.order[i]])) << i;
        }
        EXPECT_EQ(next, c.count);
    }
}

TEST(BooleanBroadPhaseTest, TreeOrderIsTheStableOrderOfTheCodesOnAnyThreadCount) {
    // Codes of 30 bits as the trees make them: all equal, a few values
    // (long runs of ties), and spread over every bit; counts about the
    // size of a run the passes count at once.
    struct Case {
        const char* name;
        uint32_t count;
        uint32_t values;  // codes drawn from 0 .. values - 1
    };
    const Case cases[] = {
        {"one code", 1, 1},
        {"all equal", 70000, 1},
        {"a few values", 32769, 7},
        {"every bit", 32768, 1u << 30},
        {"many runs", 250001, 1u << 30},
    };
    std::mt19937 random(23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t first = 11;
        boolean::FreshVector<uint32_t> codes(c.count);
        std::uniform_int_distribution<uint32_t> draw(0, c.values - 1);
        for (uint32_t& code : codes) code = draw(random);
        std::vector<uint32_t> expected(c.count);
        std::iota(expected.begin(), expected.end(), first);
        std::stable_sort(expected.begin(), expected.end(),
                         [&](uint32_t a, uint32_t b) { return codes[a - first] < codes[b - first]; });
        for (int threads : {1, 8}) {
            SCOPED_TRACE(threads);
            boolean::FreshVector<uint32_t> order(c.count);
            tbb::task_arena arena(threads);
            arena.execute([&] { boolean::sortByCode(codes, first, order); });
            EXPECT_TRUE(std::equal(order.begin(), order.end(), expected.begin(), expected.end()));
        }
    }
}

TEST(BooleanBroadPhaseTest, TiedOperationsDoNotDependOnThreads) {
    // The first pass stops wherever the threads first meet the tie; the
    // result must not show it.
    std::vector<TiedCase> cases = tiedCases();
    // Enough pairs for many blocks of the narrow phase, ties among them.
    std::vector<Solid> plate{cube(0, 0, 0, 12, 6, 1)};
    for (int i = 0; i < 24; ++i)
        plate.push_back(cylinder(0.4, i % 3 ? 0.6 : 1.0, 48 + i, {0.6 + 0.45 * i, 1.5 + (i % 4) * 1.0, i % 3 ? 0.4 : 0.0}));
    cases.push_back({"a plate with two dozen seats flush with it", plate, Kind::Difference});
    for (const TiedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<const Solid*> inputs = pointers(c.solids);
        Solid first, second;
        bool serial = false, parallel = false;
        tbb::task_arena one(1);
        one.execute([&] { serial = boolean::run(inputs, c.kind, first); });
        tbb::task_arena all(8);
        all.execute([&] { parallel = boolean::run(inputs, c.kind, second); });
        ASSERT_EQ(serial, parallel);
        if (!serial) continue;
        EXPECT_EQ(first.impl().exact, second.impl().exact);
        EXPECT_EQ(first.mesh().indices, second.mesh().indices);
        EXPECT_EQ(first.impl().triangleIds, second.impl().triangleIds);
    }
}

}  // namespace
}  // namespace gw
