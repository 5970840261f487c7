// Work on a body's skin: hollowing a solid, capping flat openings and
// sewing faces together.
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepOffsetAPI_MakeOffsetShape.hxx>
#include <BRepOffsetAPI_MakeThickSolid.hxx>
#include <BRepOffset_Error.hxx>
#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom2dConvert.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Line.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Line.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_SurfaceOfRevolution.hxx>
#include <ShapeAnalysis_Surface.hxx>
#include <gp_Lin.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <ShapeBuild_ReShape.hxx>
#include <ShapeFix_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <math_Gauss.hxx>
#include <math_Matrix.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_HSequenceOfShape.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <string>
#include <optional>
#include <vector>


#include "kernel/base/crash_guard.h"
#include "kernel/solid/occ.h"
#include "kernel/solid/shaping.h"

namespace gw::kernel {

namespace {

constexpr double kWallTolerance = 0.0001;
constexpr double kCapTolerance = 0.01;
// How far a B-spline face may stray from the sphere it is taken for: a dome
// or a half ball drawn through points typed to three decimals (5.657 for
// 8 / sqrt 2) strays by a few ten-thousandths and still counts as round.
constexpr double kSphereTolerance = 0.002;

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
// NURBS circle's double knots, round a dome or a ball). Unless `overPoles`,
// no face may close to a point (a dome's crown): the opened walls of a
// divided dome meet at the crown as offsets of their pieces, whose edges
// there neither mesh nor convert back to B-splines.
bool worthDividing(const TopoDS_Shape& shape, bool overPoles) {
    if (!overPoles)
        for (TopExp_Explorer e(shape, TopAbs_EDGE); e.More(); e.Next())
            if (BRep_Tool::Degenerated(TopoDS::Edge(e.Current()))) return false;
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
        const BRepAdaptor_Surface surface(TopoDS::Face(e.Current()), false);
        if (surface.UContinuity() < GeomAbs_C1 || surface.VContinuity() < GeomAbs_C1) return true;
    }
    return false;
}

// The sphere a B-spline face lies on, when every point of a grid over its
// parameters does (within kSphereTolerance); null otherwise. Its axis runs
// through the face's pole and its seam lies on the face's seam, where the
// face has them, so the face keeps its outline in the sphere's parameters.
Handle(Geom_SphericalSurface) sphereOf(const TopoDS_Face& face) {
    const Handle(Geom_BSplineSurface) surface = Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(face));
    if (surface.IsNull()) return nullptr;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    constexpr int kSteps = 12;
    std::vector<gp_Pnt> points;
    for (int i = 0; i <= kSteps; ++i)
        for (int j = 0; j <= kSteps; ++j)
            points.push_back(surface->Value(u0 + (u1 - u0) * i / kSteps, v0 + (v1 - v0) * j / kSteps));
    // |p|^2 = 2 c.p + (r^2 - |c|^2), linear in c and the last term.
    math_Matrix normal(1, 4, 1, 4, 0.0);
    math_Vector right(1, 4, 0.0);
    for (const gp_Pnt& p : points) {
        const double row[4] = {2 * p.X(), 2 * p.Y(), 2 * p.Z(), 1};
        for (int a = 0; a < 4; ++a) {
            right(a + 1) += row[a] * p.XYZ().SquareModulus();
            for (int b = 0; b < 4; ++b) normal(a + 1, b + 1) += row[a] * row[b];
        }
    }
    math_Gauss solver(normal);
    if (!solver.IsDone()) return nullptr;
    math_Vector fit(1, 4);
    solver.Solve(right, fit);
    const gp_Pnt centre(fit(1), fit(2), fit(3));
    const double square = fit(4) + centre.XYZ().SquareModulus();
    if (!std::isfinite(square) || square <= 0) return nullptr;
    double radius = std::sqrt(square);
    // The pole lies on the sphere exactly, or its normal is not the
    // sphere's and the offset refuses the face.
    gp_Vec axis(0, 0, 1), across(1, 0, 0);
    for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
        const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
        if (!BRep_Tool::Degenerated(edge)) continue;
        const gp_Vec toPole(centre, BRep_Tool::Pnt(TopExp::FirstVertex(edge)));
        if (std::fabs(toPole.Magnitude() - radius) > kSphereTolerance) return nullptr;
        axis = toPole.Normalized();
        radius = toPole.Magnitude();
        break;
    }
    for (const gp_Pnt& p : points)
        if (std::fabs(p.Distance(centre) - radius) > kSphereTolerance) return nullptr;
    const gp_Pnt middle = surface->Value((u0 + u1) / 2, (v0 + v1) / 2);
    if (middle.Distance(centre) < radius / 2) return nullptr;

    for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
        const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
        if (BRep_Tool::Degenerated(edge) || !BRep_Tool::IsClosed(edge, face)) continue;
        double first = 0, last = 0;
        const Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, first, last);
        if (curve.IsNull()) continue;
        const gp_Vec out(centre, curve->Value((first + last) / 2));
        across = out - axis * out.Dot(axis);
        break;
    }
    if (across.Magnitude() < radius * 1e-6)
        across = axis.Crossed(std::fabs(axis.Z()) < 0.9 ? gp_Vec(0, 0, 1) : gp_Vec(1, 0, 0));
    across -= axis * across.Dot(axis);
    return new Geom_SphericalSurface(gp_Ax3(centre, gp_Dir(axis), gp_Dir(across)), radius);
}

