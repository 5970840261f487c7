// OpenCASCADE results back as our breps: every piece (solid, loose shell,
// loose face) becomes one brep with B-spline geometry and a render mesh on
// each face, so it can be shown at once.
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepTools.hxx>
#include <BRepTools_WireExplorer.hxx>
#include <BRep_Tool.hxx>
#include <ElSLib.hxx>
#include <Geom2dAPI_Interpolate.hxx>
#include <Geom2d_BSplineCurve.hxx>
#include <Geom2d_Line.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Geom2dConvert.hxx>
#include <Geom2d_TrimmedCurve.hxx>
#include <GeomConvert.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_Plane.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <gp_Cone.hxx>
#include <gp_Cylinder.hxx>
#include <gp_Sphere.hxx>
#include <gp_Torus.hxx>
#include <NCollection_DataMap.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Vertex.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array1OfPnt2d.hxx>
#include <TColgp_HArray1OfPnt2d.hxx>
#include <TColStd_HArray1OfReal.hxx>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "kernel/base/side_by_side.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

constexpr double kInfinite = 1e100;

bool bounded(double t) { return std::fabs(t) < kInfinite; }

// Our knot vector: the full sequence without its end knots.
std::vector<double> ourKnots(const TColStd_Array1OfReal& flat) {
    std::vector<double> knots;
    for (int i = flat.Lower() + 1; i < flat.Upper(); ++i) knots.push_back(flat(i));
    return knots;
}

std::unique_ptr<NurbsCurve> fromBSpline(const Handle(Geom_BSplineCurve)& b) {
    const bool rational = b->IsRational();
    auto out = std::make_unique<NurbsCurve>(3, rational, b->Degree() + 1, b->NbPoles());
    for (int i = 1; i <= b->NbPoles(); ++i) {
        const gp_Pnt p = b->Pole(i);
        const double w = rational ? b->Weight(i) : 1.0;
        const double h[4] = {p.X() * w, p.Y() * w, p.Z() * w, w};
        out->setCVHomogeneous(i - 1, h);
    }
    TColStd_Array1OfReal flat(1, b->NbPoles() + b->Degree() + 1);
    b->KnotSequence(flat);
    out->knots() = ourKnots(flat);
    return out;
}

std::unique_ptr<NurbsCurve> fromBSpline2d(const Handle(Geom2d_BSplineCurve)& b) {
    const bool rational = b->IsRational();
    auto out = std::make_unique<NurbsCurve>(2, rational, b->Degree() + 1, b->NbPoles());
    for (int i = 1; i <= b->NbPoles(); ++i) {
        const gp_Pnt2d p = b->Pole(i);
        const double w = rational ? b->Weight(i) : 1.0;
        const double h[4] = {p.X() * w, p.Y() * w, 0, w};
        out->setCVHomogeneous(i - 1, h);
    }
    TColStd_Array1OfReal flat(1, b->NbPoles() + b->Degree() + 1);
    b->KnotSequence(flat);
    out->knots() = ourKnots(flat);
    return out;
}

// Points of either dimension as x, y, z and back.
gp_XYZ xyzOf(const gp_Pnt& p) { return p.XYZ(); }
gp_XYZ xyzOf(const gp_Pnt2d& p) { return gp_XYZ(p.X(), p.Y(), 0); }
void setPoint(gp_Pnt& p, const gp_XYZ& v) { p.SetXYZ(v); }
void setPoint(gp_Pnt2d& p, const gp_XYZ& v) { p.SetCoord(v.X(), v.Y()); }

// The B-spline carried on past its end (after) or its start along the
// polynomial of its end piece, exactly as OpenCASCADE evaluates it there:
// the end piece's Bezier polygon subdivided at the far parameter (de
// Casteljau works past the ends of the piece too), in homogeneous form.
template <class BSpline, class Poles, class Pnt>
Handle(BSpline) carriedOn(const Handle(BSpline)& b, double to, bool after) {
    const int d = b->Degree();
    const int nk = b->NbKnots();
    const double a = after ? b->Knot(nk - 1) : b->Knot(1), e = after ? b->Knot(nk) : b->Knot(2);
    Handle(BSpline) piece = Handle(BSpline)::DownCast(b->Copy());
    piece->Segment(a, e, 1e-12);
    if (piece->NbPoles() != d + 1) return nullptr;
    const bool rational = b->IsRational();
    std::vector<gp_XYZ> h(size_t(d) + 1);
    std::vector<double> w(size_t(d) + 1);
    for (int i = 0; i <= d; ++i) {
        w[size_t(i)] = rational ? piece->Weight(i + 1) : 1.0;
        h[size_t(i)] = xyzOf(piece->Pole(i + 1)) * w[size_t(i)];
    }
    const double sAt = (to - a) / (e - a);
    std::vector<gp_XYZ> outH(size_t(d) + 1);
    std::vector<double> outW(size_t(d) + 1);
    // Level k of the subdivision; after keeps each level's first point (the
    // polynomial on [a, to]), before each level's last (on [to, e]).
    for (int k = 0; k <= d; ++k) {
        if (after) {
            outH[size_t(k)] = h[0];
            outW[size_t(k)] = w[0];
        } else {
            outH[size_t(d - k)] = h[size_t(d - k)];
            outW[size_t(d - k)] = w[size_t(d - k)];
        }
        for (int i = 0; i + k < d; ++i) {
            h[size_t(i)] = h[size_t(i)] * (1 - sAt) + h[size_t(i) + 1] * sAt;
            w[size_t(i)] = w[size_t(i)] * (1 - sAt) + w[size_t(i) + 1] * sAt;
        }
    }
    // The rest of the curve, up to the carried piece, with its poles and
    // knots; the carried piece replaces the end piece.
    Handle(BSpline) rest;
    const bool more = nk > 2;
    if (more) {
        rest = Handle(BSpline)::DownCast(b->Copy());
        if (after) rest->Segment(b->Knot(1), a, 1e-12);
        else rest->Segment(e, b->Knot(nk), 1e-12);
    }
    std::vector<Pnt> poles;
    std::vector<double> weights;
    std::vector<double> knots;
    std::vector<int> mults;
    auto addRest = [&](bool skipFirst, bool skipLast, double scale) {
        for (int i = 1; i <= rest->NbPoles(); ++i) {
            if ((skipFirst && i == 1) || (skipLast && i == rest->NbPoles())) continue;
            poles.push_back(rest->Pole(i));
            weights.push_back((rest->IsRational() ? rest->Weight(i) : 1.0) * scale);
        }
    };
    auto addPiece = [&](bool skipFirst, bool skipLast, double scale) {
        for (int i = 0; i <= d; ++i) {
            if ((skipFirst && i == 0) || (skipLast && i == d)) continue;
            Pnt p;
            setPoint(p, outH[size_t(i)] / outW[size_t(i)]);
            poles.push_back(p);
            weights.push_back(outW[size_t(i)] * scale);
        }
    };
    if (after) {
        double scale = 1;
        if (more) {
            addRest(false, false, 1);
            const double wEnd = rest->IsRational() ? rest->Weight(rest->NbPoles()) : 1.0;
            scale = wEnd / outW[0];
            for (int i = 1; i < rest->NbKnots(); ++i) {
                knots.push_back(rest->Knot(i));
                mults.push_back(rest->Multiplicity(i));
            }
            knots.push_back(a);
            mults.push_back(d);
        } else {
            knots.push_back(a);
            mults.push_back(d + 1);
        }
        addPiece(more, false, scale);
        knots.push_back(to);
        mults.push_back(d + 1);
    } else {
        addPiece(false, false, 1);
        knots.push_back(to);
        mults.push_back(d + 1);
        if (more) {
            const double wStart = rest->IsRational() ? rest->Weight(1) : 1.0;
            const double scale = outW[size_t(d)] / wStart;
            addRest(true, false, scale);
            knots.push_back(e);
            mults.push_back(d);
            for (int i = 2; i <= rest->NbKnots(); ++i) {
                knots.push_back(rest->Knot(i));
                mults.push_back(rest->Multiplicity(i));
            }
        } else {
            knots.push_back(e);
            mults.push_back(d + 1);
        }
    }
    Poles P(1, int(poles.size()));
    TColStd_Array1OfReal W(1, int(weights.size()));
    TColStd_Array1OfReal K(1, int(knots.size()));
    TColStd_Array1OfInteger M(1, int(mults.size()));
    for (size_t i = 0; i < poles.size(); ++i) {
        P(int(i) + 1) = poles[i];
        W(int(i) + 1) = weights[i];
    }
    for (size_t i = 0; i < knots.size(); ++i) {
        K(int(i) + 1) = knots[i];
        M(int(i) + 1) = mults[i];
    }
    if (rational) return new BSpline(P, W, K, M, d);
    return new BSpline(P, K, M, d);
}

