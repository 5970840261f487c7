// Deforming a shape by a point map: every surface and curve becomes a
// B-spline through its mapped control points, refined (degree first, then
// knots where the mapped form strays) until it follows the map within the
// tolerance. The topology and the trims in parameter space stay as they
// were, so holes and trims land where the map takes them.
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepLib.hxx>
#include <BRepTools_Modification.hxx>
#include <BRepTools_Modifier.hxx>
#include <BRep_Tool.hxx>
#include <GeomConvert.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <algorithm>
#include <cmath>
#include <optional>

#include "kernel/solid/occ_surfaces.h"

namespace gw::kernel {

namespace {

// A pass halves a straying span at most once, so the number of passes bounds how fine the knots
// get: a span of width 1 split in all 12 passes ends 1/4096 wide. A pass spent raising the degree
// splits nothing.
constexpr int kSurfacePasses = 12;
constexpr int kCurvePasses = 14;
// Bounds the product of the u and v pole counts, not either count alone.
constexpr int kSurfacePoleLimit = 40000;
constexpr int kCurvePoleLimit = 4000;
constexpr int kLowestDegree = 3;
constexpr double kKnotTolerance = 1e-12;
// Floor under the caller's tolerance: 0 or a negative one would be out of reach for most maps and
// would drive refinement into its limits.
constexpr double kSmallestTolerance = 0.00001;

gp_Pnt mapped(const PointMap& map, const gp_Pnt& p) { return toPnt(map(toPoint(p))); }

// One pass over the cells of a surface: which u and v spans stray beyond
// the tolerance. False when none does.
bool flagSurfaceSpans(const Handle(Geom_BSplineSurface)& work, const Handle(Geom_BSplineSurface)& image,
                      const PointMap& map, double tolerance, std::vector<bool>& flagU, std::vector<bool>& flagV) {
    // Knots are numbered from 1 and spans lie between neighbours, so nu knots give nu - 1 flags;
    // flag i - 1 stands for the span from knot i to knot i + 1.
    const int nu = work->NbUKnots(), nv = work->NbVKnots();
    flagU.assign(size_t(std::max(nu - 1, 0)), false);
    flagV.assign(size_t(std::max(nv - 1, 0)), false);
    // The image has the same knots and degrees as work, so the same (u, v) can be compared on
    // both: the true mapped point against the point the mapped poles give.
    auto deviation = [&](double u, double v) { return mapped(map, work->Value(u, v)).Distance(image->Value(u, v)); };
    // Nine samples inside the cell, clear of its borders. A span from 2 to 4 is sampled at 2.4,
    // 3.0 and 3.6.
    static const double fractions[] = {0.2, 0.5, 0.8};
    bool any = false;
    for (int i = 1; i < nu; ++i)
        for (int j = 1; j < nv; ++j) {
            const double ua = work->UKnot(i), ub = work->UKnot(i + 1), va = work->VKnot(j), vb = work->VKnot(j + 1);
            double worst = 0;
            for (double fu : fractions)
                for (double fv : fractions)
                    worst = std::max(worst, deviation(ua + (ub - ua) * fu, va + (vb - va) * fv));
            if (!(worst > tolerance)) continue;
            any = true;
            // The middles of the cell's borders tell the directions apart: alongU is measured
            // halfway through the u span, alongV halfway through the v span. With worst 0.08 the
            // limit is 0.02; alongU 0.01 and alongV 0.05 then flag only the v span. When both lie
            // on the same side of the limit both spans are flagged, so a straying cell is split at
            // least once.
            const double um = (ua + ub) / 2, vm = (va + vb) / 2;
            const double alongU = std::max(deviation(um, va), deviation(um, vb));
            const double alongV = std::max(deviation(ua, vm), deviation(ub, vm));
            const double limit = 0.25 * worst;
            // A cell that strays mostly along one direction is split only
            // across that one, which keeps the pole count down.
            if (!(alongU <= limit && alongV > limit)) flagU[size_t(i - 1)] = true;
            if (!(alongU > limit && alongV <= limit)) flagV[size_t(j - 1)] = true;
        }
    return any;
}

// Refines until the image follows the map within the tolerance; past the
// passes or the bound on poles (checked before the knots go in, so it is
// never exceeded), the last image is kept and followed is cleared.
Handle(Geom_BSplineSurface) deformSurface(Handle(Geom_BSplineSurface) work, const PointMap& map, double tolerance,
                                          bool& followed) {
    // Work is refined in place through its handle, so the caller must pass a surface of its own.
    // Raising the degree and inserting knots leave its shape and parameters alone; they only add
    // poles for the map to move, so each pass still measures against the undeformed surface.
    std::vector<bool> flagU, flagV;
    for (int pass = 0; pass < kSurfacePasses; ++pass) {
        Handle(Geom_BSplineSurface) image = mapPoles(work, map);
        if (work->NbUKnots() < 2 || work->NbVKnots() < 2) return image;
        // An affine map carries a B-spline exactly by its poles, so a move or a scaling normally
        // ends here on the first pass, with no poles added.
        if (!flagSurfaceSpans(work, image, map, tolerance, flagU, flagV)) return image;
        // The degree goes up only once the surface is seen to stray, so a flat one that maps well
        // stays light. The flags are dropped and measured afresh, since the higher degree alone
        // may be enough.
        if (work->UDegree() < kLowestDegree || work->VDegree() < kLowestDegree) {
            work->IncreaseDegree(std::max(work->UDegree(), kLowestDegree), std::max(work->VDegree(), kLowestDegree));
            continue;
        }
        // The middles are all worked out before the first insertion, because a new knot shifts the
        // numbers of those after it and the flags would no longer match.
        std::vector<double> middlesU, middlesV;
        for (size_t i = 0; i < flagU.size(); ++i)
            if (flagU[i]) middlesU.push_back((work->UKnot(int(i) + 1) + work->UKnot(int(i) + 2)) / 2);
        for (size_t j = 0; j < flagV.size(); ++j)
            if (flagV[j]) middlesV.push_back((work->VKnot(int(j) + 1) + work->VKnot(int(j) + 2)) / 2);
        // A knot put in once adds about one pole row, so the new size is known beforehand: 150 +
        // 60 by 180 + 20 poles gives 210 * 200 = 42000, over the limit, and the image already
        // measured is returned.
        if (double(work->NbUPoles() + middlesU.size()) * double(work->NbVPoles() + middlesV.size()) >
            kSurfacePoleLimit) {
            followed = false;
            return image;
        }
        for (double u : middlesU) work->InsertUKnot(u, 1, kKnotTolerance);
        for (double v : middlesV) work->InsertVKnot(v, 1, kKnotTolerance);
    }
    // The last pass may have inserted knots after its measurement, so the final form is mapped and
    // measured once more.
    Handle(Geom_BSplineSurface) image = mapPoles(work, map);
    if (flagSurfaceSpans(work, image, map, tolerance, flagU, flagV)) followed = false;
    return image;
}

// The curve counterpart of deformSurface, also refining work in place: the degree first, then a
// knot in the middle of each straying span.
Handle(Geom_BSplineCurve) deformCurve(Handle(Geom_BSplineCurve) work, const PointMap& map, double tolerance,
                                      bool& followed) {
    for (int pass = 0; pass < kCurvePasses; ++pass) {
        Handle(Geom_BSplineCurve) image = mapPoles(work, map);
        std::vector<double> middles;
        for (int i = 1; i < work->NbKnots(); ++i) {
            const double a = work->Knot(i), b = work->Knot(i + 1);
            double worst = 0;
            for (int k = 1; k <= 5; ++k) {
                // Five inner points at sixths of the span: from 0 to 3 they fall at 0.5, 1, 1.5, 2
                // and 2.5. The knots themselves are not sampled.
                const double t = a + (b - a) * k / 6;
                worst = std::max(worst, mapped(map, work->Value(t)).Distance(image->Value(t)));
            }
            if (worst > tolerance) middles.push_back((a + b) / 2);
        }
        if (middles.empty()) return image;
        if (work->Degree() < kLowestDegree) {
            work->IncreaseDegree(kLowestDegree);
            continue;
        }
        if (work->NbPoles() + int(middles.size()) > kCurvePoleLimit) {
            followed = false;
            return image;
        }
        for (double t : middles) work->InsertKnot(t, 1, kKnotTolerance);
    }
    return mapPoles(work, map);
}

// Rebuilds each face's surface and each edge's curve through the map; the
// rest of the topology keeps its parameters, tolerances and continuity.
class DeformModification : public BRepTools_Modification {
public:
    DeformModification(PointMap map, double tolerance) : map(std::move(map)), tolerance(tolerance) {}

