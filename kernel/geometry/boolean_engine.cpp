// The engine's driver: the inputs loaded (and moved apart where faces
// coincide), the order of the stages, and the switch and counters the
// callers and tests read.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

namespace {

std::atomic<uint64_t> fallbacks{0};
std::atomic<uint64_t> fallbacksFor[size_t(Refusal::Count)]{};

}  // namespace

bool loadInputs(std::span<const Solid* const> inputs, Kind kind, Work& w, bool apart) {
    w.kind = kind;
    w.inputCount = inputs.size();
    size_t nv = 0, nt = 0;
    for (const Solid* s : inputs) {
        const Solid::Impl& impl = s->impl();
        if (impl.volume < 0) return w.refuse(Refusal::InsideOutInput);
        nv += impl.mesh.vertexCount();
        nt += impl.mesh.triangleCount();
    }
    if (nv >= UINT32_MAX / 4 || nt >= UINT32_MAX / 8) return w.refuse(Refusal::TooLarge);
    w.points.resize(nv);
    w.tri.resize(3 * nt);
    w.triInput.resize(nt);
    w.triId.resize(nt);
    w.triBox.resize(nt);
    w.inputTriStart.assign(inputs.size() + 1, 0);
    w.inputBox.resize(inputs.size());
    std::vector<uint32_t> vertStart(inputs.size() + 1, 0);
    for (size_t i = 0; i < inputs.size(); ++i) {
        vertStart[i + 1] = vertStart[i] + uint32_t(inputs[i]->impl().mesh.vertexCount());
        w.inputTriStart[i + 1] = w.inputTriStart[i] + uint32_t(inputs[i]->impl().mesh.triangleCount());
    }
    w.inputPointCount = nv;
    // Coinciding faces of two inputs (tiers stacked on one plane, parts
    // that share a face, cutters flush with the metal) put crossings on top
    // of each other. When there are such ties, every input but the first is
    // moved apart from the others by a hair, far below what a file or a
    // caster sees but far above rounding, in a direction that is along no
    // axis; each input gets its own step so no two of them coincide either.
    // Every input but the first is also grown by a little more than any
    // step, each vertex outward along its normal, so that a face it shares
    // with another input is crossed on every side, as in the limit: a cutter
    // flush with the metal opens the metal's face rather than leave a skin
    // of no thickness, and a part resting on another (above, below or
    // beside it) joins it rather than lie a hair apart. The exact tests
    // still settle any tie that is left, and the result is made of the
    // unmoved positions.
    w.apart = apart;
    {
        BoundingBox all;
        for (const Solid* s : inputs) all.grow(s->bbox());
        const double dx = all.max.x - all.min.x, dy = all.max.y - all.min.y, dz = all.max.z - all.min.z;
        w.size = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    const double unit = apart ? w.size * std::ldexp(1.0, -40) : 0;
    const double grow = std::max(w.size * std::ldexp(1.0, -30), 4 * unit * double(inputs.size()));
    // Well above every step and every nudge of a crossing, far below
    // anything a piece is made of.
    w.hair = std::max(w.size * std::ldexp(1.0, -26), 8 * grow);
    if (apart) w.original.resize(nv);
    tbb::parallel_for(size_t(0), inputs.size(), [&](size_t i) {
        const Solid::Impl& impl = inputs[i]->impl();
        const Mesh& m = impl.mesh;
        const bool exact = impl.exact.size() == m.positions.size();
        const double step = -unit * double(i);
        const double sx = step, sy = step * 0.7548776662466927, sz = step * 0.5698402909980532;
        for (size_t v = 0; v < m.vertexCount(); ++v) {
            P3& p = w.points[vertStart[i] + v];
            if (exact) p = {impl.exact[3 * v], impl.exact[3 * v + 1], impl.exact[3 * v + 2]};
            else p = {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
        }
        if (!apart) return;
        std::copy(w.points.begin() + vertStart[i], w.points.begin() + vertStart[i + 1], w.original.begin() + vertStart[i]);
        std::vector<P3> normal;
        if (i > 0) {
            normal.assign(m.vertexCount(), P3{0, 0, 0});
            for (size_t t = 0; t < m.triangleCount(); ++t) {
                const uint32_t a = m.indices[3 * t], b = m.indices[3 * t + 1], c = m.indices[3 * t + 2];
                const P3 &pa = w.points[vertStart[i] + a], &pb = w.points[vertStart[i] + b], &pc = w.points[vertStart[i] + c];
                const double ux = pb.x - pa.x, uy = pb.y - pa.y, uz = pb.z - pa.z;
                const double vx = pc.x - pa.x, vy = pc.y - pa.y, vz = pc.z - pa.z;
                const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
                for (uint32_t k : {a, b, c}) normal[k] = {normal[k].x + nx, normal[k].y + ny, normal[k].z + nz};
            }
        }
        for (size_t v = 0; v < m.vertexCount(); ++v) {
            P3& p = w.points[vertStart[i] + v];
            double gx = 0, gy = 0, gz = 0;
            if (!normal.empty()) {
                const P3& n = normal[v];
                const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                if (len > 0) gx = grow * n.x / len, gy = grow * n.y / len, gz = grow * n.z / len;
            }
            p = {p.x + sx + gx, p.y + sy + gy, p.z + sz + gz};
        }
    });
    tbb::parallel_for(size_t(0), inputs.size(), [&](size_t i) {
        const Solid::Impl& impl = inputs[i]->impl();
        const Mesh& m = impl.mesh;
        const uint32_t t0 = w.inputTriStart[i];
        BoundingBox all;
        for (size_t t = 0; t < m.triangleCount(); ++t) {
            uint32_t v[3];
            for (int k = 0; k < 3; ++k) w.tri[3 * (t0 + t) + k] = v[k] = vertStart[i] + m.indices[3 * t + k];
            const P3 &a = w.points[v[0]], &b = w.points[v[1]], &c = w.points[v[2]];
            BoundingBox& box = w.triBox[t0 + t];
            box.min = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})};
            box.max = {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
            w.triInput[t0 + t] = uint32_t(i);
            w.triId[t0 + t] = impl.triangleIds[t];
            if (t == 0) all = box;
            all.min = {std::min(all.min.x, box.min.x), std::min(all.min.y, box.min.y), std::min(all.min.z, box.min.z)};
            all.max = {std::max(all.max.x, box.max.x), std::max(all.max.y, box.max.y), std::max(all.max.z, box.max.z)};
        }
        w.inputBox[i] = all;
    });
    w.trees.resize(inputs.size());
    tbb::parallel_for(size_t(0), inputs.size(), [&](size_t i) {
        w.trees[i].build(w.triBox, w.inputTriStart[i], w.inputTriStart[i + 1] - w.inputTriStart[i]);
    });
    return true;
}

