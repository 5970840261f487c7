// Traced loops made fair: corners found at two scales and thinned, straight
// runs pulled straight, the stretches between corners refitted as cubic
// curves and joined into one closed curve.
#include "kernel/commands/image_smooth.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {

namespace {

using crv::CurvePtr;

// Turns a closed loop of 2-D points into one closed curve. smoothLoop copies the loop into a Walk,
// adding points along long edges when straightening is on, and measures it; corners are then
// picked by turning angle, filtered, and dropped where a smooth refit passes close enough. With
// straightening on and corners left, snapStraight moves each stretch onto the runs straightRun
// accepts before the stretch is refitted at its own density; otherwise one density serves the
// whole loop. CurveDistance judges the refits. The arc-length table must be measured before any
// lookup by length, and corner points stay put so that neighbouring pieces meet.
constexpr double kCornerAngle = 40 * std::numbers::pi / 180;  // a real corner turns at least this much
constexpr double kWideAngle = 25 * std::numbers::pi / 180;     // ... and at least this much over 0.8 mm
constexpr double kDensify = 0.05;                               // working point spacing when straightening
constexpr double kFlaggedTolerance = 0.02;                      // how close points on a straight run must stay

// Control points of a refit whose length calls for x of them.
int controlCount(double x) {
    // A cubic needs at least 4 control points, and 400 is the ceiling. For x = 6.2 the result is 7
    // + 3 = 10. NaN fails both comparisons and gives 400, so it never reaches the cast to int.
    const double c = std::ceil(x);
    if (c < 1) return 4;
    if (c < 397) return int(c) + 3;
    return 400;
}

Point3 lift(const Point2& p) { return {p.x, p.y, 0}; }

// The distance from 2-D points to a curve in the XY plane: the curve is
// sampled once finely and its sample segments kept in a grid, so that each
// query looks at a few cells instead of the whole curve.
class CurveDistance {
public:
    explicit CurveDistance(const Curve& curve) {
        const std::vector<crv::Sample> samples = crv::sample(curve, 1e-4, 4);
        for (const crv::Sample& s : samples) points_.push_back({s.point.x, s.point.y});
        if (points_.size() < 2) return;
        minX_ = maxX_ = points_[0].x;
        minY_ = maxY_ = points_[0].y;
        double longest = 0;
        for (std::size_t i = 0; i < points_.size(); ++i) {
            minX_ = std::min(minX_, points_[i].x), maxX_ = std::max(maxX_, points_[i].x);
            minY_ = std::min(minY_, points_[i].y), maxY_ = std::max(maxY_, points_[i].y);
            if (i > 0) longest = std::max(longest, distance(points_[i - 1], points_[i]));
        }
        const double span = std::max({maxX_ - minX_, maxY_ - minY_, 1e-9});
        // A cell is at least as long as the longest sample segment, so a segment's box touches at
        // most two cells each way and is filed in four at most. The span / 256 term limits the
        // grid to about 257 cells a side.
        cell_ = std::max({longest, span / 256, 1e-9});
        nx_ = int(std::floor((maxX_ - minX_) / cell_)) + 1;
        ny_ = int(std::floor((maxY_ - minY_) / cell_)) + 1;
        cells_.assign(std::size_t(nx_) * std::size_t(ny_), {});
        for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
            const Point2 &a = points_[i], &b = points_[i + 1];
            const int x0 = cx(std::min(a.x, b.x)), x1 = cx(std::max(a.x, b.x));
            const int y0 = cy(std::min(a.y, b.y)), y1 = cy(std::max(a.y, b.y));
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) cells_[std::size_t(y) * nx_ + x].push_back(uint32_t(i));
        }
    }

    double operator()(const Point2& p) const {
        if (points_.size() < 2) return points_.empty() ? 1e9 : distance(p, points_[0]);
        // Not clamped, unlike cx and cy: a point outside the grid keeps its own cell number, or
        // the ring distances that end the search early would be wrong.
        const int px = int(std::floor((p.x - minX_) / cell_)), py = int(std::floor((p.y - minY_) / cell_));
        double best = 1e300;
        // Enough rings to sweep the whole grid even from outside it: with 10 by 4 cells, px = -3
        // and py = 0 the bound is 10 + 3 + 1 = 14, and the last column is reached at ring 12.
        const int rings = std::max(nx_, ny_) + std::max(std::abs(px), std::abs(py)) + 1;
        for (int r = 0; r <= rings; ++r) {
            // Cells on ring r lie at least (r - 1) cells away from p.
            if (r > 0 && best <= (r - 1) * cell_) break;
            for (int y = py - r; y <= py + r; ++y) {
                if (y < 0 || y >= ny_) continue;
                const bool edgeRow = y == py - r || y == py + r;
                // Top and bottom rows of the ring are walked cell by cell, the rows between only
                // at their two ends. Ring 2 thus visits 5 + 5 + 3 * 2 = 16 cells, and no cell is
                // visited by two rings.
                for (int x = px - r; x <= px + r; x += edgeRow ? 1 : 2 * r) {
                    if (x >= 0 && x < nx_)
                        for (uint32_t i : cells_[std::size_t(y) * nx_ + x])
                            best = std::min(best, segmentDistance(p, points_[i], points_[i + 1]));
                    if (r == 0) break;
                }
            }
        }
        return best;
    }

