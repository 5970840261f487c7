// Welding coincident vertices, and the edge statistics that judge the result.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>

#include <tbb/parallel_for.h>

#include "kernel/base/large_buffer.h"
#include "kernel/geometry/flat_map.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_measures.h"
#include "kernel/geometry/mesh_weld_key.h"

namespace gw {

namespace {

// The three vertex numbers of triangle t, through the weld map when there is
// one; false when the weld collapses the triangle (the weld drops it).
inline bool triangleCorners(const Mesh& mesh, const uint32_t* map, size_t t, uint32_t v[3]) {
    for (int k = 0; k < 3; ++k) v[k] = mesh.indices[3 * t + k];
    if (!map) return true;
    for (int k = 0; k < 3; ++k) v[k] = map[v[k]];
    return v[0] != v[1] && v[1] != v[2] && v[0] != v[2];
}

// Edges are split by the top bits of their hash into parts that are counted
// independently: each part's table stays small enough for the cache, and the
// parts run on all threads. The split depends only on the keys, and triangles
// are grouped into blocks of a fixed size, so the counts never depend on the
// number of threads.
constexpr int kPartBits = 6;
constexpr size_t kParts = size_t(1) << kPartBits;
constexpr size_t kBlockTriangles = size_t(1) << 14;
// Below this many triangles one table is quicker than splitting.
constexpr size_t kSplitTriangles = size_t(1) << 15;

// Counts per block and part (`place`, kParts a block) turned in place into
// where each block's items of each part go: parts one after another, blocks
// in order within a part, so the layout never depends on the threads.
// Returns where each part starts, and the total last.
std::vector<size_t> layOutParts(std::vector<size_t>& place, size_t blocks) {
    std::vector<size_t> partStart(kParts + 1, 0);
    size_t total = 0;
    for (size_t p = 0; p < kParts; ++p) {
        partStart[p] = total;
        for (size_t b = 0; b < blocks; ++b) {
            const size_t count = place[b * kParts + p];
            place[b * kParts + p] = total;
            total += count;
        }
    }
    partStart[kParts] = total;
    return partStart;
}

using EdgeCounts = FlatMap<uint64_t, uint32_t, U64Hash>;

inline size_t partOf(uint64_t key) { return size_t(mixHash(key) >> (64 - kPartBits)); }

// Counts every undirected edge's uses (on welded numbers under a map,
// leaving out collapsed triangles) and hands each part's table to
// perPart(part, counts), in parallel; parts hold disjoint keys.
template <class PerPart>
void countEdgeParts(const Mesh& mesh, const uint32_t* map, PerPart&& perPart) {
    const size_t tris = mesh.triangleCount();
    if (tris < kSplitTriangles) {
        EdgeCounts counts(3 * tris);
        uint32_t v[3];
        for (size_t t = 0; t < tris; ++t) {
            if (!triangleCorners(mesh, map, t, v)) continue;
            ++counts[edgeKey(v[0], v[1])];
            ++counts[edgeKey(v[1], v[2])];
            ++counts[edgeKey(v[2], v[0])];
        }
        perPart(size_t(0), counts);
        return;
    }
    const size_t blocks = (tris + kBlockTriangles - 1) / kBlockTriangles;
    // Per block and part, first the number of edges, then where they go.
    std::vector<size_t> place(blocks * kParts, 0);
    const auto forBlockEdges = [&](size_t b, auto&& visit) {
        const size_t end = std::min(tris, (b + 1) * kBlockTriangles);
        uint32_t v[3];
        for (size_t t = b * kBlockTriangles; t < end; ++t) {
            if (!triangleCorners(mesh, map, t, v)) continue;
            visit(edgeKey(v[0], v[1]));
            visit(edgeKey(v[1], v[2]));
            visit(edgeKey(v[2], v[0]));
        }
    };
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        size_t* row = &place[b * kParts];
        forBlockEdges(b, [&](uint64_t key) { ++row[partOf(key)]; });
    });
    const std::vector<size_t> partStart = layOutParts(place, blocks);
    const size_t total = partStart[kParts];
    std::vector<uint64_t> keys;
    reserveLarge(keys, total);
    keys.resize(total);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        size_t* row = &place[b * kParts];
        forBlockEdges(b, [&](uint64_t key) { keys[row[partOf(key)]++] = key; });
    });
    tbb::parallel_for(size_t(0), kParts, [&](size_t p) {
        const uint64_t* first = keys.data() + partStart[p];
        const uint64_t* last = keys.data() + partStart[p + 1];
        EdgeCounts counts(size_t(last - first) / 2);
        for (const uint64_t* k = first; k != last; ++k) ++counts[*k];
        perPart(p, counts);
    });
}

