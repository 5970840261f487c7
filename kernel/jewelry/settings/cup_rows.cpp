// Row curve sampling and stone spacing for rows of cups.
#include "kernel/jewelry/settings/cup_rows.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace gw {

RowCurve::RowCurve(std::vector<Point3> points, bool closed) : points_(std::move(points)), closed_(closed) {
    cum_.assign(points_.size(), 0.0);
    for (size_t i = 1; i < points_.size(); ++i) cum_[i] = cum_[i - 1] + distance(points_[i - 1], points_[i]);
}

Point3 RowCurve::pointAt(double s, Vector3* tangent) const {
    const size_t m = points_.size();
    if (m == 0) return Point3::origin();
    if (m == 1) {
        if (tangent) *tangent = Vector3{1, 0, 0};
        return points_[0];
    }
    const double L = length();
    if (closed_ && L > 0) s = std::fmod(std::fmod(s, L) + L, L);
    s = std::clamp(s, 0.0, L);
    const size_t k = size_t(std::upper_bound(cum_.begin(), cum_.end(), s) - cum_.begin());
    const size_t idx = k == 0 ? 1 : std::min(k, m - 1);
    const Point3& a = points_[idx - 1];
    const Point3& b = points_[idx];
    if (tangent) *tangent = (b - a).unitized();
    const double f = (s - cum_[idx - 1]) / std::max(cum_[idx] - cum_[idx - 1], 1e-12);
    return a + (b - a) * f;
}

double RowCurve::bendAt(double s) const {
    Vector3 t0, t1;
    pointAt(s - 0.1, &t0);
    pointAt(s + 0.1, &t1);
    return std::acos(std::clamp(dot(t0, t1), -1.0, 1.0));
}

std::pair<double, double> RowCurve::chordWalk(double s0, double s1, int n, double a,
                                              std::vector<double>* out) const {
    const Point3 end = pointAt(s1);
    double s = s0;
    Point3 q = pointAt(s0);
    if (out) out->push_back(s0);
    for (int i = 1; i < n; ++i) {
        double lo = s, hi = s + 2.5 * a;
        for (int k = 0; k < 40; ++k) {
            const double mid = 0.5 * (lo + hi);
            if (distance(q, pointAt(mid)) < a)
                lo = mid;
            else
                hi = mid;
        }
        s = 0.5 * (lo + hi);
        q = pointAt(s);
        if (out) out->push_back(s);
    }
    return {s, distance(q, end)};
}

std::vector<double> RowCurve::spacingAlong(double s0, double s1, int n) const {
    if (n <= 0) return {};
    // n stones leave n - 1 gaps, and the walk is too short as long as its
    // last stone stops before s1 (comparing what is left with one more gap
    // would lay the last stone a gap short of the end).
    const int gaps = std::max(n - 1, 1);
    double lo = (s1 - s0) * 0.2 / gaps, hi = (s1 - s0) * 1.2 / gaps;
    for (int k = 0; k < 50; ++k) {
        const double a = 0.5 * (lo + hi);
        const double last = chordWalk(s0, s1, n, a, nullptr).first;
        if (last < s1)
            lo = a;
        else
            hi = a;
    }
    std::vector<double> out;
    chordWalk(s0, s1, n, 0.5 * (lo + hi), &out);
    return out;
}

std::vector<int> shareStones(const std::vector<double>& lengths, int total) {
    const size_t n = lengths.size();
    std::vector<int> given(n, 0);
    if (n == 0 || total <= 0) return given;
    const double all = std::accumulate(lengths.begin(), lengths.end(), 0.0);
    if (!(all > 0)) {
        given[0] = total;
        return given;
    }
    int sum = 0;
    std::vector<double> remainder(n);
    for (size_t i = 0; i < n; ++i) {
        const double quota = lengths[i] * total / all;
        given[i] = int(std::floor(quota));
        sum += given[i];
    }
    for (size_t i = 0; i < n; ++i) remainder[i] = lengths[i] * total / all - given[i];
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    // Largest remainder first; equal remainders keep the stretches' order.
    std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) { return remainder[i] > remainder[j]; });
    for (size_t k = 0; sum < total; k = (k + 1) % n, ++sum) ++given[order[k]];
    return given;
}

}  // namespace gw

#include "kernel/model/command_args.h"
#include "kernel/solid/sweeps.h"

namespace gw {

Point3 rowFramePoint(const Point3& centre, const Vector3& N, double a, double b) {
    Vector3 side = cross(N, Vector3{1, 0, 0});
    if (side.length() < 0.5) side = cross(N, Vector3{0, 1, 0});
    return centre + side.unitized() * a + N * b;
}

void cupClaw(const CupClawRow& row, const Point3& A, const Point3& B, size_t index,
             std::vector<kernel::Shape>& solids) {
    const Vector3& N = row.N;
    Vector3 D = A - B;
    D = D - N * dot(D, N);
    const double len = D.length();
    const Vector3 d = D.unitized();
    const double zRound = row.zFloor + 0.45 * (row.zGirdle - row.zFloor);
    const double cup = index < row.cupRadii.size() ? row.cupRadii[index] : 0;
    const double tipHeight = 0.6 * row.crownHeight;
    // The claw starts 0.25 above the cup's floor, but never so near its tip
    // that the tip's ball would hang out below the claw's foot: on a small
    // cup with a thick claw the ball's underside would stick out as a
    // sliver a few hundredths thick, cut into the rail and its neighbour
    // claw, and leave faces the solid kernel's face merging never finishes.
    const double foot = std::min(row.zFloor + 0.25, tipHeight - 0.5 * row.claw - 0.05);
    std::vector<Point3> pts;
    for (const double t : {0.0, 0.35, 0.7, 1.0}) {
        const double h = foot + t * (row.zGirdle - foot);
        double e = cup;
        if (h < zRound) {
            const double g = std::min(row.hole + row.wall, e - 0.2);
            const double q = std::clamp(1 - (h - row.zFloor) / (zRound - row.zFloor), -1.0, 1.0);
            e = g + (e - g) * std::sin(std::acos(q));
        }
        pts.push_back(B + d * std::min(e + 0.25 * row.claw, len) + N * h);
    }
    const Point3 tip = B + d * len + N * tipHeight;
    pts.push_back(tip);
    const auto curve = cmd::interpolate(pts, false);
    if (!curve) throw cmd::CommandError("could not draw a claw");
    solids.push_back(kernel::pipe(kernel::fromGeometry(*curve), row.claw / 2, row.claw / 2, true));
    solids.push_back(kernel::sphere(tip, row.claw / 2));
}

}  // namespace gw
