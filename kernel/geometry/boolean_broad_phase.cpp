// The engine's broad phase: a box tree over each input's triangles, and the
// pairs of triangles of different inputs whose boxes meet. Only inputs whose
// boxes meet are paired. The smaller input of a pair is taken in compact
// runs of its own tree order: one descent of the larger input's tree finds
// what meets a run's box, and a sweep along x pairs the run with that.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <numeric>

#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

namespace {

bool meet(const LooseBox& a, const LooseBox& b) {
    return a.lo[0] <= b.hi[0] && b.lo[0] <= a.hi[0] && a.lo[1] <= b.hi[1] && b.lo[1] <= a.hi[1] &&
           a.lo[2] <= b.hi[2] && b.lo[2] <= a.hi[2];
}

void include(LooseBox& box, const LooseBox& b) {
    for (int k = 0; k < 3; ++k) {
        box.lo[k] = std::min(box.lo[k], b.lo[k]);
        box.hi[k] = std::max(box.hi[k], b.hi[k]);
    }
}

constexpr uint32_t kLeafSize = 4;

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

// A triangle while the tree is built: twice its box's centre, and its
// number. Splitting moves these contiguous records rather than numbers
// that point into the boxes.
struct Item {
    float c[3];
    uint32_t t;
};

struct TreeBuilder {
    TriangleTree& tree;
    const FreshVector<LooseBox>& boxes;
    FreshVector<Item>& items;

    void build(uint32_t node, uint32_t first, uint32_t count) {
        TriangleTree::Node& n = tree.nodes[node];
        if (count <= kLeafSize) {
            LooseBox box = boxes[items[first].t];
            for (uint32_t i = first; i < first + count; ++i) {
                tree.order[i] = items[i].t;
                include(box, boxes[items[i].t]);
            }
            n.box = box;
            n.first = first;
            n.count = count;
            n.left = n.right = 0;
            return;
        }
        // Split across the longest side of the centres' box, at the middle.
        float lo[3] = {items[first].c[0], items[first].c[1], items[first].c[2]};
        float hi[3] = {lo[0], lo[1], lo[2]};
        for (uint32_t i = first + 1; i < first + count; ++i)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], items[i].c[k]);
                hi[k] = std::max(hi[k], items[i].c[k]);
            }
        const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
        const int axis = dx >= dy && dx >= dz ? 0 : dy >= dz ? 1 : 2;
        const uint32_t half = count / 2;
        auto begin = items.begin() + first;
        std::nth_element(begin, begin + half, begin + count, [axis](const Item& a, const Item& b) {
            return a.c[axis] != b.c[axis] ? a.c[axis] < b.c[axis] : a.t < b.t;
        });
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
        // A node's box is its children's: built from below, each box is
        // made once.
        LooseBox box = tree.nodes[left].box;
        include(box, tree.nodes[right].box);
        tree.nodes[node].box = box;
    }
};

}  // namespace

void TriangleTree::build(const FreshVector<LooseBox>& boxes, uint32_t firstTriangle, uint32_t count) {
    nodes.clear();
    resizeLarge(order, count);
    if (count == 0) return;
    resizeLarge(nodes, nodesFor(count));
    FreshVector<Item> items;
    resizeLarge(items, count);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, count, 4096), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t i = r.begin(); i < r.end(); ++i) {
            const LooseBox& b = boxes[firstTriangle + i];
            items[i] = {{b.lo[0] + b.hi[0], b.lo[1] + b.hi[1], b.lo[2] + b.hi[2]}, firstTriangle + i};
        }
    });
    TreeBuilder{*this, boxes, items}.build(0, 0, count);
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
    };
    std::vector<Task> tasks;
    // Runs short enough that their boxes stay compact, long enough that
    // one descent serves many triangles.
    constexpr uint32_t kRun = 256;
    // Whole subtrees, so that no run spans two distant parts of its input.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> runsOf(n);
    auto runs = [&](uint32_t input) -> const std::vector<std::pair<uint32_t, uint32_t>>& {
        auto& out = runsOf[input];
        if (!out.empty()) return out;
        auto walk = [&](auto&& self, uint32_t first, uint32_t count) -> void {
            if (count <= kRun) {
                out.emplace_back(first, count);
                return;
            }
            self(self, first, count / 2);
            self(self, first + count / 2, count - count / 2);
        };
        walk(walk, 0, work.inputTriStart[input + 1] - work.inputTriStart[input]);
        return out;
    };
    for (size_t i = 0; i < byX.size(); ++i) {
        const LooseBox& bi = reach(byX[i]);
        for (size_t j = i + 1; j < byX.size() && reach(byX[j]).lo[0] <= bi.hi[0]; ++j) {
            uint32_t a = byX[i], b = byX[j];
            if (!meet(bi, reach(b))) continue;
            const uint32_t na = work.inputTriStart[a + 1] - work.inputTriStart[a];
            const uint32_t nb = work.inputTriStart[b + 1] - work.inputTriStart[b];
            if (nb < na || (nb == na && b < a)) std::swap(a, b);
            for (const auto& [first, count] : runs(a)) tasks.push_back({a, b, first, count});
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
            mine.clear();
            LooseBox box{};
            for (uint32_t i = task.first; i < task.first + task.count; ++i) {
                const uint32_t t = own.order[i];
                const LooseBox& b = work.triBox[t];
                if (!meet(b, other)) continue;
                if (mine.empty()) box = b;
                else include(box, b);
                mine.push_back({b, t});
            }
            if (mine.empty()) continue;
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