// The B-spline of the part of c (3-D or 2-D) between first and last.
// An edge may use a B-spline beyond its knots (a seam's line shared by two
// faces of different heights, made once for the shorter one): OpenCASCADE
// evaluates such a curve by carrying its end pieces on, and so does the
// part taken here, rather than stopping at the knots.
template <class Curve, class BSpline, class Trimmed, class Poles, class Pnt, class Convert>
Handle(BSpline) cutBSpline(const Handle(Curve)& c, double first, double last, Convert convert) {
    if (Handle(BSpline) given = Handle(BSpline)::DownCast(c); !given.IsNull() && !given->IsPeriodic()) {
        const double t = 1e-9 * std::max(std::fabs(last - first), 1.0);
        Handle(BSpline) b = given;
        try {
            if (last > b->LastParameter() + t) b = carriedOn<BSpline, Poles, Pnt>(b, last, true);
            if (!b.IsNull() && first < b->FirstParameter() - t) b = carriedOn<BSpline, Poles, Pnt>(b, first, false);
        } catch (const Standard_Failure&) {
            b.Nullify();
        }
        if (!b.IsNull() && b != given) return cutBSpline<Curve, BSpline, Trimmed, Poles, Pnt>(b, first, last, convert);
    }
    if (!c->IsPeriodic()) {
        if (bounded(c->FirstParameter())) first = std::max(first, c->FirstParameter());
        if (bounded(c->LastParameter())) last = std::min(last, c->LastParameter());
    }
    auto converted = [&](double f, double l) {
        Handle(Curve) trimmed = new Trimmed(c, f, l, true, true);
        return convert(trimmed);
    };
    const double t = 1e-12 * std::max(std::fabs(last - first), 1.0);
    try {
        Handle(BSpline) b = Handle(BSpline)::DownCast(c);
        b = b.IsNull() ? converted(first, last) : Handle(BSpline)::DownCast(b->Copy());
        if (b->IsPeriodic()) {
            if (last - first > t) b->Segment(first, last, 1e-9);
            if (b->IsPeriodic()) b->SetNotPeriodic();
        } else {
            const double f0 = b->FirstParameter(), l0 = b->LastParameter();
            if (last - first > t && (first > f0 + t || last < l0 - t))
                b->Segment(std::max(first, f0), std::min(last, l0), 1e-9);
        }
        return b;
    } catch (const Standard_Failure&) {
        clampRange(c, first, last);
        Handle(BSpline) b = converted(first, last);
        if (b->IsPeriodic()) b->SetNotPeriodic();
        return b;
    }
}

Handle(Geom_BSplineCurve) bspline3d(const Handle(Geom_Curve)& c, double first, double last) {
    return cutBSpline<Geom_Curve, Geom_BSplineCurve, Geom_TrimmedCurve, TColgp_Array1OfPnt, gp_Pnt>(
        c, first, last, [](const Handle(Geom_Curve)& t) {
        return GeomConvert::CurveToBSplineCurve(t, Convert_QuasiAngular);
    });
}

Handle(Geom2d_BSplineCurve) bspline2d(const Handle(Geom2d_Curve)& c, double first, double last) {
    return cutBSpline<Geom2d_Curve, Geom2d_BSplineCurve, Geom2d_TrimmedCurve, TColgp_Array1OfPnt2d, gp_Pnt2d>(
        c, first, last,
        [](const Handle(Geom2d_Curve)& t) { return Geom2dConvert::CurveToBSplineCurve(t, Convert_QuasiAngular); });
}

