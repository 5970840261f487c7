// One branch of a ring shank: a band of rounded-rectangle section running
// round the finger along a path in finger coordinates (degrees from the top,
// millimetres along the finger), lofted through dense sections and trimmed
// to the finger circle where it lies on it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "kernel/commands/modeling_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/poly_curve.h"
#include "kernel/solid/bounded_boolean.h"
#include "kernel/solid/sweeps.h"
#include "kernel/stones/carat_ring_size.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kOnFinger = 0.000000001;  // a lift at or below this lies on the finger
constexpr double kMostSections = 5000;
constexpr double kMeasuringTurn = kPi / 90;  // 2 degrees per step when a span's length is measured
// The finger trim's bound, in processor time on the thread that cuts, so
// that a busy machine does not refuse a branch an idle one builds.
// Branches of up to five turns are trimmed in 0.15 to 1.2 s, eight turns in
// about 1.7 s, so a cut that stalls is stopped and refused within two
// seconds of its start.
constexpr std::chrono::milliseconds kTrimTime{2000};
// The most turns round the finger a branch lying on it may make. The trim
// grows with the turns: from ten to thirteen it took 1.7 to 2.9 s, at
// sixteen and twenty over four seconds to leave no solid at all, so such a
// path is refused before any of it is built.
constexpr double kMostTrimmedTurns = 8;
// The most sections times turns round the finger one loft is given. The
// loft's time grows with both, about a millisecond for each: 800 sections
// over sixteen turns took fifteen seconds, 3300 over eight half a minute,
// and over twenty-seven turns it did not come back within a minute.
constexpr double kMostLoftWork = 20000;
constexpr double kWidestTurn = kPi / 4;      // the most of the finger one section follows

// angle (radians), y, width, thickness, lift
using Sample = std::array<double, 5>;

Vector3 radialAt(double angle) { return Vector3{std::sin(angle), 0, std::cos(angle)}; }

// The finger diameter from whichever size key the request gives.
double fingerDiameter(const json& r) {
    if (hasKey(r, "inner_diameter")) return numberReq(r, "inner_diameter");
    if (hasKey(r, "size_eu")) return ringInnerDiameterEU(numberReq(r, "size_eu"));
    if (hasKey(r, "size_uk")) return ringInnerDiameterUK(text(r, "size_uk", ""));
    return ringInnerDiameterUS(number(r, "size", 7.0));
}

// The path as (degrees, y) points, from a drawn curve or the 'path' key.
std::vector<std::array<double, 2>> readPath(ModelingRun& run) {
    const json& r = run.request;
    std::vector<std::array<double, 2>> path;
    if (hasKey(r, "curve")) {
        const Curve& curve = run.curveOf(idOf(r, "curve"));
        const double L = crv::length(curve);
        const double n = std::ceil(L / 2.5);  // compared before it becomes a count
        const int count = !(n >= 3) ? 4 : int(std::min(n, 39.0)) + 1;
        double previous = 0;
        for (int i = 0; i < count; ++i) {
            const Point3 p = curve.pointAt(crv::paramAtLength(curve, L * i / (count - 1)));
            double angle = std::atan2(p.x, p.z) * 180 / kPi;
            if (i > 0) angle = previous + std::remainder(angle - previous, 360.0);
            previous = angle;
            path.push_back({angle, p.y});
        }
        return path;
    }
    const char* missing =
        "missing 'path' (at least two [angle, y] points: degrees from the top, mm along the finger) or 'curve'";
    if (!hasKey(r, "path") || !r["path"].is_array() || r["path"].size() < 2) throw kernel::Error(missing);
    for (const json& p : r["path"]) {
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
            throw kernel::Error("each path point must be [angle, y]");
        path.push_back({p[0].get<double>(), p[1].get<double>()});
    }
    return path;
}

// A value per path point: one number, [start, end] spread evenly over the
// points, or one number per point.
std::vector<double> perPoint(const json& r, const std::string& key, double fallback, size_t count) {
    if (!hasKey(r, key)) return std::vector<double>(count, fallback);
    const json& v = r[key];
    const std::string bad = "'" + key + "' must be a number, [start, end] or one number per path point";
    if (v.is_number()) return std::vector<double>(count, v.get<double>());
    if (!v.is_array() || !(v.size() == count || v.size() == 2)) throw kernel::Error(bad);
    for (const json& e : v)
        if (!e.is_number()) throw kernel::Error(bad);
    std::vector<double> values(count);
    if (v.size() == count) {
        for (size_t i = 0; i < count; ++i) values[i] = v[i].get<double>();
    } else {
        const double a = v[0].get<double>(), b = v[1].get<double>();
        for (size_t i = 0; i < count; ++i) {
            const double f = double(i) / double(count - 1);
            values[i] = (1 - f) * a + f * b;  // exact at both ends
        }
    }
    return values;
}

