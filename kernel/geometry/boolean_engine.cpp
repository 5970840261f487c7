// The engine's driver: the inputs loaded (and moved apart where faces
// coincide), the order of the stages, and the switch and counters the
// callers and tests read.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>

#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

namespace {

std::atomic<uint64_t> fallbacks{0};
std::atomic<uint64_t> fallbacksFor[size_t(Refusal::Count)]{};
std::atomic<uint64_t> engineOperations{0};
std::atomic<uint64_t> fallbackNs{0};
std::atomic<uint64_t> failures{0};

// Vertices and triangles a block of the parallel loops takes: small enough
// to spread one large input over every core, large enough to keep the
// scheduling cheap.
constexpr size_t kBlock = 4096;

// How far the inputs are moved apart (see loadInputs).
struct Spacing {
    double unit = 0, grow = 0, hair = 0;
};

Spacing spacing(double size, bool apart) {
    Spacing s;
    s.unit = apart ? size * std::ldexp(1.0, -40) : 0;
    // Far more than any step (stepFor keeps each part of one under two
    // units), however many inputs there are.
    s.grow = size * std::ldexp(1.0, -30);
    // Sixteen times the growth: well above every step and every nudge of a
    // crossing, far below anything a piece is made of.
    s.hair = size * std::ldexp(1.0, -26);
    return s;
}

// The first vertex of each input, and one past the last.
std::vector<uint32_t> vertexStarts(std::span<const Solid* const> inputs) {
    std::vector<uint32_t> start(inputs.size() + 1, 0);
    for (size_t i = 0; i < inputs.size(); ++i)
        start[i + 1] = start[i] + uint32_t(inputs[i]->impl().mesh.vertexCount());
    return start;
}

// Input i's step, in units: between one and two units along each axis, by
// the fractional parts of i times the powers of the plastic number's
// inverse. No two inputs get the same step, inputs close in order (which
// most often touch) differ by a large part of a unit along every axis, and
// no step grows with the number of inputs, so neither does the hair the
// fold works with.
P3 stepFor(size_t i) {
    constexpr double a[3] = {0.7548776662466927, 0.5698402909980532, 0.4301597090019468};
    double d[3];
    for (int k = 0; k < 3; ++k) {
        const double x = double(i) * a[k];
        d[k] = 1 + (x - std::floor(x));
    }
    return {d[0], d[1], d[2]};
}

// Every input but the first stepped by its own few units and grown by
// `grow` along its vertex normals, from the positions in w.original into
// w.points.
void movePoints(std::span<const Solid* const> inputs, Work& w, const std::vector<uint32_t>& vertStart,
                const Spacing& sp) {
    tbb::parallel_for(size_t(0), inputs.size(), [&](size_t i) {
        const Mesh& m = inputs[i]->impl().mesh;
        const uint32_t v0 = vertStart[i];
        const size_t nv = m.vertexCount();
        const P3 d = stepFor(i);
        const double unit = i > 0 ? -sp.unit : 0;
        const double sx = unit * d.x, sy = unit * d.y, sz = unit * d.z;
        P3* const out = w.points.data() + v0;
        if (i > 0) {
            // Each vertex sums the normals of its triangles in triangle
            // order, into its own place in w.points: the sums do not depend
            // on how the work is split, and need no memory of their own.
            std::fill(out, out + nv, P3{0, 0, 0});
            const P3* const at = w.original.data() + v0;
            const size_t nt = m.triangleCount();
            for (size_t t = 0; t < nt; ++t) {
                const uint32_t* c = m.indices.data() + 3 * t;
                const P3 &pa = at[c[0]], &pb = at[c[1]], &pc = at[c[2]];
                const double ux = pb.x - pa.x, uy = pb.y - pa.y, uz = pb.z - pa.z;
                const double vx = pc.x - pa.x, vy = pc.y - pa.y, vz = pc.z - pa.z;
                const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
                for (int k = 0; k < 3; ++k) {
                    P3& n = out[c[k]];
                    n.x = n.x + nx;
                    n.y = n.y + ny;
                    n.z = n.z + nz;
                }
            }
        }
        tbb::parallel_for(tbb::blocked_range<size_t>(0, nv, kBlock), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t v = r.begin(); v < r.end(); ++v) {
                const P3& p = w.original[v0 + v];
                double gx = 0, gy = 0, gz = 0;
                if (i > 0) {
                    const double nx = out[v].x, ny = out[v].y, nz = out[v].z;
                    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
                    if (len > 0) gx = sp.grow * nx / len, gy = sp.grow * ny / len, gz = sp.grow * nz / len;
                }
                out[v] = {p.x + sx + gx, p.y + sy + gy, p.z + sz + gz};
            }
        });
    });
}

