// The per-island comparison of packed and stroke-planned layouts, and the
// small cache that spares replanning an island whose inputs repeat.
#include "kernel/pave/planned_islands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel/pave/pave_layout.h"
#include "kernel/pave/pave_state.h"
#include "kernel/pave/stroke_plan.h"
#include "kernel/regions/region_islands.h"

namespace gw {

namespace {

constexpr std::size_t kCacheEntries = 8;

// What shapes an island's planned layout. Kept with each cache entry so that
// a hit is confirmed on the inputs themselves, not on the hash alone.
struct IslandInputs {
    // `of` fills these fields by position, so a new one must be added there in the same order, and
    // in operator== as well. The main size, fill sizes and stepMinSize are left out because
    // plannedIsland replaces them with values taken from the stroke sizes.
    Loops2 loops;
    std::vector<double> strokeSizes, strokeFillSizes, bandSizes;
    double gap = 0, margin = 0, fillMargin = 0;
    bool fillGaps = false;
    std::int32_t sizeSteps = 0;
    std::vector<Circle2> placed;

    static IslandInputs of(const Region& r, const PaveParams& p) {
        return {r.paths, p.strokeSizes, p.strokeFillSizes, p.bandSizes, p.gap, p.margin, p.fillMargin, p.fillGaps,
                p.sizeSteps, p.placed};
    }
    // Compares exactly, where the key rounds to 1e-5: islands whose points differ by less can
    // share a key, and this test keeps them apart.
    bool operator==(const IslandInputs& o) const {
        const auto samePts = [](const Loops2& a, const Loops2& b) {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (a[i].size() != b[i].size()) return false;
                for (std::size_t k = 0; k < a[i].size(); ++k)
                    if (a[i][k].x != b[i][k].x || a[i][k].y != b[i][k].y) return false;
            }
            return true;
        };
        const auto sameCircles = [](const std::vector<Circle2>& a, const std::vector<Circle2>& b) {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].r != b[i].r) return false;
            return true;
        };
        return samePts(loops, o.loops) && strokeSizes == o.strokeSizes && strokeFillSizes == o.strokeFillSizes &&
               bandSizes == o.bandSizes && gap == o.gap && margin == o.margin && fillMargin == o.fillMargin &&
               fillGaps == o.fillGaps && sizeSteps == o.sizeSteps && sameCircles(placed, o.placed);
    }
};

struct CacheEntry {
    std::uint64_t key;
    IslandInputs inputs;
    PaveResult result;
};

// A function-local static is initialised once even when several threads arrive together, and
// exists before its first use.
std::mutex& cacheMutex() {
    static std::mutex mu;
    return mu;
}

// Hold cacheMutex() for every use of the list, reading included, since another thread may be
// dropping its last entry.
std::list<CacheEntry>& cache() {
    static std::list<CacheEntry> entries;  // newest first
    return entries;
}

// An order-dependent hash: each value is xored in and multiplied through, so the same numbers in
// another order normally give another key.
struct KeyMixer {
    std::uint64_t h = 0x14650FB0739D0383ULL;
    void mix(double v) {
        // 1.5 is mixed as 150000. The clamp keeps the rounded value within 64 bits and turns
        // infinities into large finite numbers; a NaN passes through it and is mixed as 0.
        const double scaled = std::clamp(v * 100000.0, -9e18, 9e18);
        const auto q = static_cast<std::int64_t>(std::isfinite(scaled) ? std::llround(scaled) : 0);
        h = (h ^ static_cast<std::uint64_t>(q)) * 0x100000001B3ULL;
    }
};

std::uint64_t islandKey(const Region& R, const PaveParams& P) {
    KeyMixer k;
    for (const Loop2& l : R.paths) {
        // The point count goes in first, so that moving a point from the end of one loop to the
        // start of the next changes the key.
        k.mix(static_cast<double>(l.size()));
        for (const Point2& pt : l) {
            k.mix(pt.x);
            k.mix(pt.y);
        }
    }
    for (double s : P.strokeSizes) k.mix(s);
    // Marks where one list ends, so that a size moved from the stroke sizes to the fill sizes
    // gives a different sequence.
    k.mix(-1);
    for (double s : P.strokeFillSizes) k.mix(s);
    k.mix(P.gap);
    k.mix(P.margin);
    k.mix(P.fillMargin);
    k.mix(P.fillGaps ? 1 : 0);
    k.mix(P.sizeSteps);
    for (const Circle2& c : P.placed) {
        k.mix(c.x);
        k.mix(c.y);
        k.mix(c.r);
    }
    // Band sizes change the strip rows the planned layout starts from.
    k.mix(-1);
    for (double s : P.bandSizes) k.mix(s);
    return k.h;
}

// The share of the area under the stones, taken as full discs: one stone of radius 1 on an area of
// 10 gives 0.314. The area must not be zero; planIslands keeps it at 1e-9 or more.
double coverage(const PaveResult& r, double area) {
    double s = 0;
    for (const Circle2& c : r.stones) s += c.r * c.r;
    return 3.14159265358979323846 * s / area;
}

}  // namespace

