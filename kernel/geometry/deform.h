// gw::dfm: space deformations as point maps. A map takes a point and
// returns the moved point; it holds its own copies of what it was made
// from and no mutable state, so one map may be called from several threads
// at once. Angles are radians, lengths model units.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/plane.h"
#include "kernel/base/vec.h"
#include "kernel/nurbs/curve.h"

namespace gw {
struct MeshRecord;
}

namespace gw::dfm {

using PointMap = std::function<Point3(const Point3&)>;

// --- maps along a straight axis ---

struct Axis {
    Point3 origin;
    Vector3 dir{1, 0, 0};   // unit, from the start to the end
    Vector3 ref{0, 1, 0};   // unit, perpendicular to dir
    Vector3 side{0, 0, 1};  // dir x ref
    double length = 1;

    // From two points and a reference direction (made perpendicular to the
    // axis). False, and the axis unchanged, when the points are closer than
    // 1e-9 or anything is not finite.
    bool set(const Point3& from, const Point3& to, const Vector3& reference);
};

// Rolls the axis onto a circle turning through angle (towards +ref);
// points beyond the ends follow the end tangents.
PointMap bend(const Axis& axis, double angle);
// Turns each cross-section about the axis, by 0 at the start growing to
// angle at the end (and on beyond the ends when infinite).
PointMap twist(const Axis& axis, double angle, bool infinite);
// Scales cross-sections about the axis from startFactor to endFactor;
// with flat only the ref direction scales.
PointMap taper(const Axis& axis, double startFactor, double endFactor, bool flat, bool infinite);

// --- flow along a rail ---

// A curve sampled into a polyline with arc lengths and a frame (tangent and
// up vector, turning as little as possible) at every sample.
struct Rail {
    std::shared_ptr<const Curve> curve;
    std::vector<double> lengths;
    std::vector<double> params;
    std::vector<Point3> points;
    std::vector<Vector3> tangents;
    std::vector<Vector3> ups;
    double length = 0;
    bool closed = false;

    Rail(const Curve& c, const Vector3& up);
    // At arc length s strictly inside: parameter, unit tangent and up.
    void interp(double s, double& t, Vector3& tangent, Vector3& up) const;
    // The frame at any arc length; beyond an open rail's ends it slides
    // straight along the end tangent, round a closed one it wraps.
    void frame(double s, Point3& point, Vector3& tangent, Vector3& side, Vector3& up) const;
    // Arc length of the nearest rail point, extended past an open rail's ends.
    double closest(const Point3& p) const;

private:
    // Boxes over runs of chords, so closest() can skip runs that are
    // certainly farther than the best chord found.
    struct Block {
        size_t first, last;  // chords first .. last - 1
        BoundingBox box;
    };
    std::vector<Block> blocks_;
};

// Carries space along the base rail onto the target rail: a point keeps its
// distance along the rail (scaled to the target's length with stretch) and
// its offsets in the rail frame, the cross-section turned by angle.
PointMap flow(const Rail& base, const Rail& target, bool stretch, double angle);

// --- cage ---

// A lattice of control points of a trivariate B-spline over a box; moving
// them bends the space inside, and space outside follows the nearest point
// of the box.
struct Cage {
    Plane plane;  // origin at one corner, axes along the box's edges
    Vector3 size;
    std::array<int, 3> counts{2, 2, 2};
    std::array<int, 3> degrees{1, 1, 1};
    std::array<std::vector<double>, 3> knots;
    std::vector<Point3> points;  // index i + counts[0] * (j + counts[1] * k)

    // Counts are held to 2..16 and degrees to 1..count - 1; the unmoved
    // lattice maps every point to itself. False when a size is 1e-9 or less
    // (the axes before it are already set up).
    bool init(const Plane& plane, const Vector3& size, const std::array<int, 3>& counts,
              const std::array<int, 3>& degrees);
};

// The cage's map; an empty map when the cage's lists do not fit its counts
// and degrees or it holds non-finite numbers.
PointMap cage(const Cage& cage);

// --- applying maps ---

// The curve deformed by the map: its NURBS form with mapped control points,
// raised to degree 3 and refined until it follows the map within tol (or
// the limits of 4000 control points or 14 passes are reached). Null when
// the curve has no usable NURBS form or the map gives a non-finite point.
std::unique_ptr<Curve> deformCurve(const Curve& curve, const PointMap& map, double tol);
// Maps every vertex and recomputes the normals. False, and the mesh
// unchanged, when the map gives a non-finite point.
bool deformMesh(MeshRecord& mesh, const PointMap& map);

}  // namespace gw::dfm
