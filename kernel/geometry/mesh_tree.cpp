// The closest-point tree: median-split boxes over a mesh's triangles, with
// nearest-point and first-hit ray queries that walk a fixed stack.
#include "kernel/geometry/mesh_tree.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gw {

namespace {

// Deep enough for any median-split tree: each level halves the range, so even
// 2^32 triangles stop well short of this.
constexpr int kStackSize = 128;

// A leaf holds fewer than this many triangles.
constexpr uint32_t kLeafLimit = 5;

struct V3 {
    double x, y, z;
};

inline V3 sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double dot3(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross3(const V3& a, const V3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline V3 load(const float* p) { return {double(p[0]), double(p[1]), double(p[2])}; }

// The larger of a and b in the form the compiler turns into one
// instruction; these tests run in the innermost loops, where branches on
// data mispredict.
inline double larger(double a, double b) { return a > b ? a : b; }
inline float smallerF(float a, float b) { return a < b ? a : b; }
inline float largerF(float a, float b) { return a > b ? a : b; }

// Per axis the larger of (min - p) and (p - max) is the gap when p lies
// outside the box and not positive when it lies inside.
inline double axisGap(double lo, double hi, double c) { return larger(larger(lo - c, c - hi), 0.0); }

// The squared distances from p to both boxes of a pair of children, as
// boxDistanceSquared would give them one at a time (the same operations in
// the same order, two lanes wide where the target allows).
template <class Pair>
inline void pairDistancesSquared(const Pair& pair, const V3& p, double& d0, double& d1) {
#if defined(__SSE2__)
    const double pc[3] = {p.x, p.y, p.z};
    __m128d sum = _mm_setzero_pd();
    for (int k = 0; k < 3; ++k) {
        const __m128d c = _mm_set1_pd(pc[k]);
        const __m128d lo = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair.lo[k]))));
        const __m128d hi = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair.hi[k]))));
        // _mm_max_pd(a, b) is a > b ? a : b, lane by lane, as larger() is.
        const __m128d gap = _mm_max_pd(_mm_max_pd(_mm_sub_pd(lo, c), _mm_sub_pd(c, hi)), _mm_setzero_pd());
        const __m128d sq = _mm_mul_pd(gap, gap);
        sum = k == 0 ? sq : _mm_add_pd(sum, sq);
    }
    d0 = _mm_cvtsd_f64(sum);
    d1 = _mm_cvtsd_f64(_mm_unpackhi_pd(sum, sum));
#else
    const double pc[3] = {p.x, p.y, p.z};
    double s0 = 0, s1 = 0;
    for (int k = 0; k < 3; ++k) {
        const double g0 = axisGap(double(pair.lo[k][0]), double(pair.hi[k][0]), pc[k]);
        const double g1 = axisGap(double(pair.lo[k][1]), double(pair.hi[k][1]), pc[k]);
        s0 = k == 0 ? g0 * g0 : s0 + g0 * g0;
        s1 = k == 0 ? g1 * g1 : s1 + g1 * g1;
    }
    d0 = s0;
    d1 = s1;
#endif
}

inline double boxDistanceSquared(const MeshTree::Node& n, const V3& p) {
    const double dx = axisGap(double(n.min[0]), double(n.max[0]), p.x);
    const double dy = axisGap(double(n.min[1]), double(n.max[1]), p.y);
    const double dz = axisGap(double(n.min[2]), double(n.max[2]), p.z);
    return dx * dx + dy * dy + dz * dz;
}

inline double triangleBoxDistanceSquared(const float* a, const float* b, const float* c, const V3& p) {
    const double pc[3] = {p.x, p.y, p.z};
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        const double lo = double(smallerF(smallerF(a[k], b[k]), c[k]));
        const double hi = double(largerF(largerF(a[k], b[k]), c[k]));
        const double d = axisGap(lo, hi, pc[k]);
        sum += d * d;
    }
    return sum;
}

