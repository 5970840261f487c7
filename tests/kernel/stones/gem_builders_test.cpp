/*
 * Pins the round brilliant mesh, the prong and seat profiles and the frame transform to numbers
 * worked out from the default proportions, for a stone of diameter 1 whose upper girdle edge lies
 * at z = 0. The mesh tests reach vertices through index helpers that repeat the builder's order of
 * creation, so a change of that order breaks them even if the shape stays the same. Profiles are
 * compared point by point as radius and height, and frames are checked both for being rigid and
 * for the directions they choose.
 */
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/base/frame.h"
#include "kernel/stones/revolve_profiles.h"
#include "kernel/stones/round_brilliant.h"
#include "tests/kernel/stones/closed_mesh.h"

namespace gw {
namespace {

double radius(const Point3& p) { return std::hypot(p.x, p.y); }

// Vertex indices of the round brilliant, from its order of creation.
uint32_t T(int k) { return static_cast<uint32_t>(3 * ((k + 8) % 8)); }
// Adding 8 before the modulo keeps k = -1 valid, which the facet test passes for k = 0: S(-1) is 3
// * 7 + 1 = 22, the same vertex as S(7).
uint32_t S(int k) { return static_cast<uint32_t>(3 * ((k + 8) % 8) + 1); }
uint32_t P(int k) { return static_cast<uint32_t>(3 * ((k + 8) % 8) + 2); }
// U and L alternate after the 24 indices shared by T, S and P, so U takes the even ones from 24 to
// 54 and L the odd ones from 25 to 55. Nothing is added before the modulo here, so i must not be
// negative.
uint32_t U(int i) { return static_cast<uint32_t>(24 + 2 * (i % 16)); }
uint32_t L(int i) { return static_cast<uint32_t>(25 + 2 * (i % 16)); }
// The bottom tip comes last, at 24 + 2 * 16 = 56, which makes 57 vertices in all.
constexpr uint32_t C = 56;

TEST(GemProportions, DefaultHeights) {
    const GemProportions d;
    EXPECT_NEAR(d.crownHeight(), 0.14776540609934682, 1e-15);
    EXPECT_NEAR(d.pavilionDepth(), 0.43082756325746707, 1e-15);
    // The difference from the two heights above is the girdle, 0.03: 0.14777 + 0.03 + 0.43083 =
    // 0.60859.
    EXPECT_NEAR(d.crownHeight() + d.girdle + d.pavilionDepth(), 0.608592969356814, 1e-14);
}

TEST(RoundBrilliant, CountsClosedAndVolume) {
    const Mesh m = roundBrilliantMesh(GemProportions{});
    EXPECT_EQ(m.vertexCount(), 57u);
    // A closed triangle mesh with the topology of a sphere has 2V - 4 triangles, here 2 * 57 - 4 =
    // 110.
    EXPECT_EQ(m.triangleCount(), 110u);
    EXPECT_TRUE(test::closedSolid(m));
    EXPECT_NEAR(m.signedVolume(), 0.2094, 5e-4);
}

TEST(RoundBrilliant, VerticesWhereTheProportionsPutThem) {
    const Mesh m = roundBrilliantMesh(GemProportions{});
    const double tol = 1e-6;  // stored as floats
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(radius(m.vertex(T(k))), 0.285, tol);
        EXPECT_NEAR(m.vertex(T(k)).z, 0.14776540609934682, tol);
        // 0.3925 is midway between the table radius 0.285 and the girdle radius 0.5. The height
        // below keeps the crown mains flat: seen along the facet's direction the vertex lies at
        // 0.3925 * cos(22.5°) = 0.36262, so z = (0.5 - 0.36262) * 0.14777 / 0.215 = 0.09442.
        EXPECT_NEAR(radius(m.vertex(S(k))), 0.3925, tol);
        EXPECT_NEAR(m.vertex(S(k)).z, 0.09441679108662539, tol);
        EXPECT_NEAR(radius(m.vertex(P(k))), 0.115, tol);
        EXPECT_NEAR(m.vertex(P(k)).z, -0.36928002667835147, tol);
    }
    // Radii and heights alone would accept a stone turned about its axis. These two fix the turn:
    // 0.115 at 22.5° gives x = 0.10625 and y = 0.04401.
    EXPECT_NEAR(m.vertex(P(0)).x, 0.10624614623879797, tol);
    EXPECT_NEAR(m.vertex(P(0)).y, 0.044008594721985324, tol);
    EXPECT_NEAR(m.vertex(C).z, -0.4608275632574671, tol);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(radius(m.vertex(U(i))), 0.5, tol);
        EXPECT_NEAR(m.vertex(U(i)).z, 0.0, tol);
        EXPECT_NEAR(m.vertex(L(i)).z, -0.03, tol);
    }
}

