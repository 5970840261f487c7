// The three ways a mesh gets its display normals: smooth (one per vertex),
// creased (vertices split along sharp edges) and faceted (flat triangles).
// The creased rules decide how display meshes and exports look, so their
// vertex numbering and clustering are part of their contract.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "kernel/base/large_buffer.h"
#include "kernel/geometry/mesh.h"

namespace gw {

namespace {

constexpr double kPi = 3.141592653589793;

double cosineLimit(double angleDegrees) { return std::cos(angleDegrees * kPi / 180.0); }

// Area vectors (twice the area, along the face normal) and their unit
// directions, one per triangle, side by side: a vertex's fan reads both.
// Measured on all threads into memory that is not cleared first.
class FaceVectors {
public:
    explicit FaceVectors(const Mesh& mesh) {
        const size_t nt = mesh.triangleCount();
        face_ = std::make_unique_for_overwrite<Face[]>(nt);
        adviseHugePages(face_.get(), nt * sizeof(Face));
        tbb::parallel_for(tbb::blocked_range<size_t>(0, nt, 4096), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t t = r.begin(); t != r.end(); ++t) {
                const Point3 p0 = mesh.vertex(mesh.indices[3 * t]);
                const Point3 p1 = mesh.vertex(mesh.indices[3 * t + 1]);
                const Point3 p2 = mesh.vertex(mesh.indices[3 * t + 2]);
                const Vector3 area = cross(p1 - p0, p2 - p0);
                const Vector3 unit = area.unitized();
                face_[t] = {{area.x, area.y, area.z}, {unit.x, unit.y, unit.z}};
            }
        });
    }

    Vector3 area(size_t t) const { return {face_[t].area[0], face_[t].area[1], face_[t].area[2]}; }
    Vector3 unit(size_t t) const { return {face_[t].unit[0], face_[t].unit[1], face_[t].unit[2]}; }
    // Asks for triangle t's vectors ahead of their use.
    void prefetch(size_t t) const { __builtin_prefetch(&face_[t]); }

private:
    // Plain doubles, so that the table is made without being cleared.
    struct Face {
        double area[3];
        double unit[3];
    };
    std::unique_ptr<Face[]> face_;
};

// Copies a vertex's corners from [b, e) to out in increasing order. They
// mostly come in that order already, which an insertion sort only checks.
void sortFan(const uint32_t* b, const uint32_t* e, uint32_t* out) {
    const size_t n = size_t(e - b);
    if (n > 32) {
        std::copy(b, e, out);
        std::sort(out, out + n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = b[i];
        size_t j = i;
        for (; j > 0 && out[j - 1] > c; --j) out[j] = out[j - 1];
        out[j] = c;
    }
}

// For every vertex, the corners (positions in `indices`) that name it: a
// compressed table built by counting, so that a million triangles cost two
// flat arrays and no per-vertex allocation. The corners are counted and
// dealt out on all threads, so a vertex's may come in any order; sortEach
// puts them in increasing order, or a reader sorts each fan as it takes it.
class VertexCorners {
public:
    explicit VertexCorners(const Mesh& mesh) {
        const size_t nv = mesh.vertexCount();
        const size_t nc = mesh.indices.size();
        assignLarge(start_, nv + 1, uint32_t(0));
        const auto corners = tbb::blocked_range<size_t>(0, nc, size_t(1) << 14);
        tbb::parallel_for(corners, [&](const tbb::blocked_range<size_t>& r) {
            for (size_t c = r.begin(); c != r.end(); ++c)
                std::atomic_ref<uint32_t>(start_[mesh.indices[c] + 1]).fetch_add(1, std::memory_order_relaxed);
        });
        // Each vertex is counted one entry late, in the entry that ends up
        // holding the start of the next vertex's run. Summed, that entry holds
        // the start of the vertex's own run instead, and is moved up by each
        // corner dealt into it: dealing leaves it where it belongs. The
        // corners one thread deals to a vertex come in increasing order, and
        // most vertices have all theirs dealt by one thread.
        uint32_t sum = 0;
        for (size_t v = 0; v < nv; ++v) sum += std::exchange(start_[v + 1], sum);
        corner_ = std::make_unique_for_overwrite<uint32_t[]>(nc);
        adviseHugePages(corner_.get(), nc * sizeof(uint32_t));
        tbb::parallel_for(corners, [&](const tbb::blocked_range<size_t>& r) {
            for (size_t c = r.begin(); c != r.end(); ++c) {
                std::atomic_ref<uint32_t> next(start_[mesh.indices[c] + 1]);
                corner_[next.fetch_add(1, std::memory_order_relaxed)] = uint32_t(c);
            }
        });
    }

    // Puts each vertex's corners in increasing order.
    void sortEach() {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, vertexCount(), 4096), [&](const tbb::blocked_range<size_t>& r) {
            std::vector<uint32_t> sorted;
            for (size_t v = r.begin(); v != r.end(); ++v) {
                sorted.resize(size(v));
                sortFan(begin(v), end(v), sorted.data());
                std::copy(sorted.begin(), sorted.end(), corner_.get() + start_[v]);
            }
        });
    }

    size_t vertexCount() const { return start_.size() - 1; }
    // Where v's run starts among all the corners.
    size_t offset(size_t v) const { return start_[v]; }
    const uint32_t* begin(size_t v) const { return corner_.get() + start_[v]; }
    const uint32_t* end(size_t v) const { return corner_.get() + start_[v + 1]; }
    size_t size(size_t v) const { return start_[v + 1] - start_[v]; }

