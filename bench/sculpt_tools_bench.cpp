// Sculpting on a million-triangle sphere: a 100-dab stroke, subdivision,
// a 4000 x 3000 JPEG loaded, projected and trimmed to, and native files
// saved and opened; eight cores and one (the argument is the thread count).

#include "sculpt/commands.h"
#include "sculpt/picture.h"
#include "sculpt/refine.h"

#include <benchmark/benchmark.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using vorlik_sculpt::Vec3;
using vorlik_sculpt::mesh::Mesh;
using vorlik_sculpt::mesh::Triangle;
using nlohmann::json;

/// A closed latitude-longitude sphere of radius r: 2 * sides * (rings - 1)
/// triangles.
Mesh lat_long_sphere(float r, std::uint32_t rings, std::uint32_t sides) {
    // Vertex 0 is the north pole, then come rings - 1 rings of `sides` vertices, and the south
    // pole is last. For 708 rings and 707 sides that makes 499,851 vertices and 999,698 triangles.
    std::vector<Vec3> p = {{0, 0, r}};
    for (std::uint32_t i = 1; i < rings; ++i)
        for (std::uint32_t j = 0; j < sides; ++j) {
            const float th = 3.14159265f * float(i) / float(rings), ph = 6.2831853f * float(j) / float(sides);
            p.push_back({r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th)});
        }
    p.push_back({0, 0, -r});
    const auto south = std::uint32_t(p.size() - 1);
    std::vector<Triangle> t;
    // Rings count from 1, as the poles are not part of the grid, and j wraps round the ring. With
    // 707 sides, at(2, 707) is 1 + 707 + 0 = 708, the same vertex as at(2, 0).
    const auto at = [&](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * sides + j % sides; };
    for (std::uint32_t j = 0; j < sides; ++j) t.push_back({0, at(1, j), at(1, j + 1)});
    // Stops at the last pair of rings, since the strips touching the poles are fans of single
    // triangles made separately.
    for (std::uint32_t i = 1; i + 1 < rings; ++i)
        for (std::uint32_t j = 0; j < sides; ++j) {
            t.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            t.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    // The ring vertices are named in the opposite order to the north fan, because this cap is seen
    // from below and its faces must still point outward.
    for (std::uint32_t j = 0; j < sides; ++j) t.push_back({south, at(rings - 1, j + 1), at(rings - 1, j)});
    return Mesh(std::move(p), std::move(t));
}

const Mesh& sphere() {
    static const Mesh m = lat_long_sphere(10.0f, 708, 707);  // about 1M triangles
    return m;
}

std::string scratch(const std::string& name) {
    // The process id keeps two runs at once from writing to each other's files. Creating a
    // directory that already exists is no error, so this may be called for each file.
    const auto dir = std::filesystem::temp_directory_path() / ("vorlik-sculpt-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// A 4000 x 3000 photograph-like JPEG: a textured disc on a light backdrop.
const std::string& jpeg() {
    // The image is drawn and written on the first call only; later calls return the same path.
    static const std::string path = [] {
        const int w = 4000, h = 3000;
        std::vector<unsigned char> px(std::size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The disc's radius of 1300 pixels is less than half the height, 1500, so backdrop
                // shows on every side of it.
                const float dx = float(x - w / 2), dy = float(y - h / 2);
                const bool in = dx * dx + dy * dy < 1300.0f * 1300.0f;
                // The disc's grey stays between 50 and 130 and the backdrop is 235, so the cast to
                // a byte cannot wrap and the outline keeps a strong contrast.
                const int g = in ? 90 + int(40 * std::sin(x * 0.05f) * std::sin(y * 0.07f)) : 235;
                unsigned char* c = &px[3 * (std::size_t(y) * w + x)];
                c[0] = c[1] = c[2] = static_cast<unsigned char>(g);
            }
        const std::string p = scratch("photo.jpg");
        stbi_write_jpg(p.c_str(), w, h, 3, px.data(), 90);
        return p;
    }();
    return path;
}

vorlik_sculpt::doc::Document one_sphere() {
    vorlik_sculpt::doc::Document d;
    // The document starts from the same unedited sphere on each call, so one pass's edits never
    // reach the next.
    d.add("s", sphere());
    return d;
}

// The second argument: 1 with live detail of 0.5 mm, longer than any edge
// (about 0.09 mm), so nothing splits and the stroke should cost about what
// it costs without.
void BM_Stroke100Dabs(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    // An arc over the front of the sphere: 14.85 mm, 100 dabs at 0.15 mm.
    json points = json::array();
    for (int k = 0; k <= 300; ++k) {
        // The angle runs from -0.7425 to 0.7425, which on a radius of 10 is the 14.85 mm arc. The
        // factors 0.8 and 0.6 form a unit direction (0.64 + 0.36 = 1), so all 301 points lie on
        // the sphere, about 0.05 mm apart.
        const float a = -0.7425f + 1.485f * float(k) / 300.0f;
        points.push_back({10.0f * std::sin(a), -10.0f * std::cos(a) * 0.8f, -10.0f * std::cos(a) * 0.6f});
    }
    json command = {{"command", "stroke"}, {"points", points}, {"radius", 1}, {"symmetry", "x"}};
    // The key is left out altogether in the plain case, so the command runs without being told of
    // any detail size.
    if (state.range(1)) command["detail"] = 0.5;
    std::int64_t dabs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto d = one_sphere();
        state.ResumeTiming();
        const json r = vorlik_sculpt::commands::run(d, command);
        // Taken from the command's reply and shown as a counter, so a run that laid a different
        // number of dabs than expected can be seen beside its time.
        dabs = r.value("dabs", 0);
        state.PauseTiming();
        // Frees the million-triangle document while the clock is stopped; left to the end of the
        // loop body, its release would be timed.
        d = {};
        state.ResumeTiming();
    }
    state.counters["dabs"] = double(dabs);
    state.counters["triangles"] = double(sphere().triangle_count());
    state.SetLabel(state.range(1) ? "live detail" : "no detail");
}

void BM_Subdivide1M(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Subdivision works in place, so each pass starts from a fresh copy; otherwise the mesh
        // would grow from pass to pass.
        Mesh m = sphere();
        state.ResumeTiming();
        vorlik_sculpt::refine::subdivide(m, 1);
        benchmark::DoNotOptimize(m.triangles.data());
        state.PauseTiming();
        m = {};
        state.ResumeTiming();
    }
}

