// Points and vectors in two and three dimensions, in double precision.
//
// Points and vectors are distinct types: a point minus a point is a vector,
// a point plus a vector is a point, and transforms move points but only turn
// vectors. Sums of points (for averages) are allowed and give points.
#pragma once

#include <cmath>

namespace gw {

// A direction or displacement. It has no position, so Xform::apply turns and scales it but adds no
// translation.
struct Vector3 {
    double x = 0, y = 0, z = 0;

    constexpr Vector3() = default;
    constexpr Vector3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    static constexpr Vector3 zero() { return {0, 0, 0}; }
    static constexpr Vector3 xAxis() { return {1, 0, 0}; }
    static constexpr Vector3 yAxis() { return {0, 1, 0}; }
    static constexpr Vector3 zAxis() { return {0, 0, 1}; }

    // Indices are not range-checked: 0 is x, 1 is y and anything else reads z.
    constexpr double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }

    double length() const { return std::sqrt(x * x + y * y + z * z); }
    constexpr double lengthSquared() const { return x * x + y * y + z * z; }
    // An exact test without tolerance, meant for the zero that unitized() returns on failure; a
    // tiny non-zero component makes it false.
    constexpr bool isZero() const { return x == 0 && y == 0 && z == 0; }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

    // Scales to unit length; a zero or non-finite vector is left unchanged
    // and false is returned.
    bool unitize();
    // Works on a copy and reports failure as the zero vector, so callers test the result with
    // isZero(), as the Plane constructors do.
    Vector3 unitized() const {
        Vector3 v = *this;
        return v.unitize() ? v : Vector3::zero();
    }
    // A unit vector perpendicular to this one (zero when this one is zero):
    // the smallest component zeroed, the other two swapped, one negated.
    Vector3 perpendicular() const;

