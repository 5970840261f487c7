/*
 * Exercises the layer between raw OpenCASCADE shapes and the kernel's Shape: wrapping and
 * classifying, bounds, sharing, error wording, and the helpers that check, solidify, measure and
 * unify results. Small builders make the inputs directly with OpenCASCADE, so most expected values
 * follow from a cube of side 10. Error tests turn a caught Error into its text and compare whole
 * sentences, which makes the wording part of what is fixed here. Measures are compared either with
 * known numbers or with OpenCASCADE's own properties of the same shape.
 */
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <GProp_GProps.hxx>
#include <gp_Ax2.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <Standard_ConstructionError.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Pln.hxx>

#include "kernel/solid/occ.h"

namespace gw::kernel {
namespace {

// Only groups the shapes: nothing is sewn or fused, so pieces that touch still share no edges or
// faces.
TopoDS_Shape compoundOf(std::initializer_list<TopoDS_Shape> shapes) {
    BRep_Builder b;
    TopoDS_Compound c;
    b.MakeCompound(c);
    for (const TopoDS_Shape& s : shapes) b.Add(c, s);
    return c;
}

// The corner sits at (x, 0, 0), so box() and box(10) meet face to face at x = 10, while box(20)
// stands 10 clear of box().
TopoDS_Shape box(double x = 0) { return BRepPrimAPI_MakeBox(gp_Pnt(x, 0, 0), 10, 10, 10).Shape(); }
TopoDS_Shape edge() { return BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0)).Shape(); }
TopoDS_Shape square() { return BRepBuilderAPI_MakeFace(gp_Pln(), 0, 1, 0, 1).Shape(); }

TEST(KernelShape, KindsOfShape) {
    const Shape none;
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.isCurve());
    EXPECT_FALSE(none.isSolid());
    // A null OpenCASCADE shape has to end up in the same empty state as a default Shape.
    EXPECT_TRUE(wrap(TopoDS_Shape()).empty());

    struct Case {
        const char* name;
        TopoDS_Shape shape;
        bool curve, solid;
    };
    // The two compounds settle mixed content: a solid counts even with a loose edge beside it,
    // while a face keeps a compound from being a curve although it also holds an edge.
    const Case cases[] = {
        {"vertex", BRepBuilderAPI_MakeVertex(gp_Pnt(1, 2, 3)).Shape(), false, false},
        {"edge", edge(), true, false},
        {"face", square(), false, false},
        {"solid and loose edge", compoundOf({box(), edge()}), false, true},
        {"wire and face", compoundOf({edge(), square()}), false, false},
    };
    for (const Case& c : cases) {
        const Shape s = wrap(c.shape);
        EXPECT_FALSE(s.empty()) << c.name;
        EXPECT_EQ(s.isCurve(), c.curve) << c.name;
        EXPECT_EQ(s.isSolid(), c.solid) << c.name;
    }
}

TEST(KernelShape, BoxHoldsTheShape) {
    // An empty shape has no extent, so the answer is an invalid box rather than one at the origin.
    EXPECT_FALSE(boundingBox(Shape()).isValid());
    const BoundingBox b = boundingBox(wrap(box(5)));
    ASSERT_TRUE(b.isValid());
    // Holds the cube from 5 to 15 along x, a tolerance's width at most
    // beyond it.
    EXPECT_NEAR(b.min.x, 5, 1e-3);
    EXPECT_NEAR(b.max.x, 15, 1e-3);
    // From here the checks are one-sided, because the box may be slightly too large but must not
    // cut into the shape.
    EXPECT_LE(b.min.y, 0);
    EXPECT_GE(b.max.z, 10);
    // A round shape tests both directions: bounds taken from chords of the circle could fall short
    // of 2, and loose ones would pass 2.01.
    const BoundingBox c = boundingBox(wrap(BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 2, 3).Shape()));
    EXPECT_LE(c.min.x, -2);
    EXPECT_GE(c.max.y, 2);
    EXPECT_LT(c.max.y, 2.01);
}

TEST(KernelShape, CopiesShareAndMovesEmpty) {
    Shape last;
    {
        Shape a = wrap(box());
        Shape b = a;
        EXPECT_EQ(a.impl, b.impl);
        // last outlives both a and b, so the check after the block holds only if a copy keeps the
        // shared shape alive by itself.
        last = b;
    }
    EXPECT_TRUE(last.isSolid());
    Shape target = wrap(edge());
    Shape source = last;
    // target already holds an edge, so the move must replace old content as well as hand over the
    // new.
    target = std::move(source);
    // Reading the moved-from object is deliberate: being empty after a move is part of what Shape
    // promises.
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(target.isSolid());
}