// The surface of revolution a B-spline face lies on, when its rows along
// one parameter are circles round one axis (a profile revolved and stored
// as a NURBS, its circles joined at doubled knots): the profile, the face's
// row across them at the start of its circles, turned about that axis, in
// the same sense as the circles run. Null when some point of a grid over
// the face strays from it by more than kWallTolerance.
Handle(Geom_SurfaceOfRevolution) revolutionOf(const TopoDS_Face& face) {
    const Handle(Geom_BSplineSurface) surface = Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(face));
    if (surface.IsNull()) return nullptr;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    surface->Bounds(u0, u1, v0, v1);
    for (const bool alongU : {true, false}) {
        const double a0 = alongU ? u0 : v0, a1 = alongU ? u1 : v1;  // round the circles
        const double b0 = alongU ? v0 : u0, b1 = alongU ? v1 : u1;  // along the profile
        auto at = [&](double a, double b) { return alongU ? surface->Value(a, b) : surface->Value(b, a); };
        // The circle through three points of the middle row.
        const double b = (b0 + b1) / 2;
        const gp_Pnt p1 = at(a0, b), p2 = at(a0 + (a1 - a0) / 3, b), p3 = at(a0 + 2 * (a1 - a0) / 3, b);
        const gp_Vec x(p1, p2), y(p1, p3);
        const gp_Vec normal = x.Crossed(y);
        const double square = normal.SquareMagnitude();
        if (square < 1e-12 * x.SquareMagnitude() * y.SquareMagnitude() || square < 1e-18) continue;
        const gp_Vec toCentre = (normal.Crossed(x) * y.SquareMagnitude() + y.Crossed(normal) * x.SquareMagnitude()) /
                                (2 * square);
        const gp_Ax1 axis(p1.Translated(toCentre), gp_Dir(normal));
        const gp_Lin line(axis);
        const Handle(Geom_Curve) profile = alongU ? surface->UIso(a0) : surface->VIso(a0);
        constexpr int kSteps = 16;
        bool round = true;
        for (int j = 0; j <= kSteps && round; ++j) {
            const double bj = b0 + (b1 - b0) * j / kSteps;
            const gp_Pnt onProfile = profile->Value(bj);
            const double radius = line.Distance(onProfile);
            const double height = gp_Vec(axis.Location(), onProfile).Dot(gp_Vec(axis.Direction()));
            for (int i = 0; i <= kSteps && round; ++i) {
                const gp_Pnt p = at(a0 + (a1 - a0) * i / kSteps, bj);
                round = std::fabs(line.Distance(p) - radius) <= kWallTolerance &&
                        std::fabs(gp_Vec(axis.Location(), p).Dot(gp_Vec(axis.Direction())) - height) <= kWallTolerance;
            }
        }
        if (round) return new Geom_SurfaceOfRevolution(profile, axis);
    }
    return nullptr;
}

// The face curve of the edge on the face (for a seam, the one of the
// edge's orientation), run over [0, length] instead of the edge's range:
// a B-spline, or a line where it runs straight at unit speed.
Handle(Geom2d_Curve) rerun(const TopoDS_Edge& edge, const TopoDS_Face& face, double length) {
    double first = 0, last = 0;
    const Handle(Geom2d_Curve) curve = BRep_Tool::CurveOnSurface(edge, face, first, last);
    if (curve.IsNull()) return nullptr;
    const Handle(Geom2d_BSplineCurve) spline =
        Geom2dConvert::CurveToBSplineCurve(new Geom2d_TrimmedCurve(curve, first, last));
    TColStd_Array1OfReal knots(1, spline->NbKnots());
    spline->Knots(knots);
    for (int i = knots.Lower(); i <= knots.Upper(); ++i) knots(i) = (knots(i) - first) * length / (last - first);
    spline->SetKnots(knots);
    // An edge across a plane runs so.
    if (spline->Degree() == 1 && spline->NbPoles() == 2) {
        const gp_Vec2d run(spline->Pole(1), spline->Pole(2));
        if (std::fabs(run.Magnitude() - length) < 1e-9 * std::max(1.0, length))
            return new Geom2d_Line(spline->Pole(1), gp_Dir2d(run));
    }
    return Handle(Geom2d_Curve)(spline);
}

