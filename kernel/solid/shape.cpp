// The shape handle, the shared null shape and the boundary rule that turns
// what OpenCASCADE throws into the kernel's own errors.
#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>

#include "kernel/solid/occ.h"

namespace gw::kernel {

const TopoDS_Shape& occShape(const Shape& shape) {
    static const TopoDS_Shape none;
    return shape.impl ? shape.impl->shape : none;
}

Shape wrap(const TopoDS_Shape& shape) {
    auto impl = std::make_shared<Shape::Impl>();
    impl->shape = shape;
    return Shape(std::move(impl));
}

bool Shape::empty() const { return occShape(*this).IsNull(); }

bool Shape::isCurve() const {
    const TopoDS_Shape& s = occShape(*this);
    if (s.IsNull()) return false;
    return TopExp_Explorer(s, TopAbs_EDGE).More() && !TopExp_Explorer(s, TopAbs_FACE).More();
}

bool Shape::isSolid() const {
    const TopoDS_Shape& s = occShape(*this);
    return !s.IsNull() && TopExp_Explorer(s, TopAbs_SOLID).More();
}

BoundingBox boundingBox(const Shape& shape) {
    const TopoDS_Shape& s = occShape(shape);
    if (s.IsNull()) return BoundingBox();
    return atBoundary("measuring the box", [&] {
        Bnd_Box box;
        BRepBndLib::Add(s, box, false);
        if (box.IsVoid()) return BoundingBox();
        double x0, y0, z0, x1, y1, z1;
        box.Get(x0, y0, z0, x1, y1, z1);
        return BoundingBox(Point3(x0, y0, z0), Point3(x1, y1, z1));
    });
}

std::string failureText(const Standard_Failure& failure) {
    const char* text = failure.GetMessageString();
    return text != nullptr && text[0] != '\0' ? std::string(text) : std::string("geometry error");
}

}  // namespace gw::kernel
