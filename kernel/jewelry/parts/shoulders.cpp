// Shoulders' building blocks.
#include "kernel/jewelry/parts/shoulders.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/jewelry/settings/loop_outlines.h"
#include "kernel/model/command_args.h"

namespace gw {

// Supplies the plane and space geometry that the shoulders are built from, along with the check
// applied to each build step's reply. Radius functions describe outlines as a distance per angle,
// while ShoulderLoop describes them by arc length with marks at the quarter turns. NeckSurface::at
// blends a foot outline into a top outline by either description. The remaining functions cut a
// sampled row into unbroken runs, space points evenly round a loop and measure the distance to a
// closed ring. They keep no shared state, so results depend on the arguments and the object's own
// fields.
const nlohmann::json& checkShouldersStep(const nlohmann::json& result, const std::string& step) {
    // The caller's own object is handed back by reference, so a temporary passed in must not be
    // used after the statement ends.
    if (result.is_object() && result.value("ok", false) == true) return result;
    // Without a readable error text the whole reply is put in the message, so the failure can
    // still be traced.
    const std::string error = result.is_object() && result.contains("error") && result["error"].is_string()
                                  ? result["error"].get<std::string>()
                                  : result.dump();
    throw cmd::CommandError("shoulders: " + step + ": " + error);
}

// Sends a ray from the centre and takes the nearest edge it meets, less the inset and never under
// 0.5. The centre should lie inside the outline; when no edge is met the result stays near 1e9.
double outlineRadiusAt(const std::vector<Point2>& outline, const Point2& centre, double inset, double angle) {
    const Vector2 d{std::cos(angle), std::sin(angle)};
    double best = 1e9;
    const size_t n = outline.size();
    for (size_t i = 0; i < n; ++i) {
        const Point2& a = outline[i];
        const Point2& b = outline[(i + 1) % n];
        const Vector2 e = b - a;
        const double den = cross(d, e);
        // Edges parallel to the ray have no single crossing and would divide by nearly zero.
        if (std::fabs(den) < 1e-12) continue;
        const Vector2 w = a - centre;
        // As d has unit length, t is the distance from the centre, while u is the position along
        // the edge from 0 to 1.
        const double t = cross(w, e) / den;
        const double u = cross(w, d) / den;
        if (t > 1e-6 && u >= 0 && u <= 1) best = std::min(best, t);
    }
    return std::max(best - inset, 0.5);
}

// Distance from the centre to the outline at this angle. It first meets the plain rectangle, then
// corrects the result if that point falls in a corner.
double roundedRectRadius(double hx, double hy, double r, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double tx = std::fabs(c) <= 1e-12 ? 1e9 : hx / std::fabs(c);
    const double ty = std::fabs(s) <= 1e-12 ? 1e9 : hy / std::fabs(s);
    double t = std::min(tx, ty);
    // Beyond both straight stretches the ray meets the corner's circle instead, and the larger
    // root is its outer crossing. For hx 3, hy 2, r 1 towards the corner, the distance drops from
    // 3.61 to 3.18.
    if (std::fabs(c * t) > hx - r && std::fabs(s * t) > hy - r) {
        const double cx = std::copysign(hx - r, c), cy = std::copysign(hy - r, s);
        const double b = c * cx + s * cy;
        t = b + std::sqrt(std::max(b * b - (cx * cx + cy * cy - r * r), 0.0));
    }
    return t;
}

// Staying 0.01 under the smaller half size keeps the corner arcs from meeting: 2 asked with a
// width of 3 and a half width of 4 gives 1.49.
double footCornerRadius(double asked, double bottomWidth, double bottomHalfWidth) {
    return asked < 0.05 ? 0.05 : std::min(asked, std::min(bottomWidth / 2, bottomHalfWidth) - 0.01);
}

// Points come every half degree, counterclockwise from +x, and the first is not repeated at the
// end.
std::vector<Point2> roundedRectOutline(double hx, double hy, double r) {
    std::vector<Point2> out;
    out.reserve(720);
    for (int i = 0; i < 720; ++i) {
        const double a = i * 2 * std::numbers::pi / 720;
        const double t = roundedRectRadius(hx, hy, r, a);
        out.push_back({std::cos(a) * t, std::sin(a) * t});
    }
    return out;
}

std::vector<ShoulderRun> runsOfRow(const ShoulderRow& row) {
    std::vector<ShoulderRun> runs;
    auto finish = [&](ShoulderRun& run) {
        run.lengths.assign(run.points.size(), 0.0);
        for (size_t i = 1; i < run.points.size(); ++i)
            run.lengths[i] = run.lengths[i - 1] + distance(run.points[i - 1], run.points[i]);
    };
    // Starting just after a gap keeps a run that passes 359 in one piece. With only degree 100
    // missing, the single run covers 101 to 459; its angles count on past 360 while the points
    // wrap.
    int lastClear = -1;
    for (int i = 0; i < 360; ++i)
        if (!row.ok[size_t(i)]) lastClear = i;
    // With no gap the ring is one full run of 361 points. The first is repeated at the end so that
    // the last length is the whole way round.
    if (lastClear < 0) {
        ShoulderRun run;
        run.full = true;
        for (int d = 90; d <= 450; ++d) {
            run.angles.push_back(d);
            run.points.push_back(row.points[size_t(d % 360)]);
        }
        finish(run);
        runs.push_back(std::move(run));
        return runs;
    }
    ShoulderRun current;
    auto close = [&]() {
        // Runs of a single point are dropped, because positions along a run are interpolated
        // between two points.
        if (current.points.size() >= 2) {
            finish(current);
            runs.push_back(std::move(current));
        }
        current = ShoulderRun();
    };
    for (int k = 1; k <= 360; ++k) {
        const int d = lastClear + k;
        if (row.ok[size_t(d % 360)]) {
            current.angles.push_back(d);
            current.points.push_back(row.points[size_t(d % 360)]);
        } else {
            close();
        }
    }
    close();
    return runs;
}

// Looks up the point at arc length s by linear interpolation. An empty loop gives the origin and a
// single point gives itself.
Point2 ShoulderLoop::at(double s) const {
    const size_t n = lengths.size();
    if (n == 0) return {0, 0};
    if (n == 1) return points[0];
    size_t i = size_t(std::upper_bound(lengths.begin(), lengths.end(), s) - lengths.begin());
    i = std::clamp<size_t>(i, 1, n - 1);
    const double f = (s - lengths[i - 1]) / std::max(lengths[i] - lengths[i - 1], 1e-12);
    return points[i - 1] + (points[i] - points[i - 1]) * f;
}

namespace {

// The crossing of y = 0 on the edge from a to b, when the ends lie on
// different sides (a y of exactly 0 counting as below).
bool crossesAxis(const Point2& a, const Point2& b, Point2& at) {
    if (a.y == b.y || (a.y > 0) == (b.y > 0)) return false;
    // The ends lie on different sides, so the divisor cannot be zero: y values 1 and -3 give 0.25.
    const double f = a.y / (a.y - b.y);
    at = {a.x + (b.x - a.x) * f, 0};
    return true;
}

// Arc length where a segment of points[from .. to] first has its ends on
// either side of x = mx (ends with equal x skipped); `fallback` when none.
double crossingLength(const ShoulderLoop& loop, size_t from, size_t to, double mx, double fallback) {
    for (size_t i = from; i < to && i + 1 < loop.points.size(); ++i) {
        const double x0 = loop.points[i].x, x1 = loop.points[i + 1].x;
        if (x0 == x1) continue;
        if ((x0 - mx) * (x1 - mx) <= 0) {
            const double f = (mx - x0) / (x1 - x0);
            return loop.lengths[i] + (loop.lengths[i + 1] - loop.lengths[i]) * f;
        }
    }
    return fallback;
}

}  // namespace

// Takes a closed path whose first point is not repeated and returns it counterclockwise from its
// right end, closed, with running lengths. The five marks split it at the right, middle, left,
// middle and right again, matching quarter turns in NeckSurface::at.
ShoulderLoop loopFromPath(std::vector<Point2> path) {
    ShoulderLoop loop;
    if (path.empty()) return loop;
    double lo = path[0].x, hi = path[0].x, area = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        lo = std::min(lo, path[i].x);
        hi = std::max(hi, path[i].x);
        const Point2& a = path[i];
        const Point2& b = path[(i + 1) % path.size()];
        area += a.x * b.y - b.x * a.y;
    }
    const double mx = (lo + hi) / 2;
    // The sum is twice the signed area, and a negative value means a clockwise path.
    if (area < 0) std::reverse(path.begin(), path.end());

