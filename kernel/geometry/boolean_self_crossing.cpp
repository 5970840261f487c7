// Whether a solid's surface may cross itself, shown exactly for the
// surfaces that do not: every pair of triangles whose boxes meet is proved
// to meet only at the vertices or the edge the two share. A pair that cannot
// be proved so (one that really meets, or a configuration the tests below do
// not cover) answers "maybe", and the caller asks CGAL's full check; so a
// "no" here is always right, and a "maybe" costs what the check cost before.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

namespace {

bool strictlySame(int a, int b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }
bool strictlySame(int a, int b, int c) { return (a > 0 && b > 0 && c > 0) || (a < 0 && b < 0 && c < 0); }
bool strictlyOpposite(int a, int b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

int side(const P3* t, const P3& p) { return orient3dExact(t[0], t[1], t[2], p); }

// Points known to lie in one plane, seen along the axis the plane's normal
// leans on most: the orientations of the two remaining coordinates are the
// plane's own, up to one sign for all of them. Not usable when the triangle
// that gives the plane looks flat from there (then nothing is claimed).
struct View {
    int u = 0, v = 1;
    bool usable = false;
    View(const P3& a, const P3& b, const P3& c) {
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double n[3] = {std::abs(uy * vz - uz * vy), std::abs(uz * vx - ux * vz), std::abs(ux * vy - uy * vx)};
        const int k = n[0] >= n[1] && n[0] >= n[2] ? 0 : n[1] >= n[2] ? 1 : 2;
        u = (k + 1) % 3;
        v = (k + 2) % 3;
        usable = orient(a, b, c) != 0;
    }
    static double at(const P3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }
    int orient(const P3& a, const P3& b, const P3& c) const {
        return orient2dExact(at(a, u), at(a, v), at(b, u), at(b, v), at(c, u), at(c, v));
    }
};

// Coplanar triangles apart: the line of some edge of one has the other
// wholly and strictly on its far side.
bool apartInPlane(const View& view, const P3* a, const P3* b) {
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}})
        for (int k = 0; k < 3; ++k) {
            const P3 &p = x[k], &q = x[(k + 1) % 3];
            const int inner = view.orient(p, q, x[(k + 2) % 3]);
            if (strictlyOpposite(inner, view.orient(p, q, y[0])) && strictlyOpposite(inner, view.orient(p, q, y[1])) &&
                strictlyOpposite(inner, view.orient(p, q, y[2])))
                return true;
        }
    return false;
}

// The closed segment pq misses the closed triangle t.
bool segmentMisses(const P3& p, const P3& q, const P3* t) {
    const int sp = side(t, p), sq = side(t, q);
    if (strictlySame(sp, sq)) return true;
    if (sp == 0 && sq == 0) {
        const View view(t[0], t[1], t[2]);
        if (!view.usable) return false;
        for (int k = 0; k < 3; ++k) {
            const P3 &a = t[k], &b = t[(k + 1) % 3];
            const int inner = view.orient(a, b, t[(k + 2) % 3]);
            if (strictlyOpposite(inner, view.orient(a, b, p)) && strictlyOpposite(inner, view.orient(a, b, q)))
                return true;
        }
        return strictlySame(view.orient(p, q, t[0]), view.orient(p, q, t[1]), view.orient(p, q, t[2]));
    }
    // The line meets the plane in one point, on the segment: it is outside
    // the triangle when the line passes some edges one way and some the
    // other.
    const int s0 = orient3dExact(p, q, t[0], t[1]), s1 = orient3dExact(p, q, t[1], t[2]),
              s2 = orient3dExact(p, q, t[2], t[0]);
    return (s0 > 0 || s1 > 0 || s2 > 0) && (s0 < 0 || s1 < 0 || s2 < 0);
}