PaveResult plannedIsland(const Region& R, const PaveParams& P, bool* fromCache) {
    const std::uint64_t key = islandKey(R, P);
    IslandInputs inputs = IslandInputs::of(R, P);
    {
        // The lock covers only the lookup, and the result is copied out while it is held. Planning
        // then runs unlocked, so two threads may both plan the same island and both store it; the
        // lookup simply takes the newer entry.
        std::lock_guard<std::mutex> lock(cacheMutex());
        for (const CacheEntry& e : cache())
            if (e.key == key && e.inputs == inputs) {
                if (fromCache) *fromCache = true;
                return e.result;
            }
    }
    if (fromCache) *fromCache = false;

    StrokePlanParams sp;
    sp.sizes = P.strokeSizes;
    sp.gap = P.gap;
    sp.margin = P.margin;
    sp.maxAcross = 4;
    sp.changeCost = 0.05;
    sp.sizeChangeCost = 0;
    sp.sizeBonus = 0.1;
    sp.placed = P.placed;
    const StrokePlan plan = planStrokes(R, sp);

    PaveResult planned;
    // An empty plan still yields a result, holding at most the plan's note, and is cached like any
    // other so that it is not tried again.
    if (plan.stones.empty()) {
        if (!plan.note.empty()) planned.notes.push_back(plan.note);
    } else {
        PaveParams Q = P;
        Q.plannedStones = plan.stones;
        // One list, largest first and without repeats, split into main size and fill sizes. Stroke
        // sizes {2, 1.5} with fill sizes {1.5, 1} give {2, 1.5, 1}: size 2, fill {1.5, 1}, and a
        // stepMinSize of 1.5 from the last stroke size. strokeSizes must not be empty here.
        std::vector<double> L = P.strokeSizes;
        L.insert(L.end(), P.strokeFillSizes.begin(), P.strokeFillSizes.end());
        std::stable_sort(L.begin(), L.end(), [](double a, double b) { return a > b; });
        L.erase(std::unique(L.begin(), L.end()), L.end());
        Q.size = L[0];
        Q.fillSizes.assign(L.begin() + 1, L.end());
        Q.stepMinSize = P.strokeSizes.back();
        planned = paveRegion(R, Q);
        planned.strokesPlanned = true;
        planned.notes.insert(planned.notes.begin(), "strokes planned: " + std::to_string(plan.branches) +
                                                        " branches, " + std::to_string(plan.junctions) + " junctions");
    }

    std::lock_guard<std::mutex> lock(cacheMutex());
    cache().push_front({key, std::move(inputs), planned});
    // Entries leave in the order they were stored; a hit does not move its entry back to the
    // front.
    if (cache().size() > kCacheEntries) cache().pop_back();
    return planned;
}

PaveResult planIslands(const Region& region, const PaveParams& params) {
    PaveResult out;
    bool haveRows = false;
    for (const Island& isl : islands(region)) {
        const Region R = islandRegion(isl);
        PaveParams P = params;
        // Both layouts are made from params with strokes cleared, which is what plannedIsland
        // expects.
        P.strokes = false;
        PaveResult packed = paveRegion(R, P);
        PaveResult chosen;
        // A packed layout that already has rows is taken as it is, with no plan made and no
        // comparison note.
        if (packed.rowsLaid) {
            chosen = std::move(packed);
        } else {
            PaveResult planned = plannedIsland(R, P);
            const double A = std::max(std::fabs(R.area()), 1e-9);
            const double cp = coverage(planned, A), ck = coverage(packed, A);
            // Strictly more, so a tie stays packed. An empty plan covers 0 and therefore never
            // wins.
            const bool keepPlanned = cp > ck;
            char buf[160];
            std::snprintf(buf, sizeof buf, "strokes planned cover %.1f%%, packed %.1f%%: %s", cp * 100, ck * 100,
                          keepPlanned ? "planned kept" : "packed kept");
            if (keepPlanned) {
                chosen = std::move(planned);
            } else {
                chosen = std::move(packed);
                // A plan given up for its size says so beside the packed layout.
                if (planned.stones.empty())
                    chosen.notes.insert(chosen.notes.end(), planned.notes.begin(), planned.notes.end());
            }
            // Put in front, so the comparison is read before the notes of the layout it chose.
            chosen.notes.insert(chosen.notes.begin(), buf);
        }
        out.stones.insert(out.stones.end(), chosen.stones.begin(), chosen.stones.end());
        out.notes.insert(out.notes.end(), chosen.notes.begin(), chosen.notes.end());
        out.strokesPlanned = out.strokesPlanned || chosen.strokesPlanned;
        if (chosen.rowsLaid) {
            // The first row region is copied and later ones are united with it, so islands without
            // rows add nothing.
            out.rowRegion = haveRows ? unionRegions(out.rowRegion, chosen.rowRegion) : chosen.rowRegion;
            haveRows = true;
        }
        out.rowsLaid = out.rowsLaid || chosen.rowsLaid;
    }
    return out;
}

}  // namespace gw