    // Returning false tells the modifier that this face keeps its surface.
    Standard_Boolean NewSurface(const TopoDS_Face& face, Handle(Geom_Surface)& surface, TopLoc_Location& location,
                                Standard_Real& faceTolerance, Standard_Boolean& reverseWires,
                                Standard_Boolean& reverseFace) override {
        TopLoc_Location at;
        Handle(Geom_Surface) source = BRep_Tool::Surface(face, at);
        if (source.IsNull()) return false;
        // The map works on points in the shape's own space, so the face's location is applied to
        // the geometry first. The new surface then goes back with an identity location; keeping
        // the old one would move it twice.
        if (!at.IsIdentity()) source = Handle(Geom_Surface)::DownCast(source->Transformed(at.Transformation()));
        Handle(Geom_BSplineSurface) work = Handle(Geom_BSplineSurface)::DownCast(source);
        // The copy matters: deformSurface changes its argument, and the surface held by the face
        // must stay as it is.
        work = work.IsNull() ? GeomConvert::SurfaceToBSplineSurface(source)
                             : Handle(Geom_BSplineSurface)::DownCast(work->Copy());
        surface = deformSurface(work, map, tolerance, followed);
        stopIfShort();
        location = TopLoc_Location();
        faceTolerance = BRep_Tool::Tolerance(face);
        reverseWires = false;
        reverseFace = false;
        return true;
    }