private:
    std::vector<uint32_t> start_;  // vertexCount + 1 offsets into corner_
    std::unique_ptr<uint32_t[]> corner_;
};

void pushNormal(Mesh& mesh, const Vector3& n) {
    mesh.normals.push_back(float(n.x));
    mesh.normals.push_back(float(n.y));
    mesh.normals.push_back(float(n.z));
}

}  // namespace

void Mesh::computeSmoothNormals() {
    const size_t nv = vertexCount();
    const size_t nt = triangleCount();
    normals.assign(3 * nv, 0.0f);
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        const Point3 pa = vertex(a);
        // Unnormalized, so that each face weighs by its area.
        const Vector3 n = cross(vertex(b) - pa, vertex(c) - pa);
        const float f[3] = {float(n.x), float(n.y), float(n.z)};
        for (const uint32_t v : {a, b, c})
            for (int k = 0; k < 3; ++k) normals[3 * size_t(v) + k] += f[k];
    }
    for (size_t i = 0; i < nv; ++i) {
        float* n = &normals[3 * i];
        const float s = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        if (s > 0) {
            const float r = std::sqrt(s);
            n[0] /= r;
            n[1] /= r;
            n[2] /= r;
        } else {
            // Unused or only degenerate faces: any direction would do, and
            // up is what the display expects.
            n[2] = 1.0f;
        }
    }
}

namespace {

// A vertex shared by very many triangles (the centre of a fan of a hundred
// thousand) would cost the square of their number judged pair by pair. Its
// faces are sorted into cells of direction instead, and whole cells are
// judged against each other: near a cell is any cell whose centre lies
// within the crease angle of its own. The cells are few whatever the fan,
// so the vertex costs its triangles plus a bounded number of cell pairs.
// Smaller fans keep the exact pairwise rule.
constexpr size_t kLargestExactFan = 512;

class FanCells {
public:
    // Faces per cube side along each axis: 6 x 16 x 16 directions, about
    // five degrees each, and one cell for faces without a direction.
    static constexpr int kSide = 16;

