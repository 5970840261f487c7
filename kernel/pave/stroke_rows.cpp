// The second half of the stroke planner: stations across each stroke, the
// choice of stones across it by a dynamic programme along the stations, and
// the greedy placement of those stones.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/pave/pave_state.h"
#include "kernel/pave/stroke_graph.h"
#include "kernel/regions/region_islands.h"
#include "kernel/stones/circle_hash.h"

namespace gw {

namespace {

// Arc length in millimetres between neighbouring stations, so station i lies at i * kStep. Pitches
// are counted in these steps and strokeConfigValue scales by it, which ties the run lengths and
// the worth of a plan to this one constant.
constexpr double kStep = 0.05;  // stations along a stroke
// Marks an unreachable state or a configuration that does not fit. Real totals are many orders of
// magnitude smaller, so a comparison with kNone is enough to tell them apart.
constexpr double kNone = -1e18;
constexpr double kPi = 3.14159265358979323846;

// One cross-section of a stroke: the far wall lies at edge + across * width. While ok is false the
// other fields may still hold defaults or a rejected measurement, and planLine gives the station
// no configuration.
struct Station {
    Point2 edge;
    Point2 across;  // unit, towards the far wall
    double width = 0;
    bool ok = false;
};

struct Line {
    std::vector<Station> stations;
    double length = 0;
};

// Rays against the boundary index; each segment is tested once per cast.
struct Rays {
    const BoundaryIndex& index;
    // Holds the last pass that tested each segment. Comparing pass numbers saves clearing the
    // vector before every cast, though a segment may be listed in several cells.
    std::vector<int> stamp;
    int pass = 0;

    explicit Rays(const BoundaryIndex& ix) : index(ix), stamp(ix.segs.size(), -1) {}

    // Returns the distance from o to the nearest segment along u, or exactly maxD when nothing is
    // hit, which callers use as the test for a miss. u must be a unit vector for the result to be
    // a length. All index cells in the bounding box of the ray are searched, clamped to the grid.
    double cast(const Point2& o, const Point2& u, double maxD) {
        ++pass;
        if (index.cols <= 0 || index.rows <= 0) return maxD;
        const double ex = o.x + u.x * maxD, ey = o.y + u.y * maxD;
        const auto colOf = [&](double x) {
            return std::clamp(static_cast<long>(std::floor((x - index.x0) / index.cell)), 0L, static_cast<long>(index.cols - 1));
        };
        const auto rowOf = [&](double y) {
            return std::clamp(static_cast<long>(std::floor((y - index.y0) / index.cell)), 0L, static_cast<long>(index.rows - 1));
        };
        const long c0 = colOf(std::min(o.x, ex)), c1 = colOf(std::max(o.x, ex));
        const long r0 = rowOf(std::min(o.y, ey)), r1 = rowOf(std::max(o.y, ey));
        double best = maxD;
        for (long row = r0; row <= r1; ++row)
            for (long col = c0; col <= c1; ++col)
                for (std::uint32_t s : index.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(index.cols) +
                                                   static_cast<std::size_t>(col)]) {
                    if (stamp[s] == pass) continue;
                    stamp[s] = pass;
                    const Point2& a = index.segs[s].a;
                    const Point2& b = index.segs[s].b;
                    const double exs = b.x - a.x, eys = b.y - a.y;
                    const double den = u.x * eys - u.y * exs;
                    if (std::fabs(den) < 1e-12) continue;
                    const double t = ((a.x - o.x) * eys - (a.y - o.y) * exs) / den;
                    const double sp = ((a.x - o.x) * u.y - (a.y - o.y) * u.x) / den;
                    // t is the distance along the ray and sp the position along the segment from 0
                    // to 1. The small slack on sp keeps a ray from slipping between two segments
                    // that share an end point, and the lower limit on t ignores a wall at the
                    // origin itself.
                    if (t > 1e-9 && t < best && sp >= -1e-9 && sp <= 1.000000001) best = t;
                }
        return best;
    }
};

}  // namespace

