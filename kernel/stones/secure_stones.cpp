/*
 * Repairs a field on one working setting that all steps share. The beads are settled and faulty
 * ones dropped, then two passes take each stone not held through the repairs, mildest first, and
 * log the one that worked. Where stones may be moved, the second pass takes out what it cannot
 * repair, and further sweeps take out stones that still have problems. Last, the kept stones are
 * packed together and the beads' stone lists rewritten to the new numbers.
 */
#include "kernel/stones/secure_stones.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "kernel/regions/region_mask.h"
#include "kernel/stones/working_setting.h"

namespace gw {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * kPi;

std::string printed(const char* pattern, double a, double b = 0, double c = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, pattern, a, b, c);
    return buf;
}

// The tail is itself a printf pattern given the bite, so it may hold one number or none: "1 bead
// added", "3 beads moved to bite 0.10 mm".
std::string countedBeads(const char* tail, int32_t n, double bite = 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d bead%s", n, n == 1 ? "" : "s");
    std::string out = buf;
    if (tail) {
        std::snprintf(buf, sizeof buf, tail, bite);
        out += buf;
    }
    return out;
}

// The direction opposite the middle of the stone's widest opening between
// grips: the way to push it towards the beads it has.
double awayFromOpening(std::vector<double> dirs) {
    // Without grips there is no opening to measure, so a fixed direction stands in and repeated
    // runs agree.
    if (dirs.empty()) return 0.13 + kPi;
    std::sort(dirs.begin(), dirs.end());
    double width = -1, middle = 0;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        // The last gap closes the circle through the first direction plus a full turn. Grips at 0,
        // 90 and 180 degrees leave 180 open about 270, so the push goes to 90. A single grip has a
        // gap of 360 and the push goes straight towards it.
        const double next = i + 1 < dirs.size() ? dirs[i + 1] : dirs[0] + kTwoPi;
        if (next - dirs[i] > width) {
            width = next - dirs[i];
            middle = dirs[i] + width / 2;
        }
    }
    return middle + kPi;
}

// Works on the caller's setting, rules and log through references, so it must not outlive them. A
// repair is logged only after s.attempt has accepted it.
struct Securer {
    Setting& s;
    const ProngParams& rules;
    std::vector<SupportRepair>& log;

    void record(int32_t stone, const char* kind, std::string detail, std::vector<std::string> problems) {
        log.push_back({stone, kind, std::move(detail), std::move(problems)});
    }

    void removeLogged(int32_t stone, std::vector<std::string> problems) {
        const double size = 2 * s.stones[std::size_t(stone)].r;
        s.remove(stone);
        record(stone, "removed", printed("%.2f mm stone taken out", size), std::move(problems));
    }

    // Tries the repairs in order; returns whether one held the stone.
    bool repair(int32_t stone, bool lastPass) {
        std::vector<double> dirs;
        // Taken before anything is changed: the log entries give these problems as the reason for
        // the repair, and the grip directions steer the nudges further down.
        const StoneSupport before = s.evaluate(stone, &dirs);
        if (before.problems.empty()) return true;
        const std::vector<std::string>& problems = before.problems;

        int32_t added = 0;
        if (s.attempt(stone, [&] { added = s.addBeads(stone); })) {
            record(stone, "bead", countedBeads(" added", added), problems);
            return true;
        }
        int32_t moved = 0;
        // Beads may also be added after the move, but the log entry counts only the moved ones.
        if (s.attempt(stone, [&] {
                moved = s.moveBeads(stone);
                s.addBeads(stone);
            })) {
            record(stone, "moved_bead", countedBeads(" moved to bite %.2f mm", moved, rules.bite), problems);
            return true;
        }
        if (!rules.mayMoveStones) return false;

        const double o = awayFromOpening(dirs);
        static constexpr double kTurns[8] = {0, 45, -45, 90, -90, 135, -135, 180};
        // Up to 24 tries, the shortest distance first and, within it, the directions nearest the
        // push first, so the stone moves as little as possible.
        for (double dist : {0.04, 0.08, 0.12})
            for (double turn : kTurns) {
                const double a = o + turn * kPi / 180;
                const Point2 offset{dist * std::cos(a), dist * std::sin(a)};
                if (s.attempt(stone, [&] {
                        if (s.nudge(stone, offset)) s.regrip(stone);
                    })) {
                    record(stone, "nudged", printed("moved %.2f mm", dist), problems);
                    return true;
                }
            }

        const double size = 2 * s.stones[std::size_t(stone)].r;
        double u = -1;
        // Without a list of sizes the stone goes down by 0.1 but not below 0.7: 0.80 becomes 0.70,
        // while 0.75 is not shrunk. The 1e-9 absorbs rounding at the limit.
        if (rules.shrinkSizes.empty()) {
            if (size - 0.1 >= 0.7 - 1e-9) u = size - 0.1;
        } else {
            // Picks the largest listed size below the present one, whatever the list's order: from
            // 1.0, 1.5 and 1.2 a stone of 1.3 takes 1.2. The 1e-6 keeps its own size from counting
            // as smaller.
            for (double c : rules.shrinkSizes)
                if (c < size - 1e-6 && c > u) u = c;
            if (!(u > 0)) u = -1;
        }
        if (u > 0) {
            if (s.attempt(stone, [&] {
                    s.stones[std::size_t(stone)].r = u / 2;
                    // The radius is written straight into the stone, so the setting has to be
                    // marked as changed here, before regrip.
                    s.dirty = true;
                    s.regrip(stone);
                })) {
                record(stone, "shrunk", printed("%.2f \u2192 %.2f mm", size, u), problems);
                return true;
            }
            // Shrinking frees half the difference in size all round, and the move goes 0.03 beyond
            // that: from 1.2 to 1.0 it is 0.10 + 0.03 = 0.13. Directions fan out from the push in
            // steps of 45 degrees.
            const double dist = (size - u) / 2 + 0.03;
            static constexpr int kSteps[8] = {0, 1, -1, 2, -2, 3, -3, 4};
            for (int k : kSteps) {
                const double a = o + k * kPi / 4;
                const Point2 offset{dist * std::cos(a), dist * std::sin(a)};
                if (s.attempt(stone, [&] {
                        s.stones[std::size_t(stone)].r = u / 2;
                        s.dirty = true;
                        if (s.nudge(stone, offset)) s.regrip(stone);
                    })) {
                    record(stone, "shrunk", printed("%.2f \u2192 %.2f mm, moved %.2f mm", size, u, dist), problems);
                    return true;
                }
            }
        }
        // Taking the stone out also returns true: the stone is dealt with, though not held.
        if (lastPass) {
            removeLogged(stone, problems);
            return true;
        }
        return false;
    }
};

}  // namespace

