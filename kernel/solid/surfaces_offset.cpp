// Offsets and thickenings of faces, and flat faces from closed planar
// curves with their holes and islands found by nesting.
#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <BRepLProp_SLProps.hxx>
#include <BRepGProp.hxx>
#include <BRepOffsetAPI_MakeOffsetShape.hxx>
#include <BRepOffset_MakeOffset.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Pln.hxx>
#include <gp_Pnt2d.hxx>

#include <algorithm>
#include <cmath>

#include "kernel/solid/occ.h"
#include "kernel/solid/shaping.h"

namespace gw::kernel {

namespace {

constexpr double kOffsetTolerance = 1e-4;
// How near a loop's point must lie to another loop's plane, and to its
// inside, to count as inside it.
constexpr double kNestTolerance = 0.001;
constexpr double kGapCheck = 0.1;

TopoDS_Shape offsetFaces(const TopoDS_Shape& shape, double distance) {
    BRepOffsetAPI_MakeOffsetShape joined;
    joined.PerformByJoin(shape, distance, kOffsetTolerance, BRepOffset_Skin, false, false, GeomAbs_Arc, false);
    if (joined.IsDone()) return joined.Shape();
    // The simple offset copes with some shapes whose arc joins fail.
    BRepOffsetAPI_MakeOffsetShape simple;
    simple.PerformBySimple(shape, distance);
    if (simple.IsDone()) return simple.Shape();
    throw Error("the offset could not be built (is the distance larger than a curvature radius?)");
}

TopoDS_Shape thickened(const TopoDS_Shape& shape, double distance) {
    BRepOffset_MakeOffset maker;
    maker.Initialize(shape, distance, kOffsetTolerance, BRepOffset_Skin, false, false, GeomAbs_Arc, true, false);
    maker.MakeOffsetShape();
    if (!maker.IsDone())
        throw Error("the surface could not be thickened (is the distance larger than a curvature radius?)");
    return maker.Shape();
}

// One closed planar curve of the planar surface, with where it nests.
struct Loop {
    TopoDS_Face face;
    double area = 0;
    gp_Ax3 plane;
    int parent = -1;
    int depth = 0;
};

Loop loopOf(const Shape& curve) {
    Loop loop;
    loop.face = planarFace(wireOf(curve, "curve"));
    if (loop.face.IsNull()) throw Error("every curve must be closed and planar");
    GProp_GProps props;
    BRepGProp::SurfaceProperties(loop.face, props);
    loop.area = std::fabs(props.Mass());
    loop.plane = BRepAdaptor_Surface(loop.face).Plane().Position();
    return loop;
}

gp_Pnt boundaryPoint(const TopoDS_Face& face) {
    const TopoDS_Edge edge = TopoDS::Edge(TopExp_Explorer(face, TopAbs_EDGE).Current());
    double first = 0, last = 0;
    const Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, first, last);
    return curve->Value((first + last) / 2);
}

bool inside(const gp_Pnt& point, const Loop& loop) {
    const gp_Vec d(loop.plane.Location(), point);
    if (std::fabs(d.Dot(gp_Vec(loop.plane.Direction()))) > kNestTolerance) return false;
    const gp_Pnt2d uv(d.Dot(gp_Vec(loop.plane.XDirection())), d.Dot(gp_Vec(loop.plane.YDirection())));
    const BRepClass_FaceClassifier classifier(loop.face, uv, kNestTolerance, false, kGapCheck);
    return classifier.State() == TopAbs_IN;
}

// Parents and depths: each loop's parent is the smallest larger loop around
// it in its own plane.
void nest(std::vector<Loop>& loops) {
    for (size_t i = 0; i < loops.size(); ++i) {
        const gp_Pnt p = boundaryPoint(loops[i].face);
        for (size_t j = i; j-- > 0;)
            if (inside(p, loops[j])) {
                loops[i].parent = int(j);
                break;
            }
    }
    for (Loop& loop : loops)
        for (int up = loop.parent; up >= 0; up = loops[size_t(up)].parent) ++loop.depth;
}

TopoDS_Face faceWithHoles(const std::vector<Loop>& loops, size_t outer) {
    const Loop& loop = loops[outer];
    BRepBuilderAPI_MakeFace maker(loop.face);
    bool holes = false;
    for (const Loop& hole : loops) {
        if (hole.parent != int(outer) || hole.depth % 2 == 0) continue;
        TopoDS_Wire wire = BRepTools::OuterWire(hole.face);
        // A hole runs against its outer boundary however it was drawn.
        if (hole.plane.Direction().Dot(loop.plane.Direction()) > 0) wire.Reverse();
        maker.Add(wire);
        holes = true;
    }
    if (!holes) return loop.face;
    if (!maker.IsDone()) throw Error("the planar surface could not be made");
    return maker.Face();
}

}  // namespace