bool run(std::span<const Solid* const> inputs, Kind kind, Solid& result, Refusal* why) {
    Work w;
    bool done = loadInputs(inputs, kind, w, false) && (findPairs(w), true) && findCrossings(w);
    if (done && w.tied && inputs.size() > 1) {
        w = Work();
        done = loadInputs(inputs, kind, w, true) && (findPairs(w), true) && findCrossings(w);
    }
    done = done && findTriplePoints(w) && retriangulate(w) && classify(w) && assemble(w, result);
    if (!done && w.refusal == Refusal::None) w.refusal = Refusal::Inconsistent;
    if (why) *why = done ? Refusal::None : w.refusal;
    return done;
}

namespace {
std::atomic<bool> enabled{true};
}  // namespace

bool engineEnabled() { return enabled.load(std::memory_order_relaxed); }
void setEngineEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }

uint64_t fallbackCount() { return fallbacks.load(std::memory_order_relaxed); }
uint64_t fallbackCount(Refusal why) {
    return why < Refusal::Count ? fallbacksFor[size_t(why)].load(std::memory_order_relaxed) : 0;
}
void noteFallback(Refusal why) {
    fallbacks.fetch_add(1, std::memory_order_relaxed);
    if (why < Refusal::Count) fallbacksFor[size_t(why)].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace gw::boolean
