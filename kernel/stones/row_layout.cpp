#include "kernel/stones/row_layout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <unordered_map>

#include "kernel/stones/row_prongs.h"

namespace gw {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kDeg = 180 / std::numbers::pi;

// More shift candidates than this per size only slow the search: strokes
// far longer than a letter get a wider step instead.
constexpr int kMaxShifts = 200;
constexpr int kMaxCount = 200;

struct Line {
    std::vector<Point2> p;
    std::vector<double> cum;
    double length = 0;

    explicit Line(const std::vector<Point2>& pts) : p(pts) {
        cum.reserve(p.size());
        double s = 0;
        for (std::size_t k = 0; k < p.size(); ++k) {
            if (k > 0) s += std::hypot(p[k].x - p[k - 1].x, p[k].y - p[k - 1].y);
            cum.push_back(s);
        }
        length = p.empty() ? 0 : cum.back();
    }

    Point2 at(double s) const {
        if (p.empty()) return {};
        if (p.size() == 1) return p[0];
        s = std::clamp(s, 0.0, length);
        std::size_t k = std::size_t(std::upper_bound(cum.begin(), cum.end(), s) - cum.begin());
        k = std::clamp<std::size_t>(k, 1, p.size() - 1);
        const double t = (s - cum[k - 1]) / std::max(cum[k] - cum[k - 1], 1e-12);
        return {p[k - 1].x + t * (p[k].x - p[k - 1].x), p[k - 1].y + t * (p[k].y - p[k - 1].y)};
    }

    // Arc position of the next centre a chord D on from centre c at arc s;
    // -1 when there is none.
    double next(const Point2& c, double s, double D, int halvings) const {
        auto chord = [&](double t) {
            const Point2 q = at(t);
            return std::hypot(q.x - c.x, q.y - c.y);
        };
        double target = s + D;
        while (chord(target) < D && target < length) target += D / 4;
        if (chord(std::min(target, length)) < D - 1e-6) return -1;
        double lo = s, hi = target;
        for (int k = 0; k < halvings; ++k) {
            const double mid = (lo + hi) / 2;
            if (chord(mid) < D)
                lo = mid;
            else
                hi = mid;
        }
        return hi;
    }
};

struct Choice {
    double size = 0;
    int32_t count = 0;
    double shift = 0;
};

struct Search {
    const std::vector<RowStroke>& strokes;
    double prongDiameter;
    const RoomGrid& grid;
    const RowRules& rules;
    std::vector<Line> lines;
    std::vector<std::vector<Choice>> cands;
    std::vector<Choice> current;
    std::vector<uint8_t> shortFlags;
    std::size_t evaluations = 0;
    RowScorer scorer;
    // Scored layouts by their stones and stroke indices: many candidates of
    // a stroke place exactly the same stones (a shift past the slack slides
    // them to the same stops), and everything the scoring fills follows
    // from those two lists and the call's fixed inputs.
    std::unordered_map<std::string, RowSet> scored;
    std::string key;

    Search(const std::vector<RowStroke>& s, double pd, const RoomGrid& g, const RowRules& r)
        : strokes(s), prongDiameter(pd), grid(g), rules(r), scorer(g, r) {
        for (const RowStroke& st : strokes) lines.emplace_back(st.points);
        cands.resize(strokes.size());
        current.resize(strokes.size());
        shortFlags.assign(strokes.size(), 0);
        for (std::size_t k = 0; k < strokes.size(); ++k)
            if (!strokes[k].sizes.empty() &&
                lines[k].length < 3 * strokes[k].sizes[0] + 2 * rules.gap)
                shortFlags[k] = 1;
    }