// Each input's box, from the corners of its triangles as they are now.
void measureInputs(Work& w) {
    tbb::parallel_for(size_t(0), w.inputCount, [&](size_t i) {
        const uint32_t t0 = w.inputTriStart[i], t1 = w.inputTriStart[i + 1];
        // Minima and maxima are exact, so the split does not change the box.
        w.inputBox[i] = tbb::parallel_reduce(
            tbb::blocked_range<uint32_t>(t0, t1, kBlock), BoundingBox(),
            [&](const tbb::blocked_range<uint32_t>& r, BoundingBox box) {
                for (uint32_t t = r.begin(); t < r.end(); ++t)
                    for (int k = 0; k < 3; ++k) {
                        const P3& p = w.points[w.tri[3 * t + k]];
                        if (!(box.min.x <= box.max.x)) {
                            box.min = box.max = {p.x, p.y, p.z};
                            continue;
                        }
                        box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
                        box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
                    }
                return box;
            },
            [](BoundingBox a, const BoundingBox& b) {
                if (!(b.min.x <= b.max.x)) return a;
                if (!(a.min.x <= a.max.x)) return b;
                a.min = {std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)};
                a.max = {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)};
                return a;
            });
    });
}

// Inputs of at least this many triangles may get a tree over only the
// triangles that come near other inputs.
constexpr uint32_t kNearTreeMin = 1u << 15;
// Such a tree is made when no more than this many other inputs reach the
// input's box and their boxes meet at most half of its triangles' boxes.
constexpr size_t kNearTreeReach = 16;
// Cells a side of the grid that finds the triangles near other inputs.
constexpr uint32_t kGrid = 64;

std::atomic<bool> nearTrees{true};

void include(LooseBox& box, const LooseBox& b) {
    for (int k = 0; k < 3; ++k) {
        box.lo[k] = std::min(box.lo[k], b.lo[k]);
        box.hi[k] = std::max(box.hi[k], b.hi[k]);
    }
}

