#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(CurveBlend, TangentBlendOfCollinearLines) {
    const LineCurve a(Point3(-5, 0, 0), Point3(0, 0, 0)), b(Point3(10, 0, 0), Point3(15, 0, 0));
    auto c = crv::blend(a, true, b, false, 1, 1, 1);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->cvCount(), 4);
    EXPECT_EQ(c->degree(), 3);
    EXPECT_NEAR(distance(c->cvPoint(1), Point3(10.0 / 3, 0, 0)), 0, 1e-12);
    EXPECT_NEAR(distance(c->cvPoint(2), Point3(10 - 10.0 / 3, 0, 0)), 0, 1e-12);

    auto straight = crv::blend(a, true, b, false, 0, 1, 1);
    ASSERT_TRUE(straight);
    EXPECT_EQ(straight->cvCount(), 2);
    EXPECT_EQ(straight->domain(), Interval(0, 10));
}

TEST(CurveBlend, CurvatureBlendMatchesBothEnds) {
    const ArcCurve a(Arc(Circle(Point3(0, 0, 0), 2), Interval(0, kPi / 2)));
    const ArcCurve b(Arc(Circle(Point3(8, 0, 0), 3), Interval(kPi / 2, kPi)));
    auto c = crv::blend(a, true, b, false, 2, 1, 1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->degree(), 5);
    const Interval d = c->domain();
    EXPECT_NEAR(distance(c->pointAtStart(), a.pointAtEnd()), 0, 1e-12);
    EXPECT_NEAR(dot(c->tangentAt(d.t0), a.tangentAt(a.domain().t1)), 1, 1e-12);
    EXPECT_NEAR((c->curvatureAt(d.t0) - a.curvatureAt(a.domain().t1)).length(), 0, 1e-9);
    // At b's start the blend arrives heading into b.
    EXPECT_NEAR(dot(c->tangentAt(d.t1), b.tangentAt(b.domain().t0)), 1, 1e-12);
    EXPECT_NEAR((c->curvatureAt(d.t1) - b.curvatureAt(b.domain().t0)).length(), 0, 1e-9);
}

TEST(CurveBlend, RefusesMeetingEndsAndNonFiniteBulges) {
    const LineCurve a(Point3(-5, 0, 0), Point3(0, 0, 0)), b(Point3(0, 0, 0), Point3(5, 0, 0));
    EXPECT_EQ(crv::blend(a, true, b, false, 1, 1, 1), nullptr);
    const LineCurve far(Point3(3, 0, 0), Point3(5, 0, 0));
    EXPECT_EQ(crv::blend(a, true, far, false, 1, std::nan(""), 1), nullptr);
    EXPECT_EQ(crv::blend(a, true, far, false, 1, 1, std::numeric_limits<double>::infinity()), nullptr);
}

TEST(CurveExtend, Refusals) {
    const ArcCurve circle(Circle(Point3(0, 0, 0), 2));
    const LineCurve line(Point3(0, 0, 0), Point3(5, 0, 0));
    const ArcCurve arc350(Arc(Circle(Point3(0, 0, 0), 2), Interval(0, 350 * kPi / 180)));
    struct Case {
        const Curve* c;
        double length;
        const char* message;
    } cases[] = {
        {&circle, 1, "a closed curve cannot be extended"},
        {&line, 0, "the length must be positive"},
        {&line, -2, "the length must be positive"},
        {&line, std::nan(""), "the length must be positive"},
        {&line, std::numeric_limits<double>::infinity(), "the length must be a finite number"},
        {&arc350, 2 * 20 * kPi / 180, "the arc would close on itself"},
    };
    for (const Case& k : cases) {
        std::string err;
        EXPECT_EQ(crv::extend(*k.c, true, k.length, crv::ExtendKind::Smooth, err), nullptr);
        EXPECT_EQ(err, k.message);
    }
}

TEST(CurveExtend, LinesPolylinesAndArcs) {
    std::string err;
    const LineCurve line(Point3(0, 0, 0), Point3(5, 0, 0));
    auto l = crv::extend(line, false, 5, crv::ExtendKind::Line, err);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->pointAtStart(), Point3(-5, 0, 0));
    EXPECT_EQ(l->pointAtEnd(), Point3(5, 0, 0));

    const PolylineCurve pl({{0, 0, 0}, {2, 0, 0}, {2, 3, 0}});
    auto p = crv::extend(pl, true, 1, crv::ExtendKind::Smooth, err);
    ASSERT_TRUE(PolylineCurve::cast(p.get()));
    EXPECT_EQ(p->pointAtEnd(), Point3(2, 4, 0));
    EXPECT_EQ(p->domain(), pl.domain());

    const ArcCurve half(Arc(Circle(Point3(0, 0, 0), 2), Interval(0, kPi)));
    auto a = crv::extend(half, true, kPi, crv::ExtendKind::Smooth, err);
    ASSERT_TRUE(ArcCurve::cast(a.get()));
    EXPECT_NEAR(ArcCurve::cast(a.get())->arc.angleRadians(), 1.5 * kPi, 1e-12);
    EXPECT_NEAR(distance(a->pointAtEnd(), Point3(0, -2, 0)), 0, 1e-12);
    // The same half circle running the other way still grows at its own end.
    ArcCurve back = half;
    back.reverse();
    auto b = crv::extend(back, true, kPi, crv::ExtendKind::Smooth, err);
    ASSERT_TRUE(b);
    EXPECT_NEAR(distance(b->pointAtEnd(), Point3(0, -2, 0)), 0, 1e-12);
    EXPECT_NEAR(distance(b->pointAtStart(), Point3(-2, 0, 0)), 0, 1e-12);
}

TEST(CurveExtend, FreeformSmoothAddsTheRequestedLength) {
    NurbsCurve c;
    NurbsCurve::makeClampedUniform(c, 3, 4, {{0, 0, 0}, {2, 3, 0}, {5, -1, 1}, {8, 4, 0}, {11, 0, -1}});
    std::string err;
    for (bool atEnd : {true, false}) {
        auto e = crv::extend(c, atEnd, 0.5, crv::ExtendKind::Smooth, err);
        ASSERT_TRUE(e) << err;
        const Interval d = e->domain(), old = c.domain();
        const double added = atEnd ? crv::length(*e, old.t1, d.t1) : crv::length(*e, d.t0, old.t0);
        EXPECT_NEAR(added, 0.5, (0.5 + 1) * 1e-7);
        // The old part is kept.
        const Point3 kept = atEnd ? c.pointAtStart() : c.pointAtEnd();
        EXPECT_NEAR(distance(atEnd ? e->pointAtStart() : e->pointAtEnd(), kept), 0, 1e-9);
    }
    auto straight = crv::extend(c, true, 3, crv::ExtendKind::Line, err);
    ASSERT_TRUE(straight);
    EXPECT_NEAR(crv::length(*straight) - crv::length(c), 3, 1e-6);
}

}  // namespace
}  // namespace gw
