// The blocks of a row of round stones in cups along a curve: the sampled
// row curve (point, direction and bend at an arc length), the even chord
// spacing of stones on one stretch, and the share of the stones among the
// stretches between corners.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/base/xform.h"
#include "kernel/solid/kernel.h"

namespace gw {

class RowCurve {
public:
    // The curve sampled as a polyline; a closed curve repeats its first
    // point at the end.
    RowCurve(std::vector<Point3> points, bool closed);

    double length() const { return cum_.empty() ? 0 : cum_.back(); }
    // The point at arc length s (wrapped on a closed curve, else clamped)
    // and the unit direction of its segment.
    Point3 pointAt(double s, Vector3* tangent = nullptr) const;
    // How sharply the curve turns at s: the angle between the directions
    // 0.1 before and after it.
    double bendAt(double s) const;
    // n arc lengths from s0, consecutive centres the same straight distance
    // apart, the last landing at s1.
    std::vector<double> spacingAlong(double s0, double s1, int n) const;

private:
    std::pair<double, double> chordWalk(double s0, double s1, int n, double a, std::vector<double>* out) const;

    std::vector<Point3> points_;
    std::vector<double> cum_;
    bool closed_ = false;
};

// The stones of a row shared among its stretches: each stretch gets the
// whole part of its share of `total` by length, then one more in the order
// of the largest remainder first, from the first again, until all are
// given. Returns the count per stretch.
std::vector<int> shareStones(const std::vector<double>& lengths, int total);

// A point of a stone's profile plane: the stone's centre + a U + b N, U
// being unit(N x X) (unit(N x Y) when N lies close to X).
Point3 rowFramePoint(const Point3& centre, const Vector3& N, double a, double b);

// What a claw rising out of a cup's wall needs of the row.
struct CupClawRow {
    Vector3 N{0, 0, 1};       // the row's up direction
    double zGirdle = 0;       // underside of the girdles above each stone's centre
    double zFloor = 0;        // the cup's floor
    double hole = 0, wall = 0;
    std::vector<double> cupRadii;
    double claw = 0;
    double crownHeight = 0;   // crown * size
};
// Appends a claw from the cup of stone `index` (centre B) toward A, and the
// ball on its tip, to `solids`. Fails with "could not draw a claw".
void cupClaw(const CupClawRow& row, const Point3& A, const Point3& B, size_t index,
             std::vector<kernel::Shape>& solids);

// The metal of a row of cups: the solids of each stone (its cup, claws and
// rail; one stone's list is never empty) united, then the cutters taken
// away. The work runs side by side, in runs of about stonesPerRun stones
// (the same metal whatever the runs). Throws what the solid kernel throws.
kernel::Shape cupRowMetal(const std::vector<std::vector<kernel::Shape>>& groups,
                          const std::vector<kernel::Shape>& cutters, std::size_t stonesPerRun);

// A row whose stones repeat: a kind is one stone's pieces (never empty) and
// cutters in the stone's own frame, and each stone is a kind placed by a
// rigid transform. The metal is that of every stone's pieces and cutters
// placed one by one, but each kind is joined once, and a run that repeats
// an earlier one (stones of the same kinds, placed alike relative to its
// first stone, cut by the same of their cutters) is built once and placed.
struct CupRowKind {
    std::vector<kernel::Shape> pieces;
    std::vector<kernel::Shape> cutters;
};
struct CupRowStone {
    std::size_t kind = 0;
    Xform place;
};
kernel::Shape placedCupRowMetal(const std::vector<CupRowKind>& kinds, const std::vector<CupRowStone>& stones,
                          std::size_t stonesPerRun);

}  // namespace gw