// Bounds on a periodic parameter that lie within rounding of a seam (a
// whole number of periods) taken to it, and held to one period.
void turnBounds(double period, double& first, double& last) {
    const double near = 1e-9 * std::max(period, 1.0);
    for (double* bound : {&first, &last}) {
        const double seam = std::round(*bound / period) * period;
        if (std::fabs(*bound - seam) <= near) *bound = seam;
    }
    if (last - first > period) last = first + period;
}

// The face's surface as a B-spline, cut to the face where the surface is
// unbounded; null when the face has none.
Handle(Geom_BSplineSurface) faceBSpline(const TopoDS_Face& face) {
    Handle(Geom_Surface) s = BRep_Tool::Surface(face);
    if (s.IsNull()) return nullptr;
    Handle(Geom_BSplineSurface) b = Handle(Geom_BSplineSurface)::DownCast(s);
    if (b.IsNull()) {
        double u0, u1, v0, v1;
        s->Bounds(u0, u1, v0, v1);
        if (!bounded(u0) || !bounded(u1) || !bounded(v0) || !bounded(v1)) {
            BRepTools::UVBounds(face, u0, u1, v0, v1);
            // A face round a periodic surface can reach a rounding error
            // past the seam, and a patch cut there would have a sliver of
            // a span: its bounds go to the seam, and it is at most one turn.
            if (s->IsUPeriodic()) turnBounds(s->UPeriod(), u0, u1);
            if (s->IsVPeriodic()) turnBounds(s->VPeriod(), v0, v1);
            s = new Geom_RectangularTrimmedSurface(s, u0, u1, v0, v1);
        }
        b = GeomConvert::SurfaceToBSplineSurface(s);
    } else {
        b = Handle(Geom_BSplineSurface)::DownCast(b->Copy());
    }
    if (b->IsUPeriodic()) b->SetUNotPeriodic();
    if (b->IsVPeriodic()) b->SetVNotPeriodic();
    return b;
}

std::unique_ptr<NurbsSurface> ourSurface(const Handle(Geom_BSplineSurface)& b) {
    if (b.IsNull()) return nullptr;
    const bool rational = b->IsURational() || b->IsVRational();
    auto out = std::make_unique<NurbsSurface>(3, rational, b->UDegree() + 1, b->VDegree() + 1, b->NbUPoles(),
                                              b->NbVPoles());
    for (int i = 1; i <= b->NbUPoles(); ++i)
        for (int j = 1; j <= b->NbVPoles(); ++j) {
            const gp_Pnt p = b->Pole(i, j);
            const double w = rational ? b->Weight(i, j) : 1.0;
            const double h[4] = {p.X() * w, p.Y() * w, p.Z() * w, w};
            out->setCVHomogeneous(i - 1, j - 1, h);
        }
    TColStd_Array1OfReal uk(1, b->NbUPoles() + b->UDegree() + 1), vk(1, b->NbVPoles() + b->VDegree() + 1);
    b->UKnotSequence(uk);
    b->VKnotSequence(vk);
    out->knots(0) = ourKnots(uk);
    out->knots(1) = ourKnots(vk);
    return out;
}

std::unique_ptr<NurbsSurface> faceSurface(const TopoDS_Face& face) { return ourSurface(faceBSpline(face)); }

// The way from the parameters of a cylinder, cone, sphere or torus to those
// of its B-spline form. The rational arcs of the B-spline do not run at an
// even angle, but the form is a product of an arc or line along u and one
// along v, so each of its parameters follows the surface's parameter of
// the same direction alone: the B-spline's parameter for an angle is found
// on one circle of the patch, once and for all its circles. A face curve
// carried over point by point lies on the new patch where it lay on the
// surface, and is fitted again as a B-spline to well below the modelling
// tolerance; the fit is checked, and a curve it cannot follow closely
// enough is left to the face's whole conversion.
class ParameterMap {
public:
    ParameterMap(const Handle(Geom_Surface)& surface, const Handle(Geom_BSplineSurface)& bspline)
        : surface_(surface), bspline_(bspline) {
        if (surface.IsNull() || bspline.IsNull()) return;
        const GeomAbs_SurfaceType type = surface_.GetType();
        if (type != GeomAbs_Cylinder && type != GeomAbs_Cone && type != GeomAbs_Sphere && type != GeomAbs_Torus)
            return;
        bspline->Bounds(u0_, u1_, v0_, v1_);
        if (!(u0_ < u1_) || !(v0_ < v1_)) return;
        // The circle and the line (or meridian) the directions are read on,
        // clear of the patch's ends where a cone's apex or a sphere's pole
        // may lie.
        uAt_ = 0.5 * (v0_ + v1_);
        vAt_ = 0.5 * (u0_ + u1_);
        // Read off those two curves alone, and the surface's shape taken
        // once: each carried point reads them many times.
        iso_[0] = Handle(Geom_BSplineCurve)::DownCast(bspline->VIso(uAt_));
        iso_[1] = Handle(Geom_BSplineCurve)::DownCast(bspline->UIso(vAt_));
        if (iso_[0].IsNull() || iso_[1].IsNull()) return;
        switch (type) {
        case GeomAbs_Cylinder: cylinder_ = surface_.Cylinder(); break;
        case GeomAbs_Cone: cone_ = surface_.Cone(); break;
        case GeomAbs_Sphere: sphere_ = surface_.Sphere(); break;
        default: torus_ = surface_.Torus(); break;
        }
        same_[0] = follows(0);
        same_[1] = follows(1);
        // The form is a product: at points all over the patch, the
        // B-spline at the mapped parameters is the surface's point.
        const double scale = std::max(1.0, bspline->Pole(1, 1).XYZ().Modulus());
        for (const double a : {0.1, 0.5, 0.9})
            for (const double b : {0.05, 0.5, 0.95}) {
                const double u = u0_ + a * (u1_ - u0_), v = v0_ + b * (v1_ - v0_);
                double tu = 0, tv = 0;
                if (!map(0, u, tu) || !map(1, v, tv)) return;
                if (bspline->Value(tu, tv).Distance(surface->Value(u, v)) > 1e-10 * scale) return;
            }
        ok_ = true;
    }

    bool ok() const { return ok_; }

