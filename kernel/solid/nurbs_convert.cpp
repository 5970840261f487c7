// Converting a shape's geometry to B-splines with the curves on its faces
// worked out side by side.
//
// Most of a conversion's time goes into one step per edge and face: the
// edge's curve projected onto the face's new B-spline surface (whose
// parameters no longer follow the old surface's) and the projection's
// distance from the edge measured. Each such pair depends only on the old
// edge and face and on the new edge curve and surface, so the pairs are
// worked out in parallel first, each on a private modification and a
// private stand-in edge; then OpenCASCADE's own conversion runs as before
// and takes each pair's result from that table instead of working it out
// again. The new edge and surface a pair needs come from a first, quick
// pass of the same conversion that leaves the face curves as they were.
// Seam and degenerate edges, whose two uses on a face are worked out
// together, and any pair whose work failed are left to the conversion
// itself, one after another as before. The result is the one the serial
// conversion gives, bit for bit.
//
// A straight edge on a plane needs no projection at all: the plane's
// B-spline keeps the plane's parameters and the line's B-spline keeps the
// line's, so the edge's old curve on the face lies on the new face exactly
// as it lay on the old one. Such a pair takes the old curve's (exact,
// degree 1) B-spline form and keeps its tolerance, where the conversion
// would project the new edge onto the new surface and measure the
// projection's distance with a global optimiser; the two agree to the last
// few bits of the coordinates. This is most of a box's conversion.
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepTools.hxx>
#include <BRepTools_Modifier.hxx>
#include <BRepTools_NurbsConvertModification.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom2dConvert.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Line.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <NCollection_DataMap.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS.hxx>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "kernel/base/crash_guard.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

// The first pass: new surfaces, edge curves and vertex parameters, the
// face curves left as they are.
class KeepFaceCurves : public BRepTools_NurbsConvertModification {
public:
    Standard_Boolean NewCurve2d(const TopoDS_Edge&, const TopoDS_Face&, const TopoDS_Edge&, const TopoDS_Face&,
                                Handle(Geom2d_Curve)&, Standard_Real&) override {
        return Standard_False;
    }
};

// Whether two points are the same up to rounding at the scale given.
bool samePoint(const gp_Pnt& a, const gp_Pnt& b, double scale) {
    return a.SquareDistance(b) <= 1e-24 * scale * scale;
}

// Whether the new surface is the plane with the plane's own parameters:
// a bilinear patch whose four corners are the plane's points at its knots
// (an affine map is the bilinear map through its corners).
bool keepsPlaneParameters(const Handle(Geom_Plane)& plane, const Handle(Geom_Surface)& converted) {
    const Handle(Geom_BSplineSurface) s = Handle(Geom_BSplineSurface)::DownCast(converted);
    if (plane.IsNull() || s.IsNull() || s->UDegree() != 1 || s->VDegree() != 1 || s->NbUPoles() != 2 ||
        s->NbVPoles() != 2 || s->IsURational() || s->IsVRational() || s->IsUPeriodic() || s->IsVPeriodic())
        return false;
    const double u[2] = {s->UKnot(1), s->UKnot(s->NbUKnots())};
    const double v[2] = {s->VKnot(1), s->VKnot(s->NbVKnots())};
    const double scale = std::max({1.0, std::fabs(u[0]), std::fabs(u[1]), std::fabs(v[0]), std::fabs(v[1]),
                                   plane->Location().XYZ().Modulus()});
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            if (!samePoint(s->Pole(i + 1, j + 1), plane->Value(u[i], v[j]), scale)) return false;
    return true;
}

// Whether the new curve is the line with the line's own parameters: a
// degree-1 span whose two poles are the line's points at its knots.
bool keepsLineParameters(const Handle(Geom_Line)& line, const Handle(Geom_Curve)& converted) {
    const Handle(Geom_BSplineCurve) c = Handle(Geom_BSplineCurve)::DownCast(converted);
    if (line.IsNull() || c.IsNull() || c->Degree() != 1 || c->NbPoles() != 2 || c->IsRational() || c->IsPeriodic())
        return false;
    const double t0 = c->FirstParameter(), t1 = c->LastParameter();
    const double scale =
        std::max({1.0, std::fabs(t0), std::fabs(t1), line->Position().Location().XYZ().Modulus()});
    return samePoint(c->Pole(1), line->Value(t0), scale) && samePoint(c->Pole(2), line->Value(t1), scale);
}

// The curve itself, or the curve a trimmed curve (a few levels deep) is
// cut from, when it is of the kind asked; null otherwise.
template <class Basis, class Curve>
Handle(Basis) unwrapped(const Handle(Curve)& curve) {
    Handle(Curve) c = curve;
    for (int depth = 0; depth < 4; ++depth) {
        if (const Handle(Basis) basis = Handle(Basis)::DownCast(c); !basis.IsNull()) return basis;
        if constexpr (std::is_same_v<Curve, Geom_Curve>) {
            const Handle(Geom_TrimmedCurve) trimmed = Handle(Geom_TrimmedCurve)::DownCast(c);
            if (trimmed.IsNull()) return nullptr;
            c = trimmed->BasisCurve();
        } else {
            const Handle(Geom2d_TrimmedCurve) trimmed = Handle(Geom2d_TrimmedCurve)::DownCast(c);
            if (trimmed.IsNull()) return nullptr;
            c = trimmed->BasisCurve();
        }
    }
    return nullptr;
}