double catmullRom(double p0, double p1, double p2, double p3, double t) {
    return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
}

// The sample of span i (from point i to i + 1) at t.
Sample spanSample(const std::vector<Sample>& points, size_t i, double t) {
    const size_t last = points.size() - 1;
    const Sample& p0 = points[i == 0 ? 0 : i - 1];
    const Sample& p1 = points[i];
    const Sample& p2 = points[i + 1];
    const Sample& p3 = points[std::min(i + 2, last)];
    Sample s;
    for (int q = 0; q < 5; ++q) s[q] = catmullRom(p0[q], p1[q], p2[q], p3[q], t);
    return s;
}

// How far round the finger span i may turn: the spread of the angles of
// the four points its spline is made from bounds the spline's own angles.
double spanTurn(const std::vector<Sample>& points, size_t i) {
    const size_t last = points.size() - 1;
    double low = points[i][0], high = low;
    for (size_t k : {i == 0 ? size_t(0) : i - 1, i + 1, std::min(i + 2, last)}) {
        low = std::min(low, points[k][0]);
        high = std::max(high, points[k][0]);
    }
    return high - low;
}

Point3 centreOf(const Sample& s, double R) {
    const double r = R + s[4] + s[3] / 2;
    return Point3{r * std::sin(s[0]), s[1], r * std::cos(s[0])};
}

// The rounded-rectangle section: u across the band, v outwards from the
// finger, starting at origin.
kernel::Shape section(const Point3& origin, const Vector3& side, const Vector3& radial, double w, double h,
                      double c) {
    auto at = [&](double u, double v) { return origin + side * u + radial * v; };
    auto curve = std::make_unique<PolyCurve>();
    // Every piece runs over the same parameters whatever its size, so all
    // sections share one knot vector: sections whose width or thickness
    // changes along the path would otherwise each bring their own knots,
    // and the loft, matching them all, grows too large to build.
    auto append = [&](std::unique_ptr<Curve> piece) {
        if (piece->setDomain(0, 1)) curve->append(std::move(piece));
    };
    auto line = [&](double u0, double v0, double u1, double v1) {
        append(std::make_unique<LineCurve>(at(u0, v0), at(u1, v1)));
    };
    auto corner = [&](double cu, double cv, double from, double to) {
        if (c <= 0.000001) return;
        const Circle circle(Plane(at(cu, cv), side, radial), c);
        append(std::make_unique<ArcCurve>(Arc(circle, Interval(from * kPi / 180, to * kPi / 180))));
    };
    line(-w / 2 + c, 0, w / 2 - c, 0);
    corner(w / 2 - c, c, -90, 0);
    line(w / 2, c, w / 2, h - c);
    corner(w / 2 - c, h - c, 0, 90);
    line(w / 2 - c, h, -w / 2 + c, h);
    corner(-w / 2 + c, h - c, 90, 180);
    line(-w / 2, h - c, -w / 2, c);
    corner(-w / 2 + c, c, 180, 270);
    NurbsCurve nurbs;
    if (curve->count() != (c <= 0.000001 ? 4 : 8) || !curve->nurbsForm(nurbs))
        throw kernel::Error("a section could not be made");
    return kernel::fromGeometry(nurbs);
}

// The room one section stands for: its rectangle (centred on middle,
// width across side, height along radial) and half the way to the
// sections before and after it along ahead, at a distance along the path.
struct Slab {
    Point3 middle;
    Vector3 side, radial, ahead;
    double width, height, before, after, along;
};

// Two sections far apart along the path whose rooms share metal: the band
// would be made twice there (or not closed at all). Neighbours along the
// path are left out; a band that only touches itself end to end, as a
// branch all round the finger does, is not an overlap.
std::optional<std::pair<size_t, size_t>> overlapAt(const std::vector<Slab>& slabs) {
    // Across the band the whole width counts: turns of a coil closer than
    // their width share metal however little they overlap, and the loft
    // still closes round them as if they did not.
    auto inside = [](const Slab& a, const Slab& b) {
        const Vector3 d = b.middle - a.middle;
        const double across = std::fabs(dot(d, a.side)), up = std::fabs(dot(d, a.radial)), on = dot(d, a.ahead);
        return across < (a.width + b.width) / 2 && up < 0.9 * (a.height + b.height) / 2 &&
               on > 0.001 - a.before && on < a.after - 0.001;
    };
    for (size_t k = 0; k < slabs.size(); ++k) {
        const Slab& a = slabs[k];
        for (size_t l = k + 1; l < slabs.size(); ++l) {
            const Slab& b = slabs[l];
            const double apart = std::max({a.width, b.width, a.height, b.height});
            if (!(b.along - a.along > apart)) continue;
            if (inside(a, b) || inside(b, a)) return std::make_pair(k, l);
        }
    }
    return std::nullopt;
}

}  // namespace

