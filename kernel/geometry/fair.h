// Fair curves through measured points: a planar cubic fitted within a
// tolerance with as few control points as will do, then smoothed as far as
// the tolerance allows; the dense solver behind it; and the census of a
// curve's inflections and curvature peaks that tells how restless it is.
#pragma once

#include <memory>
#include <vector>

#include "kernel/base/plane.h"
#include "kernel/base/vec.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/nurbs_curve.h"

namespace gw {

// The outcome of one fit (lengths in model units). An empty fit has no
// curve, no control points, zero deviations and is not within tolerance.
struct FairFit {
    std::unique_ptr<NurbsCurve> curve;  // cubic, non-rational, in the fitting plane
    int controlPoints = 0;
    double maxDeviation = 0;
    double meanDeviation = 0;
    bool withinTolerance = false;
};

// The fairest cubic through the points (projected onto the plane) that
// keeps every point within tolerance, growing the control points from 4 up
// to maxPoints. Open fits are clamped and run through the first and last
// points; closed fits are periodic. When no count reaches the tolerance the
// closest fit found is returned (withinTolerance false); an empty fit when
// no curve could be made at all.
FairFit fitFair(const std::vector<Point3>& points, bool closed, const Plane& plane, double tolerance, int maxPoints);

// How restless a planar curve is: sign changes of its curvature and local
// curvature maxima, both counted only where the curvature exceeds 0.03 per
// unit (a radius of about 33), on 401 even parameter samples.
struct Bends {
    int inflections = 0;
    int curvaturePeaks = 0;
};
Bends bends(const Curve& curve, const Plane& plane);

namespace fair {

// Solves the dense n x n system held row by row in matrix (which is used up)
// for the right-hand side rhs, which receives the solution. Gaussian
// elimination with partial pivoting; false when a pivot is smaller than
// 1e-14 or the sizes do not match. n <= 0 is solved trivially.
bool solve(std::vector<double>& matrix, std::vector<double>& rhs, int n);

}  // namespace fair
}  // namespace gw
