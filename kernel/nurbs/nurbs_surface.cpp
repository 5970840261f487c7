// Storage, queries and evaluation of NURBS surfaces. Knot edits and
// iso-curves live in nurbs_surface_edit.cpp.
#include "kernel/nurbs/nurbs_util.h"
#include "kernel/nurbs/nurbs_surface.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernel/nurbs/bspline_basis.h"

namespace gw {

using nurbs_util::allFinite;
using nurbs_util::coordinateScale;

namespace {

using bspline::kStackOrder;
using bspline::scratchSize;

// Multiplying before dividing keeps r a whole number after each step, since it then equals C(n - k
// + i, i). For n = 4, k = 2 it goes 1, 3, 6. With k = 0 the loop is skipped and the result is 1.
double binomial(int n, int k) {
    double r = 1;
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

// Position of d^m / du^(m-l) dv^l in the evaluate() output, m = k + l.
inline int partialIndex(int k, int l) {
    // Partials are grouped by total order m, and m (m + 1) / 2 entries come before group m. So
    // (0,0) goes to 0, (1,0) to 1, (0,1) to 2, (2,0) to 3, (1,1) to 4 and (0,2) to 5.
    const int m = k + l;
    return m * (m + 1) / 2 + l;
}

}  // namespace

// Any dimension other than 2 becomes 3, and negative orders or counts become 0. The knots start
// out all zero, so isValid() rejects the surface until a real knot vector is set.
NurbsSurface::NurbsSurface(int dimension, bool rational, int orderU, int orderV, int cvCountU, int cvCountV)
    : dim_(dimension == 2 ? 2 : 3),
      rational_(rational),
      order_{std::max(orderU, 0), std::max(orderV, 0)},
      cvCount_{std::max(cvCountU, 0), std::max(cvCountV, 0)} {
    // knotCount() is negative when orders and counts are tiny, for example 0 + 0 - 2 = -2, so it
    // is clamped before the conversion to size_t.
    for (int d = 0; d < 2; ++d) knots_[d].assign(size_t(std::max(knotCount(d), 0)), 0.0);
    const size_t n = size_t(cvCount_[0]) * size_t(cvCount_[1]);
    cv_.assign(n * size_t(cvSize()), 0.0);
    if (rational_)
        for (size_t i = 0; i < n; ++i) cv_[i * cvSize() + dim_] = 1.0;
}

// --- storage ---

Point3 NurbsSurface::cvPoint(int i, int j) const {
    double h[4];
    cvHomogeneous(i, j, h);
    // A zero weight has no Euclidean point, so the stored coordinates are returned undivided.
    // Callers that need real positions must check the weight first, as boundingBox() does.
    if (h[3] != 1.0 && h[3] != 0.0) return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
    return {h[0], h[1], h[2]};
}

// The result is widened to (x, y, z, w) whatever the storage: a 2-D surface gets z = 0 and a
// non-rational one w = 1. Indices are not checked here or in the other CV accessors.
void NurbsSurface::cvHomogeneous(int i, int j, double out[4]) const {
    const double* c = cv_.data() + (size_t(i) * cvCount_[1] + j) * cvSize();
    out[0] = c[0];
    out[1] = c[1];
    out[2] = dim_ == 3 ? c[2] : 0.0;
    out[3] = rational_ ? c[dim_] : 1.0;
}

double NurbsSurface::weight(int i, int j) const {
    return rational_ ? cv_[(size_t(i) * cvCount_[1] + j) * cvSize() + dim_] : 1.0;
}

void NurbsSurface::setCV(int i, int j, const Point3& p) {
    double* c = cv_.data() + (size_t(i) * cvCount_[1] + j) * cvSize();
    const double w = rational_ ? c[dim_] : 1.0;
    // Rational CVs are stored premultiplied, so the point is scaled by the weight already in
    // place. With weight 2, the point (1, 3, 0) is stored as (2, 6, 0, 2).
    for (int k = 0; k < dim_; ++k) c[k] = p[k] * w;
}

void NurbsSurface::setCVHomogeneous(int i, int j, const double hw[4]) {
    // A weight other than 1 cannot be held in non-rational storage, so the whole surface is
    // promoted first. This has to precede taking the pointer below, because promotion replaces cv_
    // and changes the CV stride.
    if (!rational_ && hw[3] != 1.0) makeRational();
    double* c = cv_.data() + (size_t(i) * cvCount_[1] + j) * cvSize();
    for (int k = 0; k < dim_; ++k) c[k] = hw[k];
    if (rational_) c[dim_] = hw[3];
}

bool NurbsSurface::makeRational() {
    if (rational_) return true;
    const size_t n = size_t(cvCount_[0]) * size_t(cvCount_[1]);
    const int s = dim_;
    std::vector<double> cv(n * (s + 1));
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < s; ++k) cv[i * (s + 1) + k] = cv_[i * s + k];
        cv[i * (s + 1) + s] = 1.0;
    }
    // cvSize() depends on rational_, so the widened array and the flag must change together.
    // Pointers into the old array are invalid from here on.
    cv_ = std::move(cv);
    rational_ = true;
    return true;
}

