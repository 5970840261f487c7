// The engine's broad phase: a box tree over each input's triangles, and the
// pairs of triangles of different inputs whose boxes meet. Only inputs whose
// boxes meet are paired. The smaller input of a pair is taken in compact
// runs of its own tree order: one descent of the larger input's tree finds
// what meets a run's box, and a sweep along x pairs the run with that.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

namespace {

void include(LooseBox& box, const LooseBox& b) {
    for (int k = 0; k < 3; ++k) {
        box.lo[k] = std::min(box.lo[k], b.lo[k]);
        box.hi[k] = std::max(box.hi[k], b.hi[k]);
    }
}

// Triangles a leaf holds at most. Every node is written once per build;
// with leaves of up to eight there are half as many as with four, and a
// query tests only a few more boxes.
constexpr uint32_t kLeafSize = 8;

// Nodes a subtree of `count` triangles takes: the split is always at the
// middle, so the shape follows from the count alone and every subtree's
// nodes can be laid out in advance (and built on separate threads). The
// halves of n are n/2 and n - n/2, so each level needs the answer for two
// neighbouring counts only.
uint32_t nodesFor(uint32_t count) {
    // {nodes for c, nodes for c + 1}
    struct Two {
        uint32_t at, next;
    };
    auto both = [](auto&& self, uint32_t c) -> Two {
        if (c + 1 <= kLeafSize) return {1, 1};
        if (c <= kLeafSize) return {1, 1 + 2 * 1};  // c + 1 splits into two leaves
        const Two h = self(self, c / 2);
        // c even: halves c/2, c/2; c + 1: c/2, c/2 + 1. c odd: c/2, c/2 + 1;
        // c + 1: c/2 + 1 twice.
        if (c % 2 == 0) return {1 + 2 * h.at, 1 + h.at + h.next};
        return {1 + h.at + h.next, 1 + 2 * h.next};
    };
    return both(both, count).at;
}

// The low ten bits of v spread out, two zero bits after each, so that
// three of them interleave into one Morton code.
uint32_t spread(uint32_t v) {
    v &= 0x3ffu;
    v = (v | (v << 16)) & 0x030000ffu;
    v = (v | (v << 8)) & 0x0300f00fu;
    v = (v | (v << 4)) & 0x030c30c3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
}

}  // namespace

// Three passes of ten bits, through `spare` and back, so that the only
// memory the sort takes besides the result is one array as long. Each pass
// counts the digits of fixed runs of positions on all threads; a run's
// items of one digit go after those of the same digit in the runs before
// it, so every pass is stable and the order does not depend on the
// threads.
void sortByCode(const FreshVector<uint32_t>& codes, uint32_t first, FreshVector<uint32_t>& order) {
    const uint32_t n = uint32_t(codes.size());
    FreshVector<uint32_t> spare;
    resizeLarge(spare, n);
    constexpr int kBits = 10;
    constexpr uint32_t kDigits = 1u << kBits, kMask = kDigits - 1;
    constexpr uint32_t kRun = 1u << 15;
    const uint32_t runs = std::max(1u, (n + kRun - 1) / kRun);
    std::vector<uint32_t> at(size_t(runs) * kDigits);
    // One pass: the item at position i of `from` (a triangle number; the
    // first pass reads the positions themselves) goes to `to` by its digit.
    auto pass = [&](int shift, const uint32_t* from, uint32_t* to) {
        auto item = [&](uint32_t i) { return from ? from[i] : first + i; };
        auto digit = [&](uint32_t t) { return (codes[t - first] >> shift) & kMask; };
        tbb::parallel_for(uint32_t(0), runs, [&](uint32_t r) {
            uint32_t* count = at.data() + size_t(r) * kDigits;
            std::fill(count, count + kDigits, 0u);
            for (uint32_t i = r * kRun; i < std::min(n, (r + 1) * kRun); ++i) ++count[digit(item(i))];
        });
        uint32_t sum = 0;
        for (uint32_t d = 0; d < kDigits; ++d)
            for (uint32_t r = 0; r < runs; ++r) sum += std::exchange(at[size_t(r) * kDigits + d], sum);
        tbb::parallel_for(uint32_t(0), runs, [&](uint32_t r) {
            uint32_t* next = at.data() + size_t(r) * kDigits;
            for (uint32_t i = r * kRun; i < std::min(n, (r + 1) * kRun); ++i) {
                const uint32_t t = item(i);
                to[next[digit(t)]++] = t;
            }
        });
    };
    pass(0, nullptr, order.data());
    pass(kBits, order.data(), spare.data());
    pass(2 * kBits, spare.data(), order.data());
}