// The edges used three times or more, in increasing key order.
std::vector<uint64_t> nonManifoldEdges(const Mesh& mesh, const uint32_t* map) {
    std::vector<std::vector<uint64_t>> found(kParts);
    countEdgeParts(mesh, map, [&](size_t p, const EdgeCounts& counts) {
        for (const auto& e : counts)
            if (e.value >= 3) found[p].push_back(e.key);
    });
    std::vector<uint64_t> out;
    for (const auto& f : found) out.insert(out.end(), f.begin(), f.end());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

namespace {

using Cells = FlatMap<CellKey, uint32_t, CellKeyHash>;

// Below this many vertices one pipelined table is quicker than splitting.
constexpr size_t kSplitVertices = size_t(1) << 16;
constexpr size_t kBlockVertices = size_t(1) << 14;

std::vector<uint32_t> weldMapOneTable(const Mesh& mesh, double scale, size_t& newCount) {
    const size_t n = mesh.vertexCount();
    Cells cells(n);
    std::vector<uint32_t> map(n);
    // The table outgrows the cache on big meshes, so lookups are pipelined:
    // a vertex's slot is prefetched kAhead vertices early and its entry half
    // way there. The ring holds the keys and hashes in flight.
    constexpr size_t kAhead = 16;
    CellKey keys[kAhead];
    uint64_t hashes[kAhead];
    const size_t lead = std::min(n, kAhead);
    for (size_t i = 0; i < lead; ++i) {
        keys[i] = cellKey(&mesh.positions[3 * i], scale);
        hashes[i] = Cells::hashOf(keys[i]);
        cells.prefetchSlot(hashes[i]);
    }
    uint32_t next = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t r = i % kAhead;
        const CellKey key = keys[r];
        const uint64_t hash = hashes[r];
        if (i + kAhead / 2 < n) cells.prefetchEntry(hashes[(i + kAhead / 2) % kAhead]);
        if (i + kAhead < n) {
            keys[r] = cellKey(&mesh.positions[3 * (i + kAhead)], scale);
            hashes[r] = Cells::hashOf(keys[r]);
            cells.prefetchSlot(hashes[r]);
        }
        auto [slot, inserted] = cells.tryEmplaceHashed(key, hash, next);
        if (inserted) ++next;
        map[i] = *slot;
    }
    newCount = next;
    return map;
}

// The same numbering on all threads. Cells are split by the top bits of
// their hash into parts, each part finds every vertex's leader (the first
// vertex of its cell), and the leaders are numbered in vertex order by a
// running sum over blocks of a fixed size: nothing depends on the number of
// threads.
std::vector<uint32_t> weldMapSplit(const Mesh& mesh, double scale, size_t& newCount) {
    const size_t n = mesh.vertexCount();
    const size_t blocks = (n + kBlockVertices - 1) / kBlockVertices;
    const auto keyOf = [&](size_t i) { return cellKey(&mesh.positions[3 * i], scale); };
    const auto partOfCell = [](uint64_t hash) { return size_t(hash >> (64 - kPartBits)); };
    const auto blockEnd = [&](size_t b) { return std::min(n, (b + 1) * kBlockVertices); };

    std::vector<size_t> place(blocks * kParts, 0);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        size_t* row = &place[b * kParts];
        for (size_t i = b * kBlockVertices; i < blockEnd(b); ++i) ++row[partOfCell(Cells::hashOf(keyOf(i)))];
    });
    const std::vector<size_t> partStart = layOutParts(place, blocks);
    std::vector<uint32_t> byPart(n);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        size_t* row = &place[b * kParts];
        for (size_t i = b * kBlockVertices; i < blockEnd(b); ++i)
            byPart[row[partOfCell(Cells::hashOf(keyOf(i)))]++] = uint32_t(i);
    });
    // Within a part the vertices are in increasing order, so the first to
    // reach a cell leads it.
    std::vector<uint32_t> leader(n);
    tbb::parallel_for(size_t(0), kParts, [&](size_t p) {
        Cells cells(partStart[p + 1] - partStart[p]);
        for (size_t k = partStart[p]; k < partStart[p + 1]; ++k) {
            const uint32_t i = byPart[k];
            leader[i] = *cells.tryEmplace(keyOf(i), i).first;
        }
    });
    std::vector<uint32_t> blockBase(blocks + 1, 0);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        uint32_t count = 0;
        for (size_t i = b * kBlockVertices; i < blockEnd(b); ++i) count += leader[i] == i;
        blockBase[b + 1] = count;
    });
    for (size_t b = 0; b < blocks; ++b) blockBase[b + 1] += blockBase[b];
    std::vector<uint32_t> map(n);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        uint32_t next = blockBase[b];
        for (size_t i = b * kBlockVertices; i < blockEnd(b); ++i)
            if (leader[i] == i) map[i] = next++;
    });
    // A leader comes before the vertices it leads, and all leaders are
    // numbered by now.
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        for (size_t i = b * kBlockVertices; i < blockEnd(b); ++i)
            if (leader[i] != i) map[i] = map[leader[i]];
    });
    newCount = blockBase[blocks];
    return map;
}

}  // namespace