bool offsetPastCurvature(const TopoDS_Shape& shape, double distance, const TopTools_ListOfShape& skipped) {
    // Across a grid of each face's parameters; a face bending that tightly
    // anywhere does so over a stretch the grid meets.
    constexpr int kSteps = 12;
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
        const TopoDS_Face& face = TopoDS::Face(e.Current());
        if (skipped.Contains(face)) continue;
        const BRepAdaptor_Surface surface(face, false);
        if (surface.GetType() == GeomAbs_Plane) continue;
        double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
        BRepTools::UVBounds(face, u0, u1, v0, v1);
        // The curvature's sign follows the surface's normal; the offset's,
        // the face's outside.
        const double side = face.Orientation() == TopAbs_REVERSED ? -distance : distance;
        BRepLProp_SLProps props(surface, 2, 1e-7);
        for (int i = 0; i <= kSteps; ++i)
            for (int j = 0; j <= kSteps; ++j) {
                props.SetParameters(u0 + (u1 - u0) * i / kSteps, v0 + (v1 - v0) * j / kSteps);
                if (!props.IsCurvatureDefined()) continue;
                if (std::max(side * props.MinCurvature(), side * props.MaxCurvature()) >= 1) return true;
            }
    }
    return false;
}

Shape offsetSurface(const Shape& shape, double distance, bool thicken) {
    return atBoundary("offset", [&] {
        if (!finiteAll({distance}) || std::fabs(distance) < 1e-9) throw Error("the distance must not be 0");
        if (shape.empty()) throw Error("nothing to offset");
        const TopoDS_Shape& s = occShape(shape);
        // Past a centre of curvature the offset turns inside out and still
        // comes back as a tidy body: a ball offset past its radius returns
        // as a smaller ball.
        if (offsetPastCurvature(s, distance))
            throw Error(shape.isSolid() || !thicken
                            ? "the offset could not be built (is the distance larger than a curvature radius?)"
                            : "the surface could not be thickened (is the distance larger than a curvature radius?)");
        const TopoDS_Shape result = shape.isSolid() || !thicken ? offsetFaces(s, distance) : thickened(s, distance);
        return wrap(finish(result, "the offset", true));
    });
}

Shape planarSurface(const std::vector<Shape>& curves) {
    return atBoundary("planar surface", [&] {
        std::vector<Loop> loops;
        loops.reserve(curves.size());
        for (const Shape& curve : curves) loops.push_back(loopOf(curve));
        std::stable_sort(loops.begin(), loops.end(), [](const Loop& a, const Loop& b) { return a.area > b.area; });
        nest(loops);
        BRep_Builder builder;
        TopoDS_Compound faces;
        builder.MakeCompound(faces);
        for (size_t i = 0; i < loops.size(); ++i)
            if (loops[i].depth % 2 == 0) builder.Add(faces, faceWithHoles(loops, i));
        return wrap(checked(faces, "the planar surface", true));
    });
}

}  // namespace gw::kernel
