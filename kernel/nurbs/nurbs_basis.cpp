/*
 * Adapts the bspline routines to callers holding raw knot arrays, reordering arguments, turning
 * order into degree and supplying the scratch space basisValues needs.
 */
#include "kernel/nurbs/nurbs_basis.h"

#include <vector>

#include "kernel/nurbs/bspline_basis.h"

namespace gw::nurbs {

int spanIndex(int order, int cvCount, const double* knots, double t, int side) {
    return bspline::spanIndex(knots, order, cvCount, t, side);
}

void basisValues(int order, const double* spanKnots, double t, double* values) {
    const int p = order - 1;
    // Stack scratch spares low orders a heap allocation on each call.
    if (order <= bspline::kStackOrder) {
        double left[bspline::kStackOrder], right[bspline::kStackOrder];
        bspline::basisValues(spanKnots, p, t, values, left, right);
        return;
    }
    // Larger orders would overrun the fixed arrays, so both get order entries here.
    std::vector<double> left(static_cast<size_t>(order)), right(static_cast<size_t>(order));
    bspline::basisValues(spanKnots, p, t, values, left.data(), right.data());
}

}  // namespace gw::nurbs