namespace {

// A subtree over a run of the sorted triangles, split at the middle of the
// run: its leaves are runs of neighbours along the curve, and each box is
// made once, from below.
struct TreeBuilder {
    TriangleTree& tree;
    const FreshVector<LooseBox>& boxes;

    void build(uint32_t node, uint32_t first, uint32_t count) {
        TriangleTree::Node& n = tree.nodes[node];
        if (count <= kLeafSize) {
            LooseBox box = boxes[tree.order[first]];
            for (uint32_t i = first + 1; i < first + count; ++i) include(box, boxes[tree.order[i]]);
            n.box = box;
            n.first = first;
            n.count = count;
            n.left = n.right = 0;
            return;
        }
        const uint32_t half = count / 2;
        n.first = n.count = 0;
        n.left = node + 1;
        n.right = node + 1 + nodesFor(half);
        const uint32_t left = n.left, right = n.right;
        if (count > 16384) {
            tbb::parallel_invoke([&] { build(left, first, half); },
                                 [&] { build(right, first + half, count - half); });
        } else {
            build(left, first, half);
            build(right, first + half, count - half);
        }
        LooseBox box = tree.nodes[left].box;
        include(box, tree.nodes[right].box);
        tree.nodes[node].box = box;
    }
};

}  // namespace

void TriangleTree::build(const FreshVector<LooseBox>& boxes, uint32_t firstTriangle, uint32_t count) {
    buildOver(boxes, count, [firstTriangle](uint32_t i) { return firstTriangle + i; });
}

void TriangleTree::build(const FreshVector<LooseBox>& boxes, const FreshVector<uint32_t>& triangles) {
    buildOver(boxes, uint32_t(triangles.size()), [&triangles](uint32_t i) { return triangles[i]; });
}

template <class TriangleAt>
void TriangleTree::buildOver(const FreshVector<LooseBox>& boxes, uint32_t count, TriangleAt&& triangleAt) {
    nodes.clear();
    resizeLarge(order, count);
    if (count == 0) return;
    resizeLarge(nodes, nodesFor(count));
    // The cube round the triangles' box centres (twice each, as the sums of
    // the bounds are), cut into 1024 steps a side. The minima and maxima
    // are exact, so the split of the loop does not change them.
    struct Span {
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    };
    const Span span = tbb::parallel_reduce(
        tbb::blocked_range<uint32_t>(0, count, 4096), Span(),
        [&](const tbb::blocked_range<uint32_t>& r, Span s) {
            for (uint32_t i = r.begin(); i < r.end(); ++i) {
                const LooseBox& b = boxes[triangleAt(i)];
                for (int k = 0; k < 3; ++k) {
                    const float c = b.lo[k] + b.hi[k];
                    s.lo[k] = std::min(s.lo[k], c);
                    s.hi[k] = std::max(s.hi[k], c);
                }
            }
            return s;
        },
        [](Span a, const Span& b) {
            for (int k = 0; k < 3; ++k) {
                a.lo[k] = std::min(a.lo[k], b.lo[k]);
                a.hi[k] = std::max(a.hi[k], b.hi[k]);
            }
            return a;
        });
    const float side = std::max({span.hi[0] - span.lo[0], span.hi[1] - span.lo[1], span.hi[2] - span.lo[2]});
    // Centres that all coincide (or do not compare) share the code 0 and
    // keep the triangles' own order.
    const float scale = side > 0 && std::isfinite(side) ? 1024.0f / side : 0.0f;
    FreshVector<uint32_t> codes;
    resizeLarge(codes, count);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, count, 4096), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t i = r.begin(); i < r.end(); ++i) {
            const LooseBox& b = boxes[triangleAt(i)];
            uint32_t code = 0;
            for (int k = 0; k < 3; ++k) {
                const float q = (b.lo[k] + b.hi[k] - span.lo[k]) * scale;
                // Not below 0 is also false for a centre that does not
                // compare.
                const uint32_t cell = q >= 0 ? uint32_t(std::min(q, 1023.0f)) : 0u;
                code |= spread(cell) << (2 - k);
            }
            codes[i] = code;
        }
    });
    sortByCode(codes, 0, order);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, count, 4096), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t i = r.begin(); i < r.end(); ++i) order[i] = triangleAt(order[i]);
    });
    TreeBuilder{*this, boxes}.build(0, 0, count);
}