    // The start: the +x crossing of y = 0 when it lies right of the middle.
    {
        const size_t n = path.size();
        size_t edge = n;
        Point2 best{0, 0};
        for (size_t i = 0; i < n; ++i) {
            Point2 at;
            if (crossesAxis(path[i], path[(i + 1) % n], at) && (edge == n || at.x > best.x)) {
                edge = i;
                best = at;
            }
        }
        size_t start = 0;
        if (edge < n && best.x > mx) {
            // The crossing becomes a point of its own so that the loop can start exactly there. It
            // may coincide with a corner; the small floor in ShoulderLoop::at copes with the
            // resulting zero length.
            path.insert(path.begin() + std::ptrdiff_t(edge + 1), best);
            start = edge + 1;
        } else {
            for (size_t i = 1; i < n; ++i)
                if (path[i].x > path[start].x) start = i;
        }
        // The start must come to index 0 before the left end is sought, as the marks are measured
        // from there.
        std::rotate(path.begin(), path.begin() + std::ptrdiff_t(start), path.end());
    }
    // The left end.
    size_t left = 0;
    {
        const size_t n = path.size();
        size_t edge = n;
        Point2 best{0, 0};
        for (size_t i = 0; i < n; ++i) {
            Point2 at;
            if (crossesAxis(path[i], path[(i + 1) % n], at) && (edge == n || at.x < best.x)) {
                edge = i;
                best = at;
            }
        }
        if (edge < n && best.x < mx) {
            path.insert(path.begin() + std::ptrdiff_t(edge + 1), best);
            left = edge + 1;
        } else {
            for (size_t i = 1; i < n; ++i)
                if (path[i].x < path[left].x) left = i;
        }
    }
    // Closed only now, since the searches above join the last point to the first themselves and
    // would count a repeated point as an extra edge.
    path.push_back(path[0]);
    loop.points = std::move(path);
    loop.lengths.assign(loop.points.size(), 0.0);
    for (size_t i = 1; i < loop.points.size(); ++i)
        loop.lengths[i] = loop.lengths[i - 1] + distance(loop.points[i - 1], loop.points[i]);
    const double total = loop.lengths.back();
    const double leftLength = loop.lengths[left];
    loop.marks[0] = 0;
    // The middle marks lie where the loop passes x = mx on its way to the left end and back;
    // without a crossing, half the arc length serves.
    loop.marks[1] = crossingLength(loop, 0, left, mx, leftLength / 2);
    loop.marks[2] = leftLength;
    loop.marks[3] = crossingLength(loop, left, loop.points.size() - 1, mx, (leftLength + total) / 2);
    loop.marks[4] = total;
    return loop;
}

