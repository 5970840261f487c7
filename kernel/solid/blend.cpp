// The blend surface between an edge of one surface and an edge of another:
// a loft through 25 Bezier sections, each leaving its surface straight on
// (position) or along the surface's own slope past the edge (tangent).
#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <Geom_BezierCurve.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Pnt2d.hxx>
#include <gp_Vec2d.hxx>

#include <algorithm>

#include "kernel/solid/occ_surfaces.h"

namespace gw::kernel {

namespace {

// Both ends of an edge are stations, so neighbours lie 1/24 of the parameter range apart.
constexpr int kStations = 25;
constexpr double kTiny = 1e-12;
constexpr double kSmallestGap = 1e-9;

Handle(Geom2d_Curve) curveOnFace(const Side& side, double& first, double& last) {
    Handle(Geom2d_Curve) c = BRep_Tool::CurveOnSurface(side.edge, side.face, first, last);
    if (c.IsNull()) throw Error("the picked edge has no curve on its surface");
    return c;
}

// Two poles make a straight line and four a cubic. The OCC array counts from 1, hence the shift.
TopoDS_Wire section(const std::vector<gp_Pnt>& poles) {
    TColgp_Array1OfPnt array(1, int(poles.size()));
    for (size_t i = 0; i < poles.size(); ++i) array.SetValue(int(i) + 1, poles[i]);
    return BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(new Geom_BezierCurve(array)).Edge()).Wire();
}

}  // namespace

// Looks the edge up whatever its orientation and takes the first face listed for it, so an edge
// shared by two faces blends from that one.
Side sideOf(const TopoDS_Shape& shape, const TopoDS_Edge& edge) {
    TopTools_IndexedDataMapOfShapeListOfShape faces;
    TopExp::MapShapesAndAncestors(shape, TopAbs_EDGE, TopAbs_FACE, faces);
    const int at = faces.FindIndex(edge);
    if (at == 0 || faces(at).IsEmpty()) throw Error("the picked edge is not on a surface");
    Side side{edge, TopoDS::Face(faces(at).First())};
    for (TopExp_Explorer e(side.face, TopAbs_EDGE); e.More(); e.Next())
        if (e.Current().IsSame(edge)) {
            // The face's own use of the edge carries the orientation that, on a seam, decides
            // which of its two parameter curves is returned.
            side.edge = TopoDS::Edge(e.Current());
            break;
        }
    return side;
}

// Tells crossDirection which way leaves the face. It steps left from the edge's middle in the
// parameter plane; if that point is on the face, left leads inwards and the sign is -1.
double sideSign(const Side& side) {
    double first, last;
    const Handle(Geom2d_Curve) c = curveOnFace(side, first, last);
    gp_Pnt2d middle;
    gp_Vec2d d;
    c->D1((first + last) / 2, middle, d);
    const double length = d.Magnitude();
    if (length < kTiny) return 1.0;
    const gp_Vec2d left(-d.Y() / length, d.X() / length);
    double umin, umax, vmin, vmax;
    BRepTools::UVBounds(side.face, umin, umax, vmin, vmax);
    // A thousandth of the larger parameter range, so 0.01 for a face spanning 10 by 2. The 1e-6
    // floor keeps the step above zero.
    const double step = std::max({umax - umin, vmax - vmin, 1e-6}) * 0.001;
    const gp_Pnt2d probe = middle.Translated(left * step);
    const TopAbs_State state = BRepClass_FaceClassifier(side.face, probe, 1e-9, false, 0.1).State();
    return state == TopAbs_IN ? -1.0 : 1.0;
}

// Gives the point at station k, from 0 to 24, and the unit direction leaving the face there. The
// same t goes to the space curve and the parameter curve, which must therefore share their
// parametrisation.
void crossDirection(const Side& side, double sign, int k, bool reversed, gp_Pnt& point, gp_Vec& direction) {
    BRepAdaptor_Curve curve(side.edge);
    const double first = curve.FirstParameter(), last = curve.LastParameter();
    // Reversed, station 0 takes the edge's last parameter and station 24 its first.
    const int j = reversed ? kStations - 1 - k : k;
    const double t = first + (last - first) * j / (kStations - 1);
    gp_Vec tangent;
    curve.D1(t, point, tangent);
    const gp_Vec along = tangent.Normalized();
    double pfirst, plast;
    const Handle(Geom2d_Curve) onFace = curveOnFace(side, pfirst, plast);
    gp_Pnt2d uv;
    gp_Vec2d d;
    onFace->D1(t, uv, d);
    gp_Pnt at;
    gp_Vec su, sv;
    BRepAdaptor_Surface(side.face).D1(uv.X(), uv.Y(), at, su, sv);
    // (-dy, dx) points left of the edge in the parameter plane, and su and sv carry it into space.
    // They need not be perpendicular there, so the part along the edge is removed next, leaving a
    // direction square to the edge and tangent to the surface.
    gp_Vec across = (su * -d.Y() + sv * d.X()) * sign;
    across -= along * across.Dot(along);
    if (across.Magnitude() < kTiny) throw Error("the surface direction at the edge is undefined");
    direction = across.Normalized();
}

Shape blend(const Shape& a, const PartRef& edgeA, const Shape& b, const PartRef& edgeB,
            const std::string& continuity, double bulgeA, double bulgeB) {
    return atBoundary("blend", [&] {
        const std::vector<TopoDS_Edge> pickedA = resolveEdges(a, {edgeA}), pickedB = resolveEdges(b, {edgeB});
        if (pickedA.empty() || pickedB.empty()) throw Error("pick an edge on each surface");
        const Side sideA = sideOf(occShape(a), pickedA.front()), sideB = sideOf(occShape(b), pickedB.front());
        const double signA = sideSign(sideA), signB = sideSign(sideB);
        // Edges drawn against each other are paired end to end, so the
        // blend does not twist.
        BRepAdaptor_Curve ca(sideA.edge), cb(sideB.edge);
        const gp_Pnt a0 = ca.Value(ca.FirstParameter()), a1 = ca.Value(ca.LastParameter());
        const gp_Pnt b0 = cb.Value(cb.FirstParameter()), b1 = cb.Value(cb.LastParameter());
        // With A from (0, 0) to (10, 0) and B from (10, 5) to (0, 5), the crossed pairing sums to
        // 10 and the direct one to 22.4, so B is reversed. A tie keeps B's own order.
        const bool reversedB = a1.Distance(b0) + a0.Distance(b1) < a0.Distance(b0) + a1.Distance(b1);
        const bool straight = continuity == "position";
        std::vector<TopoDS_Shape> sections;
        for (int k = 0; k < kStations; ++k) {
            gp_Pnt pa, pb;
            gp_Vec da, db;
            crossDirection(sideA, signA, k, false, pa, da);
            crossDirection(sideB, signB, k, reversedB, pb, db);
            const double gap = pa.Distance(pb);
            if (gap < kSmallestGap) throw Error("the edges touch; there is no gap to blend");
            // A Bezier curve leaves each end towards the next pole, so inner poles along da and db
            // continue the surfaces' slopes. They scale with the local gap: a bulge of 1 across a
            // gap of 6 sets the pole 2 from the edge.
            if (straight)
                sections.push_back(section({pa, pb}));
            else
                sections.push_back(section({pa, pa.Translated(da * (bulgeA * gap / 3)),
                                            pb.Translated(db * (bulgeB * gap / 3)), pb}));
        }
        return wrap(checked(loftWires(sections, false, false, false, false), "the blend", true));
    });
}

}  // namespace gw::kernel