// The trees of the inputs' triangles. A large input that the other inputs
// reach in a small part (a piece joined with a loop, a casting cut by a few
// post holes) gets a tree over that part only: its other triangles' boxes
// meet no other input's, so they pair with nothing, and the few rays that
// cross the input look at every triangle's box instead of a tree (see
// classify). Building a tree over hundreds of thousands of triangles that
// nothing comes near is most of such a join's loading.
void buildTrees(Work& w) {
    const size_t n = w.inputCount;
    w.trees.resize(n);
    w.nearOnlyTree.assign(n, 0);
    std::vector<uint8_t> large(n, 0);
    for (size_t i = 0; i < n; ++i)
        large[i] = nearTreesEnabled() && n > 1 && w.inputTriStart[i + 1] - w.inputTriStart[i] >= kNearTreeMin;
    // Each large input's triangles' boxes together: the box its whole
    // tree's root would have (minima and maxima are exact, so the split
    // does not matter).
    std::vector<LooseBox> reach(n);
    if (std::find(large.begin(), large.end(), 1) != large.end()) {
        tbb::parallel_for(size_t(0), n, [&](size_t i) {
            if (!large[i]) return;
            const uint32_t t0 = w.inputTriStart[i], t1 = w.inputTriStart[i + 1];
            LooseBox empty{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
            reach[i] = tbb::parallel_reduce(
                tbb::blocked_range<uint32_t>(t0, t1, kBlock), empty,
                [&](const tbb::blocked_range<uint32_t>& r, LooseBox box) {
                    for (uint32_t t = r.begin(); t < r.end(); ++t) include(box, w.triBox[t]);
                    return box;
                },
                [](LooseBox a, const LooseBox& b) {
                    include(a, b);
                    return a;
                });
        });
    }
    std::vector<FreshVector<uint32_t>> near(n);
    for (size_t i = 0; i < n; ++i) {
        if (!large[i]) continue;
        // The other inputs that may reach it, by their vertices' boxes grown
        // as their triangles' boxes are (which holds those boxes).
        std::vector<uint32_t> others;
        for (uint32_t j = 0; j < n && others.size() <= kNearTreeReach; ++j) {
            if (j == i || w.inputTriStart[j + 1] == w.inputTriStart[j]) continue;
            const BoundingBox& b = w.inputBox[j];
            const LooseBox grown = looseBox(b.min.x - w.margin, b.min.y - w.margin, b.min.z - w.margin,
                                            b.max.x + w.margin, b.max.y + w.margin, b.max.z + w.margin);
            if (meet(reach[i], grown)) others.push_back(j);
        }
        if (others.size() > kNearTreeReach) continue;
        // The cells of a grid over the input's box that the other inputs'
        // triangles' boxes reach; a triangle whose box reaches none of them
        // meets no other input's triangle box. Cells are found by the same
        // rounding for both, and a larger coordinate never gets a lower
        // cell, so two boxes that meet share a cell.
        const LooseBox& box = reach[i];
        float scale[3];
        for (int k = 0; k < 3; ++k) {
            const float extent = box.hi[k] - box.lo[k];
            scale[k] = extent > 0 && std::isfinite(extent) ? float(kGrid) / extent : 0.0f;
        }
        auto cell = [&](float x, int k) {
            const float q = (x - box.lo[k]) * scale[k];
            return q >= 0 ? uint32_t(std::min(q, float(kGrid - 1))) : 0u;
        };
        auto cells = [&](const LooseBox& b, uint32_t lo[3], uint32_t hi[3]) {
            for (int k = 0; k < 3; ++k) lo[k] = cell(b.lo[k], k), hi[k] = cell(b.hi[k], k);
        };
        std::vector<uint8_t> taken(size_t(kGrid) * kGrid * kGrid, 0);
        for (const uint32_t j : others) {
            tbb::parallel_for(tbb::blocked_range<uint32_t>(w.inputTriStart[j], w.inputTriStart[j + 1], kBlock),
                              [&](const tbb::blocked_range<uint32_t>& r) {
                                  uint32_t lo[3], hi[3];
                                  for (uint32_t t = r.begin(); t < r.end(); ++t) {
                                      if (!meet(w.triBox[t], box)) continue;
                                      cells(w.triBox[t], lo, hi);
                                      for (uint32_t x = lo[0]; x <= hi[0]; ++x)
                                          for (uint32_t y = lo[1]; y <= hi[1]; ++y)
                                              for (uint32_t z = lo[2]; z <= hi[2]; ++z)
                                                  std::atomic_ref<uint8_t>(taken[(size_t(x) * kGrid + y) * kGrid + z])
                                                      .store(1, std::memory_order_relaxed);
                                  }
                              });
        }
        // The triangles whose boxes reach a taken cell, in order.
        const uint32_t t0 = w.inputTriStart[i], count = w.inputTriStart[i + 1] - t0;
        const size_t blocks = (count + kBlock - 1) / kBlock;
        std::vector<std::vector<uint32_t>> found(blocks);
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            uint32_t lo[3], hi[3];
            const uint32_t end = t0 + std::min<uint32_t>(count, uint32_t((b + 1) * kBlock));
            for (uint32_t t = t0 + uint32_t(b * kBlock); t < end; ++t) {
                cells(w.triBox[t], lo, hi);
                bool reached = false;
                for (uint32_t x = lo[0]; x <= hi[0] && !reached; ++x)
                    for (uint32_t y = lo[1]; y <= hi[1] && !reached; ++y)
                        for (uint32_t z = lo[2]; z <= hi[2] && !reached; ++z)
                            reached = taken[(size_t(x) * kGrid + y) * kGrid + z] != 0;
                if (reached) found[b].push_back(t);
            }
        });
        size_t total = 0;
        for (const auto& f : found) total += f.size();
        if (total > count / 2) continue;
        near[i].reserve(total);
        for (const auto& f : found) near[i].insert(near[i].end(), f.begin(), f.end());
        w.nearOnlyTree[i] = 1;
    }
    w.chunkBoxes.assign(n, {});
    for (size_t i = 0; i < n; ++i) {
        if (!w.nearOnlyTree[i]) continue;
        const uint32_t t0 = w.inputTriStart[i], t1 = w.inputTriStart[i + 1];
        std::vector<LooseBox>& boxes = w.chunkBoxes[i];
        boxes.resize((t1 - t0 + Work::kRayChunk - 1) / Work::kRayChunk);
        tbb::parallel_for(size_t(0), boxes.size(), [&](size_t c) {
            const uint32_t from = t0 + uint32_t(c) * Work::kRayChunk, to = std::min(t1, from + Work::kRayChunk);
            LooseBox box = w.triBox[from];
            for (uint32_t t = from + 1; t < to; ++t) include(box, w.triBox[t]);
            boxes[c] = box;
        });
    }
    tbb::parallel_for(size_t(0), n, [&](size_t i) {
        if (w.nearOnlyTree[i]) w.trees[i].build(w.triBox, near[i]);
        else w.trees[i].build(w.triBox, w.inputTriStart[i], w.inputTriStart[i + 1] - w.inputTriStart[i]);
    });
}

}  // namespace

