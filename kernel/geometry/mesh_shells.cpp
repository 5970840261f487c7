// Connected shells: pieces joined through shared vertex numbers. Meshes are
// welded before they come here, so touching shells that share a welded
// vertex count as one piece.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_measures.h"
#include "kernel/geometry/union_find.h"

namespace gw {

namespace {

constexpr uint32_t kNone = 0xffffffffu;

// Every triangle joined, in mesh order, into a forest over the vertices.
UnionFind vertexForest(const Mesh& mesh) {
    UnionFind forest(mesh.vertexCount());
    const size_t nt = mesh.triangleCount();
    for (size_t t = 0; t < nt; ++t)
        forest.joinTriangle(mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]);
    return forest;
}

}  // namespace

std::vector<Mesh> Mesh::shells() const {
    const size_t nv = vertexCount();
    const size_t nt = triangleCount();
    UnionFind forest = vertexForest(*this);

    // First pass: number the shells by first triangle and each shell's
    // vertices by first use, and count both so that every shell's arrays are
    // sized once. A vertex lies in one shell only, so one table of local
    // numbers serves all shells.
    std::vector<uint32_t> shellOfRoot(nv, kNone);
    std::vector<uint32_t> local(nv, kNone);
    std::vector<uint32_t> triShell(nt);
    std::vector<uint32_t> shellVerts, shellTris;
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t r = forest.root(indices[3 * t]);
        uint32_t s = shellOfRoot[r];
        if (s == kNone) {
            s = shellOfRoot[r] = uint32_t(shellTris.size());
            shellTris.push_back(0);
            shellVerts.push_back(0);
        }
        triShell[t] = s;
        ++shellTris[s];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = indices[3 * t + k];
            if (local[v] == kNone) local[v] = shellVerts[s]++;
        }
    }

    std::vector<Mesh> out(shellTris.size());
    for (size_t s = 0; s < out.size(); ++s) {
        out[s].positions.resize(3 * size_t(shellVerts[s]));
        out[s].indices.reserve(3 * size_t(shellTris[s]));
    }
    for (size_t v = 0; v < nv; ++v) {
        if (local[v] == kNone) continue;
        float* dst = &out[shellOfRoot[forest.root(uint32_t(v))]].positions[3 * size_t(local[v])];
        dst[0] = positions[3 * v];
        dst[1] = positions[3 * v + 1];
        dst[2] = positions[3 * v + 2];
    }
    for (size_t t = 0; t < nt; ++t)
        out[triShell[t]].addTri(local[indices[3 * t]], local[indices[3 * t + 1]], local[indices[3 * t + 2]]);
    return out;
}

namespace {

// Below this many triangles one thread measures the shells.
constexpr size_t kParallelTriangles = size_t(1) << 15;
constexpr size_t kMeasureBlock = size_t(1) << 14;

std::vector<ShellMeasure> shellMeasuresSerial(const Mesh& mesh) {
    const size_t nt = mesh.triangleCount();
    UnionFind forest = vertexForest(mesh);
    std::vector<uint32_t> shellOfRoot(mesh.vertexCount(), kNone);
    std::vector<ShellMeasure> out;
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t* v = &mesh.indices[3 * t];
        uint32_t& s = shellOfRoot[forest.root(v[0])];
        if (s == kNone) {
            s = uint32_t(out.size());
            out.emplace_back();
        }
        ShellMeasure& m = out[s];
        const Point3 a = mesh.vertex(v[0]), b = mesh.vertex(v[1]), c = mesh.vertex(v[2]);
        m.volume += dot(a.asVector(), cross(b.asVector(), c.asVector()));
        m.box.grow(a);
        m.box.grow(b);
        m.box.grow(c);
    }
    for (ShellMeasure& m : out) m.volume /= 6.0;
    return out;
}

// Per axis the smaller (larger) of two bounds, the earlier one among
// equals, as a walk over the points in order keeps it.
void widen(BoundingBox& into, const BoundingBox& later) {
    for (int i = 0; i < 3; ++i) {
        into.min[i] = std::min(into.min[i], later.min[i]);
        into.max[i] = std::max(into.max[i], later.max[i]);
    }
}

}  // namespace

