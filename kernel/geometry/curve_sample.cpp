// Sampling and measuring curves: span breaks, adaptive samples, lengths,
// arc-length parameters, even spacing and closest points. Every later
// stage of the toolkit measures curves through these.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/geometry/curve_internal.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw::crv {

using detail::derivative;
using detail::segDistance;

namespace {

constexpr double kPi = std::numbers::pi;

// A sample list never grows past this: a tolerance far below the curve's
// size cannot make it eat the memory (refinement simply stops splitting).
constexpr size_t kMaxSamples = size_t(1) << 21;
// An even spacing never asks for more values than this.
constexpr int kMaxEvenParams = 1 << 22;

// The 8-point Gauss-Legendre rule on [-1, 1].
constexpr double kGaussX[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                               0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
constexpr double kGaussW[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                               0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};

// The speed |C'(t)| of a curve. A non-rational NURBS curve's derivative is
// itself a B-spline (its hodograph), made once and evaluated by the fast
// point path; lengths integrate the speed thousands of times per call.
class Speed {
public:
    // Keeps a reference to the curve, which must outlive this object. The fast path stays off for
    // curves that hodograph refuses, such as rational ones.
    explicit Speed(const Curve& c) : c_(c) {
        if (const NurbsCurve* n = NurbsCurve::cast(&c)) fast_ = detail::hodograph(*n, hodograph_);
    }
    double operator()(double t) const {
        if (fast_) {
            const double v = hodograph_.pointAt(t).asVector().length();
            if (v > 1e-14) return v;
        }
        return derivative(c_, t, 0).length();
    }

private:
    const Curve& c_;
    NurbsCurve hodograph_;
    bool fast_ = false;
};

// Speed integrated over [a, b] by one Gauss-Legendre rule.
double gaussLength(const Speed& speed, double a, double b) {
    // The weights add up to 2, the width of [-1, 1], so the sum is scaled by half the interval: a
    // constant speed of 3 over [0, 2] gives a sum of 6 and h = 1, hence length 6.
    const double h = 0.5 * (b - a), m = 0.5 * (a + b);
    double sum = 0;
    for (int i = 0; i < 8; ++i) sum += kGaussW[i] * speed(m + h * kGaussX[i]);
    return sum * h;
}

double lengthWith(const Curve& c, const Speed& speed, double t0, double t1);

// Halves a step until the curve's midpoint lies within tol of the chord. Only the end of each
// accepted step is stored, so the caller must have stored the start, and samples come out in
// rising parameter order. The depth limit allows at most 2^16 pieces per starting step.
struct Refiner {
    const Curve& c;
    double tol;
    std::vector<Sample>& out;

    void step(double t0, const Point3& p0, double t1, const Point3& p1, int depth) {
        const double tm = 0.5 * (t0 + t1);
        const Point3 pm = c.pointAt(tm);
        if (depth > 15 || out.size() >= kMaxSamples || segDistance(pm, p0, p1) <= tol) {
            out.push_back({t1, p1});
            return;
        }
        step(t0, p0, tm, pm, depth + 1);
        step(tm, pm, t1, p1, depth + 1);
    }
};

}  // namespace

namespace detail {

// The derivative of a degree p spline has degree p - 1, one control point fewer, and the same
// knots without the first and last. Its points are p (P[i+1] - P[i]) / (k[i+p] - k[i]): for a
// quadratic with knots 0,0,1,1 they are twice the differences. Rational curves do not follow this
// formula and are refused, as is degree 1.
bool hodograph(const NurbsCurve& n, NurbsCurve& out) {
    if (n.isRational() || n.degree() < 2 || !n.isValid()) return false;
    const int p = n.degree(), m = n.cvCount() - 1;
    const std::vector<double>& k = n.knots();
    out = NurbsCurve(3, false, p, m);
    out.knots().assign(k.begin() + 1, k.end() - 1);
    for (int i = 0; i < m; ++i) {
        const double span = k[size_t(i + p)] - k[size_t(i)];
        // A zero span comes from repeated knots; the zero vector avoids dividing by it.
        const Vector3 q = span > 0 ? (n.cvPoint(i + 1) - n.cvPoint(i)) * (p / span) : Vector3::zero();
        out.setCV(i, Point3(q));
    }
    return true;
}

// The foot is clamped to the segment, so beyond an end the distance is to that end. When a and b
// coincide, the distance is to a and the fraction 0.
double segDistance(const Point3& p, const Point3& a, const Point3& b, double* fraction) {
    const Vector3 v = b - a;
    const double vv = dot(v, v);
    double u = vv > 0 ? dot(p - a, v) / vv : 0.0;
    u = std::clamp(u, 0.0, 1.0);
    if (fraction) *fraction = u;
    return distance(p, a + v * u);
}

Vector3 derivative(const Curve& c, double t, int side) {
    Vector3 v[2];
    if (c.evaluate(t, 1, side, v) && v[1].length() > 1e-14) return v[1];
    const Interval d = c.domain();
    const double h = 1e-6 * d.length();
    // The difference is taken backwards on request or in the second half of the domain, so at the
    // domain's end it does not shrink to nothing.
    if (side < 0 || (side == 0 && t > d.mid())) return c.pointAt(t) - c.pointAt(std::max(d.t0, t - h));
    return c.pointAt(std::min(t + h, d.t1)) - c.pointAt(t);
}

}  // namespace detail

double sizeOf(const Curve& c) {
    const BoundingBox box = c.boundingBox();
    // The fallback of 1 keeps tolerances that callers scale by the size above zero.
    return box.isValid() ? box.diagonal().length() : 1.0;
}

// Linear means made of straight segments, not straight overall: a zigzag polyline qualifies.
// Callers rely on the span ends describing the whole shape.
bool isLinear(const Curve& c) {
    return LineCurve::cast(&c) || PolylineCurve::cast(&c) || c.degree() == 1;
}

NurbsCurve nurbsOf(const Curve& c) {
    if (const NurbsCurve* n = NurbsCurve::cast(&c)) return *n;
    NurbsCurve out;
    c.nurbsForm(out);
    return out;
}

// Returns at least two values in rising order, without repeats, falling back to the domain's ends.
std::vector<double> spanParams(const Curve& c) {
    const Interval d = c.domain();
    std::vector<double> s;
    if (c.spanCount() >= 1) s = c.spanVector();
    if (s.size() < 2) s = {d.t0, d.t1};
    std::sort(s.begin(), s.end());
    // Rounding grows with the size of the parameters themselves, so their magnitude counts too: on
    // [1000, 1001] eps is about 2e-9, not 1e-12.
    const double eps = 1e-12 * (d.length() + std::fabs(d.t0) + std::fabs(d.t1));
    std::vector<double> kept;
    kept.reserve(s.size());
    for (double v : s)
        if (kept.empty() || v > kept.back() + eps) kept.push_back(v);
    if (kept.size() < 2) kept = {d.t0, d.t1};
    return kept;
}

std::vector<Sample> sample(const Curve& c, double tol, int minPerSpan) {
    const std::vector<double> breaks = spanParams(c);
    std::vector<Sample> out;
    if (isLinear(c)) {
        out.reserve(breaks.size());
        for (double t : breaks) out.push_back({t, c.pointAt(t)});
        return out;
    }
    // A tolerance at or below zero (or not a number) would halve every step
    // to the depth limit; below a billionth of the curve's size no caller
    // can see the difference.
    const double floorTol = 1e-9 * sizeOf(c);
    if (!(tol > floorTol)) tol = floorTol;
    // The midpoint test alone can be fooled by an S shape that crosses its chord halfway, so each
    // span starts with several steps; a cubic gets at least 6.
    int n = std::clamp(std::max(minPerSpan, 2 * c.degree()), 1, 1 << 16);
    // An arc starts with one step per pi/8 plus four, so a full circle begins with 20.
    if (const ArcCurve* arc = ArcCurve::cast(&c))
        n = std::max(n, int(std::ceil(arc->arc.angleRadians() / (kPi / 8))) + 4);
    out.reserve(std::min(kMaxSamples, (breaks.size() - 1) * size_t(n) + 1));
    out.push_back({breaks[0], c.pointAt(breaks[0])});
    Refiner r{c, tol, out};
    for (size_t k = 0; k + 1 < breaks.size(); ++k) {
        const double a = breaks[k], b = breaks[k + 1];
        for (int j = 1; j <= n; ++j) {
            // The last step uses b itself, so rounding cannot shift a span break.
            const double t1 = j == n ? b : a + (b - a) * j / n;
            // This must be a copy: step appends to the same vector, and a reference would dangle
            // if it reallocated.
            const Sample last = out.back();
            r.step(last.t, last.point, t1, c.pointAt(t1), 0);
        }
    }
    return out;
}

// Straight means that the samples stay within tol of the chord and do not turn back along it by
// more than tol. Ends within tol of each other give false, as there is no chord to judge by.
bool isStraight(const Curve& c, double tol) {
    const Point3 a = c.pointAtStart(), b = c.pointAtEnd();
    if (distance(a, b) <= tol) return false;
    if (LineCurve::cast(&c)) return true;
    const std::vector<Sample> s = sample(c, tol / 2, 4);
    const Vector3 v = b - a;
    const double vlen = v.length();
    double m = -1e300;
    for (const Sample& q : s) {
        if (segDistance(q.point, a, b) > tol) return false;
        const double proj = dot(q.point - a, v);
        // The projections are not divided by the chord's length, so the tolerance is multiplied by
        // it: with a chord of 10 and tol 0.001 the limit is 0.01.
        if (proj < m - tol * vlen) return false;
        m = std::max(m, proj);
    }
    return true;
}

namespace {

// The length over consecutive parameters that hold no span break between
// them other than their own.
double lengthOver(const Curve& c, const Speed& speed, const std::vector<double>& br) {
    double sum = 0;
    if (isLinear(c)) {
        Point3 prev = c.pointAt(br[0]);
        for (size_t i = 1; i < br.size(); ++i) {
            const Point3 p = c.pointAt(br[i]);
            sum += distance(prev, p);
            prev = p;
        }
        return sum;
    }
    int k = 4;
    // One Gauss rule covers at most a quarter of pi, so a full circle uses 8; other curves use 4
    // per span.
    if (const ArcCurve* arc = ArcCurve::cast(&c))
        k = std::max(4, int(std::ceil(arc->arc.angleRadians() / (kPi / 4))));
    for (size_t i = 0; i + 1 < br.size(); ++i) {
        const double a = br[i], b = br[i + 1];
        for (int j = 0; j < k; ++j)
            sum += gaussLength(speed, a + (b - a) * j / k, j + 1 == k ? b : a + (b - a) * (j + 1) / k);
    }
    return sum;
}

// The order of t0 and t1 does not matter and the result is not negative. The range is cut at the
// span breaks because the speed may jump there, which would spoil a Gauss rule laid across one.
double lengthWith(const Curve& c, const Speed& speed, double t0, double t1) {
    const double lo = std::min(t0, t1), hi = std::max(t0, t1);
    if (!(hi - lo > 0)) return 0;
    std::vector<double> br{lo};
    for (double t : spanParams(c))
        if (t > lo && t < hi) br.push_back(t);
    br.push_back(hi);
    return lengthOver(c, speed, br);
}

}  // namespace

double length(const Curve& c, double t0, double t1) { return lengthWith(c, Speed(c), t0, t1); }

double length(const Curve& c) {
    const Interval d = c.domain();
    return length(c, d.t0, d.t1);
}

// Walks the spans until the one holding s, then solves for the parameter inside it. A length at or
// below zero gives the start, one beyond the total gives the end.
double paramAtLength(const Curve& c, double s) {
    const std::vector<double> br = spanParams(c);
    if (!(s > 0)) return br.front();
    const Speed speed(c);
    double before = 0;
    for (size_t i = 0; i + 1 < br.size(); ++i) {
        const double a = br[i], b = br[i + 1];
        // Within one span: no need to look the breaks up again (that made
        // long curves quadratic in their spans).
        const double L = lengthOver(c, speed, {a, b});
        if (!(L > 0) || before + L < s) {
            before += L;
            continue;
        }
        // r is the length still to go in this span. With spans of length 2 and 3 and s = 4, the
        // second span is searched for r = 2, and the first guess lies two thirds of the way along
        // it.
        const double r = s - before, tol = (L + 1) * 1e-11;
        double lo = a, hi = b, t = a + r * (b - a) / L;
        for (int it = 0; it < 60; ++it) {
            const double e = (t > a ? lengthOver(c, speed, {a, t}) : 0.0) - r;
            if (std::fabs(e) < tol) break;
            if (e > 0)
                hi = t;
            else
                lo = t;
            const double sp = speed(t);
            // The derivative of length is the speed, so this is a Newton step. If it leaves the
            // bracket [lo, hi], halving the bracket replaces it, and the search cannot run off.
            const double cand = sp > 0 ? t - e / sp : 0.5 * (lo + hi);
            t = (cand > lo && cand < hi) ? cand : 0.5 * (lo + hi);
        }
        return t;
    }
    return br.back();
}

// Spacing is measured along the sampled chords, which avoids a length integral for each value. An
// n out of range gives an empty list, so callers must check the size.
std::vector<double> evenParams(const Curve& c, int n) {
    if (n < 1 || n > kMaxEvenParams) return {};
    const std::vector<Sample> s = sample(c, std::max(2e-6 * sizeOf(c), 1e-5), 8);
    std::vector<double> cum(s.size(), 0.0);
    for (size_t i = 1; i < s.size(); ++i) cum[i] = cum[i - 1] + distance(s[i - 1].point, s[i].point);
    const double total = cum.back();
    const bool closed = c.isClosed();
    // On a closed curve the end repeats the start and is left out. For a total of 8, n = 4 closed
    // aims at 0, 2, 4, 6, while n = 5 open aims at 0, 2, 4, 6, 8.
    const double divisor = closed ? n : (n > 2 ? n - 1 : 1);
    std::vector<double> out;
    out.reserve(size_t(n));
    // The targets only rise, so k never has to go back and one pass over the chords serves all the
    // values.
    size_t k = 0;  // chord k runs from sample k to k + 1
    const size_t chords = s.size() > 1 ? s.size() - 1 : 0;
    for (int j = 0; j < n; ++j) {
        const double target = total * j / divisor;
        if (chords == 0) {
            out.push_back(s.front().t);
            continue;
        }
        while (k + 1 < chords && cum[k + 1] < target) ++k;
        const double len = cum[k + 1] - cum[k];
        const double f = len > 0 ? std::clamp((target - cum[k]) / len, 0.0, 1.0) : 0.0;
        out.push_back(s[k].t + f * (s[k + 1].t - s[k].t));
    }
    // Sets the last value to the exact domain end, free of interpolation error.
    if (!closed && n != 1) out.back() = c.domain().t1;
    return out;
}

// Finds the nearest chord among coarse samples, then refines by Newton steps on the squared
// distance. Where chords tie, the first one wins.
double closestParam(const Curve& c, const Point3& p, double* dist) {
    const std::vector<Sample> s = sample(c, std::max(0.001 * sizeOf(c), 1e-4), 4);
    if (s.size() < 2) {
        if (dist) *dist = distance(p, c.pointAtStart());
        return c.domain().t0;
    }
    size_t best = 0;
    double bestD = 1e300, bestU = 0;
    for (size_t k = 0; k + 1 < s.size(); ++k) {
        double u;
        const double d = segDistance(p, s[k].point, s[k + 1].point, &u);
        if (d < bestD) {
            bestD = d;
            best = k;
            bestU = u;
        }
    }
    double t = s[best].t + bestU * (s[best + 1].t - s[best].t);
    if (isLinear(c)) {
        if (dist) *dist = distance(p, c.pointAt(t));
        return t;
    }
    // The refinement may move one sample beyond either end of the best chord, but no further, so
    // it cannot jump to a distant part of the curve.
    const double lo = s[best == 0 ? 0 : best - 1].t;
    const double hi = s[std::min(best + 2, s.size() - 1)].t;
    // Newton steps can also make things worse, so the best parameter met is kept apart from the
    // current one and is what gets returned.
    double bestT = t, bestDist = distance(p, c.pointAt(t));
    double v = t;
    for (int it = 0; it < 40; ++it) {
        Point3 q;
        Vector3 d1, d2;
        if (!c.ev2Der(v, q, d1, d2)) break;
        const Vector3 r = q - p;
        const double den = dot(d2, r) + dot(d1, d1);
        // This is half the second derivative of the squared distance. If it is not positive, the
        // step would not lead towards a minimum, so the search stops.
        if (!(den > 1e-300)) break;
        const double v2 = std::clamp(v - dot(d1, r) / den, lo, hi);
        const double dv = distance(p, c.pointAt(v2));
        if (dv < bestDist) {
            bestDist = dv;
            bestT = v2;
        }
        if (std::fabs(v2 - v) <= (std::fabs(v) + 1) * 1e-15) break;
        v = v2;
    }
    if (dist) *dist = bestDist;
    return bestT;
}

}  // namespace gw::crv
