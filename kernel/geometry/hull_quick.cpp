// The convex hull of a large point set by quickhull: each point waits
// outside one hull triangle; the furthest point of a triangle is added by
// replacing every triangle it sees with a fan to the horizon, and the
// waiting points of the replaced triangles move to the fan or drop inside.
//
// Whether a point lies outside a triangle's plane is decided exactly (a
// floating-point filter, then the exact orientation test for the rare close
// calls), and only points strictly outside count, so coplanar and repeated
// points never disturb the hull. Every structure lives in flat arrays: dead
// triangles are reused, waiting points are chained through one array.
// Large sets first lose the points strictly inside the hull of a few
// extreme points, which a mesh's inner side often fills.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

#include "kernel/base/large_buffer.h"
#include "kernel/geometry/boolean_predicates.h"
#include "kernel/geometry/solid.h"
#include "kernel/geometry/solid_impl.h"

namespace gw {

namespace {

using boolean::P3;
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// 72 bytes: a million-triangle hull makes millions of these, and every one
// made is a fresh line of memory written.
struct Tri {
    uint32_t v[3];   // v[0] is kNone once the triangle is replaced
    uint32_t nb[3];  // the triangle across edge (v[i], v[i+1])
    double n[3];     // (v1 - v0) x (v2 - v0)
    double scale;    // the largest magnitude of the products in n, bounding its rounding
    uint32_t head = kNone;      // first waiting point
    uint32_t furthest = kNone;  // the waiting point furthest out
    float best = 0;             // how far out it is (only to choose it)
    uint32_t stamp = 0;
    bool alive() const { return v[0] != kNone; }
};

class QuickHull {
public:
    // The triangle store is written fresh as the hull grows: tens of
    // megabytes for a million points, in huge pages where the system gives
    // them, as mapping fresh pages one by one costs more than the hulling.
    explicit QuickHull(const std::vector<P3>& pts) : p_(pts) {
        assignLarge(next_, pts.size(), kNone);
        reserveLarge(t_, 2 * pts.size() + 16);
    }

    // False when the points span no volume.
    bool run() {
        if (!simplex()) return false;
        while (!work_.empty()) {
            const uint32_t t = work_.back();
            work_.pop_back();
            if (!t_[t].alive() || t_[t].head == kNone) continue;
            add(t_[t].furthest, t);
        }
        return true;
    }

    // The living triangles as corner numbers into the points.
    std::vector<std::array<uint32_t, 3>> triangles() const {
        std::vector<std::array<uint32_t, 3>> out;
        for (const Tri& t : t_)
            if (t.alive()) out.push_back({t.v[0], t.v[1], t.v[2]});
        return out;
    }

    // The living triangles as three float corners each, outward, appended
    // to corners: a mesh with corners of its own per triangle, as a faceted
    // record wants them. Returns the signed volume of those corners.
    double corners(std::vector<std::array<float, 3>>& out) const {
        const size_t alive = t_.size() - free_.size();
        reserveLarge(out, out.size() + 3 * alive);
        double sum = 0;
        for (const Tri& t : t_) {
            if (!t.alive()) continue;
            Vector3 c[3];
            for (int k = 0; k < 3; ++k) {
                const P3& p = p_[t.v[k]];
                const std::array<float, 3> f{float(p.x), float(p.y), float(p.z)};
                out.push_back(f);
                c[k] = {double(f[0]), double(f[1]), double(f[2])};
            }
            sum += dot(c[0], cross(c[1], c[2]));
        }
        return sum / 6.0;
    }

