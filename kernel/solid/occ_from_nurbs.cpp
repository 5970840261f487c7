// Our NURBS curves and surfaces as OpenCASCADE B-splines, a curve as a
// chain of edges and a wire, and one wire out of any shape.
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRep_Tool.hxx>
#include <GC_MakeSegment.hxx>
#include <Geom_Circle.hxx>
#include <ShapeFix_Wire.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array1OfPnt2d.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Ax2.hxx>

#include <algorithm>
#include <cmath>

#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

// Writes the knots as distinct values with multiplicities, replacing whatever the two arrays held.
// At least one knot is needed, and they must ascend. A cubic with four poles, 0 0 0 1 1 1, becomes
// 0 and 1 with multiplicity 4 each: 8 in all, which is poles + degree + 1.
void knotsToOcc(const double* knots, int count, NCollection_Array1<double>& occKnots,
                NCollection_Array1<int>& occMults) {
    // Our vectors leave out the end knots OpenCASCADE counts.
    std::vector<double> full;
    full.reserve(size_t(count) + 2);
    full.push_back(knots[0]);
    full.insert(full.end(), knots, knots + count);
    full.push_back(knots[count - 1]);
    std::vector<double> distinct;
    std::vector<int> mults;
    for (double k : full) {
        // The gap is measured from the first knot of the run, so a chain of tiny steps cannot
        // drift into one knot. The tolerance grows with the value: 1e-14 up to 1, 1e-11 at 1000.
        if (!distinct.empty() && k - distinct.back() <= 1e-14 * std::max(std::fabs(k), 1.0)) {
            ++mults.back();
        } else {
            distinct.push_back(k);
            mults.push_back(1);
        }
    }
    occKnots.Resize(1, int(distinct.size()), false);
    occMults.Resize(1, int(mults.size()), false);
    for (size_t i = 0; i < distinct.size(); ++i) {
        occKnots.SetValue(int(i) + 1, distinct[i]);
        occMults.SetValue(int(i) + 1, mults[i]);
    }
}

namespace {

// OpenCASCADE wants poles with the weight divided out and the weight passed separately: (2, 4, 0,
// 2) gives the point (1, 2, 0) with weight 2. The weight must not be zero.
void homogeneous(const NurbsCurve& c, int i, double& x, double& y, double& z, double& w) {
    double h[4];
    c.cvHomogeneous(i, h);
    w = h[3];
    x = h[0] / w;
    y = h[1] / w;
    z = h[2] / w;  // 0 for a 2-D curve
}

// knotsToOcc repeats each end knot only once, so the ends reach multiplicity degree + 1 only if
// they already hold degree equal knots. The work is done on a copy because the caller's curve is
// const.
NurbsCurve clamped(const NurbsCurve& curve) {
    NurbsCurve copy(curve);
    copy.clampEnd(2);
    return copy;
}

}  // namespace

Handle(Geom_BSplineCurve) toGeomCurve(const NurbsCurve& curve) {
    const NurbsCurve c = clamped(curve);
    const int n = c.cvCount();
    TColgp_Array1OfPnt poles(1, n);
    TColStd_Array1OfReal weights(1, n);
    for (int i = 0; i < n; ++i) {
        double x, y, z, w;
        homogeneous(c, i, x, y, z, w);
        poles.SetValue(i + 1, gp_Pnt(x, y, z));
        weights.SetValue(i + 1, w);
    }
    // The size here is only a placeholder; knotsToOcc resizes both arrays.
    TColStd_Array1OfReal knots(1, 1);
    TColStd_Array1OfInteger mults(1, 1);
    knotsToOcc(c.knots().data(), c.knotCount(), knots, mults);
    // The last argument lets OpenCASCADE check the weights and store the curve as non-rational
    // when they are all equal.
    if (c.isRational()) return new Geom_BSplineCurve(poles, weights, knots, mults, c.degree(), false, true);
    return new Geom_BSplineCurve(poles, knots, mults, c.degree(), false);
}

// Same steps as toGeomCurve, with z left out of the poles; the weights are still needed, since x
// and y were divided by them.
Handle(Geom2d_BSplineCurve) toGeom2dCurve(const NurbsCurve& curve) {
    const NurbsCurve c = clamped(curve);
    const int n = c.cvCount();
    TColgp_Array1OfPnt2d poles(1, n);
    TColStd_Array1OfReal weights(1, n);
    for (int i = 0; i < n; ++i) {
        double x, y, z, w;
        homogeneous(c, i, x, y, z, w);
        poles.SetValue(i + 1, gp_Pnt2d(x, y));
        weights.SetValue(i + 1, w);
    }
    TColStd_Array1OfReal knots(1, 1);
    TColStd_Array1OfInteger mults(1, 1);
    knotsToOcc(c.knots().data(), c.knotCount(), knots, mults);
    if (c.isRational()) return new Geom2d_BSplineCurve(poles, weights, knots, mults, c.degree(), false);
    return new Geom2d_BSplineCurve(poles, knots, mults, c.degree(), false);
}

