#include "kernel/base/freed_memory.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gw::testing {
namespace {

namespace fs = std::filesystem;

// Run as the restarted program: writes what it was started with.
TEST(HugePages, StartedAgain) {
    const char* out = std::getenv("HUGE_PAGES_TEST_OUT");
    if (!out) GTEST_SKIP() << "run by RestartsOnceWithTheTunableAdded";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::ofstream(out) << (tunables ? tunables : "(none)");
}

std::string huge_page_mode() {
    std::string mode;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
    return mode;
}

// The result of calling restartWithHugePages in a child started with the
// given tunables: what the restarted program was started with, or "not
// restarted".
std::string restarted(const char* tunables, const fs::path& out) {
    fs::remove(out);
    const pid_t child = fork();
    if (child == 0) {
        if (tunables) ::setenv("GLIBC_TUNABLES", tunables, 1);
        else ::unsetenv("GLIBC_TUNABLES");
        ::setenv("HUGE_PAGES_TEST_OUT", out.c_str(), 1);
        std::string self = fs::read_symlink("/proc/self/exe").string(), filter = "--gtest_filter=HugePages.StartedAgain";
        char* argv[] = {self.data(), filter.data(), nullptr};
        restartWithHugePages(argv);
        std::ofstream(out) << "not restarted";
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HugePages, RestartsOnceWithTheTunableAdded) {
    if (std::getenv("HUGE_PAGES_TEST_OUT")) GTEST_SKIP();
    const fs::path out = fs::temp_directory_path() / ("huge_pages_" + std::to_string(getpid()));
    if (huge_page_mode().find("[madvise]") == std::string::npos) {
        // Huge pages always or never given: nothing to gain, no restart.
        EXPECT_EQ(restarted(nullptr, out), "not restarted");
    } else {
        EXPECT_EQ(restarted(nullptr, out), "glibc.malloc.hugetlb=1");
        // Tunables of the user's own are kept.
        EXPECT_EQ(restarted("glibc.malloc.check=0", out), "glibc.malloc.check=0:glibc.malloc.hugetlb=1");
    }
    // Set already (as in the restarted program itself): no restart.
    EXPECT_EQ(restarted("glibc.malloc.hugetlb=0", out), "not restarted");
    fs::remove(out);
}

// What adviseHeapHugePages leaves in a child started with the given
// tunables: the size in MiB of the largest part of the heap that asks for
// huge pages ("hg" among its flags in /proc/self/smaps), 0 for none.
std::size_t heap_advised_after(const char* tunables, std::size_t bytes, const fs::path& out) {
    fs::remove(out);
    const pid_t child = fork();
    if (child == 0) {
        if (tunables) ::setenv("GLIBC_TUNABLES", tunables, 1);
        else ::unsetenv("GLIBC_TUNABLES");
        keepFreedMemory();
        adviseHeapHugePages(bytes);
        // Blocks come from the heap and go back to it: the room stays.
        std::vector<void*> blocks;
        for (int i = 0; i < 1000; ++i) blocks.push_back(std::malloc(10000));
        for (void* b : blocks) std::free(b);
        std::ifstream smaps("/proc/self/smaps");
        std::string line;
        std::size_t largest = 0, size = 0;
        bool heap = false;
        while (std::getline(smaps, line)) {
            unsigned long from = 0, to = 0;
            if (line.find("[heap]") != std::string::npos && std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2) {
                heap = true;
                size = (to - from) >> 20;
            } else if (line.rfind("VmFlags:", 0) == 0) {
                if (heap && line.find(" hg") != std::string::npos) largest = std::max(largest, size);
                heap = false;
            }
        }
        std::ofstream(out) << largest;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::size_t largest = 0;
    std::ifstream(out) >> largest;
    return largest;
}

TEST(HugePages, HeapRoomAdvisedWithoutRestart) {
    const fs::path out = fs::temp_directory_path() / ("heap_advice_" + std::to_string(getpid()));
    const std::size_t advised = heap_advised_after(nullptr, std::size_t{64} << 20, out);
    if (huge_page_mode().find("[madvise]") == std::string::npos) {
        EXPECT_EQ(advised, 0u);  // always given, or never: nothing to ask
    } else {
        // The room is made at once, less the huge pages cut at its ends,
        // and kept through the frees.
        EXPECT_GE(advised, 60u);
        EXPECT_LE(advised, 64u);
    }
    // The tunable set (as after a restart): the C library's own business.
    EXPECT_EQ(heap_advised_after("glibc.malloc.hugetlb=0", std::size_t{64} << 20, out), 0u);
    fs::remove(out);
}

}  // namespace
}  // namespace gw::testing
