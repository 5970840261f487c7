// Model objects as OpenCASCADE shapes. A brep keeps its topology exactly
// (shared vertices and edges, no sewing), and the shape remembers which
// edge and face each brep edge and face became, so parts a user picks by
// index on the model object can be found in the shape.
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepLib.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BSplCLib.hxx>
#include <Geom_Plane.hxx>
#include <Geom_SurfaceOfRevolution.hxx>
#include <ShapeBuild_ReShape.hxx>
#include <ShapeFix_Shape.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Ax3.hxx>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/rev_surface.h"
#include "kernel/nurbs/surface.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

// The smallest tolerance given to vertices and edges, and the one given to each face.
constexpr double kTolerance = 0.0001;

// Which OpenCASCADE surface carries a face, and how our (u, v) maps onto
// its parameters.
struct FaceSurface {
    Handle(Geom_Surface) surface;
    bool planar = false;
    // Set when our u runs along the profile and our v round the axis. The swap comes first, so the
    // scales and offsets below apply to the carrying surface's own u and v.
    bool swapUV = false;
    double uScale = 1, uOffset = 0, vScale = 1, vOffset = 0;
    // Exact comparison works because an unmapped surface keeps these literal defaults; trimCurve
    // then leaves the control points alone.
    bool identity() const { return !swapUV && uScale == 1 && uOffset == 0 && vScale == 1 && vOffset == 0; }
};

bool inRange(int i, size_t n) { return i >= 0 && size_t(i) < n; }

// The NURBS form of the part of a curve a brep edge or trim uses.
bool partForm(const Curve& curve, const Interval& part, NurbsCurve& out) {
    const Interval dom = curve.domain();
    // A part that covers the whole domain needs no cutting: on a domain of 0 to 10, a part of 2 to
    // 5 is cut out and 0 to 10 is not. An empty or decreasing part, or a cut that fails, falls
    // back to the whole curve.
    if (part.isIncreasing() && (part.t0 > dom.t0 || part.t1 < dom.t1)) {
        // Cut on a copy, since the curve belongs to the brep and other edges or trims may use it.
        std::unique_ptr<Curve> piece = curve.duplicateCurve();
        if (piece && piece->trim(part)) return piece->nurbsForm(out);
    }
    return curve.nurbsForm(out);
}

// The trims of a loop that runs along a seam edge and back, split at the
// seam into closed rings of trims (the seam's two uses left out). False,
// rings untouched, when the loop has no seam or a ring would not close.
bool seamFreeRings(const Brep& b, const BrepLoop& loop, std::vector<std::vector<int>>& rings) {
    std::vector<int> trims;
    for (int ti : loop.trims) {
        if (!inRange(ti, b.trims.size())) return false;
        const BrepTrim& trim = b.trims[size_t(ti)];
        // Refusing the loop here lets the rest of this function, and the ring loop in brepShape,
        // index trims and edges without further checks.
        if (trim.type == TrimType::Singular || !inRange(trim.edge, b.edges.size())) return false;
        trims.push_back(ti);
    }
    auto uses = [&](int edge) {
        int n = 0;
        for (int ti : trims) n += b.trims[size_t(ti)].edge == edge;
        return n;
    };
    const std::size_t n = trims.size();
    std::vector<char> seam(n, 0);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const BrepTrim& trim = b.trims[size_t(trims[i])];
        // A seam is used exactly twice in its loop. The two uses must also run opposite ways, or
        // neither is marked.
        if (uses(trim.edge) != 2) continue;
        // Along the seam and back: the other use runs the other way.
        for (std::size_t j = 0; j < n; ++j)
            if (j != i && b.trims[size_t(trims[j])].edge == trim.edge &&
                b.trims[size_t(trims[j])].reversed3d != trim.reversed3d)
                seam[i] = 1;
        any = any || seam[i];
    }
    if (!any) return false;
    // Start right after a seam use, so no ring wraps round the list's end.
    std::size_t start = 0;
    while (!seam[start]) ++start;
    // For trims A, S, B, S with S the seam, the walk starts after the first S and meets B, S, A,
    // S, which gives the rings B and A. Running k up to n ends the walk on the starting seam use,
    // and that closes the last ring.
    std::vector<std::vector<int>> found;
    std::vector<int> ring;
    for (std::size_t k = 1; k <= n; ++k) {
        const std::size_t i = (start + k) % n;
        if (seam[i]) {
            // Two seam uses in a row leave nothing between them, so no empty ring is recorded.
            if (!ring.empty()) found.push_back(std::move(ring));
            ring.clear();
        } else {
            ring.push_back(trims[i]);
        }
    }
    if (found.empty()) return false;
    // A ring closes when its first trim starts at the vertex where its last one ends. One that
    // does not sends the whole loop back to the ordinary path.
    for (const std::vector<int>& r : found) {
        const BrepTrim& first = b.trims[size_t(r.front())];
        const BrepTrim& last = b.trims[size_t(r.back())];
        if (first.vertex[0] < 0 || first.vertex[0] != last.vertex[1]) return false;
    }
    rings = std::move(found);
    return true;
}