    Mesh mesh() const {
        Mesh m;
        const size_t alive = t_.size() - free_.size();
        m.indices.reserve(3 * alive);
        m.positions.reserve(3 * (alive / 2 + 2));
        std::vector<uint32_t> index(p_.size(), kNone);
        for (const Tri& t : t_) {
            if (!t.alive()) continue;
            uint32_t c[3];
            for (int k = 0; k < 3; ++k) {
                uint32_t& slot = index[t.v[k]];
                if (slot == kNone) slot = m.addVertex(p_[t.v[k]].x, p_[t.v[k]].y, p_[t.v[k]].z);
                c[k] = slot;
            }
            m.addTri(c[0], c[1], c[2]);
        }
        return m;
    }

private:
    const std::vector<P3>& p_;
    std::vector<uint32_t> next_;  // chains of waiting points
    std::vector<Tri> t_;
    std::vector<uint32_t> free_;
    std::vector<uint32_t> work_;
    uint32_t stamp_ = 0;
    // per add: the seen triangles, the horizon fan, and the fan triangle
    // starting at each horizon vertex
    std::vector<uint32_t> seen_, fan_, stack_;
    std::vector<uint32_t> fanFrom_;
    struct HorizonEdge {
        uint32_t a, b, across;  // a to b as the seen triangle runs; the hidden one across
    };

    // How far point q lies out of triangle t's plane (scaled); exactly 0 or
    // below when it is not strictly outside.
    double outside(const Tri& t, uint32_t q) const {
        const P3& a = p_[t.v[0]];
        const P3& x = p_[q];
        const double dx = x.x - a.x, dy = x.y - a.y, dz = x.z - a.z;
        const double d = t.n[0] * dx + t.n[1] * dy + t.n[2] * dz;
        const double bound = 1e-14 * t.scale * (std::fabs(dx) + std::fabs(dy) + std::fabs(dz));
        if (d > bound) return d;
        if (d < -bound) return 0;
        // The orientation test is positive below the plane.
        return boolean::orient3dExact(a, p_[t.v[1]], p_[t.v[2]], x) < 0 ? std::max(d, 1e-300) : 0;
    }

    uint32_t make(uint32_t a, uint32_t b, uint32_t c) {
        uint32_t id;
        if (!free_.empty()) {
            id = free_.back();
            free_.pop_back();
        } else {
            id = uint32_t(t_.size());
            t_.emplace_back();
        }
        Tri& t = t_[id];
        t = Tri{};
        t.v[0] = a;
        t.v[1] = b;
        t.v[2] = c;
        t.nb[0] = t.nb[1] = t.nb[2] = kNone;
        const P3 &pa = p_[a], &pb = p_[b], &pc = p_[c];
        const double ux = pb.x - pa.x, uy = pb.y - pa.y, uz = pb.z - pa.z;
        const double wx = pc.x - pa.x, wy = pc.y - pa.y, wz = pc.z - pa.z;
        t.n[0] = uy * wz - uz * wy;
        t.n[1] = uz * wx - ux * wz;
        t.n[2] = ux * wy - uy * wx;
        t.scale = std::max({std::fabs(uy * wz) + std::fabs(uz * wy), std::fabs(uz * wx) + std::fabs(ux * wz),
                            std::fabs(ux * wy) + std::fabs(uy * wx)});
        return id;
    }

    void wait(uint32_t t, uint32_t q, double d) {
        Tri& tri = t_[t];
        if (tri.head == kNone) work_.push_back(t);
        next_[q] = tri.head;
        tri.head = q;
        if (d > tri.best) {
            tri.best = float(d);
            tri.furthest = q;
        }
    }

    static int edgeTo(const Tri& t, uint32_t other) {
        for (int k = 0; k < 3; ++k)
            if (t.nb[k] == other) return k;
        return -1;
    }

