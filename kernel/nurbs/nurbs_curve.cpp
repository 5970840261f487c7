// Storage, queries and evaluation of NURBS curves. Knot insertion, degree
// elevation and the other shape-keeping edits live in nurbs_curve_edit.cpp.
#include "kernel/nurbs/nurbs_util.h"
#include "kernel/nurbs/nurbs_curve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernel/nurbs/bspline_basis.h"

namespace gw {

using nurbs_util::allFinite;
using nurbs_util::coordinateScale;

namespace {

using bspline::basisDerivatives;
using bspline::basisValues;
using bspline::kStackOrder;
using bspline::scratchSize;

// Point evaluation is the hot path of tessellation and closest-point
// searches; the usual degrees get loops the compiler can unroll. kn as for
// basisValues, cv the span's first CV.
template <int P>
Point3 pointOnSpan(const double* kn, const double* cv, int dim, bool rational, double t) {
    double n[P + 1], left[P + 1], right[P + 1];
    basisValues(kn, P, t, n, left, right);
    double x = 0, y = 0, z = 0, w = 0;
    if (dim == 3 && !rational) {
        for (int j = 0; j <= P; ++j) {
            x += n[j] * cv[3 * j];
            y += n[j] * cv[3 * j + 1];
            z += n[j] * cv[3 * j + 2];
        }
        return {x, y, z};
    }
    const int cs = dim + (rational ? 1 : 0);
    for (int j = 0; j <= P; ++j) {
        const double* c = cv + j * cs;
        x += n[j] * c[0];
        y += n[j] * c[1];
        if (dim == 3) z += n[j] * c[2];
        if (rational) w += n[j] * c[dim];
    }
    if (!rational) return {x, y, z};
    if (w == 0.0) return Point3{};
    return {x / w, y / w, z / w};
}

}  // namespace

NurbsCurve::NurbsCurve(int dimension, bool rational, int order, int cvCount)
    : dim_(dimension == 2 ? 2 : 3), rational_(rational), order_(std::max(order, 0)), cvCount_(std::max(cvCount, 0)) {
    knots_.assign(size_t(std::max(order_ + cvCount_ - 2, 0)), 0.0);
    cv_.assign(size_t(cvCount_) * size_t(cvSize()), 0.0);
    if (rational_)
        for (int i = 0; i < cvCount_; ++i) cv_[size_t(i) * cvSize() + dim_] = 1.0;
}

bool NurbsCurve::makeClampedUniform(NurbsCurve& out, int dimension, int order, const std::vector<Point3>& points,
                                    double knotDelta) {
    const int n = int(points.size());
    if (order < 2 || n < order || !(knotDelta > 0) || !std::isfinite(knotDelta)) return false;
    if (dimension != 2 && dimension != 3) return false;
    NurbsCurve c(dimension, false, order, n);
    const int d = order - 1;
    const int k = c.knotCount();
    // degree copies of 0, then the interior steps, then degree copies of the end.
    for (int i = 0; i < k; ++i) c.knots_[i] = double(std::clamp(i - d + 1, 0, n - d)) * knotDelta;
    for (int i = 0; i < n; ++i) c.setCV(i, points[i]);
    out = std::move(c);
    return true;
}

bool NurbsCurve::makePeriodicUniform(NurbsCurve& out, int dimension, int order, const std::vector<Point3>& points,
                                     double knotDelta) {
    const int p = int(points.size());
    // As many distinct points as the order keeps the loop from folding onto
    // itself; fewer gives a curve that retraces its own CVs.
    if (order < 2 || p < order || !(knotDelta > 0) || !std::isfinite(knotDelta)) return false;
    if (dimension != 2 && dimension != 3) return false;
    const int d = order - 1;
    NurbsCurve c(dimension, false, order, p + d);
    // Knot d - 1 (the domain's start) sits at 0.
    for (int i = 0; i < c.knotCount(); ++i) c.knots_[i] = double(i - d + 1) * knotDelta;
    for (int i = 0; i < p + d; ++i) c.setCV(i, points[i % p]);
    out = std::move(c);
    return true;
}

// --- storage ---

int NurbsCurve::knotMultiplicity(int i) const {
    const int k = int(knots_.size());
    if (i < 0 || i >= k) return 0;
    int lo = i, hi = i;
    while (lo > 0 && knots_[lo - 1] == knots_[i]) --lo;
    while (hi + 1 < k && knots_[hi + 1] == knots_[i]) ++hi;
    return hi - lo + 1;
}

double NurbsCurve::grevilleAbscissa(int i) const {
    const int d = degree();
    if (d < 1 || i < 0 || i >= cvCount_ || int(knots_.size()) < i + d) return 0.0;
    double s = 0;
    for (int k = i; k < i + d; ++k) s += knots_[size_t(k)];
    // Equal knots average to themselves exactly, so clamped ends land on
    // the domain's ends.
    return knots_[size_t(i)] == knots_[size_t(i + d - 1)] ? knots_[size_t(i)] : s / d;
}

std::vector<double> NurbsCurve::grevilleAbscissae() const {
    std::vector<double> g;
    g.reserve(size_t(std::max(cvCount_, 0)));
    for (int i = 0; i < cvCount_; ++i) g.push_back(grevilleAbscissa(i));
    return g;
}

Point3 NurbsCurve::cvPoint(int i) const {
    double h[4];
    cvHomogeneous(i, h);
    if (h[3] != 1.0 && h[3] != 0.0) return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
    return {h[0], h[1], h[2]};
}

void NurbsCurve::cvHomogeneous(int i, double out[4]) const {
    const double* c = cv_.data() + size_t(i) * cvSize();
    out[0] = c[0];
    out[1] = c[1];
    out[2] = dim_ == 3 ? c[2] : 0.0;
    out[3] = rational_ ? c[dim_] : 1.0;
}

double NurbsCurve::weight(int i) const { return rational_ ? cv_[size_t(i) * cvSize() + dim_] : 1.0; }

void NurbsCurve::setCV(int i, const Point3& p) {
    double* c = cv_.data() + size_t(i) * cvSize();
    const double w = rational_ ? c[dim_] : 1.0;
    for (int k = 0; k < dim_; ++k) c[k] = p[k] * w;
}

void NurbsCurve::setCVHomogeneous(int i, const double hw[4]) {
    if (!rational_ && hw[3] != 1.0) makeRational();
    double* c = cv_.data() + size_t(i) * cvSize();
    for (int k = 0; k < dim_; ++k) c[k] = hw[k];
    if (rational_) c[dim_] = hw[3];
}

bool NurbsCurve::makeRational() {
    if (rational_) return true;
    const int s = dim_;
    std::vector<double> cv(size_t(cvCount_) * (s + 1));
    for (int i = 0; i < cvCount_; ++i) {
        for (int k = 0; k < s; ++k) cv[size_t(i) * (s + 1) + k] = cv_[size_t(i) * s + k];
        cv[size_t(i) * (s + 1) + s] = 1.0;
    }
    cv_ = std::move(cv);
    rational_ = true;
    return true;
}

bool NurbsCurve::makeNonRational() {
    if (!rational_) return true;
    const int s = dim_ + 1;
    for (int i = 0; i < cvCount_; ++i)
        if (!(std::fabs(cv_[size_t(i) * s + dim_] - 1.0) <= 1e-14)) return false;
    std::vector<double> cv(size_t(cvCount_) * dim_);
    for (int i = 0; i < cvCount_; ++i) {
        const double w = cv_[size_t(i) * s + dim_];
        for (int k = 0; k < dim_; ++k) cv[size_t(i) * dim_ + k] = cv_[size_t(i) * s + k] / w;
    }
    cv_ = std::move(cv);
    rational_ = false;
    return true;
}

// --- queries ---

bool NurbsCurve::isValid() const {
    if (dim_ != 2 && dim_ != 3) return false;
    if (order_ < 2 || cvCount_ < order_) return false;
    if (int(knots_.size()) != knotCount() || cv_.size() != size_t(cvCount_) * size_t(cvSize())) return false;
    if (!allFinite(knots_) || !allFinite(cv_)) return false;
    const int d = degree();
    for (size_t i = 1; i < knots_.size(); ++i)
        if (knots_[i] < knots_[i - 1]) return false;
    // The first and last spans of the domain must not be empty, so a run of
    // equal knots at an end never exceeds the degree either.
    if (!(knots_[d - 1] < knots_[d]) || !(knots_[cvCount_ - 2] < knots_[cvCount_ - 1])) return false;
    // A knot of multiplicity above the degree breaks the curve apart.
    for (int i = 0; i < knotCount();) {
        const int m = knotMultiplicity(i);
        if (m > d) return false;
        i += m;
    }
    if (rational_)
        for (int i = 0; i < cvCount_; ++i)
            if (!(weight(i) > 0)) return false;
    return true;
}

Interval NurbsCurve::domain() const { return nurbs_util::knotDomain(knots_, order_, cvCount_); }

bool NurbsCurve::setDomain(double t0, double t1) {
    return nurbs_util::setKnotDomain(knots_, domain(), t0, t1);
}

int NurbsCurve::spanCount() const {
    if (order_ < 2 || cvCount_ < order_ || int(knots_.size()) != knotCount()) return 0;
    int count = 0;
    for (int i = order_ - 2; i < cvCount_ - 1; ++i)
        if (knots_[i] < knots_[i + 1]) ++count;
    return count;
}

std::vector<double> NurbsCurve::spanVector() const {
    std::vector<double> v;
    if (spanCount() == 0) return v;
    v.push_back(knots_[order_ - 2]);
    for (int i = order_ - 2; i < cvCount_ - 1; ++i)
        if (knots_[i] < knots_[i + 1]) v.push_back(knots_[i + 1]);
    return v;
}

// Periodic means the curve continues across its seam as if the CV list
// wrapped around: the last degree CVs repeat the first degree ones and the
// knots are periodic with the domain's length T, knot[i + cvCount - degree] =
// knot[i] + T for every index where both exist (so the spacing just before the
// domain's start matches the spacing before its end, and likewise after). Such
// a curve is as smooth at the seam as everywhere else. A degree-1 curve
// qualifies when it has at least three CVs and its first and last coincide.
bool NurbsCurve::isPeriodic() const {
    if (!isValid()) return false;
    const int d = degree();
    const int n = cvCount_;
    if (d == 1 && n < 3) return false;
    const int shift = n - d;
    const double period = knots_[n - 1] - knots_[d - 1];
    double kscale = period;
    for (double k : knots_) kscale = std::max(kscale, std::fabs(k));
    const double ktol = 1e-12 * kscale;
    for (int i = 0; i + shift < knotCount(); ++i)
        if (!(std::fabs(knots_[i + shift] - knots_[i] - period) <= ktol)) return false;
    const double ctol = 1e-12 * coordinateScale(boundingBox());
    for (int i = 0; i < d; ++i) {
        double a[4], b[4];
        cvHomogeneous(i, a);
        cvHomogeneous(i + shift, b);
        for (int k = 0; k < 4; ++k)
            if (!(std::fabs(a[k] - b[k]) <= ctol)) return false;
    }
    return true;
}

bool NurbsCurve::isClosed() const {
    if (!isValid()) return false;
    const Interval dom = domain();
    const Point3 a = pointAt(dom.t0);
    const Point3 b = pointAt(dom.t1);
    const double tol = 1e-12 * coordinateScale(boundingBox());
    if (!(distance(a, b) <= tol)) return false;
    // A curve that never leaves its start is a point, not a closed curve.
    for (double s : {0.25, 0.5, 0.75})
        if (distance(pointAt(dom.parameterAt(s)), a) > tol) return true;
    return false;
}

bool NurbsCurve::isClamped(int end) const {
    if (order_ < 2 || cvCount_ < order_ || int(knots_.size()) != knotCount()) return false;
    const int d = degree();
    const bool start = knots_[0] == knots_[d - 1];
    const bool finish = knots_[cvCount_ - 1] == knots_[knotCount() - 1];
    switch (end) {
        case 0: return start;
        case 1: return finish;
        default: return start && finish;
    }
}

// --- evaluation ---

int NurbsCurve::spanIndex(double t, int side) const {
    return bspline::spanIndex(knots_.data(), order_, cvCount_, t, side);
}

bool NurbsCurve::evaluate(double t, int derivatives, int side, Vector3* out) const {
    if (order_ < 2 || cvCount_ < order_ || derivatives < 0 || !std::isfinite(t)) return false;
    if (int(knots_.size()) != knotCount() || cv_.size() != size_t(cvCount_) * size_t(cvSize())) return false;
    const int p = degree();
    const int o = order_;
    // side 0 evaluates from the right, except at the domain's end where
    // the clamp in spanIndex picks the last span anyway.
    const int span = spanIndex(t, side);
    const double* kn = knots_.data() + span;
    const int cs = cvSize();
    const double* cv = cv_.data() + size_t(span) * cs;
    const int nd = std::min(derivatives, p);

    double stackBuf[kStackOrder * kStackOrder + scratchSize(kStackOrder)];
    std::vector<double> heapBuf;
    double* ders = stackBuf;
    if (o > kStackOrder) {
        heapBuf.resize(size_t(o) * o + size_t(scratchSize(o)));
        ders = heapBuf.data();
    }
    double* scratch = ders + size_t(nd + 1) * o;

    if (nd == 0)
        basisValues(kn, p, t, ders, scratch, scratch + o);
    else
        basisDerivatives(kn, p, t, nd, scratch, ders);

    // Homogeneous derivatives A^(k) (weights last), k <= nd.
    double hom[kStackOrder][4] = {};
    std::vector<double> heapHom;
    double* h = &hom[0][0];
    if (nd + 1 > kStackOrder) {
        heapHom.resize(size_t(nd + 1) * 4);
        h = heapHom.data();
    }
    for (int k = 0; k <= nd; ++k) {
        const double* nk = ders + size_t(k) * o;
        double x = 0, y = 0, z = 0, w = 0;
        if (dim_ == 3) {
            if (rational_)
                for (int j = 0; j < o; ++j) {
                    const double* c = cv + size_t(j) * 4;
                    x += nk[j] * c[0]; y += nk[j] * c[1]; z += nk[j] * c[2]; w += nk[j] * c[3];
                }
            else
                for (int j = 0; j < o; ++j) {
                    const double* c = cv + size_t(j) * 3;
                    x += nk[j] * c[0]; y += nk[j] * c[1]; z += nk[j] * c[2];
                }
        } else {
            for (int j = 0; j < o; ++j) {
                const double* c = cv + size_t(j) * cs;
                x += nk[j] * c[0]; y += nk[j] * c[1];
                if (rational_) w += nk[j] * c[2];
            }
        }
        double* hk = h + size_t(k) * 4;
        hk[0] = x; hk[1] = y; hk[2] = z; hk[3] = w;
    }

    if (!rational_) {
        for (int k = 0; k <= nd; ++k) out[k] = {h[k * 4], h[k * 4 + 1], h[k * 4 + 2]};
        for (int k = nd + 1; k <= derivatives; ++k) out[k] = Vector3::zero();
        return true;
    }

    // Quotient rule: C^(k) = (A^(k) - sum_{i=1..k} C(k,i) w^(i) C^(k-i)) / w.
    // The homogeneous derivatives vanish beyond the degree, the rational ones
    // need not, so every requested order is computed.
    const double w0 = h[3];
    if (w0 == 0.0 || !std::isfinite(w0)) return false;
    for (int k = 0; k <= derivatives; ++k) {
        Vector3 v = k <= nd ? Vector3{h[k * 4], h[k * 4 + 1], h[k * 4 + 2]} : Vector3::zero();
        double binom = 1.0;
        for (int i = 1; i <= std::min(k, nd); ++i) {
            binom = binom * (k - i + 1) / i;
            v -= out[k - i] * (binom * h[i * 4 + 3]);
        }
        out[k] = v / w0;
    }
    return true;
}

Point3 NurbsCurve::pointAt(double t) const {
    const bool ok = order_ >= 2 && cvCount_ >= order_ && std::isfinite(t) && int(knots_.size()) == knotCount() &&
                    cv_.size() == size_t(cvCount_) * size_t(cvSize());
    if (!ok) return Point3{};
    const int span = spanIndex(t, 0);
    const double* kn = knots_.data() + span;
    const double* cv = cv_.data() + size_t(span) * cvSize();
    switch (order_) {
        case 2: return pointOnSpan<1>(kn, cv, dim_, rational_, t);
        case 3: return pointOnSpan<2>(kn, cv, dim_, rational_, t);
        case 4: return pointOnSpan<3>(kn, cv, dim_, rational_, t);
        case 5: return pointOnSpan<4>(kn, cv, dim_, rational_, t);
        case 6: return pointOnSpan<5>(kn, cv, dim_, rational_, t);
        default: break;
    }
    Vector3 v;
    if (!evaluate(t, 0, 0, &v)) return Point3{};
    return Point3(v);
}

// --- editing ---

bool NurbsCurve::reverse() {
    const int k = int(knots_.size());
    std::reverse(knots_.begin(), knots_.end());
    for (int i = 0; i < k; ++i) knots_[i] = -knots_[i];
    const int cs = cvSize();
    for (int i = 0, j = cvCount_ - 1; i < j; ++i, --j)
        std::swap_ranges(cv_.begin() + std::ptrdiff_t(i) * cs, cv_.begin() + std::ptrdiff_t(i + 1) * cs,
                         cv_.begin() + std::ptrdiff_t(j) * cs);
    return true;
}

bool NurbsCurve::transform(const Xform& xf) {
    if (!xf.isFinite()) return false;
    const bool affine = xf.m[3][0] == 0 && xf.m[3][1] == 0 && xf.m[3][2] == 0 && xf.m[3][3] == 1;
    const int n = cvCount_;
    std::vector<double> h(size_t(n) * 4);
    for (int i = 0; i < n; ++i) {
        double c[4];
        cvHomogeneous(i, c);
        double* r = h.data() + size_t(i) * 4;
        // Acting on (x*w, y*w, z*w, w) with the full matrix moves the
        // Euclidean point by the transform and keeps the weight when affine.
        for (int row = 0; row < 4; ++row)
            r[row] = xf.m[row][0] * c[0] + xf.m[row][1] * c[1] + xf.m[row][2] * c[2] + xf.m[row][3] * c[3];
        if (affine) r[3] = c[3];
    }
    if (!affine) {
        // Weights of mixed sign would send the curve through infinity; all
        // negative is the same curve with every homogeneous CV negated.
        bool anyPos = false, anyNeg = false;
        for (int i = 0; i < n; ++i) {
            const double w = h[size_t(i) * 4 + 3];
            if (w > 0) anyPos = true;
            else if (w < 0) anyNeg = true;
            else return false;
        }
        if (anyPos && anyNeg) return false;
        if (anyNeg)
            for (double& v : h) v = -v;
        if (!makeRational()) return false;
    }
    // A planar curve keeps its x and y; a transform that lifts it out of its
    // plane is the caller's to avoid.
    for (int i = 0; i < n; ++i) setCVHomogeneous(i, h.data() + size_t(i) * 4);
    return true;
}

BoundingBox NurbsCurve::boundingBox() const {
    BoundingBox box;
    for (int i = 0; i < cvCount_; ++i) {
        if (rational_ && !(weight(i) != 0)) continue;
        box.grow(cvPoint(i));
    }
    return box;
}

}  // namespace gw

namespace gw {

bool NurbsCurve::nurbsForm(NurbsCurve& out) const {
    if (!isValid()) return false;
    out = *this;
    return true;
}

bool NurbsCurve::setStartPoint(const Point3& p) {
    if (!isValid() || !p.isFinite() || !clampEnd(0)) return false;
    setCV(0, p);
    return true;
}

bool NurbsCurve::setEndPoint(const Point3& p) {
    if (!isValid() || !p.isFinite() || !clampEnd(1)) return false;
    setCV(cvCount_ - 1, p);
    return true;
}

}  // namespace gw
