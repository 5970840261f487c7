#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/base/xform.h"

namespace gw {
namespace {

void expectNear(const Point3& a, const Point3& b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Xform, RotationQuarterTurnAboutOffsetAxis) {
    const Xform r = Xform::rotation(std::numbers::pi / 2, Vector3::zAxis(), Point3(1, 0, 0));
    expectNear(r * Point3(2, 0, 5), Point3(1, 1, 5));
    // Vectors ignore the centre.
    const Vector3 v = r * Vector3(1, 0, 0);
    EXPECT_NEAR(v.x, 0, 1e-12);
    EXPECT_NEAR(v.y, 1, 1e-12);
    EXPECT_NEAR(r.determinant(), 1, 1e-12);
}

TEST(Xform, ProductAppliesRightFactorFirst) {
    const Xform t = Xform::translation(1, 0, 0);
    const Xform s = Xform::scale(Point3::origin(), 2);
    expectNear((t * s) * Point3(1, 1, 1), Point3(3, 2, 2));
    expectNear((s * t) * Point3(1, 1, 1), Point3(4, 2, 2));
}

TEST(Xform, InverseUndoesAndSingularFails) {
    const Xform a = Xform::translation(3, -2, 7) * Xform::rotation(0.7, Vector3(1, 2, 3), Point3(1, 1, 0)) *
                    Xform::scale(Point3(0, 1, 2), 2, 3, 0.5);
    const Xform inv = a.inverse();
    EXPECT_TRUE((a * inv).isIdentity(1e-12));
    EXPECT_NEAR(a.determinant() * inv.determinant(), 1, 1e-12);
    EXPECT_NEAR(a.determinant(), 3.0, 1e-12);

    Xform flat = Xform::scale(Point3::origin(), 1, 1, 0);
    const Xform before = flat;
    EXPECT_FALSE(flat.invert());
    EXPECT_TRUE(flat == before);
    EXPECT_EQ(flat.determinant(), 0.0);
}

TEST(Xform, MirrorReflectsAndHasNegativeDeterminant) {
    const Xform m = Xform::mirror(Point3(0, 0, 1), Vector3(0, 0, 2));
    expectNear(m * Point3(3, 4, 3), Point3(3, 4, -1));
    EXPECT_NEAR(m.determinant(), -1, 1e-12);
}

TEST(Xform, IdentityIsExactUnlessToleranceGiven) {
    Xform x;
    EXPECT_TRUE(x.isIdentity());
    x.m[0][3] = 1e-15;
    EXPECT_FALSE(x.isIdentity());
    EXPECT_TRUE(x.isIdentity(1e-12));
}

TEST(Vector3, PerpendicularFollowsTheFixedRule) {
    struct Case {
        Vector3 in, want;
    };
    const Case cases[] = {
        {{0, 0, 1}, {1, 0, 0}},
        {{1, 0, 0}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, 1}},
        {{0, 0, -2}, {-1, 0, 0}},
        {{3, 4, 0}, {0.8, -0.6, 0}},
    };
    for (const Case& c : cases) {
        const Vector3 p = c.in.perpendicular();
        EXPECT_NEAR(p.x, c.want.x, 1e-15) << c.in.x << "," << c.in.y << "," << c.in.z;
        EXPECT_NEAR(p.y, c.want.y, 1e-15);
        EXPECT_NEAR(p.z, c.want.z, 1e-15);
        EXPECT_FALSE(std::signbit(p.x) && p.x == 0);
    }
}

TEST(Vector3, UnitizeRefusesZeroAndPerpendicularIsUnit) {
    Vector3 z;
    EXPECT_FALSE(z.unitize());
    EXPECT_TRUE(z.isZero());
    for (const Vector3& v : {Vector3(1, 0, 0), Vector3(0, 0, -3), Vector3(1, 2, 3)}) {
        const Vector3 p = v.perpendicular();
        EXPECT_NEAR(p.length(), 1, 1e-12);
        EXPECT_NEAR(dot(p, v), 0, 1e-12);
    }
}

}  // namespace
}  // namespace gw
