// Rails read by arc length, and the frames that sections are placed on
// along one rail or between two.
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <GCPnts_AbscissaPoint.hxx>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>
#include <gp_Dir.hxx>

#include <cmath>

#include "kernel/nurbs/curve.h"
#include "kernel/solid/occ_sweeps.h"

namespace gw::kernel {

namespace {

// Reads curves by arc length and builds the frames that sections stand on. Path turns a curve into
// a wire once and keeps its range, length and samples, from which closest starts its search.
// sectionFrame makes a frame between two rails, while closedFrames walks one closed curve, spacing
// its stations through parameterAtFraction. circleSection draws a circle across a given direction.
constexpr int kSampleIntervals = 400;
// Each round keeps 0.618 of the bracket, so 60 rounds shrink it to about 3e-13 of its width.
constexpr int kGoldenRounds = 60;
constexpr double kGolden = 0.618034;
constexpr double kShortestTangent = 1e-12;
constexpr double kNoStep = 1e-18;

}  // namespace

double parameterAtFraction(const Adaptor3d_Curve& curve, double first, double last, double length, double fraction) {
    if (fraction <= 0) return first;
    if (fraction >= 1) return last;
    GCPnts_AbscissaPoint at(curve, length * fraction, first);
    if (at.IsDone()) return at.Parameter();
    return first + (last - first) * fraction;
}

Path::Path(const Curve& curve) : closed(curve.isClosed()), wire(wireFromCurve(curve)) {
    adaptor = new BRepAdaptor_CompCurve(wire);
    first = adaptor->FirstParameter();
    last = adaptor->LastParameter();
    length = GCPnts_AbscissaPoint::Length(*adaptor);
    samples.reserve(kSampleIntervals + 1);
    for (int i = 0; i <= kSampleIntervals; ++i)
        samples.push_back(adaptor->Value(first + (last - first) * i / kSampleIntervals));
}

double Path::closest(const gp_Pnt& point) const {
    int nearest = 0;
    for (int i = 1; i <= kSampleIntervals; ++i)
        if (samples[size_t(i)].SquareDistance(point) < samples[size_t(nearest)].SquareDistance(point)) nearest = i;
    const auto at = [&](int i) { return first + (last - first) * i / kSampleIntervals; };
    double a = at(std::max(nearest - 1, 0)), b = at(std::min(nearest + 1, kSampleIntervals));
    const auto distance = [&](double t) { return adaptor->Value(t).SquareDistance(point); };
    for (int round = 0; round < kGoldenRounds; ++round) {
        // On a bracket from 0 to 1 the probes sit at 0.382 and 0.618. If the first is nearer, a
        // single dip must lie below 0.618 and the top is cut off; otherwise the bottom is.
        const double x1 = b - (b - a) * kGolden, x2 = a + (b - a) * kGolden;
        if (distance(x1) < distance(x2))
            b = x2;
        else
            a = x1;
    }
    return (a + b) / 2;
}

SectionFrame sectionFrame(const gp_Pnt& a, const gp_Pnt& b, const gp_Vec& ta, const gp_Vec& tb) {
    SectionFrame frame;
    frame.x = gp_Vec(a, b);
    frame.width = frame.x.Magnitude();
    if (!(frame.width >= 1e-9)) throw Error("the rails touch; a section between them would have no width");
    frame.x /= frame.width;
    // A rail that stops at a station (a zero derivative) still travels on;
    // reading it as Z keeps the section upright rather than failing.
    const auto unit = [](const gp_Vec& t) {
        return t.Magnitude() < kShortestTangent ? gp_Vec(0, 0, 1) : t.Normalized();
    };
    // Summing unit vectors gives both rails the same weight, however fast their parameters run.
    const gp_Vec travel = unit(ta) + unit(tb);
    // Only travel across the chord is kept. With chord (1,0,0) and both tangents (0.6,0.8,0),
    // travel (1.2,1.6,0) becomes (0,1.6,0), so z is (0,1,0) and y is (0,0,-1).
    gp_Vec z = travel - frame.x * travel.Dot(frame.x);
    if (z.Magnitude() < kShortestTangent) {
        // Any direction across the chord will do.
        const gp_Vec helper = std::fabs(frame.x.Z()) < 0.9 ? gp_Vec(0, 0, 1) : gp_Vec(1, 0, 0);
        z = helper - frame.x * helper.Dot(frame.x);
    }
    frame.z = z.Normalized();
    frame.y = frame.z.Crossed(frame.x);
    return frame;
}

std::vector<Station> closedFrames(const BRepAdaptor_CompCurve& curve, double length, int count,
                                  const char* noDirection) {
    const double first = curve.FirstParameter(), last = curve.LastParameter();
    // One point more than there are stations: the last is the start reached again, needed only to
    // measure the leftover twist.
    std::vector<gp_Pnt> points(size_t(count) + 1);
    std::vector<gp_Vec> tangents(size_t(count) + 1);
    for (int i = 0; i <= count; ++i) {
        const double t = i == count ? last : parameterAtFraction(curve, first, last, length, double(i) / count);
        gp_Vec d;
        curve.D1(t, points[size_t(i)], d);
        if (d.Magnitude() < kShortestTangent) throw Error(noDirection);
        tangents[size_t(i)] = d.Normalized();
    }
    // Double reflection carries the normal with the least turning about the
    // curve; what is left at the end is the curve's own twist.
    std::vector<gp_Vec> normals(size_t(count) + 1);
    const gp_Vec& t0 = tangents[0];
    const gp_Vec reference = std::fabs(t0.Z()) < 0.9 ? gp_Vec(0, 0, 1) : gp_Vec(1, 0, 0);
    normals[0] = (reference - t0 * reference.Dot(t0)).Normalized();
    for (size_t i = 0; i < size_t(count); ++i) {
        const gp_Vec step(points[i], points[i + 1]);
        const double c1 = step.SquareMagnitude();
        if (c1 < kNoStep) {
            normals[i + 1] = normals[i];
            continue;
        }
        // The first reflection carries normal and tangent over the step; the second, through w,
        // brings the carried tangent onto the next one. From tangent (1,0,0) and normal (0,1,0), a
        // step of (1,1,0) to tangent (0,1,0) gives normal (-1,0,0), a plain quarter turn.
        const gp_Vec r = normals[i] - step * (2 / c1 * step.Dot(normals[i]));
        const gp_Vec t = tangents[i] - step * (2 / c1 * step.Dot(tangents[i]));
        const gp_Vec w = tangents[i + 1] - t;
        const double c2 = w.SquareMagnitude();
        normals[i + 1] = c2 < kNoStep ? r : r - w * (2 / c2 * w.Dot(r));
    }
    const gp_Vec& nEnd = normals[size_t(count)];
    const double twist = std::atan2(t0.Dot(nEnd.Crossed(normals[0])), nEnd.Dot(normals[0]));
    std::vector<Station> stations;
    stations.reserve(size_t(count));
    for (int k = 0; k < count; ++k) {
        const gp_Ax1 axis(points[size_t(k)], gp_Dir(tangents[size_t(k)]));
        // The twist is spread evenly: 0.4 radians over 32 stations turns station 8 by 0.1. Station
        // 32 would take all of it and match station 0, so the frames close without a jump.
        stations.push_back({points[size_t(k)], tangents[size_t(k)],
                            normals[size_t(k)].Rotated(axis, twist * k / count)});
    }
    return stations;
}

// xDirection fixes where the circle begins, so that sections in a row can start in line; without
// it gp_Ax2 picks an X direction itself.
TopoDS_Wire circleSection(const gp_Pnt& centre, const gp_Vec& direction, double radius, const gp_Vec* xDirection) {
    const gp_Dir main(direction);
    const gp_Ax2 axes = xDirection ? gp_Ax2(centre, main, gp_Dir(*xDirection)) : gp_Ax2(centre, main);
    return BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(gp_Circ(axes, radius)).Edge()).Wire();
}

}  // namespace gw::kernel