private:
    static double segmentDistance(const Point2& p, const Point2& a, const Point2& b) {
        const Vector2 ab = b - a;
        const double len2 = ab.lengthSquared();
        double t = len2 > 0 ? dot(p - a, ab) / len2 : 0;
        // Beyond either end the nearest point is the end itself. A segment of zero length keeps t
        // = 0 and is measured as a point.
        t = std::clamp(t, 0.0, 1.0);
        return distance(p, a + ab * t);
    }
    int cx(double x) const { return std::clamp(int(std::floor((x - minX_) / cell_)), 0, nx_ - 1); }
    int cy(double y) const { return std::clamp(int(std::floor((y - minY_) / cell_)), 0, ny_ - 1); }

    // An index i stored in a cell stands for the segment from points_[i] to points_[i + 1].
    std::vector<Point2> points_;
    std::vector<std::vector<uint32_t>> cells_;
    double minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0, cell_ = 1;
    int nx_ = 1, ny_ = 1;
};

// Measured one way, from the points to the curve: a bulge of the curve between two points does not
// show up here. No points gives 0.
double largestDistance(const Curve& curve, const std::vector<Point2>& points) {
    const CurveDistance to(curve);
    double worst = 0;
    for (const Point2& p : points) worst = std::max(worst, to(p));
    return worst;
}

// An open cubic refit of the points with `count` control points. A run
// that ends where it starts (the whole loop from a lone corner) is fitted
// open, so the corner stays sharp, and closed exactly afterwards.
std::unique_ptr<NurbsCurve> refitOpen(const std::vector<Point2>& run, int count) {
    std::vector<Point3> pts;
    pts.reserve(run.size());
    for (const Point2& p : run) pts.push_back(lift(p));
    // Exact comparison works because Walk::stretch puts the very same point at both ends when it
    // goes round from a lone corner.
    const bool ring = run.size() > 2 && run.front() == run.back();
    if (ring) {
        // Held a hair short of the start, so the polyline reads as open.
        const Vector3 back = pts[pts.size() - 2] - pts.back();
        const double len = back.length();
        // The shift is at most half the last edge, so the end cannot pass the point before it; a
        // last edge of zero length is left alone.
        if (len > 0) pts.back() = pts.back() + back * (std::min(5e-7, 0.5 * len) / len);
    }
    std::string error;
    std::unique_ptr<NurbsCurve> fit = crv::rebuild(PolylineCurve(std::move(pts)), count, 3, error);
    if (fit && ring) fit->setEndPoint(lift(run.front()));
    return fit;
}