// --- queries ---

bool NurbsSurface::isValid() const {
    if (dim_ != 2 && dim_ != 3) return false;
    for (int dir = 0; dir < 2; ++dir) {
        const int o = order_[dir], n = cvCount_[dir], d = o - 1;
        const std::vector<double>& k = knots_[dir];
        // The size test comes before any indexing, so the knot reads below stay in range once it
        // has passed.
        if (o < 2 || n < o || int(k.size()) != knotCount(dir) || !allFinite(k)) return false;
        for (size_t i = 1; i < k.size(); ++i)
            if (k[i] < k[i - 1]) return false;
        // Non-empty end spans; no knot of multiplicity above the degree.
        if (!(k[d - 1] < k[d]) || !(k[n - 2] < k[n - 1])) return false;
        // Each pass measures one run of equal knots. A cubic with knots 0 0 0 1 1 1 passes with
        // runs of 3, while a fourth copy of either value would fail.
        for (size_t i = 0; i < k.size();) {
            size_t e = i;
            while (e < k.size() && k[e] == k[i]) ++e;
            if (int(e - i) > d) return false;
            i = e;
        }
    }
    if (cv_.size() != size_t(cvCount_[0]) * size_t(cvCount_[1]) * size_t(cvSize()) || !allFinite(cv_)) return false;
    // Strictly positive weights keep the denominator in evaluate() away from zero inside the
    // domain. The negated comparison also rejects NaN.
    if (rational_)
        for (int i = 0; i < cvCount_[0]; ++i)
            for (int j = 0; j < cvCount_[1]; ++j)
                if (!(weight(i, j) > 0)) return false;
    return true;
}

Interval NurbsSurface::domain(int dir) const {
    if (dir != 0 && dir != 1) return {};
    return nurbs_util::knotDomain(knots_[dir], order_[dir], cvCount_[dir]);
}

bool NurbsSurface::setDomain(int dir, double t0, double t1) {
    if (dir != 0 && dir != 1) return false;
    return nurbs_util::setKnotDomain(knots_[dir], domain(dir), t0, t1);
}

int NurbsSurface::spanCount(int dir) const { return std::max(int(spanVector(dir).size()) - 1, 0); }

std::vector<double> NurbsSurface::spanVector(int dir) const {
    std::vector<double> v;
    if (dir != 0 && dir != 1) return v;
    const int o = order_[dir], n = cvCount_[dir];
    const std::vector<double>& k = knots_[dir];
    if (o < 2 || n < o || int(k.size()) != knotCount(dir)) return v;
    // Only knots from the domain's start, index degree - 1, to its end, index n - 1, are visited,
    // and repeated knots add no span. For order 4 with knots 0 0 0 1 1 2 2 2 (n = 6) the result is
    // 0, 1, 2, which spanCount() reports as 2 spans.
    for (int i = o - 2; i < n - 1; ++i)
        if (k[i] < k[i + 1]) {
            if (v.empty()) v.push_back(k[i]);
            v.push_back(k[i + 1]);
        }
    return v;
}

