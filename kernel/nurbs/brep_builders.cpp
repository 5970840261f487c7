// Ready-made B-reps: trimmed planes, extruded planar faces, revolved
// profiles and one face per mesh triangle.
#include "kernel/nurbs/nurbs_util.h"
#include "kernel/nurbs/brep_builders.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/plane_surface.h"

namespace gw {

using nurbs_util::line2d;

namespace {

double sizeOf(const BoundingBox& b) {
    return b.isValid() ? b.diagonal().length() + b.center().asVector().length() : 1.0;
}

// Turns a planar face's surface over (transposing it) and rewinds its loops
// to match, so the face keeps its side but is no longer marked reversed:
// readers that look only at the surface normal then see the face's normal.
bool turnSurfaceOver(Brep& b, int fi) {
    BrepFace& f = b.faces[size_t(fi)];
    auto srf = b.surfaces[size_t(f.surface)]->duplicateSurface();
    if (!srf || !srf->transpose()) return false;
    f.surface = b.addSurface(std::move(srf));
    // (u, v) -> (v, u): a reflection, so every loop turns the other way round.
    const Xform swapUV = Xform::mirror(Point3::origin(), Vector3(1, -1, 0));
    for (int li : f.loops) {
        BrepLoop& l = b.loops[size_t(li)];
        std::reverse(l.trims.begin(), l.trims.end());
        for (int ti : l.trims) {
            BrepTrim& t = b.trims[size_t(ti)];
            auto c = b.curves2d[size_t(t.curve2d)]->duplicateCurve();
            if (!c || !c->transform(swapUV)) return false;
            if (!(c->domain() == t.domain) && !c->trim(t.domain)) return false;
            if (!c->reverse()) return false;
            t.domain = c->domain();
            t.curve2d = b.addCurve2d(std::move(c));
            std::swap(t.vertex[0], t.vertex[1]);
            std::swap(t.tolerance[0], t.tolerance[1]);
            if (t.edge >= 0) t.reversed3d = !t.reversed3d;
            if (t.type != TrimType::Singular) t.iso = TrimIso::None;
        }
    }
    f.reversed = !f.reversed;
    return true;
}

// A triangle side meant to run along the side of its parameter rectangle
// (a right angle in the mesh) is off it by the rounding of the mesh's
// coordinates. Readers judge such a trim to lie on the rectangle's side and
// then require it to say so; moving corners that are within a millionth of
// the triangle's size onto the rectangle's side makes the trim lie there
// exactly, so its iso flag and the reader's judgement agree. `moved` gets
// how far each corner went (plane units, which are model units).
void snapToRectangleSides(double (&uv)[3][2], double (&moved)[3]) {
    for (double& m : moved) m = 0;
    for (int c = 0; c < 2; ++c) {
        const double lo = std::min({uv[0][c], uv[1][c], uv[2][c]});
        const double hi = std::max({uv[0][c], uv[1][c], uv[2][c]});
        const double snap = 1e-6 * (hi - lo);
        for (int k = 0; k < 3; ++k) {
            double& x = uv[k][c];
            const double to = x - lo <= snap ? lo : (hi - x <= snap ? hi : x);
            moved[k] = std::hypot(moved[k], to - x);
            x = to;
        }
    }
}

}  // namespace

std::unique_ptr<Brep> brepTrimmedPlane(const Plane& plane, const Curve& boundary) {
    if (!plane.isValid() || !boundary.isValid()) return nullptr;
    const BoundingBox wb = boundary.boundingBox();
    const double tol = 1e-8 * sizeOf(wb);
    if (distance(boundary.pointAtStart(), boundary.pointAtEnd()) > tol) return nullptr;
    // Plane coordinates of the boundary's control hull bound the surface
    // rectangle, enlarged a little so the trims sit inside it.
    auto local = boundary.duplicateCurve();
    if (!local || !local->transform(Xform::changeOfBasis(plane, Plane::worldXY()))) return nullptr;
    const BoundingBox lb = local->boundingBox();
    if (!lb.isValid()) return nullptr;
    if (std::max(std::fabs(lb.min.z), std::fabs(lb.max.z)) > 1e3 * tol) return nullptr;
    const double margin = 0.01 * std::max(lb.max.x - lb.min.x, lb.max.y - lb.min.y);
    if (!(margin > 0)) return nullptr;
    auto b = std::make_unique<Brep>();
    const int si = b->addSurface(std::make_unique<PlaneSurface>(plane, Interval(lb.min.x - margin, lb.max.x + margin),
                                                                 Interval(lb.min.y - margin, lb.max.y + margin)));
    const int fi = b->newFace(si, false);
    if (fi < 0 || !b->newPlanarFaceLoop(fi, LoopType::Outer, {&boundary})) return nullptr;
    b->setTrimIsoFlags();
    b->setTrimTypeFlags();
    return b;
}

std::unique_ptr<Brep> brepExtrude(const Brep& in, const Vector3& path, bool cap) {
    const double len = path.length();
    if (!(len > 0) || !path.isFinite() || in.faces.empty() || !in.isValid()) return nullptr;
    const Vector3 dir = path / len;
    const Xform move = Xform::translation(path);

    // The bottom is the input as it stands.
    auto out = std::make_unique<Brep>(in);
    Brep& b = *out;
    const size_t nv = in.vertices.size(), ne = in.edges.size(), nf = in.faces.size();
    // At most: a top copy of every part, plus a riser per vertex and a wall
    // face of four trims per edge; room made once instead of growing.
    b.vertices.reserve(2 * nv);
    b.edges.reserve(2 * ne + nv);
    b.curves3d.reserve(in.curves3d.size() + ne + nv);
    b.curves2d.reserve(2 * in.curves2d.size() + 4 * ne);
    b.surfaces.reserve(2 * in.surfaces.size() + ne);
    b.faces.reserve(2 * nf + ne);
    b.loops.reserve(2 * in.loops.size() + ne);
    b.trims.reserve(2 * in.trims.size() + 4 * ne);

    // Which side of each face the path leaves from; the bottom copy must face
    // against the path, the top copy along it.
    std::vector<bool> alongPath(nf);
    for (size_t f = 0; f < nf; ++f) {
        const Surface& s = *in.surfaces[size_t(in.faces[f].surface)];
        if (!s.isPlanar(nullptr, 1e-9)) return nullptr;
        Vector3 n = s.normalAt(s.domain(0).mid(), s.domain(1).mid());
        if (in.faces[f].reversed) n = -n;
        const double c = dot(n, dir);
        if (std::fabs(c) < 1e-9) return nullptr;
        alongPath[f] = c > 0;
        if (alongPath[f]) b.faces[f].reversed = !b.faces[f].reversed;
    }

    // Walls rise from the edges on the region's boundary (used once).
    std::vector<int> wallTrim(ne, -1);
    for (size_t e = 0; e < ne; ++e) {
        if (in.edges[e].trims.size() == 1)
            wallTrim[e] = in.edges[e].trims[0];
        else if (in.edges[e].trims.size() != 2)
            return nullptr;
    }
    std::vector<bool> vertexNeeded(nv, cap);
    for (size_t e = 0; e < ne; ++e)
        if (wallTrim[e] >= 0) vertexNeeded[size_t(in.edges[e].vertex[0])] = vertexNeeded[size_t(in.edges[e].vertex[1])] = true;

    // Top vertices and the vertical edges joining them to the bottom ones.
    std::vector<int> topVertex(nv, -1), riser(nv, -1);
    for (size_t v = 0; v < nv; ++v) {
        if (!vertexNeeded[v]) continue;
        const Point3 p = in.vertices[v].point;
        topVertex[v] = b.newVertex(p + path, in.vertices[v].tolerance);
        const int c3 = b.addCurve3d(std::make_unique<LineCurve>(p, p + path));
        riser[v] = b.newEdge(int(v), topVertex[v], c3);
    }
    // Top edges: the bottom ones moved along the path.
    std::vector<int> topEdge(ne, -1);
    for (size_t e = 0; e < ne; ++e) {
        if (!cap && wallTrim[e] < 0) continue;
        const BrepEdge& be = in.edges[e];
        auto c = in.curves3d[size_t(be.curve3d)]->duplicateCurve();
        if (!c || !c->transform(move)) return nullptr;
        const int c3 = b.addCurve3d(std::move(c));
        topEdge[e] = b.newEdge(topVertex[size_t(be.vertex[0])], topVertex[size_t(be.vertex[1])], c3, &be.domain,
                               be.tolerance);
        if (topEdge[e] < 0) return nullptr;
    }

    // Top faces: copies of the input faces moved along the path, facing along it.
    if (cap) {
        for (size_t f = 0; f < nf; ++f) {
            const BrepFace& src = in.faces[f];
            auto s = in.surfaces[size_t(src.surface)]->duplicateSurface();
            if (!s || !s->transform(move)) return nullptr;
            const int fi = b.newFace(b.addSurface(std::move(s)), alongPath[f] ? src.reversed : !src.reversed);
            for (int li : src.loops) {
                const BrepLoop& sl = in.loops[size_t(li)];
                const int nl = b.newLoop(sl.type, fi);
                for (int ti : sl.trims) {
                    const BrepTrim& st = in.trims[size_t(ti)];
                    const int c2 = b.addCurve2d(in.curves2d[size_t(st.curve2d)]->duplicateCurve());
                    int t;
                    if (st.edge < 0)
                        t = b.newSingularTrim(topVertex[size_t(st.vertex[0])], nl, st.iso, c2);
                    else
                        t = b.newTrim(topEdge[size_t(st.edge)], st.reversed3d, nl, c2);
                    if (t < 0) return nullptr;
                    b.trims[size_t(t)].domain = st.domain;
                    b.trims[size_t(t)].iso = st.iso;
                    b.trims[size_t(t)].tolerance[0] = st.tolerance[0];
                    b.trims[size_t(t)].tolerance[1] = st.tolerance[1];
                }
            }
        }
    }

    // Walls. Along a boundary edge, the wall's bottom side must run through
    // the edge against the bottom face's trim (faces' turning taken into
    // account). The wall S(u, v) = g(u) + v * dir, with g that bottom side,
    // then has Su x Sv = g' x dir pointing out of the solid.
    for (size_t e = 0; e < ne; ++e) {
        if (wallTrim[e] < 0) continue;
        const BrepTrim& t = in.trims[size_t(wallTrim[e])];
        const int face = in.loops[size_t(t.loop)].face;
        const bool bottomReversed = b.faces[size_t(face)].reversed;
        const bool trimWithEdge = !t.reversed3d;
        // Effective direction of the bottom trim: trimWithEdge, turned when
        // the bottom face is reversed; the wall runs the other way.
        const bool gWithEdge = bottomReversed ? trimWithEdge : !trimWithEdge;
        const BrepEdge& be = in.edges[e];
        const int p = be.vertex[gWithEdge ? 0 : 1], q = be.vertex[gWithEdge ? 1 : 0];

        auto g = in.curves3d[size_t(be.curve3d)]->duplicateCurve();
        if (!g) return nullptr;
        if (!(be.domain == g->domain()) && !g->trim(be.domain)) return nullptr;
        if (!gWithEdge && !g->reverse()) return nullptr;

        std::unique_ptr<Surface> wall;
        double corner[4][2];  // parameter corners: bottom p, bottom q, top q, top p
        if (LineCurve::cast(g.get()) || g->isLinear(1e-12)) {
            const Point3 a = in.vertices[size_t(p)].point, c = in.vertices[size_t(q)].point;
            const Plane pl(a, c - a, path);
            if (!pl.isValid()) return nullptr;
            const double l = distance(a, c), dx = dot(path, pl.xaxis), dy = dot(path, pl.yaxis);
            if (!(dy > 0)) return nullptr;
            const Interval ex(std::min(0.0, dx), std::max(l, l + dx)), ey(0, dy);
            wall = std::make_unique<PlaneSurface>(pl, ex, ey);
            const double cs[4][2] = {{0, 0}, {l, 0}, {l + dx, dy}, {dx, dy}};
            std::copy(&cs[0][0], &cs[0][0] + 8, &corner[0][0]);
        } else {
            NurbsCurve nc;
            if (!g->nurbsForm(nc)) return nullptr;
            auto ns = std::make_unique<NurbsSurface>(3, nc.isRational(), nc.order(), 2, nc.cvCount(), 2);
            ns->knots(0) = nc.knots();
            ns->knots(1) = {0.0, len};
            for (int i = 0; i < nc.cvCount(); ++i) {
                double hw[4];
                nc.cvHomogeneous(i, hw);
                ns->setCVHomogeneous(i, 0, hw);
                const double top[4] = {hw[0] + path.x * hw[3], hw[1] + path.y * hw[3], hw[2] + path.z * hw[3], hw[3]};
                ns->setCVHomogeneous(i, 1, top);
            }
            const Interval du = nc.domain();
            const double cs[4][2] = {{du.t0, 0}, {du.t1, 0}, {du.t1, len}, {du.t0, len}};
            std::copy(&cs[0][0], &cs[0][0] + 8, &corner[0][0]);
            wall = std::move(ns);
        }
        const int fi = b.newFace(b.addSurface(std::move(wall)), false);
        const int li = b.newLoop(LoopType::Outer, fi);
        // South along g (bottom edge), east up the riser at q, north back
        // along the top edge, west down the riser at p.
        const struct {
            int edge;
            bool rev;
        } sides[4] = {{int(e), !gWithEdge}, {riser[size_t(q)], false}, {topEdge[e], gWithEdge}, {riser[size_t(p)], true}};
        for (int k = 0; k < 4; ++k) {
            const int c2 = b.addCurve2d(line2d(corner[k][0], corner[k][1], corner[(k + 1) % 4][0], corner[(k + 1) % 4][1]));
            if (sides[k].edge < 0 || b.newTrim(sides[k].edge, sides[k].rev, li, c2) < 0) return nullptr;
        }
    }

    // Leave no face marked reversed, so the surfaces' own normals point out.
    for (size_t f = 0; f < b.faces.size(); ++f)
        if (b.faces[f].reversed && PlaneSurface::cast(b.surfaces[size_t(b.faces[f].surface)].get()))
            if (!turnSurfaceOver(b, int(f))) return nullptr;
    b.compact();
    b.setTrimIsoFlags();
    b.setTrimTypeFlags();
    return out;
}

std::unique_ptr<Brep> brepRevSurface(const RevSurface& surface, bool capStart, bool capEnd) {
    if (!surface.isValid() || !surface.profile) return nullptr;
    auto out = std::make_unique<Brep>();
    Brep& b = *out;
    if (b.newFace(surface) < 0) return nullptr;
    b.setTrimIsoFlags();
    b.setTrimTypeFlags();
    // Caps close a full turn of a profile whose ends lie off the axis.
    const int angleDir = surface.transposed ? 1 : 0;
    if (!surface.isClosed(angleDir) || surface.profile->isClosed()) return out;
    const Vector3 axisDir = surface.axis.direction().unitized();
    if (axisDir.isZero()) return nullptr;
    const Surface& srf = *b.surfaces[0];
    for (int end = 0; end < 2; ++end) {
        if (!(end == 0 ? capStart : capEnd)) continue;
        const TrimIso side = surface.transposed ? (end == 0 ? TrimIso::West : TrimIso::East)
                                                : (end == 0 ? TrimIso::South : TrimIso::North);
        int trim = -1;
        for (size_t t = 0; t < b.trims.size(); ++t)
            if (b.trims[t].iso == side && b.trims[t].edge >= 0) trim = int(t);
        if (trim < 0) continue;  // a pole: the surface closes itself there
        BrepEdge& edge = b.edges[size_t(b.trims[size_t(trim)].edge)];
        const Point3 start = b.vertices[size_t(edge.vertex[0])].point;
        const Point3 centre = surface.axis.pointAt(surface.axis.closestParameter(start));
        const double r = distance(start, centre);
        if (!(r > 1e-9 * sizeOf(srf.boundingBox()))) continue;
        // The circle edge, starting at the edge's vertex and running the way
        // the edge's iso-curve runs.
        Plane pl(centre, start - centre, cross(axisDir, start - centre));
        const Curve& iso = *b.curves3d[size_t(edge.curve3d)];
        const Vector3 isoTan = iso.tangentAt(edge.domain.t0);
        if (dot(isoTan, pl.yaxis) < 0) pl = Plane(centre, start - centre, -pl.yaxis);
        auto arc = std::make_unique<ArcCurve>(Circle(pl, r));
        edge.domain = arc->domain();
        b.curves3d[size_t(edge.curve3d)] = std::move(arc);

        // The disc: its parameters are the circle's plane coordinates, so the
        // trim is the same circle about the origin, counter-clockwise.
        const int si = b.addSurface(std::make_unique<PlaneSurface>(pl, Interval(-1.01 * r, 1.01 * r), Interval(-1.01 * r, 1.01 * r)));
        // The side's trim runs with or against the edge; the cap must run
        // through it the other way once its turning is counted.
        const bool sideRev = b.trims[size_t(trim)].reversed3d;
        const int fi = b.newFace(si, !sideRev);
        const int li = b.newLoop(LoopType::Outer, fi);
        auto c2 = std::make_unique<ArcCurve>(Circle(Plane(), r));
        c2->dim = 2;
        if (b.newTrim(b.trims[size_t(trim)].edge, false, li, b.addCurve2d(std::move(c2))) < 0) return nullptr;
    }
    b.setTrimIsoFlags();
    b.setTrimTypeFlags();
    return out;
}

std::unique_ptr<Brep> brepFromMesh(const MeshRecord& mesh) {
    if (mesh.faces.empty() || mesh.vertices.empty()) return nullptr;
    auto out = std::make_unique<Brep>();
    Brep& b = *out;
    const int nv = int(mesh.vertexCount());
    std::vector<int> vmap(size_t(nv), -1);
    auto vertexOf = [&](int i) {
        if (vmap[size_t(i)] < 0) vmap[size_t(i)] = b.newVertex(mesh.vertex(size_t(i)), 0);
        return vmap[size_t(i)];
    };
    std::map<std::pair<int, int>, int> edgeOf;
    auto edgeBetween = [&](int a, int c) {
        const auto key = std::minmax(a, c);
        auto it = edgeOf.find(key);
        if (it != edgeOf.end()) return it->second;
        const int lo = vertexOf(key.first), hi = vertexOf(key.second);
        const int c3 = b.addCurve3d(std::make_unique<LineCurve>(b.vertices[size_t(lo)].point, b.vertices[size_t(hi)].point));
        const int e = b.newEdge(lo, hi, c3);
        edgeOf.emplace(key, e);
        return e;
    };
    auto addTriangle = [&](int i0, int i1, int i2) {
        if (i0 == i1 || i1 == i2 || i2 == i0) return;
        const int idx[3] = {i0, i1, i2};
        const Point3 p[3] = {mesh.vertex(size_t(i0)), mesh.vertex(size_t(i1)), mesh.vertex(size_t(i2))};
        const Vector3 n = cross(p[1] - p[0], p[2] - p[0]);
        if (!(n.length() > 0)) return;  // a sliver has no plane
        const Plane pl(p[0], p[1] - p[0], p[2] - p[0]);
        double uv[3][2];
        for (int k = 0; k < 3; ++k) {
            uv[k][0] = dot(p[k] - p[0], pl.xaxis);
            uv[k][1] = dot(p[k] - p[0], pl.yaxis);
        }
        double moved[3];
        snapToRectangleSides(uv, moved);
        const Interval ex(std::min({uv[0][0], uv[1][0], uv[2][0]}), std::max({uv[0][0], uv[1][0], uv[2][0]}));
        const Interval ey(std::min({uv[0][1], uv[1][1], uv[2][1]}), std::max({uv[0][1], uv[1][1], uv[2][1]}));
        const int fi = b.newFace(b.addSurface(std::make_unique<PlaneSurface>(pl, ex, ey)), false);
        const int li = b.newLoop(LoopType::Outer, fi);
        // A corner moved onto the rectangle's side is that far from its
        // vertex, as the plane evaluates it, and a little more: the gap
        // measured again rounds differently in its last bits, and a
        // tolerance that equals it exactly fails the check on reading.
        const Surface& plane = *b.surfaces[size_t(b.faces[size_t(fi)].surface)];
        for (int k = 0; k < 3; ++k) {
            if (!(moved[k] > 0)) continue;
            BrepVertex& v = b.vertices[size_t(vertexOf(idx[k]))];
            const double gap = std::max(moved[k], distance(plane.pointAt(uv[k][0], uv[k][1]), p[k]));
            const double scale = std::max({1.0, std::fabs(p[k].x), std::fabs(p[k].y), std::fabs(p[k].z)});
            v.tolerance = std::max(v.tolerance, gap + 1e-12 * scale);
        }
        for (int k = 0; k < 3; ++k) {
            const int a = idx[k], c = idx[(k + 1) % 3];
            const int e = edgeBetween(a, c);
            const int c2 = b.addCurve2d(line2d(uv[k][0], uv[k][1], uv[(k + 1) % 3][0], uv[(k + 1) % 3][1]));
            b.newTrim(e, b.edges[size_t(e)].vertex[0] != vmap[size_t(a)], li, c2);
        }
    };
    for (const auto& f : mesh.faces) {
        for (int k = 0; k < 4; ++k)
            if (f.vi[size_t(k)] < 0 || f.vi[size_t(k)] >= nv) return nullptr;
        addTriangle(f.vi[0], f.vi[1], f.vi[2]);
        if (f.isQuad()) addTriangle(f.vi[0], f.vi[2], f.vi[3]);
    }
    if (b.faces.empty()) return nullptr;
    b.setTrimIsoFlags();
    b.setTrimTypeFlags();
    return out;
}

}  // namespace gw
