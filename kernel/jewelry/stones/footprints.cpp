// Footprints in the tangent plane: hulls, signed distances, gaps, obstacles,
// snapping and the furthest-move search.
#include "kernel/jewelry/stones/footprints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace gw {

namespace {

constexpr double kPi = std::numbers::pi;

// Positive when o, a, b turn counter-clockwise, zero when they lie on one line.
double cross3(Point2 o, Point2 a, Point2 b) { return cross(a - o, b - o); }

// Signed polygon distance with the nearest edge's closest point.
struct PolyDist {
    double d = 1e300;    // unsigned distance to the nearest edge
    bool inside = false;
    Point2 closest;
    Vector2 edge;        // the nearest edge's vector
    // Stays false when no edge is long enough to measure; closest and edge then hold no answer.
    bool any = false;
};

// The inside test asks that the point be left of every edge or on it, which is right only for a
// convex polygon listed counter-clockwise, as convexHull returns it. Fewer than three points have
// no inside.
PolyDist polyDistance(Point2 x, const std::vector<Point2>& poly) {
    PolyDist r;
    const size_t n = poly.size();
    if (n == 0) return r;
    bool inside = n >= 3;
    for (size_t i = 0; i < n; ++i) {
        const Point2 a = poly[i];
        const Point2 b = poly[(i + 1) % n];
        const Vector2 e = b - a;
        if (cross(e, x - a) < 0) inside = false;
        const double len2 = dot(e, e);
        // An edge shorter than 1e-12 has no usable direction and would divide by almost zero.
        if (len2 < 1e-24) continue;
        double t = dot(x - a, e) / len2;
        // Clamping keeps the foot of the perpendicular on the edge, so beyond its ends the
        // distance is to the corner.
        t = std::clamp(t, 0.0, 1.0);
        const Point2 c = a + e * t;
        const double d = distance(x, c);
        if (d < r.d) {
            r.d = d;
            r.closest = c;
            r.edge = e;
            r.any = true;
        }
    }
    r.inside = inside;
    return r;
}

double signedOf(const PolyDist& p) { return p.inside ? -p.d : p.d; }

// The direction in which the signed distance grows, so it points out of the polygon from either
// side. It needs a PolyDist whose any is true.
Vector2 directionOf(Point2 x, const PolyDist& p) {
    if (p.d < 1e-12) {
        // On the boundary the difference of the points vanishes, so the edge's right-hand normal
        // stands in: a bottom edge running along (1, 0) gives (0, -1), out of a counter-clockwise
        // polygon.
        const double len = p.edge.length();
        return {p.edge.y / len, -p.edge.x / len};
    }
    return p.inside ? (p.closest - x) / p.d : (x - p.closest) / p.d;
}

// Ties in y go to the smaller x. From this corner the edges of a counter-clockwise convex polygon
// come in order of angle starting at zero, which the merge in obstacleFor relies on.
std::vector<Point2> startAtLowest(std::vector<Point2> poly) {
    if (poly.empty()) return poly;
    size_t best = 0;
    for (size_t i = 1; i < poly.size(); ++i) {
        if (poly[i].y < poly[best].y || (poly[i].y == poly[best].y && poly[i].x < poly[best].x))
            best = i;
    }
    std::rotate(poly.begin(), poly.begin() + static_cast<std::ptrdiff_t>(best), poly.end());
    return poly;
}

// Distance of a point from an obstacle before its radius is subtracted,
// with the direction in which it grows.
double obstacleRaw(Point2 x, const Obstacle& o, Vector2* dir) {
    if (o.outline.empty()) {
        const double d = distance(x, o.centre);
        // At the centre every direction is as good, so +x is chosen to give a push somewhere to
        // go.
        if (dir) *dir = d <= 1e-12 ? Vector2{1, 0} : (x - o.centre) / d;
        return d;
    }
    return convexDistance(x, o.outline, dir);
}

double obstacleDistance(Point2 x, const Obstacle& o) { return obstacleRaw(x, o, nullptr) - o.radius; }

// The closed contour at distance `off` round an obstacle's outline.
std::vector<Point2> contourOf(const Obstacle& o, double off) {
    std::vector<Point2> out;
    // For a round obstacle the offset is measured from the centre, so the caller must include the
    // obstacle's radius in it.
    if (o.outline.empty()) {
        out.reserve(240);
        for (int k = 0; k < 240; ++k) {
            const double a = 2 * kPi * k / 240;
            out.push_back(o.centre + Vector2{std::cos(a), std::sin(a)} * off);
        }
        return out;
    }
    if (off < 1e-9) return o.outline;
    const size_t n = o.outline.size();
    for (size_t i = 0; i < n; ++i) {
        const Point2 v = o.outline[i];
        // Each corner of the outline becomes an arc from the normal of the edge coming in to that
        // of the edge going out. A square's corner turns 90 degrees, which takes about 60 steps of
        // 1.5 degrees.
        const Vector2 ein = v - o.outline[(i + n - 1) % n];
        const Vector2 eout = o.outline[(i + 1) % n] - v;
        const double ain = std::atan2(-ein.x, ein.y);
        const double aout = std::atan2(-eout.x, eout.y);
        double sweep = std::max(0.0, std::remainder(aout - ain, 2 * kPi));
        const int count = std::max(1, static_cast<int>(std::ceil(sweep / (kPi / 120))));
        // Both ends of the arc are emitted, so joining one corner's last point to the next
        // corner's first gives the straight offset edge.
        for (int l = 0; l <= count; ++l) {
            const double a = ain + sweep * l / count;
            out.push_back(v + Vector2{std::cos(a), std::sin(a)} * off);
        }
    }
    return out;
}

Point2 nearestOnContour(Point2 x, const std::vector<Point2>& c) {
    Point2 best = c.empty() ? x : c[0];
    double bestD = 1e300;
    const size_t n = c.size();
    for (size_t i = 0; i < n; ++i) {
        const Point2 a = c[i];
        const Point2 b = c[(i + 1) % n];
        const Vector2 e = b - a;
        const double len2 = dot(e, e);
        Point2 p = a;
        // A step of no length is measured from its starting point.
        if (len2 > 1e-24) p = a + e * std::clamp(dot(x - a, e) / len2, 0.0, 1.0);
        const double d = distance(x, p);
        if (d < bestD) {
            bestD = d;
            best = p;
        }
    }
    return best;
}

struct Box2 {
    // The box starts inside out, so the first point added sets all four sides.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    void add(Point2 p) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    // The comparisons are strict: boxes that only touch are not apart, and a crossing on their
    // common border is still looked for.
    bool apart(const Box2& o) const { return x1 < o.x0 || o.x1 < x0 || y1 < o.y0 || o.y1 < y0; }
};

Box2 segmentBox(Point2 a, Point2 b) {
    Box2 box;
    box.add(a);
    box.add(b);
    return box;
}

// Crossings of two closed polylines, segments of ci in order and, for each,
// segments of cj in order. Segments whose boxes are apart from the other
// polyline's box, or from each other, cannot cross and are passed over.
void contourCrossings(const std::vector<Point2>& ci, const std::vector<Point2>& cj,
                      std::vector<Point2>& out) {
    const std::size_t n = ci.size(), m = cj.size();
    Box2 bi, bj;
    for (const Point2& p : ci) bi.add(p);
    for (const Point2& p : cj) bj.add(p);
    std::vector<std::size_t> si, sj;
    for (std::size_t i = 0; i < n; ++i)
        if (!segmentBox(ci[i], ci[(i + 1) % n]).apart(bj)) si.push_back(i);
    for (std::size_t j = 0; j < m; ++j)
        if (!segmentBox(cj[j], cj[(j + 1) % m]).apart(bi)) sj.push_back(j);
    for (std::size_t i : si) {
        const Point2 a = ci[i];
        const Point2 a1 = ci[(i + 1) % n];
        const Box2 ba = segmentBox(a, a1);
        const Vector2 r = a1 - a;
        for (std::size_t j : sj) {
            const Point2 b = cj[j];
            const Point2 b1 = cj[(j + 1) % m];
            if (ba.apart(segmentBox(b, b1))) continue;
            const Vector2 s = b1 - b;
            const double den = cross(r, s);
            // Parallel segments, including ones that overlap along a line, give no crossing.
            if (std::abs(den) < 1e-18) continue;
            // Solves a + r t = b + s u for the two parameters. Both ends count, so a crossing at a
            // shared corner can be listed more than once; for candidate positions that only
            // repeats a test.
            const double t = cross(b - a, s) / den;
            const double u = cross(b - a, r) / den;
            if (t >= 0 && t <= 1 && u >= 0 && u <= 1) out.push_back(a + r * t);
        }
    }
}

}  // namespace