namespace {

// A triangle in a sweep: its box and its number.
struct Swept {
    LooseBox box;
    uint32_t t;
};

void sortByMinX(std::vector<Swept>& items) {
    std::sort(items.begin(), items.end(), [](const Swept& a, const Swept& b) {
        return a.box.lo[0] != b.box.lo[0] ? a.box.lo[0] < b.box.lo[0] : a.t < b.t;
    });
}

// Every pair of an item of `a` and an item of `b` whose boxes meet, each
// once: the one of the two that starts first along x meets the other
// while the other starts before it ends.
void sweep(const std::vector<Swept>& a, const std::vector<Swept>& b, std::vector<uint64_t>& out) {
    auto emit = [&](uint32_t t, uint32_t u) {
        out.push_back(uint64_t(std::min(t, u)) << 32 | std::max(t, u));
    };
    auto meetYZ = [](const LooseBox& p, const LooseBox& q) {
        return p.lo[1] <= q.hi[1] && q.lo[1] <= p.hi[1] && p.lo[2] <= q.hi[2] && q.lo[2] <= p.hi[2];
    };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].box.lo[0] <= b[j].box.lo[0]) {
            const LooseBox& box = a[i].box;
            for (size_t k = j; k < b.size() && b[k].box.lo[0] <= box.hi[0]; ++k)
                if (meetYZ(box, b[k].box)) emit(a[i].t, b[k].t);
            ++i;
        } else {
            const LooseBox& box = b[j].box;
            for (size_t k = i; k < a.size() && a[k].box.lo[0] <= box.hi[0]; ++k)
                if (meetYZ(box, a[k].box)) emit(b[j].t, a[k].t);
            ++j;
        }
    }
}

}  // namespace