// Emits, for each size, a single, an equal pair, both orders of a pair with the next smaller size,
// then rows of three and four. With two sizes and maxAcross 2 the order is {0}, {0,0}, {0,1},
// {1,0}, {1}, {1,1}. The order matters because planLine settles ties in favour of the earlier
// entry.
std::vector<StrokeCfg> strokeConfigurations(const StrokePlanParams& p) {
    std::vector<StrokeCfg> out;
    const int n = static_cast<int>(p.sizes.size());
    const auto make = [&](std::initializer_list<int> idx) {
        StrokeCfg c;
        c.count = static_cast<int>(idx.size());
        int k = 0;
        double sum = 0;
        for (int i : idx) {
            c.sizeIndex[k] = i;
            c.size[k] = p.sizes[static_cast<std::size_t>(i)];
            c.largest = std::max(c.largest, c.size[k]);
            sum += c.size[k];
            ++k;
        }
        c.meanSize = sum / c.count;
        // Nine tenths of the largest diameter, rounded up to whole stations: a 1.2 stone gives
        // 1.08 / 0.05 = 21.6, so 22.
        c.pitch = std::max(1, static_cast<int>(std::ceil(c.largest * 0.9 / kStep)));
        out.push_back(c);
    };
    for (int i = 0; i < n; ++i) {
        // Rows of three and four are offered only for sizes up to 1.7; the extra digits absorb
        // rounding in the given size.
        const bool small = p.sizes[static_cast<std::size_t>(i)] <= 1.700000001;
        make({i});
        if (p.maxAcross >= 2) {
            make({i, i});
            if (i + 1 < n) {
                make({i, i + 1});
                make({i + 1, i});
            }
        }
        if (p.maxAcross >= 3 && small) make({i, i, i});
        if (p.maxAcross >= 4 && small) make({i, i, i, i});
    }
    return out;
}

namespace {

// Limits a direct change between rows of equal count to one step in the size list at each
// position. {0} may become {1}, but reaches {2} only through another configuration or a gap.
bool compatible(const StrokeCfg& a, const StrokeCfg& b) {
    if (a.count != b.count) return false;
    for (int k = 0; k < a.count; ++k)
        if (std::abs(a.sizeIndex[k] - b.sizeIndex[k]) > 1) return false;
    return true;
}

}  // namespace

double strokeConfigValue(const StrokeCfg& c, double W, const StrokePlanParams& p) {
    const double usable = W - 2 * p.margin;
    for (int k = 0; k < c.count; ++k)
        if (c.size[k] > usable + 1e-9) return kNone;
    double density = 0;
    if (c.count == 1) {
        density = (kPi * c.size[0] * c.size[0] / 4) / (c.size[0] + p.gap);
    } else {
        const int n = c.count;
        double pos[4];
        // Distance between the first and last stone centres when the outer stones sit exactly one
        // margin from their walls. Placer::across uses the same spacing, so the two formulas must
        // change together.
        const double span = W - p.margin - c.size[n - 1] / 2 - (p.margin + c.size[0] / 2);
        for (int k = 0; k < n; ++k) pos[k] = p.margin + c.size[0] / 2 + span * k / (n - 1);
        double P = 0;
        for (int k = 0; k < n; ++k) P = std::max(P, c.size[k] + p.gap);
        bool staggered = false;
        for (int k = 0; k + 1 < n; ++k) {
            const double dx = pos[k + 1] - pos[k];
            if (dx < -1e-9) return kNone;
            // In a staggered row, stones k and k + 2 can fall at the same place along the stroke,
            // so they must clear each other by their distance across it alone.
            if (k + 2 < n && pos[k + 2] - pos[k] < (c.size[k] + c.size[k + 2]) / 2 + p.gap - 1e-9) return kNone;
            const double need = (c.size[k] + c.size[k + 1]) / 2 + p.gap;
            if (dx < need) {
                staggered = true;
                // Neighbours too close to sit side by side alternate, each half a period from the
                // other. Two 2.0 stones with gap 0.15 and margin 0.3 in a width of 4 have dx 1.4
                // and need 2.15, so P = 2 * sqrt(4.6225 - 1.96), about 3.26.
                P = std::max(P, 2 * std::sqrt(need * need - dx * dx));
            }
        }
        // One staggered pair makes every stone in the row repeat at the shared period P; otherwise
        // each stone repeats at its own diameter plus gap.
        for (int k = 0; k < n; ++k)
            density += (kPi * c.size[k] * c.size[k] / 4) / (staggered ? P : c.size[k] + p.gap);
    }
    return density * kStep * (1 + p.sizeBonus * c.meanSize);
}

