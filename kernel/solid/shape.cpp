// The shape handle, the shared null shape and the boundary rule that turns
// what OpenCASCADE throws into the kernel's own errors.
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <gp_Ax3.hxx>
#include <gp_Trsf.hxx>
#include <Bnd_Box.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>

#include <cmath>

#include "kernel/base/xform.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

// Keeps OpenCASCADE shapes behind the Shape handle and answers simple questions about them.
// occShape opens a handle and wrap closes one; a handle without content reads as one shared null
// shape, so the queries test IsNull and need no check of the pointer. Measuring and placing run
// inside atBoundary, and failureText supplies plain wording for library failures.
const TopoDS_Shape& occShape(const Shape& shape) {
    static const TopoDS_Shape none;
    return shape.impl ? shape.impl->shape : none;
}

// Wrapping a null shape is allowed: empty() looks at the shape inside, not at the pointer.
Shape wrap(const TopoDS_Shape& shape) {
    auto impl = std::make_shared<Shape::Impl>();
    impl->shape = shape;
    return Shape(std::move(impl));
}

bool Shape::empty() const { return occShape(*this).IsNull(); }

// Edges without a single face; a lone vertex is no curve.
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
        // A shape without geometry leaves the box void, and Get would throw on that.
        if (box.IsVoid()) return BoundingBox();
        double x0, y0, z0, x1, y1, z1;
        box.Get(x0, y0, z0, x1, y1, z1);
        return BoundingBox(Point3(x0, y0, z0), Point3(x1, y1, z1));
    });
}

Shape placed(const Shape& shape, const Xform& rigid) {
    const TopoDS_Shape& s = occShape(shape);
    if (s.IsNull() || rigid.isIdentity()) return shape;
    return atBoundary("placing a copy", [&] {
        const Vector3 x(rigid(0, 0), rigid(1, 0), rigid(2, 0)), y(rigid(0, 1), rigid(1, 1), rigid(2, 1)),
            z(rigid(0, 2), rigid(1, 2), rigid(2, 2));
        constexpr double kSquare = 1e-9;
        // The columns must be unit axes at right angles, with y equal to z cross x. That last test
        // also refuses mirrors: a flipped y is off by length 2. A scale of 2 already fails on the
        // length of x.
        const bool rigidOne = rigid.isFinite() && rigid(3, 0) == 0 && rigid(3, 1) == 0 && rigid(3, 2) == 0 &&
                              rigid(3, 3) == 1 && std::fabs(x.length() - 1) < kSquare &&
                              std::fabs(z.length() - 1) < kSquare && std::fabs(dot(x, z)) < kSquare &&
                              (cross(z, x) - y).length() < kSquare;
        if (!rigidOne) throw Error("a copy can only be placed by a rotation and a move");
        gp_Trsf trsf;
        // Only z and x are passed, as gp_Ax3 derives y from them; the test above ensures it is the
        // same y.
        trsf.SetDisplacement(gp_Ax3(), gp_Ax3(gp_Pnt(rigid(0, 3), rigid(1, 3), rigid(2, 3)), gp_Dir(z.x, z.y, z.z),
                                              gp_Dir(x.x, x.y, x.z)));
        return wrap(BRepBuilderAPI_Transform(s, trsf, true).Shape());
    });
}

// The order matters: a message with "zero norm" often names a class with "()" too, and must get
// its own wording before the general library test at the end catches it. Text without such marks
// passes unchanged.
std::string failureText(const Standard_Failure& failure) {
    const char* raw = failure.GetMessageString();
    const std::string text = raw != nullptr ? raw : "";
    if (text.empty()) return "geometry error";
    // OpenCASCADE words its failures for its own developers, naming its
    // classes; the user is told what went wrong in the model's terms.
    if (text.find("zero norm") != std::string::npos || text.find("null vector") != std::string::npos ||
        text.find("null magnitude") != std::string::npos)
        return "a direction came out with no length (points that coincide, or a zero vector)";
    if (text.find("radius should be positive") != std::string::npos)
        return "a radius came out as 0 or below";
    if (text.find("not done") != std::string::npos || text.find("NotDone") != std::string::npos)
        return "the geometry could not be built from these values";
    const bool library = text.find("::") != std::string::npos || text.find("()") != std::string::npos ||
                         text.find("_") != std::string::npos;
    return library ? std::string("the geometry library could not work with these values") : text;
}

}  // namespace gw::kernel
