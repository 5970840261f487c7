// B-spline basis functions for callers that fit or evaluate splines from
// raw knot vectors (stored convention: order + cvCount - 2 knots).
#pragma once

namespace gw::nurbs {

// Index of the span holding t: knots[span + order - 2] <= t <
// knots[span + order - 1], 0 <= span <= cvCount - order. side < 0 takes
// the span on the left of a knot equal to t; parameters outside the domain
// land in the end spans.
int spanIndex(int order, int cvCount, const double* knots, double t, int side = 0);
// The order basis values non-zero on that span at t, written to values;
// spanKnots is knots + span. Control point span + k has weight values[k].
void basisValues(int order, const double* spanKnots, double t, double* values);

}  // namespace gw::nurbs