    // The whole turns by which the face's curves lie off the patch (a
    // face whose curves run a turn past the surface's own range); false
    // when they lie off it by other than whole turns.
    bool setTurns(const TopoDS_Face& face) {
        double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
        try {
            BRepTools::UVBounds(face, u0, u1, v0, v1);
        } catch (const Standard_Failure&) {
            return false;
        }
        const double lo[2] = {u0, v0}, hi[2] = {u1, v1}, d0[2] = {u0_, v0_}, d1[2] = {u1_, v1_};
        for (int dir = 0; dir < 2; ++dir) {
            shift_[dir] = 0;
            const bool periodic = dir == 0 ? surface_.IsUPeriodic() : surface_.IsVPeriodic();
            if (periodic) {
                const double period = dir == 0 ? surface_.UPeriod() : surface_.VPeriod();
                shift_[dir] = period * std::round((lo[dir] + hi[dir] - d0[dir] - d1[dir]) / (2 * period));
            }
            const double slack = 1e-3 * (d1[dir] - d0[dir]);
            if (lo[dir] - shift_[dir] < d0[dir] - slack || hi[dir] - shift_[dir] > d1[dir] + slack) return false;
        }
        return true;
    }

    // The face curve carried onto the B-spline over [first, last], with the
    // same parameter; null when the fit falls short.
    Handle(Geom2d_BSplineCurve) carried(const Handle(Geom2d_Curve)& curve, double first, double last) const {
        if (!ok_ || curve.IsNull() || !(first < last)) return nullptr;
        auto exact = [&](double s, gp_Pnt2d& out) {
            const gp_Pnt2d p = curve->Value(s);
            double tu = 0, tv = 0;
            if (!map(0, p.X() - shift_[0], tu) || !map(1, p.Y() - shift_[1], tv)) return false;
            out.SetCoord(tu, tv);
            return true;
        };
        // A straight line across the directions that follow their surface
        // parameter exactly stays the same line.
        const Handle(Geom2d_Line) line = lineOf(curve);
        if (!line.IsNull()) {
            const gp_Dir2d d = line->Direction();
            if ((same_[0] || d.X() == 0) && (same_[1] || d.Y() == 0)) {
                gp_Pnt2d a, b;
                if (!exact(first, a) || !exact(last, b)) return nullptr;
                TColgp_Array1OfPnt2d poles(1, 2);
                poles(1) = a;
                poles(2) = b;
                TColStd_Array1OfReal knots(1, 2);
                knots(1) = first;
                knots(2) = last;
                TColStd_Array1OfInteger mults(1, 2);
                mults.Init(2);
                return new Geom2d_BSplineCurve(poles, knots, mults, 1);
            }
        }
        // The carried curve bends where it crosses a knot of the patch (the
        // arcs meet there with their second derivatives apart), so it is
        // fitted piece by piece between the crossings, and the pieces are
        // joined end to end.
        std::vector<double> breaks{first};
        if (!crossings(curve, first, last, breaks)) return nullptr;
        breaks.push_back(last);
        std::vector<Handle(Geom2d_BSplineCurve)> pieces;
        for (size_t k = 0; k + 1 < breaks.size(); ++k) {
            const Handle(Geom2d_BSplineCurve) piece = fitted(exact, breaks[k], breaks[k + 1]);
            if (piece.IsNull()) return nullptr;
            pieces.push_back(piece);
        }
        return joined(pieces);
    }

private:
    // The curve over [a, b] through the exact points at even steps, with
    // the curve's parameter: more points until the fit is within the
    // tolerance halfway between them; null when it is not at 1024. Each
    // round's points are the last round's and the halfway points it was
    // checked at (the same parameters to the last bit: the steps are
    // powers of two), so each point is read once.
    template <class Exact>
    Handle(Geom2d_BSplineCurve) fitted(const Exact& exact, double a, double b) const {
        const double tolerance = 1e-9 * std::max({1.0, u1_ - u0_, v1_ - v0_});
        auto at = [&](int k, int samples) { return k == samples ? b : a + (b - a) * k / samples; };
        std::vector<gp_Pnt2d> points(9), halfway;
        std::vector<bool> read;
        for (int k = 0; k <= 8; ++k)
            if (!exact(at(k, 8), points[size_t(k)])) return nullptr;
        for (int samples = 8; samples <= 1024; samples *= 2) {
            Handle(TColgp_HArray1OfPnt2d) through = new TColgp_HArray1OfPnt2d(1, samples + 1);
            Handle(TColStd_HArray1OfReal) params = new TColStd_HArray1OfReal(1, samples + 1);
            for (int k = 0; k <= samples; ++k) {
                through->SetValue(k + 1, points[size_t(k)]);
                params->SetValue(k + 1, at(k, samples));
            }
            Geom2dAPI_Interpolate fit(through, params, false, 1e-14);
            fit.Perform();
            if (!fit.IsDone()) return nullptr;
            const Handle(Geom2d_BSplineCurve) curve = fit.Curve();
            halfway.assign(size_t(samples), gp_Pnt2d());
            read.assign(size_t(samples), false);
            bool close = true;
            for (int k = 0; k < samples && close; ++k) {
                const double s = a + (b - a) * (k + 0.5) / samples;
                if (!exact(s, halfway[size_t(k)])) return nullptr;
                read[size_t(k)] = true;
                close = curve->Value(s).Distance(halfway[size_t(k)]) <= tolerance;
            }
            if (close) return curve;
            if (samples == 1024) break;
            std::vector<gp_Pnt2d> next(size_t(2 * samples + 1));
            for (int k = 0; k <= samples; ++k) next[size_t(2 * k)] = points[size_t(k)];
            for (int k = 0; k < samples; ++k) {
                if (read[size_t(k)]) next[size_t(2 * k + 1)] = halfway[size_t(k)];
                else if (!exact(at(2 * k + 1, 2 * samples), next[size_t(2 * k + 1)])) return nullptr;
            }
            points = std::move(next);
        }
        return nullptr;
    }

