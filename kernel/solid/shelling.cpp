// Work on a body's skin: hollowing a solid, capping flat openings and
// sewing faces together.
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepOffsetAPI_MakeOffsetShape.hxx>
#include <BRepOffsetAPI_MakeThickSolid.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <ShapeCustom.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_HSequenceOfShape.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>

#include <optional>


#include "kernel/solid/occ.h"
#include "kernel/solid/shaping.h"

namespace gw::kernel {

namespace {

constexpr double kWallTolerance = 0.0001;
constexpr double kCapTolerance = 0.01;

// Sewing, free-edge cutting and the analysis of degenerate shapes on; only
// manifold results.
Handle(BRepBuilderAPI_Sewing) sewing(double tolerance) {
    return new BRepBuilderAPI_Sewing(tolerance, true, true, true, false);
}

void addFaces(BRepBuilderAPI_Sewing& sewer, const TopoDS_Shape& shape) {
    if (shape.IsNull()) return;
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) sewer.Add(e.Current());
}

// Whether dividing the shape where it is not tangent continuous may let its
// offset through: some face is only position continuous somewhere (a
// NURBS circle's double knots, round a dome or a ball).
bool worthDividing(const TopoDS_Shape& shape) {
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
        const BRepAdaptor_Surface surface(TopoDS::Face(e.Current()), false);
        if (surface.UContinuity() < GeomAbs_C1 || surface.VContinuity() < GeomAbs_C1) return true;
    }
    return false;
}

bool closesToAPoint(const TopoDS_Shape& shape) {
    for (TopExp_Explorer e(shape, TopAbs_EDGE); e.More(); e.Next())
        if (BRep_Tool::Degenerated(TopoDS::Edge(e.Current()))) return true;
    return false;
}

// The whole skin offset, when the offset is done (its shape may still be
// empty, which the cut then refuses).
std::optional<TopoDS_Shape> offsetWall(const TopoDS_Shape& solid, double offset) {
    BRepOffsetAPI_MakeOffsetShape wall;
    wall.PerformByJoin(solid, offset, kWallTolerance, BRepOffset_Skin, false, false, GeomAbs_Arc, false);
    if (!wall.IsDone()) return std::nullopt;
    return wall.Shape();
}

// The walls with the faces opened; null when the offset is not done.
TopoDS_Shape openShell(const TopoDS_Shape& solid, const TopTools_ListOfShape& faces, double offset) {
    BRepOffsetAPI_MakeThickSolid thick;
    thick.MakeThickSolidByJoin(solid, faces, offset, kWallTolerance, BRepOffset_Skin, false, false,
                               GeomAbs_Intersection, false);
    return thick.IsDone() ? thick.Shape() : TopoDS_Shape();
}

// The sealed hollow: the whole skin offset, then the cavity (or, outward,
// the original body) cut away.
TopoDS_Shape sealedShell(const TopoDS_Shape& solid, double offset) {
    std::optional<TopoDS_Shape> walls = offsetWall(solid, offset);
    if (!walls && worthDividing(solid)) {
        const TopoDS_Shape pieces = splitKinks(solid);
        if (!pieces.IsEqual(solid)) walls = offsetWall(pieces, offset);
    }
    if (!walls) throw Error("the wall could not be offset (is the thickness too large?)");
    const TopoDS_Shape offsetSolid = solidify(*walls);
    TopTools_ListOfShape arguments, tools;
    arguments.Append(offset > 0 ? offsetSolid : solid);
    tools.Append(offset > 0 ? solid : offsetSolid);
    BRepAlgoAPI_Cut cut;
    return runBoolean(cut, arguments, tools, "shell");
}

// Edges used by one face only and not a seam of it, degenerate ones left out.
Handle(TopTools_HSequenceOfShape) openEdges(const TopoDS_Shape& shape) {
    TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
    TopExp::MapShapesAndAncestors(shape, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
    Handle(TopTools_HSequenceOfShape) edges = new TopTools_HSequenceOfShape;
    for (int i = 1; i <= edgeFaces.Extent(); ++i) {
        const TopoDS_Edge& edge = TopoDS::Edge(edgeFaces.FindKey(i));
        if (BRep_Tool::Degenerated(edge)) continue;
        TopTools_IndexedMapOfShape faces;
        for (const TopoDS_Shape& f : edgeFaces(i)) faces.Add(f);
        if (faces.Extent() != 1 || BRep_Tool::IsClosed(edge, TopoDS::Face(faces(1)))) continue;
        edges->Append(edge);
    }
    return edges;
}

}  // namespace