    FanCells(const FaceVectors& faces, const uint32_t* fan, size_t k, double cosLimit) {
        cellOf_.resize(k);
        std::vector<int> slot(6 * kSide * kSide + 1, -1);
        for (size_t i = 0; i < k; ++i) {
            const uint32_t t = fan[i] / 3;
            const int c = cellIndex(faces.unit(t));
            if (slot[size_t(c)] < 0) {
                slot[size_t(c)] = int(cells_.size());
                cells_.push_back({centre(c), Vector3::zero(), t, {}, 0});
            }
            Cell& cell = cells_[size_t(slot[size_t(c)])];
            cell.area += faces.area(t);  // in fan order
            cell.firstTriangle = std::min(cell.firstTriangle, t);
            cellOf_[i] = uint32_t(slot[size_t(c)]);
        }
        for (Cell& a : cells_) {
            a.groupStart = std::numeric_limits<uint32_t>::max();
            for (size_t b = 0; b < cells_.size(); ++b)
                if (dot(cells_[b].centre, a.centre) >= cosLimit) {
                    a.near.push_back(uint32_t(b));
                    a.groupStart = std::min(a.groupStart, cells_[b].firstTriangle);
                }
        }
        for (size_t i = 0; i < k; ++i) wholeFan_ += faces.area(fan[i] / 3);
    }

    // The first triangle of the group of the fan's i-th corner (its own
    // triangle when the group is empty or starts later).
    uint32_t groupStart(size_t i, uint32_t ownTriangle) const {
        return std::min(ownTriangle, cells_[cellOf_[i]].groupStart);
    }

    size_t cellCount() const { return cells_.size(); }
    uint32_t cellOf(size_t i) const { return cellOf_[i]; }

    // The normal of the group of the fan's i-th corner: its near cells'
    // area summed, else the whole fan's, else up.
    Vector3 groupNormal(size_t i) const {
        Vector3 n;
        for (const uint32_t b : cells_[cellOf_[i]].near) n += cells_[b].area;
        if (n.unitize()) return n;
        n = wholeFan_;
        return n.unitize() ? n : Vector3::zAxis();
    }

private:
    struct Cell {
        Vector3 centre;  // zero for the cell of faces without a direction
        Vector3 area;
        uint32_t firstTriangle;
        std::vector<uint32_t> near;
        uint32_t groupStart;  // the first triangle of the near cells
    };

    // The cube side the direction leaves through, then the square on it.
    static int cellIndex(const Vector3& u) {
        const double ax = std::fabs(u.x), ay = std::fabs(u.y), az = std::fabs(u.z);
        const double big = std::max({ax, ay, az});
        if (!(big > 0.0)) return 6 * kSide * kSide;
        int side;
        double a, b;
        if (big == ax) side = u.x > 0 ? 0 : 1, a = u.y / ax, b = u.z / ax;
        else if (big == ay) side = u.y > 0 ? 2 : 3, a = u.x / ay, b = u.z / ay;
        else side = u.z > 0 ? 4 : 5, a = u.x / az, b = u.y / az;
        const auto square = [](double w) { return std::clamp(int((w + 1.0) * 0.5 * kSide), 0, kSide - 1); };
        return (side * kSide + square(a)) * kSide + square(b);
    }

    static Vector3 centre(int c) {
        if (c == 6 * kSide * kSide) return Vector3::zero();
        const int side = c / (kSide * kSide), ia = c / kSide % kSide, ib = c % kSide;
        const double a = (ia + 0.5) / kSide * 2.0 - 1.0, b = (ib + 0.5) / kSide * 2.0 - 1.0;
        const double sign = side % 2 == 0 ? 1.0 : -1.0;
        Vector3 d = side < 2 ? Vector3{sign, a, b} : side < 4 ? Vector3{a, sign, b} : Vector3{a, b, sign};
        d.unitize();
        return d;
    }

    std::vector<Cell> cells_;
    std::vector<uint32_t> cellOf_;
    Vector3 wholeFan_;
};

// Mesh::creased at one vertex: the vertex's corners are gathered into
// clusters whose normals agree, one result vertex per cluster, numbered
// from 0 in the order they are found. Holds its own scratch, so each thread
// takes one of its own.
class CreaseAt {
public:
    CreaseAt(const FaceVectors& faces, const VertexCorners& corners, double cosLimit)
        : faces_(faces), corners_(corners), cosLimit_(cosLimit) {}