    // Pieces fitted over consecutive ranges, each starting where the one
    // before it ends, as one curve (the pieces meeting with their ends'
    // full multiplicity); null when their degrees differ.
    static Handle(Geom2d_BSplineCurve) joined(const std::vector<Handle(Geom2d_BSplineCurve)>& pieces) {
        if (pieces.size() == 1) return pieces.front();
        const int degree = pieces.front()->Degree();
        std::vector<gp_Pnt2d> poles;
        std::vector<double> knots;
        std::vector<int> mults;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const Handle(Geom2d_BSplineCurve)& c = pieces[k];
            if (c->Degree() != degree || c->IsRational() || c->IsPeriodic()) return nullptr;
            for (int i = k == 0 ? 1 : 2; i <= c->NbPoles(); ++i) poles.push_back(c->Pole(i));
            for (int i = k == 0 ? 1 : 2; i <= c->NbKnots(); ++i) {
                knots.push_back(c->Knot(i));
                mults.push_back(c->Multiplicity(i));
            }
            if (k + 1 < pieces.size()) mults.back() = degree;
        }
        TColgp_Array1OfPnt2d p(1, int(poles.size()));
        for (size_t i = 0; i < poles.size(); ++i) p(int(i) + 1) = poles[i];
        TColStd_Array1OfReal kn(1, int(knots.size()));
        TColStd_Array1OfInteger mu(1, int(knots.size()));
        for (size_t i = 0; i < knots.size(); ++i) {
            kn(int(i) + 1) = knots[i];
            mu(int(i) + 1) = mults[i];
        }
        return new Geom2d_BSplineCurve(p, kn, mu, degree);
    }

    // The curve's parameters (after `breaks`' last, ascending) where it
    // crosses a knot of the patch in a direction that does not follow its
    // surface parameter; false when the curve cannot be read.
    bool crossings(const Handle(Geom2d_Curve)& curve, double first, double last, std::vector<double>& breaks) const {
        std::vector<double> knots[2];
        for (int dir = 0; dir < 2; ++dir) {
            if (same_[dir]) continue;
            const int n = dir == 0 ? bspline_->NbUKnots() : bspline_->NbVKnots();
            for (int i = 2; i < n; ++i) knots[dir].push_back(dir == 0 ? bspline_->UKnot(i) : bspline_->VKnot(i));
        }
        if (knots[0].empty() && knots[1].empty()) return true;
        // The surface parameter of the knot, where the carried curve bends.
        double at[2][64];
        for (int dir = 0; dir < 2; ++dir) {
            if (knots[dir].size() > 64) return false;
            for (size_t i = 0; i < knots[dir].size(); ++i) {
                const double t = knots[dir][i];
                at[dir][i] = read(dir, t, t);
            }
        }
        constexpr int kSteps = 64;
        const double span = last - first;
        std::vector<double> found;
        gp_Pnt2d before = curve->Value(first);
        for (int k = 1; k <= kSteps; ++k) {
            const double s0 = first + span * (k - 1) / kSteps, s1 = k == kSteps ? last : first + span * k / kSteps;
            const gp_Pnt2d after = curve->Value(s1);
            for (int dir = 0; dir < 2; ++dir)
                for (size_t i = 0; i < knots[dir].size(); ++i) {
                    const double x = at[dir][i] + shift_[dir];
                    const double f0 = (dir == 0 ? before.X() : before.Y()) - x;
                    const double f1 = (dir == 0 ? after.X() : after.Y()) - x;
                    if (f0 == 0 || (f0 < 0) == (f1 < 0)) continue;
                    double lo = s0, hi = s1;
                    for (int step = 0; step < 80 && hi - lo > 1e-15 * std::max(1.0, std::fabs(lo)); ++step) {
                        const double mid = 0.5 * (lo + hi);
                        const gp_Pnt2d m = curve->Value(mid);
                        const double fm = (dir == 0 ? m.X() : m.Y()) - x;
                        if ((fm < 0) == (f0 < 0)) lo = mid;
                        else hi = mid;
                    }
                    found.push_back(0.5 * (lo + hi));
                }
            before = after;
        }
        std::sort(found.begin(), found.end());
        const double least = 1e-9 * std::max(1.0, span);
        for (const double s : found)
            if (s - breaks.back() > least && last - s > least) breaks.push_back(s);
        return true;
    }

    static Handle(Geom2d_Line) lineOf(Handle(Geom2d_Curve) c) {
        for (int depth = 0; depth < 4 && !c.IsNull(); ++depth) {
            if (const Handle(Geom2d_Line) line = Handle(Geom2d_Line)::DownCast(c); !line.IsNull()) return line;
            const Handle(Geom2d_TrimmedCurve) trimmed = Handle(Geom2d_TrimmedCurve)::DownCast(c);
            if (trimmed.IsNull()) return nullptr;
            c = trimmed->BasisCurve();
        }
        return nullptr;
    }

    // The surface's parameter in direction `dir` of the B-spline's point
    // at t (on the circle or line read for that direction), taken nearest
    // to `near` for an angle.
    double read(int dir, double t, double near) const {
        const gp_Pnt p = iso_[dir]->Value(t);
        double u = 0, v = 0;
        switch (surface_.GetType()) {
        case GeomAbs_Cylinder: ElSLib::Parameters(cylinder_, p, u, v); break;
        case GeomAbs_Cone: ElSLib::Parameters(cone_, p, u, v); break;
        case GeomAbs_Sphere: ElSLib::Parameters(sphere_, p, u, v); break;
        default: ElSLib::Parameters(torus_, p, u, v); break;
        }
        double x = dir == 0 ? u : v;
        const bool periodic = dir == 0 ? surface_.IsUPeriodic() : surface_.IsVPeriodic();
        if (periodic) {
            const double period = dir == 0 ? surface_.UPeriod() : surface_.VPeriod();
            x += period * std::round((near - x) / period);
        }
        return x;
    }

    // Whether the B-spline's parameter in the direction is the surface's.
    bool follows(int dir) const {
        const double a = dir == 0 ? u0_ : v0_, b = dir == 0 ? u1_ : v1_;
        for (int k = 0; k <= 8; ++k) {
            const double t = a + (b - a) * k / 8;
            if (std::fabs(read(dir, t, t) - t) > 1e-14 * std::max(1.0, std::fabs(t))) return false;
        }
        return true;
    }

    // The B-spline's parameter for the surface's parameter x in the
    // direction: Newton's steps from x itself, the two being close, the
    // slope taken again only while the steps are long.
    bool map(int dir, double x, double& t) const {
        if (same_[dir]) {
            t = x;
            return true;
        }
        const double a = dir == 0 ? u0_ : v0_, b = dir == 0 ? u1_ : v1_;
        const double h = 1e-7 * (b - a), done = 1e-14 * std::max(1.0, std::fabs(x));
        t = x;
        double g = 0;
        for (int step = 0; step < 16; ++step) {
            const double f = read(dir, t, x) - x;
            if (std::fabs(f) <= done) return true;
            if (step < 2 || std::fabs(f) > 1e-6) {
                g = (read(dir, t + h, x) - read(dir, t - h, x)) / (2 * h);
                if (!(g > 0.1)) return false;
            }
            t -= f / g;
        }
        return std::fabs(read(dir, t, x) - x) <= 1e-12 * std::max(1.0, std::fabs(x));
    }

    GeomAdaptor_Surface surface_;
    Handle(Geom_BSplineSurface) bspline_;
    // The patch along its u at v = uAt_, and along its v at u = vAt_.
    Handle(Geom_BSplineCurve) iso_[2];
    gp_Cylinder cylinder_;
    gp_Cone cone_;
    gp_Sphere sphere_;
    gp_Torus torus_;
    double u0_ = 0, u1_ = 0, v0_ = 0, v1_ = 0, uAt_ = 0, vAt_ = 0;
    double shift_[2] = {0, 0};
    bool same_[2] = {false, false};
    bool ok_ = false;
};