// The parameter v runs from the foot at 0 to the top at 1. Both outlines are taken at the same
// angle and blended sideways by w, while the height rises linearly.
Point3 NeckSurface::at(double angle, double v) const {
    v = std::clamp(v, 0.0, 1.0);
    const double c = std::cos(angle), s = std::sin(angle);
    // At v = 1 the height is z1 itself, free of the rounding that the sum could bring.
    const double z = v >= 1 ? z1 : z0 + (z1 - z0) * v;
    Point2 a, b;
    double w;
    if (arc) {
        double q = std::fmod(angle / (std::numbers::pi / 2), 4.0);
        if (q < 0) q += 4;
        // Adding 4 to a tiny negative value can round to exactly 4, which is the start again.
        if (q >= 4) q = 0;
        const int k = std::min(int(q), 3);
        const double f = q - k;
        // Foot and top use the same share of the same quarter, so their ends and middles line up.
        // At 135 degrees q is 1.5, halfway between marks 1 and 2 on both.
        a = foot.at(foot.marks[k] + (foot.marks[k + 1] - foot.marks[k]) * f);
        b = top.at(top.marks[k] + (top.marks[k + 1] - top.marks[k]) * f);
        // The further the outlines lie apart for the height, the later the profile swings over. No
        // shift gives a straight line, a shift of half the height an exponent of 1.75, and the cap
        // holds it at 4.
        const double shift = std::min(distance(a, b) / std::max(z1 - z0, 1e-9), 1.0);
        w = std::pow(v, 1 + 3 * shift * shift);
    } else {
        const double t = roundedRectRadius(hx, hy, r, angle);
        a = {c * t, s * t};
        const double u = outlineRadiusAt(outline, centre, inset, angle);
        b = {centre.x + u * c, centre.y + u * s};
        w = std::pow(v, power);
    }
    return {a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, z};
}

