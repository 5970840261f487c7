// Sweeps: profiles carried along one rail by OpenCASCADE's pipe shell (with
// our own rotation-minimising sweep when a closed tube will not close), and
// profiles stretched between two rails, placed and lofted by us.
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepOffsetAPI_MakePipeShell.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GCPnts_AbscissaPoint.hxx>
#include <GeomFill_Profiler.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Ax3.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "kernel/base/plane.h"
#include "kernel/base/xform.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/solid/occ_sweeps.h"
#include "kernel/solid/sweeps.h"

namespace gw::kernel {

namespace {

// The exact words only: "Frenet" is not "frenet".
void setFrame(BRepOffsetAPI_MakePipeShell& shell, const std::string& frame) {
    if (frame == "frenet")
        shell.SetMode(true);
    else if (frame == "fixed")
        shell.SetMode(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1), gp_Dir(1, 0, 0)));
    else
        shell.SetMode(false);
}

TopoDS_Shape sewn(const TopoDS_Shape& shape, double tolerance) {
    BRepBuilderAPI_Sewing sewing(tolerance);
    sewing.Add(shape);
    sewing.Perform();
    return sewing.SewedShape();
}

// The pipe shell seals a tube round a closed rail only when sewing closes
// its last shell.
bool lastShellClosed(const TopoDS_Shape& shape) {
    TopoDS_Shape last;
    for (TopExp_Explorer e(shape, TopAbs_SHELL); e.More(); e.Next()) last = e.Current();
    return !last.IsNull() && BRep_Tool::IsClosed(last);
}

TopoDS_Shape generalSweep(const TopoDS_Wire& rail, const std::vector<Shape>& profiles, bool cap,
                          const std::string& frame) {
    BRepOffsetAPI_MakePipeShell shell(rail);
    setFrame(shell, frame);
    shell.SetTransitionMode(BRepBuilderAPI_RightCorner);
    bool allClosed = true;
    for (const Shape& profile : profiles) {
        const TopoDS_Wire wire = wireOf(profile, "profile");
        allClosed = allClosed && closedWire(wire);
        shell.Add(wire, false, false);
    }
    shell.Build();
    if (!shell.IsDone()) throw Error("the sweep could not be built along this rail");
    const bool railClosed = closedWire(rail);
    if (!railClosed && cap && allClosed) shell.MakeSolid();
    TopoDS_Shape result = shell.Shape();
    if (railClosed && allClosed) {
        for (double tolerance : {0.01, 0.005, 0.02}) {
            const TopoDS_Shape candidate = sewn(result, tolerance);
            if (lastShellClosed(candidate)) {
                result = candidate;
                break;
            }
        }
    }
    return finish(splitKinks(result), "the sweep", true);
}

TopoDS_Shape closedTube(const TopoDS_Wire& rail, const TopoDS_Wire& profile, const std::string& frame) {
    try {
        BRepOffsetAPI_MakePipeShell shell(rail);
        setFrame(shell, frame);
        shell.Add(profile, false, false);
        shell.Build();
        if (shell.IsDone()) {
            const TopoDS_Shape tube = sewn(shell.Shape(), 0.01);
            if (lastShellClosed(tube)) return finish(splitKinks(tube), "the sweep", true);
        }
    } catch (const Standard_Failure&) {
        // The own sweep below is the answer to any trouble of the pipe shell.
    }
    return ownSweep(rail, profile);
}

}  // namespace

TopoDS_Shape ownSweep(const TopoDS_Wire& rail, const TopoDS_Wire& profile) {
    const std::vector<TopoDS_Wire> sections = ownSweepSections(rail, profile);
    const TopoDS_Shape loft =
        loftWires(std::vector<TopoDS_Shape>(sections.begin(), sections.end()), false, false, false, false);
    // A loft whose last section is its first comes back as one face that
    // already closes on itself; sewing hands that face back without its
    // shell, which would leave the ring hollow, so the loft's shell stays.
    const TopoDS_Shape tube = sewn(loft, 0.01);
    return finish(TopExp_Explorer(tube, TopAbs_SHELL).More() ? tube : loft, "the sweep", true);
}

