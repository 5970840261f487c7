/*
 * Checks the 4x4 transforms, and the vector and plane operations they rest on, by applying them to
 * points whose images can be worked out by hand. The plane-based maps run over a shared set of
 * sample planes and are compared with the plane's own axes, pointAt and closestPoint, so a
 * disagreement may lie on either side. Determinants tell rigid maps, mirrors, scales and
 * projections apart. Most comparisons allow a small absolute error; those made with == are meant
 * to be exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kernel/base/plane.h"
#include "kernel/base/xform.h"

namespace gw {
namespace {

// The tolerance is absolute, which suits the small coordinates used here; much larger ones would
// need a wider value.
void expectNear(const Point3& a, const Point3& b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

void expectNear(const Vector3& a, const Vector3& b, double tol = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Compares all sixteen entries, the bottom row included, and names the entry that differs.
void expectNear(const Xform& a, const Xform& b, double tol = 1e-12) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), tol) << "entry " << r << "," << c;
}

// Planes in general position, plus the world plane, for the plane-based maps.
std::vector<Plane> samplePlanes() {
    // The tests below index this list, so keep the order. The normals and axis directions given
    // are mostly not of unit length, so the planes have to normalise them for the determinant
    // checks to hold.
    return {Plane(), Plane(Point3(1, -2, 3), Vector3(1, 1, 1)),
            Plane(Point3(-4, 0.5, 2), Vector3(0, 1, 0), Vector3(1, 0, 1)),
            Plane(Point3(0, 0, 10), Vector3(0.3, -0.8, 0.2))};
}

TEST(Xform, RotationQuarterTurnAboutOffsetAxis) {
    const Xform r = Xform::rotation(std::numbers::pi / 2, Vector3::zAxis(), Point3(1, 0, 0));
    // Relative to the centre the point is (1, 0, 5); a quarter turn makes it (0, 1, 5), and adding
    // the centre back gives (1, 1, 5).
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
    // Scaling first gives (2, 2, 2), then the shift gives (3, 2, 2). In the other order the shift
    // gives (2, 1, 1) and the scale (4, 2, 2).
    expectNear((t * s) * Point3(1, 1, 1), Point3(3, 2, 2));
    expectNear((s * t) * Point3(1, 1, 1), Point3(4, 2, 2));
}

TEST(Xform, InverseUndoesAndSingularFails) {
    const Xform a = Xform::translation(3, -2, 7) * Xform::rotation(0.7, Vector3(1, 2, 3), Point3(1, 1, 0)) *
                    Xform::scale(Point3(0, 1, 2), 2, 3, 0.5);
    const Xform inv = a.inverse();
    EXPECT_TRUE((a * inv).isIdentity(1e-12));
    EXPECT_NEAR(a.determinant() * inv.determinant(), 1, 1e-12);
    // Only the scale changes volume: 2 * 3 * 0.5 = 3.
    EXPECT_NEAR(a.determinant(), 3.0, 1e-12);

    Xform flat = Xform::scale(Point3::origin(), 1, 1, 0);
    const Xform before = flat;
    // A failed invert reports false and must leave the matrix as it was.
    EXPECT_FALSE(flat.invert());
    EXPECT_TRUE(flat == before);
    EXPECT_EQ(flat.determinant(), 0.0);
}

TEST(Xform, MirrorReflectsAndHasNegativeDeterminant) {
    // The normal has length 2 on purpose, as its length must not matter. The point at z = 3 lies 2
    // above the plane z = 1 and lands 2 below it, at -1.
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
    // Many vectors are perpendicular to a given one, so these rows pin down which is chosen. The
    // result has unit length whatever the input's length, and its sign follows the input: +z gives
    // +x, but -2z gives -x.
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
        // A negative zero equals zero and would slip through the checks above, so its sign bit is
        // tested separately.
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

TEST(Xform, FrameTakesPlaneCoordinatesToWorld) {
    for (const Plane& p : samplePlanes()) {
        const Xform f = Xform::frame(p);
        expectNear(f * Point3(2, -3, 0), p.pointAt(2, -3));
        expectNear(f * Point3(0, 0, 1.5), p.origin + p.zaxis * 1.5);
        expectNear(f * Vector3(0, 1, 0), p.yaxis);
        // A determinant of 1 means the plane's axes form a right-handed frame without scaling.
        EXPECT_NEAR(f.determinant(), 1, 1e-12);
    }
}

TEST(Xform, ChangeOfBasisCarriesOneFrameOntoTheOther) {
    const std::vector<Plane> planes = samplePlanes();
    for (const Plane& from : planes)
        for (const Plane& to : planes) {
            const Xform t = Xform::changeOfBasis(from, to);
            // The images of the origin and of one point along each axis fix an affine map
            // completely. The factor 2 on the x axis also shows that lengths are kept.
            expectNear(t * from.origin, to.origin);
            expectNear(t * (from.origin + from.xaxis * 2), to.origin + to.xaxis * 2);
            expectNear(t * (from.origin + from.yaxis), to.origin + to.yaxis);
            expectNear(t * (from.origin + from.zaxis), to.origin + to.zaxis);
            expectNear(t * from.zaxis, to.zaxis);
            // Rigid and orientation-preserving.
            EXPECT_NEAR(t.determinant(), 1, 1e-12);
            const Point3 a(1, 2, 3), b(-2, 0.5, 4);
            EXPECT_NEAR(distance(t * a, t * b), distance(a, b), 1e-12);
        }
    expectNear(Xform::changeOfBasis(Plane(), planes[1]), Xform::frame(planes[1]));
    EXPECT_TRUE(Xform::changeOfBasis(planes[2], planes[2]).isIdentity(1e-12));
    // A frame with collapsed axes cannot be mapped from.
    Plane flat;
    // With two equal axes the frame spans only a plane and has no inverse; the all-zero matrix is
    // how changeOfBasis reports that.
    flat.zaxis = flat.xaxis;
    EXPECT_TRUE(Xform::changeOfBasis(flat, planes[1]) == Xform::zero());
}

TEST(Xform, PlanarProjectionDropsPointsOntoThePlane) {
    for (const Plane& p : samplePlanes()) {
        const Xform proj = Xform::planarProjection(p);
        for (const Point3& q : {Point3(5, -1, 2), Point3(0, 0, 0), p.origin + p.zaxis * 7}) {
            const Point3 foot = proj * q;
            expectNear(foot, p.closestPoint(q));
            EXPECT_NEAR(p.distanceTo(foot), 0, 1e-12);
        }
        // Points already on the plane stay put, the normal direction vanishes, and projecting
        // twice equals projecting once.
        expectNear(proj * p.pointAt(3, -2), p.pointAt(3, -2));
        expectNear(proj * p.zaxis, Vector3::zero());
        expectNear(proj * proj, proj);
        EXPECT_NEAR(proj.determinant(), 0, 1e-12);
    }
}

TEST(Xform, PlanarScaleStretchesAlongPlaneAxesAboutItsOrigin) {
    // Three different factors show up swapped axes, and the negative one also mirrors through the
    // plane. The determinant is 2 * 0.5 * -3 = -3.
    const double sx = 2, sy = 0.5, sz = -3;
    for (const Plane& p : samplePlanes()) {
        const Xform s = Xform::planarScale(p, sx, sy, sz);
        expectNear(s * p.origin, p.origin);
        expectNear(s * (p.origin + p.xaxis), p.origin + p.xaxis * sx);
        expectNear(s * (p.origin + p.yaxis), p.origin + p.yaxis * sy);
        expectNear(s * (p.origin + p.zaxis), p.origin + p.zaxis * sz);
        // Plane coordinates (1, 4) become (2, 2).
        expectNear(s * p.pointAt(1, 4), p.pointAt(sx, 4 * sy));
        EXPECT_NEAR(s.determinant(), sx * sy * sz, 1e-12);
    }
    // In the world frame it is the plain axis scale, exactly.
    Plane world;
    world.origin = Point3(1, 2, 3);
    EXPECT_TRUE(Xform::planarScale(world, sx, sy, sz) == Xform::scale(world.origin, sx, sy, sz));
}

}  // namespace
}  // namespace gw