namespace {

struct LineBuilder {
    const Region& region;
    const StrokePlanParams& p;
    const BoundaryIndex& edges;
    const std::vector<StrokeNode>& nodes;
    Rays& rays;
    double wmax;
    double cell;

    double bdist(const Point2& q) const { return edgeDistance(edges, q.x, q.y, 20); }

    // Smooths the branch, walks it in kStep intervals, measures the walls on both sides of each
    // station, then fills short unusable runs. Returns false when the smoothed length is under
    // twice the smallest size. The branch must have at least two points, which layStrokeRows
    // ensures.
    bool build(const StrokeBranch& br, Line& line) const {
        const std::size_t n = br.points.size();
        const long h0 = std::max(1L, static_cast<long>(std::floor(0.25 / cell)));
        std::vector<Point2> sm(n);
        for (std::size_t k = 0; k < n; ++k) {
            const long kk = static_cast<long>(k), nn = static_cast<long>(n);
            // An open branch narrows the averaging window towards its tips, down to the point
            // alone, so the ends do not shrink inwards. A closed one keeps the full window and
            // wraps round through the modulo below.
            const long h = br.closed ? h0 : std::min({h0, kk, nn - 1 - kk});
            double sx = 0, sy = 0;
            for (long j = kk - h; j <= kk + h; ++j) {
                const std::size_t at = static_cast<std::size_t>(((j % nn) + nn) % nn);
                sx += br.points[at].x;
                sy += br.points[at].y;
            }
            sm[k] = {sx / static_cast<double>(2 * h + 1), sy / static_cast<double>(2 * h + 1)};
        }
        std::vector<double> s(n, 0);
        for (std::size_t k = 1; k < n; ++k) s[k] = s[k - 1] + std::hypot(sm[k].x - sm[k - 1].x, sm[k].y - sm[k - 1].y);
        const double L = s.back();
        if (L < 2 * p.sizes.back()) return false;
        const auto at = [&](double u) {
            std::size_t k = static_cast<std::size_t>(std::upper_bound(s.begin(), s.end(), u) - s.begin());
            // Keeps both k - 1 and k valid, including at u equal to L, where upper_bound returns
            // the end.
            k = std::clamp<std::size_t>(k, 1, n - 1);
            const double f = (u - s[k - 1]) / std::max(s[k] - s[k - 1], 1e-12);
            return Point2{sm[k - 1].x + (sm[k].x - sm[k - 1].x) * f, sm[k - 1].y + (sm[k].y - sm[k - 1].y) * f};
        };
        const long m = static_cast<long>(std::floor(L / kStep));
        const std::size_t count = static_cast<std::size_t>(m) + 1;
        line.length = L;
        line.stations.assign(count, Station{});
        std::vector<Point2> P(count), nrm(count);
        std::vector<double> ra(count, 0), rb(count, 0);
        std::vector<std::uint8_t> bridge(count, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const double t = std::min(static_cast<double>(i) * kStep, L);
            const Point2 pt = at(t);
            // The direction comes from a chord reaching 0.3 to each side, cut short at the ends of
            // the line, so that small wiggles do not swing the cross-section.
            const Point2 fwd = at(std::min(t + 0.3, L)), back = at(std::clamp(t - 0.3, 0.0, L));
            const double dx = fwd.x - back.x, dy = fwd.y - back.y, dl = std::hypot(dx, dy);
            // Without a direction there is no cross-section. The station stays unusable and
            // unbridged, so it also splits any run being filled below.
            if (dl < 1e-9) continue;
            const Point2 nv{-dy / dl, dx / dl};
            P[i] = pt;
            nrm[i] = nv;
            const double d0 = bdist(pt);
            const double maxRay = std::min(3 * d0 + 1, wmax + 1);
            const double a = rays.cast(pt, nv, maxRay), b = rays.cast(pt, {-nv.x, -nv.y}, maxRay);
            ra[i] = a;
            rb[i] = b;
            Station& st = line.stations[i];
            st.edge = {pt.x + a * nv.x, pt.y + a * nv.y};
            st.across = {-nv.x, -nv.y};
            st.width = a + b;
            const bool inside = regionContains(region, pt.x, pt.y);
            // Both rays must hit a wall, and the width may exceed twice the wall distance by only
            // 35 percent plus 0.1. With d0 = 1 the limit is 2.8, while a straight stroke measures
            // about 2; a larger value means the rays run obliquely or into a side opening.
            st.ok = inside && a < maxRay && b < maxRay && st.width <= 2 * d0 * 1.35 + 0.1 && st.width <= wmax;
            bridge[i] = inside && !st.ok && 2 * d0 <= wmax;
            for (int end : {br.from, br.to}) {
                if (end < 0) continue;
                const StrokeNode& nd = nodes[static_cast<std::size_t>(end)];
                if (nd.end) continue;
                // Near a node that is not a tip, the measured walls may belong to another stroke,
                // so even a plausible width is dropped. The station becomes a candidate for
                // bridging instead, which lets a row continue through the crossing.
                if (std::hypot(pt.x - nd.x, pt.y - nd.y) < 1.05 * nd.clearance) {
                    st.ok = false;
                    bridge[i] = inside;
                }
            }
        }
        // Carry usable cross-sections over short unusable runs.
        for (std::size_t i = 0; i < count;) {
            if (!bridge[i]) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j + 1 < count && bridge[j + 1]) ++j;
            // The run is maximal, so the stations on either side of it are not bridge candidates.
            // If one of them is ok, its width and its ra and rb values were measured directly.
            const std::size_t runN = j - i + 1;
            const double len = static_cast<double>(runN) * kStep;
            const Station* prev = (i > 0 && line.stations[i - 1].ok) ? &line.stations[i - 1] : nullptr;
            const Station* next = (j + 1 < count && line.stations[j + 1].ok) ? &line.stations[j + 1] : nullptr;
            // With usable stations on both sides, the near and far walls are each interpolated in
            // a straight line. Two widths of 2 allow a run of up to 6.5, or 130 stations; longer
            // runs stay unusable.
            if (prev && next && len <= 3 * std::max(prev->width, next->width) + 0.5) {
                const Station a = *prev, b = *next;
                const Point2 af{a.edge.x + a.across.x * a.width, a.edge.y + a.across.y * a.width};
                const Point2 bf{b.edge.x + b.across.x * b.width, b.edge.y + b.across.y * b.width};
                for (std::size_t r = 1; r <= runN; ++r) {
                    const double f = static_cast<double>(r) / static_cast<double>(runN + 1);
                    const Point2 A{a.edge.x + (b.edge.x - a.edge.x) * f, a.edge.y + (b.edge.y - a.edge.y) * f};
                    const Point2 B{af.x + (bf.x - af.x) * f, af.y + (bf.y - af.y) * f};
                    Station& st = line.stations[i + r - 1];
                    st.width = std::hypot(B.x - A.x, B.y - A.y);
                    if (st.width >= 1e-6) {
                        st.edge = A;
                        st.across = {(B.x - A.x) / st.width, (B.y - A.y) / st.width};
                        st.ok = true;
                    }
                }
            } else if ((prev != nullptr) != (next != nullptr)) {
                const std::size_t si = prev ? i - 1 : j + 1;
                const Station& S = line.stations[si];
                // With only one usable neighbour, its two wall distances are carried along the
                // local normals, for at most one and a half widths. A width of 2 reaches 3.0, or
                // 60 stations.
                if (len <= 1.5 * S.width) {
                    const double aS = ra[si], bS = rb[si];
                    for (std::size_t k = i; k <= j; ++k) {
                        Station& st = line.stations[k];
                        st.edge = {P[k].x + nrm[k].x * aS, P[k].y + nrm[k].y * aS};
                        st.across = {-nrm[k].x, -nrm[k].y};
                        st.width = aS + bS;
                        st.ok = true;
                    }
                }
            }
            i = j + 1;
        }
        return true;
    }
};

