// The three ways a mesh gets its display normals: smooth (one per vertex),
// creased (vertices split along sharp edges) and faceted (flat triangles).
// The creased rules decide how display meshes and exports look, so their
// vertex numbering and clustering are part of their contract.
#include <algorithm>
#include <cmath>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>

#include "kernel/base/large_buffer.h"
#include "kernel/geometry/mesh.h"

namespace gw {

namespace {

constexpr double kPi = 3.141592653589793;

double cosineLimit(double angleDegrees) { return std::cos(angleDegrees * kPi / 180.0); }

// Area vectors (twice the area, along the face normal) and their unit
// directions, one per triangle.
struct FaceVectors {
    std::vector<Vector3> area;
    std::vector<Vector3> unit;

    explicit FaceVectors(const Mesh& mesh) {
        const size_t nt = mesh.triangleCount();
        assignLarge(area, nt, Vector3());
        assignLarge(unit, nt, Vector3());
        tbb::parallel_for(tbb::blocked_range<size_t>(0, nt, 4096), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t t = r.begin(); t != r.end(); ++t) {
                const Point3 p0 = mesh.vertex(mesh.indices[3 * t]);
                const Point3 p1 = mesh.vertex(mesh.indices[3 * t + 1]);
                const Point3 p2 = mesh.vertex(mesh.indices[3 * t + 2]);
                area[t] = cross(p1 - p0, p2 - p0);
                unit[t] = area[t].unitized();
            }
        });
    }
};

// For every vertex, the corners (positions in `indices`) that name it, in
// increasing order: a compressed table built by counting, so that a million
// triangles cost three flat arrays and no per-vertex allocation.
struct VertexCorners {
    std::vector<uint32_t> start;   // vertexCount + 1 offsets into corner
    std::vector<uint32_t> corner;

    explicit VertexCorners(const Mesh& mesh) {
        const size_t nv = mesh.vertexCount();
        const size_t nc = 3 * mesh.triangleCount();
        assignLarge(start, nv + 1, uint32_t(0));
        // Counted and dealt out on all threads, in any order; each vertex's
        // few corners are then sorted, which is the increasing order of a
        // serial pass.
        const auto corners = tbb::blocked_range<size_t>(0, nc, size_t(1) << 14);
        tbb::parallel_for(corners, [&](const tbb::blocked_range<size_t>& r) {
            for (size_t c = r.begin(); c != r.end(); ++c)
                std::atomic_ref<uint32_t>(start[mesh.indices[c] + 1]).fetch_add(1, std::memory_order_relaxed);
        });
        for (size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
        assignLarge(corner, nc, uint32_t(0));
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        tbb::parallel_for(corners, [&](const tbb::blocked_range<size_t>& r) {
            for (size_t c = r.begin(); c != r.end(); ++c)
                corner[std::atomic_ref<uint32_t>(fill[mesh.indices[c]]).fetch_add(1, std::memory_order_relaxed)] = uint32_t(c);
        });
        tbb::parallel_for(tbb::blocked_range<size_t>(0, nv, 4096), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t v = r.begin(); v != r.end(); ++v) {
                uint32_t* b = corner.data() + start[v];
                uint32_t* e = corner.data() + start[v + 1];
                if (e - b > 32) {
                    std::sort(b, e);
                    continue;
                }
                for (uint32_t* i = b + (b != e); i < e; ++i)  // insertion sort: a handful each
                    for (uint32_t* j = i; j > b && j[-1] > j[0]; --j) std::swap(j[-1], j[0]);
            }
        });
    }

    const uint32_t* begin(size_t v) const { return corner.data() + start[v]; }
    const uint32_t* end(size_t v) const { return corner.data() + start[v + 1]; }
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

// Meshes of this many triangles are creased on all threads; below it the
// second pass would cost more than the threads save.
constexpr size_t kParallelCrease = size_t(1) << 16;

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
        const uint32_t* first = corners_.begin(v);
        const uint32_t* last = corners_.end(v);
        if (first == last) return;
        clusters_.clear();
        const size_t fan = size_t(last - first);
        const bool tabled = fan <= kLargestTabledFan;
        if (tabled) {
            bool smooth = true;
            for (size_t i = 0; i < fan; ++i) {
                const Vector3& ui = faces_.unit[first[i] / 3];
                for (size_t j = i; j < fan; ++j) {
                    const bool within = dot(ui, faces_.unit[first[j] / 3]) >= cosLimit_;
                    near_[i][j] = near_[j][i] = within;
                    smooth = smooth && within;
                }
            }
            if (smooth) {
                // Every corner sums the whole fan, in the same order, to the
                // same normal, which matches itself: one vertex serves them all.
                Vector3 n;
                for (const uint32_t* q = first; q != last; ++q) n += faces_.area[*q / 3];
                if (!n.unitize()) n = Vector3::zAxis();
                if (dot(n, n) > 0.99999) {
                    vertexOut(n);
                    for (const uint32_t* c = first; c != last; ++c) cornerOut(*c, 0u);
                    return;
                }
            }
        }
        for (const uint32_t* c = first; c != last; ++c) {
            const size_t i = size_t(c - first);
            const Vector3& uf = faces_.unit[*c / 3];
            Vector3 n;
            for (const uint32_t* q = first; q != last; ++q)
                if (tabled ? near_[i][q - first] : dot(uf, faces_.unit[*q / 3]) >= cosLimit_) n += faces_.area[*q / 3];
            if (!n.unitize()) {
                // The corner's own face is degenerate: fall back to the
                // vertex's whole fan, then to up.
                n = Vector3::zero();
                for (const uint32_t* q = first; q != last; ++q) n += faces_.area[*q / 3];
                if (!n.unitize()) n = Vector3::zAxis();
            }
            const Cluster* match = nullptr;
            for (const Cluster& cl : clusters_)
                if (dot(cl.normal, n) > 0.99999) {
                    match = &cl;
                    break;
                }
            uint32_t result;
            if (match) {
                result = match->vertex;
            } else {
                result = uint32_t(clusters_.size());
                vertexOut(n);
                clusters_.push_back({n, result});
            }
            cornerOut(*c, result);
        }
    }

