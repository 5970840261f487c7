// Rows along the length of a long strip, or round a ring-shaped band of
// nearly even width, in place of a packed field.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "kernel/pave/loop_corners.h"
#include "kernel/pave/pave_state.h"

namespace gw {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A plain scan on squared distances, where a tie keeps the earlier point. An empty list also gives
// 0, so callers check for points before using the index.
std::size_t nearestIndex(const std::vector<Point2>& pts, const Point2& p) {
    std::size_t best = 0;
    double bd = 1e300;
    for (std::size_t j = 0; j < pts.size(); ++j) {
        const double dx = pts[j].x - p.x, dy = pts[j].y - p.y;
        const double d = dx * dx + dy * dy;
        if (d < bd) {
            bd = d;
            best = j;
        }
    }
    return best;
}

double dist(const Point2& a, const Point2& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The line the rows follow. arc[i] is the length from the start to pts[i], so the two lists must
// have the same size, and frame needs at least two points.
struct CentreLine {
    std::vector<Point2> pts;
    std::vector<double> arc;
    bool closed = false;
    double window = 0;  // half the span over which the direction is measured

    double total() const { return arc.empty() ? 0 : arc.back(); }

    void frame(double s, Point2& pos, Point2& dir) const {
        const std::size_t n = pts.size();
        if (closed && total() > 0) {
            // fmod keeps the sign of s, so a negative position needs one more turn to land on the
            // line.
            s = std::fmod(s, total());
            if (s < 0) s += total();
        }
        std::size_t hi = static_cast<std::size_t>(std::upper_bound(arc.begin(), arc.end(), s) - arc.begin());
        // Keeps a whole segment on both sides of s: at the line's very end upper_bound runs past
        // the last point, and the clamp makes t = 1 on the last segment.
        hi = std::clamp<std::size_t>(hi, 1, n - 1);
        std::size_t lo = hi - 1;
        const double t = (s - arc[lo]) / std::max(arc[hi] - arc[lo], 1e-12);
        pos = {pts[lo].x + (pts[hi].x - pts[lo].x) * t, pts[lo].y + (pts[hi].y - pts[lo].y) * t};
        // The direction is taken between points at least `window` away on either side, so that
        // small kinks between close samples do not swing it. The search stops at the first and
        // last point.
        std::size_t i = lo, k = hi;
        while (i > 0 && arc[lo] - arc[i] < window) --i;
        while (k < n - 1 && arc[k] - arc[hi] < window) ++k;
        const double dx = pts[k].x - pts[i].x, dy = pts[k].y - pts[i].y;
        const double len = std::max(std::hypot(dx, dy), 1e-12);
        dir = {dx / len, dy / len};
    }
};

}  // namespace

// Works out the row count and stone size, builds a centre line, sets stones along it and claims
// the ground they cover. Every false return comes before the first stone is placed, or when none
// could be, so hash, result and claimed are then unchanged and the caller can lay the island
// another way.
bool PaveState::stripRows(const Region& R, const Island& I, double a, Region& claimed) {
    const double gap = params.gap, margin = params.margin;
    const double X = insetDepth(R, 60);
    const double areaR = std::fabs(R.area());
    bool even = false;
    int rows = 0;
    double size = 0;
    double w = 0;
    Region core;

    if (!params.bandSizes.empty() && I.holes.size() == 1) {
        // Finds the inset that leaves half the area. Both sides of an even band of width w move
        // in, leaving w - 2m, which is half at m = w / 4; hence 4 * hi below. The search starts
        // just past X so that its upper end already fails.
        const double hi =
            bisect(0, X + 0.01, 22, [&](double m) { return std::fabs(offsetRound(R, -m).area()) > 0.5 * areaR; }).hi;
        // On a band with a wide bulge 2X measures the bulge, and the area-based width is the
        // smaller of the two.
        w = std::min(2 * X, 4 * hi);
        const LoopSample so = sampleLoop(I.outer, 0.2);
        const LoopSample sh = sampleLoop(I.holes[0], 0.1);
        if (!so.points.empty() && !sh.points.empty()) {
            std::size_t count = 0;
            for (const Point2& p : so.points) {
                const double d = dist(p, sh.points[nearestIndex(sh.points, p)]);
                if (d >= 0.6 * w && d <= 1.4 * w) ++count;
            }
            // The band counts as even when four in five outer samples lie within 0.6 to 1.4 widths
            // of the hole: 4.8 to 11.2 for a width of 8.
            even = static_cast<double>(count) >= 0.8 * static_cast<double>(so.points.size());
        }
        if (even) {
            const double usable = w - 2 * margin;
            const double largest = *std::max_element(params.bandSizes.begin(), params.bandSizes.end());
            double chosen = 0;
            // The first size in list order that fits is taken, so the order of bandSizes decides.
            for (double s : params.bandSizes)
                if (s <= usable + 1e-9) {
                    chosen = s;
                    break;
                }
            if (chosen <= 0) return false;
            // With room for more than two of the largest stones side by side, the band is left to
            // other layouts.
            if (usable > 2 * largest + gap + 1e-9) return false;
            rows = 1;
            size = chosen;
            if (chosen == largest && usable > largest + 1e-9) {
                // Two smaller rows replace one large row when the first size that fits twice is
                // over half the largest. With sizes {3, 2}, gap 0.2 and usable 4.5, two rows of 2
                // need 4.2 and are chosen.
                for (double s : params.bandSizes)
                    if (2 * s + gap <= usable + 1e-9) {
                        if (s > largest / 2 + 1e-9) {
                            rows = 2;
                            size = s;
                        }
                        break;
                    }
            }
        }
    }
    if (!even) {
        size = 2 * a;
        // n stones need n * size + (n - 1) * gap, solved here for n. With X = 2, margin 0.25, size
        // 1.5 and gap 0.2 this is 3.7 / 1.7 = 2.18, so two rows.
        const double nr = std::floor((gap + 2 * X - 2 * margin) / (size + gap) + 1e-9);
        if (nr != 1 && nr != 2) return false;
        rows = static_cast<int>(nr);
        // Insetting almost to the full depth leaves a thin sliver along the middle. More than one
        // loop means it has split or closed round a hole, and the strip is declined.
        core = X - 0.01 > 0 ? offsetRound(R, -(X - 0.01)) : R;
        if (core.paths.size() != 1) return false;
    }

    CentreLine line;
    line.window = size / 2;
    if (I.holes.size() == 1) {
        const LoopSample so = sampleLoop(I.outer, 0.02);
        const LoopSample sh = sampleLoop(I.holes[0], 0.02);
        if (so.points.empty() || sh.points.empty()) return false;
        std::vector<Point2> pts;
        for (std::size_t i = 0; i < so.points.size(); i += 2) {
            const Point2& p = so.points[i];
            const Point2& q = sh.points[nearestIndex(sh.points, p)];
            pts.push_back({0.5 * (p.x + q.x), 0.5 * (p.y + q.y)});
        }
        if (even) {
            // The first midpoints start from the outer loop only and lean towards its view of the
            // band. Measuring again from the line itself, to both loops, brings it nearer the
            // middle.
            for (int pass = 0; pass < 2; ++pass) {
                for (Point2& p : pts) {
                    const Point2 o = so.points[nearestIndex(so.points, p)];
                    const Point2 q = sh.points[nearestIndex(sh.points, p)];
                    p = {0.5 * (o.x + q.x), 0.5 * (o.y + q.y)};
                }
            }
            const std::size_t n = pts.size();
            // A moving average over 25 points round the ring smooths the jumps of the
            // nearest-sample search; it needs more points than that so that none is counted twice.
            if (n > 25) {
                for (int pass = 0; pass < 3; ++pass) {
                    std::vector<Point2> sm(n);
                    for (std::size_t i = 0; i < n; ++i) {
                        double sx = 0, sy = 0;
                        for (std::size_t k = 0; k < 25; ++k) {
                            // Adding n before taking 12 away keeps the unsigned index from
                            // wrapping below zero.
                            const Point2& q = pts[(i + n - 12 + k) % n];
                            sx += q.x;
                            sy += q.y;
                        }
                        sm[i] = {sx / 25, sy / 25};
                    }
                    pts.swap(sm);
                }
            }
        }
        // The line ends where it began; that closes it for an even band and
        // adds the closing segment for any other ring.
        pts.push_back(pts.front());
        line.pts = std::move(pts);
        line.closed = true;
    } else if (I.holes.empty()) {
        // Area over width estimates the length, which must be at least three widths. X = 2 and
        // area 60 give 15 against a needed 12.
        const double est = areaR / std::max(2 * X, 1e-9);
        if (est < 3 * 2 * X) return false;
        // An island without holes is never `even`, so core was set above and has exactly one loop.
        const Loop2& cl = core.paths[0];
        // The sliver's outline runs down the strip and back, about twice est - 2X. For the 15 by 4
        // strip that is 22, and anything under 15.4 is too short to be one clean run.
        if (loopLength(cl) < 1.4 * (est - 2 * X)) return false;
        // Starting at the sharpest corner puts the start at one tip of the sliver, so the first
        // half of the outline runs from tip to tip.
        const LoopSample smp = sampleLoop(rotateLoop(cl, sharpestCorner(cl)), 0.02);
        std::vector<Point2> pts;
        for (std::size_t i = 0; i < smp.points.size(); ++i)
            if (smp.along[i] <= smp.length / 2) pts.push_back(smp.points[i]);
        if (pts.size() < 2) return false;
        // The core sits 0.01 short of the inscribed radius, so its ends lie
        // 0.01 nearer the strip's ends than the centre line's do.
        const double e = std::max(X - margin - a - 0.01, 0.0);
        // The end direction is taken over up to 25 samples, because the last few curl round the
        // sliver's tip.
        const std::size_t k = std::min<std::size_t>(pts.size() - 1, 25);
        const Point2 p0 = pts.front(), pk = pts[k];
        const Point2 pl = pts.back(), plk = pts[pts.size() - 1 - k];
        const double l0 = std::max(dist(p0, pk), 1e-12), l1 = std::max(dist(pl, plk), 1e-12);
        pts.front() = {p0.x + e * (p0.x - pk.x) / l0, p0.y + e * (p0.y - pk.y) / l0};
        pts.back() = {pl.x + e * (pl.x - plk.x) / l1, pl.y + e * (pl.y - plk.y) / l1};
        line.pts = std::move(pts);
        line.closed = false;
    } else {
        return false;
    }

    line.arc.assign(line.pts.size(), 0.0);
    for (std::size_t i = 1; i < line.pts.size(); ++i) line.arc[i] = line.arc[i - 1] + dist(line.pts[i - 1], line.pts[i]);
    const double P = line.total();
    const double pitch = size + gap;
    const double radius = size / 2;
    if (!(P > 0)) return false;

    std::vector<double> stations;
    if (line.closed) {
        // On a closed line n stones have n gaps, so the spacing P / n is never below the pitch.
        // The stone at P would be the first one again and is left out.
        const double n = std::floor(P / pitch);
        if (n < 1) return false;
        for (long i = 0; i < static_cast<long>(n); ++i) stations.push_back(static_cast<double>(i) * P / n);
    } else {
        // An open line has a stone at both ends, one more than its gaps: P = 10 at pitch 1.7 gives
        // 5 gaps of 2 and 6 stones. A line shorter than one pitch gets a single stone in its
        // middle.
        const double n = std::floor(P / pitch + 1e-9);
        if (n < 1) {
            stations.push_back(P / 2);
        } else {
            for (long i = 0; i <= static_cast<long>(n); ++i) stations.push_back(static_cast<double>(i) * P / n);
        }
    }
    const Region zone = offsetRound(R, -(margin + radius - 0.0001));

    std::size_t placedCount = 0;
    if (even && rows == 1) {
        // Walks once round the band in steps of 0.02, setting the first band size that fits at
        // each spot with `extra` added to every gap. Returns what is left over between the last
        // stone and the first beyond the normal gap, or 0 with fewer than two stones.
        const auto rowAlongLine = [&](double extra, std::vector<Circle2>& list) {
            list.clear();
            const long steps = static_cast<long>(std::ceil((P - 1e-9) / 0.02));
            for (long i = 0; i < steps; ++i) {
                const double s = static_cast<double>(i) * 0.02;
                if (!(s < P - 1e-9)) break;
                Point2 pos, dir;
                line.frame(s, pos, dir);
                // Room is -1 off the island or when the edges have not been built, and then no
                // size fits. The cap of radius + 1 suffices because stones are never larger than
                // `radius`.
                const double room =
                    regionContains(R, pos.x, pos.y) && haveEdges ? edgeDistance(edges, pos.x, pos.y, radius + 1) - margin : -1;
                double g = 0;
                for (double bs : params.bandSizes)
                    if (bs / 2 <= std::min(room, radius) + 1e-9) {
                        g = bs / 2;
                        break;
                    }
                if (g <= 0) continue;
                if (!list.empty()) {
                    const Circle2& last = list.back();
                    if (std::hypot(pos.x - last.x, pos.y - last.y) < extra + g + last.r + gap - 1e-9) continue;
                }
                // Once the walk has come round to the first stone the row is full. With one stone
                // in the list this test would stop the row before its second.
                if (list.size() >= 2) {
                    const Circle2& first = list.front();
                    if (std::hypot(pos.x - first.x, pos.y - first.y) < g + first.r + gap - 1e-9) break;
                }
                list.push_back({pos.x, pos.y, g});
            }
            if (list.size() < 2) return 0.0;
            const Circle2& f = list.front();
            const Circle2& l = list.back();
            return std::hypot(l.x - f.x, l.y - f.y) - l.r - f.r - gap;
        };
        std::vector<Circle2> first, trial, kept;
        const double g0 = rowAlongLine(0, first);
        const std::size_t c0 = first.size();
        kept = first;
        // The row's leftover is shared out over its gaps, one per stone. Leftover 1.2 over 12
        // stones is 0.1 each; the search runs up to 1.5 times that, as the right share is not
        // known exactly when sizes vary.
        double lo = 0, hi = std::max(g0, 0.0) / static_cast<double>(std::max<std::size_t>(c0, 1)) * 1.5;
        for (int t = 0; t < 18 && hi > 0.0001; ++t) {
            const double mid = 0.5 * (lo + hi);
            const double g = rowAlongLine(mid, trial);
            // A wider spacing is kept only if no stone is lost and the closing gap is still as
            // wide as the others, so the spare room does not gather at the seam.
            if (trial.size() == c0 && g >= mid - 0.0001) {
                lo = mid;
                kept = trial;
            } else {
                hi = mid;
            }
        }
        // The row was spaced only against itself; the hash also knows stones laid earlier. The
        // 1e-6 slack lets through neighbours that sit at the gap to within rounding.
        for (const Circle2& c : kept)
            if (hash.free(c.x, c.y, c.r, gap - 1e-6)) {
                place(c.x, c.y, c.r);
                ++placedCount;
            }
    } else {
        for (double s : stations) {
            Point2 pos, dir;
            line.frame(s, pos, dir);
            for (int m = 0; m < rows; ++m) {
                // Offsets are centred on the line: 0 for one row, half a pitch to either side for
                // two, measured square to the line's direction.
                const double off = pitch * (m - (rows - 1) / 2.0);
                const double x = pos.x - off * dir.y, y = pos.y + off * dir.x;
                // A side row can leave the strip at a bend or a narrow end, so each of its stones
                // is checked against the inset region.
                if (rows == 2 && !regionContains(zone, x, y)) continue;
                if (hash.free(x, y, radius, gap)) {
                    place(x, y, radius);
                    ++placedCount;
                }
            }
        }
    }
    if (placedCount == 0) return false;

    if (even) {
        Loops2 polys;
        // The claim is a chain of 16-sided discs slightly wider than the band, set every 0.25
        // along the line and cut to the island. Parts of the island beyond their reach stay
        // unclaimed.
        const double rr = w / 2 + 0.05;
        const long steps = static_cast<long>(std::ceil(P / 0.25));
        for (long i = 0; i < steps; ++i) {
            const double s = static_cast<double>(i) * 0.25;
            if (!(s < P)) break;
            Point2 pos, dir;
            line.frame(s, pos, dir);
            Loop2 poly;
            for (int k = 0; k < 16; ++k) {
                const double an = k * 2 * kPi / 16;
                poly.push_back({pos.x + rr * std::cos(an), pos.y + rr * std::sin(an)});
            }
            polys.push_back(std::move(poly));
        }
        claimed = intersectRegions(R, regionFromPaths(polys, false));
    } else {
        // A strip or uneven ring is claimed whole, even where a station got no stone.
        claimed = R;
    }
    result.rowRegion = unionRegions(result.rowRegion, claimed);
    result.rowsLaid = true;
    std::string note = std::to_string(rows) + (rows == 1 ? " row" : " rows side by side") + " of " +
                       std::to_string(placedCount) + " stones ";
    if (line.closed) {
        char buf[64];
        // The size is cut to three characters, not rounded: 1.75 reads as "1.7".
        std::snprintf(buf, sizeof buf, "%f", size);
        note += "round a band (" + std::string(buf).substr(0, 3) + " mm)";
    } else {
        note += "down a strip";
    }
    result.notes.push_back(note);
    return true;
}

}  // namespace gw