// A face on a surface that is not a B-spline (a cone or cylinder the
// conversion left as it was), converted on its own: the B-spline form of
// such a surface is not parametrised as the surface is (a rational arc does
// not run at an even angle, and the conversion may move the range by a
// period), so its face curves must come from the same conversion. Empty
// when the face is a B-spline already or could not be converted.
struct FaceInBSpline {
    TopoDS_Face face;
    std::unique_ptr<BRepBuilderAPI_NurbsConvert> conversion;
};

FaceInBSpline faceInBSpline(const TopoDS_Face& face) {
    FaceInBSpline out;
    const Handle(Geom_Surface) s = BRep_Tool::Surface(face);
    if (s.IsNull() || !Handle(Geom_BSplineSurface)::DownCast(s).IsNull()) return out;
    try {
        auto conversion = std::make_unique<BRepBuilderAPI_NurbsConvert>(face, true);
        if (!conversion->IsDone()) return out;
        const TopoDS_Shape converted = conversion->Shape();
        if (converted.IsNull() || converted.ShapeType() != TopAbs_FACE) return out;
        if (Handle(Geom_BSplineSurface)::DownCast(BRep_Tool::Surface(TopoDS::Face(converted))).IsNull()) return out;
        out.face = TopoDS::Face(converted);
        out.conversion = std::move(conversion);
    } catch (const Standard_Failure&) {
        out = FaceInBSpline{};
    }
    return out;
}

// Whether the face's curves lie within the surface's domain (to a
// thousandth of its size).
bool curvesOnDomain(const TopoDS_Face& face, const NurbsSurface& surface) {
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    try {
        BRepTools::UVBounds(face, u0, u1, v0, v1);
    } catch (const Standard_Failure&) {
        return true;
    }
    const Interval du = surface.domain(0), dv = surface.domain(1);
    const double su = 1e-3 * (du.t1 - du.t0), sv = 1e-3 * (dv.t1 - dv.t0);
    return u0 >= du.t0 - su && u1 <= du.t1 + su && v0 >= dv.t0 - sv && v1 <= dv.t1 + sv;
}

// Whether the face's own curves serve on the B-spline form of its surface.
// A plane's B-spline keeps the plane's parameters; the rational form of a
// cone, cylinder, sphere or torus does not run at an even angle (a point
// at angle a lies at another parameter, up to a few hundredths of a turn
// away), so a face curve that is not on the patch's rim would cut the
// face in the wrong place. The curves of such faces are carried onto the
// new surface (ParameterMap), or the face is converted whole.
bool keepsFaceCurves(const TopoDS_Face& face) {
    const Handle(Geom_Surface) s = BRep_Tool::Surface(face);
    return s.IsNull() || !Handle(Geom_BSplineSurface)::DownCast(s).IsNull() ||
           !Handle(Geom_Plane)::DownCast(s).IsNull();
}

// The edge's face curve on the face, or on the face's own conversion when
// it has one (the edge's counterpart there, oriented as the edge is).
Handle(Geom2d_Curve) faceCurve(const TopoDS_Edge& edge, const TopoDS_Face& face, const FaceInBSpline& converted,
                               double& first, double& last) {
    if (!converted.conversion) return BRep_Tool::CurveOnSurface(edge, face, first, last);
    const TopoDS_Shape modified = converted.conversion->ModifiedShape(edge);
    if (modified.IsNull() || modified.ShapeType() != TopAbs_EDGE) return nullptr;
    TopoDS_Edge counterpart = TopoDS::Edge(modified);
    counterpart.Orientation(edge.Orientation());
    return BRep_Tool::CurveOnSurface(counterpart, converted.face, first, last);
}

// A face curve carried onto the face's B-spline, with its range.
struct CarriedCurve {
    Handle(Geom2d_Curve) curve;
    double first = 0, last = 0;
};

// The face's wires, the outer one first.
std::vector<TopoDS_Wire> faceWires(const TopoDS_Face& face) {
    std::vector<TopoDS_Wire> wires;
    const TopoDS_Wire outer = BRepTools::OuterWire(face);
    if (!outer.IsNull()) wires.push_back(outer);
    for (TopExp_Explorer w(face, TopAbs_WIRE); w.More(); w.Next())
        if (outer.IsNull() || !w.Current().IsSame(outer)) wires.push_back(TopoDS::Wire(w.Current()));
    return wires;
}

// The face's curves, wire by wire in the order addLoop takes them, carried
// onto the B-spline by the map; empty when one of them cannot be.
std::vector<CarriedCurve> carriedCurves(const TopoDS_Face& face, const ParameterMap& map) {
    std::vector<CarriedCurve> out;
    for (const TopoDS_Wire& wire : faceWires(face))
        for (BRepTools_WireExplorer x(wire, face); x.More(); x.Next()) {
            const TopoDS_Edge& edge = x.Current();
            const TopAbs_Orientation o = edge.Orientation();
            if (o != TopAbs_FORWARD && o != TopAbs_REVERSED) continue;
            CarriedCurve c;
            const Handle(Geom2d_Curve) own = BRep_Tool::CurveOnSurface(edge, face, c.first, c.last);
            if (!own.IsNull()) {
                c.curve = map.carried(own, c.first, c.last);
                if (c.curve.IsNull()) return {};
            }
            out.push_back(c);
        }
    return out;
}

