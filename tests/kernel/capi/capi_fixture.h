// Helpers shared by the C interface tests: kernel texts taken into owned
// strings, a temp folder per test, and one small recipe that builds.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kernel/capi/gw.h"

namespace gw::capi_test {

// A slab of a 10 mm circle, 2 mm thick, with a 6 mm disc on posts above
// it: a small recipe that gives a production mesh, batches and two casting
// parts ("slab" and "top").
inline const char* kDiscRecipe = R"({
  "metal": "14k_white",
  "ops": [
    {"op": "shape", "id": "disc", "type": "circle", "width": 10, "height": 10},
    {"op": "tier", "id": "slab", "profile": "disc", "thickness": 2},
    {"op": "shape", "id": "small", "type": "circle", "width": 6, "height": 6},
    {"op": "tier", "id": "top", "profile": "small", "thickness": 1.5, "on": "slab",
     "mount": "posts", "standoff": 2}
  ]
})";

inline std::string takeText(char* p) {
    std::string s = p ? p : "<NULL>";
    gw_free(p);
    return s;
}

inline std::filesystem::path tempFolder(const std::string& name) {
    const char* root = std::getenv("VORLIK_TEST_TMP");
    std::filesystem::path dir =
        std::filesystem::path(root ? root : std::filesystem::temp_directory_path().string()) /
        ("capi_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace gw::capi_test