    // Calls vertexOut(normal) for each result vertex of v in order, and
    // cornerOut(corner, k) for each corner of v, k being the number of the
    // result vertex it takes.
    template <class VertexOut, class CornerOut>
    void operator()(size_t v, VertexOut&& vertexOut, CornerOut&& cornerOut) {
        const size_t fan = gather(v);
        if (fan == 0) return;
        clusters_.clear();
        if (fan > kLargestExactFan) {
            // Corners of one cell have one normal, so one cluster.
            const FanCells cells(faces_, fan_.data(), fan, cosLimit_);
            std::vector<uint32_t> clusterOfCell(cells.cellCount(), kNoCluster);
            for (size_t i = 0; i < fan; ++i) {
                uint32_t& k = clusterOfCell[cells.cellOf(i)];
                if (k == kNoCluster) k = clusterOf(cells.groupNormal(i), vertexOut);
                cornerOut(fan_[i], k);
            }
            return;
        }
        if (fan > kLargestMaskedFan) {
            for (size_t i = 0; i < fan; ++i) {
                Vector3 n;
                for (size_t q = 0; q < fan; ++q)
                    if (dot(unit_[i], unit_[q]) >= cosLimit_) n += area_[q];
                cornerOut(fan_[i], clusterOf(unitOrWholeFan(n, fan), vertexOut));
            }
            return;
        }
        // Which faces of the fan are within the limit of which: the test is
        // symmetric, so each pair is judged once.
        for (size_t i = 0; i < fan; ++i) near_[i] = 0;
        for (size_t i = 0; i < fan; ++i) {
            Mask row = 0;
            for (size_t j = i; j < fan; ++j) {
                const Mask within = dot(unit_[i], unit_[j]) >= cosLimit_;
                row |= within << j;
                near_[j] |= within << i;
            }
            near_[i] |= row;
        }
        for (size_t i = 0; i < fan; ++i) {
            // A corner's normal is the sum of the faces near its own, in fan
            // order: corners with the same near faces have the same normal
            // to the bit, so it is summed once. On a smooth fan that is
            // every corner.
            size_t same = 0;
            while (near_[same] != near_[i]) ++same;
            if (same == i) {
                Vector3 n;
                for (Mask m = near_[i]; m != 0; m &= m - 1) n += area_[size_t(std::countr_zero(m))];
                normal_[i] = unitOrWholeFan(n, fan);
            } else {
                normal_[i] = normal_[same];
            }
            cornerOut(fan_[i], clusterOf(normal_[i], vertexOut));
        }
    }

private:
    using Mask = uint64_t;
    // Fans up to this size keep which faces are near which as bit masks;
    // larger ones are judged pair by pair as they come.
    static constexpr size_t kLargestMaskedFan = 64;
    static constexpr uint32_t kNoCluster = std::numeric_limits<uint32_t>::max();
    // How many vertices ahead gather asks for the triangles of a fan.
    static constexpr size_t kPrefetchAhead = 2;

    // The corners of v in increasing order, with the area vector and unit
    // normal of each one's triangle; returns how many.
    size_t gather(size_t v) {
        const size_t fan = corners_.size(v);
        if (fan_.size() < fan) {
            fan_.resize(fan);
            area_.resize(fan);
            unit_.resize(fan);
            normal_.resize(fan);
        }
        sortFan(corners_.begin(v), corners_.end(v), fan_.data());
        // The triangles of a fan lie all over memory: those of a vertex a
        // little further on are asked for now, to be there when it comes.
        if (v + kPrefetchAhead < corners_.vertexCount())
            for (const uint32_t* c = corners_.begin(v + kPrefetchAhead); c != corners_.end(v + kPrefetchAhead); ++c)
                faces_.prefetch(*c / 3);
        for (size_t i = 0; i < fan; ++i) {
            area_[i] = faces_.area(fan_[i] / 3);
            unit_[i] = faces_.unit(fan_[i] / 3);
        }
        return fan;
    }

    // A corner's summed normal, or where its own face is degenerate, that
    // of the vertex's whole fan, then up.
    Vector3 unitOrWholeFan(Vector3 n, size_t fan) const {
        if (n.unitize()) return n;
        n = Vector3::zero();
        for (size_t q = 0; q < fan; ++q) n += area_[q];
        return n.unitize() ? n : Vector3::zAxis();
    }