    constexpr Vector3 operator-() const { return {-x, -y, -z}; }
    constexpr Vector3& operator+=(const Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    constexpr Vector3& operator-=(const Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    constexpr Vector3& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
    // The divisor is passed by value, so v /= v.x divides y and z by the original x too. A zero
    // divisor is not checked and gives infinities or NaN.
    constexpr Vector3& operator/=(double s) { x /= s; y /= s; z /= s; return *this; }
    // Compares exactly, component by component: -0.0 equals 0.0, and a vector holding NaN is
    // unequal even to itself.
    constexpr bool operator==(const Vector3& o) const = default;
};

// A position. Keeping it apart from Vector3 lets overloads such as Xform::apply choose the right
// treatment at compile time.
struct Point3 {
    double x = 0, y = 0, z = 0;

    constexpr Point3() = default;
    constexpr Point3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    // Explicit, so that a displacement does not silently become a position and pick up a
    // transform's translation.
    constexpr explicit Point3(const Vector3& v) : x(v.x), y(v.y), z(v.z) {}

    static constexpr Point3 origin() { return {0, 0, 0}; }

    constexpr double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    // The displacement from the world origin to this point, for feeding positions to dot and to
    // the vector form of Xform::apply.
    constexpr Vector3 asVector() const { return {x, y, z}; }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
    double distanceTo(const Point3& o) const;

    constexpr Point3& operator+=(const Vector3& v) { x += v.x; y += v.y; z += v.z; return *this; }
    constexpr Point3& operator-=(const Vector3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    // Exists for averaging: add the points up, then divide by their count. (0, 0, 0) and (2, 4, 6)
    // sum to (2, 4, 6), and dividing by 2 gives the midpoint (1, 2, 3).
    constexpr Point3& operator+=(const Point3& v) { x += v.x; y += v.y; z += v.z; return *this; }
    constexpr Point3& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
    constexpr Point3& operator/=(double s) { x /= s; y /= s; z /= s; return *this; }
    constexpr bool operator==(const Point3& o) const = default;
};

// The left operand is taken by value in these operators, so the compound assignment changes a copy
// and the caller's value stays as it was.
constexpr Vector3 operator+(Vector3 a, const Vector3& b) { return a += b; }
constexpr Vector3 operator-(Vector3 a, const Vector3& b) { return a -= b; }
constexpr Vector3 operator*(Vector3 a, double s) { return a *= s; }
constexpr Vector3 operator*(double s, Vector3 a) { return a *= s; }
constexpr Vector3 operator/(Vector3 a, double s) { return a /= s; }
// Points from b to a: (5, 0, 0) - (2, 0, 0) is (3, 0, 0).
constexpr Vector3 operator-(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Point3 operator+(Point3 p, const Vector3& v) { return p += v; }
constexpr Point3 operator-(Point3 p, const Vector3& v) { return p -= v; }
constexpr Point3 operator+(Point3 p, const Point3& q) { return p += q; }
constexpr Point3 operator*(Point3 p, double s) { return p *= s; }
constexpr Point3 operator*(double s, Point3 p) { return p *= s; }
constexpr Point3 operator/(Point3 p, double s) { return p /= s; }

// When b has unit length this is the signed length of a along b, which is how Plane gets its u, v
// parameters and its signed distance.
constexpr double dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Right-handed and order-dependent: x cross y is (0, 0, 1), and y cross x is (0, 0, -1). Parallel
// or zero inputs give zero. The result has unit length when the inputs are perpendicular unit
// vectors, so Plane need not normalize its y axis.
constexpr Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double distance(const Point3& a, const Point3& b) { return (a - b).length(); }
// Defined after the class because distance, which it calls, is declared just above.
inline double Point3::distanceTo(const Point3& o) const { return distance(*this, o); }

inline bool Vector3::unitize() {
    const double len = length();
    // Written as !(len > 0) so that a NaN length is refused along with zero. Returning before the
    // divisions is what leaves the components unchanged. The test is on the computed length, so
    // components so small that their squares underflow to zero are refused as well. For (3, 0, 4)
    // the length is 5 and the result (0.6, 0, 0.8).
    if (!(len > 0) || !std::isfinite(len)) return false;
    x /= len;
    y /= len;
    z /= len;
    return true;
}

// The planar counterpart of Vector3, with the same conventions for failure and exact comparison;
// here an index other than 0 means y.
struct Vector2 {
    double x = 0, y = 0;

    constexpr Vector2() = default;
    constexpr Vector2(double x_, double y_) : x(x_), y(y_) {}

    constexpr double operator[](int i) const { return i == 0 ? x : y; }
    constexpr double& operator[](int i) { return i == 0 ? x : y; }
    // hypot avoids overflow in the intermediate squares: (3e200, 4e200) gives 5e200, while
    // lengthSquared() of the same vector is infinite.
    double length() const { return std::hypot(x, y); }
    constexpr double lengthSquared() const { return x * x + y * y; }
    bool unitize() {
        const double len = length();
        // Refuses zero, NaN and infinite lengths before anything is written, so a failed call
        // leaves the vector as it was.
        if (!(len > 0) || !std::isfinite(len)) return false;
        x /= len;
        y /= len;
        return true;
    }
    // Returns zero when there is no direction to keep.
    Vector2 unitized() const {
        Vector2 v = *this;
        return v.unitize() ? v : Vector2{};
    }
    // The vector turned a quarter turn counter-clockwise.
    constexpr Vector2 perp() const { return {-y, x}; }

    constexpr Vector2 operator-() const { return {-x, -y}; }
    constexpr Vector2& operator+=(const Vector2& o) { x += o.x; y += o.y; return *this; }
    constexpr Vector2& operator-=(const Vector2& o) { x -= o.x; y -= o.y; return *this; }
    constexpr Vector2& operator*=(double s) { x *= s; y *= s; return *this; }
    constexpr Vector2& operator/=(double s) { x /= s; y /= s; return *this; }
    constexpr bool operator==(const Vector2& o) const = default;
};

// A planar position, kept distinct from Vector2 as Point3 is from Vector3.
struct Point2 {
    double x = 0, y = 0;

    constexpr Point2() = default;
    constexpr Point2(double x_, double y_) : x(x_), y(y_) {}

    constexpr double operator[](int i) const { return i == 0 ? x : y; }
    constexpr double& operator[](int i) { return i == 0 ? x : y; }
    constexpr Vector2 asVector() const { return {x, y}; }

    constexpr Point2& operator+=(const Vector2& v) { x += v.x; y += v.y; return *this; }
    constexpr Point2& operator-=(const Vector2& v) { x -= v.x; y -= v.y; return *this; }
    // For averages, as in Point3: a sum of points becomes a position again once divided by their
    // count.
    constexpr Point2& operator+=(const Point2& v) { x += v.x; y += v.y; return *this; }
    constexpr Point2& operator*=(double s) { x *= s; y *= s; return *this; }
    constexpr Point2& operator/=(double s) { x /= s; y /= s; return *this; }
    constexpr bool operator==(const Point2& o) const = default;
};

constexpr Vector2 operator+(Vector2 a, const Vector2& b) { return a += b; }
constexpr Vector2 operator-(Vector2 a, const Vector2& b) { return a -= b; }
constexpr Vector2 operator*(Vector2 a, double s) { return a *= s; }
constexpr Vector2 operator*(double s, Vector2 a) { return a *= s; }
constexpr Vector2 operator/(Vector2 a, double s) { return a /= s; }
// The displacement from b to a, so its sign flips when the operands are exchanged.
constexpr Vector2 operator-(const Point2& a, const Point2& b) { return {a.x - b.x, a.y - b.y}; }
constexpr Point2 operator+(Point2 p, const Vector2& v) { return p += v; }
constexpr Point2 operator-(Point2 p, const Vector2& v) { return p -= v; }
constexpr Point2 operator+(Point2 p, const Point2& q) { return p += q; }
constexpr Point2 operator*(Point2 p, double s) { return p *= s; }
constexpr Point2 operator/(Point2 p, double s) { return p /= s; }

constexpr double dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
// The z component of the 3-D cross product: positive when b turns
// counter-clockwise from a.
constexpr double cross(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }
// Goes through Vector2::length and so shares its protection against overflowing squares.
inline double distance(const Point2& a, const Point2& b) { return (a - b).length(); }

}  // namespace gw
