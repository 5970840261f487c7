// Tight boxes of curves and surfaces: the extremes of each coordinate of
// the geometry itself, not of its control points. Each span is sampled
// densely enough to separate the extremes of a polynomial piece, and every
// sample that is a local extreme of a coordinate is polished by a
// golden-section search between its neighbours.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/surface.h"

namespace gw {

namespace {

// Satisfies k * k = 1 - k, so after a cut one of the two inner points of goldenExtreme already
// sits where the shorter interval needs it, and each step costs one new evaluation.
constexpr double kGolden = 0.6180339887498949;

// The extreme (largest when sign is 1, smallest when -1) of f on [a, b].
template <class F>
double goldenExtreme(F&& f, double a, double b, double sign, double& where) {
    // On [0, 1] the inner points are about 0.382 and 0.618. Multiplying by sign turns a search for
    // the smallest value into one for the largest.
    double x1 = b - kGolden * (b - a), x2 = a + kGolden * (b - a);
    double f1 = sign * f(x1), f2 = sign * f(x2);
    // Sixty-four cuts shrink the interval to about 4e-14 of its width. The relative tolerance ends
    // the loop sooner on short intervals, and at once when a equals b.
    for (int it = 0; it < 64 && b - a > 1e-15 * (std::fabs(a) + std::fabs(b) + 1); ++it) {
        // With a single peak inside, the lower inner point bounds the part that cannot hold it, so
        // that end is dropped.
        if (f1 < f2) {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + kGolden * (b - a);
            f2 = sign * f(x2);
        } else {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = b - kGolden * (b - a);
            f1 = sign * f(x1);
        }
    }
    where = f1 > f2 ? x1 : x2;
    return std::max(f1, f2) * sign;
}

// Parameters over one direction: every span cut into per equal steps.
std::vector<double> gridOf(const std::vector<double>& spans, int per) {
    // Each span leaves its end to the next one, so shared breaks appear once: spans 0, 1, 3 with
    // per = 2 give 0, 0.5, 1, 2, 3. The list must not be empty, which breaksOf ensures.
    std::vector<double> g;
    for (size_t i = 0; i + 1 < spans.size(); ++i)
        for (int j = 0; j < per; ++j) g.push_back(spans[i] + (spans[i + 1] - spans[i]) * j / per);
    g.push_back(spans.back());
    return g;
}

std::vector<double> breaksOf(std::vector<double> s, const Interval& d) {
    if (s.size() < 2) s = {d.t0, d.t1};
    return s;
}

void start(BoundingBox& box, bool grow) {
    if (!grow || !box.isValid()) box = BoundingBox();
}

bool finiteBox(const BoundingBox& box) { return box.isValid(); }

}  // namespace

// The result gathers in a local box, so a false return leaves the caller's box untouched.
bool Curve::tightBoundingBox(BoundingBox& box, bool grow, const Xform* xf) const {
    const Interval d = domain();
    const std::vector<double> spans = breaksOf(spanVector(), d);
    // A cubic gets 4 * (3 + 1) = 16 steps per span.
    const std::vector<double> g = gridOf(spans, 4 * (std::max(degree(), 1) + 1));
    // The transform comes before any comparison, because a rotation changes which points are
    // extreme in a coordinate.
    auto at = [&](double t) {
        const Point3 p = pointAt(t);
        return xf ? xf->apply(p) : p;
    };
    std::vector<Point3> pts(g.size());
    BoundingBox out;
    for (size_t k = 0; k < g.size(); ++k) {
        pts[k] = at(g[k]);
        if (!pts[k].isFinite()) return false;
        out.grow(pts[k]);
    }
    const size_t n = g.size();
    for (int c = 0; c < 3; ++c)
        for (double sign : {1.0, -1.0})
            for (size_t k = 0; k < n; ++k) {
                const double v = sign * pts[k][c];
                // Ties count as extremes: in 1, 3, 3, 1 a strict test would reject both middle
                // samples and miss a peak between them. A missing neighbour at either end also
                // passes.
                const bool left = k == 0 || v >= sign * pts[k - 1][c];
                const bool right = k + 1 == n || v >= sign * pts[k + 1][c];
                if (!left || !right || n < 2) continue;
                const double a = g[k == 0 ? 0 : k - 1], b = g[k + 1 == n ? n - 1 : k + 1];
                double where;
                goldenExtreme([&](double t) { return at(t)[c]; }, a, b, sign, where);
                // The whole point is added, not just coordinate c; it lies on the curve, so it
                // cannot push the box past the geometry.
                out.grow(at(where));
            }
    if (!finiteBox(out)) return false;
    start(box, grow);
    box.grow(out);
    return true;
}

bool Surface::tightBoundingBox(BoundingBox& box, bool grow, const Xform* xf) const {
    // A bicubic patch of one span gives 9 x 9 = 81 samples, stored row by row with v running
    // fastest.
    const std::vector<double> gu = gridOf(breaksOf(spanVector(0), domain(0)), 2 * (std::max(degree(0), 1) + 1));
    const std::vector<double> gv = gridOf(breaksOf(spanVector(1), domain(1)), 2 * (std::max(degree(1), 1) + 1));
    auto at = [&](double u, double v) {
        const Point3 p = pointAt(u, v);
        return xf ? xf->apply(p) : p;
    };
    const size_t nu = gu.size(), nv = gv.size();
    std::vector<Point3> pts(nu * nv);
    BoundingBox out;
    for (size_t i = 0; i < nu; ++i)
        for (size_t j = 0; j < nv; ++j) {
            Point3& p = pts[i * nv + j];
            p = at(gu[i], gv[j]);
            if (!p.isFinite()) return false;
            out.grow(p);
        }
    for (int c = 0; c < 3; ++c)
        for (double sign : {1.0, -1.0})
            for (size_t i = 0; i < nu; ++i)
                for (size_t j = 0; j < nv; ++j) {
                    const double v = sign * pts[i * nv + j][c];
                    bool extreme = true;
                    for (int di = -1; di <= 1 && extreme; ++di)
                        for (int dj = -1; dj <= 1 && extreme; ++dj) {
                            // Signed indices let the neighbour before 0 become -1 and be skipped
                            // instead of wrapping round.
                            const long ii = long(i) + di, jj = long(j) + dj;
                            if ((di == 0 && dj == 0) || ii < 0 || jj < 0 || ii >= long(nu) || jj >= long(nv)) continue;
                            extreme = v >= sign * pts[size_t(ii) * nv + size_t(jj)][c];
                        }
                    if (!extreme) continue;
                    // Coordinate-wise polishing inside the neighbouring cells.
                    const double u0 = gu[i == 0 ? 0 : i - 1], u1 = gu[i + 1 == nu ? nu - 1 : i + 1];
                    const double v0 = gv[j == 0 ? 0 : j - 1], v1 = gv[j + 1 == nv ? nv - 1 : j + 1];
                    double u = gu[i], w = gv[j];
                    // Each round searches u with w held, then v at the new u, over the full
                    // bracket each time.
                    for (int round = 0; round < 12; ++round) {
                        double nuw, nvw;
                        goldenExtreme([&](double s) { return at(s, w)[c]; }, u0, u1, sign, nuw);
                        goldenExtreme([&](double s) { return at(nuw, s)[c]; }, v0, v1, sign, nvw);
                        // Exact equality is enough, since repeating the same searches from the
                        // same w would give the same pair.
                        const bool still = nuw == u && nvw == w;
                        u = nuw;
                        w = nvw;
                        if (still) break;
                    }
                    out.grow(at(u, w));
                }
    if (!finiteBox(out)) return false;
    start(box, grow);
    box.grow(out);
    return true;
}

}  // namespace gw