    bool simplex() {
        const size_t n = p_.size();
        if (n < 4) return false;
        // Two points far apart among the extremes along the axes.
        uint32_t ext[6] = {0, 0, 0, 0, 0, 0};
        for (uint32_t i = 1; i < n; ++i) {
            const P3& q = p_[i];
            if (q.x < p_[ext[0]].x) ext[0] = i;
            if (q.x > p_[ext[1]].x) ext[1] = i;
            if (q.y < p_[ext[2]].y) ext[2] = i;
            if (q.y > p_[ext[3]].y) ext[3] = i;
            if (q.z < p_[ext[4]].z) ext[4] = i;
            if (q.z > p_[ext[5]].z) ext[5] = i;
        }
        auto dist2 = [&](uint32_t i, uint32_t j) {
            const double dx = p_[i].x - p_[j].x, dy = p_[i].y - p_[j].y, dz = p_[i].z - p_[j].z;
            return dx * dx + dy * dy + dz * dz;
        };
        uint32_t a = ext[0], b = ext[1];
        for (int i = 0; i < 6; ++i)
            for (int j = i + 1; j < 6; ++j)
                if (dist2(ext[i], ext[j]) > dist2(a, b)) a = ext[i], b = ext[j];
        if (!(dist2(a, b) > 0)) return false;
        // The point furthest from the line ab, then from the plane abc.
        uint32_t c = kNone;
        double far = 0;
        const P3 &pa = p_[a], &pb = p_[b];
        const double ux = pb.x - pa.x, uy = pb.y - pa.y, uz = pb.z - pa.z;
        for (uint32_t i = 0; i < n; ++i) {
            const double wx = p_[i].x - pa.x, wy = p_[i].y - pa.y, wz = p_[i].z - pa.z;
            const double cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
            const double d = cx * cx + cy * cy + cz * cz;
            if (d > far) far = d, c = i;
        }
        // far > 0 in doubles may still be collinear exactly: then any point
        // off the line will do.
        if (c == kNone || boolean::crossLeadSign(pa, pb, pa, p_[c]) == 0) {
            c = kNone;
            for (uint32_t i = 0; i < n && c == kNone; ++i)
                if (boolean::crossLeadSign(pa, pb, pa, p_[i]) != 0) c = i;
            if (c == kNone) return false;
        }
        uint32_t d = kNone;
        far = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const int o = boolean::orient3dExact(pa, pb, p_[c], p_[i]);
            if (o == 0) continue;
            const P3& pc = p_[c];
            const double vx = pc.x - pa.x, vy = pc.y - pa.y, vz = pc.z - pa.z;
            const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            const double h = std::fabs(nx * (p_[i].x - pa.x) + ny * (p_[i].y - pa.y) + nz * (p_[i].z - pa.z));
            if (d == kNone || h > far) far = h, d = i;
        }
        if (d == kNone) return false;
        // d below the plane of a, b, c: those three face away from it.
        if (boolean::orient3dExact(pa, pb, p_[c], p_[d]) < 0) std::swap(a, b);
        const uint32_t t0 = make(a, b, c), t1 = make(a, d, b), t2 = make(b, d, c), t3 = make(c, d, a);
        // edges: t0 (a,b)|(b,c)|(c,a); t1 (a,d)|(d,b)|(b,a); t2 (b,d)|(d,c)|(c,b); t3 (c,d)|(d,a)|(a,c)
        t_[t0].nb[0] = t1, t_[t0].nb[1] = t2, t_[t0].nb[2] = t3;
        t_[t1].nb[0] = t3, t_[t1].nb[1] = t2, t_[t1].nb[2] = t0;
        t_[t2].nb[0] = t1, t_[t2].nb[1] = t3, t_[t2].nb[2] = t0;
        t_[t3].nb[0] = t2, t_[t3].nb[1] = t1, t_[t3].nb[2] = t0;
        const uint32_t first[4] = {t0, t1, t2, t3};
        for (uint32_t i = 0; i < n; ++i) {
            if (i == a || i == b || i == c || i == d) continue;
            for (uint32_t t : first) {
                const double o = outside(t_[t], i);
                if (o > 0) {
                    wait(t, i, o);
                    break;
                }
            }
        }
        assignLarge(fanFrom_, n, kNone);
        return true;
    }