void addLoop(Brep& brep, int face, const Surface& surface, const TopoDS_Face& occFace, const FaceInBSpline& converted,
             const std::vector<CarriedCurve>& carried, size_t& nextCarried, const TopoDS_Wire& wire, bool outer,
             const TopTools_IndexedMapOfShape& vertexMap, const TopTools_IndexedMapOfShape& edgeMap,
             const std::vector<int>& edgeIndex) {
    const int loop = brep.newLoop(outer ? LoopType::Outer : LoopType::Inner, face);
    for (BRepTools_WireExplorer x(wire, occFace); x.More(); x.Next()) {
        const TopoDS_Edge& edge = x.Current();
        const TopAbs_Orientation o = edge.Orientation();
        if (o != TopAbs_FORWARD && o != TopAbs_REVERSED) continue;
        double first = 0, last = 0;
        Handle(Geom2d_Curve) pcurve;
        if (carried.empty()) {
            pcurve = faceCurve(edge, occFace, converted, first, last);
        } else if (nextCarried < carried.size()) {
            const CarriedCurve& c = carried[nextCarried++];
            pcurve = c.curve;
            first = c.first;
            last = c.last;
        }
        if (pcurve.IsNull()) continue;
        std::unique_ptr<NurbsCurve> c2 = fromBSpline2d(bspline2d(pcurve, first, last));
        const bool reversed = o == TopAbs_REVERSED;
        if (reversed) c2->reverse();
        if (BRep_Tool::Degenerated(edge)) {
            const int v = vertexMap.FindIndex(TopExp::FirstVertex(edge)) - 1;
            if (v < 0) continue;
            const TrimIso iso = surface.isIsoparametric(*c2);
            brep.newSingularTrim(v, loop, iso, brep.addCurve2d(std::move(c2)));
            continue;
        }
        const int mapped = edgeMap.FindIndex(edge);
        if (mapped < 1 || edgeIndex[size_t(mapped - 1)] < 0) continue;
        const int e = edgeIndex[size_t(mapped - 1)];
        const int t = brep.newTrim(e, reversed, loop, brep.addCurve2d(std::move(c2)));
        if (t >= 0) brep.trims[size_t(t)].tolerance[0] = brep.trims[size_t(t)].tolerance[1] = brep.edges[size_t(e)].tolerance;
    }
}

// Consecutive trims of a loop meet where OpenCASCADE's pcurves end, which
// may differ in the last bits; files want each trim to start exactly where
// the one before it ends. Ends apart by less than 1e-4 in the face's
// parameters are moved to their midpoint (the end CVs of clamped curves).
void closeLoopTrimGaps(Brep& brep) {
    for (const BrepLoop& loop : brep.loops) {
        const size_t n = loop.trims.size();
        if (n < 2) continue;
        for (size_t i = 0; i < n; ++i) {
            BrepTrim& a = brep.trims[size_t(loop.trims[i])];
            BrepTrim& b = brep.trims[size_t(loop.trims[(i + 1) % n])];
            if (a.curve2d < 0 || b.curve2d < 0 || a.curve2d == b.curve2d) continue;
            auto* ca = dynamic_cast<NurbsCurve*>(brep.curves2d[size_t(a.curve2d)].get());
            auto* cb = dynamic_cast<NurbsCurve*>(brep.curves2d[size_t(b.curve2d)].get());
            if (!ca || !cb || ca->cvCount() < 2 || cb->cvCount() < 2) continue;
            const Point3 end = ca->pointAt(a.domain.t1), start = cb->pointAt(b.domain.t0);
            const double gap = distance(end, start);
            if (gap == 0 || gap > 1e-4) continue;
            const int last = ca->cvCount() - 1;
            if (distance(ca->cvPoint(last), end) > 1e-9 || distance(cb->cvPoint(0), start) > 1e-9) continue;
            Point3 mid{(end.x + start.x) / 2, (end.y + start.y) / 2, (end.z + start.z) / 2};
            // A trim running along a parameter line stays on it.
            for (const NurbsCurve* c : {ca, cb}) {
                const Point3 p0 = c->cvPoint(0), p1 = c->cvPoint(c->cvCount() - 1);
                if (p0.x == p1.x) mid.x = p0.x;
                if (p0.y == p1.y) mid.y = p0.y;
            }
            ca->setCV(last, mid);
            cb->setCV(0, mid);
        }
    }
}

}  // namespace

void clampRange(const Handle(Geom_Curve)& c, double& first, double& last) {
    if (c->IsPeriodic()) return;
    if (bounded(c->FirstParameter())) first = std::max(first, c->FirstParameter());
    if (bounded(c->LastParameter())) last = std::min(last, c->LastParameter());
}

void clampRange(const Handle(Geom2d_Curve)& c, double& first, double& last) {
    if (c->IsPeriodic()) return;
    if (bounded(c->FirstParameter())) first = std::max(first, c->FirstParameter());
    if (bounded(c->LastParameter())) last = std::min(last, c->LastParameter());
}

std::unique_ptr<NurbsCurve> toNurbsCurve(const Handle(Geom_Curve)& c, double first, double last) {
    return fromBSpline(bspline3d(c, first, last));
}