// triangleBoxDistanceSquared for three corners stored one after another,
// the same operations in the same order, several lanes wide where the target
// allows. It may read one float past the third corner.
inline double packedTriangleBoxDistanceSquared(const float* abc, const V3& p) {
#if defined(__SSE2__)
    const __m128 a = _mm_loadu_ps(abc), b = _mm_loadu_ps(abc + 3), c = _mm_loadu_ps(abc + 6);
    // _mm_min_ps(x, y) is x < y ? x : y and _mm_max_ps(x, y) is x > y ? x : y,
    // as smallerF and largerF are.
    const __m128 lo = _mm_min_ps(_mm_min_ps(a, b), c);
    const __m128 hi = _mm_max_ps(_mm_max_ps(a, b), c);
    const __m128d zero = _mm_setzero_pd();
    const __m128d pxy = _mm_set_pd(p.y, p.x);
    const __m128d pz = _mm_set_sd(p.z);
    const __m128d gxy = _mm_max_pd(_mm_max_pd(_mm_sub_pd(_mm_cvtps_pd(lo), pxy), _mm_sub_pd(pxy, _mm_cvtps_pd(hi))), zero);
    const __m128d gz = _mm_max_sd(
        _mm_max_sd(_mm_sub_sd(_mm_cvtps_pd(_mm_movehl_ps(lo, lo)), pz), _mm_sub_sd(pz, _mm_cvtps_pd(_mm_movehl_ps(hi, hi)))),
        zero);
    const __m128d sxy = _mm_mul_pd(gxy, gxy);
    const __m128d sz = _mm_mul_sd(gz, gz);
    return (_mm_cvtsd_f64(sxy) + _mm_cvtsd_f64(_mm_unpackhi_pd(sxy, sxy))) + _mm_cvtsd_f64(sz);
#else
    return triangleBoxDistanceSquared(abc, abc + 3, abc + 6, p);
#endif
}

// The point of triangle abc nearest p, found by which Voronoi region of the
// triangle (corner, edge or face) p falls in.
inline V3 closestOnTriangle(const V3& p, const V3& a, const V3& b, const V3& c) {
    const V3 ab = sub(b, a), ac = sub(c, a);
    const V3 ap = sub(p, a);
    const double d1 = dot3(ab, ap), d2 = dot3(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;

    const V3 bp = sub(p, b);
    const double d3 = dot3(ab, bp), d4 = dot3(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;

    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double s = d1 / (d1 - d3);
        return {a.x + ab.x * s, a.y + ab.y * s, a.z + ab.z * s};
    }

    const V3 cp = sub(p, c);
    const double d5 = dot3(ab, cp), d6 = dot3(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;

    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double s = d2 / (d2 - d6);
        return {a.x + ac.x * s, a.y + ac.y * s, a.z + ac.z * s};
    }

    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        const double s = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return {b.x + (c.x - b.x) * s, b.y + (c.y - b.y) * s, b.z + (c.z - b.z) * s};
    }

    const double sum = va + vb + vc;
    const double v = vb / sum, w = vc / sum;
    return {a.x + ab.x * v + ac.x * w, a.y + ab.y * v + ac.y * w, a.z + ab.z * v + ac.z * w};
}

}  // namespace

void MeshTree::build(Mesh m) {
    mesh = std::move(m);
    nodes.clear();
    pairs_.clear();
    corners_.clear();
    const size_t count = mesh.triangleCount();
    triangles.resize(count);
    std::iota(triangles.begin(), triangles.end(), uint32_t(0));
    if (count == 0) return;

    // Centroids are kept in the order of `triangles` (identical at the
    // start) and travel with their triangles while ranges are partitioned,
    // so every pass of the build reads memory front to back instead of
    // jumping through triangle numbers. Single precision is enough to order
    // them.
    std::vector<float> centroids(3 * count);
    const float* pos = mesh.positions.data();
    const uint32_t* idx = mesh.indices.data();
    for (size_t t = 0; t < count; ++t) {
        const float* a = pos + 3 * size_t(idx[3 * t]);
        const float* b = pos + 3 * size_t(idx[3 * t + 1]);
        const float* c = pos + 3 * size_t(idx[3 * t + 2]);
        for (int k = 0; k < 3; ++k) centroids[3 * t + k] = (a[k] + b[k] + c[k]) / 3.0f;
    }
    // Every leaf holds at least two triangles (a range of five or more splits
    // into halves of two or more), so a tree has fewer nodes than triangles.
    nodes.reserve(std::max<size_t>(count, 1));
    buildNode(0, uint32_t(count), centroids);
    buildDerived();
}