LooseBox looseBox(double minX, double minY, double minZ, double maxX, double maxY, double maxZ) {
    // The next float towards -inf or +inf of a float that is not NaN, by
    // its bits: a call into the maths library for each of the six bounds of
    // every triangle costs more than the rest of the box.
    auto below = [](float f) {
        if (f == 0) return -std::numeric_limits<float>::denorm_min();
        const uint32_t bits = std::bit_cast<uint32_t>(f);
        return std::bit_cast<float>(f > 0 ? bits - 1 : bits + 1);
    };
    auto above = [](float f) {
        if (f == 0) return std::numeric_limits<float>::denorm_min();
        const uint32_t bits = std::bit_cast<uint32_t>(f);
        return std::bit_cast<float>(f > 0 ? bits + 1 : bits - 1);
    };
    auto down = [&](double x) {
        const float f = float(x);
        return double(f) > x ? below(f) : f;
    };
    auto up = [&](double x) {
        const float f = float(x);
        return double(f) < x ? above(f) : f;
    };
    return {{down(minX), down(minY), down(minZ)}, {up(maxX), up(maxY), up(maxZ)}};
}

void prefault(const void* data, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    constexpr uintptr_t kPage = 4096, kStep = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end <= begin || end - begin < (uintptr_t(1) << 20)) return;
    // Only a hint as well: a system that declines leaves the pages to come
    // at their first touch. One call per huge page, on its boundaries: a
    // buffer of a few huge pages is then paged in by as many threads,
    // where calls of several pages each left it to one or two while the
    // others waited.
    tbb::parallel_for(begin & ~(kStep - 1), end, kStep, [&](uintptr_t from) {
        const uintptr_t first = std::max(from, begin), last = std::min(from + kStep, end);
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    });
#else
    (void)data;
    (void)bytes;
#endif
}

