// The metal of a row of cups: each stone's pieces joined, the row united
// and the seats and holes cut, worked side by side.
//
// Every stone's cup, claws and rail meet only the pieces of the stones
// beside it, and each seat or hole cutter only the metal of the stones
// round its own. So the stones' own joins run side by side; then the row
// is cut into runs of consecutive stones, and each run is united and cut
// by the cutters that reach no other run's metal, again side by side;
// last the runs are united and the cutters that reach across runs are
// taken away. Taking a cutter from the one run it reaches is taking it
// from the whole row, so the metal is the same as one union of all and one
// difference by all.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>
#include <functional>

#include "kernel/base/crash_guard.h"
#include "kernel/jewelry/cup_rows.h"

namespace gw {

namespace {

// Boxes nearer than this are taken to meet: the boxes already hold their
// shapes with room to spare, so this only guards against rounding.
constexpr double kNear = 0.01;
constexpr std::size_t kMostRuns = 16;

// work(i) for every i below n, side by side, each under a crash guard of
// its own. The failure of the lowest i is thrown once all have ended, as a
// loop would have thrown it. Isolated so a thread waiting here takes no
// unrelated task.
void sideBySide(std::size_t n, const std::function<void(std::size_t)>& work) {
    std::vector<std::exception_ptr> failures(n);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) {
            try {
                runCrashGuarded([&] { work(i); });
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    });
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

// The union of the shapes in one go; when the solid kernel cannot do that
// (on small cups, two thick claws that overlap each other, each ball just
// touching its own claw, can defeat the one union), the shapes are joined
// one at a time in order instead, each join checked as any union is.
kernel::Shape united(const std::vector<kernel::Shape>& shapes) {
    if (shapes.size() < 2) return shapes.front();
    try {
        return kernel::boolean(kernel::BoolOp::Union, shapes, {});
    } catch (const kernel::Error&) {
        if (shapes.size() < 3) throw;
    }
    kernel::Shape joined = shapes.front();
    for (std::size_t i = 1; i < shapes.size(); ++i) joined = kernel::boolean(kernel::BoolOp::Union, {joined, shapes[i]}, {});
    return joined;
}

kernel::Shape cutBy(const kernel::Shape& shape, const std::vector<kernel::Shape>& cutters) {
    return cutters.empty() ? shape : kernel::boolean(kernel::BoolOp::Difference, {shape}, cutters);
}

}  // namespace

kernel::Shape cupRowMetal(const std::vector<std::vector<kernel::Shape>>& groups,
                          const std::vector<kernel::Shape>& cutters, std::size_t stonesPerRun) {
    const std::size_t count = groups.size();
    if (count == 0) throw kernel::Error("a row of cups needs at least one stone");
    std::vector<kernel::Shape> joined(count);
    sideBySide(count, [&](std::size_t i) { joined[i] = united(groups[i]); });

    const std::size_t runs = std::clamp(count / std::max<std::size_t>(stonesPerRun, 1), std::size_t(1), kMostRuns);
    if (runs < 2) return cutBy(united(joined), cutters);

    // Runs of consecutive stones, as even as the count allows.
    std::vector<std::size_t> runOf(count);
    for (std::size_t i = 0; i < count; ++i) runOf[i] = i * runs / count;
    std::vector<BoundingBox> boxes(count);
    for (std::size_t i = 0; i < count; ++i) boxes[i] = kernel::boundingBox(joined[i]);
    // A cutter that reaches the metal of one run only goes with that run;
    // the others (and any whose reach is unknown) are cut from the row.
    std::vector<std::vector<kernel::Shape>> ownCutters(runs);
    std::vector<kernel::Shape> rowCutters;
    for (const kernel::Shape& cutter : cutters) {
        const BoundingBox box = kernel::boundingBox(cutter);
        std::size_t run = runs;
        bool one = box.isValid();
        for (std::size_t i = 0; i < count && one; ++i) {
            if (!boxes[i].isValid()) one = false;
            else if (box.distanceTo(boxes[i]) <= kNear) {
                if (run == runs) run = runOf[i];
                else if (run != runOf[i]) one = false;
            }
        }
        if (one && run < runs) ownCutters[run].push_back(cutter);
        else rowCutters.push_back(cutter);
    }
    std::vector<kernel::Shape> pieces(runs);
    sideBySide(runs, [&](std::size_t k) {
        std::vector<kernel::Shape> members;
        for (std::size_t i = 0; i < count; ++i)
            if (runOf[i] == k) members.push_back(joined[i]);
        pieces[k] = cutBy(united(members), ownCutters[k]);
    });
    return cutBy(united(pieces), rowCutters);
}

}  // namespace gw