TEST(KernelShape, BoundaryWordsFailures) {
    // Catches Error alone, so an exception that atBoundary let through untranslated would escape
    // and fail the test instead of being compared as text.
    auto message = [](auto body) {
        try {
            atBoundary("sweep", body);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([] { throw Standard_ConstructionError(""); }), "sweep failed: geometry error");
    EXPECT_EQ(message([] { throw Standard_Failure(); }), "sweep failed: geometry error");
    // The library's own words, which name its classes, are put in ours.
    EXPECT_EQ(message([] { throw Standard_ConstructionError("gp_Dir() - input vector has zero norm"); }),
              "sweep failed: a direction came out with no length (points that coincide, or a zero vector)");
    EXPECT_EQ(message([] { throw Standard_Failure("BRep_API: command not done"); }),
              "sweep failed: the geometry could not be built from these values");
    EXPECT_EQ(message([] { throw Standard_Failure("BSplCLib::LocateParameter: out of range"); }),
              "sweep failed: the geometry library could not work with these values");
    // Text that names no library class is kept, with the operation's name put in front.
    EXPECT_EQ(message([] { throw Standard_Failure("the profile is open"); }), "sweep failed: the profile is open");
    // An Error already carries its final wording and passes unchanged, without the "sweep failed"
    // prefix that the other exceptions get.
    EXPECT_EQ(message([] { throw Error("the rail is too short"); }), "the rail is too short");
    EXPECT_EQ(message([] { throw std::runtime_error("out of memory"); }), "sweep failed: out of memory");
}

TEST(KernelChecks, CheckedMessages) {
    auto message = [](const TopoDS_Shape& s) {
        try {
            checked(s, "the sweep", true);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // A null shape and a shape without faces are told apart, since an edge is a result, only not a
    // surface.
    EXPECT_EQ(message(TopoDS_Shape()), "the sweep produced nothing");
    EXPECT_EQ(message(edge()), "the sweep produced no surfaces");
    const TopoDS_Shape b = box();
    // IsSame compares the underlying shape and its location, so this shows that checked hands back
    // its argument and not a rebuilt copy.
    EXPECT_TRUE(checked(b, "the sweep", true).IsSame(b));
}

TEST(KernelChecks, FinishRefusesCurvesEvenWithoutValidation) {
    // The last argument is false here, yet a result without faces is still refused.
    EXPECT_THROW(checked(edge(), "the patch", false), Error);
    EXPECT_THROW(finish(TopoDS_Shape(), "the loft", true), Error);
}

TEST(KernelChecks, SolidifyPieces) {
    TopoDS_Shape shell1, shell2;
    // The loop keeps the last shell it meets, which is enough because a box has exactly one.
    for (TopExp_Explorer e(box(), TopAbs_SHELL); e.More(); e.Next()) shell1 = e.Current();
    for (TopExp_Explorer e(box(20), TopAbs_SHELL); e.More(); e.Next()) shell2 = e.Current();

    const TopoDS_Shape one = solidify(shell1);
    EXPECT_EQ(one.ShapeType(), TopAbs_SOLID);
    // One shell gives a bare solid, but two separate shells give a compound with a solid for each.
    const TopoDS_Shape two = solidify(compoundOf({shell1, shell2}));
    EXPECT_EQ(two.ShapeType(), TopAbs_COMPOUND);
    int solids = 0;
    for (TopExp_Explorer e(two, TopAbs_SOLID); e.More(); e.Next()) ++solids;
    EXPECT_EQ(solids, 2);
    const TopoDS_Shape face = square();
    // A lone face encloses nothing, so it comes back as a face and is not forced into a solid.
    EXPECT_EQ(solidify(face).ShapeType(), TopAbs_FACE);
    const TopoDS_Shape nothing = solidify(edge());
    // With no faces to work on the result is an empty compound, not a null shape, and the edge is
    // dropped.
    EXPECT_EQ(nothing.ShapeType(), TopAbs_COMPOUND);
    EXPECT_FALSE(TopExp_Explorer(nothing, TopAbs_EDGE).More());
}

TEST(KernelChecks, SolidifiedInsideOutShellFacesOut) {
    TopoDS_Shape shell;
    for (TopExp_Explorer e(box(), TopAbs_SHELL); e.More(); e.Next()) shell = e.Current();
    // Reversing the shell turns its faces inward. The mesh volume is signed, so a solid left that
    // way would measure -1000 instead of 1000.
    const TopoDS_Shape solid = solidify(shell.Reversed());
    const ShapeMeshMeasure m = shapeMeshMeasure(solid);
    EXPECT_NEAR(m.volume, 1000, 1e-6);
}

// The mesh measure of flat faces with straight edges is exact whatever the
// triangles: faces turned over, holes through faces, faces that meet at an
// angle, a lone face. A curved face measures within the mesher's deflection
// of the exact measure.
TEST(KernelChecks, MeshMeasureOfFlatShapesIsTheirExactMeasure) {
    const TopoDS_Shape cube = box();
    // The cutter runs 1 past the cube at both ends, which keeps its end faces off the cube's own.
    // The square hole takes 4 x 4 x 10 = 160 and leaves 840.
    const TopoDS_Shape holed =
        BRepAlgoAPI_Cut(cube, BRepPrimAPI_MakeBox(gp_Pnt(3, 3, -1), gp_Pnt(7, 7, 11)).Shape()).Shape();
    // The block stands on the top face at z = 10, so that face gets an inner outline; the volume
    // is 1000 + 4 x 5 x 6 = 1120.
    const TopoDS_Shape stepped = BRepAlgoAPI_Fuse(cube, BRepPrimAPI_MakeBox(gp_Pnt(2, 2, 10), 4, 5, 6).Shape()).Shape();
    const TopoDS_Shape tilted =
        BRepPrimAPI_MakeBox(gp_Ax2(gp_Pnt(1, 2, 3), gp_Dir(1, 1, 1), gp_Dir(1, -1, 0)), 2, 3, 4).Shape();
    // The only case with a curved face: 1000 - 40 pi is about 874.3, so the 0.005 below allows an
    // error of about 4.4.
    const TopoDS_Shape drilled =
        BRepAlgoAPI_Cut(cube, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(5, 5, -1), gp_Dir(0, 0, 1)), 2, 12).Shape())
            .Shape();
    struct Case {
        const char* name;
        TopoDS_Shape shape;
        double sign;
        // Relative to the exact measure, not an absolute length or volume.
        double within;
    } cases[] = {
        {"box", cube, 1, 1e-9},           {"turned over", cube.Reversed(), -1, 1e-9},
        {"holed", holed, 1, 1e-9},        {"stepped", stepped, 1, 1e-9},
        {"tilted", tilted, 1, 1e-9},      {"drilled (curved)", drilled, 1, 0.005},
    };
    for (const Case& c : cases) {
        GProp_GProps volume, area;
        BRepGProp::VolumeProperties(c.shape, volume);
        BRepGProp::SurfaceProperties(c.shape, area);
        const ShapeMeshMeasure m = shapeMeshMeasure(c.shape);
        EXPECT_TRUE(m.complete) << c.name;
        // The magnitude comes from OpenCASCADE and the sign from the case, so a reversed cube must
        // measure -1000. Area has no sign and is compared directly.
        EXPECT_NEAR(m.volume, c.sign * std::fabs(volume.Mass()), c.within * std::fabs(volume.Mass())) << c.name;
        EXPECT_NEAR(m.area, area.Mass(), c.within * area.Mass()) << c.name;
    }
    // A single face encloses no volume, so only its completeness and area are checked.
    const ShapeMeshMeasure face = shapeMeshMeasure(square());
    EXPECT_TRUE(face.complete);
    GProp_GProps faceArea;
    BRepGProp::SurfaceProperties(square(), faceArea);
    EXPECT_NEAR(face.area, faceArea.Mass(), 1e-9);
}

TEST(KernelChecks, UnifyMergesCoplanarFaces) {
    auto faceCount = [](const TopoDS_Shape& s) {
        int n = 0;
        for (TopExp_Explorer e(s, TopAbs_FACE); e.More(); e.Next()) ++n;
        return n;
    };
    // Two boxes side by side fuse into one with their shared sides split.
    const TopoDS_Shape fused = BRepAlgoAPI_Fuse(box(), box(10)).Shape();
    EXPECT_GT(faceCount(fused), 6);
    // The four long sides are split at x = 10, which with the two ends makes up to 10 faces.
    // Merged, the 20 x 10 x 10 box has 6.
    EXPECT_EQ(faceCount(unify(fused)), 6);
    // A null shape passes through as null instead of raising an error.
    EXPECT_TRUE(unify(TopoDS_Shape()).IsNull());
}

}  // namespace
}  // namespace gw::kernel