    Standard_Boolean NewCurve(const TopoDS_Edge& edge, Handle(Geom_Curve)& curve, TopLoc_Location& location,
                              Standard_Real& edgeTolerance) override {
        TopLoc_Location at;
        double first = 0, last = 0;
        Handle(Geom_Curve) source = BRep_Tool::Curve(edge, at, first, last);
        // An edge may have no 3D curve, as at the tip of a cone, where it exists only in the
        // face's parameter space.
        if (source.IsNull()) return false;
        if (!at.IsIdentity()) source = Handle(Geom_Curve)::DownCast(source->Transformed(at.Transformation()));
        Handle(Geom_BSplineCurve) work = Handle(Geom_BSplineCurve)::DownCast(source);
        // An unbounded curve (a line) has no B-spline form until trimmed.
        if (work.IsNull())
            work = GeomConvert::CurveToBSplineCurve(
                source->IsPeriodic() ? source : Handle(Geom_Curve)(new Geom_TrimmedCurve(source, first, last)));
        else
            work = Handle(Geom_BSplineCurve)::DownCast(work->Copy());
        curve = deformCurve(work, map, tolerance, followed);
        stopIfShort();
        location = TopLoc_Location();
        edgeTolerance = BRep_Tool::Tolerance(edge);
        return true;
    }

    // A vertex is mapped directly and needs no refinement.
    Standard_Boolean NewPoint(const TopoDS_Vertex& vertex, gp_Pnt& point, Standard_Real& vertexTolerance) override {
        point = mapped(map, BRep_Tool::Pnt(vertex));
        vertexTolerance = BRep_Tool::Tolerance(vertex);
        return true;
    }

    // Refinement keeps the surface's parameters, so the old trim curve still fits the new surface
    // and a copy is enough.
    Standard_Boolean NewCurve2d(const TopoDS_Edge& edge, const TopoDS_Face& face, const TopoDS_Edge&,
                                const TopoDS_Face&, Handle(Geom2d_Curve)& curve,
                                Standard_Real& edgeTolerance) override {
        double first = 0, last = 0;
        Handle(Geom2d_Curve) source = BRep_Tool::CurveOnSurface(edge, face, first, last);
        if (source.IsNull()) return false;
        curve = Handle(Geom2d_Curve)::DownCast(source->Copy());
        edgeTolerance = BRep_Tool::Tolerance(edge);
        return true;
    }

    Standard_Boolean NewParameter(const TopoDS_Vertex& vertex, const TopoDS_Edge& edge, Standard_Real& parameter,
                                  Standard_Real& vertexTolerance) override {
        // The edge's curve keeps its parametrisation too, so the vertex sits at the same
        // parameter.
        parameter = BRep_Tool::Parameter(vertex, edge);
        vertexTolerance = BRep_Tool::Tolerance(vertex);
        return true;
    }

    GeomAbs_Shape Continuity(const TopoDS_Edge& edge, const TopoDS_Face& a, const TopoDS_Face& b, const TopoDS_Edge&,
                             const TopoDS_Face&, const TopoDS_Face&) override {
        return BRep_Tool::Continuity(edge, a, b);
    }

    // One flag shared by all faces and edges of the rebuild: it starts true, and once cleared it
    // is not set again.
    bool followed = true;  // every surface and curve came within the tolerance
    bool stopShort = false;  // the whole rebuild ends at the first one that does not

private:
    // Throwing is how a modification breaks off the modifier's walk over the shape; deformShape
    // catches it and tells it from other failures by the cleared flag.
    void stopIfShort() const {
        if (stopShort && !followed) throw Standard_Failure("a surface could not follow the deformation");
    }

