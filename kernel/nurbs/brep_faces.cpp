// Whole-face builders on a B-rep: a face bounded by its surface's parameter
// rectangle, and loops of planar faces from 3-D boundary curves.
#include <algorithm>
#include <cmath>

#include "kernel/nurbs/nurbs_util.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/nurbs/poly_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/nurbs/arc_curve.h"

namespace gw {

using nurbs_util::line2d;

namespace {

// Largest distance between CVs of a curve: zero for a side collapsed to a pole.
double cvSpread(const NurbsCurve& c) {
    double d = 0;
    const Point3 p0 = c.cvPoint(0);
    for (int i = 1; i < c.cvCount(); ++i) d = std::max(d, distance(p0, c.cvPoint(i)));
    return d;
}

// A dimension-2 copy of a NURBS curve whose z coordinates are dropped.
std::unique_ptr<NurbsCurve> nurbsTo2d(const NurbsCurve& c) {
    auto out = std::make_unique<NurbsCurve>(2, c.isRational(), c.order(), c.cvCount());
    out->knots() = c.knots();
    for (int i = 0; i < c.cvCount(); ++i) {
        double hw[4];
        c.cvHomogeneous(i, hw);
        hw[2] = 0;
        if (c.isRational())
            out->setCVHomogeneous(i, hw);
        else
            out->setCV(i, Point3(hw[0], hw[1], 0));
    }
    return out;
}

// The curve in the parameter plane of a planar face: moved by toPlane
// (world to parameter coordinates), its z dropped and its dimension 2.
std::unique_ptr<Curve> to2d(const Curve& c, const Xform& toPlane) {
    if (const auto* l = LineCurve::cast(&c)) {
        auto o = std::make_unique<LineCurve>(*l);
        o->line.from = toPlane * l->line.from;
        o->line.to = toPlane * l->line.to;
        o->line.from.z = o->line.to.z = 0;
        o->dim = 2;
        return o;
    }
    if (const auto* p = PolylineCurve::cast(&c)) {
        auto o = std::make_unique<PolylineCurve>(*p);
        for (auto& q : o->points) {
            q = toPlane * q;
            q.z = 0;
        }
        o->dim = 2;
        return o;
    }
    if (const auto* a = ArcCurve::cast(&c)) {
        auto o = std::make_unique<ArcCurve>(*a);
        if (o->transform(toPlane)) {
            Plane& pl = o->arc.plane;
            pl.origin.z = 0;
            pl.xaxis.z = pl.yaxis.z = 0;
            pl.xaxis.unitize();
            pl.yaxis.unitize();
            pl.zaxis = Vector3(0, 0, pl.zaxis.z >= 0 ? 1 : -1);
            o->dim = 2;
            return o;
        }
    }
    if (const auto* pc = PolyCurve::cast(&c)) {
        auto o = std::make_unique<PolyCurve>();
        for (int i = 0; i < pc->count(); ++i) {
            const Curve* s = pc->segmentCurve(i);
            if (!s) return nullptr;
            auto s2 = to2d(*s, toPlane);
            if (!s2 || !o->append(std::move(s2))) return nullptr;
        }
        const Interval d = c.domain();
        if (!o->setDomain(d.t0, d.t1)) return nullptr;
        return o;
    }
    NurbsCurve nc;
    if (!c.nurbsForm(nc) || !nc.transform(toPlane)) return nullptr;
    return nurbsTo2d(nc);
}

// Splits polylines and poly-curves into their pieces: each becomes an edge.
void explode(const Curve& c, std::vector<std::unique_ptr<Curve>>& out) {
    if (const auto* p = PolylineCurve::cast(&c)) {
        for (size_t i = 0; i + 1 < p->points.size(); ++i) {
            if (p->points[i] == p->points[i + 1]) continue;
            out.push_back(std::make_unique<LineCurve>(p->points[i], p->points[i + 1]));
        }
        return;
    }
    if (const auto* pc = PolyCurve::cast(&c)) {
        for (int i = 0; i < pc->count(); ++i)
            if (const Curve* s = pc->segmentCurve(i)) explode(*s, out);
        return;
    }
    out.push_back(c.duplicateCurve());
}

}  // namespace

int Brep::newFace(const Surface& surface) {
    auto copy = surface.duplicateSurface();
    if (!copy) return -1;
    const NurbsSurface* ns = NurbsSurface::cast(copy.get());
    NurbsSurface form;
    if (!ns) {
        if (!copy->nurbsForm(form)) return -1;
        ns = &form;
    }
    const Interval du = copy->domain(0), dv = copy->domain(1);
    // Sides in loop order: south (v0, along u), east (u1, along v),
    // north (v1), west (u0). Each side's iso-curve runs with its parameter.
    NurbsCurve iso[4];
    if (!ns->isoCurve(0, dv.t0, iso[0]) || !ns->isoCurve(1, du.t1, iso[1]) || !ns->isoCurve(0, dv.t1, iso[2]) ||
        !ns->isoCurve(1, du.t0, iso[3]))
        return -1;
    const BoundingBox box = copy->boundingBox();
    const double size = box.isValid() ? box.diagonal().length() : 1.0;
    const double poleTol = 1e-10 * std::max(1.0, size);
    bool pole[4];
    for (int s = 0; s < 4; ++s) pole[s] = cvSpread(iso[s]) <= poleTol;
    const bool closedU = copy->isClosed(0), closedV = copy->isClosed(1);

    // Corners SW, SE, NE, NW, merged where a side collapses or the surface closes.
    int corner[4] = {0, 1, 2, 3};
    auto find = [&](int c) {
        while (corner[c] != c) c = corner[c];
        return c;
    };
    auto join = [&](int a, int b) {
        a = find(a);
        b = find(b);
        if (a != b) corner[std::max(a, b)] = std::min(a, b);
    };
    if (pole[0]) join(0, 1);
    if (pole[1]) join(1, 2);
    if (pole[2]) join(3, 2);
    if (pole[3]) join(0, 3);
    if (closedU) {
        join(0, 1);
        join(3, 2);
    }
    if (closedV) {
        join(0, 3);
        join(1, 2);
    }
    const Point3 cornerPt[4] = {copy->pointAt(du.t0, dv.t0), copy->pointAt(du.t1, dv.t0), copy->pointAt(du.t1, dv.t1),
                                copy->pointAt(du.t0, dv.t1)};

    const int si = addSurface(std::move(copy));
    const int fi = newFace(si, false);
    const int li = newLoop(LoopType::Outer, fi);
    int vtx[4] = {-1, -1, -1, -1};
    for (int c = 0; c < 4; ++c) {
        const int r = find(c);
        if (vtx[r] < 0) vtx[r] = newVertex(cornerPt[r]);
        vtx[c] = vtx[r];
    }

    // Each side: its 2-D line in loop direction, its corners in natural
    // (increasing parameter) order, and whether the loop runs against that.
    const double uv[4][4] = {{du.t0, dv.t0, du.t1, dv.t0},
                             {du.t1, dv.t0, du.t1, dv.t1},
                             {du.t1, dv.t1, du.t0, dv.t1},
                             {du.t0, dv.t1, du.t0, dv.t0}};
    const int natural[4][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}};
    const bool against[4] = {false, false, true, true};
    const TrimIso isoFlag[4] = {TrimIso::South, TrimIso::East, TrimIso::North, TrimIso::West};
    int sideEdge[4] = {-1, -1, -1, -1};
    for (int s = 0; s < 4; ++s) {
        const int c2 = addCurve2d(line2d(uv[s][0], uv[s][1], uv[s][2], uv[s][3]));
        if (pole[s]) {
            const int t = newSingularTrim(vtx[natural[s][0]], li, isoFlag[s], c2);
            if (t < 0) return -1;
            continue;
        }
        int e = -1;
        // A closed direction: north reuses south's edge, west reuses east's.
        if (closedV && s == 2) e = sideEdge[0];
        if (closedU && s == 3) e = sideEdge[1];
        if (e < 0) {
            const int c3 = addCurve3d(std::make_unique<NurbsCurve>(iso[s]));
            e = newEdge(vtx[natural[s][0]], vtx[natural[s][1]], c3);
        }
        sideEdge[s] = e;
        const int t = newTrim(e, against[s], li, c2);
        if (t < 0) return -1;
        trims[size_t(t)].iso = isoFlag[s];
    }
    setTrimTypeFlags();
    return fi;
}

