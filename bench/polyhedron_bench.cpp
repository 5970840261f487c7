// Hulls of million-triangle mesh objects through the command envelope, one
// core (run under `taskset -c 0`): a ring (most vertices inside the hull)
// and a ball (every vertex on it, the hull's worst case), with the two
// stages apart: gathering the object's points, and the hull of them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel/commands/modeling.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/model/model.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

void lend() {
    static const bool lent = [] {
        gw::kernel::lendObjectMeshers();
        gw::lendCommandFamilies();
        return true;
    }();
    (void)lent;
}

// A closed ring about Z (ring radius 9, tube radius 1): 2 * around * across
// triangles.
gw::Mesh ring(int around, int across) {
    gw::Mesh m;
    for (int i = 0; i < around; ++i) {
        const double u = 2 * kPi * i / around;
        for (int j = 0; j < across; ++j) {
            const double w = 2 * kPi * j / across;
            const double r = 9 + std::cos(w);
            m.addVertex(r * std::cos(u), r * std::sin(u), std::sin(w));
        }
    }
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            const auto a = std::uint32_t(i * across + j);
            const auto b = std::uint32_t(((i + 1) % around) * across + j);
            const auto c = std::uint32_t(((i + 1) % around) * across + (j + 1) % across);
            const auto d = std::uint32_t(i * across + (j + 1) % across);
            m.addTri(a, b, c);
            m.addTri(a, c, d);
        }
    return m;
}

// A closed ball of radius 5: `around` meridians, `rings` parallels between
// the poles, 2 * around * rings triangles.
gw::Mesh ball(int around, int rings) {
    gw::Mesh m;
    const std::uint32_t south = m.addVertex(0, 0, -5);
    for (int k = 1; k <= rings; ++k) {
        const double t = kPi * k / (rings + 1) - kPi / 2;
        for (int i = 0; i < around; ++i) {
            const double u = 2 * kPi * i / around;
            m.addVertex(5 * std::cos(t) * std::cos(u), 5 * std::cos(t) * std::sin(u), 5 * std::sin(t));
        }
    }
    const std::uint32_t north = m.addVertex(0, 0, 5);
    auto at = [&](int k, int i) { return std::uint32_t(1 + (k - 1) * around + (i % around)); };
    for (int i = 0; i < around; ++i) {
        m.addTri(south, at(1, i + 1), at(1, i));
        m.addTri(north, at(rings, i), at(rings, i + 1));
        for (int k = 1; k < rings; ++k) {
            m.addTri(at(k, i), at(k, i + 1), at(k + 1, i + 1));
            m.addTri(at(k, i), at(k + 1, i + 1), at(k + 1, i));
        }
    }
    return m;
}

std::string addMesh(gw::Model& model, const gw::Mesh& m) {
    const json r = model.setMesh(json::object(), m.positions.data(), m.vertexCount(), m.indices.data(),
                                 m.indices.size());
    return r.value("id", "");
}

void hullCommand(benchmark::State& state, const gw::Mesh& shape) {
    lend();
    gw::Model model;
    const std::string id = addMesh(model, shape);
    const json request{{"command", "hull"}, {"ids", id}};
    for (auto _ : state) {
        const json r = model.command(request);
        if (r.value("ok", false) != true) state.SkipWithError(r.dump().substr(0, 200).c_str());
        benchmark::DoNotOptimize(r);
        state.counters["faces"] = r.value("faces", 0.0);
    }
    state.counters["triangles"] = double(shape.triangleCount());
}

void BM_HullOfRing1M(benchmark::State& state) { hullCommand(state, ring(2000, 250)); }
BENCHMARK(BM_HullOfRing1M)->Unit(benchmark::kMillisecond);

void BM_HullOfBall1M(benchmark::State& state) { hullCommand(state, ball(1000, 500)); }
BENCHMARK(BM_HullOfBall1M)->Unit(benchmark::kMillisecond);

// The stages apart: the object's points gathered as the command gathers
// them, and the hull of points already gathered.
void BM_GatherPointsOfRing1M(benchmark::State& state) {
    lend();
    gw::Model model;
    const std::string id = addMesh(model, ring(2000, 250));
    for (auto _ : state) {
        gw::Mesh mesh;
        gw::displayMesh(model.component(id)->geometry.get(), mesh);
        std::vector<gw::Point3> pool;
        pool.reserve(mesh.vertexCount());
        for (std::size_t v = 0; v < mesh.vertexCount(); ++v) pool.push_back(mesh.vertex(v));
        benchmark::DoNotOptimize(pool.data());
    }
}
BENCHMARK(BM_GatherPointsOfRing1M)->Unit(benchmark::kMillisecond);

template <gw::Solid (*Hull)(std::span<const gw::Point3>)>
void hullOfPoints(benchmark::State& state, const gw::Mesh& shape) {
    std::vector<gw::Point3> pool;
    for (std::size_t v = 0; v < shape.vertexCount(); ++v) pool.push_back(shape.vertex(v));
    for (auto _ : state) {
        const gw::Solid s = Hull(pool);
        if (!s.ok() || s.empty()) state.SkipWithError("no hull");
        benchmark::DoNotOptimize(s.triangleCount());
    }
}

// The quickhull the command uses, and the general hull for comparison.
void BM_QuickHullPointsOfRing1M(benchmark::State& state) { hullOfPoints<gw::quickHull>(state, ring(2000, 250)); }
BENCHMARK(BM_QuickHullPointsOfRing1M)->Unit(benchmark::kMillisecond);

void BM_QuickHullPointsOfBall1M(benchmark::State& state) { hullOfPoints<gw::quickHull>(state, ball(1000, 500)); }
BENCHMARK(BM_QuickHullPointsOfBall1M)->Unit(benchmark::kMillisecond);

gw::Solid generalHull(std::span<const gw::Point3> points) { return gw::hull(points); }
void BM_GeneralHullPointsOfRing1M(benchmark::State& state) { hullOfPoints<generalHull>(state, ring(2000, 250)); }
BENCHMARK(BM_GeneralHullPointsOfRing1M)->Unit(benchmark::kMillisecond);

}  // namespace