std::vector<TopoDS_Wire> ownSweepSections(const TopoDS_Wire& rail, const TopoDS_Wire& profile) {
    const BRepAdaptor_CompCurve curve(rail);
    const double length = GCPnts_AbscissaPoint::Length(curve);
    Bnd_Box box;
    BRepBndLib::Add(profile, box, true);
    const double size = std::max(box.IsVoid() ? 0.0 : std::sqrt(box.SquareExtent()), 0.2);
    // Sections 0.4 profile sizes apart keep the loft close to the rail.
    const int count = std::clamp(int(std::ceil(length / (0.4 * size))), 48, 160);
    const std::vector<Station> stations =
        closedFrames(curve, length, count, "the rail has no direction somewhere along it");
    const gp_Ax3 start(stations[0].point, gp_Dir(stations[0].tangent), gp_Dir(stations[0].normal));
    std::vector<TopoDS_Wire> sections;
    sections.reserve(stations.size() + 1);
    for (const Station& s : stations) {
        gp_Trsf move;
        move.SetDisplacement(start, gp_Ax3(s.point, gp_Dir(s.tangent), gp_Dir(s.normal)));
        sections.push_back(TopoDS::Wire(BRepBuilderAPI_Transform(profile, move, true).Shape()));
    }
    sections.push_back(sections.front());
    return sections;
}

Shape sweep(const Shape& rail, const std::vector<Shape>& profiles, bool cap, const std::string& frame) {
    return atBoundary("sweep", [&] {
        if (profiles.empty()) throw Error("a sweep needs at least one profile curve");
        const TopoDS_Wire railWire = wireOf(rail, "rail");
        if (profiles.size() == 1 && closedWire(railWire)) {
            const TopoDS_Wire profile = wireOf(profiles[0], "profile");
            if (closedWire(profile)) return wrap(closedTube(railWire, profile, frame));
        }
        return wrap(generalSweep(railWire, profiles, cap, frame));
    });
}

