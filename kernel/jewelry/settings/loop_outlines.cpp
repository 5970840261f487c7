// Bail loop outlines and the closed curves lifted from outlines.
#include "kernel/jewelry/settings/loop_outlines.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/jewelry/stones/footprints.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {

namespace {

// Builds closed 2-D outlines, spaces their points evenly, lifts them to 3-D curves and gives the
// relief heights of a loop's face. The shape functions gather circle points and take the convex
// hull, which joins the circles by straight tangents without computing them. loopCurve then cleans
// an outline, measures its sharpest corner and chooses between a polyline, which keeps corners,
// and an interpolated curve. loopRelief stands apart: it is a plain function of the position
// across the strip.
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kSharpCorner = 0.3490658503988659;  // 20 degrees

double edgeLength(const Point2& a, const Point2& b) { return std::max(distance(a, b), 1e-12); }

// The largest turning angle between consecutive edges of a closed outline.
double sharpestCorner(const Outline2& pts) {
    const size_t n = pts.size();
    double g = 0;
    for (size_t i = 0; i < n; ++i) {
        const Point2& a = pts[(i + n - 1) % n];
        const Point2& b = pts[i];
        const Point2& c = pts[(i + 1) % n];
        const double t0 = std::atan2(b.y - a.y, b.x - a.x);
        const double t1 = std::atan2(c.y - b.y, c.x - b.x);
        double d = std::fabs(t1 - t0);
        // Directions of 170 and -170 degrees differ by 340 as numbers; folding past a half turn
        // gives the true turn of 20.
        d = std::fmod(d, kTwoPi);
        if (d > std::numbers::pi) d = kTwoPi - d;
        g = std::max(g, d);
    }
    return g;
}

}  // namespace

void circlePoints(double cx, double r, int m, Outline2& out) {
    for (int k = 0; k < m; ++k) {
        const double t = kTwoPi * k / m;
        out.push_back({cx + r * std::cos(t), r * std::sin(t)});
    }
}

Outline2 bailShapeOutline(const std::string& shape, double a, double b, double d) {
    const double a1 = a - b;
    Outline2 pts;
    if (shape == "round") {
        circlePoints(a1, b, 180, pts);
        circlePoints(0, d, 60, pts);
    } else if (shape == "stadium") {
        circlePoints(a1, b, 120, pts);
        // This second wide circle gives the stadium its parallel sides: the hull bridges two
        // circles of the same radius b.
        circlePoints(d + 0.6 * b, b, 120, pts);
        circlePoints(0, d, 60, pts);
    } else {
        for (int k = 0; k < 240; ++k) {
            const double t = kTwoPi * k / 240;
            const double c = std::cos(t);
            // The two halves of the ellipse have different lengths, so x runs from -d to a. With a
            // = 5, b = 1, d = 1.5, a1 is 4 and x goes from 4 + 1 = 5 to 4 - 5.5 = -1.5.
            pts.push_back({a1 + c * (c >= 0 ? b : a1 + d), b * std::sin(t)});
        }
    }
    return convexHull(std::move(pts));
}

Outline2 twoCircleOutline(const TwoCircles& circles, double offset) {
    Outline2 pts;
    circlePoints(0, circles.r1 + offset, 120, pts);
    circlePoints(circles.x2, circles.r2 + offset, 240, pts);
    return resampleOutline(convexHull(std::move(pts)));
}