    // The number of the first result vertex whose normal agrees with n,
    // made when there is none.
    template <class VertexOut>
    uint32_t clusterOf(const Vector3& n, VertexOut& vertexOut) {
        for (size_t k = 0; k < clusters_.size(); ++k)
            if (dot(clusters_[k], n) > 0.99999) return uint32_t(k);
        vertexOut(n);
        clusters_.push_back(n);
        return uint32_t(clusters_.size() - 1);
    }

    const FaceVectors& faces_;
    const VertexCorners& corners_;
    double cosLimit_;
    std::vector<uint32_t> fan_;
    std::vector<Vector3> area_, unit_, normal_;
    std::vector<Vector3> clusters_;  // the normal of each result vertex so far
    Mask near_[kLargestMaskedFan];
};

// Vertices are creased in blocks of 2^kBlockShift, each on one thread,
// whose result vertices are numbered from 0 and then moved up past those
// of the blocks before.
constexpr size_t kBlockShift = 10;

}  // namespace

Mesh Mesh::creased(double angleDegrees) const {
    const size_t nv = vertexCount();
    const size_t nc = indices.size();
    const double cosLimit = cosineLimit(angleDegrees);

    // The result's indices are zeroed on one thread (the vector has to be)
    // while the others measure the triangles and deal out their corners.
    Mesh out;
    std::optional<VertexCorners> corners;
    std::optional<FaceVectors> faces;
    tbb::parallel_invoke([&] { assignLarge(out.indices, nc, uint32_t(0)); }, [&] { corners.emplace(*this); },
                         [&] { faces.emplace(*this); });

    // A block has no more result vertices than corners, so each writes its
    // own (the input vertex each comes from, and its normal) from the
    // offset of its first corner on. Each corner takes the number of its
    // result vertex within the block.
    struct Made {
        uint32_t vertex;
        float normal[3];
    };
    const size_t blocks = (nv >> kBlockShift) + 1;
    const auto firstOf = [&](size_t b) { return std::min(nv, b << kBlockShift); };
    const auto made = std::make_unique_for_overwrite<Made[]>(nc);
    std::vector<uint32_t> blockStart(blocks + 1, 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks), [&](const tbb::blocked_range<size_t>& r) {
        CreaseAt at(*faces, *corners, cosLimit);
        for (size_t b = r.begin(); b != r.end(); ++b) {
            Made* const blockMade = made.get() + corners->offset(firstOf(b));
            uint32_t count = 0;
            for (size_t v = firstOf(b); v < firstOf(b + 1); ++v) {
                const uint32_t base = count;
                at(
                    v,
                    [&](const Vector3& n) {
                        blockMade[count++] = {uint32_t(v), {float(n.x), float(n.y), float(n.z)}};
                    },
                    [&](uint32_t c, uint32_t k) { out.indices[c] = base + k; });
            }
            blockStart[b + 1] = count;
        }
    });
    for (size_t b = 0; b < blocks; ++b) blockStart[b + 1] += blockStart[b];
    const size_t total = blockStart[blocks];

    // Each block's result vertices go to their places, then every corner's
    // number moves up past the result vertices of the blocks before its own.
    tbb::parallel_invoke([&] { assignLarge(out.positions, 3 * total, 0.0f); },
                         [&] { assignLarge(out.normals, 3 * total, 0.0f); });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t b = r.begin(); b != r.end(); ++b) {
            const Made* const blockMade = made.get() + corners->offset(firstOf(b));
            for (size_t i = 0, count = blockStart[b + 1] - blockStart[b]; i < count; ++i) {
                const size_t o = blockStart[b] + i;
                const Point3 p = vertex(blockMade[i].vertex);
                float* position = &out.positions[3 * o];
                position[0] = float(p.x), position[1] = float(p.y), position[2] = float(p.z);
                std::copy_n(blockMade[i].normal, 3, &out.normals[3 * o]);
            }
        }
    });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nc, size_t(1) << 14), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t c = r.begin(); c != r.end(); ++c) out.indices[c] += blockStart[indices[c] >> kBlockShift];
    });
    return out;
}

