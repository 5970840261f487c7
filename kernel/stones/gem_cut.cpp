#include "kernel/stones/gem_cut.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "kernel/stones/round_brilliant.h"

namespace gw {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// Room for any finite double printed with two decimals (up to 309 digits
// before the point).
constexpr size_t kFixedChars = 330;

// Index of the cut named exactly `name` in the cut list; -1 when none.
int cutIndex(std::string_view name) {
    const auto& cuts = gemCutDefaults();
    for (size_t i = 0; i < cuts.size(); ++i)
        if (cuts[i].first == name) return static_cast<int>(i);
    return -1;
}

template <class F>
Loop2 sampled(int count, F f) {
    Loop2 points;
    points.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) points.push_back(f(kTwoPi * i / count));
    return points;
}

double sgn(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

struct Box2 {
    double x0, x1, y0, y1;
};

// The bounding box of a loop that has points.
Box2 boxOf(const Loop2& points) {
    Box2 b{points[0].x, points[0].x, points[0].y, points[0].y};
    for (const Point2& p : points) {
        b.x0 = std::min(b.x0, p.x);
        b.x1 = std::max(b.x1, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

// Scales and centres to width 1 and length `ratio` about the box centre.
void normalise(Loop2& points, double ratio) {
    if (points.empty()) return;
    const auto [x0, x1, y0, y1] = boxOf(points);
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, w = x1 - x0, h = y1 - y0;
    if (!(w > 0) || !(h > 0)) return;
    for (Point2& p : points) p = {(p.x - cx) / w, ratio * (p.y - cy) / h};
}

Loop2 marquise(double r) {
    const double c = (1 - r * r) / 4, R = (1 + r * r) / 4;
    const double alpha = std::atan2(r / 2, -c);
    Loop2 points;
    points.reserve(128);
    for (int i = 0; i <= 64; ++i) {
        const double phi = 2 * alpha * i / 64 - alpha;
        points.push_back({c + R * std::cos(phi), R * std::sin(phi)});
    }
    for (int i = 1; i <= 63; ++i) {
        const double phi = alpha - 2 * alpha * i / 64;
        points.push_back({-c - R * std::cos(phi), R * std::sin(phi)});
    }
    return points;
}

Loop2 trillion(double r) {
    const double s3 = std::sqrt(3.0) / 2;
    const Point2 corner[3] = {{0, 1}, {-s3, -0.5}, {s3, -0.5}};
    Loop2 points;
    points.reserve(120);
    for (int k = 0; k < 3; ++k) {
        const Point2 a = corner[k], b = corner[(k + 1) % 3];
        const Vector2 n = ((a.asVector() + b.asVector()) / 2).unitized();
        for (int i = 0; i < 40; ++i) {
            const double s = i / 40.0;
            points.push_back(a + s * (b - a) + 0.48 * s * (1 - s) * n);
        }
    }
    const auto [x0, x1, y0, y1] = boxOf(points);
    // Scaled about the origin, not the box centre: the stone's axis stays at
    // the triangle's centre.
    for (Point2& p : points) p = {p.x / (x1 - x0), p.y * r / (y1 - y0)};
    return points;
}

}  // namespace

const std::vector<std::pair<std::string, double>>& gemCutDefaults() {
    static const std::vector<std::pair<std::string, double>> cuts = {
        {"round", 1.0},    {"oval", 1.4},     {"pear", 1.6},     {"marquise", 2.0},
        {"heart", 1.0},    {"cushion", 1.0},  {"princess", 1.0}, {"emerald", 1.4},
        {"asscher", 1.0},  {"baguette", 2.5}, {"radiant", 1.25}, {"trillion", 0.87},
    };
    return cuts;
}

bool isKnownCut(std::string_view name) { return cutIndex(name) >= 0; }

double defaultRatio(std::string_view name) {
    const int i = cutIndex(name);
    return i < 0 ? 1.0 : gemCutDefaults()[static_cast<size_t>(i)].second;
}

const CutProportions& cutProportions(std::string_view name) {
    static const std::array<CutProportions, 12> table = [] {
        const GemProportions round;
        const CutProportions brilliant{CutFamily::BrilliantLayout, 0.56, 0.14, 0.03, 0.43, 0};
        return std::array<CutProportions, 12>{{
            {CutFamily::RoundBrilliant, round.table, round.crownHeight(), round.girdle,
             round.pavilionDepth(), 0},                                   // round
            brilliant,                                                    // oval
            brilliant,                                                    // pear
            brilliant,                                                    // marquise
            brilliant,                                                    // heart
            brilliant,                                                    // cushion
            {CutFamily::BrilliantLayout, 0.70, 0.10, 0.03, 0.62, 0},      // princess
            {CutFamily::StepCut, 0.64, 0.12, 0.03, 0.44, 0.14},           // emerald
            {CutFamily::StepCut, 0.60, 0.16, 0.03, 0.44, 0.2},            // asscher
            {CutFamily::StepCut, 0.70, 0.12, 0.03, 0.36, 0},              // baguette
            brilliant,                                                    // radiant
            brilliant,                                                    // trillion
        }};
    }();
    const int i = cutIndex(name);
    return table[static_cast<size_t>(std::max(i, 0))];
}

double cutDepthShare(std::string_view name) {
    const CutProportions& p = cutProportions(name);
    return p.crown + p.girdle + p.pavilion;
}

std::string gemCutName(std::string_view cut) {
    return isKnownCut(cut) ? std::string(cut) : std::string("round");
}

double gemCutRatio(std::string_view name, double ratio) {
    if (name == "round" || ratio <= 0) return defaultRatio(name);
    if (!std::isfinite(ratio)) return ratio;
    // Round through the printed text itself, so the built ratio is exactly
    // the number the key shows.
    char text[kFixedChars];
    const auto printed = std::to_chars(text, text + sizeof text, ratio, std::chars_format::fixed, 2);
    double rounded = ratio;
    std::from_chars(text, printed.ptr, rounded);
    return rounded;
}

std::string gemCutKey(std::string_view name, double ratio) {
    char text[kFixedChars];
    const auto printed = std::to_chars(text, text + sizeof text, ratio, std::chars_format::fixed, 2);
    std::string key(name);
    key += '_';
    key.append(text, printed.ptr);
    return key;
}

double minCutRatio(std::string_view name) {
    if (cutProportions(name).family == CutFamily::StepCut) return 0.93;
    if (name == "pear") return 0.51;
    return 0.01;
}

double maxCutRatio(std::string_view) { return 10.0; }

bool gemCutRatioOk(std::string_view name, double ratio, double requested, std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    if (!std::isfinite(ratio)) return fail("ratio must be a finite number");
    char got[32];
    std::snprintf(got, sizeof got, "%g", requested);
    const double lo = minCutRatio(name), hi = maxCutRatio(name);
    char limit[32];
    if (ratio < lo) {
        std::snprintf(limit, sizeof limit, "%.2f", lo);
        return fail("cut '" + std::string(name) + "' needs a ratio of at least " + limit +
                    " (got " + got + ")");
    }
    if (ratio > hi) {
        std::snprintf(limit, sizeof limit, "%g", hi);
        return fail("cut '" + std::string(name) + "' needs a ratio of at most " + limit +
                    " (got " + got + ")");
    }
    return true;
}

Loop2 outlineFor(std::string_view cut, double r) {
    if (cut == "oval")
        return sampled(128, [&](double t) { return Point2{0.5 * std::cos(t), 0.5 * r * std::sin(t)}; });
    if (cut == "cushion")
        return sampled(128, [&](double t) {
            const double c = std::cos(t), s = std::sin(t);
            return Point2{0.5 * sgn(c) * std::sqrt(std::fabs(c)), 0.5 * r * sgn(s) * std::sqrt(std::fabs(s))};
        });
    if (cut == "pear") {
        Loop2 points = sampled(128, [&](double t) {
            const double c = std::cos(t), s = std::sin(t);
            if (c >= 0) return Point2{0.5 * s, -0.5 * c};
            return Point2{0.5 * s * std::pow(1 + c, 0.65), -0.5 * c * (2 * r - 1)};
        });
        normalise(points, r);
        return points;
    }
    if (cut == "heart") {
        Loop2 points = sampled(128, [](double t) {
            const double s = std::sin(t);
            return Point2{16 * s * s * s,
                          13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t)};
        });
        normalise(points, r);
        return points;
    }
    if (cut == "marquise") return marquise(r);
    if (cut == "trillion") return trillion(r);
    if (cut == "princess" || cut == "baguette") return octagon(0.5, r / 2, 0);
    if (cut == "emerald") return octagon(0.5, r / 2, 0.14);
    if (cut == "asscher") return octagon(0.5, r / 2, 0.2);
    if (cut == "radiant") return octagon(0.5, r / 2, 0.1);
    return sampled(128, [](double t) { return Point2{0.5 * std::cos(t), 0.5 * std::sin(t)}; });
}

Loop2 octagon(double a, double b, double c) {
    const Point2 candidates[8] = {{a, -(b - c)}, {a, b - c},   {a - c, b},    {-(a - c), b},
                                  {-a, b - c},   {-a, -(b - c)}, {-(a - c), -b}, {a - c, -b}};
    Loop2 points{candidates[0]};
    for (int i = 1; i < 8; ++i)
        if (distance(candidates[i], points.back()) > 1e-9) points.push_back(candidates[i]);
    if (points.size() > 1 && distance(points.back(), points.front()) <= 1e-9) points.pop_back();
    return points;
}

namespace {

// Where the ray from the origin along d crosses the edge from p along e,
// when it does so at a distance t > 0 (e's ends stretched by 1e-9 of its
// length), raises best to t. The one test both forms of rayRadius make.
inline void meetEdge(const Vector2& d, const Point2& p, const Vector2& e, double& best) {
    const double den = d.x * e.y - d.y * e.x;
    if (std::fabs(den) < 1e-14) return;
    const double t = (p.x * e.y - p.y * e.x) / den;
    const double u = (p.x * d.y - p.y * d.x) / den;
    if (t > 0 && u >= -1e-9 && u <= 1 + 1e-9) best = std::max(best, t);
}

constexpr int kRayBuckets = 128;
constexpr double kPi = std::numbers::pi;
constexpr double kBucketsPerRadian = kRayBuckets / kTwoPi;

// The bucket of a direction at `angle`, counted from -pi; never decreasing
// as the angle grows. Filing and looking up both go through here, so that a
// margin wider than its rounding is all an edge's run of buckets needs.
long bucketAt(double angle) { return static_cast<long>(std::floor((angle + kPi) * kBucketsPerRadian)); }

// The run of buckets, numbered on from bucketAt and so possibly past either
// end of the circle, holding every direction in which the ray can pass the
// test of the edge from p along e (to q); false when the edge is to be
// tested from every direction.
//
// Where the computed test passes, its u is within 1e-9 (and a rounding) of
// [0, 1], and the point p + u e, with u carried exact, lies off the ray's
// line by at most a few roundings of |p| + |e|. When h, the distance from
// the origin to the edge's line, is large against those roundings, that
// point lies on the ray's side of the origin too, so the ray's direction is
// within about (1e-9 |e| + 1e-15 (|p| + |e|)) / h radians of the directions
// from p to q; the margin takes several times that, plus 1e-6 against the
// roundings of atan2, of the ray's angle brought within half a turn, and of
// the buckets' bounds. Near the origin (small h), the edge is tested
// always, as it is when its directions come near half a turn, where the
// shorter way round from p to q could be mistaken.
bool edgeBuckets(const Point2& p, const Vector2& e, const Point2& q, long& lo, long& hi) {
    const double length = std::hypot(e.x, e.y);
    const double reach = std::hypot(p.x, p.y) + length;
    if (!(length > 1e-12) || !std::isfinite(reach)) return false;
    const double h = std::fabs(p.x * e.y - p.y * e.x) / length;
    if (!(h > 1e-6 * reach)) return false;
    const double from = std::atan2(p.y, p.x);
    double turn = std::atan2(q.y, q.x) - from;
    if (turn > kPi) turn -= kTwoPi;
    else if (turn < -kPi) turn += kTwoPi;
    const double margin = 1e-6 + (4e-9 * length + 1e-12 * reach) / h;
    if (!(std::fabs(turn) + 2 * margin < 3)) return false;
    lo = bucketAt(std::min(from, from + turn) - margin);
    hi = bucketAt(std::max(from, from + turn) + margin);
    return true;
}

}  // namespace

double rayRadius(const Loop2& points, double angle) {
    const Vector2 d{std::cos(angle), std::sin(angle)};
    double best = 0;
    const size_t n = points.size();
    if (n < 2) return 0;
    for (size_t j = 0; j < n; ++j) {
        const Point2& p = points[j];
        meetEdge(d, p, points[(j + 1) % n] - p, best);
    }
    return best;
}

RayIndex rayIndex(const Loop2& points) {
    RayIndex index;
    std::vector<std::vector<RayIndex::Edge>> buckets(kRayBuckets);
    const size_t n = points.size();
    for (size_t j = 0; n >= 2 && j < n; ++j) {
        const Point2& p = points[j];
        const Point2& q = points[(j + 1) % n];
        const RayIndex::Edge edge{p, q - p};
        long lo = 0, hi = kRayBuckets - 1;
        if (!edgeBuckets(p, edge.span, q, lo, hi) || hi - lo >= kRayBuckets) {
            lo = 0;
            hi = kRayBuckets - 1;
        }
        for (long k = lo; k <= hi; ++k)
            buckets[static_cast<size_t>((k % kRayBuckets + kRayBuckets) % kRayBuckets)].push_back(edge);
    }
    index.first.reserve(kRayBuckets + 1);
    for (const auto& bucket : buckets) {
        index.first.push_back(static_cast<uint32_t>(index.edges.size()));
        index.edges.insert(index.edges.end(), bucket.begin(), bucket.end());
    }
    index.first.push_back(static_cast<uint32_t>(index.edges.size()));
    return index;
}

double indexedRayRadius(const RayIndex& index, double angle) {
    const Vector2 d{std::cos(angle), std::sin(angle)};
    // A direction that is not a number meets no edge: every test fails.
    if (index.empty() || !std::isfinite(d.x) || !std::isfinite(d.y)) return 0;
    // d points within a few roundings of `angle`, which is cheaper to bucket
    // than d's atan2 once brought within half a turn of 0: up to 1024 radians
    // out, that costs less than 1e-12 radians. The buckets either side of
    // +-pi both hold the edges there, so clamping an end is safe.
    double a = angle;
    if (std::fabs(a) > kPi) a = std::fabs(a) <= 1024 ? a - kTwoPi * std::round(a / kTwoPi) : std::atan2(d.y, d.x);
    const long k = std::clamp(bucketAt(a), 0L, long{kRayBuckets - 1});
    double best = 0;
    const RayIndex::Edge* edge = index.edges.data();
    for (uint32_t i = index.first[static_cast<size_t>(k)]; i < index.first[static_cast<size_t>(k) + 1]; ++i)
        meetEdge(d, edge[i].from, edge[i].span, best);
    return best;
}

}  // namespace gw
