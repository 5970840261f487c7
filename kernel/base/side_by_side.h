// Loops over the pool whose pieces each run under a crash guard of their own.
#pragma once

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstddef>
#include <exception>
#include <vector>

#include "kernel/base/crash_guard.h"

namespace gw {

// work(i) for every i below n, side by side on the pool, each under a crash
// guard of its own where it runs (unguarded when `guarded` is false). The
// failure of the lowest i is thrown once all have ended, as a loop would
// have thrown it. Isolated, so a thread waiting here takes no unrelated
// task, which would run under one of these guards.
template <class Work>
void sideBySide(std::size_t n, const Work& work, bool guarded = true) {
    std::vector<std::exception_ptr> failures(n);
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) {
            try {
                if (guarded)
                    runCrashGuarded([&] { work(i); });
                else
                    work(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    });
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace gw
