// Pavé in rings on a 10 mm ball with 0.9 mm stones, and the beads between
// them, one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "kernel/base/frame.h"
#include "kernel/jewelry/settings/ring_beads.h"
#include "kernel/jewelry/settings/ring_layout.h"

namespace {

using namespace gw;

// Builds a latitude and longitude grid from the +z pole down, with 2 * 96 * 192 = 36,864 triangles
// by default. Each pole is a full row of coincident vertices, not a single one.
Mesh ball(double r, int rings = 96, int segments = 192) {
    const double pi = std::numbers::pi;
    Mesh m;
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const double t = pi * i / rings, f = 2 * pi * j / segments;
            m.addVertex(r * std::sin(t) * std::cos(f), r * std::sin(t) * std::sin(f), r * std::cos(t));
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const auto a = static_cast<uint32_t>(i * segments + j);
            // The modulo joins the last column to the first: with j = 191 it gives column 0, so
            // the seam needs no doubled vertices. The corner order below makes the triangles face
            // outward.
            const auto b = static_cast<uint32_t>(i * segments + (j + 1) % segments);
            m.addTri(a, a + segments, b + segments);
            m.addTri(a, b + segments, b);
        }
    return m;
}

// One meshed face and the layout over it. The layout holds a pointer to this object's own faces,
// so don't copy or move a Ball: the pointer would still lead to the old one.
struct Ball {
    std::vector<RingFace> faces{1};
    RingLayout layout;
    Ball() {
        faces[0].build(0, ball(5), Point3(0, 0, 0));
        layout.faces = &faces;
        layout.setAxis({0, 0, 1});
        layout.gap = 0.1;
        layout.margin = 0.2;
    }
};

void BM_RingsOnBall(benchmark::State& state) {
    Ball b;
    std::size_t n = 0;
    for (auto _ : state) n = b.layout.ringLayout(0.9).size();
    state.counters["stones"] = static_cast<double>(n);
}
BENCHMARK(BM_RingsOnBall)->Unit(benchmark::kMillisecond);

// Lays the ring stones once, untimed, and measures the beads alone.
void BM_BeadsOnBall(benchmark::State& state) {
    Ball b;
    const std::vector<RS> ring = b.layout.ringLayout(0.9);
    RingBeads beads;
    beads.faces = &b.faces;
    beads.ring = ring;
    // Stones are built in the order of ring, one for each entry, so both lists share their
    // indexes. The doubled radius gives the diameter.
    for (const RS& r : ring)
        beads.stones.push_back(makeStone("round", 1, 2 * r.radius, frameXform(r.point, r.normal, r.normal.perpendicular()), "pave"));
    beads.rules = prongLook(nlohmann::json::object(), 0.1, 0.05, 0.8);
    std::size_t n = 0, removed = 0;
    for (auto _ : state) {
        const RingBeads::Result r = beads.run(nlohmann::json::object());
        n = r.beads.size();
        removed = r.repairs.size();
    }
    state.counters["beads"] = static_cast<double>(n);
    state.counters["removed"] = static_cast<double>(removed);
}
BENCHMARK(BM_BeadsOnBall)->Unit(benchmark::kMillisecond);

}  // namespace