TEST(RoundBrilliant, MainFacetsArePlanarAndEveryTriangleFacesOut) {
    const Mesh m = roundBrilliantMesh(GemProportions{});
    // Distance of the kite's fourth corner from the plane of the other three.
    auto offPlane = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        const Point3 pa = m.vertex(a);
        // The normal has unit length, so the dot product below is a distance that can be held
        // against 1e-6.
        const Vector3 n = cross(m.vertex(b) - pa, m.vertex(c) - pa).unitized();
        return std::fabs(dot(n, m.vertex(d) - pa));
    };
    for (int k = 0; k < 8; ++k) {
        EXPECT_LT(offPlane(T(k), S(k - 1), U(2 * k), S(k)), 1e-6) << "crown main " << k;
        EXPECT_LT(offPlane(C, P(k - 1), L(2 * k), P(k)), 1e-6) << "pavilion main " << k;
    }
    // Halfway between the table at 0.14777 and the tip at -0.46083, hence a point inside the
    // stone.
    const Point3 middle(0, 0, -0.15653107857906012);
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const Point3 a = m.vertex(m.indices[3 * t]), b = m.vertex(m.indices[3 * t + 1]),
                     c = m.vertex(m.indices[3 * t + 2]);
        // A positive product means the triangle's normal points away from the inner point. A
        // triangle without area gives 0 and fails too.
        EXPECT_GT(dot(cross(b - a, c - a), (a + b + c) / 3.0 - middle), 0) << "triangle " << t;
    }
}

// One profile with the points it should have, x being the radius and y the height; the text names
// the case in a failure.
struct ProfileCase {
    const char* what;
    Profile profile;
    std::vector<Point2> expected;
};

// The first prong has radius 0.5, so its dome starts at 2 - 0.5 = 1.5 and rises in six steps of
// 15°. In the first seat the cone falls from radius 1.02 to the hole at 0.5 with the pavilion's
// slope: -0.06 - 0.52 * tan(40.75°) = -0.508061.
TEST(RevolveProfiles, PointsOfTheProngAndSeatProfiles) {
    const ProfileCase cases[] = {
        {"prong 1, 2, 0.5", prongProfile(1.0, 2.0, 0.5),
         {{0, -0.5}, {0.5, -0.5}, {0.5, 1.5}, {0.48296, 1.62941}, {0.43301, 1.75}, {0.35355, 1.85355},
          {0.25, 1.93301}, {0.12941, 1.98296}, {0, 2.0}}},
        // Too short for its dome: the dome starts at half the embedding.
        {"prong 1, 0.2, 0.5", prongProfile(1.0, 0.2, 0.5),
         {{0, -0.5}, {0.5, -0.5}, {0.5, -0.25}, {0.48296, -0.12059}, {0.43301, 0.0}, {0.35355, 0.10355},
          {0.25, 0.18301}, {0.12941, 0.23296}, {0, 0.25}}},
        {"seat with hole", roundSeatProfile(2.0, GemProportions{}, 0.5, 1.0, -2.0),
         {{0, 1}, {1.02, 1}, {1.02, -0.06}, {0.5, -0.508061}, {0.5, -2}, {0, -2}}},
        {"seat cut off", roundSeatProfile(2.0, GemProportions{}, 0.5, 1.0, -0.3),
         {{0, 1}, {1.02, 1}, {1.02, -0.06}, {0.741466, -0.3}, {0, -0.3}}},
        // A hole ratio of 0 still leaves a hole of radius 0.05.
        {"seat hole 0", roundSeatProfile(2.0, GemProportions{}, 0.0, 1.0, -2.0),
         {{0, 1}, {1.02, 1}, {1.02, -0.06}, {0.05, -0.06 - 0.97 * std::tan(40.75 * std::numbers::pi / 180)},
          {0.05, -2}, {0, -2}}},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.profile.closed);
        // Stops the test on a wrong count, since the loop below indexes both lists by the expected
        // size.
        ASSERT_EQ(c.profile.points.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            // The expected values are written to about five decimals, so the tolerance is half a
            // unit of the fifth.
            EXPECT_NEAR(c.profile.points[i].x, c.expected[i].x, 5e-6) << "point " << i;
            EXPECT_NEAR(c.profile.points[i].y, c.expected[i].y, 5e-6) << "point " << i;
        }
    }
}