bool loadInputs(std::span<const Solid* const> inputs, Kind kind, Work& w, bool apart) {
    w.kind = kind;
    w.inputCount = inputs.size();
    size_t nv = 0, nt = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Solid::Impl& impl = inputs[i]->impl();
        if (impl.volume < 0) {
            w.blamed.assign(1, uint32_t(i));
            return w.refuse(Refusal::InsideOutInput);
        }
        nv += impl.mesh.vertexCount();
        nt += impl.mesh.triangleCount();
    }
    if (nv >= UINT32_MAX / 4 || nt >= UINT32_MAX / 8) return w.refuse(Refusal::TooLarge);
    resizeLarge(w.tri, 3 * nt);
    resizeLarge(w.triInput, nt);
    resizeLarge(w.triId, nt);
    resizeLarge(w.triBox, nt);
    w.inputTriStart.assign(inputs.size() + 1, 0);
    w.inputFansChecked.resize(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        w.inputFansChecked[i] = inputs[i]->impl().fansChecked.load(std::memory_order_relaxed) ? 1 : 0;
    w.inputBox.resize(inputs.size());
    const std::vector<uint32_t> vertStart = vertexStarts(inputs);
    for (size_t i = 0; i < inputs.size(); ++i)
        w.inputTriStart[i + 1] = w.inputTriStart[i] + uint32_t(inputs[i]->impl().mesh.triangleCount());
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
    BoundingBox all;
    for (const Solid* s : inputs) all.grow(s->bbox());
    {
        const double dx = all.max.x - all.min.x, dy = all.max.y - all.min.y, dz = all.max.z - all.min.z;
        w.size = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    const Spacing sp = spacing(w.size, apart);
    w.hair = sp.hair;
    // Every triangle's box is wider than the triangle by more than the
    // inputs ever move apart (a step, the growth, and their rounding), so
    // the boxes, trees and pairs made from either position hold for both.
    {
        const Spacing moved = spacing(w.size, true);
        const double reach = std::max({std::abs(all.min.x), std::abs(all.min.y), std::abs(all.min.z),
                                       std::abs(all.max.x), std::abs(all.max.y), std::abs(all.max.z)});
        w.margin = 2 * (moved.grow + 3 * moved.unit) +
                   16 * std::numeric_limits<double>::epsilon() * reach;
    }
    // w.points gets room for as many crossing points as there are
    // triangles, reserved but not touched, so the narrow phase need not
    // move the input vertices to add its points (it still grows the array
    // when there are more). The unmoved vertices are appended rather than
    // written over zeros.
    {
        const size_t room = nv + nt;
        if (w.points.capacity() < room) {
            FreshVector<P3>().swap(w.points);
            w.points.reserve(room);
            gw::adviseHugePages(w.points.data(), room * sizeof(P3));
        }
        w.points.clear();
    }
    // Sized without being cleared, then written on all threads, each input's
    // vertices at their own place.
    FreshVector<P3>& unmoved = apart ? w.original : w.points;
    unmoved.clear();
    resizeLarge(unmoved, nv);
    tbb::parallel_for(size_t(0), inputs.size(), [&](size_t i) {
        const Solid::Impl& impl = inputs[i]->impl();
        const Mesh& m = impl.mesh;
        P3* const out = unmoved.data() + vertStart[i];
        const bool exact = impl.exact.size() == m.positions.size();
        tbb::parallel_for(tbb::blocked_range<size_t>(0, m.vertexCount(), kBlock), [&](const tbb::blocked_range<size_t>& r) {
            if (exact) {
                const double* p = impl.exact.data();
                for (size_t v = r.begin(); v < r.end(); ++v) out[v] = {p[3 * v], p[3 * v + 1], p[3 * v + 2]};
            } else {
                const float* p = m.positions.data();
                for (size_t v = r.begin(); v < r.end(); ++v) out[v] = {p[3 * v], p[3 * v + 1], p[3 * v + 2]};
            }
        });
    });
    if (apart) resizeLarge(w.points, nv);
    tbb::parallel_for(size_t(0), inputs.size(), [&](size_t i) {
        const Solid::Impl& impl = inputs[i]->impl();
        const Mesh& m = impl.mesh;
        const uint32_t v0 = vertStart[i];
        const uint32_t t0 = w.inputTriStart[i];
        tbb::parallel_for(tbb::blocked_range<size_t>(0, m.triangleCount(), kBlock), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t t = r.begin(); t < r.end(); ++t) {
                for (int k = 0; k < 3; ++k) w.tri[3 * (t0 + t) + k] = v0 + m.indices[3 * t + k];
                w.triInput[t0 + t] = uint32_t(i);
                w.triId[t0 + t] = impl.triangleIds[t];
            }
        });
    });
    if (apart) movePoints(inputs, w, vertStart, sp);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nt, kBlock), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t t = r.begin(); t < r.end(); ++t)
            w.triBox[t] = triangleBox(w.points[w.tri[3 * t]], w.points[w.tri[3 * t + 1]], w.points[w.tri[3 * t + 2]],
                                      w.margin);
    });
    measureInputs(w);
    buildTrees(w);
    return true;
}