Handle(Geom_BSplineSurface) toGeomSurface(const NurbsSurface& surface) {
    NurbsSurface s(surface);
    s.clampEnd(0, 2);
    s.clampEnd(1, 2);
    const int nu = s.cvCount(0), nv = s.cvCount(1);
    // Rows run along u (direction 0) and columns along v (direction 1); the knots and degrees
    // below must keep that order.
    TColgp_Array2OfPnt poles(1, nu, 1, nv);
    TColStd_Array2OfReal weights(1, nu, 1, nv);
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            double h[4];
            s.cvHomogeneous(i, j, h);
            const double w = h[3];
            poles.SetValue(i + 1, j + 1, gp_Pnt(h[0] / w, h[1] / w, h[2] / w));
            weights.SetValue(i + 1, j + 1, w);
        }
    TColStd_Array1OfReal uk(1, 1), vk(1, 1);
    TColStd_Array1OfInteger um(1, 1), vm(1, 1);
    knotsToOcc(s.knots(0).data(), s.knotCount(0), uk, um);
    knotsToOcc(s.knots(1).data(), s.knotCount(1), vk, vm);
    if (s.isRational())
        return new Geom_BSplineSurface(poles, weights, uk, vk, um, vm, s.degree(0), s.degree(1), false, false);
    return new Geom_BSplineSurface(poles, uk, vk, um, vm, s.degree(0), s.degree(1), false, false);
}

namespace {

// Success is reported through made, because a null edge is also what the failure paths return. The
// given vertices are tried first, so that neighbouring edges share them.
TopoDS_Edge nurbsEdge(const Curve& piece, const TopoDS_Vertex& v0, const TopoDS_Vertex& v1, bool& made) {
    made = false;
    NurbsCurve nurbs;
    if (!piece.nurbsForm(nurbs)) return {};
    const Handle(Geom_BSplineCurve) curve = toGeomCurve(nurbs);
    try {
        BRepBuilderAPI_MakeEdge maker(curve, v0, v1);
        if (maker.IsDone()) {
            made = true;
            return maker.Edge();
        }
    } catch (const Standard_Failure&) {
    }
    // OpenCASCADE refuses vertices that do not lie on the curve. The edge then gets vertices of
    // its own at the curve's ends, no longer shared with the piece before. A failure thrown here
    // reaches the caller.
    BRepBuilderAPI_MakeEdge loose(curve);
    if (!loose.IsDone()) return {};
    made = true;
    return loose.Edge();
}

// A line or circle edge for a straight or circular piece; dropped is set
// for a straight piece too short to keep.
bool exactEdge(const Curve& piece, const TopoDS_Vertex& v0, const TopoDS_Vertex& v1, TopoDS_Edge& edge,
               bool& dropped) {
    dropped = false;
    const Point3 a = piece.pointAtStart(), b = piece.pointAtEnd();
    // A piece that is a single point counts as straight (and too short).
    const bool point = piece.boundingBox().isValid() && piece.boundingBox().diagonal().length() < 1e-9;
    if (point || piece.isLinear(1e-5)) {
        // A segment needs two different points, so this is caught before GC_MakeSegment. Setting
        // dropped tells curveEdges to skip the piece; any other false sends it on to nurbsEdge.
        if (a.distanceTo(b) < 1e-9) {
            dropped = true;
            return false;
        }
        try {
            GC_MakeSegment segment(toPnt(a), toPnt(b));
            if (!segment.IsDone()) return false;
            BRepBuilderAPI_MakeEdge maker(segment.Value(), v0, v1);
            if (!maker.IsDone()) return false;
            edge = maker.Edge();
            return true;
        } catch (const Standard_Failure&) {
            return false;
        }
    }
    Arc arc;
    // Written as a negated comparison so that a NaN radius is refused too.
    if (!piece.isArc(nullptr, &arc, 1e-5) || !(arc.radius > 1e-9)) return false;
    const Point3 mid = piece.pointAt(piece.domain().mid());
    // The ends alone do not fix an arc: the upper and lower halves of a unit circle share both
    // ends, yet their middles lie 2 apart. An arc that fails the check is left to nurbsEdge.
    if (arc.startPoint().distanceTo(a) > 0.001 || arc.endPoint().distanceTo(b) > 0.001 ||
        arc.midPoint().distanceTo(mid) > 0.001)
        return false;
    try {
        // The circle's parameter is the angle from the X direction, counter-clockwise about Z, so
        // both axes must be the arc plane's own for arc.angle to mark the right stretch.
        const gp_Ax2 axes(toPnt(arc.plane.origin), gp_Dir(toVec(arc.plane.zaxis)), gp_Dir(toVec(arc.plane.xaxis)));
        Handle(Geom_Circle) circle = new Geom_Circle(axes, arc.radius);
        BRepBuilderAPI_MakeEdge maker(circle, v0, v1, arc.angle.t0, arc.angle.t1);
        if (!maker.IsDone()) return false;
        edge = maker.Edge();
        return true;
    } catch (const Standard_Failure&) {
        return false;
    }
}

}  // namespace