std::vector<uint32_t> weldMap(const Mesh& mesh, double tolerance, size_t& newCount) {
    const double scale = 1.0 / tolerance;
    if (mesh.vertexCount() < kSplitVertices) return weldMapOneTable(mesh, scale, newCount);
    return weldMapSplit(mesh, scale, newCount);
}

namespace {

// Below this many triangles the weld's own passes run on one thread.
constexpr size_t kParallelWeld = size_t(1) << 15;

// Applies a weld map made by weldMap for this very mesh.
void applyWeld(Mesh& mesh, const std::vector<uint32_t>& map, size_t newCount) {
    std::vector<float>& positions = mesh.positions;
    std::vector<uint32_t>& indices = mesh.indices;
    const size_t tris = mesh.triangleCount();
    // New numbers follow first appearance, so a cell's first vertex is the
    // one whose number equals the count placed so far; it keeps its exact
    // stored position (no averaging, so repeated welds do not drift).
    std::vector<float> newPositions(3 * newCount);
    if (tris < kParallelWeld) {
        uint32_t placed = 0;
        for (size_t i = 0; i < map.size() && placed < newCount; ++i) {
            if (map[i] != placed) continue;
            newPositions[3 * placed] = positions[3 * i];
            newPositions[3 * placed + 1] = positions[3 * i + 1];
            newPositions[3 * placed + 2] = positions[3 * i + 2];
            ++placed;
        }
        size_t out = 0;
        for (size_t t = 0; t < tris; ++t) {
            const uint32_t a = map[indices[3 * t]], b = map[indices[3 * t + 1]], c = map[indices[3 * t + 2]];
            if (a == b || b == c || a == c) continue;
            indices[3 * out] = a;
            indices[3 * out + 1] = b;
            indices[3 * out + 2] = c;
            ++out;
        }
        indices.resize(3 * out);
        positions = std::move(newPositions);
        mesh.normals.clear();
        return;
    }
    // The same on all threads: a cell's first vertex is the smallest that
    // maps to it, and the triangles the weld keeps are counted per block of
    // a fixed size and written in order.
    const size_t n = map.size();
    std::vector<uint32_t> firstOf(newCount, UINT32_MAX);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kBlockVertices), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i < r.end(); ++i) {
            std::atomic_ref<uint32_t> first(firstOf[map[i]]);
            uint32_t seen = first.load(std::memory_order_relaxed);
            while (uint32_t(i) < seen && !first.compare_exchange_weak(seen, uint32_t(i), std::memory_order_relaxed)) {
            }
        }
    });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, newCount, kBlockVertices), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t c = r.begin(); c < r.end(); ++c)
            std::copy_n(&positions[3 * size_t(firstOf[c])], 3, &newPositions[3 * c]);
    });
    const size_t blocks = (tris + kBlockTriangles - 1) / kBlockTriangles;
    auto blockEnd = [&](size_t b) { return std::min(tris, (b + 1) * kBlockTriangles); };
    auto kept = [&](size_t t) {
        const uint32_t a = map[indices[3 * t]], b = map[indices[3 * t + 1]], c = map[indices[3 * t + 2]];
        return a != b && b != c && a != c;
    };
    std::vector<size_t> firstOut(blocks + 1, 0);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        size_t count = 0;
        for (size_t t = b * kBlockTriangles; t < blockEnd(b); ++t) count += kept(t);
        firstOut[b + 1] = count;
    });
    for (size_t b = 0; b < blocks; ++b) firstOut[b + 1] += firstOut[b];
    std::vector<uint32_t> newIndices(3 * firstOut[blocks]);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        size_t out = firstOut[b];
        for (size_t t = b * kBlockTriangles; t < blockEnd(b); ++t) {
            if (!kept(t)) continue;
            for (int k = 0; k < 3; ++k) newIndices[3 * out + k] = map[indices[3 * t + k]];
            ++out;
        }
    });
    indices = std::move(newIndices);
    positions = std::move(newPositions);
    mesh.normals.clear();
}

}  // namespace

