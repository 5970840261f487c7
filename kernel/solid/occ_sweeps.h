// The OpenCASCADE side of lofts, sweeps and pipes: a rail read by arc
// length, the frames sections are placed on, and the section lists the
// operations loft through (exposed so their counts can be checked).
#pragma once

#include <BRepAdaptor_CompCurve.hxx>
#include <BRep_Tool.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <vector>

#include "kernel/solid/occ.h"

namespace gw::kernel {

// Closed by its ends meeting, or flagged closed.
inline bool closedWire(const TopoDS_Wire& wire) { return BRep_Tool::IsClosed(wire) || wire.Closed(); }

// The parameter at the arc-length fraction of the curve: first at 0, last
// at 1, the evenly spaced parameter when the length search fails.
double parameterAtFraction(const Adaptor3d_Curve& curve, double first, double last, double length, double fraction);

// A rail curve read along its wire, with 401 samples for nearest-point
// searches.
class Path {
public:
    explicit Path(const Curve& curve);

    // The parameter of the rail point nearest to the point.
    double closest(const gp_Pnt& point) const;
    double atFraction(double fraction) const {
        return parameterAtFraction(*adaptor, first, last, length, fraction);
    }

    bool closed = false;
    TopoDS_Wire wire;
    Handle(BRepAdaptor_CompCurve) adaptor;
    double first = 0, last = 0, length = 0;
    std::vector<gp_Pnt> samples;
};

// A section spanned from point a on one rail to b on the other: X along
// the chord, Z the mean travel of the rails across it.
struct SectionFrame {
    gp_Vec x, y, z;
    double width = 0;
};
// ta and tb are the rails' tangents; one shorter than 1e-12 reads as the
// world Z axis.
SectionFrame sectionFrame(const gp_Pnt& a, const gp_Pnt& b, const gp_Vec& ta, const gp_Vec& tb);

// One station of a frame carried round a closed curve.
struct Station {
    gp_Pnt point;
    gp_Vec tangent;  // unit
    gp_Vec normal;   // unit, across the tangent
};
// count stations at even arc length round the closed curve, the first at
// its start, with normals that turn as little as possible about the curve
// and whose leftover twist is spread evenly so the last meets the first.
// Error noDirection where the curve has a zero derivative at a station.
std::vector<Station> closedFrames(const BRepAdaptor_CompCurve& curve, double length, int count,
                                  const char* noDirection);

// The full circle round the centre in the plane normal to direction; its
// seam lies along xDirection when given, else where OpenCASCADE puts it.
TopoDS_Wire circleSection(const gp_Pnt& centre, const gp_Vec& direction, double radius,
                          const gp_Vec* xDirection = nullptr);

// A pipe along an open path, swept from one circle, or from a circle at
// each end when the radii differ; circles, when given, receives how many
// the sweep was given.
TopoDS_Shape openPipe(const TopoDS_Wire& path, double startRadius, double endRadius, bool cap,
                      int* circles = nullptr);
// The circles of a pipe round a closed path (the first not repeated).
std::vector<TopoDS_Wire> closedPipeSections(const TopoDS_Wire& path, double startRadius, double endRadius);
// The own sweep's copies of the profile round a closed rail, the first
// repeated at the end.
std::vector<TopoDS_Wire> ownSweepSections(const TopoDS_Wire& rail, const TopoDS_Wire& profile);
// The closed tube lofted through those copies, finished as "the sweep".
TopoDS_Shape ownSweep(const TopoDS_Wire& rail, const TopoDS_Wire& profile);
// The rail revolve's placed copies of the profile, one per station (the
// closed rail's start not repeated).
std::vector<TopoDS_Wire> railRevolveSections(const Curve& profile, const Path& rail, const Point3& axisPoint,
                                             const Vector3& axisDirection, bool scaleHeight);

}  // namespace gw::kernel