Mesh creaseNormals(const Mesh& mesh, double angleDegrees) {
    const size_t nv = mesh.vertexCount();
    const size_t nc = mesh.indices.size();
    const FaceVectors faces(mesh);
    VertexCorners corners(mesh);
    corners.sortEach();
    const double cosLimit = cosineLimit(angleDegrees);

    // A corner's smoothing group is the fan triangles within the crease
    // angle of its own; corners of one vertex whose groups start at the same
    // triangle share an output vertex, which takes the normal of the first
    // such corner in triangle order. Output vertices are numbered by that
    // first corner, so the numbering is the order of first use whatever the
    // number of threads. Per vertex, `first` receives each corner's leading
    // corner.
    std::vector<uint32_t> first;
    assignLarge(first, nc, uint32_t(0));
    const auto groupNormal = [&](const uint32_t* fan, size_t k, const Vector3& ut) {
        Vector3 n;
        for (size_t j = 0; j < k; ++j) {
            const uint32_t g = fan[j] / 3;
            if (dot(faces.unit(g), ut) >= cosLimit) n += faces.area(g);
        }
        if (n.unitize()) return n;
        // A degenerate corner's group is empty: the whole fan, then up.
        n = Vector3::zero();
        for (size_t j = 0; j < k; ++j) n += faces.area(fan[j] / 3);
        return n.unitize() ? n : Vector3::zAxis();
    };
    // The normals of the leaders of large fans, worked out with their cells.
    std::mutex largeMutex;
    std::unordered_map<uint32_t, Vector3> largeLeaderNormal;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nv, 1024), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<uint32_t> groupStart;
        for (size_t v = r.begin(); v != r.end(); ++v) {
            const uint32_t* fan = corners.begin(v);
            const size_t k = size_t(corners.end(v) - fan);
            if (k > kLargestExactFan) {
                const FanCells cells(faces, fan, k, cosLimit);
                std::unordered_map<uint32_t, uint32_t> leaderOf;  // group start -> leading corner
                std::vector<std::pair<uint32_t, Vector3>> normals;
                for (size_t i = 0; i < k; ++i) {
                    const uint32_t m = cells.groupStart(i, fan[i] / 3);
                    const auto [at, fresh] = leaderOf.try_emplace(m, fan[i]);
                    if (fresh) normals.emplace_back(fan[i], cells.groupNormal(i));
                    first[fan[i]] = at->second;
                }
                const std::lock_guard<std::mutex> hold(largeMutex);
                for (const auto& [corner, n] : normals) largeLeaderNormal.emplace(corner, n);
                continue;
            }
            groupStart.resize(k);
            for (size_t i = 0; i < k; ++i) {
                const uint32_t t = fan[i] / 3;
                const Vector3 ut = faces.unit(t);
                uint32_t m = t;
                for (size_t j = 0; j < k; ++j) {
                    const uint32_t g = fan[j] / 3;
                    if (dot(faces.unit(g), ut) >= cosLimit) m = std::min(m, g);
                }
                groupStart[i] = m;
                // The fan lists corners in increasing order, so the first
                // with the same group start leads.
                size_t lead = 0;
                while (groupStart[lead] != m) ++lead;
                first[fan[i]] = fan[lead];
            }
        }
    });

    // Number the leaders in corner order: counts per block, then a running
    // sum over the blocks, then each block numbers its own.
    constexpr size_t kBlock = size_t(1) << 16;
    const size_t blocks = (nc + kBlock - 1) / kBlock;
    std::vector<uint32_t> blockBase(blocks + 1, 0);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        uint32_t n = 0;
        for (size_t c = b * kBlock, end = std::min(nc, (b + 1) * kBlock); c < end; ++c) n += first[c] == c;
        blockBase[b + 1] = n;
    });
    for (size_t b = 0; b < blocks; ++b) blockBase[b + 1] += blockBase[b];
    const size_t outCount = blocks ? blockBase[blocks] : 0;

    Mesh out;
    assignLarge(out.positions, 3 * outCount, 0.0f);
    assignLarge(out.normals, 3 * outCount, 0.0f);
    assignLarge(out.indices, nc, uint32_t(0));
    // Leaders first, so that every corner can read its leader's number.
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        uint32_t next = blockBase[b];
        for (size_t c = b * kBlock, end = std::min(nc, (b + 1) * kBlock); c < end; ++c) {
            if (first[c] != c) continue;
            const uint32_t o = next++;
            const uint32_t v = mesh.indices[c];
            for (int a = 0; a < 3; ++a) {
                out.positions[3 * o + a] = mesh.positions[3 * v + a];
            }
            const Vector3 n = corners.size(v) > kLargestExactFan
                                  ? largeLeaderNormal.at(c)
                                  : groupNormal(corners.begin(v), corners.size(v), faces.unit(c / 3));
            out.normals[3 * o] = float(n.x);
            out.normals[3 * o + 1] = float(n.y);
            out.normals[3 * o + 2] = float(n.z);
            out.indices[c] = o;
        }
    });
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        for (size_t c = b * kBlock, end = std::min(nc, (b + 1) * kBlock); c < end; ++c)
            if (first[c] != c) out.indices[c] = out.indices[first[c]];
    });
    return out;
}