Shape shell(const Shape& solid, const std::vector<PartRef>& openFaces, double thickness, bool outward) {
    return atBoundary("shell", [&] {
        if (!finiteAll({thickness}) || !(thickness > 0)) throw Error("the thickness must be positive");
        if (!solid.isSolid()) throw Error("only closed solids can be shelled");
        TopTools_ListOfShape faces;
        if (!openFaces.empty())
            for (const TopoDS_Face& f : resolveFaces(solid, openFaces)) faces.Append(f);
        const double offset = outward ? thickness : -thickness;
        // The offset builds a body past that point without complaint, but
        // its walls have turned through each other.
        if (offsetPastCurvature(occShape(solid), offset, faces))
            throw Error(faces.IsEmpty() ? "the wall could not be offset (is the thickness too large?)"
                                        : "the shell failed (is the thickness too large?)");
        TopoDS_Shape result;
        if (faces.IsEmpty()) {
            result = sealedShell(occShape(solid), offset);
        } else {
            result = openShell(occShape(solid), faces, offset);
            if (result.IsNull() && worthDividing(occShape(solid))) {
                // A surface joined at a corner of its parameters (a NURBS
                // circle's double knots) has no offset there; cut into
                // tangent-continuous pieces it has.
                TopTools_ListOfShape opened = faces;
                const TopoDS_Shape pieces = splitKinks(occShape(solid), &opened);
                if (!pieces.IsEqual(occShape(solid))) result = openShell(pieces, opened, offset);
                // The offset walls of pieces that meet at a pole (a dome's
                // crown) stay offsets of their pieces; turned into B-splines
                // later, each edge would be projected afresh onto a surface
                // that closes to a point, which does not end. As B-splines
                // in their own parameters they keep the edges' face curves.
                if (!result.IsNull() && closesToAPoint(pieces))
                    result = ShapeCustom::ConvertToBSpline(result, false, false, true, false);
            }
            if (result.IsNull()) throw Error("the shell failed (is the thickness too large?)");
        }
        return wrap(finish(result, "the shell", true));
    });
}

Shape capPlanarHoles(const Shape& shape) {
    return atBoundary("cap", [&] {
        const TopoDS_Shape& body = occShape(shape);
        Handle(TopTools_HSequenceOfShape) edges = openEdges(body);
        if (edges->IsEmpty()) throw Error("there are no planar openings to cap");
        Handle(TopTools_HSequenceOfShape) outlines = new TopTools_HSequenceOfShape;
        ShapeAnalysis_FreeBounds::ConnectEdgesToWires(edges, kCapTolerance, false, outlines);
        std::vector<TopoDS_Face> caps;
        for (int i = 1; i <= outlines->Length(); ++i) {
            const TopoDS_Face face = planarFace(TopoDS::Wire(outlines->Value(i)));
            if (!face.IsNull()) caps.push_back(face);
        }
        if (caps.empty()) throw Error("there are no planar openings to cap");
        const Handle(BRepBuilderAPI_Sewing) sewer = sewing(kCapTolerance);
        addFaces(*sewer, body);
        for (const TopoDS_Face& cap : caps) sewer->Add(cap);
        sewer->Perform();
        return wrap(finish(sewer->SewedShape(), "the cap", true));
    });
}

Shape sew(const std::vector<Shape>& shapes, double tolerance) {
    return atBoundary("join", [&] {
        // Sewing takes its tolerance as given; a NaN or negative one would
        // match nothing or everything without a word.
        if (!finiteAll({tolerance}) || !(tolerance > 0)) throw Error("the tolerance must be a positive number");
        const Handle(BRepBuilderAPI_Sewing) sewer = sewing(tolerance);
        for (const Shape& s : shapes) addFaces(*sewer, occShape(s));
        sewer->Perform();
        TopoDS_Shape sewn = sewer->SewedShape();
        // Nothing to sew reads as a result without surfaces, not as none.
        if (sewn.IsNull()) {
            TopoDS_Compound none;
            BRep_Builder().MakeCompound(none);
            sewn = none;
        }
        return wrap(finish(sewn, "the join", true));
    });
}

}  // namespace gw::kernel