// Cuts the curve where its tangent direction breaks and makes one edge per smooth piece, in order,
// each starting at the vertex where the last ended. Pieces that cannot be made are left out, so
// the result may have gaps or be empty.
std::vector<TopoDS_Edge> curveEdges(const Curve& c) {
    const Interval dom = c.domain();
    std::vector<double> splits{dom.t0};
    const double margin = 1e-12 * dom.length();
    for (int k = 0; k < 100000; ++k) {
        double t = 0;
        if (!c.nextG1Discontinuity(splits.back(), dom.t1, t)) break;
        // Each split must lie beyond the last, or the search would repeat itself; one within the
        // margin of the end would leave a sliver piece.
        if (!(t > splits.back() && t < dom.t1 - margin)) break;
        splits.push_back(t);
    }
    splits.push_back(dom.t1);

    std::vector<TopoDS_Edge> edges;
    TopoDS_Vertex first;
    const bool closed = c.isClosed();
    for (size_t i = 0; i + 1 < splits.size(); ++i) {
        std::unique_ptr<Curve> piece = c.duplicateCurve();
        if (!piece) continue;
        // With no inner split, as in {0, 1}, the single piece is the whole curve and needs no
        // trim.
        if (splits.size() > 2 && !piece->trim(Interval(splits[i], splits[i + 1]))) continue;
        TopoDS_Vertex v0;
        if (edges.empty()) {
            v0 = BRepBuilderAPI_MakeVertex(toPnt(piece->pointAtStart()));
            if (first.IsNull()) first = v0;
        } else {
            // Read from the finished edge rather than kept from the last round, since nurbsEdge
            // may have put its own vertices on it.
            v0 = TopExp::LastVertex(edges.back(), true);
        }
        const bool lastPiece = i + 2 == splits.size();
        // The last piece of a closed curve ends on the very first vertex, so the chain closes by
        // sharing it. A closed curve in one piece has the same vertex at both ends.
        const TopoDS_Vertex v1 =
            lastPiece && closed && !first.IsNull() ? first : BRepBuilderAPI_MakeVertex(toPnt(piece->pointAtEnd()));
        TopoDS_Edge edge;
        bool dropped = false;
        if (!exactEdge(*piece, v0, v1, edge, dropped)) {
            if (dropped) continue;
            bool made = false;
            edge = nurbsEdge(*piece, v0, v1, made);
            if (!made) continue;
        }
        edges.push_back(edge);
    }
    return edges;
}

Shape curveShape(const Curve& c) {
    const std::vector<TopoDS_Edge> edges = curveEdges(c);
    if (edges.empty()) throw Error("the curve could not be converted");
    BRepBuilderAPI_MakeWire maker;
    for (const TopoDS_Edge& e : edges) maker.Add(e);
    if (!maker.IsDone()) throw Error("the curve could not be converted (gaps between its pieces)");
    TopoDS_Wire wire = maker.Wire();
    // The ends may still not share a vertex, for instance when the last piece was dropped or has
    // vertices of its own. Closed mode makes the fix treat the last and first edges as neighbours
    // too, joining ends up to 0.001 apart.
    if (c.isClosed() && !BRep_Tool::IsClosed(wire)) {
        ShapeFix_Wire fix;
        fix.Load(wire);
        fix.ClosedWireMode() = true;
        fix.FixConnected(0.001);
        wire = fix.Wire();
    }
    return wrap(wire);
}

// A wire is returned as it is and a lone edge is wrapped in one; other shapes are searched below.
// The name serves only the error texts, as in "no rail" for "rail".
TopoDS_Wire wireOf(const Shape& shape, const char* name) {
    const TopoDS_Shape& s = occShape(shape);
    if (s.IsNull()) throw Error(std::string("no ") + name);
    if (s.ShapeType() == TopAbs_WIRE) return TopoDS::Wire(s);
    if (s.ShapeType() == TopAbs_EDGE) return BRepBuilderAPI_MakeWire(TopoDS::Edge(s)).Wire();
    TopExp_Explorer wires(s, TopAbs_WIRE);
    // Without faces the first wire found is taken. A shape with a face goes on to have its edges
    // joined instead.
    if (wires.More() && !TopExp_Explorer(s, TopAbs_FACE).More()) return TopoDS::Wire(wires.Current());
    BRepBuilderAPI_MakeWire maker;
    for (TopExp_Explorer e(s, TopAbs_EDGE); e.More(); e.Next()) maker.Add(TopoDS::Edge(e.Current()));
    // Also reached when the shape has no edges, since a maker given nothing is not done.
    if (!maker.IsDone()) throw Error(std::string("the ") + name + " is not one connected curve");
    return maker.Wire();
}

}  // namespace gw::kernel
