#include "kernel/base/freed_memory.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace gw::testing