// The shells are numbered by their first triangle, as shells() numbers
// them. Each volume is summed over the shell's triangles in mesh order, the
// order its own mesh holds them in, and the box takes the vertices its
// triangles use, which are the vertices its own mesh holds.
//
// On a large mesh the pieces are found on all threads, each triangle's
// share of its volume is worked out on all threads and only the sum runs
// in mesh order; the boxes are taken per block of triangles in order and
// joined in block order, which keeps per axis the first point that reached
// the bound, as one walk does. Nothing depends on the number of threads.
std::vector<ShellMeasure> shellMeasures(const Mesh& mesh) {
    const size_t nt = mesh.triangleCount();
    if (nt < kParallelTriangles) return shellMeasuresSerial(mesh);
    const size_t nv = mesh.vertexCount();
    const uint32_t* idx = mesh.indices.data();
    SharedForest forest(nv);
    const size_t blocks = (nt + kMeasureBlock - 1) / kMeasureBlock;
    auto blockEnd = [&](size_t b) { return std::min(nt, (b + 1) * kMeasureBlock); };
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        for (size_t t = b * kMeasureBlock; t < blockEnd(b); ++t) {
            forest.unite(idx[3 * t], idx[3 * t + 1]);
            forest.unite(idx[3 * t], idx[3 * t + 2]);
        }
    });
    forest.flatten();
    // Each piece's first triangle, then the pieces numbered in that order.
    std::vector<uint32_t> firstOf(nv, kNone);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        for (size_t t = b * kMeasureBlock; t < blockEnd(b); ++t) {
            std::atomic_ref<uint32_t> first(firstOf[forest.rootOf(idx[3 * t])]);
            uint32_t seen = first.load(std::memory_order_relaxed);
            while (uint32_t(t) < seen && !first.compare_exchange_weak(seen, uint32_t(t), std::memory_order_relaxed)) {
            }
        }
    });
    std::vector<std::pair<uint32_t, uint32_t>> pieces;  // (first triangle, root)
    for (size_t v = 0; v < nv; ++v)
        if (firstOf[v] != kNone) pieces.emplace_back(firstOf[v], uint32_t(v));
    std::sort(pieces.begin(), pieces.end());
    std::vector<uint32_t>& shellOfRoot = firstOf;  // the first triangles are not needed any more
    for (size_t s = 0; s < pieces.size(); ++s) shellOfRoot[pieces[s].second] = uint32_t(s);
    // Each triangle's share and shell, and each block's boxes.
    std::vector<double> share(nt);
    std::vector<uint32_t> shellOf(nt);
    std::vector<std::vector<std::pair<uint32_t, BoundingBox>>> boxes(blocks);
    std::atomic<bool> unusual{false};
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        auto& mine = boxes[b];
        for (size_t t = b * kMeasureBlock; t < blockEnd(b); ++t) {
            const uint32_t* v = &idx[3 * t];
            const uint32_t s = shellOfRoot[forest.rootOf(v[0])];
            shellOf[t] = s;
            const Point3 a = mesh.vertex(v[0]), p = mesh.vertex(v[1]), c = mesh.vertex(v[2]);
            share[t] = dot(a.asVector(), cross(p.asVector(), c.asVector()));
            auto at = std::find_if(mine.rbegin(), mine.rend(), [s](const auto& e) { return e.first == s; });
            if (at == mine.rend()) {
                mine.emplace_back(s, BoundingBox(a, a));
                at = mine.rbegin();
            }
            for (const Point3& q : {a, p, c}) {
                if (!q.isFinite()) unusual.store(true, std::memory_order_relaxed);
                BoundingBox& box = at->second;
                for (int i = 0; i < 3; ++i) {
                    box.min[i] = std::min(box.min[i], q[i]);
                    box.max[i] = std::max(box.max[i], q[i]);
                }
            }
        }
    });
    // A point that is not finite unsets a box as it grows: left to the walk.
    if (unusual.load()) return shellMeasuresSerial(mesh);
    std::vector<ShellMeasure> out(pieces.size());
    std::vector<uint8_t> boxed(pieces.size(), 0);
    for (const auto& mine : boxes)
        for (const auto& [s, box] : mine) {
            if (boxed[s]) {
                widen(out[s].box, box);
            } else {
                out[s].box = box;
                boxed[s] = 1;
            }
        }
    for (size_t t = 0; t < nt; ++t) out[shellOf[t]].volume += share[t];
    for (ShellMeasure& m : out) m.volume /= 6.0;
    return out;
}

size_t Mesh::shellCount() const {
    const size_t nv = vertexCount();
    UnionFind forest = vertexForest(*this);
    std::vector<bool> used(nv, false);
    for (size_t c = 0; c < 3 * triangleCount(); ++c) used[indices[c]] = true;
    size_t count = 0;
    for (size_t v = 0; v < nv; ++v)
        if (used[v] && forest.isRoot(uint32_t(v))) ++count;
    return count;
}

std::vector<Mesh::Shell> Mesh::shellVolumes() const {
    const size_t nt = triangleCount();
    UnionFind forest = vertexForest(*this);
    std::vector<uint32_t> shellOfRoot(vertexCount(), kNone);
    std::vector<Shell> out;
    for (size_t t = 0; t < nt; ++t) {
        const Point3 a = vertex(indices[3 * t]);
        const uint32_t r = forest.root(indices[3 * t]);
        uint32_t& s = shellOfRoot[r];
        if (s == kNone) {
            s = uint32_t(out.size());
            out.push_back({0.0, a});
        }
        const Vector3 b = vertex(indices[3 * t + 1]).asVector();
        const Vector3 c = vertex(indices[3 * t + 2]).asVector();
        out[s].volume += dot(a.asVector(), cross(b, c)) / 6.0;
    }
    return out;
}

}  // namespace gw