void Mesh::weld(double tolerance) {
    size_t newCount = 0;
    const std::vector<uint32_t> map = weldMap(*this, tolerance, newCount);
    applyWeld(*this, map, newCount);
}

namespace {

// nonManifoldEdges for a mesh whose every edge is used twice and whose
// triangles repeat no vertex: only an edge with an end in a cell of several
// vertices can be used more often under the map, and every triangle that
// uses it has a corner in such a cell, so only those triangles are counted.
std::vector<uint64_t> crowdedEdgesOfPairedMesh(const Mesh& mesh, const std::vector<uint32_t>& map,
                                               const std::vector<uint32_t>& members) {
    const size_t tris = mesh.triangleCount();
    // The edges are gathered per block of triangles at once; sorted, they
    // come out the same in any order.
    const size_t blocks = (tris + kBlockTriangles - 1) / kBlockTriangles;
    std::vector<std::vector<uint64_t>> found(blocks);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        std::vector<uint64_t>& keys = found[b];
        uint32_t v[3];
        for (size_t t = b * kBlockTriangles; t < std::min(tris, (b + 1) * kBlockTriangles); ++t) {
            const uint32_t* c = &mesh.indices[3 * t];
            if (members[map[c[0]]] < 2 && members[map[c[1]]] < 2 && members[map[c[2]]] < 2) continue;
            if (!triangleCorners(mesh, map.data(), t, v)) continue;
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = v[k], e = v[(k + 1) % 3];
                if (members[a] > 1 || members[e] > 1) keys.push_back(edgeKey(a, e));
            }
        }
    });
    std::vector<uint64_t> keys;
    for (const auto& f : found) keys.insert(keys.end(), f.begin(), f.end());
    std::sort(keys.begin(), keys.end());
    std::vector<uint64_t> out;
    for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        if (j - i >= 3) out.push_back(keys[i]);
        i = j;
    }
    return out;
}

