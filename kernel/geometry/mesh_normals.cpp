// The three ways a mesh gets its display normals: smooth (one per vertex),
// creased (vertices split along sharp edges) and faceted (flat triangles).
// The creased rules decide how display meshes and exports look, so their
// vertex numbering and clustering are part of their contract.
#include <algorithm>
#include <cmath>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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
        for (size_t c = 0; c < nc; ++c) ++start[mesh.indices[c] + 1];
        for (size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
        assignLarge(corner, nc, uint32_t(0));
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t c = 0; c < nc; ++c) corner[fill[mesh.indices[c]]++] = uint32_t(c);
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

Mesh Mesh::creased(double angleDegrees) const {
    const size_t nv = vertexCount();
    const size_t nt = triangleCount();
    const FaceVectors faces(*this);
    const VertexCorners corners(*this);
    const double cosLimit = cosineLimit(angleDegrees);

    Mesh out;
    out.indices.assign(3 * nt, 0);

    struct Cluster {
        Vector3 normal;
        uint32_t vertex;
    };
    // The vertices are split into runs, each creased on its own into a
    // part numbered from zero; the parts are then joined in vertex order,
    // so the output numbering is the one a single pass over the vertices
    // gives, whatever the number of threads.
    const size_t runs = std::clamp<size_t>(nv / 16384, 1, 256);
    std::vector<Mesh> parts(runs);
    const auto firstOf = [&](size_t run) { return nv * run / runs; };
    tbb::parallel_for(size_t(0), runs, [&](size_t run) {
        Mesh& part = parts[run];
        const size_t from = firstOf(run), to = firstOf(run + 1);
        part.positions.reserve(3 * (to - from));
        part.normals.reserve(3 * (to - from));
        std::vector<Cluster> clusters;
        // Which faces of a fan are within the limit of which: the test is
        // symmetric, so each pair is judged once. Fans larger than this are
        // judged pair by pair as they come.
        constexpr size_t kLargestTabledFan = 32;
        bool near[kLargestTabledFan][kLargestTabledFan];
        for (size_t v = from; v < to; ++v) {
            const uint32_t* first = corners.begin(v);
            const uint32_t* last = corners.end(v);
            if (first == last) continue;
            clusters.clear();
            const Point3 p = vertex(v);
            const size_t fan = size_t(last - first);
            const bool tabled = fan <= kLargestTabledFan;
            if (tabled) {
                bool smooth = true;
                for (size_t i = 0; i < fan; ++i) {
                    const Vector3& ui = faces.unit[first[i] / 3];
                    for (size_t j = i; j < fan; ++j) {
                        const bool within = dot(ui, faces.unit[first[j] / 3]) >= cosLimit;
                        near[i][j] = near[j][i] = within;
                        smooth = smooth && within;
                    }
                }
                if (smooth) {
                    // Every corner sums the whole fan, in the same order, to the
                    // same normal, which matches itself: one vertex serves them all.
                    Vector3 n;
                    for (const uint32_t* q = first; q != last; ++q) n += faces.area[*q / 3];
                    if (!n.unitize()) n = Vector3::zAxis();
                    if (dot(n, n) > 0.99999) {
                        const uint32_t result = part.addVertex(p);
                        pushNormal(part, n);
                        for (const uint32_t* c = first; c != last; ++c) out.indices[*c] = result;
                        continue;
                    }
                }
            }
            for (const uint32_t* c = first; c != last; ++c) {
                const size_t i = size_t(c - first);
                const Vector3& uf = faces.unit[*c / 3];
                Vector3 n;
                for (const uint32_t* q = first; q != last; ++q)
                    if (tabled ? near[i][q - first] : dot(uf, faces.unit[*q / 3]) >= cosLimit)
                        n += faces.area[*q / 3];
                if (!n.unitize()) {
                    // The corner's own face is degenerate: fall back to the
                    // vertex's whole fan, then to up.
                    n = Vector3::zero();
                    for (const uint32_t* q = first; q != last; ++q) n += faces.area[*q / 3];
                    if (!n.unitize()) n = Vector3::zAxis();
                }
                const Cluster* match = nullptr;
                for (const Cluster& cl : clusters)
                    if (dot(cl.normal, n) > 0.99999) {
                        match = &cl;
                        break;
                    }
                uint32_t result;
                if (match) {
                    result = match->vertex;
                } else {
                    result = part.addVertex(p);
                    pushNormal(part, n);
                    clusters.push_back({n, result});
                }
                out.indices[*c] = result;
            }
        }
    });

    // Each part's vertices follow those of the parts before it.
    std::vector<size_t> offset(runs + 1, 0);
    for (size_t run = 0; run < runs; ++run) offset[run + 1] = offset[run] + parts[run].positions.size();
    out.positions.resize(offset[runs]);
    out.normals.resize(offset[runs]);
    tbb::parallel_for(size_t(0), runs, [&](size_t run) {
        const Mesh& part = parts[run];
        std::copy(part.positions.begin(), part.positions.end(), out.positions.begin() + std::ptrdiff_t(offset[run]));
        std::copy(part.normals.begin(), part.normals.end(), out.normals.begin() + std::ptrdiff_t(offset[run]));
        const uint32_t shift = uint32_t(offset[run] / 3);
        if (shift == 0) return;
        for (size_t v = firstOf(run), to = firstOf(run + 1); v < to; ++v)
            for (const uint32_t* c = corners.begin(v); c != corners.end(v); ++c) out.indices[*c] += shift;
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
