// Lofts through sections, and the rail revolve, which lofts copies of a
// profile turned and scaled round an axis to follow a rail.
#include <BRepBuilderAPI_FindPlane.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepOffsetAPI_MakeFilling.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Plane.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <cmath>

#include "kernel/base/plane.h"
#include "kernel/base/xform.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/solid/occ_sweeps.h"
#include "kernel/solid/sweeps.h"

namespace gw::kernel {

namespace {

constexpr int kRailIntervals = 48;
constexpr int kLoftDegree = 3;
constexpr double kNearAxis = 1e-6;

// A face for one open end of a loft: flat where the end is planar, filled
// where it is not.
TopoDS_Face endFace(const TopoDS_Wire& end) {
    BRepBuilderAPI_FindPlane plane(end, 0.001);
    if (plane.Found()) {
        BRepBuilderAPI_MakeFace face(plane.Plane()->Pln(), end, true);
        if (face.IsDone()) return face.Face();
    }
    BRepOffsetAPI_MakeFilling filling;
    for (TopExp_Explorer e(end, TopAbs_EDGE); e.More(); e.Next())
        filling.Add(TopoDS::Edge(e.Current()), GeomAbs_C0, true);
    filling.Build();
    if (!filling.IsDone()) throw Error("an open end of the loft could not be capped");
    return TopoDS::Face(filling.Shape());
}

// Closes what the loft left open: ends the loft itself could not make
// solid (a loft that starts with a point has one planar end to close).
TopoDS_Shape capEnds(const TopoDS_Shape& loft) {
    ShapeAnalysis_FreeBounds bounds(loft, 0.001, false);
    const TopoDS_Compound ends = bounds.GetClosedWires();
    TopExp_Explorer e(ends, TopAbs_WIRE);
    if (!e.More()) return loft;
    BRepBuilderAPI_Sewing sewing(0.01);
    sewing.Add(loft);
    for (; e.More(); e.Next()) sewing.Add(endFace(TopoDS::Wire(e.Current())));
    sewing.Perform();
    return sewing.SewedShape();
}

Vector3 radial(const Point3& q, const Point3& origin, const Vector3& axis) {
    const Vector3 d = q - origin;
    return d - axis * dot(d, axis);
}

}  // namespace

Shape loft(const std::vector<Shape>& sections, bool closed, bool cap, bool ruled) {
    return atBoundary("loft", [&] {
        if (sections.size() < 2) throw Error("a loft needs at least two curves");
        std::vector<TopoDS_Shape> items;
        bool allClosed = true;
        for (size_t i = 0; i < sections.size(); ++i) {
            const TopoDS_Shape& s = occShape(sections[i]);
            if (!s.IsNull() && s.ShapeType() == TopAbs_VERTEX) {
                if (i != 0 && i + 1 != sections.size()) throw Error("a point can only start or end a loft");
                items.push_back(s);
                continue;
            }
            const TopoDS_Wire wire = wireOf(sections[i], "section");
            allClosed = allClosed && closedWire(wire);
            items.push_back(wire);
        }
        const bool solidCap = cap && allClosed;
        // Cubic across the sections, as a loft is drawn: through five or
        // more sections a single higher-degree piece rings between sections
        // spaced unevenly (a cavity's tall lower sections and its close ones
        // under the head), so that the surface dips below its first section
        // and bulges past the others, and a capped loft crosses itself.
        // Through four sections or fewer the degree is what it was.
        TopoDS_Shape shape = loftWires(items, closed, solidCap && !closed, ruled, true, kLoftDegree);
        if (!closed && solidCap) shape = capEnds(shape);
        return wrap(finish(splitKinks(shape), "the loft", true));
    });
}

std::vector<TopoDS_Wire> railRevolveSections(const Curve& profile, const Path& rail, const Point3& axisPoint,
                                             const Vector3& axisDirection, bool scaleHeight) {
    const double axisLength = axisDirection.length();
    if (!(axisLength >= 1e-12)) throw Error("the axis has no direction");
    const Vector3 axis = axisDirection / axisLength;
    const Point3 railStart = toPoint(rail.samples.front());
    const Point3 end = profile.pointAtStart().distanceTo(railStart) <= profile.pointAtEnd().distanceTo(railStart)
                           ? profile.pointAtStart()
                           : profile.pointAtEnd();
    const Vector3 endRadial = radial(end, axisPoint, axis);
    const double r0 = endRadial.length();
    if (!(r0 >= kNearAxis)) throw Error("the profile's end at the rail must not lie on the axis");
    Plane local;
    local.origin = axisPoint;
    local.xaxis = endRadial / r0;
    local.yaxis = cross(axis, local.xaxis);
    local.zaxis = axis;
    const Xform toWorld = Xform::frame(local), toLocal = toWorld.inverse();
    const double h0 = dot(end - axisPoint, axis);

    NurbsCurve nurbs;
    if (!profile.nurbsForm(nurbs)) throw Error("the profile could not be converted");
    const int count = rail.closed ? kRailIntervals : kRailIntervals + 1;
    std::vector<TopoDS_Wire> sections;
    sections.reserve(size_t(count));
    double previous = 0;
    for (int i = 0; i < count; ++i) {
        const Point3 q = toPoint(rail.adaptor->Value(rail.atFraction(double(i) / kRailIntervals)));
        const Vector3 r = radial(q, axisPoint, axis);
        const double distance = r.length();
        if (!(distance >= kNearAxis)) throw Error("the rail touches the axis");
        double angle = std::atan2(dot(r, local.yaxis), dot(r, local.xaxis));
        while (angle - previous > M_PI) angle -= 2 * M_PI;
        while (angle - previous < -M_PI) angle += 2 * M_PI;
        previous = angle;
        const double k = distance / r0, hq = dot(q - axisPoint, axis);
        const double lift = scaleHeight ? hq - k * h0 : hq - h0;
        const Xform place = toWorld * Xform::translation(0, 0, lift) * Xform::rotation(angle, Vector3(0, 0, 1)) *
                            Xform::scale(Point3::origin(), k, k, scaleHeight ? k : 1) * toLocal;
        NurbsCurve section = nurbs;
        section.transform(place);
        sections.push_back(wireFromCurve(section));
    }
    return sections;
}

Shape railRevolve(const Curve& profile, const Curve& rail, const Point3& axisPoint, const Vector3& axisDirection,
                  bool scaleHeight) {
    return atBoundary("rail revolve", [&] {
        // The axis is judged before the rail is read.
        if (!(axisDirection.length() >= 1e-12)) throw Error("the axis has no direction");
        const Path path(rail);
        const std::vector<TopoDS_Wire> sections =
            railRevolveSections(profile, path, axisPoint, axisDirection, scaleHeight);
        const TopoDS_Shape shape =
            loftWires(std::vector<TopoDS_Shape>(sections.begin(), sections.end()), path.closed, false, false, false);
        return wrap(finish(splitKinks(shape), "the rail revolve", true));
    });
}

}  // namespace gw::kernel
