// The largest free circle near a click, the best place and turn of a
// non-round outline, and the standard size series.
#include <algorithm>
#include <cmath>

#include "kernel/jewelry/stones/footprints.h"

namespace gw {

namespace {

// Finds room for stones in the tangent plane by climbing from a click towards greater clearance,
// and makes lists of stone sizes. For a round stone, largestRoom collects the nearby limits with
// contactsAt, lets nearestToOrigin turn their directions into one climbing direction, and tests
// each step with clearanceAt. For an outline, fitShape turns it to each given angle, grows the
// other footprints into obstacles for its centre, and searches in eight directions. Both are local
// searches, so the click decides which gap is found.
struct Contact {
    double clearance = 0;
    Vector2 direction;
};

// The tightest limit wins: a stone 1.2 away with gap 0.2 leaves 1.0, a metal edge 0.9 away with
// margin 0.1 leaves 0.8, and the result is 0.8. With no limits it stays 1e300.
double clearanceAt(Point2 x, const std::vector<Footprint>& fps, double gap,
                   const EdgeDistance& edge, double margin) {
    double c = 1e300;
    for (const Footprint& f : fps) c = std::min(c, footprintDistance(x, f) - gap);
    if (edge) c = std::min(c, edge(x) - margin);
    return c;
}

double contactsAt(Point2 x, const std::vector<Footprint>& fps, double gap, const EdgeDistance& edge,
                  double margin, std::vector<Contact>& out) {
    out.clear();
    double c = 1e300;
    for (const Footprint& f : fps) {
        Contact k;
        k.clearance = footprintDistance(x, f, &k.direction) - gap;
        c = std::min(c, k.clearance);
        out.push_back(k);
    }
    if (edge) {
        const double e = edge(x) - margin;
        c = std::min(c, e);
        const double h = 0.005;
        // The edge function gives no direction, so its gradient is taken by central differences
        // 0.005 mm to each side. Where it is flat the edge still bounds c but adds no contact to
        // climb away from.
        const Vector2 g{(edge({x.x + h, x.y}) - edge({x.x - h, x.y})) / (2 * h),
                        (edge({x.x, x.y + h}) - edge({x.x, x.y - h})) / (2 * h)};
        const double len = g.length();
        if (len > 1e-9) out.push_back({e, g / len});
    }
    return c;
}

bool originEnclosed(Vector2 a, Vector2 b, Vector2 c) {
    // The origin is inside when going round the three directions turns the same way each time. For
    // (1, 0), (0, 1) and (-1, -1) all three cross products are 1.
    const double s1 = cross(a, b), s2 = cross(b, c), s3 = cross(c, a);
    if (s1 > 0) return s2 >= 0 && s3 >= 0;
    if (s1 < 0) return s2 <= 0 && s3 <= 0;
    return (s2 >= 0 && s3 >= 0) || (s2 <= 0 && s3 <= 0);
}

// The point nearest the origin in the convex hull of the directions.
Vector2 nearestToOrigin(const std::vector<Vector2>& d) {
    // Needs at least one direction. The result, when not zero, is the direction that raises all
    // the given clearances together fastest; zero means no move raises them all at first order.
    Vector2 best = d[0];
    double bestLen = best.length();
    for (size_t i = 1; i < d.size(); ++i) {
        const double l = d[i].length();
        if (l < bestLen) { best = d[i]; bestLen = l; }
    }
    for (size_t i = 0; i < d.size(); ++i) {
        for (size_t j = i + 1; j < d.size(); ++j) {
            const Vector2 e = d[j] - d[i];
            const double len2 = dot(e, e);
            if (len2 < 1e-18) continue;
            // The nearest point of the segment between two directions, clamped to its ends. For
            // (1, 0) and (0, 1) t is 0.5 and the point (0.5, 0.5), a climb midway between the two.
            const double t = std::clamp(-dot(d[i], e) / len2, 0.0, 1.0);
            const Vector2 p = d[i] + e * t;
            const double l = p.length();
            if (l < bestLen) { best = p; bestLen = l; }
        }
    }
    for (size_t i = 0; i < d.size(); ++i)
        for (size_t j = i + 1; j < d.size(); ++j)
            for (size_t k = j + 1; k < d.size(); ++k)
                if (originEnclosed(d[i], d[j], d[k])) return {0, 0};
    return best;
}

}  // namespace

Room largestRoom(Point2 click, const std::vector<Footprint>& fps, double gap,
                 const EdgeDistance& edge, double margin, double cap) {
    Room room;
    for (const Footprint& f : fps) {
        const bool on = f.outline.empty() ? distance(click, f.centre) < f.radius
                                          : convexDistance(click, f.outline) < 0;
        if (on) {
            room.message = "that point is on a stone: click in the gap between stones";
            return room;
        }
    }
    // The margin is left out here, as the gap is for stones above: a click too close to a limit
    // starts with negative clearance and may still climb free.
    if (edge && edge(click) < 0) {
        room.message = "that point is off the metal";
        return room;
    }
    if (fps.empty() && !edge) {
        room.message = "there is nothing round that point to size a stone by";
        return room;
    }
    Point2 x = click;
    double s = 0.1;
    std::vector<Contact> contacts;
    std::vector<Vector2> active;
    // Contacts within tol of the tightest count as active, so the climb heeds a second limit
    // before running into it. The narrowing rounds then settle the place: at c = 1.0 a contact at
    // 1.015 is active in the first round but not in the second.
    for (double tol : {0.02, 0.004, 0.0008}) {
        for (int step = 0; step < 300; ++step) {
            const double c = contactsAt(x, fps, gap, edge, margin, contacts);
            // A click that already has cap or more stays put, so the radius returned can be larger
            // than cap.
            if (c >= cap) break;
            active.clear();
            for (const Contact& k : contacts)
                if (k.clearance <= c + tol) active.push_back(k.direction);
            if (active.empty()) break;
            const Vector2 dir = nearestToOrigin(active);
            const double len = dir.length();
            if (len < 1e-4 || s <= 1e-6) break;
            const Vector2 u = dir / len;
            const double s0 = s;
            bool accepted = false;
            while (true) {
                const Point2 xn = x + u * s;
                const double cn = clearanceAt(xn, fps, gap, edge, margin);
                // A step past cap is refused until s is down to 1e-4, so the climb ends close to
                // it. With cap 1, c = 0.85 and clearance rising as fast as x moves, steps of 0.4
                // and 0.2 fail and 0.1 is taken, reaching 0.95.
                if (cn > c + 1e-9 && (s <= 1e-4 || cn <= cap)) {
                    x = xn;
                    s = std::min(2 * s, 0.5);
                    accepted = true;
                    break;
                }
                s /= 2;
                if (s <= 1e-6) {
                    // Restores the step from before the failed halvings; otherwise the next,
                    // tighter round would start with s too small and stop at once.
                    s = s0;
                    break;
                }
            }
            if (!accepted) break;
        }
    }
    room.centre = x;
    room.radius = clearanceAt(x, fps, gap, edge, margin);
    room.ok = room.radius > 0;
    if (!room.ok) room.message = "there is no room for a stone there";
    return room;
}

ShapeFit fitShape(Point2 click, const std::vector<Point2>& outline, const std::vector<double>& angles,
                  const std::vector<Footprint>& fps, double gap, const EdgeDistance& edge,
                  double margin) {
    ShapeFit best;
    const std::vector<Point2> hull = convexHull(outline);
    if (angles.empty() || hull.empty()) return best;
    // The search stops once the outline clears everything by its own
    // largest extent: beyond that nothing is gained, and with stones on one
    // side only and no metal edge the clearance would grow without end.
    double extent = 0;
    for (const Point2& p : hull) extent = std::max(extent, p.asVector().length());
    const double cap = std::max(extent, 0.1);
    constexpr int kMoveBudget = 20000;
    static const Vector2 kCompass[8] = {
        {1, 0}, {std::sqrt(0.5), std::sqrt(0.5)}, {0, 1}, {-std::sqrt(0.5), std::sqrt(0.5)},
        {-1, 0}, {-std::sqrt(0.5), -std::sqrt(0.5)}, {0, -1}, {std::sqrt(0.5), -std::sqrt(0.5)}};
    for (double th : angles) {
        const double ct = std::cos(th), st = std::sin(th);
        std::vector<Point2> turned;
        turned.reserve(hull.size());
        for (const Point2& p : hull) turned.push_back({p.x * ct - p.y * st, p.x * st + p.y * ct});
        // With the turned outline centred on the origin, each obstacle marks where the centre may
        // not go, so testing outline against outline becomes testing one point against a grown
        // shape.
        const Footprint self = outlineFootprint({0, 0}, turned);
        std::vector<Obstacle> obs;
        obs.reserve(fps.size());
        for (const Footprint& f : fps) obs.push_back(obstacleFor(self, f));
        std::vector<Point2> samples;
        // Thins long outlines to limit the calls to edge, which runs for each sample at each trial
        // place: 100 points give k = 2 and 50 samples.
        const size_t k = std::max<size_t>(1, turned.size() / 48);
        for (size_t i = 0; i < turned.size(); i += k) samples.push_back(turned[i]);
        auto clearance = [&](Point2 x) {
            double c = 1e300;
            for (const Obstacle& o : obs) {
                const double d = o.outline.empty() ? distance(x, o.centre)
                                                   : convexDistance(x, o.outline);
                c = std::min(c, d - o.radius - gap);
            }
            if (edge)
                for (const Point2& sp : samples)
                    c = std::min(c, edge({x.x + sp.x, x.y + sp.y}) - margin);
            return c;
        };
        Point2 x = click;
        double c = clearance(x);
        double step = 0.2;
        int moves = 0;
        // Takes the first of the eight directions that improves, and halves the step only when
        // none does. From 0.2 that is 11 halvings until the step is under 1e-4; the move budget
        // bounds the slow climbs.
        while (step > 1e-4 && c < cap && moves < kMoveBudget) {
            bool moved = false;
            for (const Vector2& d : kCompass) {
                const Point2 xn = x + d * step;
                const double cn = clearance(xn);
                if (cn > c + 1e-12) {
                    x = xn;
                    c = cn;
                    moved = true;
                    ++moves;
                    break;
                }
            }
            if (!moved) step /= 2;
        }
        // Strictly greater, so of equally good angles the one listed first is kept.
        if (c > best.clearance) {
            best.centre = x;
            best.angle = th;
            best.clearance = c;
        }
    }
    // Touching counts as fitting, with 1e-6 allowed for rounding, whereas largestRoom requires a
    // radius above 0.
    best.ok = best.clearance >= -1e-6;
    return best;
}

std::vector<double> stockSizes(double lo, double hi) {
    std::vector<double> out;
    // Counts in whole tenths so that no error builds up from repeated adding, and the slack keeps
    // a limit that rounding pushed just past its tenth. Limits 0.75 and 1.0 give k = 8..10, so
    // 0.8, 0.9 and 1.0; with lo above hi the list is normally empty.
    const long first = static_cast<long>(std::ceil(10 * lo - 1e-6));
    const long last = static_cast<long>(std::floor(10 * hi + 1e-6));
    for (long k = first; k <= last; ++k) out.push_back(static_cast<double>(k) / 10);
    return out;
}

std::vector<double> graduatedSizes(double from, double to, int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        // A single size takes from, as n - 1 would divide by zero. Four sizes from 1 to 2 come out
        // as 1.0, 1.3, 1.7 and 2.0 after rounding.
        const double s = n == 1 ? from : from + (to - from) * i / (n - 1);
        out.push_back(std::max(0.1, std::round(s * 10) / 10));
    }
    return out;
}

const std::vector<double>& stockSizeList() {
    // Ascending but not evenly spaced: above 2.0 come 2.2, 2.4 and 2.5, so a size cannot be worked
    // out from its index.
    static const std::vector<double> list = {0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5,
                                             1.6, 1.7, 1.8, 1.9, 2.0, 2.2, 2.4, 2.5};
    return list;
}

}  // namespace gw