// Periodic in dir, as for curves: the knots repeat with the domain's length
// and the last degree rows of CVs across dir repeat the first ones, so the
// surface is as smooth across the seam as anywhere else.
bool NurbsSurface::isPeriodic(int dir) const {
    if ((dir != 0 && dir != 1) || !isValid()) return false;
    const int d = order_[dir] - 1, n = cvCount_[dir];
    // With degree 1 and two CVs, the first and last rows could match only by coinciding, which
    // collapses the direction instead of closing it.
    if (d == 1 && n < 3) return false;
    // Both knots and CVs repeat after n - degree steps. A cubic with 7 CVs has shift 4, so CV rows
    // 4, 5, 6 must match rows 0, 1, 2, and each knot must lie one period below the knot four
    // places on.
    const int shift = n - d;
    const std::vector<double>& k = knots_[dir];
    const double period = k[n - 1] - k[d - 1];
    double kscale = period;
    // The tolerance grows with the largest knot as well as the period, because differences of
    // large knots lose digits. Knots near 1e6 with period 1 are compared to about 1e-6.
    for (double x : k) kscale = std::max(kscale, std::fabs(x));
    for (int i = 0; i + shift < knotCount(dir); ++i)
        if (!(std::fabs(k[i + shift] - k[i] - period) <= 1e-12 * kscale)) return false;
    const double ctol = 1e-12 * coordinateScale(boundingBox());
    const int m = cvCount_[1 - dir];
    for (int i = 0; i < d; ++i)
        for (int j = 0; j < m; ++j) {
            double a[4], b[4];
            if (dir == 0) {
                cvHomogeneous(i, j, a);
                cvHomogeneous(i + shift, j, b);
            } else {
                cvHomogeneous(j, i, a);
                cvHomogeneous(j, i + shift, b);
            }
            for (int c = 0; c < 4; ++c)
                if (!(std::fabs(a[c] - b[c]) <= ctol)) return false;
        }
    return true;
}

// --- evaluation ---