bool Brep::newPlanarFaceLoop(int face, LoopType type, const std::vector<const Curve*>& boundary) {
    if (face < 0 || size_t(face) >= faces.size() || boundary.empty()) return false;
    const int si = faces[size_t(face)].surface;
    if (si < 0 || size_t(si) >= surfaces.size() || !surfaces[size_t(si)]) return false;
    // Only a plane surface's parameters are plane coordinates (up to scale).
    const auto* ps = PlaneSurface::cast(surfaces[size_t(si)].get());
    if (!ps) return false;
    const Plane plane = ps->plane;
    // World to parameter coordinates: plane coordinates, then the plane
    // surface's extents mapped onto its domains.
    Xform affine;
    for (int d = 0; d < 2; ++d) {
        const Interval ex = ps->extents[d], dm = ps->domains[d];
        if (ex.length() == 0) return false;
        const double s = dm.length() / ex.length();
        affine.m[d][d] = s;
        affine.m[d][3] = dm.t0 - s * ex.t0;
    }
    const Xform toPlane = affine * Xform::changeOfBasis(plane, Plane::worldXY());

    std::vector<std::unique_ptr<Curve>> pieces;
    for (const Curve* c : boundary) {
        if (!c || !c->isValid()) return false;
        explode(*c, pieces);
    }
    if (pieces.empty()) return false;
    for (const auto& p : pieces)
        if (!p) return false;

    // Closed chain, in the plane.
    BoundingBox box;
    for (const auto& p : pieces) box.grow(p->boundingBox());
    const double tol = 1e-8 * std::max(1.0, box.diagonal().length() + box.center().asVector().length());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Point3 end = pieces[i]->pointAtEnd();
        const Point3 next = pieces[(i + 1) % pieces.size()]->pointAtStart();
        if (distance(end, next) > tol) return false;
        for (int k = 0; k <= 4; ++k)
            if (std::fabs(plane.distanceTo(pieces[i]->pointAt(pieces[i]->domain().parameterAt(k / 4.0)))) > 1e3 * tol)
                return false;
    }

    std::vector<std::unique_ptr<Curve>> flat;
    for (const auto& p : pieces) {
        auto f = to2d(*p, toPlane);
        if (!f) return false;
        flat.push_back(std::move(f));
    }
    // Outer loops run counter-clockwise in parameter space, holes clockwise.
    double area = 0;
    for (size_t i = 0; i < flat.size(); ++i) {
        const Interval d = flat[i]->domain();
        const int n = 16 * std::max(1, flat[i]->spanCount());
        Point3 a = flat[i]->pointAt(d.t0);
        for (int k = 1; k <= n; ++k) {
            const Point3 b = flat[i]->pointAt(d.parameterAt(double(k) / n));
            area += a.x * b.y - a.y * b.x;
            a = b;
        }
    }
    const bool wantCcw = type != LoopType::Inner;
    if ((area > 0) != wantCcw && area != 0) {
        std::reverse(pieces.begin(), pieces.end());
        std::reverse(flat.begin(), flat.end());
        for (auto& p : pieces)
            if (!p->reverse()) return false;
        for (auto& p : flat)
            if (!p->reverse()) return false;
    }

    const int li = newLoop(type, face);
    if (li < 0) return false;
    const int first = newVertex(pieces[0]->pointAtStart());
    int v0 = first;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const int v1 = i + 1 < pieces.size() ? newVertex(pieces[i + 1]->pointAtStart()) : first;
        // The chain closed within tolerance; the vertex absorbs the gap.
        const double gap = distance(pieces[i]->pointAtEnd(), vertices[size_t(v1)].point);
        vertices[size_t(v1)].tolerance = std::max(vertices[size_t(v1)].tolerance, gap);
        const int c2 = addCurve2d(std::move(flat[i]));
        const int c3 = addCurve3d(std::move(pieces[i]));
        const int e = newEdge(v0, v1, c3);
        if (e < 0 || newTrim(e, false, li, c2) < 0) return false;
        v0 = v1;
    }
    return true;
}

}  // namespace gw