namespace {

// Walks `steps` chords of length c forward round the loop from its start,
// each ending where the loop first leaves the circle of radius c round the
// chord's start. False when the walk runs past the loop's end; `out` (when
// given) gets the points, the start first.
bool walkChords(const std::vector<Point2>& loop, double c, int steps, std::vector<Point2>* out, Point2& last) {
    Point2 p = loop.front();
    size_t segment = 0;
    double from = 0;
    if (out) out->push_back(p);
    for (int k = 0; k < steps; ++k) {
        bool found = false;
        // The segment and the place reached on it carry over from chord to chord, so the walk
        // never turns back. Only moving to another segment resets the place to 0.
        for (; segment + 1 < loop.size(); ++segment, from = 0) {
            const Point2 a = loop[segment];
            const Vector2 d = loop[segment + 1] - a;
            const Vector2 ap = a - p;
            const double A = d.x * d.x + d.y * d.y;
            if (!(A > 0)) continue;
            const double B = 2 * (d.x * ap.x + d.y * ap.y);
            const double C = ap.x * ap.x + ap.y * ap.y - c * c;
            const double disc = B * B - 4 * A * C;
            if (disc < 0) continue;
            const double root = std::sqrt(disc);
            // The nearer crossing of the circle is tried first; if it lies behind the place
            // already reached, the farther one is used.
            double t = (-B - root) / (2 * A);
            if (t < from) t = (-B + root) / (2 * A);
            if (t < from || t > 1) continue;
            p = a + d * t;
            from = t;
            found = true;
            break;
        }
        if (!found) return false;
        if (out) out->push_back(p);
    }
    last = p;
    return true;
}

}  // namespace

// Finds by bisection the chord length that closes the loop in exactly count equal steps. The loop
// must repeat its first point at the end; fewer than three points or steps give an empty result.
std::vector<Point2> equalChordPoints(const std::vector<Point2>& loop, int count) {
    if (count < 3 || loop.size() < 3) return {};
    double total = 0;
    for (size_t i = 1; i < loop.size(); ++i) total += distance(loop[i - 1], loop[i]);
    std::vector<Point2> out;
    out.reserve(size_t(count));
    if (total > 0 && std::isfinite(total)) {
        // The closing chord, from the last point back to the start, less
        // the chord: positive for chords too short, negative (or a walk off
        // the loop's end) for chords too long; chords of the equal-arc
        // spacing are never too short.
        auto excess = [&](double c) {
            Point2 last;
            if (!walkChords(loop, c, count - 1, nullptr, last)) return -1e300;
            return distance(last, loop.front()) - c;
        };
        double lo = total / count * 1e-3, hi = total / count;
        // Bisection needs a chord that is too short and one that is not; without such a pair,
        // equal arcs are used.
        if (excess(lo) > 0 && excess(hi) <= 0) {
            for (int i = 0; i < 200 && lo < hi; ++i) {
                const double mid = 0.5 * (lo + hi);
                // Stops once no number is left between the two bounds.
                if (mid <= lo || mid >= hi) break;
                (excess(mid) > 0 ? lo : hi) = mid;
            }
            Point2 last;
            // The lower bound is used because its walk is known to stay on the loop. The closing
            // chord is still compared, as the excess can jump past zero without a true match, and
            // then equal arcs take over.
            if (walkChords(loop, lo, count - 1, &out, last) &&
                std::fabs(distance(last, loop.front()) - lo) <= 1e-9 * lo)
                return out;
        }
    }
    // Equal arcs, round the loop without its repeated end.
    return resampleOutline(Outline2(loop.begin(), loop.end() - 1), count);
}

// The band is a closed ring, its last point joined to its first. An empty band gives 1e300, and
// segments of no length count as points.
double nearestOnBand(const std::vector<Point3>& band, const Point3& p) {
    double best = 1e300;
    const size_t n = band.size();
    for (size_t i = 0; i < n; ++i) {
        const Point3& a = band[i];
        const Vector3 ab = band[(i + 1) % n] - a;
        const double len2 = ab.lengthSquared();
        const double t = len2 <= 1e-18 ? 0.0 : std::clamp(dot(p - a, ab) / len2, 0.0, 1.0);
        best = std::min(best, distance(p, a + ab * t));
    }
    return best;
}

}  // namespace gw
