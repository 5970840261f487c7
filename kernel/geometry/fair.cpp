// The fair fit: least squares on cubic B-spline control points with a
// penalty on their second and third differences, the points'
// parameters corrected towards their closest curve points between solves.
// Everything runs in the fitting plane's coordinates, where the curve is a
// plain 2-D spline on unit knots; its own evaluator keeps each closest-point
// search local to the point's previous parameter.
#include "kernel/geometry/fair.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace gw {

namespace fair {

bool solve(std::vector<double>& a, std::vector<double>& rhs, int n) {
    if (n <= 0) return true;
    const std::size_t w = std::size_t(n);
    if (a.size() != w * w || rhs.size() != w) return false;
    for (std::size_t i = 0; i < w; ++i) {
        std::size_t pivot = i;
        double best = std::fabs(a[i * w + i]);
        for (std::size_t r = i + 1; r < w; ++r) {
            const double v = std::fabs(a[r * w + i]);
            if (v > best) {
                best = v;
                pivot = r;
            }
        }
        // Written so that a NaN pivot fails too.
        if (!(best >= 1e-14)) return false;
        if (pivot != i) {
            std::swap_ranges(a.begin() + std::ptrdiff_t(i * w), a.begin() + std::ptrdiff_t(i * w + w),
                             a.begin() + std::ptrdiff_t(pivot * w));
            std::swap(rhs[i], rhs[pivot]);
        }
        const double* rowI = &a[i * w];
        for (std::size_t j = i + 1; j < w; ++j) {
            double* rowJ = &a[j * w];
            const double f = rowJ[i] / rowI[i];
            if (f == 0.0) continue;
            for (std::size_t m = i; m < w; ++m) rowJ[m] -= f * rowI[m];
            rhs[j] -= f * rhs[i];
        }
    }
    for (std::size_t k = w; k-- > 0;) {
        double sum = rhs[k];
        const double* row = &a[k * w];
        for (std::size_t m = k + 1; m < w; ++m) sum -= row[m] * rhs[m];
        rhs[k] = sum / row[k];
    }
    return true;
}

}  // namespace fair

namespace {

// A cubic B-spline in plane coordinates on unit knot spacing: clamped over
// [0, S] with S = W - 3 spans, or periodic over [0, W).
struct PlaneSpline {
    int w = 0;
    int spans = 0;
    bool closed = false;
    std::vector<double> knots;  // open: the full clamped vector, W + 4 values
    std::vector<double> xs, ys;

    PlaneSpline(int count, bool isClosed) : w(count), spans(isClosed ? count : count - 3), closed(isClosed) {
        if (!closed) {
            knots.resize(std::size_t(w + 4));
            for (int j = 0; j < w + 4; ++j) knots[std::size_t(j)] = std::clamp(double(j - 3), 0.0, double(spans));
        }
    }

    // Where t lands inside the parameter range.
    double settle(double t) const {
        if (!closed) return std::clamp(t, 0.0, double(spans));
        double h = std::fmod(t, double(w));
        if (h < 0) h += double(w);
        return h >= double(w) ? 0.0 : h;
    }

