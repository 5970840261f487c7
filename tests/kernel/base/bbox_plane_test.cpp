/*
 * Checks three small geometric types against numbers worked out by hand: boxes that grow and
 * measure distances, a plane built from a point and a normal, and an interval that maps to and
 * from the range 0 to 1. Each test builds its own values and shares no state.
 */
#include <gtest/gtest.h>

#include "kernel/base/bbox.h"
#include "kernel/base/interval.h"
#include "kernel/base/plane.h"

namespace gw {
namespace {

TEST(BoundingBox, EmptyUntilFirstPointThenGrows) {
    BoundingBox b;
    EXPECT_FALSE(b.isValid());
    b.grow(Point3(1, 2, 3));
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(b.min, Point3(1, 2, 3));
    b.grow(Point3(-1, 5, 3));
    EXPECT_EQ(b.min, Point3(-1, 2, 3));
    EXPECT_EQ(b.max, Point3(1, 5, 3));
    // With false the box starts over instead of growing, so both corners become the new point.
    b.set(Point3(9, 9, 9), false);
    EXPECT_EQ(b.min, b.max);
}

TEST(BoundingBox, Distances) {
    const BoundingBox b({0, 0, 0}, {1, 1, 1});
    EXPECT_DOUBLE_EQ(b.distanceTo(Point3(0.5, 0.5, 0.5)), 0);
    // The gaps are 3 in x, 4 in y and none in z, hence 5.
    EXPECT_DOUBLE_EQ(b.distanceTo(Point3(4, 5, 0.5)), 5);
    EXPECT_DOUBLE_EQ(b.distanceTo(BoundingBox({2, 0, 0}, {3, 1, 1})), 1);
    EXPECT_DOUBLE_EQ(b.distanceTo(BoundingBox({0.5, 0.5, 0.5}, {3, 1, 1})), 0);
}

TEST(Plane, FromNormalIsRightHandedAndClosestPointGivesParameters) {
    const Plane p(Point3(1, 1, 1), Vector3(0, 0, 5));
    EXPECT_TRUE(p.isValid());
    // A plane on the world z axis gets the world x and y axes.
    EXPECT_EQ(p.xaxis, Vector3(1, 0, 0));
    EXPECT_EQ(p.yaxis, Vector3(0, 1, 0));
    const Vector3 z = cross(p.xaxis, p.yaxis);
    EXPECT_NEAR(dot(z, p.zaxis), 1, 1e-12);
    double u = 0, v = 0;
    const Point3 q = p.closestPoint(Point3(2, 3, 7), &u, &v);
    EXPECT_NEAR(q.z, 1, 1e-12);
    EXPECT_NEAR(p.distanceTo(Point3(2, 3, 7)), 6, 1e-12);
    const Point3 back = p.pointAt(u, v);
    EXPECT_NEAR(back.x, 2, 1e-12);
    EXPECT_NEAR(back.y, 3, 1e-12);
    Plane f = p;
    f.flip();
    // The distance is signed: z = 7 lies 6 above the plane, and flipping the normal makes that -6.
    EXPECT_NEAR(f.distanceTo(Point3(2, 3, 7)), -6, 1e-12);
}

TEST(Interval, ParameterMapping) {
    const Interval i(2, 6);
    EXPECT_DOUBLE_EQ(i.parameterAt(0.25), 3);
    EXPECT_DOUBLE_EQ(i.normalizedParameterAt(5), 0.75);
    EXPECT_TRUE(Interval(6, 2).includes(3));
    // An interval of no length gives 0 rather than dividing by zero.
    EXPECT_DOUBLE_EQ(Interval(1, 1).normalizedParameterAt(1), 0);
}

}  // namespace
}  // namespace gw