std::unique_ptr<Brep> bodyBrep(const TopoDS_Shape& body, NurbsRoad road, bool knownValid) {
    const TopoDS_Shape n = nurbsCopy(body, SecondBeside::WhereItPays, road, knownValid);
    // The copy comes back meshed at the standard density (its check measured
    // that mesh); running the mesher over it again would only re-check it.
    if (!everyFaceMeshed(n)) meshShape(n, MeshDensity::Standard, true);

    auto brep = std::make_unique<Brep>();
    TopTools_IndexedMapOfShape vertexMap, edgeMap, faceMap;
    TopExp::MapShapes(n, TopAbs_VERTEX, vertexMap);
    TopExp::MapShapes(n, TopAbs_EDGE, edgeMap);
    TopExp::MapShapes(n, TopAbs_FACE, faceMap);
    for (int i = 1; i <= vertexMap.Extent(); ++i) {
        const TopoDS_Vertex& v = TopoDS::Vertex(vertexMap(i));
        brep->newVertex(toPoint(BRep_Tool::Pnt(v)), BRep_Tool::Tolerance(v));
    }
    std::vector<int> edgeIndex(size_t(edgeMap.Extent()), -1);
    for (int i = 1; i <= edgeMap.Extent(); ++i) {
        const TopoDS_Edge edge = TopoDS::Edge(edgeMap(i).Oriented(TopAbs_FORWARD));
        if (BRep_Tool::Degenerated(edge)) continue;
        double first = 0, last = 0;
        const Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, first, last);
        if (curve.IsNull()) continue;
        const int c3 = brep->addCurve3d(toNurbsCurve(curve, first, last));
        const TopoDS_Vertex v0 = TopExp::FirstVertex(edge), v1 = TopExp::LastVertex(edge);
        if (v0.IsNull() || v1.IsNull()) continue;
        edgeIndex[size_t(i - 1)] = brep->newEdge(vertexMap.FindIndex(v0) - 1, vertexMap.FindIndex(v1) - 1, c3, nullptr,
                                                 BRep_Tool::Tolerance(edge));
    }
    // Each face's surface and curves, worked out side by side: each face
    // is only read, and what is made for it is its own.
    struct FaceWork {
        std::unique_ptr<NurbsSurface> surface;
        FaceInBSpline converted;
        std::vector<CarriedCurve> carried;
    };
    std::vector<FaceWork> work(size_t(faceMap.Extent()));
    auto prepare = [&](const TopoDS_Face& face, FaceWork& w) {
        const Handle(Geom_BSplineSurface) b = faceBSpline(face);
        w.surface = ourSurface(b);
        if (!w.surface) return;
        if (!keepsFaceCurves(face)) {
            // Curves a turn off the patch are carried a turn back.
            ParameterMap map(BRep_Tool::Surface(face), b);
            if (map.ok()) {
                if (map.setTurns(face)) w.carried = carriedCurves(face, map);
                if (w.carried.empty()) {
                    w.converted = faceInBSpline(face);
                    if (w.converted.conversion) w.surface = faceSurface(w.converted.face);
                }
                return;
            }
        }
        // The face's own curves serve while they lie on the surface's
        // domain; a conversion that moved the domain (by a period, on a
        // face across the seam of its surface) needs the face converted
        // whole.
        if (!curvesOnDomain(face, *w.surface)) {
            w.converted = faceInBSpline(face);
            if (w.converted.conversion) w.surface = faceSurface(w.converted.face);
        }
    };
    sideBySide(work.size(),
               [&](size_t k) { prepare(TopoDS::Face(faceMap(int(k) + 1).Oriented(TopAbs_FORWARD)), work[k]); });
    for (int i = 1; i <= faceMap.Extent(); ++i) {
        const TopoDS_Face& entry = TopoDS::Face(faceMap(i));
        const TopoDS_Face face = TopoDS::Face(entry.Oriented(TopAbs_FORWARD));
        FaceWork& w = work[size_t(i - 1)];
        if (!w.surface) continue;
        const NurbsSurface& s = *w.surface;
        const int fi = brep->newFace(brep->addSurface(std::move(w.surface)), entry.Orientation() == TopAbs_REVERSED);
        const std::vector<TopoDS_Wire> wires = faceWires(face);
        size_t nextCarried = 0;
        for (size_t k = 0; k < wires.size(); ++k)
            addLoop(*brep, fi, s, face, w.converted, w.carried, nextCarried, wires[k], k == 0, vertexMap, edgeMap,
                    edgeIndex);
        if (std::unique_ptr<MeshRecord> mesh = faceMesh(entry)) brep->faces[size_t(fi)].renderMesh = std::move(mesh);
    }
    closeLoopTrimGaps(*brep);
    brep->setTrimIsoFlags();
    brep->setTrimTypeFlags();
    brep->setTolerancesAndFlags();
    return brep;
}

std::vector<std::unique_ptr<Brep>> toBreps(const Shape& shape, NurbsRoad road) {
    return atBoundary("converting the result", [&] {
        std::vector<std::unique_ptr<Brep>> breps;
        const TopoDS_Shape& s = occShape(shape);
        if (s.IsNull()) return breps;
        std::vector<TopoDS_Shape> pieces;
        for (TopExp_Explorer e(s, TopAbs_SOLID); e.More(); e.Next()) pieces.push_back(e.Current());
        for (TopExp_Explorer e(s, TopAbs_SHELL, TopAbs_SOLID); e.More(); e.Next()) pieces.push_back(e.Current());
        for (TopExp_Explorer e(s, TopAbs_FACE, TopAbs_SHELL); e.More(); e.Next()) pieces.push_back(e.Current());
        // Each solid of a shape that was checked whole is valid as it stands.
        const bool knownValid = shape.impl && shape.impl->checkedValid;
        for (const TopoDS_Shape& piece : pieces) {
            std::unique_ptr<Brep> brep = bodyBrep(piece, road, knownValid);
            if (!brep->faces.empty()) breps.push_back(std::move(brep));
        }
        return breps;
    });
}

bool everyFaceMeshed(const TopoDS_Shape& shape) {
    for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next()) {
        TopLoc_Location location;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(TopoDS::Face(f.Current()), location);
        if (tri.IsNull() || tri->NbTriangles() == 0) return false;
    }
    return true;
}

int freeEdges(const TopoDS_Shape& shape) {
    std::unordered_map<const void*, int> uses;
    for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next())
        for (TopExp_Explorer e(f.Current(), TopAbs_EDGE); e.More(); e.Next()) {
            const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
            if (BRep_Tool::Degenerated(edge)) continue;
            ++uses[edge.TShape().get()];
        }
    return int(std::count_if(uses.begin(), uses.end(), [](const auto& u) { return u.second == 1; }));
}

bool missingPCurve(const TopoDS_Shape& shape) {
    for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next()) {
        const TopoDS_Face& face = TopoDS::Face(f.Current());
        for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
            const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
            if (BRep_Tool::Degenerated(edge) && !BRep_Tool::IsGeometric(edge)) continue;
            double first = 0, last = 0;
            if (BRep_Tool::CurveOnSurface(edge, face, first, last).IsNull()) return true;
        }
    }
    return false;
}

}  // namespace gw::kernel