    // The four non-zero basis values at t (and their first and second
    // derivatives when asked) and the index of the first control point they
    // weigh; indices run on modulo W for a closed spline.
    int basis(double t, double n[4], double d1[4], double d2[4]) const {
        if (closed) {
            const double h = settle(t);
            const int b = std::min(w - 1, int(std::floor(h)));
            const double f = h - b, g = 1 - f;
            n[0] = g * g * g / 6;
            n[1] = (3 * f * f * f - 6 * f * f + 4) / 6;
            n[2] = (-3 * f * f * f + 3 * f * f + 3 * f + 1) / 6;
            n[3] = f * f * f / 6;
            if (d1) {
                d1[0] = -g * g / 2;
                d1[1] = 1.5 * f * f - 2 * f;
                d1[2] = -1.5 * f * f + f + 0.5;
                d1[3] = f * f / 2;
            }
            if (d2) {
                d2[0] = g;
                d2[1] = 3 * f - 2;
                d2[2] = 1 - 3 * f;
                d2[3] = f;
            }
            return b;
        }
        const double tau = settle(t);
        const int k = std::max(0, std::min(w - 4, int(std::floor(tau))));
        const int i = k + 3;  // the knot span [U_i, U_i+1) in the full vector
        const double* u = knots.data();
        // Basis functions N_j,d for j = i-3 .. i+1 (slot j - i + 3), degree
        // by degree; slot 4 (j = i+1) stays zero on this span.
        double by[4][5] = {};
        by[0][3] = 1;
        auto ratio = [](double num, double den) { return den > 0 ? num / den : 0.0; };
        for (int d = 1; d <= 3; ++d)
            for (int s = 0; s < 4; ++s) {
                const int j = i - 3 + s;
                by[d][s] = ratio(tau - u[j], u[j + d] - u[j]) * by[d - 1][s] +
                           ratio(u[j + d + 1] - tau, u[j + d + 1] - u[j + 1]) * by[d - 1][s + 1];
            }
        for (int s = 0; s < 4; ++s) n[s] = by[3][s];
        if (d1 || d2) {
            // Derivatives from the lower degrees: N'_j,p = p/(U_j+p - U_j) N_j,p-1
            // - p/(U_j+p+1 - U_j+1) N_j+1,p-1.
            double quad1[5] = {};
            for (int s = 0; s < 4; ++s) {
                const int j = i - 3 + s;
                quad1[s] = ratio(2, u[j + 2] - u[j]) * by[1][s] - ratio(2, u[j + 3] - u[j + 1]) * by[1][s + 1];
            }
            for (int s = 0; s < 4; ++s) {
                const int j = i - 3 + s;
                const double a = ratio(3, u[j + 3] - u[j]), c = ratio(3, u[j + 4] - u[j + 1]);
                if (d1) d1[s] = a * by[2][s] - c * by[2][s + 1];
                if (d2) d2[s] = a * quad1[s] - c * quad1[s + 1];
            }
        }
        return k;
    }

    // Point and derivatives at t.
    void eval(double t, Point2& p, Vector2* t1, Vector2* t2) const {
        double n[4], a[4], b[4];
        const int first = basis(t, n, t1 ? a : nullptr, t2 ? b : nullptr);
        p = Point2{};
        if (t1) *t1 = Vector2{};
        if (t2) *t2 = Vector2{};
        for (int s = 0; s < 4; ++s) {
            const std::size_t c = std::size_t(closed ? (first + s) % w : first + s);
            p.x += n[s] * xs[c];
            p.y += n[s] * ys[c];
            if (t1) {
                t1->x += a[s] * xs[c];
                t1->y += a[s] * ys[c];
            }
            if (t2) {
                t2->x += b[s] * xs[c];
                t2->y += b[s] * ys[c];
            }
        }
    }