Outline2 resampleOutline(const Outline2& outline, int count) {
    const size_t n = outline.size();
    if (n == 0 || count <= 0) return {};
    std::vector<double> cum(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) cum[i + 1] = cum[i] + edgeLength(outline[i], outline[(i + 1) % n]);
    const double total = cum[n];
    Outline2 out;
    out.reserve(size_t(count));
    for (int k = 0; k < count; ++k) {
        const double s = total * k / count;
        // The edge whose span holds s: the last cumulative length not above it.
        size_t e = size_t(std::upper_bound(cum.begin(), cum.end(), s) - cum.begin());
        e = std::clamp<size_t>(e, 1, n) - 1;
        const Point2& a = outline[e];
        const Point2& b = outline[(e + 1) % n];
        // edgeLength's floor of 1e-12 gives a repeated point a tiny span to divide by instead of
        // zero.
        const double f = std::clamp((s - cum[e]) / (cum[e + 1] - cum[e]), 0.0, 1.0);
        out.push_back({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
    }
    return out;
}

std::unique_ptr<Curve> loopCurve(const Outline2& outline, double z, const Xform& frame, int n, bool polyline,
                                 bool resampleSharp) {
    Outline2 pts;
    for (const Point2& p : outline)
        if (pts.empty() || distance(p, pts.back()) > 1e-6) pts.push_back(p);
    while (pts.size() > 1 && distance(pts.back(), pts.front()) <= 1e-6) pts.pop_back();
    if (pts.size() < 3) throw cmd::CommandError("an outline is too small");
    // Measured after the near-repeats are gone, since the direction between two almost equal
    // points is noise and could pass for a sharp corner.
    const double g = sharpestCorner(pts);
    const bool sharp = g > kSharpCorner;

    auto lift = [&](const Outline2& flat) {
        std::vector<Point3> out;
        out.reserve(flat.size() + 1);
        for (const Point2& p : flat) out.push_back(frame * Point3{p.x, p.y, z});
        return out;
    };

    if (polyline || (sharp && !resampleSharp)) {
        Outline2 kept = pts;
        // Thins by picking existing points, where resampling would cut across corners. Ten points
        // with n = 4 give indices 0, 3, 5 and 8. An n of 0 or less keeps all the points.
        if (n > 0 && int(pts.size()) > n) {
            kept.clear();
            const size_t count = pts.size();
            for (int j = 0; j < n; ++j)
                kept.push_back(pts[size_t(std::llround(double(j) * double(count) / n)) % count]);
        }
        std::vector<Point3> pts3 = lift(kept);
        pts3.push_back(pts3.front());
        auto curve = std::make_unique<PolylineCurve>(std::move(pts3));
        if (!curve->isValid()) throw cmd::CommandError("could not make a curve through an outline");
        return curve;
    }
    if ((n > 0 && int(pts.size()) > n) || (sharp && resampleSharp)) pts = resampleOutline(pts, n);
    // The closed flag does the closing here, so the first point is not repeated as it is for the
    // polyline.
    std::unique_ptr<NurbsCurve> curve = cmd::interpolate(lift(pts), true);
    if (!curve) throw cmd::CommandError("could not make a curve through an outline");
    return curve;
}

}  // namespace gw

namespace gw {

// Takes a from 0 to 1 across the strip and returns a height to add to the face; V matters for the
// flutes alone. A name that matches none of the tests, "flat" included, is treated as fluted.
double loopRelief(const std::string& profile, double a, double V, double T, int flutes) {
    const double e = 2 * a - 1;
    if (profile == "domed") return (1 - e * e) * 0.45 * T;
    // The divisor is sqrt(1.01) - 0.1, the root term's value at e = 1 or -1, so the edges come to
    // exactly -1 + 1 = 0 and the middle to 0.5 T. The 0.01 under the root rounds the crest.
    if (profile == "ridge") return ((std::sqrt(e * e + 0.01) - 0.1) / (-0.904987562112089) + 1) * 0.5 * T;
    if (profile == "stepped") {
        // A plateau of 0.3 T up to |e| = 0.42, nothing from 0.64 on, and a smooth step between:
        // |e| = 0.53 gives s = 0.5 and half the height.
        const double s = std::clamp((0.64 - std::fabs(e)) / 0.22, 0.0, 1.0);
        return (3 - 2 * s) * s * s * 0.3 * T;
    }
    const int f = std::max(flutes, 1);
    const double x = a * f;
    // The fraction of x restarts each flute and keeps the sine from going negative, which a power
    // of 0.7 could not take. With V = 2, T = 1 and 3 flutes each crest is min(0.2, 0.5) = 0.2
    // high.
    return std::pow(std::sin(std::numbers::pi * (x - std::floor(x))), 0.7) * std::min(0.3 * V / f, 0.5 * T);
}

}  // namespace gw
