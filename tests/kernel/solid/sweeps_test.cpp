#include <gtest/gtest.h>

#include <BRepAdaptor_Curve.hxx>
#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/occ_sweeps.h"
#include "kernel/solid/sweeps.h"
#include "tests/kernel/solid/solid_checks.h"

namespace gw::kernel {
namespace {

Bnd_Box boxOf(const Shape& s) {
    Bnd_Box b;
    BRepBndLib::AddOptimal(occShape(s), b, false, false);
    return b;
}

double area(const Shape& s) {
    GProp_GProps props;
    BRepGProp::SurfaceProperties(occShape(s), props);
    return props.Mass();
}

Shape curve(const Curve& c) { return curveShape(c); }

ArcCurve circleCurve(const Point3& centre, const Vector3& normal, double radius) {
    return ArcCurve(Circle(Plane(centre, normal), radius));
}

TEST(KernelLoft, PointCircleAndPointCappedIsAClosedSolid) {
    const Shape shape = loft({fromPoint(Point3(0, 0, -3)), curve(circleCurve(Point3(), Vector3(0, 0, 1), 2)),
                              fromPoint(Point3(0, 0, 3))},
                             false, true, false);
    const Measure m = measure(shape);
    EXPECT_TRUE(m.closed);
    EXPECT_TRUE(m.valid);
    // Between the double cone (16.8) and the cylinder round it (75.4).
    EXPECT_GT(m.volume, 16.8);
    EXPECT_LT(m.volume, 75.4);
    expectSoundBreps(shape, true);
}

TEST(KernelLoft, RuledCirclesCappedAreACylinder) {
    const Shape bottom = curve(circleCurve(Point3(), Vector3(0, 0, 1), 2));
    const Shape top = curve(circleCurve(Point3(0, 0, 5), Vector3(0, 0, 1), 2));
    const Shape capped = loft({bottom, top}, false, true, true);
    EXPECT_NEAR(measure(capped).volume, M_PI * 4 * 5, 1e-3);
    expectSoundBreps(capped, true);
    // Without the cap the same loft is an open tube.
    const Shape open = loft({bottom, top}, false, false, true);
    EXPECT_FALSE(open.isSolid());
    EXPECT_NEAR(area(open), 2 * M_PI * 2 * 5, 1e-3);
    expectSoundBreps(open, false);
}

TEST(KernelLoft, ClosedLoftComesBackSolidWhenItCloses) {
    // Four circles standing round the z axis, lofted back to the first: a
    // ring, made solid by the finish rather than by the loft.
    std::vector<Shape> sections;
    for (int k = 0; k < 4; ++k) {
        const double a = k * M_PI / 2;
        const Vector3 out(std::cos(a), std::sin(a), 0);
        sections.push_back(curve(ArcCurve(Circle(Plane(Point3() + out * 3, out, Vector3(0, 0, 1)), 1))));
    }
    const Shape ring = loft(sections, true, true, false);
    const Measure m = measure(ring);
    EXPECT_TRUE(m.closed);
    EXPECT_TRUE(m.valid);
    // Near the torus of 1 round 3 (the loft runs a little inside it).
    EXPECT_NEAR(m.volume, 2 * M_PI * 3 * M_PI, 0.1 * 2 * M_PI * 3 * M_PI);
    expectSoundBreps(ring, true);
}

TEST(KernelLoft, Refusals) {
    const Shape ring = curve(circleCurve(Point3(), Vector3(0, 0, 1), 2));
    const Shape ring2 = curve(circleCurve(Point3(0, 0, 4), Vector3(0, 0, 1), 2));
    const Shape tip = fromPoint(Point3(0, 0, 2));
    struct Case {
        std::vector<Shape> sections;
        const char* text;
    };
    const Case cases[] = {
        {{ring}, "a loft needs at least two curves"},
        {{}, "a loft needs at least two curves"},
        {{ring, tip, ring2}, "a point can only start or end a loft"},
        {{ring, Shape()}, "no section"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf([&] { return loft(c.sections, false, true, false); }), c.text);
}

// A twisting open rail and a flat bar across its start: the frame rule
// decides how the bar turns along the way.
Shape bar(const std::string& frame) {
    NurbsCurve rail;
    NurbsCurve::makeClampedUniform(rail, 3, 4, {{0, 0, 0}, {10, 0, 0}, {10, 10, 5}, {0, 10, 10}, {0, 0, 15}});
    // The bar lies across the rail's start, which runs along x.
    EXPECT_NEAR(rail.tangentAt(rail.domain().t0).x, 1, 1e-9);
    const PolylineCurve profile({{0, -1, -0.2}, {0, 1, -0.2}, {0, 1, 0.2}, {0, -1, 0.2}, {0, -1, -0.2}});
    return sweep(curve(rail), {curve(profile)}, true, frame);
}

TEST(KernelSweep, FrameWordsAreExact) {
    const Bnd_Box corrected = boxOf(bar("corrected"));
    const Bnd_Box frenet = boxOf(bar("frenet"));
    const auto same = [](const Bnd_Box& a, const Bnd_Box& b) {
        return a.CornerMin().Distance(b.CornerMin()) < 1e-6 && a.CornerMax().Distance(b.CornerMax()) < 1e-6;
    };
    EXPECT_FALSE(same(corrected, frenet));
    for (const char* word : {"Frenet", "", "twisty"}) EXPECT_TRUE(same(boxOf(bar(word)), corrected)) << word;
    const Shape capped = bar("fixed");
    EXPECT_TRUE(measure(capped).closed);
    expectSoundBreps(capped, true);
}

TEST(KernelSweep, OpenRailCappedOrNot) {
    const LineCurve rail(Point3(0, 0, 0), Point3(0, 0, 10));
    const Shape ring = curve(circleCurve(Point3(), Vector3(0, 0, 1), 1));
    const Shape capped = sweep(curve(rail), {ring}, true, "corrected");
    EXPECT_NEAR(measure(capped).volume, M_PI * 10, 1e-3);
    expectSoundBreps(capped, true);
    const Shape open = sweep(curve(rail), {ring}, false, "corrected");
    EXPECT_FALSE(open.isSolid());
    expectSoundBreps(open, false);
    EXPECT_EQ(messageOf([&] { return sweep(curve(rail), {}, true, "frenet"); }),
              "a sweep needs at least one profile curve");
    EXPECT_EQ(messageOf([&] { return sweep(Shape(), {ring}, true, "frenet"); }), "no rail");
}

TEST(KernelSweep, ClosedProfileRoundAClosedRailIsARing) {
    // A circle of radius 1 round a circle of radius 3: a torus (Pappus).
    const Shape rail = curve(circleCurve(Point3(), Vector3(0, 0, 1), 3));
    const Shape profile = curve(circleCurve(Point3(3, 0, 0), Vector3(0, 1, 0), 1));
    const Shape ring = sweep(rail, {profile}, false, "corrected");
    EXPECT_NEAR(measure(ring).volume, 2 * M_PI * 3 * M_PI, 0.2);
    expectSoundBreps(ring, true);
}

TEST(KernelSweep, OwnSweepSectionsFollowTheRailAndClose) {
    struct Case {
        double railRadius, profileRadius;
        size_t sections;  // the first is repeated at the end
    };
    // A short rail gets 48 intervals, a long one 160, between them 0.4
    // profile sizes apart (the box's diagonal of a circle of radius 1 is
    // 2.83: 62.8 / 1.13 rounds up to 56).
    const Case cases[] = {{1, 0.2, 49}, {100, 0.5, 161}, {10, 1, 57}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.railRadius);
        const TopoDS_Wire rail = wireOf(curve(circleCurve(Point3(), Vector3(0, 0, 1), c.railRadius)), "rail");
        const TopoDS_Wire profile =
            wireOf(curve(circleCurve(Point3(c.railRadius, 0, 0), Vector3(0, 1, 0), c.profileRadius)), "profile");
        const std::vector<TopoDS_Wire> sections = ownSweepSections(rail, profile);
        ASSERT_EQ(sections.size(), c.sections);
        EXPECT_TRUE(sections.back().IsSame(sections.front()));
        for (const TopoDS_Wire& w : sections) {
            // Each copy stays a circle of the profile's size round the rail.
            const TopoDS_Edge e = TopoDS::Edge(TopExp_Explorer(w, TopAbs_EDGE).Current());
            BRepAdaptor_Curve at(e);
            ASSERT_EQ(at.GetType(), GeomAbs_Circle);
            EXPECT_NEAR(at.Circle().Radius(), c.profileRadius, 1e-9);
            const gp_Pnt centre = at.Circle().Location();
            EXPECT_NEAR(std::hypot(centre.X(), centre.Y()), c.railRadius, 1e-6);
            EXPECT_NEAR(centre.Z(), 0, 1e-9);
        }
        // Lofted, the sections close into a solid ring without a twist at
        // the join.
        const Shape ring = wrap(ownSweep(rail, profile));
        const Measure m = measure(ring);
        const double expected = 2 * M_PI * c.railRadius * M_PI * c.profileRadius * c.profileRadius;
        EXPECT_NEAR(m.volume, expected, expected * 0.01);
        EXPECT_TRUE(m.closed);
        EXPECT_TRUE(m.valid);
        // Meshing lofted rings back into breps is slow; the smallest will do.
        if (c.railRadius == 1) expectSoundBreps(ring, true);
    }
}

// Rail 1 straight along x, rail 2 bowing out from 6 to 8 mm away; an arc 2
// high spans the start.
struct TwoRails {
    LineCurve rail1{Point3(0, 0, 0), Point3(20, 0, 0)};
    ArcCurve rail2;
    ArcCurve profile;
    TwoRails() {
        Arc a;
        Arc::fromThreePoints(Point3(0, 6, 0), Point3(10, 8, 0), Point3(20, 6, 0), a);
        rail2 = ArcCurve(a);
        Arc::fromThreePoints(Point3(0, 0, 0), Point3(0, 3, 2), Point3(0, 6, 0), a);
        profile = ArcCurve(a);
    }
};

TEST(KernelSweepTwoRails, RailsDrawnEitherWayGiveOneSurface) {
    TwoRails t;
    const Shape ahead = sweepTwoRails(t.rail1, t.rail2, {&t.profile}, false, false);
    ArcCurve backwards = t.rail2;
    backwards.reverse();
    ArcCurve profileBack = t.profile;
    profileBack.reverse();
    const Shape against = sweepTwoRails(t.rail1, backwards, {&profileBack}, false, false);
    EXPECT_NEAR(area(ahead), area(against), 1e-6 * area(ahead));
    const Bnd_Box a = boxOf(ahead), b = boxOf(against);
    EXPECT_LT(a.CornerMin().Distance(b.CornerMin()), 1e-6);
    EXPECT_LT(a.CornerMax().Distance(b.CornerMax()), 1e-6);
    // The section stretches to 8 mm at the middle, and its height with it.
    EXPECT_NEAR(a.CornerMax().Y(), 8, 1e-3);
    EXPECT_NEAR(a.CornerMax().Z(), 2 * 8 / 6.0, 0.02);
    expectSoundBreps(ahead, false);
}

TEST(KernelSweepTwoRails, KeepHeightAndSeveralProfiles) {
    TwoRails t;
    const Shape kept = sweepTwoRails(t.rail1, t.rail2, {&t.profile}, false, true);
    EXPECT_NEAR(boxOf(kept).CornerMax().Z(), 2, 0.02);
    // A taller arc at the far end: the height grows between the two.
    Arc a;
    Arc::fromThreePoints(Point3(20, 0, 0), Point3(20, 3, 3), Point3(20, 6, 0), a);
    const ArcCurve tall(a);
    const Shape blended = sweepTwoRails(t.rail1, t.rail2, {&tall, &t.profile}, false, true);
    const Bnd_Box box = boxOf(blended);
    EXPECT_NEAR(box.CornerMax().Z(), 3, 0.02);
    EXPECT_NEAR(box.CornerMax().X(), 20, 1e-3);
    expectSoundBreps(blended, false);
    EXPECT_EQ(messageOf([&] { return sweepTwoRails(t.rail1, t.rail2, {}, false, false); }),
              "a sweep needs at least one profile curve");
    const LineCurve touching(Point3(0, 0, 0), Point3(20, 6, 0));
    EXPECT_EQ(messageOf([&] { return sweepTwoRails(t.rail1, touching, {&t.profile}, false, false); }),
              "the rails touch; a section between them would have no width");
}

// A closed profile has no ends: it spans the rails from its point nearest
// rail 1 to its point nearest rail 2. A circle of radius 3 between two
// parallel rails 6 apart sweeps into a capped tube; between rails that
// spread to 9 apart it widens into an elliptic tube whose height follows
// its width. Rails that really meet still fail.
TEST(KernelSweepTwoRails, ClosedProfileBetweenRailsThatDoNotTouch) {
    const LineCurve rail1(Point3(0, 0, 0), Point3(20, 0, 0));
    const LineCurve rail2(Point3(0, 6, 0), Point3(20, 6, 0));
    const ArcCurve circle = circleCurve(Point3(0, 3, 0), Vector3(1, 0, 0), 3);
    const Shape tube = sweepTwoRails(rail1, rail2, {&circle}, true, false);
    const Measure m = measure(tube);
    EXPECT_TRUE(m.closed);
    EXPECT_TRUE(m.valid);
    EXPECT_NEAR(m.volume, M_PI * 9 * 20, M_PI * 9 * 20 * 0.01);
    const Bnd_Box box = boxOf(tube);
    EXPECT_NEAR(box.CornerMin().Y(), 0, 1e-3);
    EXPECT_NEAR(box.CornerMax().Y(), 6, 1e-3);
    EXPECT_NEAR(box.CornerMax().Z(), 3, 1e-2);
    expectSoundBreps(tube, true);

    const LineCurve spreading(Point3(0, 6, 0), Point3(20, 9, 0));
    const Bnd_Box wide = boxOf(sweepTwoRails(rail1, spreading, {&circle}, true, false));
    EXPECT_NEAR(wide.CornerMax().Y(), 9, 1e-3);
    EXPECT_NEAR(wide.CornerMax().Z(), 4.5, 2e-2);

    const LineCurve touching(Point3(0, 6, 0), Point3(20, 0, 0));
    EXPECT_EQ(messageOf([&] { return sweepTwoRails(rail1, touching, {&circle}, true, false); }),
              "the rails touch; a section between them would have no width");
}

TEST(KernelRailRevolve, StationsRoundClosedAndOpenRails) {
    const LineCurve profile(Point3(10, 0, 0), Point3(10, 0, 2));
    const ArcCurve closedRail = circleCurve(Point3(), Vector3(0, 0, 1), 10);
    const ArcCurve openRail(Arc(Circle(Plane(), 10), M_PI));
    for (const ArcCurve* rail : {&closedRail, &openRail}) {
        const Path path(*rail);
        const auto sections = railRevolveSections(profile, path, Point3(), Vector3(0, 0, 1), false);
        EXPECT_EQ(sections.size(), path.closed ? 48u : 49u);
        // The profile's rail end sits on the rail at every station.
        for (const TopoDS_Wire& w : sections) {
            gp_Pnt p;
            gp_Vec d;
            wireStart(w, p, d, false);
            EXPECT_NEAR(std::hypot(p.X(), p.Y()), 10, 1e-6);
            EXPECT_NEAR(p.Z(), 0, 1e-9);
        }
    }
}

TEST(KernelRailRevolve, ScaledRings) {
    // A circle of radius 1 touching the rail at (4, 0, 0); round a rail of
    // radius 8 it doubles: a torus of 2 round 6 with its height, an ellipse
    // 4 wide and 2 high without.
    const ArcCurve profile(Circle(Plane(Point3(3, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1)), 1));
    ASSERT_LT(profile.pointAtStart().distanceTo(Point3(4, 0, 0)), 1e-9);
    const ArcCurve same = circleCurve(Point3(), Vector3(0, 0, 1), 4);
    const ArcCurve twice = circleCurve(Point3(), Vector3(0, 0, 1), 8);
    struct Case {
        const ArcCurve* rail;
        bool scaleHeight;
        double volume;
    };
    const Case cases[] = {{&same, false, 2 * M_PI * 3 * M_PI},
                          {&twice, true, 2 * M_PI * 6 * M_PI * 4},
                          {&twice, false, 2 * M_PI * 6 * M_PI * 2}};
    for (const Case& c : cases) {
        const Shape ring = railRevolve(profile, *c.rail, Point3(), Vector3(0, 0, 1), c.scaleHeight);
        const Measure m = measure(ring);
        EXPECT_NEAR(m.volume, c.volume, c.volume * 0.005);
        EXPECT_TRUE(m.closed);
        EXPECT_TRUE(m.valid);
    }
    // Meshing a lofted ring back into breps is slow; one is enough.
    expectSoundBreps(railRevolve(profile, same, Point3(), Vector3(0, 0, 1), false), true);
}

TEST(KernelRailRevolve, Refusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const LineCurve profile(Point3(10, 0, 0), Point3(10, 0, 2));
    const ArcCurve rail = circleCurve(Point3(), Vector3(0, 0, 1), 10);
    const LineCurve throughAxis(Point3(10, 0, 0), Point3(-10, 0, 0));
    const LineCurve onAxis(Point3(0, 0, 0), Point3(0, 0, 2));
    const Point3 o;
    EXPECT_EQ(messageOf([&] { return railRevolve(profile, rail, o, Vector3(0, 0, 0), false); }),
              "the axis has no direction");
    EXPECT_EQ(messageOf([&] { return railRevolve(profile, rail, o, Vector3(nan, 0, 1), false); }),
              "the axis has no direction");
    EXPECT_EQ(messageOf([&] { return railRevolve(onAxis, rail, o, Vector3(0, 0, 1), false); }),
              "the profile's end at the rail must not lie on the axis");
    EXPECT_EQ(messageOf([&] { return railRevolve(profile, throughAxis, o, Vector3(0, 0, 1), false); }),
              "the rail touches the axis");
}

TEST(KernelRailPath, ClosestPointAndSectionFrames) {
    const Path path(LineCurve(Point3(0, 0, 0), Point3(10, 0, 0)));
    EXPECT_NEAR(path.length, 10, 1e-9);
    ASSERT_EQ(path.samples.size(), 401u);
    for (double x : {-3.0, 0.0, 2.5, 7.3, 10.0, 14.0}) {
        const double t = path.closest(gp_Pnt(x, 3, 1));
        EXPECT_NEAR(path.adaptor->Value(t).X(), std::clamp(x, 0.0, 10.0), 1e-6) << x;
    }
    const SectionFrame f = sectionFrame(gp_Pnt(0, 0, 0), gp_Pnt(0, 4, 0), gp_Vec(1, 0, 0), gp_Vec(0, 0, 0));
    EXPECT_NEAR(f.width, 4, 1e-12);
    EXPECT_LT(f.x.Subtracted(gp_Vec(0, 1, 0)).Magnitude(), 1e-12);
    EXPECT_NEAR(f.z.Magnitude(), 1, 1e-12);
    EXPECT_NEAR(f.z.Dot(f.x), 0, 1e-12);
    EXPECT_LT(f.y.Subtracted(f.z.Crossed(f.x)).Magnitude(), 1e-12);
    // Tangents along the chord leave any direction across it.
    const SectionFrame along = sectionFrame(gp_Pnt(0, 0, 0), gp_Pnt(1, 0, 0), gp_Vec(1, 0, 0), gp_Vec(1, 0, 0));
    EXPECT_NEAR(along.z.Dot(along.x), 0, 1e-12);
    EXPECT_NEAR(along.z.Magnitude(), 1, 1e-12);
}

}  // namespace
}  // namespace gw::kernel
