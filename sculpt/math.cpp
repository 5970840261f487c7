/*
 * Holds the two out-of-line pieces of the math: a 4x4 determinant worked in double, and a rotation
 * matrix composed from three single-axis turns as quaternions.
 */
#include "sculpt/math.h"

namespace vorlik_sculpt {

double Mat4::determinant() const {
    // Copied into row order and widened to double first, so the products below are not rounded to
    // float.
    double a[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) a[r][c] = cols[c][r];
    // Expansion by 2x2 minors of the first two rows against the last two.
    const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

Mat4 rotation_xyz_degrees(Vec3 degrees) {
    const Quat qx = Quat::from_axis_angle({1, 0, 0}, degrees.x * DEG_TO_RAD);
    const Quat qy = Quat::from_axis_angle({0, 1, 0}, degrees.y * DEG_TO_RAD);
    const Quat qz = Quat::from_axis_angle({0, 0, 1}, degrees.z * DEG_TO_RAD);
    // The rightmost factor turns first: with 90 degrees on x and z, the y axis is carried onto z
    // by the x turn and stays there.
    return (qz * qy * qx).to_mat4();
}

}  // namespace vorlik_sculpt
