// The bezel's faces laid out from its outlines: the wall's outside, the
// seat and the hole as vertical faces, the lip, the ledge and the foot as
// flat ones, and the slots' walls, each an L of the wall's full height on
// the outside and the ledge's height on the inside.
#include "kernel/jewelry/settings/bezel_brep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>

#include "kernel/base/plane.h"
#include "kernel/geometry/triangulate.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/plane_surface.h"

namespace gw {

namespace {

using Polygon = std::vector<Point2>;

double cross2(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }
double orient(const Point2& a, const Point2& b, const Point2& c) { return cross2(b - a, c - a); }

double signedArea(const Polygon& p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) a += cross2(p[i] - Point2{}, p[(i + 1) % p.size()] - Point2{});
    return a / 2;
}

// The wall's outline as its faces run: a run of corners that each turn by
// under a degree and stay within 1e-5 mm of the straight line between the
// corners either side is one flat face (the corners are dropped); the first
// corner always starts a face, as the outline's curve starts there. Then
// corners where the outline runs exactly straight on are dropped too, as the
// faces either side lie in one plane.
Polygon asTheWallRuns(const Polygon& in) {
    const size_t n = in.size();
    const double cosDegree = std::cos(std::numbers::pi / 180);
    std::vector<size_t> breaks{0};
    for (size_t i = 1; i < n; ++i) {
        const Vector2 e1 = in[i] - in[i - 1], e2 = in[(i + 1) % n] - in[i];
        const double l = e1.length() * e2.length();
        if (!(l > 0) || (e1.x * e2.x + e1.y * e2.y) / l < cosDegree) breaks.push_back(i);
    }
    Polygon p;
    for (size_t k = 0; k < breaks.size(); ++k) {
        const size_t a = breaks[k], b = k + 1 < breaks.size() ? breaks[k + 1] : n;
        const Point2 &from = in[a], &to = in[b % n];
        bool straight = distance(from, to) > 0;
        for (size_t i = a + 1; i < b && straight; ++i) {
            const Vector2 chord = to - from, d = in[i] - from;
            const double t = std::clamp((d.x * chord.x + d.y * chord.y) / chord.lengthSquared(), 0.0, 1.0);
            straight = distance(in[i], from + chord * t) <= 1e-5;
        }
        p.push_back(from);
        if (!straight) p.insert(p.end(), in.begin() + std::ptrdiff_t(a + 1), in.begin() + std::ptrdiff_t(b));
    }
    bool dropped = true;
    while (dropped && p.size() > 3) {
        dropped = false;
        for (size_t i = 0; i < p.size() && p.size() > 3; ++i) {
            const Point2& a = p[(i + p.size() - 1) % p.size()];
            const Point2& c = p[(i + 1) % p.size()];
            const Vector2 e1 = p[i] - a, e2 = c - p[i];
            if (std::fabs(cross2(e1, e2)) <= 1e-12 * e1.length() * e2.length() && e1.x * e2.x + e1.y * e2.y > 0) {
                p.erase(p.begin() + std::ptrdiff_t(i));
                dropped = true;
            }
        }
    }
    return p;
}

// Whether the closed segments ab and cd meet; near misses count as meeting.
bool segmentsMeet(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
    const double scale = std::max({(b - a).length(), (d - c).length(), 1e-9});
    const double eps = 1e-10 * scale * scale;
    const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    auto apart = [&](double p, double q) { return (p > eps && q > eps) || (p < -eps && q < -eps); };
    if (apart(o1, o2) || apart(o3, o4)) return false;
    // Both pairs straddle (or touch): they meet unless collinear and apart.
    const double lo = -1e-9 * scale, hi = 1 + 1e-9 * scale;
    const Vector2 ab = b - a;
    const double len2 = ab.x * ab.x + ab.y * ab.y;
    if (std::fabs(o1) <= eps && std::fabs(o2) <= eps && len2 > 0) {
        const double t0 = ((c - a).x * ab.x + (c - a).y * ab.y) / len2;
        const double t1 = ((d - a).x * ab.x + (d - a).y * ab.y) / len2;
        return std::max(t0, t1) >= lo && std::min(t0, t1) <= hi;
    }
    return true;
}

bool simple(const Polygon& p) {
    const size_t n = p.size();
    if (n < 3) return false;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            if (j == i + 1 || (i == 0 && j == n - 1)) continue;  // neighbours share a corner
            if (segmentsMeet(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return false;
        }
    return true;
}

bool inside(const Polygon& p, const Point2& q) {
    bool in = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        const Point2 &a = p[i], &b = p[j];
        if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

bool crosses(const Polygon& p, const Point2& a, const Point2& b) {
    for (size_t i = 0; i < p.size(); ++i)
        if (segmentsMeet(a, b, p[i], p[(i + 1) % p.size()])) return true;
    return false;
}

// `inner` lies strictly inside `outer`, touching nowhere.
bool nested(const Polygon& inner, const Polygon& outer) {
    for (size_t i = 0; i < inner.size(); ++i)
        if (crosses(outer, inner[i], inner[(i + 1) % inner.size()])) return false;
    return inside(outer, inner[0]);
}

// Where a slot's wall leaves a polygon: the edge, how far along it, the point
// and how far out along the wall.
struct Crossing {
    size_t edge = 0;
    double u = 0, along = 0;
    Point2 at;
};

// The one place where the wall from `start` to `end` crosses the polygon,
// leaving it in the direction `side` (the way the polygon runs there);
// nothing when it crosses otherwise, or too near a corner to tell.
std::optional<Crossing> wallCrossing(const Polygon& p, const Point2& start, const Point2& end, const Vector2& side) {
    std::optional<Crossing> found;
    const Vector2 w = end - start;
    const double len = w.length();
    const double eps = 1e-9 * len;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point2 &a = p[i], &b = p[(i + 1) % p.size()];
        const double oa = cross2(w, a - start) / len, ob = cross2(w, b - start) / len;
        if ((oa > eps && ob > eps) || (oa < -eps && ob < -eps)) continue;
        auto along = [&](const Point2& q) { return ((q - start).x * w.x + (q - start).y * w.y) / (len * len); };
        if (std::fabs(oa) <= eps || std::fabs(ob) <= eps) {
            // A corner on the wall's line: unclear unless off the wall.
            const double ta = along(a), tb = along(b);
            if ((ta < -1e-9 && tb < -1e-9) || (ta > 1 + 1e-9 && tb > 1 + 1e-9)) continue;
            return std::nullopt;
        }
        const double u = oa / (oa - ob);
        const Point2 at = a + (b - a) * u;
        const double t = along(at);
        if (t < -1e-9 || t > 1 + 1e-9) continue;
        if (t < 1e-9 || t > 1 - 1e-9 || found) return std::nullopt;
        const Vector2 e = b - a;
        if (!(e.x * side.x + e.y * side.y > 0)) return std::nullopt;
        found = Crossing{i, u, t, at};
    }
    return found;
}

// Point ids: flat point k at height level l (0 foot, 1 ledge, 2 lip) is
// 3k + l.
using Loop = std::vector<int>;
struct Face {
    std::vector<Loop> loops;  // outer first, counter-clockwise seen from outside
};

Loop at(const std::vector<int>& flat, int level, bool reversed = false) {
    Loop out;
    out.reserve(flat.size());
    for (const int k : flat) out.push_back(3 * k + level);
    if (reversed) std::reverse(out.begin(), out.end());
    return out;
}

std::unique_ptr<Curve> line2(double u0, double v0, double u1, double v1) {
    auto c = std::make_unique<LineCurve>(Point3(u0, v0, 0), Point3(u1, v1, 0));
    c->dim = 2;
    return c;
}

std::unique_ptr<Brep> assemble(const std::vector<Point2>& flat, const std::array<double, 3>& z, const Xform& frame,
                               const std::vector<Face>& faces) {
    auto out = std::make_unique<Brep>();
    Brep& b = *out;
    auto point = [&](int id) {
        return frame * Point3{flat[size_t(id / 3)].x, flat[size_t(id / 3)].y, z[size_t(id % 3)]};
    };
    std::map<int, int> vertexOf;
    auto vertex = [&](int id) {
        const auto it = vertexOf.find(id);
        if (it != vertexOf.end()) return it->second;
        const int v = b.newVertex(point(id), 0);
        vertexOf.emplace(id, v);
        return v;
    };
    std::map<std::pair<int, int>, int> edgeOf;
    auto edge = [&](int p, int q) {
        const auto key = std::minmax(p, q);
        const auto it = edgeOf.find(key);
        if (it != edgeOf.end()) return it->second;
        const int lo = vertex(key.first), hi = vertex(key.second);
        const int c3 =
            b.addCurve3d(std::make_unique<LineCurve>(b.vertices[size_t(lo)].point, b.vertices[size_t(hi)].point));
        const int e = b.newEdge(lo, hi, c3);
        edgeOf.emplace(key, e);
        return e;
    };
    for (const Face& face : faces) {
        const Loop& outer = face.loops.front();
        // The face's plane: its normal from the outer loop (Newell), its x
        // axis along the loop's first side.
        Vector3 n;
        for (size_t i = 0; i < outer.size(); ++i) {
            const Point3 p = point(outer[i]), q = point(outer[(i + 1) % outer.size()]);
            n += Vector3{(p.y - q.y) * (p.z + q.z), (p.z - q.z) * (p.x + q.x), (p.x - q.x) * (p.y + q.y)};
        }
        if (!(n.length() > 0)) return nullptr;
        n = n.unitized();
        const Point3 origin = point(outer[0]);
        Vector3 x = point(outer[1]) - origin;
        x = (x - n * dot(x, n)).unitized();
        const Plane plane(origin, x, cross(n, x));
        std::vector<std::vector<Point2>> uv;
        for (const Loop& loop : face.loops) {
            uv.emplace_back();
            for (const int id : loop) {
                const Vector3 d = point(id) - origin;
                uv.back().push_back({dot(d, plane.xaxis), dot(d, plane.yaxis)});
            }
        }
        double u0 = uv[0][0].x, u1 = u0, v0 = uv[0][0].y, v1 = v0;
        for (const Point2& p : uv[0]) {
            u0 = std::min(u0, p.x), u1 = std::max(u1, p.x);
            v0 = std::min(v0, p.y), v1 = std::max(v1, p.y);
        }
        const int fi =
            b.newFace(b.addSurface(std::make_unique<PlaneSurface>(plane, Interval(u0, u1), Interval(v0, v1))), false);
        auto mesh = std::make_shared<MeshRecord>();
        size_t corners = 0;
        for (size_t k = 0; k < face.loops.size(); ++k) {
            const Loop& loop = face.loops[k];
            const int li = b.newLoop(k == 0 ? LoopType::Outer : LoopType::Inner, fi);
            for (size_t i = 0; i < loop.size(); ++i) {
                const size_t j = (i + 1) % loop.size();
                const int e = edge(loop[i], loop[j]);
                const int c2 = b.addCurve2d(line2(uv[k][i].x, uv[k][i].y, uv[k][j].x, uv[k][j].y));
                b.newTrim(e, b.edges[size_t(e)].vertex[0] != vertex(loop[i]), li, c2);
                mesh->addVertex(point(loop[i]));
            }
            corners += loop.size();
        }
        const auto triangles = triangulatePolygon(uv);
        if (triangles.size() != corners + 2 * face.loops.size() - 4) return nullptr;
        for (const auto& t : triangles) mesh->addTriangle(int32_t(t[0]), int32_t(t[1]), int32_t(t[2]));
        mesh->normals.assign(mesh->vertices.size(), {float(n.x), float(n.y), float(n.z)});
        mesh->computeFaceNormals();
        b.faces[size_t(fi)].renderMesh = std::move(mesh);
    }
    b.setTrimIsoFlags();
    b.setTrimTypeFlags();
    b.setTolerancesAndFlags();
    return out;
}

bool rigid(const Xform& frame) {
    const Vector3 x = frame * Vector3{1, 0, 0}, y = frame * Vector3{0, 1, 0}, z = frame * Vector3{0, 0, 1};
    const double tol = 1e-9;
    return std::fabs(x.length() - 1) < tol && std::fabs(y.length() - 1) < tol && std::fabs(z.length() - 1) < tol &&
           std::fabs(dot(x, y)) < tol && std::fabs(dot(y, z)) < tol && std::fabs(dot(z, x)) < tol &&
           dot(cross(x, y), z) > 0;
}

}  // namespace

std::optional<std::vector<std::unique_ptr<Brep>>> bezelBreps(const BezelLayout& layout) {
    if (!(layout.foot < layout.ledge && layout.ledge < layout.lip) || !rigid(layout.frame)) return std::nullopt;
    // The outside O, the seat S and the hole H, counter-clockwise.
    std::array<Polygon, 3> poly{layout.outer, layout.seat, layout.hole};
    for (Polygon& p : poly) {
        if (p.size() < 3) return std::nullopt;
        p = asTheWallRuns(p);
        if (signedArea(p) < 0) std::reverse(p.begin(), p.end());
        if (p.size() < 3 || !simple(p)) return std::nullopt;
    }
    if (!nested(poly[1], poly[0]) || !nested(poly[2], poly[1])) return std::nullopt;

    std::vector<Point2> flat;
    std::array<std::vector<int>, 3> ids;
    for (size_t k = 0; k < 3; ++k)
        for (const Point2& p : poly[k]) {
            ids[k].push_back(int(flat.size()));
            flat.push_back(p);
        }
    const std::array<double, 3> z{layout.foot, layout.ledge, layout.lip};
    std::vector<std::unique_ptr<Brep>> out;

    auto outerSides = [](const std::vector<int>& c, bool closed, std::vector<Face>& faces) {
        const size_t m = closed ? c.size() : c.size() - 1;
        for (size_t i = 0; i < m; ++i) {
            const int a = c[i], b = c[(i + 1) % c.size()];
            faces.push_back({{{3 * a, 3 * b, 3 * b + 2, 3 * a + 2}}});
        }
    };
    auto innerSides = [](const std::vector<int>& c, bool closed, int lo, int hi, std::vector<Face>& faces) {
        const size_t m = closed ? c.size() : c.size() - 1;
        for (size_t i = 0; i < m; ++i) {
            const int a = c[i], b = c[(i + 1) % c.size()];
            faces.push_back({{{3 * b + lo, 3 * a + lo, 3 * a + hi, 3 * b + hi}}});
        }
    };

    if (layout.gaps <= 0) {
        std::vector<Face> faces;
        faces.push_back({{at(ids[0], 2), at(ids[1], 2, true)}});  // the lip
        faces.push_back({{at(ids[1], 1), at(ids[2], 1, true)}});  // the ledge
        faces.push_back({{at(ids[0], 0, true), at(ids[2], 0)}});  // the foot
        outerSides(ids[0], true, faces);
        innerSides(ids[1], true, 1, 2, faces);
        innerSides(ids[2], true, 0, 1, faces);
        std::unique_ptr<Brep> brep = assemble(flat, z, layout.frame, faces);
        if (!brep) return std::nullopt;
        out.push_back(std::move(brep));
        return out;
    }

    // Slot j's walls: its right one (first met going round counter-
    // clockwise) at -gap/2 across it, its left one at +gap/2.
    const int g = layout.gaps;
    const double half = layout.gap / 2, L = layout.slotLength;
    if (!(half > 0) || !(L > 0)) return std::nullopt;
    std::vector<Vector2> d(static_cast<size_t>(g)), s(static_cast<size_t>(g));
    for (int j = 0; j < g; ++j) {
        const double theta = layout.gapAngle + j * 2 * std::numbers::pi / g;
        d[size_t(j)] = {std::cos(theta), std::sin(theta)};
        s[size_t(j)] = {-std::sin(theta), std::cos(theta)};
    }
    auto wallPoint = [&](int j, double t, double c) { return Point2{} + d[size_t(j)] * t + s[size_t(j)] * c; };
    for (int j = 0; j < g; ++j) {
        // The slot starts inside the hole and ends outside the wall.
        const Point2 a = wallPoint(j, 0, -half), b = wallPoint(j, 0, half);
        if (!inside(poly[2], a) || !inside(poly[2], b) || crosses(poly[2], a, b)) return std::nullopt;
        const Point2 c = wallPoint(j, L, -half), e = wallPoint(j, L, half);
        if (inside(poly[0], c) || inside(poly[0], e) || crosses(poly[0], c, e)) return std::nullopt;
    }
    // crossing[k][2j] is where slot j's right wall leaves polygon k,
    // crossing[k][2j + 1] its left wall.
    std::array<std::vector<Crossing>, 3> crossing;
    std::array<std::vector<int>, 3> crossingId;
    for (size_t k = 0; k < 3; ++k)
        for (int j = 0; j < g; ++j)
            for (const double c : {-half, half}) {
                const std::optional<Crossing> x =
                    wallCrossing(poly[k], wallPoint(j, 0, c), wallPoint(j, L, c), s[size_t(j)]);
                if (!x) return std::nullopt;
                crossing[k].push_back(*x);
                crossingId[k].push_back(int(flat.size()));
                flat.push_back(x->at);
            }
    for (size_t w = 0; w < size_t(2 * g); ++w)
        if (!(crossing[2][w].along < crossing[1][w].along && crossing[1][w].along < crossing[0][w].along))
            return std::nullopt;
    // Round each polygon the walls come in slot order, right then left.
    for (size_t k = 0; k < 3; ++k) {
        std::vector<std::pair<double, int>> order;
        for (size_t w = 0; w < crossing[k].size(); ++w)
            order.push_back({double(crossing[k][w].edge) + crossing[k][w].u, int(w)});
        std::sort(order.begin(), order.end());
        const auto first = std::find_if(order.begin(), order.end(), [](const auto& o) { return o.second == 0; });
        std::rotate(order.begin(), first, order.end());
        for (size_t w = 0; w < order.size(); ++w)
            if (order[w].second != int(w)) return std::nullopt;
    }

    for (int j = 0; j < g; ++j) {
        const size_t from = size_t(2 * j + 1), to = size_t(2 * ((j + 1) % g));
        // The body's run of each polygon, from slot j's left wall to the
        // next slot's right wall.
        std::array<std::vector<int>, 3> chain;
        for (size_t k = 0; k < 3; ++k) {
            const Polygon& p = poly[k];
            const size_t n = p.size();
            const Crossing &a = crossing[k][from], &b = crossing[k][to];
            size_t count = (b.edge + n - a.edge) % n;
            if (count == 0 && b.u < a.u) count = n;
            chain[k].push_back(crossingId[k][from]);
            for (size_t i = 1; i <= count; ++i) {
                const size_t v = (a.edge + i) % n;
                for (int m = 0; m < g; ++m) {
                    const double t = (p[v] - Point2{}).x * d[size_t(m)].x + (p[v] - Point2{}).y * d[size_t(m)].y;
                    const double c = (p[v] - Point2{}).x * s[size_t(m)].x + (p[v] - Point2{}).y * s[size_t(m)].y;
                    if (t >= 0 && t <= L && std::fabs(c) <= half) return std::nullopt;
                }
                chain[k].push_back(ids[k][v]);
            }
            chain[k].push_back(crossingId[k][to]);
        }
        std::vector<Face> faces;
        Loop lip = at(chain[0], 2), ledge = at(chain[1], 1), foot = at(chain[2], 0);
        const Loop seatBack = at(chain[1], 2, true), holeBack = at(chain[2], 1, true),
                   outerBack = at(chain[0], 0, true);
        lip.insert(lip.end(), seatBack.begin(), seatBack.end());
        ledge.insert(ledge.end(), holeBack.begin(), holeBack.end());
        foot.insert(foot.end(), outerBack.begin(), outerBack.end());
        faces.push_back({{lip}});
        faces.push_back({{ledge}});
        faces.push_back({{foot}});
        outerSides(chain[0], false, faces);
        innerSides(chain[1], false, 1, 2, faces);
        innerSides(chain[2], false, 0, 1, faces);
        const int o0 = chain[0].front(), s0 = chain[1].front(), h0 = chain[2].front();
        faces.push_back({{{3 * h0, 3 * o0, 3 * o0 + 2, 3 * s0 + 2, 3 * s0 + 1, 3 * h0 + 1}}});
        const int o1 = chain[0].back(), s1 = chain[1].back(), h1 = chain[2].back();
        faces.push_back({{{3 * h1, 3 * h1 + 1, 3 * s1 + 1, 3 * s1 + 2, 3 * o1 + 2, 3 * o1}}});
        std::unique_ptr<Brep> brep = assemble(flat, z, layout.frame, faces);
        if (!brep) return std::nullopt;
        out.push_back(std::move(brep));
    }
    return out;
}

}  // namespace gw