std::unique_ptr<NurbsCurve> refitClosed(const std::vector<Point2>& loop, int count) {
    std::vector<Point3> pts;
    pts.reserve(loop.size() + 1);
    for (const Point2& p : loop) pts.push_back(lift(p));
    // Repeating the first point supplies the closing edge, which the loop itself only implies.
    pts.push_back(pts.front());
    std::string error;
    return crv::rebuild(PolylineCurve(std::move(pts)), count, 3, error);
}

// The working loop with its arc-length table and the point at any arc
// length round it.
struct Walk {
    std::vector<Point2> w;
    std::vector<double> s;  // one more entry than points: s.back() is the perimeter
    double L = 0;

    // Must run once w is filled and before at, forward or turn, which read s and L. The modulo
    // makes the last edge run back to point 0.
    void measure() {
        const std::size_t n = w.size();
        s.assign(n + 1, 0.0);
        for (std::size_t i = 0; i < n; ++i) s[i + 1] = s[i] + distance(w[i], w[(i + 1) % n]);
        L = s[n];
    }

    Point2 at(double t) const {
        const std::size_t n = w.size();
        t = std::fmod(t, L);
        if (t < 0) t += L;
        // Finds the last point at or before t. On a square of side 1, t = -0.5 wraps to 3.5; the
        // search gives edge 3, and f = 0.5 lands halfway between point 3 and point 0.
        std::size_t e = std::size_t(std::upper_bound(s.begin(), s.begin() + std::ptrdiff_t(n), t) - s.begin());
        e = e == 0 ? 0 : e - 1;
        const double len = s[e + 1] - s[e];
        const double f = len > 0 ? (t - s[e]) / len : 0;
        return w[e] + (w[(e + 1) % n] - w[e]) * f;
    }

    // Arc length forward from point i to point j (a full loop when i == j).
    double forward(std::size_t i, std::size_t j) const { return j > i ? s[j] - s[i] : s[j] + L - s[i]; }

    // Signed turn at point i between the chords reaching d back and d on.
    double turn(std::size_t i, double d) const {
        // The chords end at arc length d, not at neighbouring points, so pixel steps much shorter
        // than d hardly count. At a square corner with sides longer than d the turn is 90 degrees
        // in size.
        const Vector2 u = w[i] - at(s[i] - d), v = at(s[i] + d) - w[i];
        return std::atan2(cross(u, v), dot(u, v));
    }

    // Points a forward to b, both included; the whole loop back to a when
    // a == b.
    std::vector<std::size_t> stretch(std::size_t a, std::size_t b) const {
        const std::size_t n = w.size();
        std::vector<std::size_t> idx{a};
        std::size_t i = a;
        // The body runs before the test, so a == b goes all the way round: with 4 points and a = b
        // = 2 the indices are 2, 3, 0, 1, 2.
        do {
            i = (i + 1) % n;
            idx.push_back(i);
        } while (i != b);
        return idx;
    }
};

std::vector<Point2> pick(const std::vector<Point2>& w, const std::vector<std::size_t>& idx) {
    std::vector<Point2> out;
    out.reserve(idx.size());
    for (std::size_t i : idx) out.push_back(w[i]);
    return out;
}

