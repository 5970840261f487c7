// Shape-preserving edits of NURBS curves: knot insertion, degree elevation,
// clamping, trimming, splitting, joining and extension.
//
// Every edit works on the homogeneous CVs, so rational curves keep their
// shape exactly (up to rounding). Internally the curve is held with its full
// knot vector (the stored knots plus one phantom knot at each end); the
// phantom knots never influence the curve on its domain, so their values are
// only kept tidy, never relied on.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "kernel/nurbs/nurbs_curve.h"

namespace gw {

namespace {

// Degree elevation allocates (degree increase) CVs per span; an absurd
// request from outside input must not exhaust memory.
constexpr int kMaxDegree = 64;

struct Spline {
    int dim = 3;
    bool rational = false;
    int p = 0;                  // degree
    std::vector<double> U;      // full knot vector: n + p + 1 values
    std::vector<double> P;      // n * cs homogeneous CV coordinates

    int cs() const { return dim + (rational ? 1 : 0); }
    int n() const { return int(P.size()) / cs(); }
    double* cv(int i) { return P.data() + size_t(i) * cs(); }
    const double* cv(int i) const { return P.data() + size_t(i) * cs(); }
    double start() const { return U[p]; }
    double end() const { return U[n()]; }
};

Spline load(const NurbsCurve& c) {
    Spline s;
    s.dim = c.dimension();
    s.rational = c.isRational();
    s.p = c.degree();
    const std::vector<double>& k = c.knots();
    s.U.reserve(k.size() + 2);
    s.U.push_back(k.front());
    s.U.insert(s.U.end(), k.begin(), k.end());
    s.U.push_back(k.back());
    s.P = c.cvData();
    return s;
}

// Knots equal to u, phantom knots excluded.
int copiesOf(const Spline& s, double u) {
    return int(std::count(s.U.begin() + 1, s.U.end() - 1, u));
}

// Span k (U[k] <= u <= U[k+1], p <= k < n) for an insertion at u, the new
// knot going after any existing copies (right side) or before them (left).
int insertionSpan(const Spline& s, double u, bool leftSide) {
    const auto b = s.U.begin() + s.p;
    const auto e = s.U.begin() + s.n() + 1;
    const auto it = leftSide ? std::lower_bound(b, e, u) : std::upper_bound(b, e, u);
    return std::clamp(int(it - s.U.begin()) - 1, s.p, s.n() - 1);
}

// One Boehm insertion of u into span k. Valid for any u in [U[k], U[k+1]],
// including the span's ends, which is what clamping needs.
void insertAt(Spline& s, double u, int k) {
    const int p = s.p, cs = s.cs(), n = s.n();
    std::vector<double> Q(size_t(n + 1) * cs);
    for (int i = 0; i <= n; ++i) {
        double* q = Q.data() + size_t(i) * cs;
        if (i <= k - p) {
            std::copy_n(s.cv(i), cs, q);
        } else if (i >= k + 1) {
            std::copy_n(s.cv(i - 1), cs, q);
        } else {
            const double a = (u - s.U[i]) / (s.U[i + p] - s.U[i]);
            const double* pi = s.cv(i);
            const double* pm = s.cv(i - 1);
            for (int c = 0; c < cs; ++c) q[c] = a * pi[c] + (1 - a) * pm[c];
        }
    }
    s.P = std::move(Q);
    s.U.insert(s.U.begin() + k + 1, u);
}

// Raises the multiplicity of u to the degree, inserting on the given side of
// existing copies.
void saturate(Spline& s, double u, bool leftSide) {
    for (int m = copiesOf(s, u); m < s.p; ++m) insertAt(s, u, insertionSpan(s, u, leftSide));
}

// Makes u (in [start, end)) the clamped start of the curve, dropping what
// lies before it.
void cutStart(Spline& s, double u) {
    saturate(s, u, false);
    const int last = int(std::find(s.U.rbegin() + 1, s.U.rend(), u).base() - s.U.begin()) - 1;
    const int j = last - s.p + 1;  // first of the p copies; CV j-1 is the point at u
    s.P.erase(s.P.begin(), s.P.begin() + size_t(j - 1) * s.cs());
    s.U.erase(s.U.begin(), s.U.begin() + (j - 1));
    s.U[0] = u;
}

// Makes u (in (start, end]) the clamped end of the curve, dropping what
// lies after it.
void cutEnd(Spline& s, double u) {
    saturate(s, u, true);
    const int m = int(std::find(s.U.begin() + 1, s.U.end(), u) - s.U.begin());  // CV m-1 is the point at u
    s.P.resize(size_t(m) * s.cs());
    s.U.resize(size_t(m + s.p));
    s.U.push_back(u);
}

// Removes one copy of the knot whose last copy sits at full index r, on the
// understanding that the curve allows it exactly (as after degree elevation
// of a Bezier decomposition). Solving from both ends toward the middle keeps
// the divisions away from the small factors each one-sided sweep meets.
void removeKnotOnce(Spline& s, int r) {
    const int q = s.p, cs = s.cs(), n = s.n();
    const double u = s.U[r];
    const int m = copiesOf(s, u);
    std::vector<double> Ub(s.U);
    Ub.erase(Ub.begin() + r);
    const int k = r - 1;
    const int lo = k - q + 1, hi = k - m;  // CVs lo..hi are unknown
    std::vector<double> P(size_t(n - 1) * cs);
    auto out = [&](int i) { return P.data() + size_t(i) * cs; };
    for (int i = 0; i < lo; ++i) std::copy_n(s.cv(i), cs, out(i));
    for (int i = hi + 1; i < n - 1; ++i) std::copy_n(s.cv(i + 1), cs, out(i));
    // With no unknowns (a knot of full multiplicity) the joint CV just goes.
    if (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        for (int i = lo; i <= mid; ++i) {
            const double a = (u - Ub[i]) / (Ub[i + q] - Ub[i]);
            for (int c = 0; c < cs; ++c) out(i)[c] = (s.cv(i)[c] - (1 - a) * out(i - 1)[c]) / a;
        }
        for (int i = hi + 1; i >= mid + 2; --i) {
            const double a = (u - Ub[i]) / (Ub[i + q] - Ub[i]);
            for (int c = 0; c < cs; ++c) out(i - 1)[c] = (s.cv(i)[c] - a * out(i)[c]) / (1 - a);
        }
    }
    s.P = std::move(P);
    s.U = std::move(Ub);
}

// Raises the degree to q without changing the shape. The curve comes back
// clamped at both ends; each interior knot keeps its continuity, so its
// multiplicity rises by the degree increase.
void elevate(Spline& s, int q) {
    const int p = s.p, t = q - p, cs = s.cs();
    if (t <= 0) return;
    const double a = s.start(), b = s.end();
    cutEnd(s, b);
    cutStart(s, a);

    // Interior breaks with their multiplicities before the split into
    // Bezier pieces.
    std::vector<std::pair<double, int>> breaks;
    for (int i = p + 1; i < s.n();) {
        const double u = s.U[i];
        const int m = copiesOf(s, u);
        breaks.emplace_back(u, m);
        i += m;
    }
    for (const auto& br : breaks) saturate(s, br.first, false);

    // Elevate each Bezier piece; neighbours share their joint CV, which
    // elevation leaves in place.
    const int pieces = int(breaks.size()) + 1;
    std::vector<double> coef(size_t(q + 1) * (p + 1), 0.0);
    auto binom = [](int nn, int kk) {
        double r = 1;
        for (int i = 1; i <= kk; ++i) r = r * (nn - kk + i) / i;
        return r;
    };
    for (int i = 0; i <= q; ++i)
        for (int j = std::max(0, i - t); j <= std::min(p, i); ++j)
            coef[size_t(i) * (p + 1) + j] = binom(p, j) * binom(t, i - j) / binom(q, i);
    std::vector<double> P(size_t(pieces * q + 1) * cs, 0.0);
    for (int e = 0; e < pieces; ++e) {
        for (int i = 0; i <= q; ++i) {
            double* d = P.data() + size_t(e * q + i) * cs;
            std::fill_n(d, cs, 0.0);
            for (int j = std::max(0, i - t); j <= std::min(p, i); ++j) {
                const double f = coef[size_t(i) * (p + 1) + j];
                const double* src = s.cv(e * p + j);
                for (int c = 0; c < cs; ++c) d[c] += f * src[c];
            }
        }
    }
    std::vector<double> U(size_t(q + 1), a);
    for (const auto& br : breaks) U.insert(U.end(), size_t(q), br.first);
    U.insert(U.end(), size_t(q + 1), b);
    s.p = q;
    s.U = std::move(U);
    s.P = std::move(P);

    for (const auto& br : breaks) {
        for (int k = 0; k < p - br.second; ++k) {
            const int r = int(std::find(s.U.rbegin(), s.U.rend(), br.first).base() - s.U.begin()) - 1;
            removeKnotOnce(s, r);
        }
    }
}

// Blossom of the polynomial on span k (U[k] < U[k+1]) at args[0..p-1]:
// de Boor's algorithm with a different parameter on each level. Arguments
// outside the span extrapolate the span's polynomial.
void blossom(const Spline& s, int k, const double* args, double* out) {
    const int p = s.p, cs = s.cs();
    std::vector<double> d(size_t(p + 1) * cs);
    for (int j = 0; j <= p; ++j) std::copy_n(s.cv(k - p + j), cs, d.data() + size_t(j) * cs);
    for (int r = 1; r <= p; ++r) {
        for (int j = p; j >= r; --j) {
            const double lo = s.U[k - p + j], hi = s.U[k + j + 1 - r];
            const double a = (args[r - 1] - lo) / (hi - lo);
            double* dj = d.data() + size_t(j) * cs;
            const double* dm = dj - cs;
            for (int c = 0; c < cs; ++c) dj[c] = (1 - a) * dm[c] + a * dj[c];
        }
    }
    std::copy_n(d.data() + size_t(p) * cs, cs, out);
}

// Moves the clamped start back to t0 < start, continuing the first span's
// polynomial: the first p CVs become the blossom at their new knots.
void extendStart(Spline& s, double t0) {
    const int p = s.p, cs = s.cs();
    std::vector<double> fresh(size_t(p) * cs), args(size_t(std::max(p, 1)));
    for (int i = 0; i < p; ++i) {
        for (int r = 0; r < p; ++r) args[r] = (i + 1 + r <= p) ? t0 : s.U[i + 1 + r];
        blossom(s, p, args.data(), fresh.data() + size_t(i) * cs);
    }
    std::copy(fresh.begin(), fresh.end(), s.P.begin());
    std::fill_n(s.U.begin(), p + 1, t0);
}

// Moves the clamped end on to t1 > end, continuing the last span.
void extendEnd(Spline& s, double t1) {
    const int p = s.p, cs = s.cs(), n = s.n();
    std::vector<double> fresh(size_t(p) * cs), args(size_t(std::max(p, 1)));
    for (int i = n - p; i < n; ++i) {
        for (int r = 0; r < p; ++r) args[r] = (i + 1 + r >= n) ? t1 : s.U[i + 1 + r];
        blossom(s, n - 1, args.data(), fresh.data() + size_t(i - (n - p)) * cs);
    }
    std::copy(fresh.begin(), fresh.end(), s.P.begin() + size_t(n - p) * cs);
    std::fill(s.U.begin() + n, s.U.end(), t1);
}

void promoteTo3d(Spline& s) {
    if (s.dim == 3) return;
    const int cs = s.cs(), n = s.n();
    std::vector<double> P;
    P.reserve(size_t(n) * (cs + 1));
    for (int i = 0; i < n; ++i) {
        const double* c = s.cv(i);
        P.insert(P.end(), {c[0], c[1], 0.0});
        if (s.rational) P.push_back(c[2]);
    }
    s.dim = 3;
    s.P = std::move(P);
}

void makeHomogeneous(Spline& s) {
    if (s.rational) return;
    const int cs = s.cs(), n = s.n();
    std::vector<double> P;
    P.reserve(size_t(n) * (cs + 1));
    for (int i = 0; i < n; ++i) {
        P.insert(P.end(), s.cv(i), s.cv(i) + cs);
        P.push_back(1.0);
    }
    s.rational = true;
    s.P = std::move(P);
}

Point3 euclidean(const Spline& s, int i) {
    const double* c = s.cv(i);
    const double w = s.rational ? c[s.dim] : 1.0;
    return {c[0] / w, c[1] / w, s.dim == 3 ? c[2] / w : 0.0};
}

// Diagonal of the box around the CVs: the size tolerances are relative to.
double hullSize(const Spline& s) {
    BoundingBox box;
    for (int i = 0; i < s.n(); ++i) box.grow(euclidean(s, i));
    return box.isValid() ? box.diagonal().length() : 0.0;
}

// Stores the working copy back in the stored form (knots without the phantom
// ends, counts in step).
void adopt(Spline& s, int& dim, bool& rational, int& order, int& cvCount, std::vector<double>& knots,
           std::vector<double>& cv) {
    dim = s.dim;
    rational = s.rational;
    order = s.p + 1;
    cvCount = s.n();
    knots.assign(s.U.begin() + 1, s.U.end() - 1);
    cv = std::move(s.P);
}

}  // namespace

bool NurbsCurve::insertKnot(double t, int multiplicity) {
    if (!isValid() || multiplicity < 1 || !std::isfinite(t)) return false;
    Spline s = load(*this);
    if (!(s.start() < t && t < s.end())) return false;
    if (copiesOf(s, t) + multiplicity > s.p) return false;
    for (int i = 0; i < multiplicity; ++i) insertAt(s, t, insertionSpan(s, t, false));
    adopt(s, dim_, rational_, order_, cvCount_, knots_, cv_);
    return true;
}

bool NurbsCurve::increaseDegree(int desiredDegree) {
    if (!isValid() || desiredDegree < degree()) return false;
    if (desiredDegree == degree()) return true;
    if (desiredDegree > kMaxDegree) return false;
    Spline s = load(*this);
    elevate(s, desiredDegree);
    adopt(s, dim_, rational_, order_, cvCount_, knots_, cv_);
    return true;
}

bool NurbsCurve::clampEnd(int end) {
    if (!isValid() || end < 0 || end > 2) return false;
    Spline s = load(*this);
    const double a = s.start(), b = s.end();
    if (end != 0) cutEnd(s, b);
    if (end != 1) cutStart(s, a);
    adopt(s, dim_, rational_, order_, cvCount_, knots_, cv_);
    return true;
}

bool NurbsCurve::trim(const Interval& sub) {
    if (!isValid() || !std::isfinite(sub.t0) || !std::isfinite(sub.t1) || !(sub.t0 < sub.t1)) return false;
    Spline s = load(*this);
    if (sub.t0 < s.start() || sub.t1 > s.end()) return false;
    cutEnd(s, sub.t1);
    cutStart(s, sub.t0);
    adopt(s, dim_, rational_, order_, cvCount_, knots_, cv_);
    return true;
}

bool NurbsCurve::split(double t, NurbsCurve& left, NurbsCurve& right) const {
    if (!isValid() || !std::isfinite(t)) return false;
    const Interval dom = domain();
    if (!(dom.t0 < t && t < dom.t1)) return false;
    // Both pieces come from one saturated copy, so they share the joint CV
    // exactly; left or right may be this curve.
    Spline s = load(*this);
    saturate(s, t, false);
    Spline a = s, b = std::move(s);
    cutEnd(a, t);
    cutStart(a, dom.t0);
    cutStart(b, t);
    cutEnd(b, dom.t1);
    adopt(a, left.dim_, left.rational_, left.order_, left.cvCount_, left.knots_, left.cv_);
    adopt(b, right.dim_, right.rational_, right.order_, right.cvCount_, right.knots_, right.cv_);
    return true;
}

bool NurbsCurve::append(const NurbsCurve& other) {
    if (!isValid() || !other.isValid()) return false;
    Spline a = load(*this), b = load(other);
    if (a.dim != b.dim) {
        promoteTo3d(a);
        promoteTo3d(b);
    }
    if (a.rational || b.rational) {
        makeHomogeneous(a);
        makeHomogeneous(b);
    }
    const int q = std::max(a.p, b.p);
    if (q > kMaxDegree) return false;
    elevate(a, q);
    elevate(b, q);
    cutEnd(a, a.end());
    cutStart(b, b.start());

    // The joint may carry rounding from the callers' own construction, but
    // nothing beyond that is closed up silently.
    const double gap = distance(euclidean(a, a.n() - 1), euclidean(b, 0));
    if (gap > 1e-10 * std::max(hullSize(a), hullSize(b))) return false;

    const int cs = a.cs();
    double* joint = a.cv(a.n() - 1);
    if (a.rational) {
        // Scaling all of b's homogeneous CVs keeps its shape and makes the
        // weights agree at the joint.
        const double f = joint[a.dim] / b.cv(0)[b.dim];
        for (double& x : b.P) x *= f;
    }
    for (int c = 0; c < cs; ++c) joint[c] = 0.5 * (joint[c] + b.cv(0)[c]);

    // b's knots, shifted so its domain follows on; the joint keeps a's p
    // copies of its end knot.
    const double shift = a.end() - b.start();
    const int qn = a.n();
    a.U.resize(size_t(qn + q));  // drop a's phantom end knot
    for (size_t i = size_t(q) + 1; i < b.U.size(); ++i) a.U.push_back(b.U[i] + shift);
    a.P.insert(a.P.end(), b.P.begin() + cs, b.P.end());
    adopt(a, dim_, rational_, order_, cvCount_, knots_, cv_);
    return true;
}

bool NurbsCurve::extend(const Interval& wider) {
    if (!isValid() || !std::isfinite(wider.t0) || !std::isfinite(wider.t1)) return false;
    Spline s = load(*this);
    const double a = s.start(), b = s.end();
    if (!(wider.t0 <= a && wider.t1 >= b)) return false;
    if (wider.t0 == a && wider.t1 == b) return true;
    if (wider.t0 < a) {
        cutStart(s, a);
        extendStart(s, wider.t0);
    }
    if (wider.t1 > b) {
        cutEnd(s, b);
        extendEnd(s, wider.t1);
    }
    // Weights are extrapolated with everything else; once one is no longer
    // positive the extension may run through a pole, so it is refused.
    if (s.rational)
        for (int i = 0; i < s.n(); ++i)
            if (!(s.cv(i)[s.dim] > 0)) return false;
    adopt(s, dim_, rational_, order_, cvCount_, knots_, cv_);
    return true;
}

}  // namespace gw