    // Slack left after `count` stones, or -1; `count` stones fit when >= 0.
    // Fills `slacks` with the slack of 1, 2, ... stones while they fit.
    void slacks(const Line& line, double size, std::vector<double>& out) const {
        out.clear();
        if (line.p.size() < 2 || size / 2 > line.length + 1e-9) return;
        double s = size / 2;
        for (int n = 1; n <= kMaxCount; ++n) {
            if (n > 1) {
                s = line.next(line.at(s), s, size + rules.gap, 40);
                if (s < 0) return;
            }
            if (s + size / 2 > line.length + 1e-9) return;
            out.push_back(line.length - (s + size / 2));
        }
    }

    void addCandidates(std::size_t k, const std::vector<double>& sizes) {
        std::vector<double> sl;
        for (double size : sizes) {
            if (!(size > 0) || !std::isfinite(size)) continue;
            slacks(lines[k], size, sl);
            if (sl.empty()) continue;
            const int largest = int(sl.size());
            const double d = std::max(2 * (size + rules.gap), sl.back());
            const int n = int(std::clamp(std::ceil(d / 0.05), 1.0, double(kMaxShifts)));
            for (int j = 0; j <= n; ++j) cands[k].push_back({size, 1000, d * j / n});
            if (largest > 1)
                for (int j = 0; j <= n; ++j) cands[k].push_back({size, largest - 1, d * j / n});
            if (current[k].count == 0) current[k] = {size, 1000, sl.back() / 2};
        }
    }

    bool tooClose(const RowSet& set, const Point2& p, double r) const {
        for (const Circle2& o : set.stones) {
            const double dx = p.x - o.x, dy = p.y - o.y;
            if (std::sqrt(dx * dx + dy * dy) - o.r - r < rules.gap - 0.005) return true;
        }
        return false;
    }

    RowSet evaluate(const std::vector<Choice>& choices) {
        ++evaluations;
        RowSet set;
        set.prongDiameter = prongDiameter;
        set.shortStroke = shortFlags;
        for (std::size_t k = 0; k < lines.size() && k < choices.size(); ++k) {
            const Choice& c = choices[k];
            const Line& line = lines[k];
            if (c.count <= 0 || line.p.size() < 2) continue;
            const double r = c.size / 2;
            double s = r + c.shift;
            if (2 * r + c.shift > line.length + 1e-9) continue;
            int placed = 0;
            while (placed < c.count) {
                const Point2 p = line.at(s);
                if (grid.at(p) < r + rules.rim - 1e-9 || tooClose(set, p, r)) {
                    s += 0.01;
                    if (r + s > line.length + 1e-9) break;
                    continue;
                }
                set.stones.push_back({p.x, p.y, r});
                set.strokeOf.push_back(int32_t(k));
                ++placed;
                s = line.next(p, s, c.size + rules.gap, 30);
                if (s < 0 || r + s > line.length + 1e-9) break;
            }
        }
        if (set.stones.empty()) return set;
        const std::size_t stoneBytes = set.stones.size() * sizeof(Circle2);
        key.resize(stoneBytes + set.strokeOf.size() * sizeof(int32_t));
        std::memcpy(key.data(), set.stones.data(), stoneBytes);
        std::memcpy(key.data() + stoneBytes, set.strokeOf.data(), set.strokeOf.size() * sizeof(int32_t));
        if (const auto hit = scored.find(key); hit != scored.end()) return hit->second;
        scorer.score(set);
        for (std::size_t k = 0; k < strokes.size(); ++k)
            if (std::find(set.strokeOf.begin(), set.strokeOf.end(), int32_t(k)) == set.strokeOf.end())
                ++set.bareStrokes;
        scored.emplace(key, set);
        return set;
    }

    // Passes over the strokes; returns whether anything improved.
    void passes(RowSet& best) {
        for (int pass = 0; pass < 3; ++pass) {
            bool improved = false;
            for (std::size_t k = 0; k < strokes.size(); ++k)
                for (std::size_t c = 0; c < cands[k].size(); ++c) {
                    std::vector<Choice> trial = current;
                    trial[k] = cands[k][c];
                    RowSet set = evaluate(trial);
                    if (betterRows(set, best)) {
                        best = std::move(set);
                        current = std::move(trial);
                        improved = true;
                    }
                }
            if (!improved) break;
        }
    }
};

double roundTenth(double v) { return std::round(v * 10) / 10; }

}  // namespace