// The face curve of a straight edge on a plane, when the conversion keeps
// both the plane's and the line's parameters: the old face curve's exact
// B-spline form over the old edge's range (the range the conversion gives
// the face curves it makes, also where it moved the edge's ends by a few
// bits); tolerance as the conversion reports it (the old edge's, or the new
// edge's when that is larger).
bool straightOnPlane(const TopoDS_Edge& edge, const TopoDS_Face& face, const TopoDS_Edge& newEdge,
                     const TopoDS_Face& newFace, Handle(Geom2d_Curve)& curve, double& tolerance) {
    if (edge.IsNull() || face.IsNull() || newEdge.IsNull() || newFace.IsNull()) return false;
    if (BRep_Tool::Degenerated(edge) || !BRep_Tool::SameParameter(edge) || !BRep_Tool::SameRange(edge) ||
        BRep_Tool::IsClosed(edge, face))
        return false;
    TopLoc_Location oldPlace, newPlace;
    const Handle(Geom_Plane) plane = Handle(Geom_Plane)::DownCast(BRep_Tool::Surface(face, oldPlace));
    if (plane.IsNull()) return false;
    const Handle(Geom_Surface) newSurface = BRep_Tool::Surface(newFace, newPlace);
    if (!oldPlace.IsEqual(newPlace) || !keepsPlaneParameters(plane, newSurface)) return false;

    TopLoc_Location oldAt, newAt;
    double first = 0, last = 0, newFirst = 0, newLast = 0;
    const Handle(Geom_Curve) oldCurve = BRep_Tool::Curve(edge, oldAt, first, last);
    const Handle(Geom_Curve) newCurve = BRep_Tool::Curve(newEdge, newAt, newFirst, newLast);
    // The conversion places the ends on the new curve again, which can move
    // the range by a few bits; the lines agree beyond their ends as well.
    const double slack = 1e-9 * std::max(1.0, last - first);
    if (oldCurve.IsNull() || newCurve.IsNull() || !oldAt.IsEqual(newAt) || !(newFirst < newLast) ||
        std::fabs(first - newFirst) > slack || std::fabs(last - newLast) > slack ||
        !keepsLineParameters(unwrapped<Geom_Line>(oldCurve), newCurve))
        return false;

    double from = 0, to = 0;
    const Handle(Geom2d_Curve) onFace = BRep_Tool::CurveOnSurface(edge, face, from, to);
    const Handle(Geom2d_Line) line = unwrapped<Geom2d_Line>(onFace);
    if (line.IsNull() || from != first || to != last || !(from < to)) return false;
    const Handle(Geom2d_BSplineCurve) straight =
        Geom2dConvert::CurveToBSplineCurve(new Geom2d_TrimmedCurve(line, from, to));
    if (straight.IsNull() || straight->Degree() != 1 || straight->NbPoles() != 2) return false;
    curve = straight;
    tolerance = std::max(BRep_Tool::Tolerance(edge), BRep_Tool::Tolerance(newEdge));
    return true;
}

// One edge's curve on one face, as the conversion would make it; tolerance
// is what it reports for the edge, at least the old edge's tolerance.
struct FaceCurve {
    Handle(Geom2d_Curve) curve;
    double tolerance = 0;
    bool made = false;
};

using EdgeCurves = NCollection_DataMap<TopoDS_Shape, FaceCurve, TopTools_ShapeMapHasher>;

// The conversion, with the face curves from the table where it has them.
class TabledFaceCurves : public BRepTools_NurbsConvertModification {
public:
    TopTools_IndexedMapOfShape faces;
    std::vector<EdgeCurves> curves;  // per face, by edge