// The straight line through the marked points: centroid and unit direction.
void fitLine(const std::vector<Point2>& p, const std::vector<uint8_t>& dropped, int first, int last, Point2& c,
             Vector2& u) {
    double sx = 0, sy = 0;
    int count = 0;
    for (int k = first; k <= last; ++k)
        if (!dropped[std::size_t(k - first)]) sx += p[std::size_t(k)].x, sy += p[std::size_t(k)].y, ++count;
    // The floor of 1 avoids dividing by zero when every point is marked as dropped.
    c = {sx / std::max(count, 1), sy / std::max(count, 1)};
    double xx = 0, yy = 0, xy = 0;
    for (int k = first; k <= last; ++k) {
        if (dropped[std::size_t(k - first)]) continue;
        const Vector2 d = p[std::size_t(k)] - c;
        xx += d.x * d.x, yy += d.y * d.y, xy += d.x * d.y;
    }
    // Angle of the axis along which the points spread most. Points on y = x have xx = yy = xy, so
    // phi is half of 90 degrees. The angle stays within 90 degrees of the x axis, so u may point
    // against the run; straightRun puts its ends in order afterwards.
    const double phi = 0.5 * std::atan2(2 * xy, xx - yy);
    u = {std::cos(phi), std::sin(phi)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // With an even count this is the upper of the two middle values. The list must not be empty.
    return v[v.size() / 2];
}

}  // namespace

bool straightRun(const std::vector<Point2>& P, const std::vector<double>& s, int first, int last, double a,
                 double minLength, Point2& A, Point2& B) {
    // Needs at least four points as well as the length.
    if (last < first + 3 || s[std::size_t(last)] - s[std::size_t(first)] < minLength) return false;
    const std::size_t n = std::size_t(last - first + 1);
    std::vector<uint8_t> dropped(n, 0);
    Point2 c;
    Vector2 u;
    fitLine(P, dropped, first, last, c, u);
    Vector2 nrm = u.perp();

    std::vector<double> weight(n, 0.0);
    double droppedRun = 0;
    bool any = false;
    for (int k = first; k <= last; ++k) {
        const std::size_t i = std::size_t(k - first);
        const double d = std::fabs(dot(nrm, P[std::size_t(k)] - c));
        if (d > 4 * a) return false;
        // Each point stands for half of the gap on either side, so that lengths of outliers can be
        // summed whatever the spacing.
        weight[i] = ((k > first ? s[std::size_t(k)] - s[std::size_t(k - 1)] : 0) +
                     (k < last ? s[std::size_t(k + 1)] - s[std::size_t(k)] : 0)) /
                    2;
        if (d > a) {
            dropped[i] = 1;
            any = true;
            droppedRun += weight[i];
            // Short spikes are forgiven, long ones are not: at a spacing of 0.05 mm, seven
            // outliers in a row add up to 0.35 mm and end the test.
            if (droppedRun > 0.3) return false;
        } else {
            droppedRun = 0;
        }
    }
    if (any) {
        // Points close along the run to a dropped one go too.
        std::vector<uint8_t> grown = dropped;
        for (std::size_t i = 0; i < n; ++i) {
            if (!dropped[i]) continue;
            // Neighbours are looked up from the dropped list and marked in the grown copy; marking
            // in place would let the growth chain along the whole run.
            const double si = s[std::size_t(first) + i];
            for (std::size_t j = i; j-- > 0 && si - s[std::size_t(first) + j] <= 0.15;) grown[j] = 1;
            for (std::size_t j = i + 1; j < n && s[std::size_t(first) + j] - si <= 0.15; ++j) grown[j] = 1;
        }
        dropped = std::move(grown);
        double total = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (dropped[i]) total += weight[i];
        // Outliers may cover at most a third of the length, and neither end may be one, since the
        // ends fix where the run starts and stops.
        if (total > (s[std::size_t(last)] - s[std::size_t(first)]) / 3) return false;
        if (dropped.front() || dropped.back()) return false;
        fitLine(P, dropped, first, last, c, u);
        nrm = u.perp();
    }

    const double runLength = s[std::size_t(last)] - s[std::size_t(first)];
    double tmin = 1e300, tmax = -1e300;
    std::vector<double> middle, ends;
    for (int k = first; k <= last; ++k) {
        const Vector2 d = P[std::size_t(k)] - c;
        const double t = dot(u, d), o = dot(nrm, d);
        // Dropped points still count towards the extent, though not towards the fit or the offset
        // checks.
        tmin = std::min(tmin, t), tmax = std::max(tmax, t);
        if (dropped[std::size_t(k - first)]) continue;
        if (std::fabs(o) > a) return false;
        const double r = std::fabs((s[std::size_t(k)] - s[std::size_t(first)]) / runLength - 0.5);
        // The middle third is compared with the first and last sixths. On an evenly sampled
        // shallow arc of height h the two medians differ by about 2h / 3, so the factor 1.5
        // recovers h. For a = 0.05 the limit is max(0.02, 0.015) = 0.02 mm.
        if (r < 1.0 / 6) middle.push_back(o);
        if (r > 1.0 / 3) ends.push_back(o);
    }
    // A run that bows (its middle off to one side of its ends) is no line.
    if (!middle.empty() && !ends.empty() &&
        std::fabs(median(middle) - median(ends)) * 1.5 > std::max(0.4 * a, 0.015))
        return false;
    A = c + u * tmin;
    B = c + u * tmax;
    if (dot(B - A, P[std::size_t(last)] - P[std::size_t(first)]) < 0) std::swap(A, B);
    return true;
}

