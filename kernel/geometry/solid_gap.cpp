// The smallest distance between the surfaces of two solids, up to a search
// length.
//
// Both meshes go into closest-point trees, and the two trees are walked
// together: a pair of boxes farther apart than the best distance so far is
// dropped, so only triangles that can still improve it are compared. Two
// triangles are compared exactly: 0 when one pierces or touches the other,
// else the smallest of the corner-to-triangle and edge-to-edge distances,
// which is where two disjoint triangles come nearest.
#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "kernel/geometry/mesh_tree.h"
#include "kernel/geometry/solid.h"
#include "kernel/geometry/solid_impl.h"

namespace gw {

namespace {

struct V {
    double x, y, z;
};
inline V sub(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V add(const V& a, const V& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V scale(const V& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V cross(const V& a, const V& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double dist2(const V& a, const V& b) {
    const V d = sub(a, b);
    return dot(d, d);
}
inline double clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }

// Squared distance from p to triangle abc (nearest point by Voronoi region).
double pointTriangle2(const V& p, const V& a, const V& b, const V& c) {
    const V ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return dist2(p, a);
    const V bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return dist2(p, b);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return dist2(p, add(a, scale(ab, d1 / (d1 - d3))));
    const V cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return dist2(p, c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return dist2(p, add(a, scale(ac, d2 / (d2 - d6))));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return dist2(p, add(b, scale(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)))));
    const double denom = va + vb + vc;
    if (!(denom > 0)) {
        // A degenerate triangle: its edges are all there is of it.
        return std::min({dist2(p, a), dist2(p, b), dist2(p, c)});
    }
    const double v = vb / denom, w = vc / denom;
    return dist2(p, add(a, add(scale(ab, v), scale(ac, w))));
}

// Squared distance between segments p1-q1 and p2-q2.
double segmentSegment2(const V& p1, const V& q1, const V& p2, const V& q2) {
    const V d1 = sub(q1, p1), d2 = sub(q2, p2), r = sub(p1, p2);
    const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
    double s = 0, t = 0;
    if (a <= 0 && e <= 0) return dist2(p1, p2);
    if (a <= 0) {
        t = clamp01(f / e);
    } else {
        const double c = dot(d1, r);
        if (e <= 0) {
            s = clamp01(-c / a);
        } else {
            const double b = dot(d1, d2);
            const double denom = a * e - b * b;
            s = denom > 0 ? clamp01((b * f - c * e) / denom) : 0;
            t = (b * s + f) / e;
            if (t < 0) {
                t = 0;
                s = clamp01(-c / a);
            } else if (t > 1) {
                t = 1;
                s = clamp01((b - c) / a);
            }
        }
    }
    return dist2(add(p1, scale(d1, s)), add(p2, scale(d2, t)));
}

// True when segment p-q passes through triangle abc (crossing its plane
// strictly between the ends, inside or on its edges).
bool segmentCrossesTriangle(const V& p, const V& q, const V& a, const V& b, const V& c) {
    const V n = cross(sub(b, a), sub(c, a));
    const double dp = dot(n, sub(p, a)), dq = dot(n, sub(q, a));
    if ((dp > 0 && dq > 0) || (dp < 0 && dq < 0) || dp == dq) return false;
    const V x = add(p, scale(sub(q, p), dp / (dp - dq)));
    const double s0 = dot(n, cross(sub(b, a), sub(x, a)));
    const double s1 = dot(n, cross(sub(c, b), sub(x, b)));
    const double s2 = dot(n, cross(sub(a, c), sub(x, c)));
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

double triangleTriangle2(const V (&s)[3], const V (&t)[3]) {
    for (int i = 0; i < 3; ++i) {
        if (segmentCrossesTriangle(s[i], s[(i + 1) % 3], t[0], t[1], t[2])) return 0;
        if (segmentCrossesTriangle(t[i], t[(i + 1) % 3], s[0], s[1], s[2])) return 0;
    }
    double best = pointTriangle2(s[0], t[0], t[1], t[2]);
    for (int i = 0; i < 3; ++i) {
        best = std::min(best, pointTriangle2(s[i], t[0], t[1], t[2]));
        best = std::min(best, pointTriangle2(t[i], s[0], s[1], s[2]));
        for (int j = 0; j < 3; ++j)
            best = std::min(best, segmentSegment2(s[i], s[(i + 1) % 3], t[j], t[(j + 1) % 3]));
    }
    return best;
}

// The squared gap between the boxes of two triangles: a lower bound that
// spares most pairs of a leaf pair the exact test.
double triangleBoxGap2(const V (&s)[3], const V (&t)[3]) {
    const auto gap = [&](double V::*axis) {
        const double sLo = std::min({s[0].*axis, s[1].*axis, s[2].*axis});
        const double sHi = std::max({s[0].*axis, s[1].*axis, s[2].*axis});
        const double tLo = std::min({t[0].*axis, t[1].*axis, t[2].*axis});
        const double tHi = std::max({t[0].*axis, t[1].*axis, t[2].*axis});
        const double d = std::max({sLo - tHi, tLo - sHi, 0.0});
        return d * d;
    };
    return gap(&V::x) + gap(&V::y) + gap(&V::z);
}

// How far triangle t lies beyond the plane of s on the side its normal n
// faces, or before it on the other: another lower bound, and a tight one
// where two surfaces run parallel (where box gaps are loosest).
double planeGap(const V (&s)[3], const V& n, const V (&t)[3]) {
    const double len2 = dot(n, n);
    if (!(len2 > 0)) return 0;
    const double base = dot(n, s[0]);
    const double sLo = std::min({base, dot(n, s[1]), dot(n, s[2])});
    const double sHi = std::max({base, dot(n, s[1]), dot(n, s[2])});
    const double t0 = dot(n, t[0]), t1 = dot(n, t[1]), t2 = dot(n, t[2]);
    const double tLo = std::min({t0, t1, t2}), tHi = std::max({t0, t1, t2});
    const double d = std::max({tLo - sHi, sLo - tHi, 0.0});
    return d * d / len2;
}

double boxGap2(const MeshTree::Node& a, const MeshTree::Node& b) {
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        const double d = std::max({double(a.min[k]) - double(b.max[k]), double(b.min[k]) - double(a.max[k]), 0.0});
        sum += d * d;
    }
    return sum;
}

void loadTriangle(const MeshTree& tree, uint32_t tri, V (&out)[3]) {
    for (int k = 0; k < 3; ++k) {
        const float* p = &tree.mesh.positions[3 * size_t(tree.mesh.indices[3 * size_t(tri) + k])];
        out[k] = {p[0], p[1], p[2]};
    }
}

double nodeSize(const MeshTree::Node& n) {
    return std::max({n.max[0] - n.min[0], n.max[1] - n.min[1], n.max[2] - n.min[2]});
}

}  // namespace

double minGap(const Solid& a, const Solid& b, double searchLength) {
    try {
        // A reach of zero or less (or not a number) has nothing to search.
        if (!(searchLength > 0)) return searchLength;
        if (!a.ok() || !b.ok() || a.empty() || b.empty()) return searchLength;
        if (a.bbox().distanceTo(b.bbox()) >= searchLength) return searchLength;

        return minGap(MeshTree(a.impl().mesh), MeshTree(b.impl().mesh), searchLength);
    } catch (const std::exception&) {
        return searchLength;
    }
}

double minGap(const MeshTree& ta, const MeshTree& tb, double searchLength) {
    try {
        if (!(searchLength > 0)) return searchLength;
        if (ta.nodes.empty() || tb.nodes.empty()) return searchLength;

        double best = searchLength * searchLength;
        struct Pair {
            uint32_t na, nb;
        };
        std::vector<Pair> stack;
        stack.push_back({0, 0});
        while (!stack.empty() && best > 0) {
            const Pair pr = stack.back();
            stack.pop_back();
            const MeshTree::Node& na = ta.nodes[pr.na];
            const MeshTree::Node& nb = tb.nodes[pr.nb];
            if (!(boxGap2(na, nb) < best)) continue;
            const bool leafA = na.count > 0, leafB = nb.count > 0;
            if (leafA && leafB) {
                for (uint32_t i = 0; i < na.count; ++i) {
                    V s[3];
                    loadTriangle(ta, ta.triangles[na.first + i], s);
                    const V ns = cross(sub(s[1], s[0]), sub(s[2], s[0]));
                    for (uint32_t j = 0; j < nb.count; ++j) {
                        V t[3];
                        loadTriangle(tb, tb.triangles[nb.first + j], t);
                        if (!(triangleBoxGap2(s, t) < best) || !(planeGap(s, ns, t) < best)) continue;
                        const V nt = cross(sub(t[1], t[0]), sub(t[2], t[0]));
                        if (!(planeGap(t, nt, s) < best)) continue;
                        best = std::min(best, triangleTriangle2(s, t));
                    }
                }
                continue;
            }
            // Split the larger box (or the one that is not a leaf), nearer
            // child last so it is taken first.
            const auto pushNearerLast = [&stack](const Pair& p0, double d0, const Pair& p1, double d1) {
                stack.push_back(d0 <= d1 ? p1 : p0);
                stack.push_back(d0 <= d1 ? p0 : p1);
            };
            const bool splitA = !leafA && (leafB || nodeSize(na) >= nodeSize(nb));
            if (splitA)
                pushNearerLast({na.left, pr.nb}, boxGap2(ta.nodes[na.left], nb), {na.right, pr.nb},
                               boxGap2(ta.nodes[na.right], nb));
            else
                pushNearerLast({pr.na, nb.left}, boxGap2(na, tb.nodes[nb.left]), {pr.na, nb.right},
                               boxGap2(na, tb.nodes[nb.right]));
        }
        return std::min(std::sqrt(best), searchLength);
    } catch (const std::exception&) {
        return searchLength;
    }
}

}  // namespace gw