    Standard_Boolean NewCurve2d(const TopoDS_Edge& edge, const TopoDS_Face& face, const TopoDS_Edge& newEdge,
                                const TopoDS_Face& newFace, Handle(Geom2d_Curve)& curve,
                                Standard_Real& tolerance) override {
        // The modifier also asks with no new face, while it places the
        // vertices of edges it has made anew: the shortcut and the table
        // both answer for a new face, so its own step answers here.
        if (face.IsNull() || newFace.IsNull())
            return BRepTools_NurbsConvertModification::NewCurve2d(edge, face, newEdge, newFace, curve, tolerance);
        if (straightOnPlane(edge, face, newEdge, newFace, curve, tolerance)) {
            // The vertex step hears of the edge as after a projection.
            if (tolerance > BRep_Tool::Tolerance(edge))
                const_cast<TopTools_ListOfShape&>(GetUpdatedEdges()).Append(newEdge);
            return Standard_True;
        }
        const int f = faces.FindIndex(face);
        const FaceCurve* made = f > 0 ? curves[size_t(f - 1)].Seek(edge) : nullptr;
        if (made == nullptr || !made->made)
            return BRepTools_NurbsConvertModification::NewCurve2d(edge, face, newEdge, newFace, curve, tolerance);
        // What the conversion does with a projection it has just made: the
        // new edge's tolerance raised to cover it, and the edge noted for
        // the vertex tolerances when that goes beyond the old edge's.
        tolerance = BRep_Tool::Tolerance(edge);
        curve = made->curve;
        const double current = BRep_Tool::Tolerance(newEdge);
        const double reach = std::max(made->tolerance, current);
        if (made->tolerance > current) BRep_Builder().UpdateEdge(newEdge, reach);
        if (reach > tolerance) {
            tolerance = reach;
            // The list the vertex step reads has no setter of its own.
            const_cast<TopTools_ListOfShape&>(GetUpdatedEdges()).Append(newEdge);
        }
        return Standard_True;
    }
};

// OpenCASCADE's conversion (with its vertex tolerance step) run with the
// modification given.
class ConversionWith : public BRepBuilderAPI_NurbsConvert {
public:
    explicit ConversionWith(const Handle(BRepTools_NurbsConvertModification)& modification) {
        myModification = modification;
    }
};

struct Pair {
    int face;  // 1-based in the face map
    TopoDS_Edge edge;
};

}  // namespace

TopoDS_Shape nurbsConverted(const TopoDS_Shape& shape, bool inParallel) {
    Handle(TabledFaceCurves) tabled = new TabledFaceCurves;
    TopExp::MapShapes(shape, TopAbs_FACE, tabled->faces);
    tabled->curves.resize(size_t(tabled->faces.Extent()));
    std::vector<Pair> pairs;
    for (int f = 1; f <= tabled->faces.Extent(); ++f) {
        const TopoDS_Face& face = TopoDS::Face(tabled->faces(f));
        for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
            const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
            if (BRep_Tool::Degenerated(edge) || BRepTools::IsReallyClosed(edge, face)) continue;
            if (!tabled->curves[size_t(f - 1)].Bind(edge, FaceCurve{})) continue;
            pairs.push_back({f, edge});
        }
    }
    // Too few pairs to be worth a first pass.
    if (inParallel && pairs.size() >= 64) {
        Handle(KeepFaceCurves) keep = new KeepFaceCurves;
        BRepTools_Modifier first(shape, keep);
        if (first.IsDone()) {
            auto work = [&](size_t k) {
                const Pair& pair = pairs[k];
                const TopoDS_Face& face = TopoDS::Face(tabled->faces(pair.face));
                const TopoDS_Shape& newFace = first.ModifiedShape(face);
                const TopoDS_Shape& newEdge = first.ModifiedShape(pair.edge);
                if (newFace.IsNull() || newFace.IsSame(face) || newEdge.IsNull()) return;
                TopLoc_Location location;
                double from = 0, to = 0;
                const Handle(Geom_Curve) curve = BRep_Tool::Curve(TopoDS::Edge(newEdge), location, from, to);
                if (curve.IsNull()) return;
                // A stand-in for the new edge: its curve and range, with the
                // tolerance the conversion starts it with.
                TopoDS_Edge standIn;
                BRep_Builder builder;
                builder.MakeEdge(standIn, curve, location, BRep_Tool::Tolerance(pair.edge));
                builder.Range(standIn, from, to);
                Handle(Geom2d_Curve) made;
                double tolerance = 0;
                // Left to the conversion's own shortcut.
                if (straightOnPlane(pair.edge, face, standIn, TopoDS::Face(newFace), made, tolerance)) return;
                BRepTools_NurbsConvertModification own;
                if (!own.NewCurve2d(pair.edge, face, standIn, TopoDS::Face(newFace), made, tolerance)) return;
                FaceCurve& slot = *tabled->curves[size_t(pair.face - 1)].ChangeSeek(pair.edge);
                slot.curve = made;
                slot.tolerance = tolerance;
                slot.made = true;
            };
            // Each pair's own guard: a pair that faults or fails is simply
            // left to the conversion, which meets it again on the guarded
            // thread. Isolated so that a thread waiting here takes no
            // unrelated task that might want the conversion's guard.
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_for(size_t(0), pairs.size(), [&](size_t k) {
                    try {
                        runCrashGuarded([&] { work(k); });
                    } catch (...) {
                        FaceCurve& slot = *tabled->curves[size_t(pairs[k].face - 1)].ChangeSeek(pairs[k].edge);
                        slot = FaceCurve{};
                    }
                });
            });
        }
    }
    ConversionWith conversion(tabled);
    conversion.Perform(shape, true);
    if (!conversion.IsDone()) return TopoDS_Shape();
    return conversion.Shape();
}

}  // namespace gw::kernel
