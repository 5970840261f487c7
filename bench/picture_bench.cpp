// Picture tracing: loading and tracing pictures of the sizes people send,
// and the pixel tools that carry the trace.
#include <benchmark/benchmark.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cmath>
#include <map>
#include <string>

#include "kernel/picture/picture.h"
#include "kernel/regions/image_trace.h"
#include "kernel/regions/pixel_mask.h"
#include "tests/kernel/regions/drawn_pictures.h"

namespace {

// A ring with two settings' worth of round holes, dark on white, filling
// about half the picture: a photo of a pendant.
drawn::Picture pendant(int32_t w, int32_t h) {
    // The small rings sit at 0.75 r from the centre and reach 0.2 r each way, from 0.55 r to 0.95
    // r, so they stay within the large ring's band. At 1500 x 1000, r is 400 and they are centred
    // at x = 450 and 1050.
    drawn::Picture picture(w, h);
    const double r = 0.4 * std::min(w, h);
    picture.ring(w / 2.0, h / 2.0, r, 0.55 * r);
    picture.ring(w / 2.0 - 0.75 * r, h / 2.0, 0.2 * r, 0.1 * r);
    picture.ring(w / 2.0 + 0.75 * r, h / 2.0, 0.2 * r, 0.1 * r);
    return picture;
}

// Drawings come as PNG, photos as JPEG.
const std::string& savedPendant(int32_t w, int32_t h, bool photo) {
    // The map lasts for the whole process, and std::map keeps its entries in place as others are
    // added, so the returned reference stays valid.
    static std::map<std::pair<int32_t, int32_t>, std::string> paths;
    auto& path = paths[{w, h}];
    if (path.empty()) {
        path = drawn::tmpPath("bench_" + std::to_string(w) + "x" + std::to_string(h) + (photo ? ".jpg" : ".png"));
        const drawn::Picture p = pendant(w, h);
        if (photo) {
            stbi_write_jpg(path.c_str(), w, h, 3, p.rgb.data(), 90);
        } else {
            p.save(path);
        }
    }
    return path;
}

// The arguments are width, height and a photo flag: a 1500 x 1000 PNG and a 4000 x 3000 JPEG. The
// picture is drawn and saved before the loop, so the time is that of traceImage working from the
// file's path.
void BM_TracePicture(benchmark::State& state) {
    const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    gw::ImageTraceOptions options;
    options.path = savedPendant(w, h, state.range(2) != 0);
    options.width = 30;
    int32_t up = 0;
    for (auto _ : state) {
        const gw::ImageTraceResult r = gw::traceImage(options);
        if (!r.error.empty()) state.SkipWithError(r.error.c_str());
        up = r.upscale;
        benchmark::DoNotOptimize(r.region.paths.data());
    }
    state.counters["upscale"] = up;
}
BENCHMARK(BM_TracePicture)->Args({1500, 1000, 0})->Args({4000, 3000, 1})->Unit(benchmark::kMillisecond);

// Enlarging 1500 x 1000 by 2 gives 3000 x 2000, the size of the working mask used below.
void BM_EnlargeBy2(benchmark::State& state) {
    const drawn::Picture p = pendant(1500, 1000);
    gw::Image image;
    image.width = p.width;
    image.height = p.height;
    image.pixels = p.rgb;
    for (auto _ : state) {
        int32_t w = 0, h = 0;
        benchmark::DoNotOptimize(gw::enlarge(image, 2, w, h).data());
    }
}
BENCHMARK(BM_EnlargeBy2)->Unit(benchmark::kMillisecond);

// The metal mask of a 3000 x 2000 working picture.
gw::Mask workingMask() {
    const drawn::Picture p = pendant(3000, 2000);
    gw::Mask mask(p.rgb.size() / 3);
    // Reads only the first of the three bytes of each pixel, which is enough for a dark shape on
    // white. The 18,000,000 bytes become 6,000,000 mask entries, 1 where dark.
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = p.rgb[3 * i] < 128;
    return mask;
}

void BM_Label(benchmark::State& state) {
    const gw::Mask mask = workingMask();
    std::vector<uint64_t> sizes;
    for (auto _ : state) benchmark::DoNotOptimize(gw::label(mask, 3000, 2000, false, sizes).data());
    // This kind of counter is multiplied by the number of rounds and divided by the time, so the
    // value given is the pixels of one round: 6,000,000 at 10 ms a round shows as 600 million a
    // second.
    state.counters["pixels/s"] = benchmark::Counter(double(mask.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Label)->Unit(benchmark::kMillisecond);

void BM_MorphSquareRadius8(benchmark::State& state) {
    const gw::Mask mask = workingMask();
    for (auto _ : state) {
        // morphSquare works in place, so each round needs a fresh copy; without it, later rounds
        // would work on an already changed mask. The copy is inside the timed part and counts
        // towards the result.
        gw::Mask m = mask;
        gw::morphSquare(m, 3000, 2000, 8, true);
        benchmark::DoNotOptimize(m.data());
    }
    state.counters["pixels/s"] = benchmark::Counter(double(mask.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MorphSquareRadius8)->Unit(benchmark::kMillisecond);

void BM_DistanceInside(benchmark::State& state) {
    const gw::Mask mask = workingMask();
    // The const mask is only read here, so it needs no copy for each round, unlike in the morph
    // benchmark.
    for (auto _ : state) benchmark::DoNotOptimize(gw::distanceInside(mask, 3000, 2000).data());
    state.counters["pixels/s"] = benchmark::Counter(double(mask.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DistanceInside)->Unit(benchmark::kMillisecond);

}  // namespace