namespace {

// The area vectors of the triangles around each vertex, summed: the
// direction a vertex faces, before unitizing.
std::vector<Vector3> vertexAreaNormals(const Mesh& mesh) {
    std::vector<Vector3> sums(mesh.vertexCount());
    for (size_t t = 0; t < mesh.triangleCount(); ++t) {
        const uint32_t* v = &mesh.indices[3 * t];
        const Point3 p0 = mesh.vertex(v[0]);
        const Vector3 area = cross(mesh.vertex(v[1]) - p0, mesh.vertex(v[2]) - p0);
        for (int k = 0; k < 3; ++k) sums[v[k]] += area;
    }
    return sums;
}

// Within what a float normal written from a unit double stays of length 1.
constexpr double kUnitSlack = 1e-4;

bool unitLength(const float* n) {
    const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
    return std::fabs(length - 1.0) <= kUnitSlack;
}

}  // namespace

bool Mesh::hasUnitNormals() const {
    if (!hasNormals()) return false;
    for (size_t i = 0; i < normals.size(); i += 3)
        if (!unitLength(&normals[i])) return false;
    return true;
}

size_t Mesh::unitizeNormals() {
    if (!hasNormals()) {
        computeSmoothNormals();
        return vertexCount();
    }
    std::vector<Vector3> around;
    size_t replaced = 0;
    for (size_t v = 0; v < vertexCount(); ++v) {
        float* f = &normals[3 * v];
        if (unitLength(f)) continue;
        Vector3 n(f[0], f[1], f[2]);
        if (!n.unitize()) {
            if (around.empty()) around = vertexAreaNormals(*this);
            n = around[v];
            if (!n.unitize()) n = Vector3::zAxis();
        }
        f[0] = float(n.x);
        f[1] = float(n.y);
        f[2] = float(n.z);
        ++replaced;
    }
    return replaced;
}

Mesh Mesh::faceted() const {
    const size_t nt = triangleCount();
    Mesh out;
    out.positions.reserve(9 * nt);
    out.normals.reserve(9 * nt);
    out.indices.reserve(3 * nt);
    // Made only when a triangle has no direction of its own.
    std::vector<Vector3> around;
    for (size_t t = 0; t < nt; ++t) {
        const Point3 p[3] = {vertex(indices[3 * t]), vertex(indices[3 * t + 1]), vertex(indices[3 * t + 2])};
        Vector3 n = cross(p[1] - p[0], p[2] - p[0]);
        if (!n.unitize()) {
            // A degenerate triangle faces as its neighbours around its
            // corners do, or up when they have no direction either.
            if (around.empty()) around = vertexAreaNormals(*this);
            n = around[indices[3 * t]] + around[indices[3 * t + 1]] + around[indices[3 * t + 2]];
            if (!n.unitize()) n = Vector3::zAxis();
        }
        for (const Point3& q : p) {
            out.addVertex(q);
            pushNormal(out, n);
        }
        const uint32_t k = uint32_t(3 * t);
        out.addTri(k, k + 1, k + 2);
    }
    return out;
}

}  // namespace gw