namespace {

// One profile of the two-rail sweep, mapped so that it runs from (0, 0, 0)
// to (1, 0, 0) across its section.
struct Prof {
    double fraction = 0;  // along rail 1
    Handle(Geom_BSplineCurve) spline;
    std::unique_ptr<NurbsCurve> curve;
};

// The plane coordinates of a section frame, scaled to its width (and height).
Xform placement(const gp_Pnt& origin, const SectionFrame& frame, double height) {
    Plane plane;
    plane.origin = toPoint(origin);
    plane.xaxis = Vector3(frame.x.X(), frame.x.Y(), frame.x.Z());
    plane.yaxis = Vector3(frame.y.X(), frame.y.Y(), frame.y.Z());
    plane.zaxis = Vector3(frame.z.X(), frame.z.Y(), frame.z.Z());
    return Xform::frame(plane) * Xform::scale(Point3::origin(), frame.width, height, height);
}

double offRail(const Path& rail, const Point3& p) {
    const gp_Pnt q = toPnt(p);
    return q.Distance(rail.adaptor->Value(rail.closest(q)));
}

// The parameter of the curve's point nearest to the rail: the best of
// even samples, narrowed down between its neighbours.
double nearestToRail(const NurbsCurve& curve, const Path& rail) {
    constexpr int kSamples = 96;
    constexpr int kRounds = 40;
    constexpr double kGolden = 0.618034;
    const Interval dom = curve.domain();
    const auto at = [&](int i) { return dom.t0 + (dom.t1 - dom.t0) * i / kSamples; };
    const auto off = [&](double t) { return offRail(rail, curve.pointAt(t)); };
    int best = 0;
    double bestOff = off(at(0));
    for (int i = 1; i < kSamples; ++i)
        if (const double d = off(at(i)); d < bestOff) {
            best = i;
            bestOff = d;
        }
    // The curve is closed, so the neighbours of the first sample wrap round;
    // each side of the best sample is narrowed down on its own.
    const double span = dom.t1 - dom.t0, step = span / kSamples;
    const auto wrapped = [&](double x) { return x < dom.t0 ? x + span : x > dom.t1 ? x - span : x; };
    double t = at(best);
    for (const double side : {-1.0, 1.0}) {
        double lo = at(best), hi = at(best) + side * step;
        for (int round = 0; round < kRounds; ++round) {
            const double x1 = hi - (hi - lo) * kGolden, x2 = lo + (hi - lo) * kGolden;
            if (off(wrapped(x1)) < off(wrapped(x2)))
                hi = x2;
            else
                lo = x1;
        }
        const double found = wrapped((lo + hi) / 2);
        if (const double d = off(found); d < bestOff) {
            bestOff = d;
            t = found;
        }
    }
    return t;
}

// A closed curve made to start (and end) at parameter t; unchanged when
// t is an end already or the seam cannot be moved.
void startAt(NurbsCurve& curve, double t) {
    NurbsCurve left, right;
    if (!curve.split(t, left, right) || !right.append(left)) return;
    curve = std::move(right);
}

Prof mappedProfile(const Curve& profile, const Path& rail1, const Path& rail2, bool keepHeight) {
    auto curve = std::make_unique<NurbsCurve>();
    if (!profile.nurbsForm(*curve)) throw Error("a section curve could not be made");
    gp_Pnt a, b;
    if (curve->isClosed()) {
        // A closed profile has no ends to span the rails: it spans them from
        // its point nearest rail 1, where it is made to start, to its point
        // nearest rail 2.
        const double ta = nearestToRail(*curve, rail1), tb = nearestToRail(*curve, rail2);
        a = toPnt(curve->pointAt(ta));
        b = toPnt(curve->pointAt(tb));
        startAt(*curve, ta);
    } else {
        if (offRail(rail1, curve->pointAtEnd()) < offRail(rail1, curve->pointAtStart())) curve->reverse();
        a = toPnt(curve->pointAtStart());
        b = toPnt(curve->pointAtEnd());
    }
    const double u1 = rail1.closest(a), u2 = rail2.closest(b);
    gp_Pnt onRail;
    gp_Vec ta, tb;
    rail1.adaptor->D1(u1, onRail, ta);
    rail2.adaptor->D1(u2, onRail, tb);
    const SectionFrame frame = sectionFrame(a, b, ta, tb);
    curve->transform(placement(a, frame, keepHeight ? 1 : frame.width).inverse());
    Prof record;
    record.fraction =
        rail1.length > 0 ? GCPnts_AbscissaPoint::Length(*rail1.adaptor, rail1.first, u1) / rail1.length : 0;
    record.spline = toGeomCurve(*curve);
    record.curve = std::move(curve);
    return record;
}

// The station fractions: 33 even ones (32 round closed rails) and each
// profile's own, near neighbours merged.
std::vector<double> stationFractions(const std::vector<Prof>& profiles, bool bothClosed) {
    std::vector<double> all;
    for (int k = 0; k < (bothClosed ? 32 : 33); ++k) all.push_back(k / 32.0);
    for (const Prof& p : profiles) all.push_back(p.fraction);
    std::sort(all.begin(), all.end());
    std::vector<double> kept;
    for (double f : all)
        if (kept.empty() || f - kept.back() >= 0.00625) kept.push_back(f);
    if (bothClosed && kept.size() > 1 && kept.back() > 0.99375) kept.pop_back();
    return kept;
}

// The profiles' compatible forms blended at fraction f, pole by pole and
// weight by weight, then placed by the transform.
TopoDS_Wire blendedSection(const std::vector<Prof>& profiles, const GeomFill_Profiler& compatible, double f,
                           const Xform& place) {
    size_t j = 0;
    while (j + 2 < profiles.size() && profiles[j + 1].fraction < f) ++j;
    const double gap = profiles[j + 1].fraction - profiles[j].fraction;
    const double t = gap <= 1e-9 ? 0 : std::clamp((f - profiles[j].fraction) / gap, 0.0, 1.0);
    const int poles = compatible.NbPoles();
    TColgp_Array1OfPnt p0(1, poles), p1(1, poles);
    TColStd_Array1OfReal w0(1, poles), w1(1, poles);
    compatible.Poles(int(j) + 1, p0);
    compatible.Poles(int(j) + 2, p1);
    compatible.Weights(int(j) + 1, w0);
    compatible.Weights(int(j) + 2, w1);
    Handle(Geom_BSplineCurve) curve =
        Handle(Geom_BSplineCurve)::DownCast(compatible.Curve(int(j) + 1)->Copy());
    for (int i = 1; i <= poles; ++i) {
        const double a = (1 - t) * w0(i), b = t * w1(i), w = a + b;
        const gp_XYZ mixed = (p0(i).XYZ() * a + p1(i).XYZ() * b) / w;
        const Point3 placed = place * Point3(mixed.X(), mixed.Y(), mixed.Z());
        curve->SetPole(i, toPnt(placed), w);
    }
    return BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(curve).Edge()).Wire();
}

}  // namespace