// The configuration (or -1 for the gap state) of every station of a line.
std::vector<int> planLine(const Line& line, const std::vector<StrokeCfg>& cfgs, const StrokePlanParams& p) {
    const std::size_t ns = line.stations.size(), nc = cfgs.size();
    constexpr int kGapSlots = 13;
    std::vector<std::size_t> base(nc + 1, 0);
    // Configuration c owns pitch + 1 slots that count how long it has run: slot j means j steps
    // since entry, and the last slot means pitch steps or more. The gap state follows with 13
    // slots of its own, and owner maps a slot back to its block.
    for (std::size_t c = 0; c < nc; ++c) base[c + 1] = base[c] + static_cast<std::size_t>(cfgs[c].pitch) + 1;
    const std::size_t g0 = base[nc], slots = g0 + kGapSlots, gLast = slots - 1;
    std::vector<int> owner(slots);
    for (std::size_t c = 0; c <= nc; ++c)
        for (std::size_t s = base[c]; s < (c < nc ? base[c + 1] : slots); ++s) owner[s] = static_cast<int>(c);

    std::vector<double> value(nc);
    std::vector<double> S(slots, kNone), T(slots, kNone);
    std::vector<int> back(ns * (nc + 1), -1);
    std::vector<std::uint8_t> flag(ns * (nc + 1), 0);
    const auto values = [&](std::size_t i) {
        const Station& st = line.stations[i];
        for (std::size_t c = 0; c < nc; ++c) value[c] = st.ok ? strokeConfigValue(cfgs[c], st.width, p) : kNone;
    };
    values(0);
    for (std::size_t c = 0; c < nc; ++c) S[base[c]] = value[c];
    // Starting in the last gap slot lets stones begin at any later station without first waiting
    // out a gap. That slot never falls below 0, so a line with no stones is always available as a
    // fallback.
    S[gLast] = 0;
    for (std::size_t i = 1; i < ns; ++i) {
        values(i);
        const double W = line.stations[i].width;
        std::fill(T.begin(), T.end(), kNone);
        for (std::size_t c = 0; c < nc; ++c) {
            const double v = value[c];
            // A configuration that does not fit here leaves all its slots at kNone, which ends its
            // run; the path can then go on only through another configuration or the gap.
            if (!(v > kNone)) continue;
            const StrokeCfg& cf = cfgs[c];
            const std::size_t pc = static_cast<std::size_t>(cf.pitch), last = base[c] + pc;
            double best = S[gLast] - 0.8 * p.changeCost * W * cf.largest;
            std::size_t source = gLast;
            for (std::size_t q = 0; q < nc; ++q) {
                if (q == c) continue;
                const StrokeCfg& cq = cfgs[q];
                // A direct change may leave only from the last slot of q, which enforces its least
                // run. Entering the gap is allowed from any slot, so a narrowing stroke can cut a
                // run short.
                const double sq = S[base[q] + static_cast<std::size_t>(cq.pitch)];
                if (!(sq > kNone)) continue;
                const double big = std::max(cq.largest, cf.largest);
                double cand;
                if (cq.count == cf.count) {
                    if (!compatible(cq, cf)) continue;
                    cand = sq - 0.4 * p.changeCost * W * big;
                } else {
                    cand = sq - (0.8 * p.changeCost * W * big + p.sizeChangeCost * W * std::fabs(cq.meanSize - cf.meanSize));
                }
                if (cand > best) {
                    best = cand;
                    source = base[q] + static_cast<std::size_t>(cq.pitch);
                }
            }
            if (best > -5e17) {
                T[base[c]] = best + v;
                back[i * (nc + 1) + c] = static_cast<int>(source);
            }
            for (std::size_t j = 1; j < pc; ++j)
                if (S[base[c] + j - 1] > kNone) T[base[c] + j] = S[base[c] + j - 1] + v;
            const double a = S[last - 1], b = S[last];
            const double M = std::max(a, b);
            if (M > kNone) {
                T[last] = M + v;
                // Records whether the last slot was reached by stepping up from the slot below or
                // by staying in it. The traceback cannot work this out from the slot number.
                flag[i * (nc + 1) + c] = a > b;
            }
        }
        double bestStrokeCfg = kNone;
        int bestSlot = -1;
        for (std::size_t s = 0; s < g0; ++s)
            if (S[s] > bestStrokeCfg) {
                bestStrokeCfg = S[s];
                bestSlot = static_cast<int>(s);
            }
        if (bestSlot >= 0) {
            // Entering a gap costs nothing; the charge is made when a configuration starts again
            // from the last gap slot.
            T[g0] = bestStrokeCfg;
            back[i * (nc + 1) + nc] = bestSlot;
        }
        // Ages the gap by one station. The literals 11 and 12 follow from kGapSlots being 13 and
        // must change with it.
        for (std::size_t j = 1; j <= 11; ++j) T[g0 + j] = S[g0 + j - 1];
        T[gLast] = std::max(S[g0 + 11], S[g0 + 12]);
        flag[i * (nc + 1) + nc] = S[g0 + 11] > S[g0 + 12];
        std::swap(S, T);
    }

    std::vector<int> assign(ns, -1);
    std::size_t slot = 0;
    for (std::size_t s = 1; s < slots; ++s)
        if (S[s] > S[slot]) slot = s;
    for (std::size_t i = ns; i-- > 0;) {
        const int blk = owner[slot];
        assign[i] = blk == static_cast<int>(nc) ? -1 : blk;
        if (i == 0) break;
        const std::size_t b0 = base[static_cast<std::size_t>(blk)];
        const std::size_t lastOfBlock = blk == static_cast<int>(nc) ? gLast : b0 + static_cast<std::size_t>(cfgs[static_cast<std::size_t>(blk)].pitch);
        // Steps back one station: a first slot follows its stored source, a middle slot drops by
        // one, and a last slot drops or stays according to its flag.
        if (slot == b0) {
            const int to = back[i * (nc + 1) + static_cast<std::size_t>(blk)];
            if (to < 0) break;
            slot = static_cast<std::size_t>(to);
        } else if (slot < lastOfBlock) {
            --slot;
        } else if (flag[i * (nc + 1) + static_cast<std::size_t>(blk)]) {
            --slot;
        }
    }
    return assign;
}