// An empty outline is what marks a footprint as round in the functions below.
Footprint circleFootprint(Point2 centre, double radius) { return {centre, radius, {}}; }

Footprint outlineFootprint(Point2 centre, std::vector<Point2> points) {
    Footprint f;
    f.centre = centre;
    f.outline = convexHull(std::move(points));
    // The radius is the distance from the centre to the nearest hull edge: 1 for a 4 by 2
    // rectangle about its middle. A centre outside the hull gives 0.
    f.radius = std::max(0.0, -convexDistance(centre, f.outline));
    return f;
}

// Builds the lower chain from left to right, then the upper one back, popping points that do not
// turn left. The result is counter-clockwise without points in the middle of straight edges, as
// polyDistance and contourOf need.
std::vector<Point2> convexHull(std::vector<Point2> pts) {
    std::sort(pts.begin(), pts.end(), [](const Point2& a, const Point2& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    std::vector<Point2> uniq;
    uniq.reserve(pts.size());
    for (const Point2& p : pts) {
        if (!uniq.empty() && std::abs(p.x - uniq.back().x) < 1e-12 &&
            std::abs(p.y - uniq.back().y) < 1e-12)
            continue;
        uniq.push_back(p);
    }
    if (uniq.size() <= 2) return uniq;
    std::vector<Point2> hull(2 * uniq.size());
    size_t k = 0;
    for (size_t i = 0; i < uniq.size(); ++i) {
        while (k >= 2 && cross3(hull[k - 2], hull[k - 1], uniq[i]) <= 1e-15) --k;
        hull[k++] = uniq[i];
    }
    // The upper chain may not pop into the finished lower one; this bound keeps the lower chain's
    // last point in place.
    const size_t lower = k + 1;
    for (size_t i = uniq.size() - 1; i-- > 0;) {
        while (k >= lower && cross3(hull[k - 2], hull[k - 1], uniq[i]) <= 1e-15) --k;
        hull[k++] = uniq[i];
    }
    hull.resize(k - 1);  // the last point repeats the first
    return hull;
}

double convexDistance(Point2 point, const std::vector<Point2>& polygon, Vector2* direction) {
    const PolyDist p = polyDistance(point, polygon);
    // With no measurable edge the distance is 1e300 and the direction is left unset.
    if (!p.any) return 1e300;
    if (direction) *direction = directionOf(point, p);
    return signedOf(p);
}

double footprintDistance(Point2 point, const Footprint& f, Vector2* direction) {
    if (!f.outline.empty()) return convexDistance(point, f.outline, direction);
    const double d = distance(point, f.centre);
    if (direction) *direction = d <= 1e-12 ? Vector2{1, 0} : (point - f.centre) / d;
    return d - f.radius;
}

// Negative when the footprints overlap. A circle is measured from its centre and its radius taken
// off; two outlines are reduced to one centre against the obstacle the other makes for it.
double footprintGap(const Footprint& a, const Footprint& b) {
    const bool ra = a.outline.empty(), rb = b.outline.empty();
    if (ra && rb) return distance(a.centre, b.centre) - a.radius - b.radius;
    if (ra) return convexDistance(a.centre, b.outline) - a.radius;
    if (rb) return convexDistance(b.centre, a.outline) - b.radius;
    return obstacleDistance(a.centre, obstacleFor(a, b));
}

// The obstacle is the region the moving footprint's centre must stay out of, so a test between two
// shapes becomes one between a point and a shape. A round mover only adds its radius; an outline
// needs the sum of the fixed shape and its own mirror image.
Obstacle obstacleFor(const Footprint& moving, const Footprint& fixed) {
    Obstacle o;
    if (moving.outline.empty()) {
        if (fixed.outline.empty()) {
            o.centre = fixed.centre;
            o.radius = moving.radius + fixed.radius;
        } else {
            o.outline = fixed.outline;
            o.radius = moving.radius;
        }
        return o;
    }
    std::vector<Point2> neg;
    neg.reserve(moving.outline.size());
    // Mirrored about its centre: adding such a point to a fixed point gives the centre position at
    // which the two points coincide.
    for (const Point2& p : moving.outline) neg.push_back({moving.centre.x - p.x, moving.centre.y - p.y});
    std::vector<Point2> P = startAtLowest(convexHull(std::move(neg)));
    std::vector<Point2> Q;
    if (fixed.outline.empty()) {
        Q.reserve(96);
        // The circle becomes a 96-sided polygon with its corners on it, so the sides run inside
        // the circle by up to about 0.0005 of the radius.
        for (int i = 0; i < 96; ++i) {
            const double a = 2 * kPi * i / 96;
            Q.push_back(fixed.centre + Vector2{std::cos(a), std::sin(a)} * fixed.radius);
        }
    } else {
        Q = fixed.outline;
    }
    Q = startAtLowest(std::move(Q));
    const size_t n = P.size(), m = Q.size();
    std::vector<Point2> sum;
    sum.reserve(n + m);
    size_t i = 0, j = 0;
    // Merges the edges of both polygons by angle, taking the one that turns first and both
    // together when parallel. Squares of side 1 and 2 step together four times and give a square
    // of side 3. Once one polygon is used up, its index wraps to its first corner while the other
    // finishes.
    while (i < n || j < m) {
        sum.push_back(P[i % n] + Q[j % m]);
        if (i >= n) { ++j; continue; }
        if (j >= m) { ++i; continue; }
        const Vector2 ep = P[(i + 1) % n] - P[i % n];
        const Vector2 eq = Q[(j + 1) % m] - Q[j % m];
        const double c = cross(ep, eq);
        if (c > 0) ++i;
        else if (c < 0) ++j;
        else { ++i; ++j; }
    }
    o.outline = convexHull(std::move(sum));
    o.radius = 0;
    return o;
}

SnapResult snapStone(Point2 click, double r, const std::vector<Circle2>& circles, double gap,
                     double reach) {
    SnapResult res;
    if (circles.empty()) return {true, click, 0};
    const size_t n = circles.size();
    std::vector<double> R(n);
    std::vector<Point2> C(n);
    std::vector<size_t> near;
    for (size_t k = 0; k < n; ++k) {
        C[k] = {circles[k].x, circles[k].y};
        // The distance between centres at which the stones stand exactly the gap apart: a gap of
        // 0.1 with radii 1 and 1.5 gives 2.6.
        R[k] = gap + r + circles[k].r;
        if (distance(click, C[k]) - R[k] <= reach) near.push_back(k);
    }
    if (near.empty()) {
        for (size_t k = 0; k < n; ++k)
            if (distance(click, C[k]) < R[k] - 1e-6) return res;
        return {true, click, 0};
    }
    std::vector<Point2> cand;
    for (size_t k : near) {
        const double d = distance(click, C[k]);
        const Vector2 u = d < 1e-9 ? Vector2{1, 0} : (click - C[k]) / d;
        cand.push_back(C[k] + u * R[k]);
    }
    for (size_t a = 0; a < near.size(); ++a) {
        for (size_t b = a + 1; b < near.size(); ++b) {
            const size_t i = near[a], j = near[b];
            const double e = distance(C[i], C[j]);
            // Circles with a common centre, too far apart, or one within the other have no
            // crossing to offer.
            if (e < 1e-9 || e > R[i] + R[j] || e < std::abs(R[i] - R[j])) continue;
            // The crossings lie on a line square to the one joining the centres, aa along it from
            // the first. With both radii 5 and centres 6 apart, aa is 3 and the crossings are 4 to
            // either side.
            const double aa = (e * e + R[i] * R[i] - R[j] * R[j]) / (2 * e);
            const double h2 = R[i] * R[i] - aa * aa;
            if (h2 < 0) continue;
            const double h = std::sqrt(h2);
            const Vector2 v = (C[j] - C[i]) / e;
            const Point2 base = C[i] + v * aa;
            cand.push_back(base + Vector2{-v.y, v.x} * h);
            cand.push_back(base + Vector2{v.y, -v.x} * h);
        }
    }
    double bestScore = 1e300;
    for (const Point2& p : cand) {
        bool ok = true;
        int touching = 0;
        // Every circle is checked, not just the near ones, since a candidate may have moved up
        // against a stone that was out of the click's reach.
        for (size_t k = 0; k < n && ok; ++k) {
            const double d = distance(p, C[k]);
            if (d < R[k] - 1e-6) ok = false;
            if (d - R[k] < 1e-4) ++touching;
        }
        if (!ok) continue;
        double score = distance(p, click);
        // Touching two stones earns 0.4 of the radius: for radius 1, such a place 0.7 from the
        // click scores 0.3 and beats a single touch 0.35 away.
        if (touching >= 2) score -= 0.4 * r;
        if (score < bestScore) {
            bestScore = score;
            res = {true, p, touching};
        }
    }
    return res;
}

SnapResult snapShape(Point2 click, const Footprint& F, const std::vector<Footprint>& others,
                     double gap, double reach) {
    const bool allRound = F.outline.empty() &&
        std::all_of(others.begin(), others.end(), [](const Footprint& f) { return f.outline.empty(); });
    // Among circles the contacts can be worked out directly, without sampled contours.
    if (allRound) {
        std::vector<Circle2> circles;
        circles.reserve(others.size());
        for (const Footprint& f : others) circles.push_back({f.centre.x, f.centre.y, f.radius});
        return snapStone(click, F.radius, circles, gap, reach);
    }
    if (others.empty()) return {true, click, 0};

    // Each obstacle lies within a circle round its fixed footprint's centre
    // (the two footprints' extents added). A point farther than that circle
    // plus a margin from an obstacle is clear of it by more than anything
    // below asks about, so the obstacle is built only when a point comes
    // near, and skipped otherwise: the answers are those of visiting all.
    auto extentOf = [](const Footprint& f) {
        if (f.outline.empty()) return f.radius;
        double e = 0;
        for (const Point2& p : f.outline) e = std::max(e, distance(p, f.centre));
        return e;
    };
    const double own = extentOf(F);
    const std::size_t n = others.size();
    std::vector<double> bound(n);
    for (std::size_t k = 0; k < n; ++k) bound[k] = own + extentOf(others[k]) + 1e-6;
    // Sized in advance, so references handed out by the lambda stay valid while other obstacles
    // are built.
    std::vector<Obstacle> obs(n);
    std::vector<char> built(n, 0);
    auto obstacle = [&](std::size_t k) -> const Obstacle& {
        if (!built[k]) {
            obs[k] = obstacleFor(F, others[k]);
            built[k] = 1;
        }
        return obs[k];
    };
    // Lower bound of a point's distance from obstacle k (radius included).
    auto lowerBound = [&](Point2 x, std::size_t k) { return distance(x, others[k].centre) - bound[k]; };
    // Wider than the gap by more than the 1e-4 that counts as touching, so an obstacle passed over
    // can neither block a point nor be touched by it.
    const double margin = gap + 1e-3;

    std::vector<std::size_t> near;
    for (std::size_t k = 0; k < n; ++k) {
        if (lowerBound(click, k) - gap > reach) continue;
        if (obstacleDistance(click, obstacle(k)) - gap <= reach) near.push_back(k);
    }
    if (near.empty()) {
        for (std::size_t k = 0; k < n; ++k) {
            if (lowerBound(click, k) > margin) continue;
            if (obstacleDistance(click, obstacle(k)) < gap - 2e-6) return {};
        }
        return {true, click, 0};
    }
    std::vector<std::vector<Point2>> contours;
    std::vector<std::array<double, 4>> boxes;  // min x, min y, max x, max y
    contours.reserve(near.size());
    for (std::size_t k : near) {
        // Reading obs directly is right here because each near obstacle was built by the distance
        // test that admitted it.
        contours.push_back(contourOf(obs[k], gap + obs[k].radius));
        std::array<double, 4> b{1e300, 1e300, -1e300, -1e300};
        for (const Point2& p : contours.back()) {
            b[0] = std::min(b[0], p.x);
            b[1] = std::min(b[1], p.y);
            b[2] = std::max(b[2], p.x);
            b[3] = std::max(b[3], p.y);
        }
        boxes.push_back(b);
    }
    std::vector<Point2> cand;
    for (std::size_t a = 0; a < near.size(); ++a) {
        const Obstacle& o = obs[near[a]];
        if (o.outline.empty()) {
            const double d = distance(click, o.centre);
            const Vector2 u = d <= 1e-12 ? Vector2{1, 0} : (click - o.centre) / d;
            cand.push_back(o.centre + u * (gap + o.radius));
        } else {
            cand.push_back(nearestOnContour(click, contours[a]));
        }
    }
    for (std::size_t a = 0; a < near.size(); ++a)
        for (std::size_t b = a + 1; b < near.size(); ++b) {
            const auto& A = boxes[a];
            const auto& B = boxes[b];
            if (A[0] > B[2] || B[0] > A[2] || A[1] > B[3] || B[1] > A[3]) continue;  // cannot cross
            contourCrossings(contours[a], contours[b], cand);
        }

    SnapResult res;
    double bestScore = 1e300;
    for (Point2 p : cand) {
        // Sampled contours cut slightly inside the true offset, and a push away from one obstacle
        // may run into another, so the pushes are repeated up to eight times. At a gap of 0.1, a
        // point 0.04 away is moved 0.06 and a hair more.
        for (int pass = 0; pass < 8; ++pass) {
            bool moved = false;
            for (std::size_t k = 0; k < n; ++k) {
                if (lowerBound(p, k) > margin) continue;
                const Obstacle& o = obstacle(k);
                Vector2 nrm;
                const double d = obstacleRaw(p, o, &nrm);
                if (d - o.radius < gap) {
                    p += nrm * (gap - (d - o.radius) + 1e-9);
                    moved = true;
                }
            }
            if (!moved) break;
        }
        // The pushes may run out before the point settles, so the gap is checked afresh against
        // every obstacle that could matter.
        bool ok = true;
        int touching = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (lowerBound(p, k) > margin) continue;
            const double d = obstacleDistance(p, obstacle(k));
            if (d < gap - 2e-6) { ok = false; break; }
            if (d - gap < 1e-4) ++touching;
        }
        if (!ok) continue;
        double score = distance(p, click);
        if (touching >= 2) score -= 0.4 * F.radius;
        if (score < bestScore) {
            bestScore = score;
            res = {true, p, touching};
        }
    }
    return res;
}

// Scans equal steps up to the first failure, then halves the interval before it. With 4 steps, 2
// halvings and a limit of 0.6, 0.75 fails, 0.625 fails and 0.5625 passes, so 0.5625 is returned.
// Zero is taken to pass without being asked, and a failure lying wholly between two steps is not
// noticed.
double furthest(const std::function<bool(double)>& predicate, int steps, int halvings) {
    const int n = std::max(1, steps);
    for (int k = 1; k <= n; ++k) {
        if (predicate(static_cast<double>(k) / n)) continue;
        double lo = static_cast<double>(k - 1) / n;
        double hi = static_cast<double>(k) / n;
        for (int h = 0; h < halvings; ++h) {
            const double mid = (lo + hi) / 2;
            if (predicate(mid)) lo = mid;
            else hi = mid;
        }
        // The lower end is returned, so the answer is a value the predicate accepted, or 0.
        return lo;
    }
    return 1;
}

}  // namespace gw
