/*
 * Checks the point, point cloud and instance reference objects through their transforms, bounding
 * boxes and validity rules. The tests build small objects by hand, apply an Xform in place and
 * compare the result with known coordinates. Products of transforms act right to left, so the
 * rightmost factor reaches the points first. A transform with a non-finite entry must be refused,
 * while a cloud whose normals cannot follow still moves and gives them up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/nurbs/point_objects.h"

namespace gw {
namespace {

void expectNear(const Point3& a, const Point3& b, double tol) {
    EXPECT_LE(distance(a, b), tol) << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                   << ", " << b.z << ")";
}
void expectNear(const Vector3& a, const Vector3& b, double tol) { expectNear(Point3(a), Point3(b), tol); }

TEST(PointObject, MovesAndBoxesItsPoint) {
    PointObject p({1, 2, 3});
    EXPECT_EQ(p.objectType(), ObjectType::Point);
    // The shift applies first, taking (1, 2, 3) to (2, 2, 3), and the quarter turn about z then
    // gives (-2, 2, 3). The opposite order would end at (-1, 1, 3).
    ASSERT_TRUE(p.transform(Xform::rotation(std::numbers::pi / 2, {0, 0, 1}) * Xform::translation(1, 0, 0)));
    expectNear(p.point, {-2, 2, 3}, 1e-15);
    EXPECT_EQ(p.boundingBox(), BoundingBox(p.point, p.point));
    EXPECT_TRUE(p.boundingBox().isValid());
    Xform bad;
    bad(0, 3) = NAN;
    EXPECT_FALSE(p.transform(bad));
    EXPECT_FALSE(PointObject({INFINITY, 0, 0}).isValid());
    const auto copy = p.duplicate();
    EXPECT_EQ(static_cast<const PointObject&>(*copy).point, p.point);
}

TEST(PointCloud, NormalsTurnWithTheInverseTranspose) {
    // Points on the plane x + y = 1 with its unit normal.
    PointCloud cloud;
    const Vector3 n = Vector3(1, 1, 0).unitized();
    for (double s : {-1.0, 0.0, 2.0}) {
        // The samples are (2, -1, -0.5), (1, 0, 0) and (-1, 2, 1). Doubling x and then flipping y
        // turns them into (4, 1, -0.5), (2, 0, 0) and (-2, -2, 1), which gives the box limits
        // checked at the end.
        cloud.points.push_back(Point3(1 - s, s, s * 0.5));
        cloud.normals.push_back(n);
    }
    ASSERT_TRUE(cloud.isValid());
    // Stretching x by 2 moves the points onto x / 2 + y = 1, whose normal is
    // (0.5, 1, 0), not the stretched (2, 1, 0).
    ASSERT_TRUE(cloud.transform(Xform::scale({0, 0, 0}, 2, 1, 1)));
    for (size_t i = 0; i < cloud.points.size(); ++i) {
        EXPECT_NEAR(cloud.points[i].x / 2 + cloud.points[i].y, 1, 1e-15);
        expectNear(cloud.normals[i], Vector3(0.5, 1, 0).unitized(), 1e-15);
    }
    // A mirror mirrors the normals.
    ASSERT_TRUE(cloud.transform(Xform::mirror({0, 0, 0}, {0, 1, 0})));
    expectNear(cloud.normals[0], Vector3(0.5, -1, 0).unitized(), 1e-15);

    BoundingBox expected;
    for (const Point3& p : cloud.points) expected.grow(p);
    EXPECT_EQ(cloud.boundingBox(), expected);
    expectNear(cloud.boundingBox().min, {-2, -2, -0.5}, 1e-15);
    expectNear(cloud.boundingBox().max, {4, 1, 1}, 1e-15);
}

TEST(PointCloud, NormalsDroppedWhenTheyCannotFollow) {
    PointCloud cloud;
    cloud.points = {{0, 0, 0}, {1, 0, 0}};
    cloud.normals = {{0, 0, 1}};  // one short
    EXPECT_FALSE(cloud.isValid());
    // A normal count that differs from the point count makes the cloud invalid, yet the transform
    // still moves the points. The unpaired normals are cleared, so the cloud is valid afterwards.
    ASSERT_TRUE(cloud.transform(Xform::translation(0, 0, 1)));
    EXPECT_TRUE(cloud.normals.empty());
    EXPECT_EQ(cloud.points[1], Point3(1, 0, 1));
    EXPECT_TRUE(cloud.isValid());

    cloud.normals = {{0, 0, 1}, {0, 0, 1}};
    ASSERT_TRUE(cloud.transform(Xform::zero()));  // collapses: no normal survives
    EXPECT_TRUE(cloud.normals.empty());
    EXPECT_FALSE(PointCloud().isValid());
    EXPECT_FALSE(PointCloud().boundingBox().isValid());
}

TEST(InstanceRef, TransformComposesAfterTheInstanceXform) {
    InstanceRef ref;
    ref.definition = Uuid::random();
    ref.xform = Xform::rotation(std::numbers::pi / 2, {0, 0, 1});
    const Xform move = Xform::translation(10, 0, 0);
    ASSERT_TRUE(ref.transform(move));
    EXPECT_EQ(ref.xform, move * Xform::rotation(std::numbers::pi / 2, {0, 0, 1}));
    // The definition's (1, 0, 0) is turned first, then moved.
    expectNear(ref.xform * Point3(1, 0, 0), {10, 1, 0}, 1e-15);
}

TEST(InstanceRef, BoxIsTheMovedDefinitionBox) {
    InstanceRef ref;
    ref.definition = Uuid::random();
    EXPECT_FALSE(ref.boundingBox().isValid());  // no definition box known
    ref.definitionBox = BoundingBox({0, 0, 0}, {1, 1, 2});
    ref.xform = Xform::translation(5, 0, 0) * Xform::rotation(std::numbers::pi / 4, {0, 0, 1});
    const BoundingBox box = ref.boundingBox();
    // Half the diagonal of the unit square, about 0.707. Turned by 45 degrees, the corners sit at
    // (0, 0), (h, h), (0, 2h) and (-h, h), so x spans 5 - h to 5 + h after the shift.
    const double h = std::sqrt(0.5);
    // The diagonal corner (1, 1) swings onto the y axis at height sqrt 2.
    expectNear(box.min, {5 - h, 0, 0}, 1e-14);
    expectNear(box.max, {5 + h, 2 * h, 2}, 1e-14);
}

TEST(InstanceRef, Validity) {
    InstanceRef ok;
    ok.definition = Uuid::random();
    ok.xform = Xform::scale({0, 0, 0}, 2);
    EXPECT_TRUE(ok.isValid());
    InstanceRef nilDefinition = ok;
    nilDefinition.definition = Uuid::nil();
    InstanceRef flat = ok;
    // A zero z scale makes the matrix singular, which an instance must not have. The mirror
    // further down has a negative determinant but stays valid.
    flat.xform = Xform::scale({0, 0, 0}, 1, 1, 0);
    InstanceRef nonFinite = ok;
    nonFinite.xform(1, 3) = INFINITY;
    for (const InstanceRef* bad : {&nilDefinition, &flat, &nonFinite}) EXPECT_FALSE(bad->isValid());
    InstanceRef mirrored = ok;
    ASSERT_TRUE(mirrored.transform(Xform::mirror({0, 0, 0}, {1, 0, 0})));
    EXPECT_TRUE(mirrored.isValid());
    EXPECT_FALSE(mirrored.transform(nonFinite.xform));
}

}  // namespace
}  // namespace gw