struct Placer {
    const Region& region;
    const StrokePlanParams& p;
    const BoundaryIndex& edges;
    const CircleHash& hash;
    const Line& line;

    // Finds the centre of stone k at arc length t and reports whether it can be laid there. out is
    // written only on success, and the caller relies on that when it probes several positions.
    bool across(double t, const StrokeCfg& cfg, int k, Point2& out) const {
        const std::size_t m = line.stations.size() - 1;
        const double f = std::clamp(t / kStep, 0.0, static_cast<double>(m));
        const std::size_t i0 = std::min(static_cast<std::size_t>(std::floor(f)), m > 0 ? m - 1 : 0);
        const double frac = m == 0 ? 0 : f - static_cast<double>(i0);
        const std::size_t i1 = std::min(m, i0 + 1);
        const Station& a = line.stations[i0];
        const Station& b = line.stations[i1];
        const Point2 E{a.edge.x + (b.edge.x - a.edge.x) * frac, a.edge.y + (b.edge.y - a.edge.y) * frac};
        Point2 u{a.across.x + (b.across.x - a.across.x) * frac, a.across.y + (b.across.y - a.across.y) * frac};
        const double ul = std::max(std::hypot(u.x, u.y), 1e-12);
        u = {u.x / ul, u.y / ul};
        const double W = a.width + (b.width - a.width) * frac;
        const double size = cfg.size[k];
        if (W - 2 * p.margin < size - 1e-6) return false;
        const double r = size / 2;
        const int n = cfg.count;
        const double w = n == 1 ? W / 2
                                : p.margin + cfg.size[0] / 2 +
                                      (W - p.margin - cfg.size[n - 1] / 2 - p.margin - cfg.size[0] / 2) * k / (n - 1);
        Point2 pos{E.x + u.x * w, E.y + u.y * w};
        const double dir = w < W / 2 ? 1 : -1;
        // The stone needs its radius plus the margin from the boundary, with 0.003 of tolerance.
        // With r = 1, margin 0.3 and d = 1.25, the step is 0.051 towards the middle of the stroke;
        // pushes beyond 0.35 * r in total reject the stone.
        const double need = r + p.margin, T = need - 0.003, cap = need + 0.5;
        double pushed = 0;
        for (int push = 0; push < 3; ++push) {
            const double d = edgeDistance(edges, pos.x, pos.y, cap);
            if (d >= T) break;
            const double step = need - d + 0.001;
            pushed += step;
            if (pushed > 0.35 * r) return false;
            pos = {pos.x + dir * u.x * step, pos.y + dir * u.y * step};
        }
        // The third push leaves the loop without a new distance test, so the final position is
        // measured again here.
        if (edgeDistance(edges, pos.x, pos.y, cap) < T || !regionContains(region, pos.x, pos.y)) return false;
        if (!hash.free(pos.x, pos.y, r, p.gap)) return false;
        out = pos;
        return true;
    }
};

}  // namespace

