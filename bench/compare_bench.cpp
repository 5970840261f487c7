// Picture comparison on one core: one view against a 2000 x 2000 reference
// (its PNG included), measuring the same picture and its flat-piece spec,
// and the whole view search with the model's renders handed back from memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "render/compare_measure.h"
#include "render/compare_silhouette.h"
#include "render/spec_picture.h"

namespace {

using namespace vorlik_render::compare;

// A ring with a bezel and a few grooves, gold on white paper.
Picture ringPicture(std::size_t w, std::size_t h, std::array<uint8_t, 3> metal, std::array<uint8_t, 3> paper) {
    Picture rgb(w * h * 3);
    // All lengths below are given for a picture whose shorter side is 2000 pixels, and s scales
    // them to other sizes. At 1000 x 1000 s is 0.5, so the ring lies between radii 260 and 350.
    const double cx = w / 2.0, cy = h / 2.0, s = std::min(w, h) / 2000.0;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy, r = std::hypot(dx, dy);
            // Rows run downward, so a negative dy is above the centre. The bezel starts at 560,
            // inside the ring's outer radius of 700, so the two join into one silhouette.
            bool in = (r < 700 * s && r > 520 * s) || (std::abs(dx) < 160 * s && dy < -560 * s && dy > -900 * s);
            // Grooves are circles about the centre, 6 wide and 60 apart, drawn at half the metal's
            // brightness. Within the ring they start at radii 540, 600 and 660, and they carry on
            // through the bezel.
            const bool groove = in && std::fmod(r, 60 * s) < 6 * s;
            auto* p = &rgb[(y * w + x) * 3];
            for (int c = 0; c < 3; ++c) p[c] = in ? (groove ? uint8_t(metal[c] / 2) : metal[c]) : paper[c];
        }
    return rgb;
}

const std::string& referencePath() {
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() / "vorlik-compare-bench";
        std::filesystem::create_directories(dir);
        const std::string p = (dir / "reference.png").string();
        const auto png = vorlik_render::compare::png(ringPicture(2000, 2000, {212, 175, 55}, {255, 255, 255}), 2000, 2000);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a benchmark can open the path.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(png.value().data()), png.value().size());
        return p;
    }();
    return path;
}

RenderCallback storedRender() {
    return [](const std::string&, uint32_t w, uint32_t h) -> Render {
        // Being static, the map is shared by every callback made here. Only the size is the key
        // and the view's name is ignored, so each view gets the same picture.
        static std::map<std::pair<uint32_t, uint32_t>, Picture> pictures;
        auto& stored = pictures[{w, h}];
        // The first request for a size draws it within the timed loop; later ones only look it up.
        // The shape matches the reference, but metal and paper differ in colour.
        if (stored.empty()) stored = ringPicture(w, h, {120, 100, 40}, {246, 246, 247});
        return stored;
    };
}

void BM_CompareOneView(benchmark::State& state) {
    const std::string& path = referencePath();
    const RenderCallback render = storedRender();
    for (auto _ : state) {
        auto r = compare_view(path, {}, render);
        if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CompareOneView)->Unit(benchmark::kMillisecond);

void BM_MeasurePicture(benchmark::State& state) {
    // Building the arguments here also writes the reference picture, if no earlier benchmark did,
    // before timing starts.
    const nlohmann::json args{{"picture", referencePath()}, {"piece_width", 20}};
    for (auto _ : state) {
        auto r = measure_json(args);
        if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MeasurePicture)->Unit(benchmark::kMillisecond);

// The flat-piece spec of the same picture, its marked-up PNG included.
void BM_PictureSpec(benchmark::State& state) {
    const nlohmann::json args{{"picture", referencePath()}, {"piece_width", 20}};
    for (auto _ : state) {
        auto r = vorlik_render::spec::spec_json(args);
        if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PictureSpec)->Unit(benchmark::kMillisecond);

void BM_ViewSearch(benchmark::State& state) {
    const std::string& path = referencePath();
    const RenderCallback render = storedRender();
    CompareOptions o;
    o.view = "find";
    for (auto _ : state) {
        auto r = compare_view(path, o, render);
        if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
}
// With a single pass, the time includes drawing any size that no earlier benchmark has asked for.
BENCHMARK(BM_ViewSearch)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