    // The parameter of the curve point nearest q, found by safeguarded
    // Newton steps from seed: it follows the curve's local minimum of
    // distance, which for ordered points is the one that belongs to them.
    double nearest(const Point2& q, double seed, double& dist) const {
        double t = settle(seed);
        Point2 c;
        Vector2 c1, c2;
        eval(t, c, &c1, &c2);
        // Squared distances while searching; the root once at the end.
        double d = (c - q).lengthSquared();
        for (int it = 0; it < 32; ++it) {
            const Vector2 r = c - q;
            const double g = dot(c1, r), h = dot(c2, r) + dot(c1, c1);
            double step;
            if (h > 1e-300)
                step = -g / h;
            else if (g != 0)
                step = g > 0 ? -0.25 : 0.25;
            else
                break;
            step = std::clamp(step, -0.5, 0.5);
            bool moved = false;
            for (int halve = 0; halve < 10; ++halve, step *= 0.5) {
                const double tn = settle(t + step);
                if (tn == t) break;
                Point2 cn;
                eval(tn, cn, nullptr, nullptr);
                const double dn = (cn - q).lengthSquared();
                if (dn <= d) {
                    t = tn;
                    d = dn;
                    moved = true;
                    break;
                }
            }
            if (!moved || std::fabs(step) < 1e-13) break;
            eval(t, c, &c1, &c2);
        }
        dist = std::sqrt(d);
        return t;
    }
};

// What every attempt of one fit shares.
struct FitInput {
    std::vector<Point2> p;  // the points in plane coordinates
    std::vector<double> u;  // chord-length parameters in [0, 1]
    bool closed = false;
    const Plane* plane = nullptr;
    double tolerance = 0;
};

// One fit with W control points and fairing weight lambda.
bool fitAttempt(const FitInput& in, int w, double lambda, FairFit& out) {
    const std::size_t n = in.p.size();
    const std::size_t W = std::size_t(w);
    PlaneSpline spline(w, in.closed);
    const double spans = double(spline.spans);
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = in.u[i] * spans;

    std::vector<double> a(W * W), a2, bs(W), bt(W);
    const double mu = lambda * double(n);
    for (int pass = 0; pass < 6; ++pass) {
        std::fill(a.begin(), a.end(), 0.0);
        std::fill(bs.begin(), bs.end(), 0.0);
        std::fill(bt.begin(), bt.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            double nb[4];
            const int first = spline.basis(t[i], nb, nullptr, nullptr);
            const double wi = (!in.closed && (i == 0 || i + 1 == n)) ? 1e6 : 1.0;
            std::size_t idx[4];
            for (int s = 0; s < 4; ++s) idx[s] = std::size_t(in.closed ? (first + s) % w : first + s);
            for (int r = 0; r < 4; ++r) {
                const double wr = wi * nb[r];
                for (int c = 0; c < 4; ++c) a[idx[r] * W + idx[c]] += wr * nb[c];
                bs[idx[r]] += wr * in.p[i].x;
                bt[idx[r]] += wr * in.p[i].y;
            }
        }
        auto penalise = [&](const double* d, int len, int count) {
            for (int j = 0; j < count; ++j)
                for (int r = 0; r < len; ++r)
                    for (int c = 0; c < len; ++c)
                        a[std::size_t((j + r) % w) * W + std::size_t((j + c) % w)] += mu * d[r] * d[c];
        };
        static const double second[3] = {1, -2, 1};
        static const double third[4] = {1, -3, 3, -1};
        penalise(second, 3, in.closed ? w : w - 2);
        penalise(third, 4, in.closed ? w : w - 3);

        a2 = a;
        if (!fair::solve(a, bs, w) || !fair::solve(a2, bt, w)) return false;
        for (std::size_t j = 0; j < W; ++j)
            if (!std::isfinite(bs[j]) || !std::isfinite(bt[j])) return false;
        spline.xs = bs;
        spline.ys = bt;
        if (pass == 5) break;
        for (std::size_t i = 0; i < n; ++i) {
            double d;
            t[i] = spline.nearest(in.p[i], t[i], d);
        }
        if (!in.closed) {
            t[0] = 0;
            t[n - 1] = spans;
        }
    }

    // The measurement looks at the whole curve, not only near each point's
    // own parameter: a loop of the curve passing closer elsewhere counts.
    const int perSpan = 8;
    const int sampleCount = spline.spans * perSpan;
    std::vector<Point2> samples(std::size_t(sampleCount) + 1);
    for (int q = 0; q <= sampleCount; ++q)
        spline.eval(double(q) / perSpan, samples[std::size_t(q)], nullptr, nullptr);
    double maxDev = 0, sumDev = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double d;
        spline.nearest(in.p[i], t[i], d);
        std::size_t bestSeg = 0;
        double bestSeg2 = 1e300, bestU = 0;
        for (std::size_t q = 0; q + 1 < samples.size(); ++q) {
            const Vector2 e = samples[q + 1] - samples[q];
            const double len2 = e.lengthSquared();
            const double s = len2 > 0 ? std::clamp(dot(in.p[i] - samples[q], e) / len2, 0.0, 1.0) : 0.0;
            const Point2 f{samples[q].x + e.x * s, samples[q].y + e.y * s};
            const double d2 = (in.p[i] - f).lengthSquared();
            if (d2 < bestSeg2) {
                bestSeg2 = d2;
                bestSeg = q;
                bestU = s;
            }
        }
        if (std::sqrt(bestSeg2) < d) {
            double dg;
            spline.nearest(in.p[i], (double(bestSeg) + bestU) / perSpan, dg);
            d = std::min(d, dg);
        }
        maxDev = std::max(maxDev, d);
        sumDev += d;
    }