// The homogeneous partials A^(k,l) come from the tensor product of the two
// directions' basis derivatives (first contracting u, then v); the rational
// partials then follow from w S = A by the product rule:
//   S^(k,l) = (A^(k,l) - sum_{(i,j) != (0,0)} C(k,i) C(l,j) w^(i,j) S^(k-i,l-j)) / w.
bool NurbsSurface::evaluate(double u, double v, int derivatives, int side, Vector3* out) const {
    // On success out receives (derivatives + 1)(derivatives + 2) / 2 vectors in partialIndex()
    // order, and the caller must provide that room. Only sizes are checked here, not knot order or
    // the sign of the weights, so this is a weaker test than isValid().
    if (derivatives < 0 || !std::isfinite(u) || !std::isfinite(v)) return false;
    for (int dir = 0; dir < 2; ++dir)
        if (order_[dir] < 2 || cvCount_[dir] < order_[dir] || int(knots_[dir].size()) != knotCount(dir)) return false;
    const int cs = cvSize();
    if (cv_.size() != size_t(cvCount_[0]) * size_t(cvCount_[1]) * size_t(cs)) return false;

    const int ou = order_[0], ov = order_[1];
    const int pu = ou - 1, pv = ov - 1;
    // side chooses a quadrant around (u, v): 2 and 3 ask for the span below in u, 3 and 4 for the
    // span below in v. Side 4 therefore passes +1 for u and -1 for v, and any other value, 0
    // included, passes +1 for both.
    const int su = bspline::spanIndex(knots_[0].data(), ou, cvCount_[0], u, (side == 2 || side == 3) ? -1 : 1);
    const int sv = bspline::spanIndex(knots_[1].data(), ov, cvCount_[1], v, (side == 3 || side == 4) ? -1 : 1);
    // Polynomial partials vanish above the degree, so basis derivatives stop there. The rational
    // partials need not vanish, and the recurrence further down still produces them.
    const int nu = std::min(derivatives, pu), nv = std::min(derivatives, pv);

    // Scratch: basis derivatives per direction, the u-contracted rows and
    // the homogeneous partials (4 doubles each).
    const int om = std::max(ou, ov);
    const size_t need = size_t(ou) * ou + size_t(ov) * ov + size_t(scratchSize(om)) + size_t(ou) * ov * 4 +
                        size_t(ou) * ov * 4;
    // The factor 10 is the sum of the blocks above when both orders equal kStackOrder: 1 + 1 for
    // the basis tables and 4 + 4 for rows and partials. Larger needs go to the heap.
    constexpr size_t kStackDoubles = size_t(kStackOrder) * kStackOrder * 10 + size_t(scratchSize(kStackOrder));
    double stackBuf[kStackDoubles];
    std::vector<double> heapBuf;
    double* buf = stackBuf;
    if (need > kStackDoubles) {
        heapBuf.resize(need);
        buf = heapBuf.data();
    }
    double* derU = buf;                       // (nu + 1) x ou
    double* derV = derU + size_t(ou) * ou;    // (nv + 1) x ov
    double* scratch = derV + size_t(ov) * ov;
    double* rows = scratch + scratchSize(om);  // (nu + 1) x ov x 4
    double* hom = rows + size_t(ou) * ov * 4;  // (nu + 1) x (nv + 1) x 4

    const double* ku = knots_[0].data() + su;
    const double* kv = knots_[1].data() + sv;
    // Either branch leaves the plain basis values in the first row of derU, so the contraction
    // below reads both cases alike.
    if (nu == 0)
        bspline::basisValues(ku, pu, u, derU, scratch, scratch + ou);
    else
        bspline::basisDerivatives(ku, pu, u, nu, scratch, derU);
    if (nv == 0)
        bspline::basisValues(kv, pv, v, derV, scratch, scratch + ov);
    else
        bspline::basisDerivatives(kv, pv, v, nv, scratch, derV);

    const size_t rowStride = size_t(cvCount_[1]) * cs;
    // First CV of the ou x ov block that influences this span pair. Stepping by rowStride moves
    // along u, stepping by cs moves along v.
    const double* base = cv_.data() + size_t(su) * rowStride + size_t(sv) * cs;
    // Contracting u first leaves ov intermediate CVs per u derivative, which are then reused for
    // each v derivative. Slots beyond cs stay zero in acc.
    for (int k = 0; k <= nu; ++k) {
        const double* nk = derU + size_t(k) * ou;
        for (int b = 0; b < ov; ++b) {
            double acc[4] = {0, 0, 0, 0};
            const double* c = base + size_t(b) * cs;
            for (int a = 0; a < ou; ++a, c += rowStride)
                for (int x = 0; x < cs; ++x) acc[x] += nk[a] * c[x];
            std::copy_n(acc, 4, rows + (size_t(k) * ov + b) * 4);
        }
    }
    // Combinations with k + l above derivatives are left unfilled in hom. Nothing below reads
    // them, since each partial uses only terms with i <= k and j <= l.
    for (int k = 0; k <= nu; ++k)
        for (int l = 0; l <= nv && k + l <= derivatives; ++l) {
            const double* nl = derV + size_t(l) * ov;
            double acc[4] = {0, 0, 0, 0};
            for (int b = 0; b < ov; ++b) {
                const double* r = rows + (size_t(k) * ov + b) * 4;
                for (int x = 0; x < 4; ++x) acc[x] += nl[b] * r[x];
            }
            std::copy_n(acc, 4, hom + (size_t(k) * (nv + 1) + l) * 4);
        }

    // Homogeneous partial (k, l) as a vector and its weight; zero beyond the
    // degrees.
    const int wi = dim_;  // the weight's slot in the packed coordinates
    auto homVec = [&](int k, int l) -> Vector3 {
        if (k > nu || l > nv) return Vector3::zero();
        const double* h = hom + (size_t(k) * (nv + 1) + l) * 4;
        return {h[0], h[1], dim_ == 3 ? h[2] : 0.0};
    };
    auto homW = [&](int k, int l) -> double {
        if (k > nu || l > nv) return 0.0;
        return hom[(size_t(k) * (nv + 1) + l) * 4 + wi];
    };

    if (!rational_) {
        for (int m = 0; m <= derivatives; ++m)
            for (int l = 0; l <= m; ++l) out[partialIndex(m - l, l)] = homVec(m - l, l);
        return true;
    }
    const double w0 = homW(0, 0);
    // This test comes before the first write, so a failed evaluation leaves out untouched.
    if (w0 == 0.0 || !std::isfinite(w0)) return false;
    // Going up in total order matters, because each partial subtracts multiples of lower ones
    // already in out. For (1,0) this is S_u = (A_u - w_u S) / w; with A_u = 6, w_u = 1, S = 2 and
    // w = 2 it gives 2.
    for (int m = 0; m <= derivatives; ++m)
        for (int l = 0; l <= m; ++l) {
            const int k = m - l;
            Vector3 s = homVec(k, l);
            for (int i = 0; i <= std::min(k, nu); ++i) {
                const double bi = binomial(k, i);
                for (int j = 0; j <= std::min(l, nv); ++j) {
                    if (i == 0 && j == 0) continue;
                    s -= out[partialIndex(k - i, l - j)] * (bi * binomial(l, j) * homW(i, j));
                }
            }
            out[partialIndex(k, l)] = s / w0;
        }
    return true;
}

// --- editing ---