void expectRigidFrame(const Xform& f) {
    const Vector3 x = f * Vector3::xAxis(), y = f * Vector3::yAxis(), z = f * Vector3::zAxis();
    EXPECT_NEAR(x.length(), 1, 1e-12);
    EXPECT_NEAR(y.length(), 1, 1e-12);
    EXPECT_NEAR(z.length(), 1, 1e-12);
    EXPECT_NEAR(dot(x, y), 0, 1e-12);
    EXPECT_NEAR(dot(y, z), 0, 1e-12);
    EXPECT_NEAR(dot(z, x), 0, 1e-12);
    // Unit, perpendicular axes could still form a mirrored frame, whose determinant would be -1.
    EXPECT_NEAR(f.determinant(), 1, 1e-12);
    EXPECT_EQ(f.m[3][0], 0);
    EXPECT_EQ(f.m[3][1], 0);
    EXPECT_EQ(f.m[3][2], 0);
    EXPECT_EQ(f.m[3][3], 1);
}

TEST(FrameXform, ColumnsAreTheFrameAndTheOrigin) {
    // The hint is not perpendicular to the axis: dropping its part along z leaves (1, 1, 0), which
    // scales to (s, s, 0) for x, and y = z × x is then (-s, s, 0).
    const Xform f = frameXform({1, 2, 3}, {0, 0, 2}, {1, 1, 5});
    expectRigidFrame(f);
    const double s = std::sqrt(0.5);
    const double expected[3][4] = {{s, -s, 0, 1}, {s, s, 0, 2}, {0, 0, 1, 3}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(f.m[r][c], expected[r][c], 1e-15) << r << "," << c;
    const Point3 p = f * Point3(1, 0, 0);
    EXPECT_NEAR(p.x, 1 + s, 1e-15);
    EXPECT_NEAR(p.y, 2 + s, 1e-15);
}

TEST(FrameXform, HintAlongTheAxisFallsBackToTheFixedPerpendicular) {
    struct Case {
        Vector3 axis, hint;
    } cases[] = {
        {{0, 0, 1}, {0, 0, 3}},        // parallel
        {{0, 0, 1}, {0, 0, -1}},       // antiparallel
        {{0, 0, 1}, {0, 0, 0}},        // no hint
        {{1, 2, 3}, {2, 4, 6}},        // parallel to a tilted axis
        {{1, 2, 3}, {NAN, 0, 0}},      // not a number
    };
    for (const Case& c : cases) {
        const Xform f = frameXform({0, 0, 0}, c.axis, c.hint);
        expectRigidFrame(f);
        const Vector3 x = f * Vector3::xAxis(), want = c.axis.unitized().perpendicular();
        EXPECT_NEAR((x - want).length(), 0, 1e-12);
    }
    // An axis that is no direction is taken as the world z axis.
    const Xform noAxis = frameXform({0, 0, 0}, {0, 0, 0}, {0, 1, 0});
    expectRigidFrame(noAxis);
    EXPECT_EQ(noAxis * Vector3::zAxis(), Vector3(0, 0, 1));
    // Only the axis is replaced; the hint still decides x.
    EXPECT_EQ(noAxis * Vector3::xAxis(), Vector3(0, 1, 0));
    // The world z axis gives the world x axis.
    const Vector3 x = frameXform({0, 0, 0}, {0, 0, 1}, {0, 0, 1}) * Vector3::xAxis();
    EXPECT_EQ(x, Vector3(1, 0, 0));
}

}  // namespace
}  // namespace gw