void MeshTree::buildDerived() {
    const size_t count = triangles.size();
    // One float of padding lets the last triangle be read four floats at a
    // time.
    corners_.assign(9 * count + 1, 0.0f);
    const float* pos = mesh.positions.data();
    const uint32_t* idx = mesh.indices.data();
    float* out = corners_.data();
    for (size_t i = 0; i < count; ++i) {
        const size_t t = triangles[i];
        for (int corner = 0; corner < 3; ++corner) {
            const float* v = pos + 3 * size_t(idx[3 * t + corner]);
            out[0] = v[0];
            out[1] = v[1];
            out[2] = v[2];
            out += 3;
        }
    }

    // Inner nodes are numbered in the order of `nodes`.
    std::vector<uint32_t> record(nodes.size(), 0);
    uint32_t inner = 0;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].count == 0) record[i] = inner++;
    pairs_.resize(inner);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        if (n.count != 0) continue;
        ChildPair& pair = pairs_[record[i]];
        const uint32_t children[2] = {n.left, n.right};
        for (int c = 0; c < 2; ++c) {
            const Node& child = nodes[children[c]];
            for (int k = 0; k < 3; ++k) {
                pair.lo[k][c] = child.min[k];
                pair.hi[k][c] = child.max[k];
            }
            pair.ref[c] = child.count == 0 ? record[children[c]] : child.first;
            pair.count[c] = child.count;
        }
    }
}

namespace {

// Reorders positions [lo, hi) of `tri`, with the centroids that travel with
// them, so that position k holds what a sort by the centroid's coordinate on
// `axis` would put there: nothing larger before it, nothing smaller after.
// Quickselect with a median-of-three pivot; a range that keeps splitting
// badly falls back to the standard selection on a copy.
void selectMiddle(uint32_t* tri, float* cen, size_t lo, size_t hi, size_t k, int axis) {
    auto key = [cen, axis](size_t i) { return cen[3 * i + axis]; };
    auto swapAt = [tri, cen](size_t i, size_t j) {
        std::swap(tri[i], tri[j]);
        std::swap(cen[3 * i], cen[3 * j]);
        std::swap(cen[3 * i + 1], cen[3 * j + 1]);
        std::swap(cen[3 * i + 2], cen[3 * j + 2]);
    };
    int budget = 16;
    for (size_t n = hi - lo; n > 1; n >>= 1) budget += 2;

    while (hi - lo > 16) {
        if (--budget < 0) {
            struct Entry {
                float c[3];
                uint32_t t;
            };
            std::vector<Entry> entries(hi - lo);
            for (size_t i = lo; i < hi; ++i)
                entries[i - lo] = {{cen[3 * i], cen[3 * i + 1], cen[3 * i + 2]}, tri[i]};
            std::nth_element(entries.begin(), entries.begin() + (k - lo), entries.end(),
                             [axis](const Entry& a, const Entry& b) { return a.c[axis] < b.c[axis]; });
            for (size_t i = lo; i < hi; ++i) {
                const Entry& e = entries[i - lo];
                tri[i] = e.t;
                cen[3 * i] = e.c[0];
                cen[3 * i + 1] = e.c[1];
                cen[3 * i + 2] = e.c[2];
            }
            return;
        }
        const size_t mid = lo + (hi - lo) / 2;
        if (key(mid) < key(lo)) swapAt(mid, lo);
        if (key(hi - 1) < key(lo)) swapAt(hi - 1, lo);
        if (key(hi - 1) < key(mid)) swapAt(hi - 1, mid);
        const float pivot = key(mid);
        // Hoare partition: the ends now bound both scans. Afterwards
        // [lo, j] holds nothing above the pivot and [j + 1, hi) nothing below,
        // and both are non-empty.
        size_t i = lo - 1, j = hi;
        for (;;) {
            do ++i;
            while (key(i) < pivot);
            do --j;
            while (pivot < key(j));
            if (i >= j) break;
            swapAt(i, j);
        }
        if (k <= j) hi = j + 1;
        else lo = j + 1;
    }
    for (size_t i = lo + 1; i < hi; ++i)
        for (size_t j = i; j > lo && key(j) < key(j - 1); --j) swapAt(j, j - 1);
}

}  // namespace