private:
    struct Cluster {
        Vector3 normal;
        uint32_t vertex;
    };
    // Which faces of a fan are within the limit of which: the test is
    // symmetric, so each pair is judged once. Fans larger than this are
    // judged pair by pair as they come.
    static constexpr size_t kLargestTabledFan = 32;

    const FaceVectors& faces_;
    const VertexCorners& corners_;
    double cosLimit_;
    std::vector<Cluster> clusters_;
    bool near_[kLargestTabledFan][kLargestTabledFan];
};

}  // namespace

Mesh Mesh::creased(double angleDegrees) const {
    const size_t nv = vertexCount();
    const size_t nt = triangleCount();
    const FaceVectors faces(*this);
    const VertexCorners corners(*this);
    const double cosLimit = cosineLimit(angleDegrees);

    Mesh out;
    if (nt < kParallelCrease) {
        out.positions.reserve(3 * nv);
        out.normals.reserve(3 * nv);
        out.indices.assign(3 * nt, 0);
        CreaseAt at(faces, corners, cosLimit);
        for (size_t v = 0; v < nv; ++v) {
            const Point3 p = vertex(v);
            const uint32_t base = uint32_t(out.vertexCount());
            at(
                v,
                [&](const Vector3& n) {
                    out.addVertex(p);
                    pushNormal(out, n);
                },
                [&](uint32_t c, uint32_t k) { out.indices[c] = base + k; });
        }
        return out;
    }

    // On all threads, in two passes: how many result vertices each vertex
    // gives, then, each numbered after those of the vertices before it,
    // the vertices themselves, the same ones in the same order as one pass
    // in vertex order gives.
    std::vector<uint32_t> start;
    assignLarge(start, nv + 1, uint32_t(0));
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nv, 4096), [&](const tbb::blocked_range<size_t>& r) {
        CreaseAt at(faces, corners, cosLimit);
        for (size_t v = r.begin(); v != r.end(); ++v)
            at(v, [&](const Vector3&) { ++start[v + 1]; }, [](uint32_t, uint32_t) {});
    });
    for (size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
    const size_t total = start[nv];
    assignLarge(out.positions, 3 * total, 0.0f);
    assignLarge(out.normals, 3 * total, 0.0f);
    assignLarge(out.indices, 3 * nt, uint32_t(0));
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nv, 4096), [&](const tbb::blocked_range<size_t>& r) {
        CreaseAt at(faces, corners, cosLimit);
        for (size_t v = r.begin(); v != r.end(); ++v) {
            const Point3 p = vertex(v);
            uint32_t next = start[v];
            at(
                v,
                [&](const Vector3& n) {
                    float* position = &out.positions[3 * size_t(next)];
                    float* normal = &out.normals[3 * size_t(next)];
                    position[0] = float(p.x), position[1] = float(p.y), position[2] = float(p.z);
                    normal[0] = float(n.x), normal[1] = float(n.y), normal[2] = float(n.z);
                    ++next;
                },
                [&](uint32_t c, uint32_t k) { out.indices[c] = start[v] + k; });
        }
    });
    return out;
}

Mesh creaseNormals(const Mesh& mesh, double angleDegrees) {
    const size_t nv = mesh.vertexCount();
    const size_t nc = mesh.indices.size();
    const FaceVectors faces(mesh);
    const VertexCorners corners(mesh);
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
            if (dot(faces.unit[g], ut) >= cosLimit) n += faces.area[g];
        }
        if (n.unitize()) return n;
        // A degenerate corner's group is empty: the whole fan, then up.
        n = Vector3::zero();
        for (size_t j = 0; j < k; ++j) n += faces.area[fan[j] / 3];
        return n.unitize() ? n : Vector3::zAxis();
    };
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nv, 1024), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<uint32_t> groupStart;
        for (size_t v = r.begin(); v != r.end(); ++v) {
            const uint32_t* fan = corners.begin(v);
            const size_t k = size_t(corners.end(v) - fan);
            groupStart.resize(k);
            for (size_t i = 0; i < k; ++i) {
                const uint32_t t = fan[i] / 3;
                const Vector3& ut = faces.unit[t];
                uint32_t m = t;
                for (size_t j = 0; j < k; ++j) {
                    const uint32_t g = fan[j] / 3;
                    if (dot(faces.unit[g], ut) >= cosLimit) m = std::min(m, g);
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
            const Vector3 n = groupNormal(corners.begin(v), size_t(corners.end(v) - corners.begin(v)), faces.unit[c / 3]);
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