void layStrokeRows(const Region& region, const StrokePlanParams& p, double cell, const BoundaryIndex& edges,
                   const std::vector<StrokeNode>& nodes, const std::vector<StrokeBranch>& branches, StrokePlan& plan) {
    // The widest cross-section worth planning: a full set of the largest stones in rows packed at
    // 0.866 of their spacing, plus margins and 0.3 of slack. Sizes of 2.0 with gap 0.15, margin
    // 0.3 and four across give about 8.49.
    const double wmax = p.sizes[0] + (p.maxAcross - 1) * 0.866 * (p.sizes[0] + p.gap) + 2 * p.margin + 0.3;
    Rays rays(edges);
    LineBuilder builder{region, p, edges, nodes, rays, wmax, cell};
    std::vector<Line> lines;
    for (const StrokeBranch& br : branches) {
        if (br.removed || br.points.size() <= 2) continue;
        ++plan.branches;
        Line line;
        if (builder.build(br, line)) lines.push_back(std::move(line));
    }
    // Longer strokes take their stones first and shorter ones must fit around them, since all
    // lines share one hash. The stable sort keeps branches of equal length in input order, so the
    // result is repeatable.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.length > b.length; });

    const std::vector<StrokeCfg> cfgs = strokeConfigurations(p);
    CircleHash hash(std::max(p.sizes[0] + p.gap, 0.5));
    // Stones already placed only block positions; they are not copied into plan.stones.
    for (const Circle2& c : p.placed) hash.add(c);
    for (const Line& line : lines) {
        const std::vector<int> assign = planLine(line, cfgs, p);
        const Placer placer{region, p, edges, hash, line};
        const std::size_t m = line.stations.size() - 1;
        const double end = static_cast<double>(m) * kStep + 1e-9;
        for (long step = 0;; ++step) {
            // Walks at half the station spacing. Multiplying the step number avoids the drift of a
            // running sum.
            const double t = static_cast<double>(step) * 0.025;
            if (t > end) break;
            const std::size_t si = std::min(m, static_cast<std::size_t>(std::floor(t / kStep + 0.5)));
            const int ci = assign[si];
            if (ci < 0) continue;
            const StrokeCfg& cfg = cfgs[static_cast<std::size_t>(ci)];
            // Each position across the row is tried on its own at every t, so staggering arises
            // from which stones are free, not from an explicit offset.
            for (int k = 0; k < cfg.count; ++k) {
                Point2 pos;
                if (!placer.across(t, cfg, k, pos)) continue;
                if (t > 0) {
                    Point2 earlier;
                    if (placer.across(t - 0.025, cfg, k, earlier)) {
                        pos = earlier;
                    } else {
                        // The stone fits at hi and not at lo. Eight halvings narrow the 0.025
                        // interval to about 0.0001, which packs the stone close to whatever
                        // stopped it.
                        double lo = t - 0.025, hi = t;
                        for (int probe = 0; probe < 8; ++probe) {
                            const double mid = 0.5 * (lo + hi);
                            if (placer.across(mid, cfg, k, earlier)) {
                                pos = earlier;
                                hi = mid;
                            } else {
                                lo = mid;
                            }
                        }
                    }
                }
                const Circle2 stone{pos.x, pos.y, cfg.size[k] / 2};
                // Added at once, so that the next stone across, later steps and later lines all
                // keep clear of it; placer refers to this same hash.
                hash.add(stone);
                plan.stones.push_back(stone);
            }
        }
    }
}

}  // namespace gw
