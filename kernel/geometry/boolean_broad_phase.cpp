// The engine's broad phase: a box tree over each input's triangles, and the
// pairs of triangles of different inputs whose boxes meet. Only inputs whose
// boxes meet are paired, and only the triangles of the smaller one that
// reach into the other's box are looked up in the other's tree.
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <numeric>

#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

namespace {

bool meet(const BoundingBox& a, const BoundingBox& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

constexpr uint32_t kLeafSize = 4;

}  // namespace

namespace {

// Nodes a subtree of `count` triangles takes: the split is always at the
// middle, so the shape follows from the count alone and every subtree's
// nodes can be laid out in advance (and built on separate threads).
uint32_t nodesFor(uint32_t count) {
    if (count <= kLeafSize) return 1;
    const uint32_t half = count / 2;
    return 1 + nodesFor(half) + nodesFor(count - half);
}

struct TreeBuilder {
    TriangleTree& tree;
    const std::vector<BoundingBox>& boxes;
    std::vector<P3> centre;  // twice the box centre, by position in `order`'s range
    uint32_t firstTriangle;

    void build(uint32_t node, uint32_t first, uint32_t count) {
        TriangleTree::Node& n = tree.nodes[node];
        BoundingBox box = boxes[tree.order[first]];
        for (uint32_t i = first + 1; i < first + count; ++i) {
            const BoundingBox& b = boxes[tree.order[i]];
            box.min = {std::min(box.min.x, b.min.x), std::min(box.min.y, b.min.y), std::min(box.min.z, b.min.z)};
            box.max = {std::max(box.max.x, b.max.x), std::max(box.max.y, b.max.y), std::max(box.max.z, b.max.z)};
        }
        n.box = box;
        if (count <= kLeafSize) {
            n.first = first;
            n.count = count;
            return;
        }
        const double dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
        const int axis = dx >= dy && dx >= dz ? 0 : dy >= dz ? 1 : 2;
        const uint32_t half = count / 2;
        auto begin = tree.order.begin() + first;
        auto key = [&](uint32_t t) {
            const P3& c = centre[t - firstTriangle];
            return axis == 0 ? c.x : axis == 1 ? c.y : c.z;
        };
        std::nth_element(begin, begin + half, begin + count, [&](uint32_t a, uint32_t b) {
            const double ka = key(a), kb = key(b);
            return ka != kb ? ka < kb : a < b;
        });
        n.count = 0;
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
    }
};

}  // namespace

void TriangleTree::build(const std::vector<BoundingBox>& boxes, uint32_t firstTriangle, uint32_t count) {
    nodes.clear();
    order.resize(count);
    std::iota(order.begin(), order.end(), firstTriangle);
    if (count == 0) return;
    nodes.assign(nodesFor(count), Node{});
    TreeBuilder builder{*this, boxes, std::vector<P3>(count), firstTriangle};
    tbb::parallel_for(uint32_t(0), count, [&](uint32_t i) {
        const BoundingBox& b = boxes[firstTriangle + i];
        builder.centre[i] = {b.min.x + b.max.x, b.min.y + b.max.y, b.min.z + b.max.z};
    });
    builder.build(0, 0, count);
}

void findPairs(Work& work) {
    const size_t n = work.inputCount;
    // Inputs whose boxes meet, by a sweep along x.
    std::vector<uint32_t> byX(n);
    std::iota(byX.begin(), byX.end(), 0u);
    std::sort(byX.begin(), byX.end(), [&](uint32_t a, uint32_t b) {
        const double xa = work.inputBox[a].min.x, xb = work.inputBox[b].min.x;
        return xa != xb ? xa < xb : a < b;
    });
    struct Task {
        uint32_t small, large;   // inputs
        uint32_t first, count;   // triangles of `small`
    };
    std::vector<Task> tasks;
    constexpr uint32_t kChunk = 2048;
    for (size_t i = 0; i < n; ++i) {
        const BoundingBox& bi = work.inputBox[byX[i]];
        for (size_t j = i + 1; j < n && work.inputBox[byX[j]].min.x <= bi.max.x; ++j) {
            uint32_t a = byX[i], b = byX[j];
            if (!meet(bi, work.inputBox[b])) continue;
            const uint32_t na = work.inputTriStart[a + 1] - work.inputTriStart[a];
            const uint32_t nb = work.inputTriStart[b + 1] - work.inputTriStart[b];
            if (nb < na || (nb == na && b < a)) std::swap(a, b);
            const uint32_t start = work.inputTriStart[a], end = work.inputTriStart[a + 1];
            for (uint32_t t = start; t < end; t += kChunk) tasks.push_back({a, b, t, std::min(kChunk, end - t)});
        }
    }
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> found(tasks.size());
    tbb::parallel_for(size_t(0), tasks.size(), [&](size_t k) {
        const Task& task = tasks[k];
        const TriangleTree& tree = work.trees[task.large];
        const BoundingBox& reach = work.inputBox[task.large];
        auto& out = found[k];
        std::vector<uint32_t> stack;
        for (uint32_t t = task.first; t < task.first + task.count; ++t) {
            const BoundingBox& box = work.triBox[t];
            if (!meet(box, reach) || tree.nodes.empty()) continue;
            stack.assign(1, 0);
            while (!stack.empty()) {
                const TriangleTree::Node& node = tree.nodes[stack.back()];
                stack.pop_back();
                if (!meet(node.box, box)) continue;
                if (node.count) {
                    for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                        const uint32_t u = tree.order[i];
                        if (meet(work.triBox[u], box)) out.emplace_back(std::min(t, u), std::max(t, u));
                    }
                } else {
                    stack.push_back(node.right);
                    stack.push_back(node.left);
                }
            }
        }
    });
    size_t total = 0;
    for (const auto& f : found) total += f.size();
    work.pairs.clear();
    work.pairs.reserve(total);
    for (const auto& f : found) work.pairs.insert(work.pairs.end(), f.begin(), f.end());
    std::sort(work.pairs.begin(), work.pairs.end());
}

}  // namespace gw::boolean