    PointMap map;
    double tolerance;
};

}  // namespace

// Moves only the poles; knots, degrees and weights stay. The result is exact for affine maps and
// otherwise an approximation that improves as poles are added.
Handle(Geom_BSplineSurface) mapPoles(const Handle(Geom_BSplineSurface)& surface, const PointMap& map) {
    Handle(Geom_BSplineSurface) copy = Handle(Geom_BSplineSurface)::DownCast(surface->Copy());
    for (int i = 1; i <= copy->NbUPoles(); ++i)
        for (int j = 1; j <= copy->NbVPoles(); ++j) copy->SetPole(i, j, mapped(map, copy->Pole(i, j)));
    return copy;
}

Handle(Geom_BSplineCurve) mapPoles(const Handle(Geom_BSplineCurve)& curve, const PointMap& map) {
    Handle(Geom_BSplineCurve) copy = Handle(Geom_BSplineCurve)::DownCast(curve->Copy());
    for (int i = 1; i <= copy->NbPoles(); ++i) copy->SetPole(i, mapped(map, copy->Pole(i)));
    return copy;
}

namespace {

// The pointer chooses the mode. Null accepts the closest form reached; otherwise the rebuild stops
// at the first shortfall, which is reported through the pointer with an empty shape.
Shape deformShape(const Shape& shape, const PointMap& map, double tolerance, bool* followed) {
    return atBoundary("deforming", [&] {
        if (shape.empty()) throw Error("nothing to deform");
        // A NaN would pass the "0 or below" rule and switch refinement off.
        if (!finiteAll({tolerance})) throw Error("the tolerance must be a finite number");
        // Asks for copied geometry, so the tolerance updates made on the result further down do
        // not reach the caller's shape.
        BRepBuilderAPI_NurbsConvert convert(occShape(shape), true);
        if (!convert.IsDone()) throw Error("the object could not be converted to B-splines");
        const TopoDS_Shape splines = convert.Shape();
        const double tol = std::max(tolerance, kSmallestTolerance);
        Handle(DeformModification) modification = new DeformModification(map, tol);
        modification->stopShort = followed != nullptr;
        // The constructor does the whole rebuild and may throw, which leaves this empty; hence the
        // return on a shortfall comes before the modifier is used.
        std::optional<BRepTools_Modifier> modifier;
        try {
            modifier.emplace(splines, modification);
        } catch (const Standard_Failure&) {
            if (followed == nullptr || modification->followed) throw;
        }
        if (followed != nullptr) *followed = modification->followed;
        if (!modification->followed && followed != nullptr) return Shape();
        if (!modifier->IsDone()) throw Error("the deformation did not work on this object");
        const TopoDS_Shape result = modifier->ModifiedShape(splines);
        // Curves and surfaces were refined separately, each to within tol of the map, so an edge
        // can lie further than that from its face: 0.008 to one side and 0.009 to the other make
        // 0.017. The tolerances carried over know nothing of this, so they are recomputed, by
        // force even where edges are marked as done.
        BRepLib::SameParameter(result, tol, true);
        // Comes after SameParameter, which may enlarge edge tolerances that the vertices must then
        // cover.
        BRepLib::UpdateTolerances(result, false);
        return wrap(checked(result, "the deformed object", false));
    });
}

}  // namespace

Shape deform(const Shape& shape, const PointMap& map, double tolerance) {
    return deformShape(shape, map, tolerance, nullptr);
}

Shape deformFollowing(const Shape& shape, const PointMap& map, double tolerance, bool& followed) {
    return deformShape(shape, map, tolerance, &followed);
}

// Reads the gaps from the tolerances stored on edges and vertices rather than measuring geometry.
// Shared edges are visited more than once, which does not alter a maximum; an empty shape gives 0.
double largestGap(const Shape& shape) {
    return atBoundary("measuring", [&] {
        double gap = 0;
        if (shape.empty()) return gap;
        const TopoDS_Shape& s = occShape(shape);
        for (TopExp_Explorer e(s, TopAbs_EDGE); e.More(); e.Next())
            gap = std::max(gap, BRep_Tool::Tolerance(TopoDS::Edge(e.Current())));
        for (TopExp_Explorer e(s, TopAbs_VERTEX); e.More(); e.Next())
            gap = std::max(gap, BRep_Tool::Tolerance(TopoDS::Vertex(e.Current())));
        return gap;
    });
}

}  // namespace gw::kernel
