// Rebuilding a curve as a NURBS curve of a chosen degree and control-point
// count: samples evenly spaced by arc length, a damped least-squares fit of
// the control points, and parameter correction between fits.
//
// The normal equations are symmetric positive definite (the damping sees
// to that) and banded; a periodic curve's band wraps round into its last
// rows. Both are solved by a Cholesky factorisation over each row's
// envelope, so a closed curve of 1000 control points costs a band solve,
// not a dense one.
#include <algorithm>
#include <cmath>

#include "kernel/geometry/curve_internal.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/nurbs_basis.h"

namespace gw::crv {

namespace detail {

namespace {

// A symmetric matrix kept as its lower triangle, row r from column first[r].
class EnvelopeMatrix {
public:
    explicit EnvelopeMatrix(std::vector<int> first) : first_(std::move(first)), start_(first_.size() + 1, 0) {
        for (size_t r = 0; r < first_.size(); ++r) start_[r + 1] = start_[r] + (r - size_t(first_[r]) + 1);
        v_.assign(start_.back(), 0.0);
    }
    int size() const { return int(first_.size()); }
    int first(int r) const { return first_[size_t(r)]; }
    double& at(int r, int c) { return v_[start_[size_t(r)] + size_t(c - first_[size_t(r)])]; }
    double at(int r, int c) const { return v_[start_[size_t(r)] + size_t(c - first_[size_t(r)])]; }