    void add(uint32_t q, uint32_t start) {
        ++stamp_;
        seen_.clear();
        fan_.clear();
        stack_.clear();
        // The triangles q sees, flooded from the one it waits on; each edge
        // to a triangle it does not see gets a fan triangle.
        t_[start].stamp = stamp_;
        stack_.push_back(start);
        std::vector<HorizonEdge>& horizon = horizon_;
        horizon.clear();
        while (!stack_.empty()) {
            const uint32_t t = stack_.back();
            stack_.pop_back();
            seen_.push_back(t);
            for (int k = 0; k < 3; ++k) {
                const uint32_t o = t_[t].nb[k];
                if (t_[o].stamp == stamp_) continue;
                if (outside(t_[o], q) > 0) {
                    t_[o].stamp = stamp_;
                    stack_.push_back(o);
                } else {
                    horizon.push_back({t_[t].v[k], t_[t].v[(k + 1) % 3], o});
                }
            }
        }
        // A hidden triangle is tested again from each seen neighbour, with
        // the same answer, so it may border the horizon on several edges.
        for (const uint32_t t : seen_) t_[t].v[0] = kNone;
        for (const HorizonEdge& e : horizon) {
            const uint32_t f = make(e.a, e.b, q);
            fan_.push_back(f);
            t_[f].nb[0] = e.across;
            Tri& g = t_[e.across];
            for (int k = 0; k < 3; ++k)
                if (g.v[k] == e.b && g.v[(k + 1) % 3] == e.a) g.nb[k] = f;
            fanFrom_[e.a] = f;
        }
        for (const uint32_t f : fan_) {
            Tri& t = t_[f];
            // edge (b, q) meets the fan triangle starting at b; (q, a) the
            // one ending at a, whose own edge (b', q) points back here.
            t.nb[1] = fanFrom_[t.v[1]];
            t_[t.nb[1]].nb[2] = f;
        }
        // Waiting points of the seen triangles move to the fan or drop inside.
        // Points of one triangle lie close together, so the search starts at
        // the fan triangle that took the last one.
        const size_t fanSize = fan_.size();
        size_t last = 0;
        for (const uint32_t t : seen_) {
            uint32_t q2 = t_[t].head;
            while (q2 != kNone) {
                const uint32_t after = next_[q2];
                if (q2 != q)
                    for (size_t k = 0, i = last; k < fanSize; ++k, i = i + 1 == fanSize ? 0 : i + 1) {
                        const uint32_t f = fan_[i];
                        const double o = outside(t_[f], q2);
                        if (o > 0) {
                            wait(f, q2, o);
                            last = i;
                            break;
                        }
                    }
                q2 = after;
            }
            t_[t].head = kNone;
            free_.push_back(t);
        }
    }

    std::vector<HorizonEdge> horizon_;
};

// The points not strictly inside the hull of the extreme points along 26
// directions (to the faces, edges and corners of a cube): what is cut away
// lies inside the final hull and can be no corner of it. The test is
// conservative (a point must clear every plane by a margin far above the
// rounding), so an undecided point is kept; the extreme points themselves
// are never strictly inside and stay.
std::vector<P3> withoutInterior(const std::vector<P3>& pts) {
    if (pts.size() < 1024) return pts;
    std::vector<P3> extremes;
    double lo[3] = {pts[0].x, pts[0].y, pts[0].z}, hi[3] = {lo[0], lo[1], lo[2]};
    {
        std::vector<std::array<double, 3>> dir;
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j)
                for (int k = -1; k <= 1; ++k)
                    if (i != 0 || j != 0 || k != 0) dir.push_back({double(i), double(j), double(k)});
        const size_t nd = dir.size();
        std::vector<uint32_t> best(nd, 0);
        std::vector<double> far(nd, -std::numeric_limits<double>::infinity());
        for (uint32_t q = 0; q < pts.size(); ++q) {
            const P3& p = pts[q];
            lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
            lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
            lo[2] = std::min(lo[2], p.z), hi[2] = std::max(hi[2], p.z);
            for (size_t e = 0; e < nd; ++e) {
                const double h = dir[e][0] * p.x + dir[e][1] * p.y + dir[e][2] * p.z;
                if (h > far[e]) far[e] = h, best[e] = q;
            }
        }
        std::vector<uint32_t> chosen = best;
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
        for (const uint32_t q : chosen) extremes.push_back(pts[q]);
    }
    QuickHull small(extremes);
    if (!small.run()) return pts;