uint32_t MeshTree::buildNode(uint32_t first, uint32_t count, std::vector<float>& centroids) {
    const uint32_t index = uint32_t(nodes.size());
    nodes.push_back(Node{});

    if (count < kLeafLimit) {
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        const float* pos = mesh.positions.data();
        const uint32_t* idx = mesh.indices.data();
        for (uint32_t i = first; i < first + count; ++i) {
            const uint32_t t = triangles[i];
            for (int corner = 0; corner < 3; ++corner) {
                const float* p = pos + 3 * size_t(idx[3 * size_t(t) + corner]);
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
            }
        }
        Node& node = nodes[index];
        for (int k = 0; k < 3; ++k) {
            node.min[k] = lo[k];
            node.max[k] = hi[k];
        }
        node.first = first;
        node.count = count;
        return index;
    }

    float clo[3] = {1e30f, 1e30f, 1e30f}, chi[3] = {-1e30f, -1e30f, -1e30f};
    const float* cen = centroids.data();
    for (size_t i = first; i < size_t(first) + count; ++i) {
        const float* c = cen + 3 * i;
        for (int k = 0; k < 3; ++k) {
            clo[k] = std::min(clo[k], c[k]);
            chi[k] = std::max(chi[k], c[k]);
        }
    }
    int axis = 0;
    if (chi[1] - clo[1] > chi[0] - clo[0]) axis = 1;
    if (chi[2] - clo[2] > chi[axis] - clo[axis]) axis = 2;

    const uint32_t half = count / 2;
    selectMiddle(triangles.data(), centroids.data(), first, size_t(first) + count, size_t(first) + half, axis);

    // Children append to `nodes`, so no reference into it survives the calls.
    const uint32_t left = buildNode(first, half, centroids);
    const uint32_t right = buildNode(first + half, count - half, centroids);
    // The box around all corners of a range is the box around its two halves'
    // boxes; taking it from the children saves a pass over the corners per
    // level.
    const Node& l = nodes[left];
    const Node& r = nodes[right];
    Node& node = nodes[index];
    for (int k = 0; k < 3; ++k) {
        node.min[k] = std::min(l.min[k], r.min[k]);
        node.max[k] = std::max(l.max[k], r.max[k]);
    }
    node.first = 0;
    node.count = 0;
    node.left = left;
    node.right = right;
    return index;
}

bool MeshTree::closest(const Point3& point, double maxDistance, Hit& hit) const {
    // A negative reach would square to a positive one.
    if (nodes.empty() || !(maxDistance >= 0)) return false;
    const V3 p{point.x, point.y, point.z};
    double best = maxDistance * maxDistance;
    bool found = false;
    V3 bestPoint{0, 0, 0};
    uint32_t bestPosition = 0;

    const ChildPair* pr = pairs_.data();
    const float* cor = corners_.data();
    // Each entry keeps the box distance it was pushed with, so a node that
    // the shrinking best has overtaken is dropped without touching its box.
    // The nearer child is entered at once rather than pushed and popped: it
    // would be the next one taken anyway, and the stack then holds only the
    // farther children still to be tried. An entry names either a record of
    // `pairs_` (count 0) or a leaf's range of `triangles`.
    uint32_t stackRef[kStackSize];
    uint32_t stackCount[kStackSize];
    double stackDist[kStackSize];
    int top = 0;
    stackRef[top] = nodes[0].count == 0 ? 0 : nodes[0].first;
    stackCount[top] = nodes[0].count;
    stackDist[top++] = boxDistanceSquared(nodes[0], p);

    while (top > 0) {
        --top;
        if (!(stackDist[top] < best)) continue;
        uint32_t ref = stackRef[top];
        uint32_t count = stackCount[top];
        for (;;) {
            if (count > 0) {
                for (uint32_t i = ref; i < ref + count; ++i) {
                    const float* fa = cor + 9 * size_t(i);
                    const float* fb = fa + 3;
                    const float* fc = fa + 6;
                    // The triangle's own box is a cheap lower bound that spares
                    // the full test for most of a leaf's neighbours.
                    if (!(packedTriangleBoxDistanceSquared(fa, p) < best)) continue;
                    const V3 a = load(fa), b = load(fb), c = load(fc);
                    const V3 q = closestOnTriangle(p, a, b, c);
                    const V3 d = sub(q, p);
                    const double d2 = dot3(d, d);
                    if (d2 < best) {
                        best = d2;
                        bestPoint = q;
                        bestPosition = i;
                        found = true;
                    }
                }
                break;
            }
            if (top >= kStackSize) break;
            const ChildPair& pair = pr[ref];
            // Both children are likely to be read: the nearer at once, the
            // farther often on the way back. Start fetching them while the
            // distances are worked out.
            for (int c = 0; c < 2; ++c) {
                if (pair.count[c] == 0) __builtin_prefetch(pr + pair.ref[c]);
                else __builtin_prefetch(cor + 9 * size_t(pair.ref[c]));
            }
            double dl, dr;
            pairDistancesSquared(pair, p, dl, dr);
            // On a tie the right child is the nearer one.
            const int nearSide = dr <= dl ? 1 : 0;
            const int farSide = 1 - nearSide;
            const double nearDist = nearSide ? dr : dl;
            const double farDist = nearSide ? dl : dr;
            // The farther child goes on the stack only if it may still hold
            // something nearer; the entry is written either way (top is below
            // the limit here) and kept by moving top, which spares a branch
            // that data would mispredict.
            const uint32_t farRef = pair.ref[farSide];
            const uint32_t farCount = pair.count[farSide];
            stackRef[top] = farRef;
            stackCount[top] = farCount;
            stackDist[top] = farDist;
            top += farDist < best ? 1 : 0;
            if (!(nearDist < best)) break;
            ref = pair.ref[nearSide];
            count = pair.count[nearSide];
        }
    }

    if (!found) return false;
    hit.distance = std::sqrt(best);
    hit.point = Point3(bestPoint.x, bestPoint.y, bestPoint.z);
    hit.tri = triangles[bestPosition];
    return true;
}