    // In place: L with A = L L^T. False when A is not positive definite.
    bool cholesky() {
        const int n = size();
        for (int r = 0; r < n; ++r) {
            for (int c = first(r); c <= r; ++c) {
                double s = at(r, c);
                const int k0 = std::max(first(r), first(c));
                for (int k = k0; k < c; ++k) s -= at(r, k) * at(c, k);
                if (c < r) {
                    at(r, c) = s / at(c, c);
                } else {
                    if (!(s > 0)) return false;
                    at(r, r) = std::sqrt(s);
                }
            }
        }
        return true;
    }
    // Solves L L^T x = b in place.
    void solve(std::vector<Vector3>& b) const {
        const int n = size();
        for (int r = 0; r < n; ++r) {
            Vector3 s = b[size_t(r)];
            for (int k = first(r); k < r; ++k) s -= b[size_t(k)] * at(r, k);
            b[size_t(r)] = s / at(r, r);
        }
        for (int r = n - 1; r >= 0; --r) {
            b[size_t(r)] /= at(r, r);
            for (int k = first(r); k < r; ++k) b[size_t(k)] -= b[size_t(r)] * at(r, k);
        }
    }

private:
    std::vector<int> first_;
    std::vector<size_t> start_;
    std::vector<double> v_;
};

}  // namespace

bool fitControlPoints(int order, int cvCount, const std::vector<double>& knots, const std::vector<double>& params,
                      const std::vector<Point3>& points, std::vector<Point3>& cvs, const std::vector<bool>& fixed,
                      int periodicCount) {
    const int distinct = periodicCount > 0 ? periodicCount : cvCount;
    if (distinct <= 0 || order < 1 || order > 64 || int(knots.size()) != order + cvCount - 2) return distinct <= 0;
    std::vector<int> var(static_cast<size_t>(distinct), -1);
    int nvar = 0;
    for (int i = 0; i < distinct; ++i)
        if (!(size_t(i) < fixed.size() && fixed[size_t(i)])) var[size_t(i)] = nvar++;
    if (nvar == 0) return true;

    const size_t ns = std::min(params.size(), points.size());
    std::vector<int> spans(ns);
    std::vector<int> first(static_cast<size_t>(nvar));
    for (int r = 0; r < nvar; ++r) first[size_t(r)] = r;
    for (size_t l = 0; l < ns; ++l) {
        const int s = nurbs::spanIndex(order, cvCount, knots.data(), params[l], 0);
        spans[l] = s;
        int lo = nvar;
        for (int k = 0; k < order; ++k) {
            const int r = var[size_t((s + k) % distinct)];
            if (r >= 0) lo = std::min(lo, r);
        }
        for (int k = 0; k < order; ++k) {
            const int r = var[size_t((s + k) % distinct)];
            if (r >= 0) first[size_t(r)] = std::min(first[size_t(r)], lo);
        }
    }
    EnvelopeMatrix A(std::move(first));
    std::vector<Vector3> b(static_cast<size_t>(nvar));
    double basis[64];
    int idx[64];
    for (size_t l = 0; l < ns; ++l) {
        const int s = spans[l];
        nurbs::basisValues(order, knots.data() + s, params[l], basis);
        Vector3 w = points[l].asVector();
        for (int k = 0; k < order; ++k) {
            idx[k] = (s + k) % distinct;
            if (var[size_t(idx[k])] < 0) w -= cvs[size_t(idx[k])].asVector() * basis[k];
        }
        for (int k = 0; k < order; ++k) {
            const int r = var[size_t(idx[k])];
            if (r < 0) continue;
            b[size_t(r)] += w * basis[k];
            for (int k2 = 0; k2 < order; ++k2) {
                const int c = var[size_t(idx[k2])];
                // The lower triangle only; a control point met twice in one
                // span (a periodic curve of few points) adds both products.
                if (c < 0 || c > r) continue;
                A.at(r, c) += basis[k] * basis[k2];
            }
        }
    }
    double maxDiag = 0;
    for (int r = 0; r < nvar; ++r) maxDiag = std::max(maxDiag, A.at(r, r));
    const double lambda = std::max(1e-10 * maxDiag, 1e-12);
    for (int i = 0; i < distinct; ++i) {
        const int r = var[size_t(i)];
        if (r < 0) continue;
        A.at(r, r) += lambda;
        b[size_t(r)] += cvs[size_t(i)].asVector() * lambda;
    }
    if (!A.cholesky()) return false;
    A.solve(b);
    for (int i = 0; i < distinct; ++i)
        if (var[size_t(i)] >= 0) cvs[size_t(i)] = Point3(b[size_t(var[size_t(i)])]);
    return true;
}

}  // namespace detail

namespace {

// Moves each parameter to the foot of the nearest curve point near it.
void correctParams(const NurbsCurve& c, const std::vector<Point3>& points, std::vector<double>& params, bool keepEnds) {
    const Interval d = c.domain();
    const bool periodic = c.isPeriodic();
    const size_t n = params.size();
    // Non-rational curves of degree 3 and more are evaluated through their
    // first and second hodographs, each by the fast point path.
    NurbsCurve d1c, d2c;
    const bool fast = c.degree() >= 3 && detail::hodograph(c, d1c) && detail::hodograph(d1c, d2c);
    auto ev2 = [&](double t, Point3& p, Vector3& d1, Vector3& d2) {
        if (!fast) return c.ev2Der(t, p, d1, d2);
        p = c.pointAt(t);
        d1 = d1c.pointAt(t).asVector();
        d2 = d2c.pointAt(t).asVector();
        return true;
    };
    for (size_t i = 0; i < n; ++i) {
        if (keepEnds && (i == 0 || i + 1 == n)) continue;
        double t = params[i];
        for (int it = 0; it < 6; ++it) {
            Point3 p;
            Vector3 d1, d2;
            if (!ev2(t, p, d1, d2)) break;
            const Vector3 r = p - points[i];
            const double g = dot(d2, r) + dot(d1, d1);
            if (g <= 1e-300) break;
            const double step = -dot(d1, r) / g;
            t += step;
            // A periodic curve has no end: a parameter past the seam comes
            // round to its other side rather than onto an end span's extension.
            if (periodic)
                t = d.t0 + std::fmod(std::fmod(t - d.t0, d.length()) + d.length(), d.length());
            else
                t = std::clamp(t, d.t0, d.t1);
            if (std::fabs(step) < 1e-14 * (std::fabs(t) + 1)) break;
        }
        params[i] = t;
    }
}

void writeCVs(NurbsCurve& c, const std::vector<Point3>& cvs) {
    const size_t m = cvs.size();
    for (int j = 0; j < c.cvCount(); ++j) c.setCV(j, cvs[size_t(j) % m]);
}

}  // namespace

std::unique_ptr<NurbsCurve> rebuild(const Curve& curve, int count, int degree, std::string& error) {
    const bool closed = curve.isClosed();
    if (degree < 1 || degree > 11) {
        error = "degree must be 1 to 11";
        return nullptr;
    }
    if (count <= degree || (closed && count < 3)) {
        error = "need at least degree + 1 control points";
        return nullptr;
    }
    if (count > 1000) {
        error = "at most 1000 control points";
        return nullptr;
    }
    const int order = degree + 1;
    const int N = std::max(200, 20 * count);
    const std::vector<double> even = evenParams(curve, N);
    std::vector<Point3> Q;
    Q.reserve(even.size());
    for (double t : even) Q.push_back(curve.pointAt(t));
    if (int(Q.size()) != N) {
        error = "the fit failed";
        return nullptr;
    }
    std::vector<Point3> C(static_cast<size_t>(count));
    auto out = std::make_unique<NurbsCurve>();
    std::vector<double> p(static_cast<size_t>(N));
    std::vector<bool> fixed(static_cast<size_t>(count), false);
    if (closed) {
        for (int i = 0; i < count; ++i) C[size_t(i)] = Q[size_t((long long)i * N / count % N)];
        if (!NurbsCurve::makePeriodicUniform(*out, 3, order, C, 1.0)) {
            error = "could not make a closed curve";
            return nullptr;
        }
        const Interval d = out->domain();
        for (int l = 0; l < N; ++l) p[size_t(l)] = d.parameterAt(double(l) / N);
    } else {
        std::vector<double> knots;
        for (int i = 0; i < degree; ++i) knots.push_back(0);
        for (int i = 1; i <= count - degree - 1; ++i) knots.push_back(double(i) / (count - degree));
        for (int i = 0; i < degree; ++i) knots.push_back(1);
        for (int l = 0; l < N; ++l) p[size_t(l)] = double(l) / (N - 1);
        for (int j = 0; j < count; ++j)
            C[size_t(j)] = Q[size_t(std::min<long long>(N - 1, (long long)j * (N - 1) / (count - 1)))];
        C.front() = Q.front();
        C.back() = Q.back();
        fixed.front() = fixed.back() = true;
        *out = NurbsCurve(3, false, order, count);
        out->knots() = knots;
        writeCVs(*out, C);
    }
    for (int pass = 0; pass < 6; ++pass) {
        if (!detail::fitControlPoints(order, out->cvCount(), out->knots(), p, Q, C, fixed, closed ? count : 0)) {
            error = "the fit failed";
            return nullptr;
        }
        writeCVs(*out, C);
        if (pass < 5) correctParams(*out, Q, p, !closed);
    }
    if (!closed) out->setDomain(0, length(curve));
    return out;
}

}  // namespace gw::crv