void findPairs(Work& work) {
    const size_t n = work.inputCount;
    // Inputs whose trees' boxes meet, by a sweep along x. The trees' boxes
    // hold the triangles' margins, so the inputs paired here stay paired
    // when they are moved apart.
    std::vector<uint32_t> byX;
    for (uint32_t i = 0; i < n; ++i)
        if (!work.trees[i].nodes.empty()) byX.push_back(i);
    auto reach = [&](uint32_t i) -> const LooseBox& { return work.trees[i].nodes[0].box; };
    std::sort(byX.begin(), byX.end(), [&](uint32_t a, uint32_t b) {
        const float xa = reach(a).lo[0], xb = reach(b).lo[0];
        return xa != xb ? xa < xb : a < b;
    });
    struct Task {
        uint32_t small, large;   // inputs
        uint32_t first, count;   // positions in `small`'s tree order
        uint32_t node;           // the node of `small`'s tree over them
    };
    std::vector<Task> tasks;
    // Runs short enough that their boxes stay compact, long enough that
    // one descent serves many triangles.
    constexpr uint32_t kRun = 256;
    // A run longer than a leaf is an inner node, whose children the walk
    // below follows.
    static_assert(kRun > kLeafSize);
    // Whole subtrees, so that no run spans two distant parts of its input.
    struct Run {
        uint32_t first, count, node;
    };
    std::vector<std::vector<Run>> runsOf(n);
    auto runs = [&](uint32_t input) -> const std::vector<Run>& {
        auto& out = runsOf[input];
        if (!out.empty()) return out;
        const TriangleTree& tree = work.trees[input];
        auto walk = [&](auto&& self, uint32_t node, uint32_t first, uint32_t count) -> void {
            if (count <= kRun) {
                out.push_back({first, count, node});
                return;
            }
            // The tree splits at the middle too: its children are the halves.
            self(self, tree.nodes[node].left, first, count / 2);
            self(self, tree.nodes[node].right, first + count / 2, count - count / 2);
        };
        walk(walk, 0, 0, uint32_t(tree.order.size()));
        return out;
    };
    for (size_t i = 0; i < byX.size(); ++i) {
        const LooseBox& bi = reach(byX[i]);
        for (size_t j = i + 1; j < byX.size() && reach(byX[j]).lo[0] <= bi.hi[0]; ++j) {
            uint32_t a = byX[i], b = byX[j];
            if (!meet(bi, reach(b))) continue;
            // A tree may hold only the triangles of its input that come
            // near another input (the rest pair with nothing).
            const size_t na = work.trees[a].order.size(), nb = work.trees[b].order.size();
            if (nb < na || (nb == na && b < a)) std::swap(a, b);
            for (const Run& run : runs(a)) tasks.push_back({a, b, run.first, run.count, run.node});
        }
    }
    std::vector<std::vector<uint64_t>> found(tasks.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, tasks.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<Swept> mine, theirs;
        std::vector<uint32_t> stack;
        for (size_t k = r.begin(); k < r.end(); ++k) {
            const Task& task = tasks[k];
            const TriangleTree& tree = work.trees[task.large];
            const TriangleTree& own = work.trees[task.small];
            const LooseBox& other = reach(task.large);
            // What of the other input meets the run's box in its tree: most
            // runs find nothing and never read their own triangles.
            const LooseBox& box = own.nodes[task.node].box;
            if (!meet(box, other)) continue;
            theirs.clear();
            stack.assign(1, 0);
            while (!stack.empty()) {
                const TriangleTree::Node& node = tree.nodes[stack.back()];
                stack.pop_back();
                if (!meet(node.box, box)) continue;
                if (node.count) {
                    for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                        const uint32_t u = tree.order[i];
                        if (meet(work.triBox[u], box)) theirs.push_back({work.triBox[u], u});
                    }
                } else {
                    stack.push_back(node.right);
                    stack.push_back(node.left);
                }
            }
            if (theirs.empty()) continue;
            // Only the run's triangles that meet the box of what was found
            // can pair with it, and only what meets theirs with them: fewer
            // to sort, most of all where two surfaces only graze each other.
            LooseBox near = theirs[0].box;
            for (const Swept& s : theirs) include(near, s.box);
            mine.clear();
            LooseBox mineBox{};
            for (uint32_t i = task.first; i < task.first + task.count; ++i) {
                const uint32_t t = own.order[i];
                const LooseBox& b = work.triBox[t];
                if (!meet(b, near)) continue;
                if (mine.empty()) mineBox = b;
                else include(mineBox, b);
                mine.push_back({b, t});
            }
            if (mine.empty()) continue;
            theirs.erase(std::remove_if(theirs.begin(), theirs.end(),
                                        [&](const Swept& s) { return !meet(s.box, mineBox); }),
                         theirs.end());
            sortByMinX(mine);
            sortByMinX(theirs);
            sweep(mine, theirs, found[k]);
        }
    });
    std::vector<size_t> at(tasks.size() + 1, 0);
    for (size_t k = 0; k < tasks.size(); ++k) at[k + 1] = at[k] + found[k].size();
    work.pairs.clear();
    reserveLarge(work.pairs, at.back());
    work.pairs.resize(at.back());
    tbb::parallel_for(size_t(0), tasks.size(), [&](size_t k) {
        auto out = work.pairs.begin() + at[k];
        for (const uint64_t key : found[k]) *out++ = {uint32_t(key >> 32), uint32_t(key)};
        std::vector<uint64_t>().swap(found[k]);
    });
    tbb::parallel_sort(work.pairs.begin(), work.pairs.end(), [](const auto& a, const auto& b) {
        return (uint64_t(a.first) << 32 | a.second) < (uint64_t(b.first) << 32 | b.second);
    });
}

}  // namespace gw::boolean