// Gives the straight edges of the shape that are carried by B-splines of
// degree 1 between two points a line of their own. Extending such a wall
// past an opened face runs its B-spline beyond its ends, which the offset
// refuses; a line runs on. The number of edges straightened.
int straightenEdges(const TopoDS_Shape& shape) {
    int count = 0;
    TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
    TopExp::MapShapesAndAncestors(shape, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
    BRep_Builder builder;
    for (int i = 1; i <= edgeFaces.Extent(); ++i) {
        const TopoDS_Edge& edge = TopoDS::Edge(edgeFaces.FindKey(i));
        if (BRep_Tool::Degenerated(edge)) continue;
        TopLoc_Location location;
        double first = 0, last = 0;
        const Handle(Geom_BSplineCurve) spline =
            Handle(Geom_BSplineCurve)::DownCast(BRep_Tool::Curve(edge, location, first, last));
        if (spline.IsNull() || spline->Degree() != 1 || spline->NbPoles() != 2 || !(last > first)) continue;
        const gp_Pnt from = spline->Value(first), to = spline->Value(last);
        const double length = from.Distance(to);
        if (length < kWallTolerance) continue;
        TopTools_IndexedMapOfShape faces;
        for (const TopoDS_Shape& f : edgeFaces(i)) faces.Add(f);
        std::vector<std::pair<Handle(Geom2d_Curve), Handle(Geom2d_Curve)>> curves;
        bool whole = true;
        for (int k = 1; k <= faces.Extent() && whole; ++k) {
            const TopoDS_Face& face = TopoDS::Face(faces(k));
            const TopoDS_Edge forward = TopoDS::Edge(edge.Oriented(TopAbs_FORWARD));
            Handle(Geom2d_Curve) along = rerun(forward, face, length), against;
            if (BRep_Tool::IsClosed(edge, face))
                against = rerun(TopoDS::Edge(edge.Oriented(TopAbs_REVERSED)), face, length);
            whole = !along.IsNull() && (!BRep_Tool::IsClosed(edge, face) || !against.IsNull());
            curves.emplace_back(along, against);
        }
        if (!whole) continue;
        const double tolerance = BRep_Tool::Tolerance(edge);
        builder.UpdateEdge(edge, new Geom_Line(from, gp_Dir(gp_Vec(from, to))), location, tolerance);
        for (int k = 1; k <= faces.Extent(); ++k) {
            const TopoDS_Face& face = TopoDS::Face(faces(k));
            const auto& [along, against] = curves[size_t(k - 1)];
            if (against.IsNull())
                builder.UpdateEdge(edge, along, face, tolerance);
            else
                builder.UpdateEdge(edge, along, against, face, tolerance);
        }
        builder.Range(edge, 0, length);
        ++count;
    }
    return count;
}

// A copy of the solid in the exact geometry its B-splines stand for:
// straight edges on lines, every B-spline face that is a piece of a sphere
// carried by the sphere itself, and every other one that is a profile
// revolved carried by the surface of revolution of that profile; the solid
// unchanged when nothing changed or the copy does not check out. The offset
// has an exact form for a sphere, and a smooth one for a revolution of a
// smooth profile, but none at the double knots and the crown of a NURBS one
// (a revolved dome, a ball). `faces` (faces of the solid) are replaced by
// what they became.
TopoDS_Shape exactCopy(const TopoDS_Shape& solid, TopTools_ListOfShape& faces) {
    BRepBuilderAPI_Copy copier(solid, true, false);
    const TopoDS_Shape copy = copier.Shape();
    bool any = straightenEdges(copy) > 0;
    Handle(ShapeBuild_ReShape) reshape = new ShapeBuild_ReShape;
    BRep_Builder builder;
    for (TopExp_Explorer e(copy, TopAbs_FACE); e.More(); e.Next()) {
        const TopoDS_Face& face = TopoDS::Face(e.Current());
        Handle(Geom_Surface) exact = sphereOf(face);
        if (exact.IsNull()) exact = revolutionOf(face);
        if (exact.IsNull()) continue;
        // Whether the exact surface's normal is the other way round.
        double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
        BRepTools::UVBounds(face, u0, u1, v0, v1);
        gp_Pnt p;
        gp_Vec du, dv;
        BRep_Tool::Surface(face)->D1((u0 + u1) / 2, (v0 + v1) / 2, p, du, dv);
        const gp_Pnt2d there = ShapeAnalysis_Surface(exact).ValueOfUV(p, kWallTolerance);
        gp_Pnt q;
        gp_Vec eu, ev;
        exact->D1(there.X(), there.Y(), q, eu, ev);
        const bool flip = du.Crossed(dv).Dot(eu.Crossed(ev)) < 0;
        TopoDS_Face round;
        builder.MakeFace(round, exact, BRep_Tool::Tolerance(face));
        const TopoDS_Face forward = TopoDS::Face(face.Oriented(TopAbs_FORWARD));
        for (TopoDS_Iterator w(forward); w.More(); w.Next()) {
            TopoDS_Wire wire;
            builder.MakeWire(wire);
            // A pole's edge is made again on the exact surface by the repair.
            for (TopoDS_Iterator x(w.Value()); x.More(); x.Next()) {
                const TopoDS_Edge& edge = TopoDS::Edge(x.Value());
                if (!BRep_Tool::Degenerated(edge))
                    builder.Add(wire, edge.Oriented(TopAbs::Compose(edge.Orientation(), w.Value().Orientation())));
            }
            builder.Add(round, flip ? wire.Reversed() : wire);
        }
        ShapeFix_Face fix(round);
        fix.SetContext(reshape);
        fix.SetPrecision(kWallTolerance);
        fix.SetMaxTolerance(kCapTolerance);
        fix.Perform();
        TopoDS_Shape fixed = fix.Face();
        fixed.Orientation(flip ? TopAbs::Reverse(face.Orientation()) : face.Orientation());
        reshape->Replace(face, fixed);
        any = true;
    }
    if (!any) return solid;
    const TopoDS_Shape result = reshape->Apply(copy);
    if (result.IsNull() || freeEdges(result) != 0 || missingPCurve(result) || !validShape(result)) return solid;
    TopTools_ListOfShape opened;
    for (const TopoDS_Shape& f : faces)
        for (TopExp_Explorer e(reshape->Value(copier.ModifiedShape(f)), TopAbs_FACE); e.More(); e.Next())
            opened.Append(e.Current());
    faces = opened;
    return result;
}

// The whole skin offset, when the offset is done (its shape may still be
// empty, which the cut then refuses).
std::optional<TopoDS_Shape> offsetWall(const TopoDS_Shape& solid, double offset) {
    BRepOffsetAPI_MakeOffsetShape wall;
    wall.PerformByJoin(solid, offset, kWallTolerance, BRepOffset_Skin, false, false, GeomAbs_Arc, false);
    if (!wall.IsDone()) return std::nullopt;
    return wall.Shape();
}

// Whether every edge of `piece` (its ends and its middle) lies on one of
// `faces` within kCapTolerance: a piece of a face that was opened, once the
// body has been divided and its faces made again.
bool liesOnOneOf(const TopoDS_Face& piece, const TopTools_ListOfShape& faces) {
    std::vector<TopoDS_Vertex> points;
    for (TopExp_Explorer e(piece, TopAbs_EDGE); e.More(); e.Next()) {
        const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
        if (BRep_Tool::Degenerated(edge)) continue;
        const BRepAdaptor_Curve curve(edge);
        for (const double at : {curve.FirstParameter(), (curve.FirstParameter() + curve.LastParameter()) / 2})
            points.push_back(BRepBuilderAPI_MakeVertex(curve.Value(at)).Vertex());
    }
    if (points.empty()) return false;
    for (const TopoDS_Shape& face : faces) {
        bool all = true;
        for (const TopoDS_Vertex& point : points) {
            BRepExtrema_DistShapeShape distance(point, face);
            if (!distance.IsDone() || distance.Value() > kCapTolerance) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    return false;
}

// The faces of `body` (the solid divided) that are pieces of the opened
// `faces`.
TopTools_ListOfShape openedPieces(const TopoDS_Shape& body, const TopTools_ListOfShape& faces) {
    TopTools_ListOfShape pieces;
    for (TopExp_Explorer e(body, TopAbs_FACE); e.More(); e.Next())
        if (liesOnOneOf(TopoDS::Face(e.Current()), faces)) pieces.Append(e.Current());
    return pieces;
}

// What stopped the offset, in words.
std::string offsetCause(BRepOffset_Error error) {
    switch (error) {
        case BRepOffset_C0Geometry:
            return "a face is smooth only to a corner of its parameters somewhere inside it (a crease or a doubled knot), where the offset needs it tangent continuous";
        case BRepOffset_BadNormalsOnGeometry:
            return "a face has no defined direction somewhere (a pinched point)";
        case BRepOffset_NotConnectedShell:
            return "the faces are not joined into one skin";
        case BRepOffset_CannotTrimEdges:
        case BRepOffset_CannotFuseVertices:
        case BRepOffset_CannotExtentEdge:
        case BRepOffset_UnknownError:
        default:
            return "the offset faces could not be joined at their edges (is the thickness too large?)";
    }
}

// The walls with the faces opened, finished, from the first form of the
// body that gives them: as it is, in its exact geometry, then divided where
// it is not tangent continuous, with the offset faces joined by extending
// them and then by rounding across the gaps. A form whose offset is not
// done, or whose walls the library or the result check turns down, leaves
// the turn to the next; when none gives walls, the answer names what
// stopped the forms.
TopoDS_Shape openedWalls(const TopoDS_Shape& solid, const TopTools_ListOfShape& faces, double offset) {
    std::vector<std::string> causes;
    auto note = [&](std::string cause) {
        if (std::find(causes.begin(), causes.end(), cause) == causes.end()) causes.push_back(std::move(cause));
    };
    // Each form is made and offset under a guard of its own: a fault of the
    // library on one form leaves the turn to the next.
    auto attempt = [&](const char* road, const std::function<TopoDS_Shape()>& work) -> TopoDS_Shape {
        TopoDS_Shape made;
        try {
            runGuardedRoad(road, [&] { made = work(); });
        } catch (const Error& error) {
            note(error.what());
        } catch (const Standard_Failure& failure) {
            note(failureText(failure));
        } catch (const CrashError& crash) {
            note(std::string(crash.what()) + " while offsetting");
        }
        return made;
    };
    auto walls = [&](const TopoDS_Shape& body, const TopTools_ListOfShape& opened, GeomAbs_JoinType join) {
        BRepOffsetAPI_MakeThickSolid thick;
        thick.MakeThickSolidByJoin(body, opened, offset, kWallTolerance, BRepOffset_Skin, false, false, join, false);
        if (thick.IsDone()) return finish(thick.Shape(), "the shell", true);
        note(offsetCause(thick.MakeOffset().Error()));
        return TopoDS_Shape();
    };
    TopoDS_Shape result = attempt("shell walls", [&] { return walls(solid, faces, GeomAbs_Intersection); });
    if (result.IsNull())
        result = attempt("shell walls exact", [&] {
            TopTools_ListOfShape opened = faces;
            const TopoDS_Shape exact = exactCopy(solid, opened);
            return exact.IsEqual(solid) ? TopoDS_Shape() : walls(exact, opened, GeomAbs_Intersection);
        });
    if (result.IsNull() && worthDividing(solid, false)) {
        // A surface joined at a corner of its parameters (a NURBS circle's
        // double knots) has no offset there; cut into tangent-continuous
        // pieces it has. The pieces meet along their tangent seams, where
        // joining the offsets by extension may fail or fault; rounded
        // joins take the next turn.
        TopoDS_Shape pieces;
        TopTools_ListOfShape opened;
        attempt("shell walls divided", [&] {
            pieces = splitKinks(solid);
            if (!pieces.IsEqual(solid)) opened = openedPieces(pieces, faces);
            return TopoDS_Shape();
        });
        if (!pieces.IsNull() && !pieces.IsEqual(solid) && opened.Extent() > 0) {
            result = attempt("shell walls divided", [&] { return walls(pieces, opened, GeomAbs_Intersection); });
            if (result.IsNull())
                result = attempt("shell walls rounded", [&] { return walls(pieces, opened, GeomAbs_Arc); });
        }
    }
    if (!result.IsNull()) return result;
    std::string text = "the shell failed: ";
    for (std::size_t i = 0; i < causes.size(); ++i) text += (i ? "; " : "") + causes[i];
    if (causes.empty()) text = "the shell failed (is the thickness too large?)";
    throw Error(text);
}

// The sealed hollow: the whole skin offset, then the cavity (or, outward,
// the original body) cut away.
TopoDS_Shape sealedShell(const TopoDS_Shape& solid, double offset) {
    std::optional<TopoDS_Shape> walls = offsetWall(solid, offset);
    if (!walls && worthDividing(solid, true)) {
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
        if (!faces.IsEmpty()) return wrap(openedWalls(occShape(solid), faces, offset));
        return wrap(finish(sealedShell(occShape(solid), offset), "the shell", true));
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