void rowGrips(const std::vector<Circle2>& stones, const std::vector<Point2>& prongs,
              double prongDiameter, const RowRules& rules, std::vector<int32_t>& grips,
              std::vector<double>& openings) {
    grips.assign(stones.size(), 0);
    openings.assign(stones.size(), 360);
    std::vector<double> dirs;
    for (std::size_t i = 0; i < stones.size(); ++i) {
        const Circle2& s = stones[i];
        dirs.clear();
        for (const Point2& q : prongs)
            if (prongDiameter / 2 + s.r - std::hypot(q.x - s.x, q.y - s.y) >= rules.bite - 1e-9)
                dirs.push_back(std::atan2(q.y - s.y, q.x - s.x));
        grips[i] = int32_t(dirs.size());
        if (dirs.size() < 2) continue;
        std::sort(dirs.begin(), dirs.end());
        double widest = dirs.front() + kTwoPi - dirs.back();
        for (std::size_t k = 0; k + 1 < dirs.size(); ++k) widest = std::max(widest, dirs[k + 1] - dirs[k]);
        openings[i] = widest * kDeg;
    }
}

RowScorer::RowScorer(const RoomGrid& g, const RowRules& r) : grid(g), rules(r) {
    metal = grid.metalNodes();
    if (!grid.wellFormed() || grid.values.empty()) return;
    const std::size_t cols = std::size_t(grid.cols);
    metalBefore.resize((cols + 1) * std::size_t(grid.rows));
    for (std::size_t j = 0; j < std::size_t(grid.rows); ++j) {
        int32_t* before = &metalBefore[j * (cols + 1)];
        before[0] = 0;
        for (std::size_t i = 0; i < cols; ++i) before[i + 1] = before[i] + (grid.values[j * cols + i] > 0 ? 1 : 0);
    }
    spans.resize(std::size_t(grid.rows));
}

void rowCounts(RowSet& set, const RowRules& rules) {
    set.weak = set.threeProng = set.loose = 0;
    set.widestOpen = 0;
    for (std::size_t i = 0; i < set.stones.size(); ++i) {
        const int g = i < set.grips.size() ? set.grips[i] : 0;
        const double o = i < set.open.size() ? set.open[i] : 360;
        const int32_t stroke = i < set.strokeOf.size() ? set.strokeOf[i] : -1;
        const bool onShort = stroke >= 0 && std::size_t(stroke) < set.shortStroke.size() &&
                             set.shortStroke[std::size_t(stroke)] != 0;
        const bool exempt = (stroke < 0 || onShort) && g == 2;
        const bool held = exempt ? o <= 190 : (g >= 3 && o <= rules.maxOpen + 1e-9);
        if (!held) ++set.weak;
        if (held && g < 4) ++set.threeProng;
        if (g < 2 || (g == 2 && o > 220.000000001) || (g >= 3 && o > 150.000000001)) ++set.loose;
        if (!(exempt && held)) set.widestOpen = std::max(set.widestOpen, o);
    }
}