// Of three points on one line, whether o lies on the other side of v
// from x.
bool pointsAway(const P3& v, const P3& x, const P3& o) {
    for (const auto& [vx, xx, ox] : {std::tuple{v.x, x.x, o.x}, std::tuple{v.y, x.y, o.y}, std::tuple{v.z, x.z, o.z}})
        if (xx != vx) return (xx > vx) != (ox > vx) && ox != vx;
    return false;
}

// The ray from v through r, in the plane of the wedge at v between w1 and
// w2, leaves the wedge at once.
bool rayOutside(const View& view, const P3& v, const P3& w1, const P3& w2, const P3& r) {
    return strictlyOpposite(view.orient(v, w1, r), view.orient(v, w1, w2)) ||
           strictlyOpposite(view.orient(v, w2, r), view.orient(v, w2, w1));
}

// Triangles with no vertex in common.
bool apartDisjoint(const P3* a, const P3* b) {
    const int sb[3] = {side(a, b[0]), side(a, b[1]), side(a, b[2])};
    if (strictlySame(sb[0], sb[1], sb[2])) return true;
    if (strictlySame(side(b, a[0]), side(b, a[1]), side(b, a[2]))) return true;
    if (sb[0] == 0 && sb[1] == 0 && sb[2] == 0) {
        const View view(a[0], a[1], a[2]);
        return view.usable && apartInPlane(view, a, b);
    }
    // Two triangles in different planes meet if and only if an edge of one
    // meets the other.
    for (int k = 0; k < 3; ++k)
        if (!segmentMisses(a[k], a[(k + 1) % 3], b) || !segmentMisses(b[k], b[(k + 1) % 3], a)) return false;
    return true;
}

// Triangles (v, a1, a2) and (v, b1, b2) meeting at v alone.
bool apartAtVertex(const P3* a, const P3* b) {
    const P3 &v = a[0], &a1 = a[1], &a2 = a[2], &b1 = b[1], &b2 = b[2];
    const int sb1 = side(a, b1), sb2 = side(a, b2), sa1 = side(b, a1), sa2 = side(b, a2);
    if (strictlySame(sb1, sb2) || strictlySame(sa1, sa2)) return true;
    if (sb1 == 0 && sb2 == 0) {
        // One plane: the two wedges at v are apart when the line of one of
        // their four edges at v parts them.
        // A corner of the other on that line counts as beyond it when it
        // lies the other way from v (the wedges are less than half a turn,
        // so they then meet on the line at v alone).
        const View view(v, a1, a2);
        if (!view.usable) return false;
        const P3* own[4][2] = {{&a1, &a2}, {&a2, &a1}, {&b1, &b2}, {&b2, &b1}};
        auto beyond = [&](const P3& edge, int inner, const P3& o) {
            const int s = view.orient(v, edge, o);
            return strictlyOpposite(inner, s) || (s == 0 && pointsAway(v, edge, o));
        };
        for (int k = 0; k < 4; ++k) {
            const P3& edge = *own[k][0];
            const P3* other = k < 2 ? b : a;
            const int inner = view.orient(v, edge, *own[k][1]);
            if (beyond(edge, inner, other[1]) && beyond(edge, inner, other[2])) return true;
        }
        return false;
    }
    // One triangle meets the other's plane along one of its edges at v
    // (its far corner is in the plane): apart when that edge leaves the
    // other's wedge at once.
    if ((sb1 == 0) != (sb2 == 0)) {
        const View view(v, a1, a2);
        if (view.usable && rayOutside(view, v, a1, a2, sb1 == 0 ? b1 : b2)) return true;
    }
    if ((sa1 == 0) != (sa2 == 0)) {
        const View view(v, b1, b2);
        if (view.usable && rayOutside(view, v, b1, b2, sa1 == 0 ? a1 : a2)) return true;
    }
    // One triangle passes through the other's plane: it meets the plane
    // along a ray from v to a point x of its far edge, and apart means x
    // lies beyond one of the other's edge lines at v. The side of x is
    // read off the plane through that edge line and one end of the far
    // edge, which x's side in the other's plane follows.
    auto crossingRayOutside = [](const P3& v, const P3& w1, const P3& w2, const P3& p, const P3& q) {
        return strictlyOpposite(orient3dExact(v, w1, p, q), orient3dExact(v, w1, p, w2)) ||
               strictlyOpposite(orient3dExact(v, w2, p, q), orient3dExact(v, w2, p, w1));
    };
    if (strictlyOpposite(sb1, sb2) && crossingRayOutside(v, a1, a2, b1, b2)) return true;
    if (strictlyOpposite(sa1, sa2) && crossingRayOutside(v, b1, b2, a1, a2)) return true;
    return false;
}