Shape sweepTwoRails(const Curve& rail1, const Curve& rail2, const std::vector<const Curve*>& profiles, bool cap,
                    bool keepHeight) {
    return atBoundary("sweep along two rails", [&] {
        if (profiles.empty()) throw Error("a sweep needs at least one profile curve");
        for (const Curve* p : profiles)
            if (!p) throw Error("no profile");
        std::unique_ptr<Curve> second = rail2.duplicateCurve();
        if (!second) throw Error("no rail");
        // Rails drawn against each other are taken as running alike.
        const Point3 s1 = rail1.pointAtStart(), e1 = rail1.pointAtEnd();
        const Point3 s2 = second->pointAtStart(), e2 = second->pointAtEnd();
        if (!rail1.isClosed() && s1.distanceTo(e2) + e1.distanceTo(s2) < s1.distanceTo(s2) + e1.distanceTo(e2))
            second->reverse();
        const Path path1(rail1), path2(*second);
        const bool bothClosed = path1.closed && path2.closed;

        std::vector<Prof> records;
        bool allClosed = true;
        for (const Curve* p : profiles) {
            records.push_back(mappedProfile(*p, path1, path2, keepHeight));
            allClosed = allClosed && p->isClosed();
        }
        std::stable_sort(records.begin(), records.end(),
                         [](const Prof& a, const Prof& b) { return a.fraction < b.fraction; });
        GeomFill_Profiler compatible;
        for (const Prof& r : records) compatible.AddCurve(r.spline);
        if (records.size() > 1) compatible.Perform(1e-7);

        std::vector<TopoDS_Shape> sections;
        for (double f : stationFractions(records, bothClosed)) {
            gp_Pnt a, b;
            gp_Vec ta, tb;
            path1.adaptor->D1(path1.atFraction(f), a, ta);
            path2.adaptor->D1(path2.atFraction(f), b, tb);
            const SectionFrame frame = sectionFrame(a, b, ta, tb);
            const Xform place = placement(a, frame, keepHeight ? 1 : frame.width);
            if (records.size() == 1) {
                NurbsCurve section = *records[0].curve;
                section.transform(place);
                sections.push_back(wireFromCurve(section));
            } else {
                sections.push_back(blendedSection(records, compatible, f, place));
            }
        }
        const TopoDS_Shape shape = loftWires(sections, bothClosed, cap && allClosed && !bothClosed, false, false);
        return wrap(finish(splitKinks(shape), "the sweep", true));
    });
}

}  // namespace gw::kernel
