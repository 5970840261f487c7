// Small routines the modelling operations share: faces on planar wires,
// filled surfaces, edges in wire order, where a wire starts, lofts through
// sections and division at kinks.
#include <BRepAdaptor_Curve.hxx>
#include <BRepBuilderAPI_FindPlane.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepFill_Filling.hxx>
#include <BRepOffsetAPI_ThruSections.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Plane.hxx>
#include <ShapeFix_Face.hxx>
#include <ShapeBuild_ReShape.hxx>
#include <ShapeUpgrade_ShapeDivideContinuity.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Vertex.hxx>

#include <cmath>

#include "kernel/nurbs/curve.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

bool finiteAll(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

TopoDS_Face planarFace(const TopoDS_Wire& wire) {
    try {
        if (wire.IsNull() || (!BRep_Tool::IsClosed(wire) && !wire.Closed())) return TopoDS_Face();
        BRepBuilderAPI_MakeFace direct(wire, true);
        if (direct.IsDone()) return direct.Face();
        // A wire a little off its plane (drawn by hand, or sampled) still
        // bounds a face on the plane that fits it best.
        BRepBuilderAPI_FindPlane finder(wire, 0.005);
        if (!finder.Found()) return TopoDS_Face();
        BRepBuilderAPI_MakeFace onPlane(finder.Plane()->Pln(), wire, true);
        if (!onPlane.IsDone()) return TopoDS_Face();
        ShapeFix_Face fix(onPlane.Face());
        fix.Perform();
        const TopoDS_Shape fixed = fix.Face();
        if (fixed.IsNull() || fixed.ShapeType() != TopAbs_FACE) return TopoDS_Face();
        return TopoDS::Face(fixed);
    } catch (const Standard_Failure&) {
        return TopoDS_Face();
    }
}

TopoDS_Face fill(const std::vector<TopoDS_Edge>& boundary, const std::vector<TopoDS_Edge>& guides,
                 const std::vector<Point3>& points) {
    // Degree 3, 15 points a curve, 2 iterations, no anisotropy, tolerances
    // 1e-5 (2-D), 1e-4 (3-D), 0.01 rad, 0.1 curvature, degree up to 8 in at
    // most 9 segments.
    BRepFill_Filling filling(3, 15, 2, false, 0.00001, 0.0001, 0.01, 0.1, 8, 9);
    for (const TopoDS_Edge& e : boundary) filling.Add(e, GeomAbs_C0, true);
    for (const TopoDS_Edge& e : guides) filling.Add(e, GeomAbs_C0, false);
    for (const Point3& p : points) filling.Add(toPnt(p));
    filling.Build();
    if (!filling.IsDone()) throw Error("the surface could not be fitted to these curves");
    return filling.Face();
}

std::vector<TopoDS_Edge> edgesOf(const Shape& shape) {
    std::vector<TopoDS_Edge> edges;
    const TopoDS_Shape& s = occShape(shape);
    if (s.IsNull()) return edges;
    for (TopExp_Explorer e(s, TopAbs_EDGE); e.More(); e.Next()) edges.push_back(TopoDS::Edge(e.Current()));
    return edges;
}

std::vector<TopoDS_Edge> orderedEdges(const TopoDS_Wire& wire) {
    std::vector<TopoDS_Edge> edges;
    if (wire.IsNull()) return edges;
    for (BRepTools_WireExplorer e(wire); e.More(); e.Next()) edges.push_back(e.Current());
    return edges;
}

void wireStart(const TopoDS_Wire& wire, gp_Pnt& point, gp_Vec& direction, bool atEnd) {
    const std::vector<TopoDS_Edge> edges = orderedEdges(wire);
    if (edges.empty()) throw Error("the curve has no pieces");
    const TopoDS_Edge& edge = atEnd ? edges.back() : edges.front();
    const bool reversed = edge.Orientation() == TopAbs_REVERSED;
    BRepAdaptor_Curve curve(edge);
    // The wire enters its first edge at the curve's start when the edge runs
    // forward, and leaves its last edge at the curve's end; reversed edges
    // swap the two.
    const bool atFirst = atEnd == reversed;
    const double t = atFirst ? curve.FirstParameter() : curve.LastParameter();
    curve.D1(t, point, direction);
    if (reversed) direction.Reverse();
}

TopoDS_Wire wireFromCurve(const Curve& curve) {
    BRepBuilderAPI_MakeWire maker;
    for (const TopoDS_Edge& e : curveEdges(curve)) maker.Add(e);
    if (!maker.IsDone()) throw Error("a section curve could not be made");
    return maker.Wire();
}

namespace {

TopoDS_Shape loftOnce(const std::vector<TopoDS_Shape>& sections, bool closed, bool solid, bool ruled,
                      bool check, int maxDegree) {
    BRepOffsetAPI_ThruSections loft(solid, ruled, 0.000001);
    loft.CheckCompatibility(check);
    loft.SetMaxDegree(maxDegree);
    for (const TopoDS_Shape& s : sections) {
        if (s.ShapeType() == TopAbs_VERTEX)
            loft.AddVertex(TopoDS::Vertex(s));
        else
            loft.AddWire(TopoDS::Wire(s));
    }
    if (closed && !sections.empty() && sections.front().ShapeType() != TopAbs_VERTEX)
        loft.AddWire(TopoDS::Wire(sections.front()));
    // Some runs of many sections fault inside the build (a branch wound
    // twice round the finger, its thickness changing at every point): a
    // fault there is a loft that could not be built, not the end of the
    // process.
    bool built = false;
    try {
        crashGuard("the loft", [&] {
            loft.Build();
            built = loft.IsDone();
        });
    } catch (const Error&) {
        built = false;
    }
    if (!built) throw Error("the loft could not be built through these curves");
    return loft.Shape();
}

}  // namespace

TopoDS_Shape loftWires(const std::vector<TopoDS_Shape>& sections, bool closed, bool solid, bool ruled,
                       bool check, int maxDegree) {
    if (!check) return loftOnce(sections, closed, solid, ruled, false, maxDegree);
    // The compatibility check matches the sections' vertices; when it makes
    // things worse, the loft is tried once as the sections come.
    try {
        return loftOnce(sections, closed, solid, ruled, true, maxDegree);
    } catch (const Error&) {
    } catch (const Standard_Failure&) {
    }
    return loftOnce(sections, closed, solid, ruled, false, maxDegree);
}

TopoDS_Shape splitKinks(const TopoDS_Shape& shape, TopTools_ListOfShape* faces) {
    try {
        ShapeUpgrade_ShapeDivideContinuity divide(shape);
        divide.SetBoundaryCriterion(GeomAbs_C1);
        divide.SetPCurveCriterion(GeomAbs_C1);
        divide.SetSurfaceCriterion(GeomAbs_C1);
        divide.SetTolerance(0.0001);
        divide.Perform(true);
        const TopoDS_Shape result = divide.Result();
        if (result.IsNull()) return shape;
        if (faces != nullptr) {
            TopTools_ListOfShape pieces;
            for (const TopoDS_Shape& face : *faces)
                for (TopExp_Explorer e(divide.GetContext()->Value(face), TopAbs_FACE); e.More(); e.Next())
                    pieces.Append(e.Current());
            *faces = pieces;
        }
        return result;
    } catch (...) {
        return shape;
    }
}

}  // namespace gw::kernel