    std::vector<Point3> cvs(W);
    for (std::size_t j = 0; j < W; ++j) cvs[j] = in.plane->pointAt(spline.xs[j], spline.ys[j]);
    auto curve = std::make_unique<NurbsCurve>();
    const bool made = in.closed ? NurbsCurve::makePeriodicUniform(*curve, 3, 4, cvs, 1.0)
                                : NurbsCurve::makeClampedUniform(*curve, 3, 4, cvs, 1.0);
    if (!made) return false;
    out.curve = std::move(curve);
    out.controlPoints = w;
    out.maxDeviation = maxDev;
    out.meanDeviation = n ? sumDev / double(n) : std::nan("");
    out.withinTolerance = maxDev <= in.tolerance + 1e-9;
    return true;
}

}  // namespace

FairFit fitFair(const std::vector<Point3>& points, bool closed, const Plane& plane, double tolerance, int maxPoints) {
    FairFit best;
    const std::size_t n = points.size();
    if (n < 2) return best;
    FitInput in;
    in.closed = closed;
    in.plane = &plane;
    in.tolerance = tolerance;
    in.p.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0, t = 0;
        plane.closestPoint(points[i], &s, &t);
        in.p[i] = Point2{s, t};
    }
    in.u.assign(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) in.u[i] = in.u[i - 1] + distance(in.p[i], in.p[i - 1]);
    double total = in.u[n - 1];
    if (closed) total += distance(in.p[n - 1], in.p[0]);
    const double scale = std::max(total, 1e-12);
    for (double& u : in.u) u /= scale;

    int reached = 0;
    for (int w = 4; w <= maxPoints; ++w) {
        if (!closed && std::size_t(w) > n + 2) break;
        FairFit fit;
        if (!fitAttempt(in, w, 1e-7, fit)) continue;
        if (!best.curve || fit.maxDeviation < best.maxDeviation) {
            best = std::move(fit);
            if (best.withinTolerance) {
                reached = w;
                break;
            }
        }
    }
    if (!reached) return best;

    // The fairest weight (up to 10) that still honours the tolerance, by
    // bisection on its exponent.
    double lo = -7, hi = 1;
    for (int step = 0; step < 14; ++step) {
        const double e = 0.5 * (lo + hi);
        FairFit fit;
        if (fitAttempt(in, reached, std::pow(10.0, e), fit) && fit.withinTolerance) {
            best = std::move(fit);
            lo = e;
        } else {
            hi = e;
        }
    }
    return best;
}

Bends bends(const Curve& curve, const Plane& plane) {
    const Interval dom = curve.domain();
    constexpr int kSteps = 400;
    constexpr double kLimit = 0.03;
    double k[kSteps + 1];
    for (int i = 0; i <= kSteps; ++i) {
        Point3 p;
        Vector3 d1, d2;
        k[i] = 0;
        if (!curve.ev2Der(dom.parameterAt(double(i) / kSteps), p, d1, d2)) continue;
        const double len = d1.length();
        if (len < 1e-12) continue;
        k[i] = dot(cross(d1, d2), plane.zaxis) / (len * len * len);
    }
    Bends out;
    int last = 0;
    for (int i = 0; i <= kSteps; ++i) {
        const int sign = k[i] > kLimit ? 1 : (k[i] < -kLimit ? -1 : 0);
        if (sign == 0) continue;
        if (last != 0 && sign != last) ++out.inflections;
        last = sign;
    }
    for (int i = 1; i < kSteps; ++i) {
        const double a = std::fabs(k[i]);
        if (a > kLimit && a >= std::fabs(k[i - 1]) && a > std::fabs(k[i + 1])) ++out.curvaturePeaks;
    }
    return out;
}

}  // namespace gw
