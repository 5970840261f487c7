#include "tests/render/picture_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace vorlik_test {

std::string scratch_dir(const std::string& name) {
    const char* root = std::getenv("VORLIK_TEST_TMP");
    // Each test runs in its own process, side by side with the others: a
    // folder per process keeps one from reading a picture another writes.
    std::filesystem::path dir =
        std::filesystem::path(root ? root : "/tmp") / ("render-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

void write_png(const std::string& path, const Canvas& canvas) {
    auto bytes = vorlik_render::compare::png(canvas.rgb, canvas.width, canvas.height);
    if (!bytes.ok()) throw std::runtime_error(bytes.error().message);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.value().data()), std::streamsize(bytes.value().size()));
}

}  // namespace vorlik_test
