// The sculpt engine's whole-mesh passes on a million-triangle torus, on
// eight cores and on one (the argument is the thread count).

#include "sculpt/analysis.h"
#include "sculpt/doc.h"
#include "sculpt/mesh.h"

#include "kernel/base/freed_memory.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>

namespace {

// Measured as the program runs: with freed memory kept for reuse.
const bool kMemoryKept = [] {
    // Runs during static initialisation, so the setting is in place before main starts a
    // benchmark; the bool is only there to give the call an initialiser.
    gw::keepFreedMemory();
    return true;
}();

using vorlik_sculpt::Vec3;
using vorlik_sculpt::mesh::Mesh;
using vorlik_sculpt::mesh::Topology;
using vorlik_sculpt::mesh::Triangle;

/// A closed torus of 2 * rings * sides triangles.
void torus(std::uint32_t rings, std::uint32_t sides, std::vector<Vec3>& p, std::vector<Triangle>& t) {
    p.clear();
    t.clear();
    for (std::uint32_t i = 0; i < rings; ++i)
        for (std::uint32_t j = 0; j < sides; ++j) {
            // The last ring and the last side stop one step short of a full turn, so no vertex is
            // laid down twice. With v = 0 the distance r from the axis is 13, and half a turn on
            // it is 7.
            const float u = 6.2831853f * float(i) / float(rings), v = 6.2831853f * float(j) / float(sides);
            const float r = 10.0f + 3.0f * std::cos(v);
            p.push_back({r * std::cos(u), r * std::sin(u), 3.0f * std::sin(v)});
        }
    for (std::uint32_t i = 0; i < rings; ++i)
        for (std::uint32_t j = 0; j < sides; ++j) {
            // The modulo closes the surface by joining the last ring and side to the first. With
            // 1000 rings of 500, i = 999 and j = 499 give a = 499999, b = 499, c = 499500 and d =
            // 0.
            const std::uint32_t a = i * sides + j, b = ((i + 1) % rings) * sides + j;
            const std::uint32_t c = i * sides + (j + 1) % sides, d = ((i + 1) % rings) * sides + (j + 1) % sides;
            // The two triangles run along their shared diagonal a-d in opposite directions, which
            // keeps the winding consistent and the faces outward.
            t.push_back({a, b, d});
            t.push_back({a, d, c});
        }
}

const Mesh& million() {
    // Built on the first call and then shared by the benchmarks: 500,000 vertices and 1,000,000
    // triangles. It is const, so a benchmark that changes a mesh has to copy it.
    static const Mesh m = [] {
        std::vector<Vec3> p;
        std::vector<Triangle> t;
        torus(1000, 500, p, t);
        return Mesh(std::move(p), std::move(t));
    }();
    return m;
}

void BM_Topology(benchmark::State& state) {
    // The limit holds only while this object lives, so it ends with the function and does not leak
    // into the next benchmark.
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    const Mesh& m = million();
    for (auto _ : state) benchmark::DoNotOptimize(Topology::build(m.positions.size(), m.triangles));
    state.counters["triangles"] = double(m.triangles.size());
}

void BM_AllNormals(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    Mesh m = million();
    // Asked for once before the loop, so that work done on a first call stays out of the timing.
    m.topology();
    for (auto _ : state) {
        m.update_normals();
        benchmark::DoNotOptimize(m.normals.data());
    }
}

void BM_Stats(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    const Mesh& m = million();
    for (auto _ : state) benchmark::DoNotOptimize(vorlik_sculpt::analysis::stats(m));
}

void BM_WeldSoup(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, state.range(0));
    const Mesh& m = million();
    Mesh soup;
    // Gives each triangle three vertices of its own, so the third triangle is {6, 7, 8}. The soup
    // has 3,000,000 vertices, and each torus vertex appears in it six times with exactly equal
    // coordinates, which is what the weld has to find.
    for (const Triangle& t : m.triangles) {
        const auto n = static_cast<std::uint32_t>(soup.positions.size());
        for (std::uint32_t c : t) soup.positions.push_back(m.positions[c]);
        soup.triangles.push_back({n, n + 1, n + 2});
    }
    soup.normals.assign(soup.positions.size(), Vec3{0, 0, 1});
    soup.mask.assign(soup.positions.size(), 0.0f);
    for (auto _ : state) {
        state.PauseTiming();
        // Welding changes the mesh, so each pass needs an unwelded copy, made while the clock is
        // stopped.
        Mesh work = soup;
        state.ResumeTiming();
        work.weld_exact();
        benchmark::DoNotOptimize(work.positions.data());
    }
}

void BM_Checkpoint100Objects(benchmark::State& state) {
    vorlik_sculpt::doc::Document d;
    std::vector<Vec3> p;
    std::vector<Triangle> t;
    torus(40, 25, p, t);  // 2000 triangles each
    for (int i = 0; i < 100; ++i) d.add("piece", Mesh(p, t));
    // A history of 100 steps, each with one object changed since.
    std::size_t next = 0;
    // Walks round the objects in turn, so exactly one differs between two checkpoints and step 100
    // comes back to object 0.
    const auto change_one = [&] {
        d.object_mut(next % 100).mesh.positions[0].x += 0.001f;
        ++next;
    };
    for (int i = 0; i < 100; ++i) {
        d.checkpoint("stroke");
        change_one();
    }
    for (auto _ : state) {
        d.checkpoint("stroke");
        state.PauseTiming();
        change_one();
        // Dropping the oldest step keeps the history at 100 entries, so later passes measure the
        // same state as early ones.
        if (d.undo_stack.size() > 100) d.undo_stack.erase(d.undo_stack.begin());
        state.ResumeTiming();
    }
}

}  // namespace

// Wall time is reported because the main thread's CPU time would leave out the work done on TBB's
// other threads.
BENCHMARK(BM_Topology)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllNormals)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stats)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WeldSoup)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Checkpoint100Objects)->Unit(benchmark::kMicrosecond)->UseRealTime();
