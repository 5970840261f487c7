#include "kernel/base/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace gw {
namespace {

// Thread pools follow the affinity mask, as `taskset` sets it, not the
// machine's processor count: narrowed to one, two or all of the processors
// the test may use, the count follows; the mask is put back after.
TEST(Cores, FollowTheAffinityMask) {
    cpu_set_t given;
    CPU_ZERO(&given);
    ASSERT_EQ(sched_getaffinity(0, sizeof(given), &given), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &given)) allowed.push_back(cpu);
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ(usableCores(), allowed.size());

    for (const std::size_t want : {std::size_t{1}, std::size_t{2}, allowed.size()}) {
        if (want > allowed.size()) continue;
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (std::size_t i = 0; i < want; ++i) CPU_SET(allowed[i], &narrowed);
        ASSERT_EQ(sched_setaffinity(0, sizeof(narrowed), &narrowed), 0);
        EXPECT_EQ(usableCores(), want);
        // A thread started now inherits the mask and counts the same.
        unsigned seen = 0;
        std::thread([&] { seen = usableCores(); }).join();
        EXPECT_EQ(seen, want);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(given), &given), 0);
    EXPECT_EQ(usableCores(), allowed.size());
}

}  // namespace
}  // namespace gw