void snapStraight(std::vector<Point2>& Q, double S, std::vector<uint8_t>& flags) {
    const int m = int(Q.size());
    flags.assign(Q.size(), 0);
    if (m < 4) return;
    std::vector<double> s(Q.size(), 0.0);
    for (int k = 1; k < m; ++k) s[std::size_t(k)] = s[std::size_t(k - 1)] + distance(Q[std::size_t(k - 1)], Q[std::size_t(k)]);
    // Long stretches are searched in coarser steps: 2000 points give a step of 5, which keeps the
    // number of starts and ends tried in check.
    const int step = std::max(1, m / 400);

    struct Run {
        int first, last;
        Point2 a, b;
    };
    std::vector<Run> runs;
    for (int i = 0; i + 2 < m;) {
        int next = i + step, last = -1;
        Point2 a, b;
        for (int j = i + 2;; j += step) {
            Point2 ja, jb;
            const bool atEnd = j + step >= m;
            if (straightRun(Q, s, i, j, S, 1.2, ja, jb)) {
                // The longest success so far is remembered while j goes on, so that a rough patch
                // does not cut a run short; the search gives up once j is more than 0.5 mm past
                // it.
                a = ja, b = jb, last = j;
                if (atEnd) {
                    runs.push_back({i, last, a, b});
                    next = last;
                    break;
                }
            } else if (last < 0) {
                if (atEnd) break;  // no run starts at i
            } else if (s[std::size_t(j)] - s[std::size_t(last)] > 0.5 || atEnd) {
                runs.push_back({i, last, a, b});
                // The next search starts on this run's last point, so two runs can share it; the
                // corner step further down relies on that.
                next = last;
                break;
            }
        }
        i = next;
    }

    // Projections read these untouched points, so a point shared by two runs is not projected
    // twice over.
    const std::vector<Point2> before = Q;
    auto onLine = [](const Point2& p, const Run& r) {
        const Vector2 d = r.b - r.a;
        return r.a + d * (dot(p - r.a, d) / d.lengthSquared());
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        // onLine divides by the squared length of the run, which would be zero here.
        if (run.a == run.b) continue;
        // A run that starts or stops in the open is blended in over 0.3 mm to avoid a step: a
        // point 0.15 mm in moves halfway. At a stretch's end or against a touching run there is no
        // ramp.
        const bool rampIn = run.first > 0 && !(r > 0 && runs[r - 1].last == run.first);
        const bool rampOut = run.last < m - 1 && !(r + 1 < runs.size() && runs[r + 1].first == run.last);
        // The first and last points of the stretch are left out: they are corners shared with the
        // neighbouring stretches.
        for (int k = std::max(run.first, 1); k <= std::min(run.last, m - 2); ++k) {
            double w = 1;
            if (rampIn) w = std::min(w, (s[std::size_t(k)] - s[std::size_t(run.first)]) / 0.3);
            if (rampOut) w = std::min(w, (s[std::size_t(run.last)] - s[std::size_t(k)]) / 0.3);
            w = std::clamp(w, 0.0, 1.0);
            const Point2 p = before[std::size_t(k)];
            Q[std::size_t(k)] = p + (onLine(p, run) - p) * w;
            // Partly blended points stay unflagged, so smoothLoop holds them to its wider
            // tolerance.
            if (w >= 1) flags[std::size_t(k)] = 1;
        }
    }
    // Two runs meeting at one point meet in a sharp corner.
    for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
        const Run &p = runs[r], &q = runs[r + 1];
        if (p.last != q.first || p.last <= 0 || p.last >= m - 1) continue;
        const Vector2 d1 = p.b - p.a, d2 = q.b - q.a;
        const double x = cross(d1, d2);
        // Lines meeting at less than about 0.6 degrees (sine 0.01) are passed over, as their
        // crossing could lie far away.
        if (!(std::fabs(x) > 0.01 * d1.length() * d2.length())) continue;
        // Crossing of the two lines. With p from (0,0) to (2,0) and q starting at (2.1,0.1) along
        // (0,2), the ratio is 4.2 / 4 = 1.05 and the hit is (2.1,0).
        const Point2 hit = p.a + d1 * (cross(q.a - p.a, d2) / x);
        if (distance(hit, before[std::size_t(p.last)]) <= 0.3) Q[std::size_t(p.last)] = hit;
    }
}