    // Planes n.x <= c of the small hull, from its corners in doubles. A
    // sliver face has a plane too uncertain to cut by: then nothing is cut.
    const double size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    const double reach = std::max({std::fabs(lo[0]), std::fabs(lo[1]), std::fabs(lo[2]), std::fabs(hi[0]),
                                   std::fabs(hi[1]), std::fabs(hi[2])});
    if (!(size > 0) || !std::isfinite(size) || !std::isfinite(reach)) return pts;
    struct Plane {
        double n[3], c;
    };
    std::vector<Plane> planes;
    for (const auto& t : small.triangles()) {
        const P3 &a = extremes[t[0]], &b = extremes[t[1]], &c = extremes[t[2]];
        const Vector3 u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
        Vector3 n = cross(u, w);
        if (!(n.length() > 1e-3 * u.length() * w.length()) || !n.unitize()) return pts;
        planes.push_back({{n.x, n.y, n.z}, n.x * a.x + n.y * a.y + n.z * a.z});
    }
    // Far above the rounding of the planes and of the products below.
    const double margin = 1e-9 * (reach + size);

    // Neighbouring points tend to clear the same plane: the search starts
    // at the one the last kept point cleared.
    std::vector<P3> kept;
    reserveLarge(kept, pts.size());
    const size_t np = planes.size();
    size_t last = 0;
    for (const P3& p : pts) {
        for (size_t k = 0, i = last; k < np; ++k, i = i + 1 == np ? 0 : i + 1) {
            const Plane& pl = planes[i];
            if (pl.n[0] * p.x + pl.n[1] * p.y + pl.n[2] * p.z > pl.c - margin) {
                kept.push_back(p);
                last = i;
                break;
            }
        }
    }
    return kept;
}

// Runs the hull of the points and hands it to take; Ok without calling
// take when the points span no volume.
template <typename Take>
Solid::Status withHull(std::span<const Point3> points, Take&& take) {
    try {
        std::vector<P3> pts;
        reserveLarge(pts, points.size());
        for (const Point3& p : points) {
            if (!p.isFinite()) return Solid::Status::NonFiniteVertex;
            pts.push_back({p.x, p.y, p.z});
        }
        if (pts.size() >= kNone) return Solid::Status::ResultTooLarge;
        pts = withoutInterior(pts);
        QuickHull qh(pts);
        if (qh.run()) take(qh);
        return Solid::Status::Ok;
    } catch (const std::exception&) {
        return Solid::Status::Failed;
    }
}

}  // namespace

Solid quickHull(std::span<const Point3> points) {
    Solid out;
    const Solid::Status status = withHull(points, [&](const QuickHull& qh) {
        Mesh mesh = qh.mesh();
        // A hull so thin that single precision folds it has no usable
        // volume and counts as flat.
        if (mesh.signedVolume() > 0) out = makeSolid(std::move(mesh), newSolidId());
    });
    return status == Solid::Status::Ok ? out : failedSolid(status);
}

Solid::Status quickHullCorners(std::span<const Point3> points, std::vector<std::array<float, 3>>& corners) {
    corners.clear();
    const Solid::Status status = withHull(points, [&](const QuickHull& qh) {
        if (!(qh.corners(corners) > 0)) corners.clear();
    });
    if (status != Solid::Status::Ok) corners.clear();
    return status;
}

}  // namespace gw
