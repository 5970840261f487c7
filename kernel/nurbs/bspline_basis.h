// B-spline basis functions on one knot span, shared by curve and surface
// evaluation. Internal to kernel/nurbs: callers outside it use the curve and
// surface classes.
#pragma once

#include <algorithm>
#include <utility>

namespace gw::bspline {

// Evaluation keeps its scratch on the stack up to this order (degree 11, the
// highest degree the commands offer); higher orders fall back to the heap.
constexpr int kStackOrder = 12;

// Scratch doubles the basis-derivative routine needs for order o:
// ndu (o*o), left and right (o each), a (2*o), ders (o*o).
constexpr int scratchSize(int o) { return 2 * o * o + 4 * o; }

// Values of the degree + 1 basis functions that are non-zero on the span
// whose local knots start at kn (2 * degree values: the degree knots before
// the span's start and the degree knots from its end on). Written to n.
inline void basisValues(const double* kn, int p, double t, double* n, double* left, double* right) {
    n[0] = 1.0;
    for (int j = 1; j <= p; ++j) {
        left[j] = t - kn[p - j];
        right[j] = kn[p - 1 + j] - t;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            const double temp = n[r] / (right[r + 1] + left[j - r]);
            n[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        n[j] = saved;
    }
}

// Basis functions and their derivatives up to nd (nd <= p) on one span, as
// ders[k * (p + 1) + j]; kn as for basisValues. The triangular table keeps the
// knot differences so the derivative recurrences reuse them.
inline void basisDerivatives(const double* kn, int p, double t, int nd, double* scratch, double* ders) {
    const int o = p + 1;
    double* ndu = scratch;            // o * o
    double* left = ndu + o * o;       // o
    double* right = left + o;         // o
    double* a = right + o;            // 2 * o
    auto NDU = [ndu, o](int r, int c) -> double& { return ndu[r * o + c]; };

    NDU(0, 0) = 1.0;
    for (int j = 1; j <= p; ++j) {
        left[j] = t - kn[p - j];
        right[j] = kn[p - 1 + j] - t;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            NDU(j, r) = right[r + 1] + left[j - r];
            const double temp = NDU(r, j - 1) / NDU(j, r);
            NDU(r, j) = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        NDU(j, j) = saved;
    }
    for (int j = 0; j <= p; ++j) ders[j] = NDU(j, p);

    for (int r = 0; r <= p; ++r) {
        double* a1 = a;
        double* a2 = a + o;
        a1[0] = 1.0;
        for (int k = 1; k <= nd; ++k) {
            double d = 0.0;
            const int rk = r - k;
            const int pk = p - k;
            if (r >= k) {
                a2[0] = a1[0] / NDU(pk + 1, rk);
                d = a2[0] * NDU(rk, pk);
            }
            const int j1 = rk >= -1 ? 1 : -rk;
            const int j2 = (r - 1 <= pk) ? k - 1 : p - r;
            for (int j = j1; j <= j2; ++j) {
                a2[j] = (a1[j] - a1[j - 1]) / NDU(pk + 1, rk + j);
                d += a2[j] * NDU(rk + j, pk);
            }
            if (r <= pk) {
                a2[k] = -a1[k - 1] / NDU(pk + 1, r);
                d += a2[k] * NDU(r, pk);
            }
            ders[k * o + r] = d;
            std::swap(a1, a2);
        }
    }
    double f = p;
    for (int k = 1; k <= nd; ++k) {
        for (int j = 0; j <= p; ++j) ders[k * o + j] *= f;
        f *= (p - k);
    }
}

// Index of the span holding t in a stored knot vector (order + cvCount - 2
// knots): knot[span + order - 2] <= t < knot[span + order - 1]. side < 0
// takes the span on the left of a knot equal to t. Parameters outside the
// domain land in the end spans.
inline int spanIndex(const double* knots, int order, int cvCount, double t, int side) {
    const int d = order - 1;
    const int last = cvCount - order;
    // Breaks of the domain: knot[d - 1] .. knot[cvCount - 1].
    const double* b = knots + (d - 1);
    const double* e = knots + cvCount;
    const double* it = side < 0 ? std::lower_bound(b, e, t) : std::upper_bound(b, e, t);
    return std::clamp(int(it - b) - 1, 0, last);
}

}  // namespace gw::bspline