std::unique_ptr<Curve> smoothLoop(const std::vector<Point2>& loop, double tolerance, double& deviation, double fair,
                                  double straight) {
    deviation = 0;
    // S is the straightening tolerance, and 0 switches straightening off. An unset option follows
    // tolerance when fair is above 0.
    const double S = straight >= 0 ? straight : (fair > 0 ? tolerance : 0);

    Walk walk;
    const std::size_t count = loop.size();
    for (std::size_t i = 0; i < count; ++i) {
        walk.w.push_back(loop[i]);
        if (S <= 0) continue;
        const Point2 &a = loop[i], &b = loop[(i + 1) % count];
        const double edge = distance(a, b);
        const double pieces = std::floor(edge / kDensify);
        // An edge of 0.23 mm gives 4 pieces, hence 3 added points. Edges under 0.1 mm stay whole,
        // and the upper bound keeps the cast to int in range.
        if (!(pieces >= 2) || pieces > 1e7) continue;
        const int n = int(pieces);
        for (int k = 1; k < n; ++k) walk.w.push_back(a + (b - a) * (double(k) / n));
    }
    const std::size_t N = walk.w.size();
    if (N < 8) return nullptr;
    walk.measure();
    const double L = walk.L;
    if (!(L > 0) || !std::isfinite(L)) return nullptr;

    // Turning angles at two scales; a corner turns sharply at both.
    const double d1 = std::min(L / 12, std::max(4 * fair, 0.3));
    // For L = 60 and fair = 0.2 the scales are 0.8 and 0.3 mm. Taking the smaller turn of the two
    // rejects a jag seen only up close as well as a broad bend seen only from afar.
    const double d2 = std::min(d1, 0.3);
    std::vector<double> theta(N);
    for (std::size_t i = 0; i < N; ++i) theta[i] = std::min(std::fabs(walk.turn(i, d1)), std::fabs(walk.turn(i, d2)));

    // Equal angles go to the lower index, so that a plateau of equal turns yields one corner
    // rather than several or none.
    auto beats = [&](std::size_t j, std::size_t i) { return theta[j] > theta[i] || (theta[j] == theta[i] && j < i); };
    std::vector<std::size_t> corners;
    for (std::size_t i = 0; i < N; ++i) {
        // Neighbours of a corner pass this threshold too: 0.1 mm past a square corner, with chords
        // of 0.3 mm, the turn is still about 63 degrees. Hence the search for a peak within d1 on
        // both sides.
        if (theta[i] < kCornerAngle) continue;
        bool peak = true;
        for (std::size_t k = 1; k < N && peak; ++k) {
            const std::size_t j = (i + k) % N;
            if (walk.forward(i, j) > d1) break;
            peak = !beats(j, i);
        }
        for (std::size_t k = 1; k < N && peak; ++k) {
            const std::size_t j = (i + N - k) % N;
            if (walk.forward(j, i) > d1) break;
            peak = !beats(j, i);
        }
        if (peak) corners.push_back(i);
    }

    // With straightening on, a "corner" in the middle of a straight line, or
    // one that turns only a little over a wider stretch, is noise.
    if (S > 0 && !corners.empty()) {
        // Survivors go into a new list, so each corner is judged against its original neighbours,
        // whatever was dropped before it.
        std::vector<std::size_t> kept;
        const std::size_t nc = corners.size();
        for (std::size_t k = 0; k < nc; ++k) {
            const std::size_t c = corners[k];
            const double eD = nc == 1 ? L : walk.forward(corners[(k + nc - 1) % nc], c);
            const double eE = nc == 1 ? L : walk.forward(c, corners[(k + 1) % nc]);
            // The window stops at 90% of the way to the next corner, so another corner cannot
            // spoil the line test, and at 1 mm in any case.
            const double back = std::min(0.9 * eD, 1.0), ahead = std::min(0.9 * eE, 1.0);
            bool line = false;
            if (back >= 0.3 && ahead >= 0.3) {
                const double t0 = walk.s[c] - back, t1 = walk.s[c] + ahead;
                std::vector<Point2> samples;
                std::vector<double> along;
                for (int j = 0;; ++j) {
                    const double t = t0 + j * 0.02;
                    if (t > t1 + 1e-9) break;
                    samples.push_back(walk.at(t));
                    along.push_back(t - t0);
                }
                Point2 a, b;
                line = straightRun(samples, along, 0, int(samples.size()) - 1, S, std::min(0.75 * (back + ahead), 1.5),
                                   a, b);
            }
            // The 0.8 mm chords are too long a measure for small loops, so up to a perimeter of 8
            // mm only the line test can drop a corner.
            const bool drop = L > 8 ? line || std::fabs(walk.turn(c, 0.8)) < kWideAngle : line;
            if (!drop) kept.push_back(c);
        }
        corners = std::move(kept);
    }
    const double e = S > 0 ? std::max(tolerance, 0.1) : tolerance;

    // Corners a smooth fit rides over within e are not corners.
    if (4 * fair > 0.3 || S > 0) {
        bool removed = true;
        while (removed && !corners.empty()) {
            removed = false;
            std::vector<std::size_t> order(corners.size());
            for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
            // Weakest corners are tried first. Each removal changes its neighbours' spans, so the
            // order is rebuilt and the search restarts; it ends when a full pass removes nothing.
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t x, std::size_t y) { return theta[corners[x]] < theta[corners[y]]; });
            for (std::size_t k : order) {
                const std::size_t nc = corners.size();
                // Stays at this value when a fit fails, which keeps the corner.
                double measure = 1e9;
                if (nc == 1) {
                    if (auto fit = refitClosed(walk.w, controlCount(0.5 * L))) measure = largestDistance(*fit, walk.w);
                } else {
                    // The span runs from the previous corner to the next, straight through the one
                    // on trial. With two corners a and b are the same, and the span is the whole
                    // loop from the other corner.
                    const std::size_t a = corners[(k + nc - 1) % nc], b = corners[(k + 1) % nc];
                    const std::vector<Point2> span = pick(walk.w, walk.stretch(a, b));
                    if (auto fit = refitOpen(span, controlCount(0.5 * walk.forward(a, b))))
                        measure = largestDistance(*fit, span);
                }
                if (measure <= e) {
                    corners.erase(corners.begin() + std::ptrdiff_t(k));
                    removed = true;
                    break;
                }
            }
        }
    }

    const std::size_t nc = corners.size();
    auto stretchLength = [&](std::size_t k) { return nc == 1 ? L : walk.forward(corners[k], corners[(k + 1) % nc]); };

    if (S > 0 && nc > 0) {
        // The deviation is reported against these points, so it includes what straightening moved.
        const std::vector<Point2> unsnapped = walk.w;
        std::vector<CurvePtr> pieces;
        for (std::size_t k = 0; k < nc; ++k) {
            const std::vector<std::size_t> idx = walk.stretch(corners[k], corners[(k + 1) % nc]);
            std::vector<Point2> q = pick(walk.w, idx);
            std::vector<uint8_t> flags(q.size(), 0);
            if (q.size() >= 4) {
                snapStraight(q, S, flags);
                for (std::size_t j = 1; j + 1 < q.size(); ++j) walk.w[idx[j]] = q[j];
            }
            const double len = stretchLength(k);
            // Too few points or under 0.4 mm: a plain segment between the corners stands in for a
            // refit.
            if (q.size() < 4 || len < 0.4) {
                pieces.push_back(std::make_unique<LineCurve>(lift(q.front()), lift(q.back())));
                continue;
            }
            std::unique_ptr<NurbsCurve> chosen;
            double factor = 0.5;
            // The density grows by 1.6 each time: a 20 mm stretch starts with 10 + 3 = 13 control
            // points and then gets 16 + 3 = 19. The sixth fit is taken without a check, so chosen
            // is set on leaving the loop.
            for (int attempt = 0; attempt < 6; ++attempt, factor *= 1.6) {
                std::unique_ptr<NurbsCurve> fit = refitOpen(q, controlCount(factor * len));
                if (!fit) return nullptr;
                bool close = true;
                if (attempt < 5) {
                    const CurveDistance to(*fit);
                    // Points lying fully on a straight run get the tighter limit, at most 0.02 mm;
                    // the others may stray by e.
                    for (std::size_t j = 0; j < q.size() && close; ++j)
                        close = to(q[j]) <= (flags[j] ? std::min(tolerance, kFlaggedTolerance) : e);
                }
                if (close) {
                    chosen = std::move(fit);
                    break;
                }
            }
            pieces.push_back(std::move(chosen));
        }
        CurvePtr joined = crv::joinChain(std::move(pieces), 1e-6);
        if (!joined) return nullptr;
        deviation = largestDistance(*joined, unsnapped);
        return joined;
    }

    // One density for the whole loop, raised while the fit strays.
    for (double factor = 0.5;; factor *= 1.6) {
        CurvePtr result;
        if (nc == 0) {
            // L = 100 starts with 50 control points; L = 10 would call for 5 and is raised to 8.
            const int n = int(std::clamp(std::ceil(factor * L), 8.0, 400.0));
            result = refitClosed(walk.w, n);
        } else {
            std::vector<CurvePtr> pieces;
            for (std::size_t k = 0; k < nc; ++k) {
                const std::vector<Point2> q = pick(walk.w, walk.stretch(corners[k], corners[(k + 1) % nc]));
                const double len = stretchLength(k);
                if (q.size() < 4 || len < 0.4) {
                    pieces.push_back(std::make_unique<LineCurve>(lift(q.front()), lift(q.back())));
                    continue;
                }
                std::unique_ptr<NurbsCurve> fit = refitOpen(q, controlCount(factor * len));
                if (!fit) return nullptr;
                pieces.push_back(std::move(fit));
            }
            result = crv::joinChain(std::move(pieces), 1e-6);
        }
        if (!result) return nullptr;
        deviation = largestDistance(*result, walk.w);
        // Six densities at most, 0.5 up to about 5.24 per mm. The last result is returned even
        // when it strays beyond tolerance, so the caller must look at deviation.
        if (!(deviation > tolerance) || 1.6 * factor > 8) return result;
    }
}

}  // namespace gw