void BM_PictureLoad4000x3000(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    // Fetched before the loop, so drawing and writing the image is not part of the load time.
    const std::string& path = jpeg();
    for (auto _ : state) {
        auto p = vorlik_sculpt::project::Picture::load(path);
        if (!p) state.SkipWithError(p.message().c_str());
        benchmark::DoNotOptimize(p);
    }
}

// Detail mode (0) and depth mode (1).
void BM_Project4000x3000On1M(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    json command = {{"command", "project"}, {"image", jpeg()}};
    // Without this key the command uses its own default mode, the one measured for argument 0.
    if (state.range(1) == 1) command["mode"] = "depth";
    for (auto _ : state) {
        state.PauseTiming();
        auto d = one_sphere();
        state.ResumeTiming();
        const json r = vorlik_sculpt::commands::run(d, command);
        if (!r.value("ok", false)) state.SkipWithError(r.dump().c_str());
        state.PauseTiming();
        d = {};
        state.ResumeTiming();
    }
}

// The voxel size in thousandths of a mm.
void BM_OutlineTrim(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    // Benchmark arguments are whole numbers, hence the division: 60 becomes a voxel of 0.06 mm and
    // 120 one of 0.12 mm.
    const json command = {{"command", "outline"}, {"image", jpeg()}, {"voxel", double(state.range(1)) / 1000.0}};
    for (auto _ : state) {
        state.PauseTiming();
        auto d = one_sphere();
        state.ResumeTiming();
        const json r = vorlik_sculpt::commands::run(d, command);
        if (!r.value("ok", false)) state.SkipWithError(r.dump().c_str());
        state.PauseTiming();
        d = {};
        state.ResumeTiming();
    }
}

void BM_SaveOpen1M(benchmark::State& state) {
    const std::string path = scratch("sphere.vsculpt");
    auto d = one_sphere();
    const bool save = state.range(0) == 0;
    // Opening needs a file to read, so one is written before the loop. The save case needs no
    // preparation and writes over the same path on each pass.
    if (!save) vorlik_sculpt::commands::run(d, {{"command", "save"}, {"path", path}});
    for (auto _ : state) {
        const json r = vorlik_sculpt::commands::run(d, {{"command", save ? "save" : "open"}, {"path", path}});
        if (!r.value("ok", false)) state.SkipWithError(r.dump().c_str());
        if (!save) {
            state.PauseTiming();
            // One document serves all the passes, so its undo history is emptied between opens,
            // untimed, to keep earlier states from piling up in memory.
            d.undo_stack.clear();
            state.ResumeTiming();
        }
    }
    state.SetLabel(save ? "save" : "open");
}

}  // namespace

// Each pair is the thread count and then live detail off or on.
BENCHMARK(BM_Stroke100Dabs)->Args({8, 0})->Args({8, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Subdivide1M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PictureLoad4000x3000)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Depth mode is run on eight threads only; detail mode is run on eight and on one.
BENCHMARK(BM_Project4000x3000On1M)->Args({8, 0})->Args({8, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OutlineTrim)->Args({8, 60})->Args({8, 120})->Args({1, 60})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveOpen1M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
