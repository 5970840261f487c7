#include "sculpt/math.h"

#include <gtest/gtest.h>

namespace {

using vorlik_sculpt::Mat4;
using vorlik_sculpt::Vec3;

void expect_near(Vec3 got, Vec3 want) {
    EXPECT_NEAR(got.x, want.x, 1e-6f);
    EXPECT_NEAR(got.y, want.y, 1e-6f);
    EXPECT_NEAR(got.z, want.z, 1e-6f);
}

struct TurnCase {
    Vec3 degrees;
    Vec3 from;
    Vec3 to;
};

TEST(SculptMath, RotationTurnsAboutFixedAxesXThenYThenZ) {
    const TurnCase cases[] = {
        {{90, 0, 0}, {0, 1, 0}, {0, 0, 1}},   // +y to +z about x
        {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},   // +x to +y about z
        {{0, 90, 0}, {0, 0, 1}, {1, 0, 0}},   // +z to +x about y
        {{90, 0, 90}, {0, 1, 0}, {0, 0, 1}},  // x turn first; the z turn keeps +z
        {{90, 0, 90}, {1, 0, 0}, {0, 1, 0}},  // x keeps +x, then z takes it to +y
        {{90, 90, 0}, {0, 1, 0}, {1, 0, 0}},  // +y to +z, then about y to +x
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees.x << " " << c.degrees.y << " " << c.degrees.z);
        expect_near(vorlik_sculpt::rotation_xyz_degrees(c.degrees).transform_point(c.from), c.to);
    }
}

TEST(SculptMath, ProductAppliesTheRightFactorFirst) {
    const Mat4 m = Mat4::translation({1, 2, 3}) * Mat4::scaling({2, 2, 2});
    expect_near(m.transform_point({1, 1, 1}), {3, 4, 5});
    expect_near(m.transform_vector({1, 1, 1}), {2, 2, 2});
}

TEST(SculptMath, DeterminantSignTellsMirroring) {
    EXPECT_DOUBLE_EQ(Mat4::identity().determinant(), 1.0);
    EXPECT_DOUBLE_EQ(Mat4::scaling({-1, 1, 1}).determinant(), -1.0);
    EXPECT_DOUBLE_EQ((Mat4::translation({5, -2, 7}) * Mat4::scaling({2, 3, 4})).determinant(), 24.0);
    EXPECT_GT(vorlik_sculpt::rotation_xyz_degrees({33, -71, 12}).determinant(), 0.99);
}

}  // namespace