// Whether every vertex is alone in its weld cell, for a mesh whose vertices
// were each alone but for `crowded` (every vertex that shared its cell) until
// `moved` were moved. Two vertices that share a cell now either shared it
// before, both unmoved, or one of them moved: either way one of them is in
// `crowded` or `moved`. So only the cells those vertices are in now are
// counted, over every vertex; a map of every cell is not needed.
bool aloneAfterMoves(const Mesh& mesh, double scale, const std::vector<uint32_t>& crowded,
                     const std::vector<uint32_t>& moved) {
    std::vector<uint32_t> watched;
    watched.reserve(crowded.size() + moved.size());
    std::merge(crowded.begin(), crowded.end(), moved.begin(), moved.end(), std::back_inserter(watched));
    watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
    Cells cells(watched.size());
    uint32_t distinct = 0;
    for (const uint32_t v : watched) {
        // Two watched vertices in one cell already share it.
        if (!cells.tryEmplace(cellKey(&mesh.positions[3 * size_t(v)], scale), distinct).second) return false;
        ++distinct;
    }
    std::vector<uint32_t> count(distinct, 0);
    std::atomic<bool> shared{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, mesh.vertexCount(), kBlockVertices),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i < r.end(); ++i) {
                              const uint32_t* cell = cells.find(cellKey(&mesh.positions[3 * i], scale));
                              if (cell && std::atomic_ref<uint32_t>(count[*cell]).fetch_add(1, std::memory_order_relaxed) > 0)
                                  shared.store(true, std::memory_order_relaxed);
                          }
                      });
    return !shared.load();
}

// The weld that keeps sheets apart; `edgesPaired` when the mesh is a sound
// solid's surface (see weldSolidSurfaceKeepingSheetsApart).
size_t weldKeepingSheetsApart(Mesh& mesh, double tolerance, double push, bool edgesPaired) {
    std::vector<float>& positions = mesh.positions;
    const std::vector<uint32_t>& indices = mesh.indices;
    size_t moves = 0;
    // The vertices that shared a cell in the last pass's map, and those it
    // moved.
    std::vector<uint32_t> crowded, moved;
    for (int pass = 0; pass < 3; ++pass) {
        // Every vertex in a cell of its own: the weld changes nothing, and
        // a paired mesh has no crowded edge. After a pass that moved
        // vertices apart that is mostly so, and is told without a new map.
        if (edgesPaired && pass > 0 && aloneAfterMoves(mesh, 1.0 / tolerance, crowded, moved)) {
            mesh.normals.clear();
            return moves;
        }
        size_t cellCount = 0;
        const std::vector<uint32_t> map = weldMap(mesh, tolerance, cellCount);
        if (edgesPaired && cellCount == map.size()) {
            mesh.normals.clear();
            return moves;
        }
        std::vector<uint32_t> members;
        if (edgesPaired) {
            members.assign(cellCount, 0);
            for (const uint32_t cell : map) ++members[cell];
        }
        const std::vector<uint64_t> heavy =
            edgesPaired ? crowdedEdgesOfPairedMesh(mesh, map, members) : nonManifoldEdges(mesh, map.data());
        if (heavy.empty()) {
            // Nothing moved since this map was made: it is the final weld's.
            applyWeld(mesh, map, cellCount);
            return moves;
        }
        std::vector<char> pinched(cellCount, 0);
        for (const uint64_t key : heavy) {
            pinched[key >> 32] = 1;
            pinched[key & 0xffffffffu] = 1;
        }

        // Normals from the unwelded mesh: each shell's copy of a touching
        // vertex sees only its own shell's triangles, so the copies move
        // apart, each into its own solid. Only the pinched vertices' sums
        // are used; each is summed in triangle order.
        const size_t n = mesh.vertexCount();
        std::vector<Vector3> vertexNormals(n);
        const size_t tris = mesh.triangleCount();
        // The triangles at pinched vertices, found per block at once and
        // then summed in order.
        const size_t blocks = (tris + kBlockTriangles - 1) / kBlockTriangles;
        std::vector<std::vector<uint32_t>> atPinched(blocks);
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            for (size_t t = b * kBlockTriangles; t < std::min(tris, (b + 1) * kBlockTriangles); ++t) {
                const uint32_t* v = &indices[3 * t];
                if (pinched[map[v[0]]] || pinched[map[v[1]]] || pinched[map[v[2]]]) atPinched[b].push_back(uint32_t(t));
            }
        });
        for (const std::vector<uint32_t>& found : atPinched)
            for (const uint32_t t : found) {
                const uint32_t* v = &indices[3 * size_t(t)];
                const Point3 p0 = mesh.vertex(v[0]);
                const Vector3 area = cross(mesh.vertex(v[1]) - p0, mesh.vertex(v[2]) - p0);
                vertexNormals[v[0]] += area;
                vertexNormals[v[1]] += area;
                vertexNormals[v[2]] += area;
            }
        size_t passMoves = 0;
        crowded.clear();
        moved.clear();
        for (size_t i = 0; i < n; ++i) {
            if (edgesPaired && members[map[i]] > 1) crowded.push_back(uint32_t(i));
            if (!pinched[map[i]]) continue;
            Vector3 nrm = vertexNormals[i];
            if (!nrm.unitize()) continue;
            positions[3 * i] -= float(push * nrm.x);
            positions[3 * i + 1] -= float(push * nrm.y);
            positions[3 * i + 2] -= float(push * nrm.z);
            moved.push_back(uint32_t(i));
            ++passMoves;
        }
        moves += passMoves;
        if (passMoves == 0) break;
    }
    mesh.weld(tolerance);
    return moves;
}

}  // namespace