void wholeTree(Work& w, size_t i) {
    if (!w.nearOnlyTree[i]) return;
    w.trees[i].build(w.triBox, w.inputTriStart[i], w.inputTriStart[i + 1] - w.inputTriStart[i]);
    w.nearOnlyTree[i] = 0;
    std::vector<LooseBox>().swap(w.chunkBoxes[i]);
}

bool nearTreesEnabled() { return nearTrees.load(std::memory_order_relaxed); }
void setNearTreesEnabled(bool on) { nearTrees.store(on, std::memory_order_relaxed); }

bool moveApart(std::span<const Solid* const> inputs, Work& w) {
    if (w.inputCount != inputs.size() || w.apart) return false;
    w.points.resize(w.inputPointCount);
    reserveLarge(w.original, w.points.size());
    w.original = w.points;
    w.apart = true;
    w.tied = false;
    w.refusal = Refusal::None;
    w.blamed.clear();
    w.crossings.clear();
    w.segments.clear();
    const Spacing sp = spacing(w.size, true);
    w.hair = sp.hair;
    movePoints(inputs, w, vertexStarts(inputs), sp);
    measureInputs(w);
    return true;
}

namespace {
std::mutex hookMutex;
std::shared_ptr<const RefusalHook> refusalHook;
std::atomic<bool> hookSet{false};
}  // namespace

void setRefusalHook(RefusalHook hook) {
    const std::lock_guard lock(hookMutex);
    refusalHook = hook ? std::make_shared<const RefusalHook>(std::move(hook)) : nullptr;
    hookSet.store(refusalHook != nullptr, std::memory_order_release);
}

namespace {

bool runStages(std::span<const Solid* const> inputs, Kind kind, Solid& result, Work& w);

}  // namespace

double snapTolerance(double size) { return std::min(size * std::ldexp(1.0, -20), 1e-4); }

bool nearFacesMayBeToBlame(Refusal why) {
    switch (why) {
        case Refusal::DegenerateTriangle:
        case Refusal::Inconsistent:
        case Refusal::Retriangulation:
        case Refusal::Classification:
        case Refusal::NotClosed:
        case Refusal::Sliver: return true;
        default: return false;
    }
}

bool run(std::span<const Solid* const> inputs, Kind kind, Solid& result, Refusal* why,
         std::vector<uint32_t>* blamed) {
    Work w;
    // A refusal the test hook forces is final.
    bool forced = false;
    if (hookSet.load(std::memory_order_acquire)) {
        std::shared_ptr<const RefusalHook> hook;
        {
            const std::lock_guard lock(hookMutex);
            hook = refusalHook;
        }
        if (hook) w.blamed = (*hook)(inputs);
        if (!w.blamed.empty()) w.refuse(Refusal::Retriangulation);
        forced = !w.blamed.empty();
    }
    bool done = w.refusal == Refusal::None && runStages(inputs, kind, result, w);
    if (!done && w.refusal == Refusal::None) w.refusal = Refusal::Inconsistent;
    if (!done && !forced && nearFacesMayBeToBlame(w.refusal)) {
        // Faces of different inputs a hair apart scatter their crossings
        // by rounding; moved into one plane they coincide, and coinciding
        // faces are worked out exactly. The move is far below the
        // modelling tolerance, and taken only where the inputs as given
        // were refused.
        // Exact moves first (onto vertices and into planes square to an
        // axis), then into slanted planes too.
        for (const bool slanted : {false, true}) {
            std::vector<Solid> snapped;
            if (!snapNearFaces(inputs, snapTolerance(w.size), slanted, snapped)) continue;
            std::vector<const Solid*> moved;
            bool sound = true;
            for (size_t i = 0; i < snapped.size(); ++i) {
                // A solid with walls thinner than the move may have been
                // folded into itself: then the move is not taken.
                if (&snapped[i].impl() != &inputs[i]->impl() && snapped[i].crossesItself()) sound = false;
                moved.push_back(&snapped[i]);
            }
            if (!sound) continue;
            Work again;
            Solid made;
            if (runStages(moved, kind, made, again)) {
                result = std::move(made);
                done = true;
                break;
            }
        }
    }
    if (why) *why = done ? Refusal::None : w.refusal;
    if (blamed) {
        blamed->clear();
        if (!done) {
            *blamed = std::move(w.blamed);
            std::sort(blamed->begin(), blamed->end());
            blamed->erase(std::unique(blamed->begin(), blamed->end()), blamed->end());
        }
    }
    return done;
}

