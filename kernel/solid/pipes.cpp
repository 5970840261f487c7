// Round pipes: an open path is swept by OpenCASCADE's pipe shell; a closed
// one is lofted through circles on a twist-free frame, because the pipe
// shell leaves a closed tube with a seam that does not meet itself.
#include <BRepOffsetAPI_MakePipeShell.hxx>
#include <BRep_Tool.hxx>
#include <GCPnts_AbscissaPoint.hxx>
#include <TopExp.hxx>
#include <TopTools_ListOfShape.hxx>

#include <algorithm>
#include <cmath>

#include "kernel/solid/occ_sweeps.h"
#include "kernel/solid/sweeps.h"

namespace gw::kernel {

namespace {

constexpr int kFewestCircles = 32;
constexpr int kMostCircles = 96;

}  // namespace

TopoDS_Shape openPipe(const TopoDS_Wire& path, double startRadius, double endRadius, bool cap, int* circles) {
    gp_Pnt start, end;
    gp_Vec startDirection, endDirection;
    wireStart(path, start, startDirection, false);
    wireStart(path, end, endDirection, true);
    if (startDirection.Magnitude() < 1e-12 || endDirection.Magnitude() < 1e-12)
        throw Error("the curve has no direction at its end");
    BRepOffsetAPI_MakePipeShell shell(path);
    shell.SetMode(false);
    shell.SetTransitionMode(BRepBuilderAPI_RoundCorner);
    if (std::fabs(endRadius - startRadius) < 1e-9) {
        shell.Add(circleSection(start, startDirection, startRadius), false, false);
    } else {
        const std::vector<TopoDS_Edge> edges = orderedEdges(path);
        shell.Add(circleSection(start, startDirection, startRadius), TopExp::FirstVertex(edges.front(), true), false,
                  false);
        shell.Add(circleSection(end, endDirection, endRadius), TopExp::LastVertex(edges.back(), true), false, false);
    }
    shell.Build();
    if (!shell.IsDone()) throw Error("the pipe could not be built (is the radius larger than the curve's bends?)");
    if (cap) shell.MakeSolid();
    if (circles) {
        TopTools_ListOfShape profiles;
        shell.Profiles(profiles);
        *circles = profiles.Extent();
    }
    return shell.Shape();
}

std::vector<TopoDS_Wire> closedPipeSections(const TopoDS_Wire& path, double startRadius, double endRadius) {
    const BRepAdaptor_CompCurve curve(path);
    const double length = GCPnts_AbscissaPoint::Length(curve);
    // About one circle per radius of path: enough for a smooth tube, few
    // enough for a quick loft.
    const int count = std::clamp(int(std::ceil(length / std::max(startRadius, endRadius))), kFewestCircles,
                                 kMostCircles);
    const std::vector<Station> stations = closedFrames(curve, length, count, "the curve has no direction somewhere along it");
    std::vector<TopoDS_Wire> circles;
    circles.reserve(stations.size());
    for (int i = 0; i < count; ++i) {
        // Start radius at the start, end radius halfway, back again.
        const double radius = i <= count / 2 ? startRadius + 2 * (endRadius - startRadius) * i / count
                                             : endRadius + (2.0 * i / count - 1) * (startRadius - endRadius);
        const Station& s = stations[size_t(i)];
        circles.push_back(circleSection(s.point, s.tangent, radius, &s.normal));
    }
    return circles;
}

Shape pipe(const Shape& path, double radius, double endRadius, bool cap) {
    return atBoundary("pipe", [&] {
        if (!finiteAll({radius, endRadius}) || !(radius > 0) || !(endRadius > 0))
            throw Error("a pipe needs a positive radius");
        const TopoDS_Wire wire = wireOf(path, "curve");
        TopoDS_Shape tube;
        if (closedWire(wire)) {
            const std::vector<TopoDS_Wire> circles = closedPipeSections(wire, radius, endRadius);
            tube = loftWires(std::vector<TopoDS_Shape>(circles.begin(), circles.end()), true, false, false, true);
        } else {
            tube = openPipe(wire, radius, endRadius, cap);
        }
        return wrap(finish(tube, "the pipe", true));
    });
}

}  // namespace gw::kernel