bool MeshTree::ray(const Point3& origin, const Vector3& direction, double tmin, double tmax, Hit& hit) const {
    if (nodes.empty()) return false;
    const V3 o{origin.x, origin.y, origin.z};
    const V3 dir{direction.x, direction.y, direction.z};
    const double org[3] = {o.x, o.y, o.z};
    const double inv[3] = {1.0 / dir.x, 1.0 / dir.y, 1.0 / dir.z};
    const bool flat[3] = {dir.x == 0, dir.y == 0, dir.z == 0};
    double best = tmax;
    bool found = false;
    uint32_t bestTri = 0;

    const Node* nd = nodes.data();
    const float* cor = corners_.data();
    uint32_t stack[kStackSize];
    int top = 0;
    stack[top++] = 0;

    while (top > 0) {
        const Node& n = nd[stack[--top]];
        double start = tmin, end = best;
        bool miss = false;
        for (int k = 0; k < 3; ++k) {
            if (flat[k]) {
                // With no motion along this axis the reciprocal is infinite and
                // an origin on the box's plane would give 0 * inf; the slab
                // then holds the whole ray or none of it.
                if (org[k] < double(n.min[k]) || org[k] > double(n.max[k])) {
                    miss = true;
                    break;
                }
                continue;
            }
            const double t1 = (double(n.min[k]) - org[k]) * inv[k];
            const double t2 = (double(n.max[k]) - org[k]) * inv[k];
            start = std::max(start, std::min(t1, t2));
            end = std::min(end, std::max(t1, t2));
            if (start > end) {
                miss = true;
                break;
            }
        }
        if (miss) continue;

        if (n.count == 0) {
            if (top + 2 <= kStackSize) {
                stack[top++] = n.left;
                stack[top++] = n.right;
            }
            continue;
        }
        for (uint32_t i = n.first; i < n.first + n.count; ++i) {
            const float* corners = cor + 9 * size_t(i);
            const V3 p0 = load(corners), p1 = load(corners + 3), p2 = load(corners + 6);
            const V3 e1 = sub(p1, p0), e2 = sub(p2, p0);
            const V3 q = cross3(dir, e2);
            const double det = dot3(e1, q);
            if (std::fabs(det) < 1e-14) continue;
            const double f = 1.0 / det;
            const V3 s = sub(o, p0);
            const double u = f * dot3(s, q);
            if (u < 0 || u > 1) continue;
            const V3 r = cross3(s, e1);
            const double v = f * dot3(dir, r);
            if (v < 0 || u + v > 1) continue;
            const double t = f * dot3(e2, r);
            if (t > tmin && t < best) {
                best = t;
                bestTri = triangles[i];
                found = true;
            }
        }
    }

    if (!found) return false;
    hit.distance = best;
    hit.point = origin + direction * best;
    hit.tri = bestTri;
    return true;
}

Vector3 MeshTree::faceNormal(uint32_t tri) const {
    const Point3 a = mesh.vertex(mesh.indices[3 * size_t(tri)]);
    const Point3 b = mesh.vertex(mesh.indices[3 * size_t(tri) + 1]);
    const Point3 c = mesh.vertex(mesh.indices[3 * size_t(tri) + 2]);
    return cross(b - a, c - a).unitized();
}

Point3 MeshTree::centroid(uint32_t tri) const {
    const Point3 a = mesh.vertex(mesh.indices[3 * size_t(tri)]);
    const Point3 b = mesh.vertex(mesh.indices[3 * size_t(tri) + 1]);
    const Point3 c = mesh.vertex(mesh.indices[3 * size_t(tri) + 2]);
    return (a + b + c) / 3.0;
}

double MeshTree::faceArea(uint32_t tri) const {
    const Point3 a = mesh.vertex(mesh.indices[3 * size_t(tri)]);
    const Point3 b = mesh.vertex(mesh.indices[3 * size_t(tri) + 1]);
    const Point3 c = mesh.vertex(mesh.indices[3 * size_t(tri) + 2]);
    return 0.5 * cross(b - a, c - a).length();
}

}  // namespace gw
