#include "kernel/base/crash_guard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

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
    // The process goes on, and a later guard works as the first did.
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

}  // namespace
}  // namespace gw