json runShankBranch(ModelingRun& run) {
    const json& r = run.request;
    const double D = fingerDiameter(r);
    if (!(D > 5) || !std::isfinite(D))
        throw kernel::Error("the ring size gives no finger: give size (US), size_eu, size_uk or inner_diameter");
    const double R = D / 2;

    const std::vector<std::array<double, 2>> path = readPath(run);
    const size_t count = path.size();
    const std::vector<double> widths = perPoint(r, "width", 2.0, count);
    const std::vector<double> thicknesses = perPoint(r, "thickness", 1.5, count);
    const std::vector<double> lifts = perPoint(r, "lift", 0.0, count);
    for (size_t i = 0; i < count; ++i)
        if (!(widths[i] > 0.05) || !(thicknesses[i] > 0.05))
            throw kernel::Error("width and thickness must be more than 0.05 mm at every point");
    // A branch lies on or near the finger: sunk into it by more than half
    // its thickness it is mostly trimmed away, and lifted off it by more
    // than the finger's width it is no part of a ring (and a lift far below
    // the finger puts the band on its other side).
    for (size_t i = 0; i < count; ++i) {
        const double least = -thicknesses[i] / 2;
        if (lifts[i] >= least && lifts[i] <= D) continue;
        char range[96];
        std::snprintf(range, sizeof range, "%.4g to %.4g mm at path point %zu", least, D, i);
        throw kernel::Error(std::string("'lift' must be ") + range +
                            " (half the band's thickness into the finger, to the finger's diameter off it)");
    }
    const double edge = number(r, "edge", 0.35);
    const double step = number(r, "step", 1.2);
    if (!(edge >= 0)) throw kernel::Error("edge must not be negative");
    if (!(step >= 0.2)) throw kernel::Error("step must be at least 0.2 mm");

    std::vector<Sample> points(count);
    for (size_t i = 0; i < count; ++i)
        points[i] = {path[i][0] * kPi / 180, path[i][1], widths[i], thicknesses[i], lifts[i]};

    // How many parts each span gets, all counted before any is sampled so a
    // path too long for its step fails at once. The length is measured in
    // steps of a few degrees round the finger at most: a chord estimate over
    // a span that winds round many times would see a fraction of its length.
    // A section also follows at most kWidestTurn of the finger, so a large
    // step cannot leave a wound path to a handful of sections.
    std::vector<int> parts(count - 1);
    double total = 1;
    for (size_t i = 0; i + 1 < count; ++i) {
        const double turn = spanTurn(points, i);
        if (!(turn / kWidestTurn + total <= kMostSections))
            throw kernel::Error("the path winds round the finger further than 5000 sections can follow (between "
                                "points " + std::to_string(i) + " and " + std::to_string(i + 1) + "): shorten 'path'");
        const int steps = std::max(16, int(std::ceil(turn / kMeasuringTurn)));
        double length = 0;
        Point3 previous = centreOf(spanSample(points, i, 0), R);
        for (int j = 1; j <= steps; ++j) {
            const Point3 p = centreOf(spanSample(points, i, double(j) / steps), R);
            length += (p - previous).length();
            previous = p;
        }
        if (!(length >= 0.000001))
            throw kernel::Error("path points " + std::to_string(i) + " and " + std::to_string(i + 1) +
                                " are the same place");
        const double m = std::max({2.0, std::ceil(length / step), std::ceil(turn / kWidestTurn)});
        total += m;
        if (!(total <= kMostSections))
            throw kernel::Error("the branch needs more than 5000 sections: raise 'step' or shorten the path");
        parts[i] = int(m);
    }

    std::vector<Sample> samples;
    std::vector<size_t> spans;  // the span each sample lies on
    for (size_t i = 0; i + 1 < count; ++i)
        for (int j = (i == 0 ? 0 : 1); j <= parts[i]; ++j) {
            samples.push_back(spanSample(points, i, double(j) / parts[i]));
            spans.push_back(i);
        }

    std::vector<Point3> centres;
    for (const Sample& s : samples) centres.push_back(centreOf(s, R));
    std::vector<kernel::Shape> sections;
    std::vector<Slab> slabs;
    double pathLength = 0;
    bool onFinger = false;
    double yMin = samples.front()[1], yMax = yMin;
    double angleLow = samples.front()[0], angleHigh = angleLow;
    const size_t last = samples.size() - 1;
    for (size_t k = 0; k <= last; ++k) {
        const Sample& s = samples[k];
        const Vector3 radial = radialAt(s[0]);
        Vector3 tangent = centres[std::min(k + 1, last)] - centres[k == 0 ? 0 : k - 1];
        tangent = tangent - radial * dot(tangent, radial);
        const double size = tangent.length();
        if (!(size > 1e-12)) throw kernel::Error("the path turns back on itself near point " + std::to_string(k));
        Vector3 side = cross(tangent * (1 / size), radial);
        side = side * (1 / side.length());
        const double width = s[2], lift = s[4];
        const double extension = lift <= kOnFinger ? 0.15 : 0.0;
        if (lift <= kOnFinger) onFinger = true;
        const double h = s[3] + extension;
        const double c = std::min(0.45 * std::min(width, h), edge);
        const Point3 origin = Point3{0, s[1], 0} + radial * (R + lift - extension);
        sections.push_back(section(origin, side, radial, width, h, c));
        if (k > 0) pathLength += (centres[k] - centres[k - 1]).length();
        const double back = k == 0 ? 0 : (centres[k] - centres[k - 1]).length() / 2;
        const double ahead = k == last ? 0 : (centres[k + 1] - centres[k]).length() / 2;
        slabs.push_back({origin + radial * (h / 2), side, radial, cross(radial, side), width, h, back, ahead,
                         pathLength});
        yMin = std::min(yMin, s[1]);
        angleLow = std::min(angleLow, s[0]);
        angleHigh = std::max(angleHigh, s[0]);
        yMax = std::max(yMax, s[1]);
    }

    if (const auto crossing = overlapAt(slabs))
        throw kernel::Error("the band runs over itself (between path points " + std::to_string(spans[crossing->first]) +
                            " and " + std::to_string(spans[crossing->second] + 1) +
                            "): give a 'path' that does not cross or come back over its own band");

    const double turns = (angleHigh - angleLow) / (2 * kPi);
    if (onFinger && turns > kMostTrimmedTurns + 1e-9)
        throw kernel::Error("the branch winds round the finger more than 8 times and lies on it: give a "
                            "'lift' above 0 or a shorter 'path'");
    if (double(sections.size()) * turns > kMostLoftWork)
        throw kernel::Error("the branch has too many sections for the turns it makes round the finger: raise "
                            "'step' or shorten 'path'");

    kernel::Shape branch = kernel::loft(sections, false, true, false);
    if (onFinger) {
        double M = 10;
        for (double w : widths) M += w;
        const Plane axis(Point3{0, yMin - M, 0}, Vector3{0, 1, 0});
        const kernel::Shape finger = kernel::cylinder(axis, R, yMax - yMin + 2 * M);
        // The cut is bounded in time. Where the band winds round the finger
        // more than once, its inside is one face wrapping the finger's
        // surface more than once, which face merging cannot finish.
        kernel::BooleanWay way;
        way.work = kTrimTime;
        way.mergeFaces = angleHigh - angleLow < 2 * kPi;
        const char* const hint = ": give a 'lift' above 0 or a shorter 'path'";
        try {
            branch = kernel::boolean(kernel::BoolOp::Difference, {branch}, {finger}, way);
        } catch (const kernel::Error& e) {
            const bool late = std::string(e.what()).find("took too long") != std::string::npos;
            throw kernel::Error(std::string(late ? "trimming the branch to the finger took too long"
                                                 : "the branch could not be trimmed to the finger") +
                                hint);
        }
        // A cut the kernel calls valid may still come back as faces with no
        // solid where the band wraps the finger many times: that is no
        // branch to hand on.
        const kernel::Measure trimmed = kernel::measure(branch);
        if (!trimmed.valid || trimmed.solids != 1)
            throw kernel::Error(std::string("the branch could not be trimmed to the finger") + hint);
    }
    run.outputs.push_back(Out{std::move(branch), "", {}});
    return run.finishOutputs(
        {{"sections", unsigned(sections.size())}, {"length", pathLength}, {"inner_diameter", D}});
}

}  // namespace gw
