// A fresh folder per test that XDG_CACHE_HOME points at for the length of
// the test, so the GPU cache keeps its entries there; the variable is put
// back as it was after.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/render/temp_folder.h"

// Points XDG_CACHE_HOME where a test asks while it lives, and puts the
// variable back as it was (set or not) when it goes.
class CacheHomeMoved {
public:
    CacheHomeMoved() {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) saved_ = old;
    }
    ~CacheHomeMoved() {
        if (saved_)
            ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }
    CacheHomeMoved(const CacheHomeMoved&) = delete;
    CacheHomeMoved& operator=(const CacheHomeMoved&) = delete;
    static void point(const std::filesystem::path& folder) { ::setenv("XDG_CACHE_HOME", folder.c_str(), 1); }

private:
    std::optional<std::string> saved_;
};

class CacheFolder : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        moved.emplace();
        use_cache(dir);
    }
    void TearDown() override {
        moved.reset();
        TempFolder::TearDown();
    }
    static void use_cache(const std::filesystem::path& folder) { CacheHomeMoved::point(folder); }
    std::filesystem::path entries_folder() const { return dir / "vorlik" / "shaders"; }

private:
    // Empty in a test skipped before its folder was made: the variable is left alone.
    std::optional<CacheHomeMoved> moved;
};