void RowScorer::score(RowSet& set) {
    set.prongs = setterProngs(set.stones, set.prongDiameter, grid, rules, set.strokeOf, {});
    rowGrips(set.stones, set.prongs, set.prongDiameter, rules, set.grips, set.open);

    rowCounts(set, rules);

    set.doubled = 0;
    const double close = 1.5 * set.prongDiameter;
    const double pr = set.prongDiameter / 2;
    auto holdsStone = [&](const Point2& q, const Circle2& s) {
        return pr + s.r - std::hypot(q.x - s.x, q.y - s.y) >= rules.bite - 1e-9;
    };
    for (std::size_t a = 0; a < set.prongs.size(); ++a)
        for (std::size_t b = a + 1; b < set.prongs.size(); ++b) {
            const Point2 &pa = set.prongs[a], &pb = set.prongs[b];
            if (!(std::hypot(pa.x - pb.x, pa.y - pb.y) < close)) continue;
            bool shared = false;
            for (const Circle2& s : set.stones)
                if (holdsStone(pa, s) && holdsStone(pb, s)) {
                    shared = true;
                    break;
                }
            if (!shared) ++set.doubled;
        }

    // Coverage over the grid's metal nodes. A circle covers the nodes of its
    // bounding range within its radius; along one grid row those form one
    // span of columns (the distance test falls and then rises along the
    // row), found by its ends. The spans of each row are merged and their
    // metal counted from the row's running counts, so every node counts once.
    int64_t covered = 0;
    if (!metalBefore.empty()) {
        const double ox = grid.originX, oy = grid.originY, cell = grid.cell;
        auto mark = [&](double cx, double cy, double r) {
            const double i0 = std::max(std::floor((cx - r - ox) / cell), 0.0);
            const double i1 = std::min(std::ceil((cx + r - ox) / cell), double(grid.cols - 1));
            const double j0 = std::max(std::floor((cy - r - oy) / cell), 0.0);
            const double j1 = std::min(std::ceil((cy + r - oy) / cell), double(grid.rows - 1));
            if (!(i0 <= i1) || !(j0 <= j1)) return;
            const int64_t first = int64_t(i0), last = int64_t(i1);
            const double rr = r * r;
            for (int64_t j = int64_t(j0); j <= int64_t(j1); ++j) {
                const double y = oy + double(j) * cell;
                const double dy2 = (y - cy) * (y - cy);
                auto inside = [&](int64_t i) {
                    const double x = ox + double(i) * cell;
                    return !((x - cx) * (x - cx) + dy2 > rr);
                };
                // The node nearest the centre is the row's best; none
                // inside there means none inside at all.
                int64_t m = int64_t(std::clamp(std::floor((cx - ox) / cell), double(first), double(last)));
                int64_t seed = -1;
                for (int64_t c = std::max(m - 1, first); c <= std::min(m + 2, last) && seed < 0; ++c)
                    if (inside(c)) seed = c;
                if (seed < 0) {
                    // A centre outside the range has its best node at an end.
                    if (inside(first)) seed = first;
                    else if (inside(last)) seed = last;
                    else continue;
                }
                const double half = std::sqrt(std::max(rr - dy2, 0.0));
                int64_t lo = std::clamp(int64_t(std::ceil((cx - half - ox) / cell)), first, seed);
                if (inside(lo))
                    while (lo > first && inside(lo - 1)) --lo;
                else
                    while (!inside(lo)) ++lo;
                int64_t hi = std::clamp(int64_t(std::floor((cx + half - ox) / cell)), seed, last);
                if (inside(hi))
                    while (hi < last && inside(hi + 1)) ++hi;
                else
                    while (!inside(hi)) --hi;
                auto& row = spans[std::size_t(j)];
                if (row.empty()) spanRows.push_back(int32_t(j));
                row.push_back({int32_t(lo), int32_t(hi)});
            }
        };
        for (const Circle2& s : set.stones) mark(s.x, s.y, s.r);
        for (const Point2& q : set.prongs) mark(q.x, q.y, pr);
        const std::size_t stride = std::size_t(grid.cols) + 1;
        for (int32_t j : spanRows) {
            auto& row = spans[std::size_t(j)];
            std::sort(row.begin(), row.end());
            const int32_t* before = &metalBefore[std::size_t(j) * stride];
            int32_t lo = row[0].first, hi = row[0].second;
            for (std::size_t k = 1; k < row.size(); ++k) {
                if (row[k].first > hi + 1) {
                    covered += before[hi + 1] - before[lo];
                    lo = row[k].first;
                }
                hi = std::max(hi, row[k].second);
            }
            covered += before[hi + 1] - before[lo];
            row.clear();
        }
        spanRows.clear();
    }
    set.gold = metal > 0 ? double(metal - covered) / double(metal) : 1.0;
    set.metalArea = grid.wellFormed() ? grid.cell * grid.cell * double(metal) : 0;
    set.ok = true;
}