// Picks the simplest carrier that fits: a plane, then a surface of revolution, then the NURBS
// form. The first two stay exact analytic surfaces in OpenCASCADE.
FaceSurface faceSurface(const Surface& s) {
    FaceSurface fs;
    Plane plane;
    if (s.isPlanar(&plane, 1e-5)) {
        const Vector3 n = s.normalAt(s.domain(0).mid(), s.domain(1).mid());
        // The plane found may face either way. It is turned to agree with the surface's own
        // normal, because the face's reversed flag is relative to that normal.
        if (dot(n, plane.zaxis) < 0) plane.flip();
        fs.surface = new Geom_Plane(gp_Ax3(toPnt(plane.origin), gp_Dir(toVec(plane.zaxis)), gp_Dir(toVec(plane.xaxis))));
        fs.planar = true;
        return fs;
    }
    // The parameter interval must have length, as the angle scale divides by it. A revolution
    // whose profile has no NURBS form goes on to the general conversion below.
    if (const auto* rev = RevSurface::cast(&s); rev != nullptr && rev->profile && rev->t.length() != 0) {
        NurbsCurve profile;
        if (rev->profile->nurbsForm(profile)) {
            const gp_Ax1 axis(toPnt(rev->axis.from), gp_Dir(toVec(rev->axis.direction())));
            fs.surface = new Geom_SurfaceOfRevolution(toGeomCurve(profile), axis);
            // OpenCASCADE puts the angle in u and the profile's parameter in v, so a transposed
            // surface has its two parameters exchanged.
            fs.swapUV = rev->transposed;
            fs.uScale = rev->angle.length() / rev->t.length();
            // Maps the parameter linearly onto the angle. With t from 10 to 20 and angles from 1
            // to 3, the scale is 0.2 and the offset -1, so t = 15 lands on 2.
            fs.uOffset = rev->angle.t0 - fs.uScale * rev->t.t0;
            return fs;
        }
    }
    NurbsSurface nurbs;
    if (!s.nurbsForm(nurbs)) throw Error("a face surface could not be converted");
    fs.surface = toGeomSurface(nurbs);
    return fs;
}

// The trim's curve in the carrying surface's parameters.
Handle(Geom2d_BSplineCurve) trimCurve(const Brep& b, const BrepTrim& trim, const FaceSurface& fs) {
    if (!inRange(trim.curve2d, b.curves2d.size()) || !b.curves2d[size_t(trim.curve2d)])
        throw Error("a trimming curve could not be converted");
    NurbsCurve c;
    if (!partForm(*b.curves2d[size_t(trim.curve2d)], trim.domain, c))
        throw Error("a trimming curve could not be converted");
    if (!fs.identity()) {
        for (int i = 0; i < c.cvCount(); ++i) {
            double h[4];
            c.cvHomogeneous(i, h);
            const double w = h[3];
            double x = h[0], y = h[1];
            if (fs.swapUV) std::swap(x, y);
            // The coordinates are already multiplied by the weight, so the offset must be too.
            // With w = 2 and a true x of 3, h[0] is 6; scale 0.5 and offset 1 give 5, and 5 / 2 is
            // 2.5, the same as 0.5 * 3 + 1.
            const double out[4] = {fs.uScale * x + fs.uOffset * w, fs.vScale * y + fs.vOffset * w, h[2], w};
            c.setCVHomogeneous(i, out);
        }
    }
    return toGeom2dCurve(c);
}

