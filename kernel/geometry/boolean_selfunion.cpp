// A solid whose surface crosses itself, resolved to the region its surface
// winds round a positive number of times: the union of its overlapping
// parts. The surface is split where it crosses itself (each sheet refined
// along the crossing curves, which become edges of both), the split faces
// fall into patches between those curves, and one exact ray from each patch
// counts how often the rest of the surface winds round it. A face whose
// outer side has winding 0 and inner side winding 1 bounds the region; every
// other face lies inside it (or in a region of no metal) and goes.
#include "kernel/geometry/solid_cgal.h"

#include <CGAL/Polygon_mesh_processing/repair_degeneracies.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/union_find.h"

namespace gw::boolean {

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using namespace solidcgal;

// Directions for the rays, none along an axis or a simple diagonal.
constexpr double kRays[][3] = {
    {0.5377069, 0.3183099, 0.7808688},   {-0.6169925, 0.4810925, 0.6226498}, {0.2911215, -0.8735213, 0.3901483},
    {-0.4218376, -0.3302761, -0.8443186}, {0.8660887, 0.1218469, -0.4848176}, {-0.1303251, 0.9171337, -0.3765411},
    {0.7071422, -0.5773891, -0.4082107}, {-0.9258201, -0.2672612, 0.2672612},
};

// The split surface as plain faces on welded points.
struct Split {
    std::vector<P3> points;
    std::vector<uint32_t> tri;     // 3 point numbers a face
    std::vector<SolidId> ids;      // provenance of each face
    std::vector<uint32_t> patch;   // patch of each face
    size_t patches = 0;
};

enum class Hit { None, Exit, Enter, Unsure };

// Whether the segment o-e passes through triangle a, b, c, and which way:
// Exit when o lies behind the triangle (inside of it) and e in front.
Hit crossing(const P3& a, const P3& b, const P3& c, const P3& o, const P3& e) {
    const int so = orient3dExact(a, b, c, o), se = orient3dExact(a, b, c, e);
    if ((so > 0 && se > 0) || (so < 0 && se < 0)) return Hit::None;
    const int s0 = orient3dExact(o, e, a, b), s1 = orient3dExact(o, e, b, c), s2 = orient3dExact(o, e, c, a);
    if ((s0 > 0 || s1 > 0 || s2 > 0) && (s0 < 0 || s1 < 0 || s2 < 0)) return Hit::None;
    // The segment's line meets the closed triangle: a hit through its
    // inside, or one on an edge, a corner or in its plane, which no one
    // direction settles.
    if (so == 0 || se == 0 || s0 == 0 || s1 == 0 || s2 == 0) return Hit::Unsure;
    return so > 0 ? Hit::Exit : Hit::Enter;
}

class Winding {
public:
    explicit Winding(const Split& s) : s_(s) {
        const size_t n = s.tri.size() / 3;
        resizeLarge(boxes_, n);
        for (size_t t = 0; t < n; ++t) boxes_[t] = triangleBox(at(t, 0), at(t, 1), at(t, 2), 0);
        tree_.build(boxes_, 0, uint32_t(n));
        BoundingBox all;
        for (const P3& p : s.points) all.grow(Point3{p.x, p.y, p.z});
        const double dx = all.max.x - all.min.x, dy = all.max.y - all.min.y, dz = all.max.z - all.min.z;
        reach_ = 2 * std::sqrt(dx * dx + dy * dy + dz * dz) + 1;
    }

