// A round tube along a polyline: rings across the averaged tangent, carried
// along by parallel transport so they do not twist, a domed start and a
// flat end.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "kernel/recipe/solid_builders.h"

namespace gw {

namespace {

// Shorter steps than this are the same point written twice.
constexpr double kRepeatedPoint = 1e-9;

void say(std::string* warning, const std::string& text) {
    if (warning) *warning = text;
}

// The averaged tangents pipeMesh lays its rings across.
std::vector<Vector3> ringTangents(const std::vector<Point3>& p) {
    const size_t n = p.size();
    std::vector<Vector3> T(n);
    T[0] = (p[1] - p[0]).unitized();
    for (size_t j = 1; j + 1 < n; ++j) {
        T[j] = (p[j + 1] - p[j - 1]).unitized();
        // Where the path turns straight back the average vanishes; the ring
        // then lies across the incoming segment.
        if (T[j].isZero()) T[j] = (p[j] - p[j - 1]).unitized();
    }
    T[n - 1] = (p[n - 1] - p[n - 2]).unitized();
    return T;
}

// How far ring k reaches along the segment from k to k + 1 on the inside of
// the bend: a ring tilted against the segment by an angle reaches
// radius * tan(angle) past its centre.
double reach(const Vector3& t, const Vector3& along, double radius) {
    const double c = std::clamp(std::fabs(dot(t, along)), 0.0, 1.0);
    if (c < 0.1) return std::numeric_limits<double>::infinity();
    return radius * std::sqrt(1 - c * c) / c;
}

// Where the path bends tighter than the tube is thick, two neighbouring
// rings cross on the inside of the bend and the tube would cross itself.
// There the bend is eased: each point of a segment whose rings meet moves
// part of the way to the middle of its neighbours, round after round,
// until every segment is longer than its two rings reach into it. The ends
// stay where they are; a path that cannot be eased that way within the
// rounds is left as it came.
void easeTightBends(std::vector<Point3>& p, double radius) {
    const size_t n = p.size();
    if (n < 3) return;
    constexpr double kClearance = 1.1;
    constexpr int kRounds = 400;
    std::vector<Point3> eased = p;
    std::vector<char> move(n);
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<Vector3> T = ringTangents(eased);
        std::fill(move.begin(), move.end(), 0);
        bool tight = false;
        for (size_t k = 0; k + 1 < n; ++k) {
            const Vector3 d = eased[k + 1] - eased[k];
            const double length = d.length();
            if (!(length > 0)) continue;
            const Vector3 along = d / length;
            if (length >= kClearance * (reach(T[k], along, radius) + reach(T[k + 1], along, radius))) continue;
            tight = true;
            // The points on either side of the segment and their neighbours
            // ease together, so that a corner widens into a bend.
            for (size_t j = k > 0 ? k - 1 : 0; j <= std::min(n - 1, k + 2); ++j) move[j] = 1;
        }
        if (!tight) {
            p = std::move(eased);
            return;
        }
        const std::vector<Point3> before = eased;
        for (size_t j = 1; j + 1 < n; ++j)
            if (move[j]) eased[j] = before[j] + 0.5 * (0.5 * (before[j - 1] + before[j + 1]) - before[j]);
    }
}

}  // namespace

Mesh pipeMesh(const std::vector<Point3>& points, double radius, int segments, std::string* warning) {
    Mesh mesh;
    if (warning) warning->clear();
    if (!(radius > 0) || !std::isfinite(radius)) {
        say(warning, "pipe radius must be a positive number");
        return mesh;
    }
    if (segments > kMaxPipeSegments) {
        say(warning, "pipe segments must be at most " + std::to_string(kMaxPipeSegments));
        return mesh;
    }
    if (points.size() > kMaxPipePoints) {
        say(warning, "pipe has more than " + std::to_string(kMaxPipePoints) + " points");
        return mesh;
    }
    for (size_t i = 0; i < points.size(); ++i)
        if (!points[i].isFinite()) {
            say(warning, "pipe point " + std::to_string(i) + " is not a finite number");
            return mesh;
        }
    if (points.size() < 2) return mesh;

    // A point written twice in a row has no direction to the next one.
    std::vector<Point3> p;
    p.reserve(points.size());
    for (const Point3& q : points)
        if (p.empty() || !((q - p.back()).length() <= kRepeatedPoint)) p.push_back(q);
    const size_t dropped = points.size() - p.size();
    if (p.size() < 2) {
        say(warning, "pipe path has no length");
        return mesh;
    }
    if (dropped > 0) say(warning, "pipe dropped " + std::to_string(dropped) + " repeated point" + (dropped > 1 ? "s" : ""));

    easeTightBends(p, radius);
    const size_t n = p.size();
    const std::vector<Vector3> T = ringTangents(p);
    std::vector<Vector3> N(n), B(n);

    N[0] = (std::fabs(T[0].z) < 0.9 ? cross(T[0], Vector3::zAxis()) : cross(T[0], Vector3::xAxis())).unitized();
    B[0] = cross(T[0], N[0]).unitized();
    for (size_t k = 1; k < n; ++k) {
        Vector3 v = N[k - 1] - dot(N[k - 1], T[k]) * T[k];
        // The old normal along the new tangent (a turn of a right angle
        // about it): the old binormal is then across the tangent instead.
        if (!v.unitize()) {
            v = B[k - 1] - dot(B[k - 1], T[k]) * T[k];
            if (!v.unitize()) v = T[k].perpendicular();
        }
        N[k] = v;
        B[k] = cross(T[k], N[k]).unitized();
    }

    const int segs = std::max(segments, 0);
    std::vector<double> cosines(static_cast<size_t>(segs)), sines(static_cast<size_t>(segs));
    for (int i = 0; i < segs; ++i) {
        const double theta = i * 2 * std::numbers::pi / segs;
        cosines[static_cast<size_t>(i)] = std::cos(theta);
        sines[static_cast<size_t>(i)] = std::sin(theta);
    }
    std::vector<uint32_t> rings;
    auto ring = [&](const Point3& c, double rho, const Vector3& nv, const Vector3& bv) {
        rings.push_back(static_cast<uint32_t>(mesh.vertexCount()));
        for (size_t i = 0; i < cosines.size(); ++i)
            mesh.addVertex(c + rho * (cosines[i] * nv + sines[i] * bv));
    };

    const uint32_t start = mesh.addVertex(p[0] - radius * T[0]);
    for (double deg : {22.5, 45.0, 67.5}) {
        const double phi = deg * std::numbers::pi / 180;
        ring(p[0] - radius * std::cos(phi) * T[0], radius * std::sin(phi), N[0], B[0]);
    }
    for (size_t k = 0; k < n; ++k) ring(p[k], radius, N[k], B[k]);
    const uint32_t end = mesh.addVertex(p[n - 1]);
    if (segs == 0) return mesh;

    const uint32_t s = static_cast<uint32_t>(segs);
    for (uint32_t i = 0; i < s; ++i) mesh.addTri(start, rings.front() + (i + 1) % s, rings.front() + i);
    for (size_t r = 0; r + 1 < rings.size(); ++r)
        for (uint32_t i = 0; i < s; ++i) {
            const uint32_t m = (i + 1) % s, a = rings[r], b = rings[r + 1];
            mesh.addTri(a + i, a + m, b + m);
            mesh.addTri(a + i, b + m, b + i);
        }
    for (uint32_t i = 0; i < s; ++i) mesh.addTri(end, rings.back() + i, rings.back() + (i + 1) % s);
    if (mesh.signedVolume() < 0) mesh.flip();
    return mesh;
}

}  // namespace gw
