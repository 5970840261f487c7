#pragma once
// Single-precision vectors, 4x4 matrices and quaternions for the sculpt
// engine. Meshes are stored in f32 to halve their memory next to the
// kernel's double types, so the engine keeps its own small math.

#include <array>
#include <cmath>

namespace vorlik_sculpt {

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    static constexpr Vec3 splat(float v) { return {v, v, v}; }

    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }

    constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator-() const { return {-x, -y, -z}; }
    constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    constexpr Vec3& operator+=(Vec3 o) { x += o.x; y += o.y; z += o.z; return *this; }
    constexpr Vec3& operator-=(Vec3 o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    constexpr Vec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    constexpr bool operator==(const Vec3&) const = default;
};

constexpr Vec3 operator*(float s, Vec3 v) { return v * s; }
constexpr float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
/// Component-wise product.
constexpr Vec3 mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr Vec3 vmin(Vec3 a, Vec3 b) {
    return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}
constexpr Vec3 vmax(Vec3 a, Vec3 b) {
    return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}
inline float length(Vec3 v) { return std::sqrt(dot(v, v)); }
/// The unit vector along v, or the zero vector when v has no usable length
/// (zero, denormal-small or not finite).
inline Vec3 normalized_or_zero(Vec3 v) {
    const float inv = 1.0f / length(v);
    if (!(std::isfinite(inv) && inv > 0.0f)) return {};
    return v * inv;
}

/// Degrees to radians as the engine converts angles (pi / 180 in f32).
constexpr float DEG_TO_RAD = 0.017453292f;

/// 4x4 matrix acting on column vectors (x, y, z, 1), stored as four columns;
/// a product A * B applies B first.
struct Mat4 {
    std::array<std::array<float, 4>, 4> cols{};  // cols[c][r]

    static constexpr Mat4 identity() {
        Mat4 m;
        for (int i = 0; i < 4; ++i) m.cols[i][i] = 1.0f;
        return m;
    }
    static constexpr Mat4 translation(Vec3 t) {
        Mat4 m = identity();
        m.cols[3][0] = t.x;
        m.cols[3][1] = t.y;
        m.cols[3][2] = t.z;
        return m;
    }
    static constexpr Mat4 scaling(Vec3 s) {
        Mat4 m = identity();
        m.cols[0][0] = s.x;
        m.cols[1][1] = s.y;
        m.cols[2][2] = s.z;
        return m;
    }

    constexpr float at(int row, int col) const { return cols[col][row]; }

    constexpr Mat4 operator*(const Mat4& b) const {
        Mat4 r;
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 4; ++i) {
                float s = 0.0f;
                for (int k = 0; k < 4; ++k) s += cols[k][i] * b.cols[c][k];
                r.cols[c][i] = s;
            }
        return r;
    }

    /// x, y, z of M * (p, 1); no division by w.
    constexpr Vec3 transform_point(Vec3 p) const {
        return {cols[0][0] * p.x + cols[1][0] * p.y + cols[2][0] * p.z + cols[3][0],
                cols[0][1] * p.x + cols[1][1] * p.y + cols[2][1] * p.z + cols[3][1],
                cols[0][2] * p.x + cols[1][2] * p.y + cols[2][2] * p.z + cols[3][2]};
    }
    /// The linear part applied to a direction.
    constexpr Vec3 transform_vector(Vec3 v) const {
        return {cols[0][0] * v.x + cols[1][0] * v.y + cols[2][0] * v.z,
                cols[0][1] * v.x + cols[1][1] * v.y + cols[2][1] * v.z,
                cols[0][2] * v.x + cols[1][2] * v.y + cols[2][2] * v.z};
    }

    /// Determinant of the full 4x4 matrix (cofactor expansion in double, so
    /// the sign of a mirroring matrix is not lost to rounding).
    double determinant() const;
};

/// Unit quaternion w + xi + yj + zk.
struct Quat {
    float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;

    /// Turn by `radians` about the unit axis, counter-clockwise seen from the
    /// axis' positive end.
    static Quat from_axis_angle(Vec3 axis, float radians) {
        const float h = radians * 0.5f;
        const float s = std::sin(h);
        return {std::cos(h), axis.x * s, axis.y * s, axis.z * s};
    }
    /// q * r turns by r first, then by q.
    constexpr Quat operator*(const Quat& r) const {
        return {w * r.w - x * r.x - y * r.y - z * r.z,
                w * r.x + x * r.w + y * r.z - z * r.y,
                w * r.y - x * r.z + y * r.w + z * r.x,
                w * r.z + x * r.y - y * r.x + z * r.w};
    }
    /// The rotation matrix of a unit quaternion.
    constexpr Mat4 to_mat4() const {
        Mat4 m = Mat4::identity();
        const float xx = x * x, yy = y * y, zz = z * z;
        const float xy = x * y, xz = x * z, yz = y * z;
        const float wx = w * x, wy = w * y, wz = w * z;
        m.cols[0][0] = 1.0f - 2.0f * (yy + zz);
        m.cols[0][1] = 2.0f * (xy + wz);
        m.cols[0][2] = 2.0f * (xz - wy);
        m.cols[1][0] = 2.0f * (xy - wz);
        m.cols[1][1] = 1.0f - 2.0f * (xx + zz);
        m.cols[1][2] = 2.0f * (yz + wx);
        m.cols[2][0] = 2.0f * (xz + wy);
        m.cols[2][1] = 2.0f * (yz - wx);
        m.cols[2][2] = 1.0f - 2.0f * (xx + yy);
        return m;
    }
};

/// Rotation by angles in degrees applied about the fixed x axis first, then
/// y, then z: Rz * Ry * Rx.
Mat4 rotation_xyz_degrees(Vec3 degrees);

}  // namespace vorlik_sculpt