namespace {

bool runStages(std::span<const Solid* const> inputs, Kind kind, Solid& result, Work& w) {
    // With more than one input, a tie sends the operation to a second pass
    // with the inputs moved apart, so the first pass of the narrow phase
    // only has to find out whether there is one.
    w.stopAtTie = inputs.size() > 1;
    bool done = loadInputs(inputs, kind, w, false);
    if (done) findPairs(w);
    done = done && findCrossings(w);
    if (done && !w.tied && w.inPlane) {
        // Faces that coincide, worked out exactly. What this road cannot
        // take goes the way of every other tie: the inputs moved apart.
        if (findPlanePoints(w) && findTriplePoints(w) && retriangulate(w) && classify(w) && assemble(w, result))
            return true;
        w.tied = true;
        w.blamed.clear();
        w.inPlane = false;
        w.refusal = Refusal::None;
        w.edgeMeets.clear();
        w.vertexCopies.clear();
        w.planeOnEdge.clear();
        w.planeInTri.clear();
        w.planeCuts.clear();
        w.substitute.clear();
    }
    if (done && w.tied && w.stopAtTie) {
        w.stopAtTie = false;
        done = moveApart(inputs, w);
        done = done && findCrossings(w);
    }
    done = done && findTriplePoints(w);
    done = done && retriangulate(w);
    done = done && classify(w);
    done = done && assemble(w, result);
    return done;
}

}  // namespace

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

const char* refusalName(Refusal why) {
    switch (why) {
        case Refusal::None: return "none";
        case Refusal::SelfCrossingInput: return "self_crossing_input";
        case Refusal::InsideOutInput: return "inside_out_input";
        case Refusal::DegenerateTriangle: return "degenerate_triangle";
        case Refusal::Inconsistent: return "inconsistent";
        case Refusal::Retriangulation: return "retriangulation";
        case Refusal::Classification: return "classification";
        case Refusal::NotClosed: return "not_closed";
        case Refusal::Sliver: return "sliver";
        case Refusal::TooLarge: return "too_large";
        case Refusal::Count: break;
    }
    return "unknown";
}

Tally tally() {
    Tally t;
    t.engineOperations = engineOperations.load(std::memory_order_relaxed);
    t.handedBack = fallbacks.load(std::memory_order_relaxed);
    for (size_t r = 0; r < size_t(Refusal::Count); ++r)
        t.handedBackFor[r] = fallbacksFor[r].load(std::memory_order_relaxed);
    t.fallbackNs = fallbackNs.load(std::memory_order_relaxed);
    t.failures = failures.load(std::memory_order_relaxed);
    return t;
}

Tally operator-(const Tally& later, const Tally& earlier) {
    Tally d;
    d.engineOperations = later.engineOperations - earlier.engineOperations;
    d.handedBack = later.handedBack - earlier.handedBack;
    for (size_t r = 0; r < size_t(Refusal::Count); ++r)
        d.handedBackFor[r] = later.handedBackFor[r] - earlier.handedBackFor[r];
    d.fallbackNs = later.fallbackNs - earlier.fallbackNs;
    d.failures = later.failures - earlier.failures;
    return d;
}

void noteEngineOperation() { engineOperations.fetch_add(1, std::memory_order_relaxed); }
void noteFallbackTime(uint64_t nanoseconds) { fallbackNs.fetch_add(nanoseconds, std::memory_order_relaxed); }
void noteFailure() { failures.fetch_add(1, std::memory_order_relaxed); }

FallbackClock::FallbackClock(bool counts)
    : counts_(counts), start_(counts ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}

FallbackClock::~FallbackClock() {
    if (!counts_) return;
    const auto spent = std::chrono::steady_clock::now() - start_;
    noteFallbackTime(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()));
}

}  // namespace gw::boolean