size_t Mesh::weldKeepingSheetsApart(double tolerance, double push) {
    return gw::weldKeepingSheetsApart(*this, tolerance, push, false);
}

size_t weldSolidSurfaceKeepingSheetsApart(Mesh& mesh, double tolerance, double push) {
    return weldKeepingSheetsApart(mesh, tolerance, push, true);
}

namespace {

// Open and non-manifold edges, on the numbers of the weld map when there is one.
void countOpenAndNonManifold(const Mesh& mesh, const uint32_t* map, size_t& open, size_t& nonManifold) {
    size_t partOpen[kParts] = {}, partNonManifold[kParts] = {};
    countEdgeParts(mesh, map, [&](size_t p, const EdgeCounts& counts) {
        for (const auto& e : counts) {
            if (e.value == 1) ++partOpen[p];
            else if (e.value >= 3) ++partNonManifold[p];
        }
    });
    open = 0;
    nonManifold = 0;
    for (size_t p = 0; p < kParts; ++p) {
        open += partOpen[p];
        nonManifold += partNonManifold[p];
    }
}

}  // namespace

void Mesh::edgeStats(size_t& open, size_t& nonManifold) const { countOpenAndNonManifold(*this, nullptr, open, nonManifold); }

// The welded copy's triangles are the ones the map does not collapse, on the
// mapped numbers, and only which vertices an edge joins counts: the map alone
// gives the copy's counts.
void weldedEdgeStats(const Mesh& mesh, double tolerance, size_t& open, size_t& nonManifold) {
    size_t newCount = 0;
    const std::vector<uint32_t> map = weldMap(mesh, tolerance, newCount);
    countOpenAndNonManifold(mesh, map.data(), open, nonManifold);
}

// In the order the edges are first used, walking the triangles.
std::vector<Point3> Mesh::nonManifoldEdgeMidpoints(size_t max) const {
    std::vector<Point3> out;
    if (max == 0) return out;
    const std::vector<uint64_t> heavy = nonManifoldEdges(*this, nullptr);
    if (heavy.empty()) return out;
    std::vector<char> listed(heavy.size(), 0);
    const size_t tris = triangleCount();
    for (size_t t = 0; t < tris && out.size() < max && out.size() < heavy.size(); ++t) {
        const uint32_t* v = &indices[3 * t];
        for (int k = 0; k < 3 && out.size() < max; ++k) {
            const uint64_t key = edgeKey(v[k], v[(k + 1) % 3]);
            const auto at = std::lower_bound(heavy.begin(), heavy.end(), key);
            if (at == heavy.end() || *at != key || listed[at - heavy.begin()]) continue;
            listed[at - heavy.begin()] = 1;
            out.push_back((vertex(uint32_t(key >> 32)) + vertex(uint32_t(key & 0xffffffffu))) * 0.5);
        }
    }
    return out;
}

}  // namespace gw