void scoreRows(RowSet& set, const RoomGrid& grid, const RowRules& rules) {
    RowScorer scorer(grid, rules);
    scorer.score(set);
}

bool betterRows(const RowSet& c, const RowSet& inc) {
    if (c.ok != inc.ok) return c.ok;
    if (c.loose != inc.loose) return c.loose < inc.loose;
    if (c.bareStrokes != inc.bareStrokes) return c.bareStrokes < inc.bareStrokes;
    if (c.weak != inc.weak) return c.weak < inc.weak;
    if (c.weak > 0 && std::abs(c.widestOpen - inc.widestOpen) > 0.5) return c.widestOpen < inc.widestOpen;
    if (std::abs(c.gold - inc.gold) > 0.01) return c.gold < inc.gold;
    if (c.doubled != inc.doubled) return c.doubled < inc.doubled;
    if (std::abs(c.gold - inc.gold) > 0.0005) return c.gold < inc.gold;
    if (c.threeProng != inc.threeProng) return c.threeProng < inc.threeProng;
    if (c.prongs.size() != inc.prongs.size()) return c.prongs.size() < inc.prongs.size();
    return false;
}

RowSet layoutRows(const std::vector<RowStroke>& strokes, double prongDiameter, const RoomGrid& grid,
                  const RowRules& rules, const std::vector<std::array<double, 3>>* fixed) {
    const auto started = std::chrono::steady_clock::now();
    Search search(strokes, prongDiameter, grid, rules);
    if (fixed) {
        std::vector<Choice> choices(strokes.size());
        for (std::size_t k = 0; k < strokes.size() && k < fixed->size(); ++k) {
            const auto& t = (*fixed)[k];
            const double count = std::isfinite(t[1]) ? std::clamp(std::trunc(t[1]), -1.0, 1e6) : 0.0;
            choices[k] = {t[0], int32_t(count), t[2]};
            if (!std::isfinite(t[0]) || !std::isfinite(t[2])) choices[k].count = 0;
        }
        return search.evaluate(choices);
    }

    for (std::size_t k = 0; k < strokes.size(); ++k) search.addCandidates(k, strokes[k].sizes);
    RowSet best = search.evaluate(search.current);
    search.passes(best);

    if (best.bareStrokes > 0) {
        bool added = false;
        for (std::size_t k = 0; k < strokes.size(); ++k) {
            if (std::find(best.strokeOf.begin(), best.strokeOf.end(), int32_t(k)) != best.strokeOf.end())
                continue;
            if (strokes[k].sizes.empty()) continue;
            std::vector<double> sizes;
            for (double s = roundTenth(strokes[k].sizes.back() - 0.1); s >= rules.fillMin - 1e-9 && sizes.size() < 100;
                 s = roundTenth(s - 0.1))
                sizes.push_back(s);
            if (sizes.empty()) continue;
            const Choice keep = search.current[k];
            search.addCandidates(k, sizes);
            search.current[k] = keep;
            added = true;
        }
        if (added) search.passes(best);
    }

    if (rowTraceOn()) {
        const double ms = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count()) /
                          1e6;
        rowTrace("layoutRows prong %.2f: %zu strokes, %zu evaluations, %.0f ms\n", prongDiameter,
                 strokes.size(), search.evaluations, ms);
    }

    for (std::size_t k = 0; k < strokes.size(); ++k) {
        if (search.current[k].count == 0) continue;
        for (int ti = -4; ti <= 4; ++ti) {
            std::vector<Choice> trial = search.current;
            trial[k].shift = std::max(search.current[k].shift + ti * 0.01, 0.0);
            RowSet set = search.evaluate(trial);
            if (betterRows(set, best)) {
                best = std::move(set);
                search.current = std::move(trial);
            }
        }
    }
    return best;
}

}  // namespace gw
