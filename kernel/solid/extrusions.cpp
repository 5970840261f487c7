// Straight, tapered and path extrusions of a profile, and its revolution
// about an axis.
#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepGProp.hxx>
#include <BRepOffsetAPI_MakeOffset.hxx>
#include <BRepOffsetAPI_MakePipeShell.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepTools.hxx>
#include <GProp_GProps.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Ax1.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>

#include "kernel/solid/occ.h"
#include "kernel/solid/shaping.h"

namespace gw::kernel {

namespace {

constexpr double kSmallest = 1e-9;
constexpr double kDegree = M_PI / 180;

// A curve as its wire, or where a face is wanted the planar face it bounds
// when it has one; any other shape as it is.
TopoDS_Shape profileOf(const Shape& profile, bool wantFace, bool* noFace = nullptr) {
    if (!profile.isCurve()) return occShape(profile);
    const TopoDS_Wire wire = wireOf(profile, "curve");
    if (!wantFace) return wire;
    const TopoDS_Face face = planarFace(wire);
    if (noFace != nullptr) *noFace = face.IsNull();
    if (face.IsNull()) return wire;
    return face;
}

TopoDS_Shape moved(const TopoDS_Shape& shape, const gp_Trsf& trsf) {
    return BRepBuilderAPI_Transform(shape, trsf, true).Shape();
}

double faceArea(const TopoDS_Face& face) {
    GProp_GProps props;
    BRepGProp::SurfaceProperties(face, props);
    return std::fabs(props.Mass());
}

// The first wire of the face's outline offset by offset within its plane,
// with sharp corners.
TopoDS_Wire taperOutline(const TopoDS_Face& face, double offset) {
    BRepOffsetAPI_MakeOffset maker(face, GeomAbs_Intersection, false);
    maker.Perform(offset, 0);
    if (!maker.IsDone()) throw Error("the taper is too steep for this outline");
    TopExp_Explorer wires(maker.Shape(), TopAbs_WIRE);
    if (!wires.More()) throw Error("the taper is too steep for this outline");
    return TopoDS::Wire(wires.Current());
}

// The profile face lofted to its outline inset (positive taper) or outset
// by tan(taper) times the height, straight above it along its normal.
TopoDS_Shape taperedPrism(const TopoDS_Shape& profile, const gp_Vec& vector, double taper, bool cap) {
    const TopoDS_Face face = TopoDS::Face(profile);
    const gp_Dir normal = BRepAdaptor_Surface(face, true).Plane().Axis().Direction();
    const double height = vector.Dot(gp_Vec(normal));
    if (std::fabs(height) < kSmallest) throw Error("a tapered extrusion must leave the curve's plane");
    const double inset = std::tan(taper * kDegree) * std::fabs(height);
    // Holes are not extruded, and offsetting them too would put their
    // (often broken) outlines first in the offset's result and shrink the
    // area the top is compared with; so only the outer outline's face is
    // offset.
    const TopoDS_Wire bottom = BRepTools::OuterWire(face);
    TopoDS_Face outer = planarFace(bottom);
    if (outer.IsNull()) outer = face;
    // The offset's side depends on how the outline runs, so the side is
    // read off the areas rather than the sign.
    TopoDS_Wire outline = taperOutline(outer, -inset);
    const TopoDS_Face top = planarFace(outline);
    if (top.IsNull() || (faceArea(top) < faceArea(outer)) != (taper > 0)) outline = taperOutline(outer, inset);
    gp_Trsf lift;
    lift.SetTranslation(gp_Vec(normal) * height);
    const TopoDS_Shape loft = loftWires({bottom, moved(outline, lift)}, false, cap, true, true);
    return finish(loft, "the tapered extrusion", cap);
}

}  // namespace

Shape extrude(const Shape& profile, const Vector3& direction, bool cap, double taper, bool bothSides) {
    return atBoundary("extrude", [&] {
        if (!finiteAll({direction.x, direction.y, direction.z}) || direction.length() < kSmallest)
            throw Error("the extrusion has no length");
        // OpenCASCADE's prism and revolution crash on a null shape.
        if (profile.empty()) throw Error("nothing to extrude");
        if (!finiteAll({taper})) throw Error("the taper is too steep for this outline");
        const bool tapered = taper != 0;
        bool noFace = false;
        TopoDS_Shape base = profileOf(profile, cap || tapered, &noFace);
        if (tapered && profile.isCurve() && noFace) throw Error("a tapered extrusion needs a closed planar curve");
        gp_Vec vector = toVec(direction);
        if (bothSides) {
            gp_Trsf back;
            back.SetTranslation(-vector);
            base = moved(base, back);
            vector *= 2;
        }
        if (tapered) return wrap(taperedPrism(base, vector, taper, cap));
        BRepPrimAPI_MakePrism prism(base, vector, true, true);
        if (!prism.IsDone()) throw Error("the extrusion could not be built");
        return wrap(finish(prism.Shape(), "the extrusion", cap));
    });
}

Shape extrudeAlong(const Shape& profile, const Shape& path, bool cap) {
    return atBoundary("extrude along a curve", [&] {
        const TopoDS_Wire pathWire = wireOf(path, "path");
        const TopoDS_Wire profileWire = wireOf(profile, "profile");
        BRepOffsetAPI_MakePipeShell pipe(pathWire);
        // A fixed frame: the profile keeps its orientation in space.
        pipe.SetMode(gp_Ax2(gp::Origin(), gp::DZ(), gp::DX()));
        pipe.Add(profileWire, false, false);
        pipe.Build();
        if (!pipe.IsDone()) throw Error("the extrusion along the curve could not be built");
        if (cap && !planarFace(profileWire).IsNull()) pipe.MakeSolid();
        return wrap(finish(pipe.Shape(), "the extrusion", cap));
    });
}

Shape revolve(const Shape& profile, const Point3& axisPoint, const Vector3& axisDirection, double startAngle,
              double angle, bool cap) {
    return atBoundary("revolve", [&] {
        // The angle is checked before the axis, so a missing angle is what a
        // caller hears about first.
        if (!finiteAll({angle, startAngle}) || std::fabs(angle) < kSmallest)
            throw Error("the angle must not be 0");
        if (!finiteAll({axisDirection.x, axisDirection.y, axisDirection.z, axisPoint.x, axisPoint.y, axisPoint.z}) ||
            axisDirection.length() < 1e-12)
            throw Error("the axis has no direction");
        if (profile.empty()) throw Error("nothing to revolve");
        const gp_Ax1 axis(toPnt(axisPoint), gp_Dir(toVec(axisDirection)));
        TopoDS_Shape base = profileOf(profile, cap);
        if (startAngle != 0) {
            gp_Trsf turn;
            turn.SetRotation(axis, startAngle * kDegree);
            base = moved(base, turn);
        }
        const double sweep = std::clamp(angle, -360.0, 360.0) * kDegree;
        BRepPrimAPI_MakeRevol revol(base, axis, sweep, true);
        if (!revol.IsDone()) throw Error("the revolve could not be built (does the curve cross the axis?)");
        return wrap(finish(revol.Shape(), "the revolve", true));
    });
}

}  // namespace gw::kernel