// The same curve running over [first, last].
Handle(Geom2d_BSplineCurve) reparametrized(const Handle(Geom2d_BSplineCurve)& c, double first, double last) {
    TColStd_Array1OfReal knots(1, c->NbKnots());
    c->Knots(knots);
    BSplCLib::Reparametrize(first, last, knots);
    Handle(Geom2d_BSplineCurve) copy = Handle(Geom2d_BSplineCurve)::DownCast(c->Copy());
    copy->SetKnots(knots);
    return copy;
}

// One edge's parameter curves on one face, by the direction of the trim that uses it. A seam fills
// both; other edges fill one. Both are stored running the way of the edge, against having been
// turned round already.
struct FaceCurves {
    Handle(Geom2d_Curve) along, against;
};

}  // namespace

Shape fromPoint(const Point3& point) {
    return atBoundary("converting the object", [&] { return wrap(BRepBuilderAPI_MakeVertex(toPnt(point)).Shape()); });
}

// Builds bottom up: vertices, edges, then faces with their wires and parameter curves, gathered in
// one shell. Curves and tolerances are then brought into agreement, the shell is closed into a
// solid where possible, and an invalid result is healed.
Shape brepShape(const Brep& source) {
    for (const BrepFace& f : source.faces)
        if (!inRange(f.surface, source.surfaces.size()) || !source.surfaces[size_t(f.surface)])
            throw Error("a face has no surface");
    // Compacting changes the brep, so it is done on a copy. The slots in impl->edges and
    // impl->faces follow the compacted numbering.
    Brep b(source);
    b.compact();

    BRep_Builder builder;
    std::vector<TopoDS_Vertex> vertices(b.vertices.size());
    for (size_t i = 0; i < b.vertices.size(); ++i) {
        // A tolerance of 0.00005 is raised to 0.0001 and one of 0.002 is kept; zero or negative
        // gives 0.0001.
        const double tol = b.vertices[i].tolerance > 0 ? std::max(b.vertices[i].tolerance, kTolerance) : kTolerance;
        builder.MakeVertex(vertices[i], toPnt(b.vertices[i].point), tol);
    }

    auto impl = std::make_shared<Shape::Impl>();
    impl->edges.resize(b.edges.size());
    impl->faces.resize(b.faces.size());
    for (size_t i = 0; i < b.edges.size(); ++i) {
        const BrepEdge& e = b.edges[i];
        // An edge without a usable curve leaves its slot null, so later edges keep their index. It
        // becomes an error only if a trim needs it.
        if (!inRange(e.curve3d, b.curves3d.size()) || !b.curves3d[size_t(e.curve3d)]) continue;
        NurbsCurve nurbs;
        if (!partForm(*b.curves3d[size_t(e.curve3d)], e.domain, nurbs)) continue;
        const Handle(Geom_BSplineCurve) curve = toGeomCurve(nurbs);
        TopoDS_Edge edge;
        builder.MakeEdge(edge, curve, e.tolerance > 0 ? std::max(e.tolerance, kTolerance) : kTolerance);
        // Forward marks the edge's start and reversed its end. Both are oriented views of the same
        // vertex, so neighbouring edges really share it.
        if (inRange(e.vertex[0], vertices.size()))
            builder.Add(edge, vertices[size_t(e.vertex[0])].Oriented(TopAbs_FORWARD));
        if (inRange(e.vertex[1], vertices.size()))
            builder.Add(edge, vertices[size_t(e.vertex[1])].Oriented(TopAbs_REVERSED));
        builder.Range(edge, curve->FirstParameter(), curve->LastParameter());
        impl->edges[i] = edge;
    }

    TopoDS_Shell shell;
    builder.MakeShell(shell);
    for (size_t fi = 0; fi < b.faces.size(); ++fi) {
        const BrepFace& bf = b.faces[fi];
        const FaceSurface fs = faceSurface(*b.surfaces[size_t(bf.surface)]);
        TopoDS_Face face;
        builder.MakeFace(face, fs.surface, kTolerance);
        std::vector<TopoDS_Wire> wires;
        // Gathered over all the loops first, because a seam's two curves must be handed to the
        // builder together.
        std::vector<std::pair<int, FaceCurves>> curves;  // edge index and its curves on this face
        auto curvesOf = [&](int edge) -> FaceCurves& {
            for (auto& [e, c] : curves)
                if (e == edge) return c;
            curves.push_back({edge, {}});
            // The reference holds only until the next push_back, so it is used at once and not
            // kept.
            return curves.back().second;
        };
        for (int li : bf.loops) {
            if (!inRange(li, b.loops.size())) continue;
            const BrepLoop& loop = b.loops[size_t(li)];
            if (loop.type == LoopType::Slit || loop.type == LoopType::PointOnSurface) continue;
            if (fs.planar) {
                // A flat face cut from a closed surface (the flat ring of a
                // swept or revolved profile) runs along its seam and back in
                // one loop. On the plane the seam is no edge at all: the
                // loop becomes its closed rings, one wire each.
                std::vector<std::vector<int>> rings;
                if (seamFreeRings(b, loop, rings)) {
                    for (const std::vector<int>& ring : rings) {
                        TopoDS_Wire wire;
                        builder.MakeWire(wire);
                        for (int ti : ring) {
                            const BrepTrim& trim = b.trims[size_t(ti)];
                            const TopoDS_Edge& edge = impl->edges[size_t(trim.edge)];
                            if (edge.IsNull()) throw Error("an edge could not be converted");
                            builder.Add(wire, trim.reversed3d ? edge.Reversed() : TopoDS_Shape(edge));
                        }
                        // The builder does not work out closure itself, so the flag is set by
                        // hand.
                        wire.Closed(true);
                        wires.push_back(wire);
                    }
                    continue;
                }
            }
            TopoDS_Wire wire;
            builder.MakeWire(wire);
            for (int ti : loop.trims) {
                if (!inRange(ti, b.trims.size())) continue;
                const BrepTrim& trim = b.trims[size_t(ti)];
                Handle(Geom2d_BSplineCurve) c2d;
                // Planar faces skip this: their parameter curves are derived from the 3D edges
                // once the wires are in the face.
                if (!fs.planar) c2d = trimCurve(b, trim, fs);
                if (trim.type == TrimType::Singular || !inRange(trim.edge, b.edges.size())) {
                    if (fs.planar || c2d.IsNull() || !inRange(trim.vertex[0], vertices.size())) continue;
                    // A singular trim is a side of the surface that shrinks to a point, such as a
                    // sphere's pole. It has no 3D curve, so it becomes a degenerate edge with a
                    // parameter curve alone, starting and ending at one vertex. A plane needs no
                    // such edge.
                    TopoDS_Edge degenerate;
                    builder.MakeEdge(degenerate);
                    builder.UpdateEdge(degenerate, c2d, fs.surface, TopLoc_Location(), kTolerance);
                    builder.Degenerated(degenerate, true);
                    builder.Range(degenerate, c2d->FirstParameter(), c2d->LastParameter());
                    const TopoDS_Vertex& v = vertices[size_t(trim.vertex[0])];
                    builder.Add(degenerate, v.Oriented(TopAbs_FORWARD));
                    builder.Add(degenerate, v.Oriented(TopAbs_REVERSED));
                    builder.Add(wire, degenerate);
                    continue;
                }
                const TopoDS_Edge& edge = impl->edges[size_t(trim.edge)];
                if (edge.IsNull()) throw Error("an edge could not be converted");
                if (!fs.planar) {
                    // An edge's parameter curve must run the way its 3D curve does, so one from a
                    // trim going against the edge is turned round, then spread over the edge's
                    // range to give matching parameters.
                    if (trim.reversed3d) c2d->Reverse();
                    double first = 0, last = 0;
                    BRep_Tool::Range(edge, first, last);
                    FaceCurves& fc = curvesOf(trim.edge);
                    (trim.reversed3d ? fc.against : fc.along) = reparametrized(c2d, first, last);
                }
                builder.Add(wire, trim.reversed3d ? edge.Reversed() : TopoDS_Shape(edge));
            }
            wire.Closed(true);
            wires.push_back(wire);
        }
        for (const auto& [e, fc] : curves) {
            const TopoDS_Edge& edge = impl->edges[size_t(e)];
            if (!fc.along.IsNull() && !fc.against.IsNull())
                builder.UpdateEdge(edge, fc.along, fc.against, face, kTolerance);
            else
                builder.UpdateEdge(edge, fc.along.IsNull() ? fc.against : fc.along, face, kTolerance);
        }
        for (const TopoDS_Wire& w : wires) builder.Add(face, w);
        // Must follow the adding of the wires, since the edges are found by walking the face.
        if (fs.planar)
            for (TopExp_Explorer x(face, TopAbs_EDGE); x.More(); x.Next())
                BRepLib::BuildPCurveForEdgeOnPlane(TopoDS::Edge(x.Current()), face);
        // Comes after the wires are added: the builder stores a child's orientation relative to
        // its parent, so adding them to a reversed face would flip them.
        if (bf.reversed) face.Reverse();
        impl->faces[fi] = face;
        builder.Add(shell, face);
    }

    for (TopoDS_Edge& edge : impl->edges) {
        if (edge.IsNull()) continue;
        // Clearing both flags makes OpenCASCADE compare the curves afresh; an edge already marked
        // as agreeing could be skipped.
        builder.SameRange(edge, false);
        builder.SameParameter(edge, false);
    }
    try {
        BRepLib::SameParameter(shell, kTolerance, true);
    } catch (const Standard_Failure&) {
        // One bad edge can end the pass over the whole shell. Going edge by edge confines the
        // failure to that edge, and the tolerances are then made consistent over the shell.
        for (TopoDS_Edge& edge : impl->edges) {
            if (edge.IsNull()) continue;
            try {
                BRepLib::SameParameter(edge, kTolerance);
            } catch (const Standard_Failure&) {
            }
        }
        BRepLib::UpdateTolerances(shell, true);
    }

    TopoDS_Shape result;
    if (b.isSolid() || BRep_Tool::IsClosed(shell)) {
        shell.Closed(true);
        TopoDS_Solid solid;
        builder.MakeSolid(solid);
        builder.Add(solid, shell);
        // Turns the solid right side out when its faces would enclose the infinite space outside
        // it.
        BRepLib::OrientClosedSolid(solid);
        result = solid;
    } else if (b.faces.size() == 1) {
        result = impl->faces[0];
    } else {
        result = shell;
    }

    // Checked on all cores, under a crash guard too (each part guarded).
    if (!validShape(result)) {
        ShapeFix_Shape fix(result);
        fix.SetPrecision(kTolerance);
        // Limits how far healing may loosen tolerances to close gaps.
        fix.SetMaxTolerance(0.01);
        fix.Perform();
        result = fix.Shape();
        const Handle(ShapeBuild_ReShape) history = fix.Context();
        for (TopoDS_Edge& edge : impl->edges) {
            if (edge.IsNull()) continue;
            // Healing may replace edges and faces, so each slot is moved on to its successor. One
            // that was removed, or became another kind of shape, is left null so that its index
            // does not point at a stale part.
            const TopoDS_Shape now = history->Apply(edge);
            edge = !now.IsNull() && now.ShapeType() == TopAbs_EDGE ? TopoDS::Edge(now) : TopoDS_Edge();
        }
        for (TopoDS_Face& face : impl->faces) {
            if (face.IsNull()) continue;
            const TopoDS_Shape now = history->Apply(face);
            face = !now.IsNull() && now.ShapeType() == TopAbs_FACE ? TopoDS::Face(now) : TopoDS_Face();
        }
    }
    impl->shape = result;
    return Shape(std::move(impl));
}

// Extrusions and bare surfaces are turned into breps first, so their faces are built by brepShape
// like those of any brep. Kinds not handled here end in the error at the bottom.
Shape fromGeometry(const Geometry& g) {
    return atBoundary("converting the object", [&]() -> Shape {
        if (const Curve* curve = Curve::cast(&g)) return curveShape(*curve);
        if (const Brep* brep = Brep::cast(&g)) return brepShape(*brep);
        if (const Extrusion* extrusion = Extrusion::cast(&g)) {
            const std::unique_ptr<Brep> form = extrusion->brepForm();
            if (!form) throw Error("the extrusion could not be converted");
            return brepShape(*form);
        }
        if (const Surface* surface = Surface::cast(&g)) {
            const std::unique_ptr<Brep> form = surface->brepForm();
            if (!form) throw Error("the surface could not be converted");
            return brepShape(*form);
        }
        if (const auto* point = dynamic_cast<const PointObject*>(&g)) return fromPoint(point->point);
        throw Error("this kind of object cannot be used here");
    });
}

}  // namespace gw::kernel
