// A fresh folder per test that XDG_CACHE_HOME points at for the length of
// the test, so the GPU cache keeps its entries there; the variable is put
// back as it was after.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/render/temp_folder.h"

class CacheFolder : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        if (const char* old = std::getenv("XDG_CACHE_HOME")) saved = old;
        moved = true;
        use_cache(dir);
    }
    void TearDown() override {
        if (moved) {
            if (saved)
                ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
            else
                ::unsetenv("XDG_CACHE_HOME");
        }
        TempFolder::TearDown();
    }
    static void use_cache(const std::filesystem::path& folder) { ::setenv("XDG_CACHE_HOME", folder.c_str(), 1); }
    std::filesystem::path entries_folder() const { return dir / "vorlik" / "shaders"; }

private:
    std::optional<std::string> saved;
    bool moved = false;  // a test skipped before its folder was made leaves the variable alone
};
