// Shape-keeping knot edits of NURBS surfaces (uniform knots, clamping, knot
// insertion, degree elevation) and iso-curves.
//
// A knot edit along one direction changes every row of CVs across it in
// the same way: the new CVs are combinations of the old ones whose
// coefficients depend on the knots alone. So the surface reuses the curve
// algorithms: the homogeneous coordinates of all the rows are packed, three
// at a time, into non-rational 3-D curves along the edited direction, each
// curve is edited, and the results are unpacked. Treating the homogeneous
// coordinates as plain coordinates is what keeps rational surfaces exact.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/nurbs/bspline_basis.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"

namespace gw {

namespace {

// Runs edit on the packed curves of a CV block of `rows` rows of `stride`
// doubles along the edited direction; on success the block, its knots,
// order and row count are replaced by the edited ones. Nothing changes when
// the edit refuses.
template <class Edit>
bool editRows(int& order, int& rows, std::vector<double>& knots, int stride, std::vector<double>& cv, Edit edit) {
    const int pieces = (stride + 2) / 3;
    std::vector<NurbsCurve> curves;
    curves.reserve(size_t(pieces));
    for (int p = 0; p < pieces; ++p) {
        NurbsCurve c(3, false, order, rows);
        c.knots() = knots;
        std::vector<double>& d = c.cvData();
        for (int i = 0; i < rows; ++i)
            for (int k = 0; k < 3; ++k) {
                const int col = 3 * p + k;
                d[size_t(i) * 3 + k] = col < stride ? cv[size_t(i) * stride + col] : 0.0;
            }
        if (!edit(c)) return false;
        curves.push_back(std::move(c));
    }
    const NurbsCurve& first = curves.front();
    const int n = first.cvCount();
    std::vector<double> out(size_t(n) * stride);
    for (int p = 0; p < pieces; ++p) {
        const std::vector<double>& d = curves[size_t(p)].cvData();
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                const int col = 3 * p + k;
                if (col < stride) out[size_t(i) * stride + col] = d[size_t(i) * 3 + k];
            }
    }
    order = first.order();
    rows = n;
    knots = first.knots();
    cv = std::move(out);
    return true;
}

}  // namespace

bool NurbsSurface::makeClampedUniformKnotVector(int dir, double delta) {
    if ((dir != 0 && dir != 1) || !(delta > 0) || !std::isfinite(delta)) return false;
    const int o = order_[dir], n = cvCount_[dir], d = o - 1;
    if (o < 2 || n < o) return false;
    // degree copies of 0, the interior steps, degree copies of the end.
    knots_[dir].resize(size_t(knotCount(dir)));
    for (int i = 0; i < knotCount(dir); ++i) knots_[dir][i] = double(std::clamp(i - d + 1, 0, n - d)) * delta;
    return true;
}

bool NurbsSurface::makePeriodicUniformKnotVector(int dir, double delta) {
    if ((dir != 0 && dir != 1) || !(delta > 0) || !std::isfinite(delta)) return false;
    const int o = order_[dir], n = cvCount_[dir], d = o - 1;
    if (o < 2 || n < o) return false;
    // Knot d - 1, the domain's start, sits at 0.
    knots_[dir].resize(size_t(knotCount(dir)));
    for (int i = 0; i < knotCount(dir); ++i) knots_[dir][i] = double(i - d + 1) * delta;
    return true;
}

bool NurbsSurface::clampEnd(int dir, int end) {
    if ((dir != 0 && dir != 1) || end < 0 || end > 2 || !isValid()) return false;
    if (dir == 1) {
        transpose();
        const bool ok = clampEnd(0, end);
        transpose();
        return ok;
    }
    return editRows(order_[0], cvCount_[0], knots_[0], cvCount_[1] * cvSize(), cv_,
                    [end](NurbsCurve& c) { return c.clampEnd(end); });
}

bool NurbsSurface::insertKnot(int dir, double t, int multiplicity) {
    if ((dir != 0 && dir != 1) || !isValid()) return false;
    if (dir == 1) {
        transpose();
        const bool ok = insertKnot(0, t, multiplicity);
        transpose();
        return ok;
    }
    return editRows(order_[0], cvCount_[0], knots_[0], cvCount_[1] * cvSize(), cv_,
                    [t, multiplicity](NurbsCurve& c) { return c.insertKnot(t, multiplicity); });
}

bool NurbsSurface::increaseDegree(int dir, int desiredDegree) {
    if ((dir != 0 && dir != 1) || !isValid()) return false;
    if (desiredDegree == degree(dir)) return true;
    if (dir == 1) {
        transpose();
        const bool ok = increaseDegree(0, desiredDegree);
        transpose();
        return ok;
    }
    return editRows(order_[0], cvCount_[0], knots_[0], cvCount_[1] * cvSize(), cv_,
                    [desiredDegree](NurbsCurve& c) { return c.increaseDegree(desiredDegree); });
}

bool NurbsSurface::isoCurve(int dir, double c, NurbsCurve& out) const {
    if ((dir != 0 && dir != 1) || !std::isfinite(c) || !isValid()) return false;
    // The curve runs along dir; the basis of the other direction at c
    // combines each line of CVs across it into one curve CV.
    const int across = 1 - dir;
    const int o = order_[across], p = o - 1;
    const int span = bspline::spanIndex(knots_[across].data(), o, cvCount_[across], c, 0);
    std::vector<double> basis(size_t(3) * o);
    bspline::basisValues(knots_[across].data() + span, p, c, basis.data(), basis.data() + o, basis.data() + 2 * o);

    NurbsCurve curve(dim_, rational_, order_[dir], cvCount_[dir]);
    curve.knots() = knots_[dir];
    for (int i = 0; i < cvCount_[dir]; ++i) {
        double h[4] = {0, 0, 0, 0};
        for (int b = 0; b < o; ++b) {
            double cvh[4];
            if (dir == 0)
                cvHomogeneous(i, span + b, cvh);
            else
                cvHomogeneous(span + b, i, cvh);
            for (int x = 0; x < 4; ++x) h[x] += basis[size_t(b)] * cvh[x];
        }
        if (!rational_) h[3] = 1.0;
        curve.setCVHomogeneous(i, h);
    }
    out = std::move(curve);
    return true;
}

}  // namespace gw
