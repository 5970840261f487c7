#include <gtest/gtest.h>

#include <BRepCheck_Analyzer.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include <cmath>

#include "kernel/base/plane.h"
#include "kernel/solid/occ.h"
#include "tests/kernel/solid/solid_checks.h"

namespace gw::kernel {
namespace {

Shape cube(double x, double size = 10) { return box(Plane(Point3(x, 0, 0), Vector3(0, 0, 1)), size, size, size); }

TEST(KernelBooleans, ThreeKinds) {
    const Shape a = cube(0), b = cube(5);
    EXPECT_NEAR(measure(boolean(BoolOp::Union, {a, b}, {})).volume, 1500, 1e-6);
    // A union reads only its first list.
    EXPECT_NEAR(measure(boolean(BoolOp::Union, {a, b}, {cube(100)})).volume, 1500, 1e-6);
    EXPECT_NEAR(measure(boolean(BoolOp::Difference, {a}, {b})).volume, 500, 1e-6);
    EXPECT_NEAR(measure(boolean(BoolOp::Intersection, {a}, {b})).volume, 500, 1e-6);
    EXPECT_NEAR(measure(boolean(BoolOp::Intersection, {a, b}, {cube(7)})).volume, 300, 1e-6);
    EXPECT_NEAR(measure(boolean(BoolOp(7), {a}, {b})).volume, 500, 1e-6);
    // Unified: the union of two overlapping boxes is one box-like solid.
    EXPECT_EQ(measure(boolean(BoolOp::Union, {a, cube(10)}, {})).faces, 6);
    // The inputs are untouched.
    EXPECT_NEAR(measure(a).volume, 1000, 1e-6);
}

TEST(KernelBooleans, Refusals) {
    const Shape a = cube(0);
    EXPECT_EQ(messageOf([&] { return boolean(BoolOp::Difference, {a}, {}); }), "a difference needs objects and cutters");
    EXPECT_EQ(messageOf([&] { return boolean(BoolOp::Union, {a}, {}); }), "a union needs at least two objects");
    EXPECT_EQ(messageOf([&] { return boolean(BoolOp::Intersection, {a}, {}); }),
              "an intersection needs at least two objects");
    EXPECT_EQ(messageOf([&] { return boolean(BoolOp::Intersection, {a}, {cube(50)}); }),
              "the result is empty (the objects do not overlap)");
    EXPECT_EQ(messageOf([&] { return boolean(BoolOp::Difference, {cube(0, 1)}, {cube(-1, 5)}); }),
              "the result is empty (the objects do not overlap)");
    EXPECT_EQ(messageOf([&] { return unionRounded({a}, 0); }), "a union needs at least two objects");
    EXPECT_EQ(messageOf([&] { return unionRounded({a, cube(5)}, 0); }), "the rounding radius must be positive");
    EXPECT_EQ(messageOf([&] { return unionRounded({a, cube(50)}, 1); }),
              "the objects do not meet, so there is no join to round");
}

TEST(KernelBooleans, RoundedUnionOfCylinderOnBox) {
    const Shape base = box(Plane(), 10, 10, 2);
    const Shape post = cylinder(Plane(Point3(5, 5, 1), Vector3(0, 0, 1)), 2, 5);
    double used = 0;
    const Shape rounded = unionRounded({base, post}, 0.5, &used);
    EXPECT_EQ(used, 0.5);
    EXPECT_TRUE(BRepCheck_Analyzer(occShape(rounded), true).IsValid());
    const Measure plain = measure(boolean(BoolOp::Union, {base, post}, {}));
    const Measure m = measure(rounded);
    EXPECT_TRUE(m.closed);
    // The fillet adds material in the corner and one face (or two) round it.
    EXPECT_GT(m.volume, plain.volume);
    EXPECT_GT(m.faces, plain.faces);
}

TEST(KernelBooleans, RoundedUnionThatCannotRoundSaysSo) {
    const Shape base = box(Plane(), 10, 10, 2);
    const Shape post = cylinder(Plane(Point3(5, 5, 1), Vector3(0, 0, 1)), 2, 5);
    const std::string tail = " edges along it): try a smaller round, or union and then fillet_edges on a few of them";
    EXPECT_EQ(messageOf([&] { return unionRounded({base, post}, 30); }),
              "the join could not be rounded at 30.00 mm (1" + tail);
    // The message is built whole, however long the number.
    const std::string huge = messageOf([&] { return unionRounded({base, post}, 1e200); });
    EXPECT_EQ(huge.substr(huge.size() - tail.size()), tail);
    EXPECT_GT(huge.size(), 250u);
}

// A head sunk into a band: the full round builds a shape that healing
// cannot make valid. The smaller radii are still tried (none fits here), and
// the refusal is the one that says what to do.
TEST(KernelBooleans, RoundedUnionGoesOnPastAnInvalidBuild) {
    // As a model holds them: read back from their breps.
    const Shape band =
        fromGeometry(*toBreps(torus(Plane(Point3(), Vector3(1, 0, 0), Vector3(0, 0, -1)), 9.675, 1)).front());
    const Shape head = fromGeometry(*toBreps(box(Plane(Point3(-3, -3, 10), Vector3(0, 0, 1)), 6, 6, 3.1)).front());
    EXPECT_EQ(messageOf([&] { return unionRounded({band, head}, 0.4); }),
              "the join could not be rounded at 0.40 mm (6 edges along it): try a smaller round, or union and then "
              "fillet_edges on a few of them");
}

TEST(KernelBooleans, ListsAndNormals) {
    EXPECT_EQ(listOf({Shape(), cube(0), Shape()}).Size(), 1);
    EXPECT_EQ(listOf({Shape()}).Size(), 0);
    const Shape ball = sphere(Point3(), 2);
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(occShape(ball), TopAbs_FACE, faces);
    const TopoDS_Face& face = TopoDS::Face(faces(1));
    gp_Vec n;
    ASSERT_TRUE(faceNormal(face, gp_Pnt(3, 0, 0), n));
    EXPECT_NEAR(n.X(), face.Orientation() == TopAbs_REVERSED ? -1 : 1, 1e-9);
    gp_Vec r;
    ASSERT_TRUE(faceNormal(TopoDS::Face(face.Reversed()), gp_Pnt(3, 0, 0), r));
    EXPECT_NEAR(r.X(), -n.X(), 1e-9);
    EXPECT_FALSE(faceNormal(face, gp_Pnt(0, 0, 5), n));  // the pole
}

}  // namespace
}  // namespace gw::kernel
