// A fresh folder per test under the suite's scratch space, removed after.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include <unistd.h>

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("VORLIK_TEST_TMP");
        // mkdtemp fills in the X's in place, so the string must be writable; dir stays empty if it
        // fails.
        std::string pattern = (std::filesystem::path(tmp ? tmp : "/tmp") / "render_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Counts direct children only, files and folders alike, without descending. It throws if the
    // folder cannot be opened.
    size_t entries() const {
        return size_t(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
    }
    std::filesystem::path dir;
};
