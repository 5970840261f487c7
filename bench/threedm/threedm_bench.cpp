// Our side of the .3dm speed comparison (bench/compare-threedm): reads and
// writes each given file in memory, the best of a few runs, and prints
// {"<name>": {"read_ms": …, "write_ms": …, "bytes": …, "objects": …}} where
// <name> is the file name without ".3dm".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"

namespace {

constexpr int kRuns = 5;

// Best of kRuns, but no more runs once 5 s have gone, as on the node side.
template <class F>
double bestMs(F&& f) {
    double best = std::numeric_limits<double>::infinity(), spent = 0;
    for (int r = 0; r < kRuns && spent < 5000; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!f()) return -1;
        const std::chrono::duration<double, std::milli> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count());
        spent += dt.count();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    nlohmann::json out = nlohmann::json::object();
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string name = path.substr(path.find_last_of('/') + 1);
        if (name.size() > 4 && name.ends_with(".3dm")) name.resize(name.size() - 4);

        std::string error;
        auto model = std::make_unique<gw::Model3dm>();
        const double read = bestMs([&] {
            model = std::make_unique<gw::Model3dm>();
            return gw::read3dm(bytes, *model, error);
        });
        if (read < 0) {
            std::cerr << "threedm_bench: cannot read " << path << ": " << error << "\n";
            return 1;
        }
        std::vector<std::uint8_t> written;
        const double write = bestMs([&] {
            written.clear();
            return gw::write3dm(*model, written, error);
        });
        if (write < 0) {
            std::cerr << "threedm_bench: cannot write " << path << ": " << error << "\n";
            return 1;
        }
        out[name] = {{"read_ms", read}, {"write_ms", write}, {"bytes", bytes.size()}, {"objects", model->objectCount()}};
    }
    std::cout << out.dump() << "\n";
    return 0;
}