    // How often the surface winds round the points just in front of face
    // f (on the side its normal points to): false when no ray gave a sure
    // count.
    bool outside(uint32_t f, int& winding) const {
        const P3 &a = at(f, 0), &b = at(f, 1), &c = at(f, 2);
        const P3 o{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
        for (const auto& d : kRays) {
            const P3 e{o.x + reach_ * d[0], o.y + reach_ * d[1], o.z + reach_ * d[2]};
            const int side = orient3dExact(a, b, c, e);
            if (side == 0 || !cast(f, o, e, winding)) continue;
            // A ray that leaves f through its back counts the points just
            // behind f, where the surface winds once more (f itself is not
            // among the faces it crossed).
            if (side > 0) --winding;
            return true;
        }
        return false;
    }

private:
    const P3& at(size_t t, int k) const { return s_.points[s_.tri[3 * t + k]]; }

    bool cast(uint32_t own, const P3& o, const P3& e, int& winding) const {
        const LooseBox seg = looseBox(std::min(o.x, e.x), std::min(o.y, e.y), std::min(o.z, e.z), std::max(o.x, e.x),
                                      std::max(o.y, e.y), std::max(o.z, e.z));
        const double oc[3] = {o.x, o.y, o.z}, dc[3] = {e.x - o.x, e.y - o.y, e.z - o.z};
        // Whether the segment may meet the box: a slab test, widened a
        // little so rounding never drops a box it passes through.
        auto mayMeet = [&](const LooseBox& box) {
            if (!meet(box, seg)) return false;
            double t0 = 0, t1 = 1;
            for (int k = 0; k < 3; ++k) {
                if (dc[k] == 0) continue;
                double ta = (box.lo[k] - oc[k]) / dc[k], tb = (box.hi[k] - oc[k]) / dc[k];
                if (ta > tb) std::swap(ta, tb);
                t0 = std::max(t0, ta - 1e-9);
                t1 = std::min(t1, tb + 1e-9);
            }
            return t0 <= t1;
        };
        int sum = 0;
        std::vector<uint32_t> stack{0};
        while (!stack.empty()) {
            const TriangleTree::Node& node = tree_.nodes[stack.back()];
            stack.pop_back();
            if (!mayMeet(node.box)) continue;
            if (node.count == 0) {
                stack.push_back(node.left);
                stack.push_back(node.right);
                continue;
            }
            for (uint32_t i = node.first; i < node.first + node.count; ++i) {
                const uint32_t t = tree_.order[i];
                if (t == own || !mayMeet(boxes_[t])) continue;
                switch (crossing(at(t, 0), at(t, 1), at(t, 2), o, e)) {
                    case Hit::None: break;
                    case Hit::Exit: ++sum; break;
                    case Hit::Enter: --sum; break;
                    case Hit::Unsure: return false;
                }
            }
        }
        winding = sum;
        return true;
    }

    const Split& s_;
    FreshVector<LooseBox> boxes_;
    TriangleTree tree_;
    double reach_ = 1;
};

// The surface split along its crossing curves, the faces of each sheet
// joined into patches across every edge that is not on such a curve.
bool split(const Solid& solid, Split& out) {
    SurfaceMesh sm;
    FaceIds ids = toSurfaceMesh(solid.impl(), sm);
    // Faces without area (zero-length edges, needles, as earlier booleans
    // leave them) are collapsed first: the refinement cannot cut them.
    bool degenerate = false;
    for (const Face f : sm.faces()) degenerate = degenerate || PMP::is_degenerate_triangle_face(f, sm);
    if (degenerate) {
        if (!PMP::remove_degenerate_faces(sm)) return false;
        sm.collect_garbage();
        if (!CGAL::is_closed(sm)) return false;
        ids = sm.property_map<Face, SolidId>("f:solid_id").first;
        for (const Face f : sm.faces())
            if (PMP::is_degenerate_triangle_face(f, sm)) return false;
    }
    auto onCurve = sm.add_property_map<SurfaceMesh::Edge_index, bool>("e:on_crossing", false).first;
    IdVisitor visitor;
    visitor.track(sm, ids);
    PMP::experimental::autorefine(sm, CGAL::parameters::edge_is_constrained_map(onCurve).visitor(visitor));
    if (!CGAL::is_closed(sm)) return false;
    sm.collect_garbage();
    ids = sm.property_map<Face, SolidId>("f:solid_id").first;
    onCurve = sm.property_map<SurfaceMesh::Edge_index, bool>("e:on_crossing").first;

    // The sheets meet along the curves in points of their own: one point
    // for each position joins them.
    std::map<std::tuple<double, double, double>, uint32_t> byPosition;
    std::vector<uint32_t> pointOf(sm.num_vertices(), UINT32_MAX);
    for (const auto v : sm.vertices()) {
        const auto& p = sm.point(v);
        const auto [it, made] = byPosition.try_emplace({p.x(), p.y(), p.z()}, uint32_t(out.points.size()));
        if (made) out.points.push_back({p.x(), p.y(), p.z()});
        pointOf[v.idx()] = it->second;
    }
    std::vector<uint32_t> row(sm.num_faces(), UINT32_MAX);
    for (const Face f : sm.faces()) {
        row[f.idx()] = uint32_t(out.ids.size());
        for (const auto v : CGAL::vertices_around_face(sm.halfedge(f), sm)) out.tri.push_back(pointOf[v.idx()]);
        out.ids.push_back(ids[f] == kUnknownId ? 0 : ids[f]);
    }
    UnionFind sets(out.ids.size());
    for (const auto e : sm.edges()) {
        if (onCurve[e]) continue;
        const Face f = sm.face(sm.halfedge(e)), g = sm.face(sm.opposite(sm.halfedge(e)));
        if (f != SurfaceMesh::null_face() && g != SurfaceMesh::null_face())
            sets.attach(row[f.idx()], sets.root(row[g.idx()]));
    }
    std::vector<uint32_t> label(out.ids.size(), UINT32_MAX);
    out.patch.resize(out.ids.size());
    for (size_t f = 0; f < out.ids.size(); ++f) {
        uint32_t& l = label[sets.root(uint32_t(f))];
        if (l == UINT32_MAX) l = uint32_t(out.patches++);
        out.patch[f] = l;
    }
    return true;
}

double area2(const Split& s, size_t f) {
    const P3 &a = s.points[s.tri[3 * f]], &b = s.points[s.tri[3 * f + 1]], &c = s.points[s.tri[3 * f + 2]];
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    return nx * nx + ny * ny + nz * nz;
}

}  // namespace

bool resolveSelfCrossing(const Solid& solid, Solid& result) {
    if (!solid.ok() || solid.volume() < 0) return false;
    const size_t nt = solid.impl().mesh.triangleCount();
    if (nt == 0 || nt >= UINT32_MAX / 8) return false;
    Split s;
    try {
        if (!split(solid, s)) return false;
    } catch (const std::exception&) {
        return false;
    }
    const size_t faces = s.ids.size();

    // The faces of each patch, largest first: one sure ray from any of
    // them answers for the whole patch.
    std::vector<uint32_t> order(faces);
    for (size_t f = 0; f < faces; ++f) order[f] = uint32_t(f);
    std::vector<double> size(faces);
    for (size_t f = 0; f < faces; ++f) size[f] = area2(s, f);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return s.patch[a] != s.patch[b] ? s.patch[a] < s.patch[b] : size[a] > size[b];
    });
    const Winding winding(s);
    std::vector<uint8_t> keepPatch(s.patches, 0);
    constexpr size_t kTries = 8;
    for (size_t i = 0; i < faces;) {
        const uint32_t p = s.patch[order[i]];
        size_t end = i;
        while (end < faces && s.patch[order[end]] == p) ++end;
        bool known = false;
        for (size_t j = i; j < end && j < i + kTries && !known; ++j) {
            if (!(size[order[j]] > 0)) break;
            int w = 0;
            if (winding.outside(order[j], w)) {
                known = true;
                // Winding w in front of the face, w + 1 behind it.
                keepPatch[p] = w == 0;
            }
        }
        if (!known) return false;
        i = end;
    }

    // The kept faces must close: every edge used once each way.
    std::vector<std::pair<uint64_t, int>> edges;
    std::vector<uint32_t> kept;
    for (size_t f = 0; f < faces; ++f) {
        if (!keepPatch[s.patch[f]]) continue;
        kept.push_back(uint32_t(f));
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = s.tri[3 * f + k], b = s.tri[3 * f + (k + 1) % 3];
            if (a == b) return false;
            edges.emplace_back(uint64_t(std::min(a, b)) << 32 | std::max(a, b), a < b ? 1 : -1);
        }
    }
    if (kept.empty()) return false;
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size(); i += 2)
        if (i + 1 >= edges.size() || edges[i].first != edges[i + 1].first || edges[i].second + edges[i + 1].second != 0 ||
            (i + 2 < edges.size() && edges[i + 2].first == edges[i].first))
            return false;

    Mesh mesh;
    std::vector<double> exact;
    std::vector<SolidId> ids;
    std::vector<uint32_t> number(s.points.size(), UINT32_MAX);
    for (const uint32_t f : kept) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = s.tri[3 * f + k];
            if (number[v] == UINT32_MAX) {
                number[v] = uint32_t(mesh.positions.size() / 3);
                for (const double c : {s.points[v].x, s.points[v].y, s.points[v].z}) {
                    mesh.positions.push_back(float(c));
                    exact.push_back(c);
                }
            }
            mesh.indices.push_back(number[v]);
        }
        ids.push_back(s.ids[f]);
    }
    Solid out = makeSolid(std::move(mesh), std::move(ids), 0, std::move(exact));
    if (!out.ok() || !(out.volume() > 0)) return false;
    // Rounding the crossing points to doubles must not have left the
    // surface crossing itself anew.
    if (out.crossesItself()) return false;
    result = std::move(out);
    return true;
}

}  // namespace gw::boolean