bool NurbsSurface::transform(const Xform& xf) {
    if (!xf.isFinite()) return false;
    // Any other bottom row counts as projective, even 0 0 0 2, which makes the surface rational
    // and doubles its weights.
    const bool affine = xf.m[3][0] == 0 && xf.m[3][1] == 0 && xf.m[3][2] == 0 && xf.m[3][3] == 1;
    const int nu = cvCount_[0], nv = cvCount_[1];
    // Results are collected here first, so a refusal part way through leaves the surface
    // unchanged.
    std::vector<double> h(size_t(nu) * nv * 4);
    bool anyPos = false, anyNeg = false;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            double c[4];
            cvHomogeneous(i, j, c);
            double* r = h.data() + (size_t(i) * nv + j) * 4;
            // The full matrix on (x*w, y*w, z*w, w) moves the Euclidean point
            // and, when affine, keeps the weight.
            for (int row = 0; row < 4; ++row)
                r[row] = xf.m[row][0] * c[0] + xf.m[row][1] * c[1] + xf.m[row][2] * c[2] + xf.m[row][3] * c[3];
            if (affine) r[3] = c[3];
            // A weight of zero or NaN reaches the last branch and refuses the transform.
            if (r[3] > 0)
                anyPos = true;
            else if (r[3] < 0)
                anyNeg = true;
            else
                return false;
        }
    if (!affine) {
        // Weights of mixed sign would send the surface through infinity; all
        // negative is the same surface with every homogeneous CV negated.
        if (anyPos && anyNeg) return false;
        if (anyNeg)
            for (double& x : h) x = -x;
        makeRational();
    }
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) setCVHomogeneous(i, j, h.data() + (size_t(i) * nv + j) * 4);
    return true;
}

// The box encloses the control points, so with positive weights it contains the surface but is
// usually larger than it. A CV array of the wrong size gives the default box.
BoundingBox NurbsSurface::boundingBox() const {
    BoundingBox box;
    if (cv_.size() != size_t(cvCount_[0]) * size_t(cvCount_[1]) * size_t(cvSize())) return box;
    for (int i = 0; i < cvCount_[0]; ++i)
        for (int j = 0; j < cvCount_[1]; ++j) {
            // Zero-weight CVs are skipped because cvPoint() would return their undivided
            // coordinates, which are not a position.
            if (rational_ && !(weight(i, j) != 0)) continue;
            box.grow(cvPoint(i, j));
        }
    return box;
}

bool NurbsSurface::nurbsForm(NurbsSurface& out) const {
    if (!isValid()) return false;
    out = *this;
    return true;
}

// Swaps the roles of u and v, so the new surface at (a, b) is the old one at (b, a). Applying it
// twice restores the original, which the knot edits rely on to run v edits as u edits.
bool NurbsSurface::transpose() {
    const int cs = cvSize();
    const int nu = cvCount_[0], nv = cvCount_[1];
    if (cv_.size() != size_t(nu) * size_t(nv) * size_t(cs)) return false;
    std::vector<double> cv(cv_.size());
    // In a 2 x 3 grid CV (0, 2) moves from slot 0 * 3 + 2 = 2 to slot 2 * 2 + 0 = 4. The counts
    // are swapped only afterwards, as both index formulas use the old ones.
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j)
            std::copy_n(cv_.data() + (size_t(i) * nv + j) * cs, cs, cv.data() + (size_t(j) * nu + i) * cs);
    cv_ = std::move(cv);
    std::swap(order_[0], order_[1]);
    std::swap(cvCount_[0], cvCount_[1]);
    std::swap(knots_[0], knots_[1]);
    return true;
}

bool NurbsSurface::reverse(int dir) {
    if (dir != 0 && dir != 1) return false;
    const int cs = cvSize();
    const int nu = cvCount_[0], nv = cvCount_[1];
    if (cv_.size() != size_t(nu) * size_t(nv) * size_t(cs)) return false;
    std::vector<double>& k = knots_[dir];
    // Reversing alone would leave the knots descending; negating them restores the order. Knots 0
    // 0 1 3 3 become -3 -3 -1 0 0, so a domain [a, b] turns into [-b, -a] and the point at t is
    // found at -t.
    std::reverse(k.begin(), k.end());
    for (double& x : k) x = -x;
    auto at = [&](int i, int j) { return cv_.begin() + std::ptrdiff_t((size_t(i) * nv + j) * cs); };
    if (dir == 0) {
        // CVs of one u index are contiguous, so a whole row is exchanged in one call, with the
        // start of the next row as its end. Along v the CVs are swapped singly within each row. A
        // middle row or CV stays in place.
        for (int i = 0, e = nu - 1; i < e; ++i, --e) std::swap_ranges(at(i, 0), at(i + 1, 0), at(e, 0));
    } else {
        for (int i = 0; i < nu; ++i)
            for (int j = 0, e = nv - 1; j < e; ++j, --e) std::swap_ranges(at(i, j), at(i, j + 1), at(i, e));
    }
    return true;
}

}  // namespace gw
