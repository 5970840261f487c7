#include "kernel/base/crash_guard.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace gw {
namespace {

// Recurses until the stack runs out; the volatile sum keeps every frame.
int runAway(int depth) {
    if (depth < 0) return 0;  // never: it only tells the compiler there is an end
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return runAway(depth + 1) + frame[0];
}

TEST(CrashGuard, FaultsOnTheGuardedThreadBecomeErrors) {
    struct Case {
        void (*crash)();
        int signal;
    };
    const Case cases[] = {
        {[] { std::raise(SIGSEGV); }, SIGSEGV},
        {[] { std::abort(); }, SIGABRT},
        {[] { std::raise(SIGFPE); }, SIGFPE},
        {[] { runAway(0); }, SIGSEGV},
    };
    for (const Case& c : cases) {
        try {
            runCrashGuarded(c.crash);
            ADD_FAILURE() << "no error for signal " << c.signal;
        } catch (const CrashError& e) {
            EXPECT_EQ(e.signal, c.signal);
            EXPECT_TRUE(std::string(e.what()).starts_with("the geometry library crashed with ")) << e.what();
        }
    }
    // The process goes on with no fault signal left blocked, and a later
    // guard works as the first did.
    sigset_t now;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) EXPECT_EQ(sigismember(&now, signal), 0) << signal;
    EXPECT_THROW(runCrashGuarded([] { std::raise(SIGSEGV); }), CrashError);
}

TEST(CrashGuard, ExceptionsPassAndGuardsNest) {
    EXPECT_THROW(runCrashGuarded([] { throw std::out_of_range("x"); }), std::out_of_range);
    bool innerCaught = false;
    runCrashGuarded([&] {
        try {
            runCrashGuarded([] { std::raise(SIGSEGV); });
        } catch (const CrashError&) {
            innerCaught = true;
        }
    });
    EXPECT_TRUE(innerCaught);
    int ran = 0;
    runCrashGuarded([&] { ++ran; });
    EXPECT_EQ(ran, 1);
}

TEST(CrashGuard, GuardedWorkOnAPoolWorkerReportsItsFault) {
    // An enqueued task runs on one of the arena's workers, never on this
    // thread, which is not in the arena.
    tbb::task_arena arena(2);
    std::promise<std::pair<std::thread::id, int>> outcome;
    arena.enqueue([&] {
        int signal = 0;
        try {
            runCrashGuarded([] { std::raise(SIGSEGV); });
        } catch (const CrashError& e) {
            signal = e.signal;
        }
        outcome.set_value({std::this_thread::get_id(), signal});
    });
    const auto [worker, signal] = outcome.get_future().get();
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(signal, SIGSEGV);
    // The worker lives on and guards again.
    std::promise<bool> again;
    arena.enqueue([&] {
        bool caught = false;
        try {
            runCrashGuarded([] { std::raise(SIGBUS); });
        } catch (const CrashError& e) {
            caught = e.signal == SIGBUS;
        }
        again.set_value(caught);
    });
    EXPECT_TRUE(again.get_future().get());
}

TEST(CrashGuard, AFaultInParallelWorkOfGuardedWorkComesBackAsAnError) {
    if (tbb::this_task_arena::max_concurrency() < 2) GTEST_SKIP() << "one thread only";
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> entered{0}, faultedElsewhere{0};
    EXPECT_FALSE(threadIsGuarded());
    try {
        runCrashGuarded([&] {
            EXPECT_TRUE(threadIsGuarded());
            // Two pieces; the caller runs one and a worker the other, and
            // each waits for the other to start so that both run at once.
            tbb::parallel_for(tbb::blocked_range<int>(0, 2, 1), guardedBody([&](const tbb::blocked_range<int>&) {
                                  ++entered;
                                  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                  while (entered.load() < 2 && std::chrono::steady_clock::now() < until)
                                      std::this_thread::yield();
                                  if (std::this_thread::get_id() == caller) return;
                                  ++faultedElsewhere;
                                  std::raise(SIGSEGV);
                              }),
                              tbb::simple_partitioner());
        });
        ADD_FAILURE() << "no error";
    } catch (const CrashError& e) {
        EXPECT_EQ(e.signal, SIGSEGV);
    }
    EXPECT_EQ(faultedElsewhere.load(), 1);
    EXPECT_FALSE(threadIsGuarded());
}

// Each new thread gets a signal stack of its own with its first guarded
// work, and gives it up when it ends: thread after thread survives running
// out of stack.
TEST(CrashGuard, EachNewThreadSurvivesRunningOutOfStack) {
    for (int k = 0; k < 3; ++k) {
        int signal = 0;
        std::thread([&] {
            try {
                runCrashGuarded([] { runAway(0); });
            } catch (const CrashError& e) {
                signal = e.signal;
            }
        }).join();
        EXPECT_EQ(signal, SIGSEGV) << k;
    }
}

// A thread's first guarded work does not wait for a library that another
// thread is loading: here one whose loading lasts until that work is done.
TEST(CrashGuard, AThreadsFirstGuardDoesNotWaitForALibraryBeingLoaded) {
    int started[2], release[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(release), 0);
    const std::string ends = std::to_string(started[1]) + "," + std::to_string(release[0]);
    ASSERT_EQ(setenv("VORLIK_SLOW_LOADING", ends.c_str(), 1), 0);
    // The guarded thread is started before the loading begins, and has
    // never run guarded work.
    std::promise<void> go;
    std::thread guarded([&, ready = go.get_future()] {
        ready.wait();
        runCrashGuarded([] {});
        const char byte = 1;
        EXPECT_EQ(write(release[1], &byte, 1), 1);
    });
    void* library = nullptr;
    std::thread loading([&] { library = dlopen(VORLIK_SLOW_LOADING_LIBRARY, RTLD_NOW | RTLD_LOCAL); });
    pollfd wait{started[0], POLLIN, 0};
    EXPECT_EQ(poll(&wait, 1, 10000), 1) << "the library's loading never started";
    go.set_value();
    guarded.join();
    loading.join();
    ASSERT_NE(library, nullptr) << dlerror();
    const auto* released = static_cast<const int*>(dlsym(library, "vorlik_released_in_time"));
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(*released, 1) << "the guarded work waited for the loading to end";
    dlclose(library);
    unsetenv("VORLIK_SLOW_LOADING");
    for (int end : {started[0], started[1], release[0], release[1]}) close(end);
}

}  // namespace
}  // namespace gw