// Triangles (u, w, a) and (u, w, b) sharing the edge uw: they meet along it
// alone unless they lie in one plane on the same side of it.
bool apartAtEdge(const P3& u, const P3& w, const P3& a, const P3& b) {
    const P3 t[3] = {u, w, a};
    if (side(t, b) != 0) return true;
    const View view(u, w, a);
    return view.usable && strictlyOpposite(view.orient(u, w, a), view.orient(u, w, b));
}

class SelfCheck {
public:
    SelfCheck(const std::vector<P3>& points, const std::vector<uint32_t>& indices, const FreshVector<LooseBox>& boxes,
              const TriangleTree& tree)
        : points_(points), indices_(indices), boxes_(boxes), tree_(tree) {}

    // Every pair of triangles whose boxes meet, each once, until one cannot
    // be shown apart.
    bool allApart() {
        if (tree_.nodes.empty()) return true;
        // Pairs of subtrees to share out: the top of the tree split in
        // turns until there are enough of them.
        std::vector<std::pair<uint32_t, uint32_t>> work{{0, 0}};
        for (int round = 0; round < 12 && work.size() < 1024; ++round) {
            std::vector<std::pair<uint32_t, uint32_t>> next;
            for (const auto& [a, b] : work) split(a, b, next);
            if (next == work) break;
            work = std::move(next);
        }
        tbb::parallel_for(size_t(0), work.size(), [&](size_t i) {
            if (!maybe_.load(std::memory_order_relaxed)) join(work[i].first, work[i].second);
        });
        return !maybe_.load();
    }

private:
    const TriangleTree::Node& node(uint32_t n) const { return tree_.nodes[n]; }
    static bool leaf(const TriangleTree::Node& n) { return n.count != 0; }

    // The pairs of parts one step down from subtrees a and b, each given
    // to `each`; false, with nothing given, for two leaves or a leaf with
    // itself.
    template <class Each>
    bool descend(uint32_t a, uint32_t b, Each&& each) const {
        const TriangleTree::Node &na = node(a), &nb = node(b);
        if (a == b) {
            if (leaf(na)) return false;
            each(na.left, na.left);
            each(na.right, na.right);
            each(na.left, na.right);
        } else if (leaf(na) && leaf(nb)) {
            return false;
        } else if (leaf(nb)) {
            each(na.left, b);
            each(na.right, b);
        } else {
            each(a, nb.left);
            each(a, nb.right);
        }
        return true;
    }

    bool apartBoxes(uint32_t a, uint32_t b) const { return a != b && !meet(node(a).box, node(b).box); }

    // One step down, for sharing the work out (a pair of leaves stays).
    void split(uint32_t a, uint32_t b, std::vector<std::pair<uint32_t, uint32_t>>& out) const {
        if (apartBoxes(a, b)) return;
        if (!descend(a, b, [&](uint32_t x, uint32_t y) { out.emplace_back(x, y); })) out.emplace_back(a, b);
    }

