// The row layout jobs of set_rows: see row_jobs.h.
#include "kernel/jewelry/settings/row_jobs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "kernel/base/cores.h"
#include "kernel/model/command_args.h"
#include "kernel/stones/row_fill.h"
#include "kernel/stones/row_layout.h"

namespace gw {

// Lays out every group of strokes at every trial size on a pool of threads, then picks the size
// whose results compare best. The list of jobs is complete before a thread starts, workers draw
// from it through one shared counter, and results are gathered only after the last join, so no
// lock is needed. The jobs hold pointers to the caller's strokes, grids and rules, which must stay
// unchanged during the run. Choosing the size reads only the gathered results.
RowSet rowLayoutJob(const RowJob& job) {
    RowSet set = layoutRows(*job.strokes, job.size, *job.grid, *job.rules, job.choices.empty() ? nullptr : &job.choices);
    if (job.fill && job.choices.empty()) {
        double least = 1e9;
        for (const RowStroke& s : *job.strokes)
            if (!s.sizes.empty()) least = std::min(least, s.sizes.back());
        // The fill cap is the smallest of the strokes' last sizes, less 0.1 and rounded to a
        // tenth: last sizes of 1.5 and 1.3 give 1.2. If no stroke has a size, the cap stays near
        // 1e9 and limits nothing.
        const double cap = std::round((least - 0.1) * 10) / 10;
        fillRows(set, *job.grid, *job.rules, job.fillMin, cap);
    }
    return set;
}

RowResults runRowJobs(const std::map<int, std::vector<RowStroke>>& strokes, const std::map<int, RoomGrid>& grids,
                      const RowRules& rules, const std::vector<double>& sizes,
                      const std::map<int, std::vector<std::array<double, 3>>>& choices, bool fill, double fillMin,
                      unsigned threads) {
    static const std::vector<RowStroke> kNoStrokes;
    // Jobs may hold this grid's address, so it has to outlive the joins below.
    RoomGrid emptyGrid;
    emptyGrid.cell = 0.02;
    std::vector<int> groups;
    for (const auto& [g, _] : strokes) groups.push_back(g);

    struct Slot {
        RowJob job;
        int group = 0;
        RowSet result;
        // An exception leaving a thread's function would end the program, so it is parked here
        // until the threads are joined.
        std::exception_ptr failure;
    };
    std::vector<Slot> slots;
    for (double size : sizes)
        for (int g : groups) {
            Slot slot;
            const auto s = strokes.find(g);
            const auto grid = grids.find(g);
            const auto c = choices.find(g);
            slot.job.strokes = s != strokes.end() ? &s->second : &kNoStrokes;
            slot.job.grid = grid != grids.end() ? &grid->second : &emptyGrid;
            slot.job.size = size;
            // A group without an entry keeps an empty list, which makes its job search and allows
            // it to fill gaps.
            if (c != choices.end()) slot.job.choices = c->second;
            slot.job.rules = &rules;
            slot.job.fill = fill;
            slot.job.fillMin = fillMin;
            slot.group = g;
            slots.push_back(std::move(slot));
        }

    // The pool takes the jobs likely to run longest first (most stones: the
    // longest strokes at the smallest size), so that a long job is not the
    // last one started. Each job still writes only its own slot.
    std::vector<std::size_t> order(slots.size());
    std::vector<double> cost(slots.size(), 0);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        order[i] = i;
        double length = 0;
        for (const RowStroke& stroke : *slots[i].job.strokes)
            for (std::size_t k = 1; k < stroke.points.size(); ++k)
                length += std::hypot(stroke.points[k].x - stroke.points[k - 1].x,
                                     stroke.points[k].y - stroke.points[k - 1].y);
        // Total length over size approximates the stone count: 20 mm of strokes cost 20 at size 1
        // and 10 at size 2. A size of 0 or less costs 0 and avoids the division.
        cost[i] = slots[i].job.size > 0 ? length / slots[i].job.size : 0;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cost[a] > cost[b]; });
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add hands each position to one worker only; a worker stops at its first number
        // past the end.
        for (std::size_t n; (n = next.fetch_add(1)) < slots.size();) {
            const std::size_t i = order[n];
            try {
                slots[i].result = rowLayoutJob(slots[i].job);
            } catch (...) {
                slots[i].failure = std::current_exception();
            }
        }
    };
    unsigned count = threads ? threads : usableCores();
    count = static_cast<unsigned>(std::min<std::size_t>(count, slots.size()));
    std::vector<std::thread> pool;
    std::string startError;
    // Counting starts at 1 because the calling thread is a worker too: a count of 4 starts three
    // threads.
    for (unsigned t = 1; t < count; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error& e) {
            // Throwing here would destroy joinable threads, which ends the program. The error
            // waits until the workers already running have finished all the jobs.
            startError = e.what();
            break;
        }
    }
    work();  // the command's own thread takes jobs too
    for (std::thread& t : pool) t.join();
    if (!startError.empty()) throw cmd::CommandError("thread constructor failed: " + startError);

    RowResults results;
    for (Slot& slot : slots) {
        if (slot.failure) std::rethrow_exception(slot.failure);
        results[slot.job.size][slot.group] = std::move(slot.result);
    }
    return results;
}

double chooseRowSize(const RowResults& results) {
    struct Measures {
        long notHeld = 0, bare = 0, weak = 0;
        double widest = 0, gold = 1;
    };
    bool have = false;
    double bestSize = -1;
    Measures best;
    for (const auto& [size, sets] : results) {
        // A size without row sets would score zero on every count and could win.
        if (sets.empty()) continue;
        bool valid = true;
        Measures m;
        double weighted = 0, weights = 0;
        for (const auto& [g, set] : sets) {
            if (!set.ok) {
                valid = false;
                break;
            }
            m.notHeld += set.loose;
            m.bare += set.bareStrokes;
            m.weak += set.weak;
            m.widest = std::max(m.widest, set.widestOpen);
            // The gold share is averaged by metal area: 0.2 on an area of 30 and 0.4 on 10 give
            // 0.25.
            weighted += set.gold * set.metalArea;
            weights += set.metalArea;
        }
        if (!valid) continue;
        // With no weak stone the widest opening is ignored, so the gold share decides.
        if (m.weak == 0) m.widest = 0;
        m.gold = weights > 0 ? weighted / weights : 1;
        auto better = [](const Measures& a, const Measures& b) {
            if (a.notHeld != b.notHeld) return a.notHeld < b.notHeld;
            if (a.bare != b.bare) return a.bare < b.bare;
            if (a.weak != b.weak) return a.weak < b.weak;
            if (a.widest != b.widest) return a.widest < b.widest;
            return a.gold < b.gold;
        };
        // Sizes ascend in the map, so a strict comparison keeps the smaller one on a tie.
        if (!have || better(m, best)) {
            have = true;
            best = m;
            bestSize = size;
        }
    }
    return bestSize;
}

}  // namespace gw