SecuredStones secureStones(const std::vector<Circle2>& stones, const std::vector<Prong2>& beads,
                           const Region& region, const ProngParams& rules, std::string* error) {
    SecuredStones out;
    BoundaryIndex probe;
    if (!checkSettingInput(stones, rules, error) || !probe.build(region, 1.0, error)) {
        // The source list still maps each stone to itself, so callers can look stones up the same
        // way after a refusal.
        out.stones = stones;
        for (std::size_t i = 0; i < stones.size(); ++i) out.source.push_back(int32_t(i));
        return out;
    }
    Setting s(stones, beads, region, rules);
    for (Prong2& b : s.beads) s.settle(b);
    s.dirty = true;
    out.dropped = s.dropFaulty();

    Securer sec{s, rules, out.repairs};
    // A stone that fails in the first pass gets a second try because repairs to later stones may
    // have changed what surrounds it. Removal waits for that second try, and without mayMoveStones
    // the stone stays in the field unheld.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < s.stones.size(); ++i) {
            if (!s.kept[i] || s.held(int32_t(i))) continue;
            sec.repair(int32_t(i), pass == 1 && rules.mayMoveStones);
        }
    // Taking out one stone can cost a neighbour its hold after that neighbour was checked, so
    // sweeps repeat until a whole one finds no problem. No repairs are tried here.
    if (rules.mayMoveStones)
        for (bool again = true; again;) {
            again = false;
            for (std::size_t i = 0; i < s.stones.size(); ++i) {
                if (!s.kept[i]) continue;
                StoneSupport sup = s.evaluate(int32_t(i));
                if (sup.problems.empty()) continue;
                sec.removeLogged(int32_t(i), std::move(sup.problems));
                again = true;
            }
        }

    // Old index to new, -1 for a stone taken out. With stone 1 of four gone this reads 0, -1, 1, 2
    // and source reads 0, 2, 3. The repair log keeps the old indices.
    std::vector<int32_t> renumber(s.stones.size(), -1);
    for (std::size_t i = 0; i < s.stones.size(); ++i) {
        if (!s.kept[i]) continue;
        renumber[i] = int32_t(out.stones.size());
        out.stones.push_back(s.stones[i]);
        out.source.push_back(int32_t(i));
    }
    out.beads = std::move(s.beads);
    // A bead that held old stones 1 and 3 now lists only 2, with a count of 1. Beads left without
    // a stone stay in the list with a count of 0.
    for (Prong2& b : out.beads) {
        std::vector<int32_t> held;
        for (int32_t k : b.stones)
            if (k >= 0 && std::size_t(k) < renumber.size() && renumber[std::size_t(k)] >= 0)
                held.push_back(renumber[std::size_t(k)]);
        b.stones = std::move(held);
        b.count = int32_t(b.stones.size());
    }
    return out;
}

}  // namespace gw