    void join(uint32_t a, uint32_t b) {
        if (maybe_.load(std::memory_order_relaxed) || apartBoxes(a, b)) return;
        if (descend(a, b, [&](uint32_t x, uint32_t y) { join(x, y); })) return;
        const TriangleTree::Node &na = node(a), &nb = node(b);
        for (uint32_t i = na.first; i < na.first + na.count; ++i)
            for (uint32_t j = a == b ? i + 1 : nb.first; j < nb.first + nb.count; ++j)
                test(tree_.order[i], tree_.order[j]);
    }

    void test(uint32_t s, uint32_t t) {
        if (meet(boxes_[s], boxes_[t]) && !apart(s, t)) maybe_.store(true, std::memory_order_relaxed);
    }

    bool apart(uint32_t s, uint32_t t) const {
        const uint32_t* vs = &indices_[3 * size_t(s)];
        const uint32_t* vt = &indices_[3 * size_t(t)];
        // Where each corner of s is among the corners of t.
        int at[3] = {-1, -1, -1}, shared = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (vs[i] == vt[j]) at[i] = j, ++shared;
        auto p = [&](uint32_t v) -> const P3& { return points_[v]; };
        if (shared == 0) {
            const P3 a[3] = {p(vs[0]), p(vs[1]), p(vs[2])}, b[3] = {p(vt[0]), p(vt[1]), p(vt[2])};
            return apartDisjoint(a, b);
        }
        if (shared == 1) {
            const int i = at[0] >= 0 ? 0 : at[1] >= 0 ? 1 : 2, j = at[i];
            const P3 a[3] = {p(vs[i]), p(vs[(i + 1) % 3]), p(vs[(i + 2) % 3])};
            const P3 b[3] = {p(vt[j]), p(vt[(j + 1) % 3]), p(vt[(j + 2) % 3])};
            return apartAtVertex(a, b);
        }
        if (shared == 2) {
            const int free = at[0] < 0 ? 0 : at[1] < 0 ? 1 : 2;
            int otherFree = 0;
            for (int j = 0; j < 3; ++j)
                if (vt[j] != vs[(free + 1) % 3] && vt[j] != vs[(free + 2) % 3]) otherFree = j;
            return apartAtEdge(p(vs[(free + 1) % 3]), p(vs[(free + 2) % 3]), p(vs[free]), p(vt[otherFree]));
        }
        return false;  // the same three corners twice
    }

    const std::vector<P3>& points_;
    const std::vector<uint32_t>& indices_;
    const FreshVector<LooseBox>& boxes_;
    const TriangleTree& tree_;
    std::atomic<bool> maybe_{false};
};

}  // namespace

bool mayCrossItself(const Solid& solid) {
    const Solid::Impl& impl = solid.impl();
    const Mesh& m = impl.mesh;
    const size_t nv = m.vertexCount(), nt = m.triangleCount();
    if (nt >= UINT32_MAX / 4) return true;
    const bool exact = impl.exact.size() == m.positions.size();
    std::vector<P3> points(nv);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nv, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t v = r.begin(); v < r.end(); ++v)
            points[v] = exact ? P3{impl.exact[3 * v], impl.exact[3 * v + 1], impl.exact[3 * v + 2]}
                              : P3{m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
    });
    // A triangle without area is left to the full check, which has its own
    // view of such faces.
    std::atomic<bool> flat{false};
    FreshVector<LooseBox> boxes;
    resizeLarge(boxes, nt);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nt, 1 << 12), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t t = r.begin(); t < r.end(); ++t) {
            const P3 &a = points[m.indices[3 * t]], &b = points[m.indices[3 * t + 1]], &c = points[m.indices[3 * t + 2]];
            if (crossLeadSign(a, b, a, c) == 0) flat.store(true, std::memory_order_relaxed);
            boxes[t] = triangleBox(a, b, c, 0);
        }
    });
    if (flat.load()) return true;
    TriangleTree tree;
    tree.build(boxes, 0, uint32_t(nt));
    return !SelfCheck(points, m.indices, boxes, tree).allApart();
}

}  // namespace gw::boolean
