// The distance field of a mesh and the remesh it makes.
#include "sculpt/mesh_field.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vorlik_sculpt::voxel {

namespace {

constexpr double kColumnX = 0.0007137;
constexpr double kColumnY = 0.0004193;
constexpr float kTiny = 1e-30f;
// The most blocks a mesh's range may span to be binned by counting.
constexpr double kMostDenseBlocks = 1 << 22;

struct RawCrossing {
    std::int32_t x, y;
    float z;
    std::int32_t w;
};

bool raw_less(const RawCrossing& a, const RawCrossing& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    if (a.z != b.z) return a.z < b.z;
    return a.w < b.w;
}

struct Pair {
    BlockKey key;
    std::uint32_t t;
};

// Whether a projected edge, walked with the triangle's interior on its left,
// owns the points exactly on it: edges going down, and flat edges going
// left. The same edge walked the other way owns none of them, so a column
// through an edge two triangles share is counted once.
bool owns_edge(double dx, double dy) { return dy < 0.0 || (dy == 0.0 && dx < 0.0); }

// Gathers per-thread lists into one, in a fixed order once sorted.
template <class T>
std::vector<T> gather(tbb::enumerable_thread_specific<std::vector<T>>& parts) {
    std::size_t n = 0;
    for (auto& p : parts) n += p.size();
    std::vector<T> out;
    out.reserve(n);
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

bool column_crosses(const Vec3 c[3], double px, double py, double& z) {
    const double D = (double(c[1].x) - c[0].x) * (double(c[2].y) - c[0].y) -
                     (double(c[1].y) - c[0].y) * (double(c[2].x) - c[0].x);
    if (!(std::fabs(D) >= 1e-20)) return false;
    const double o = D < 0.0 ? -1.0 : 1.0;  // makes the walk counter-clockwise
    double n[3];
    for (int i = 0; i < 3; ++i) {
        // Edge i runs from corner i to corner i + 1; its function is
        // computed from its endpoints in a fixed order, so both triangles
        // of an edge get the same number.
        const Vec3 p = c[i], q = c[(i + 1) % 3];
        const bool ordered = p.x < q.x || (p.x == q.x && (p.y < q.y || (p.y == q.y && p.z <= q.z)));
        const Vec3 u = ordered ? p : q, w = ordered ? q : p;
        const double f = (double(w.x) - u.x) * (py - u.y) - (double(w.y) - u.y) * (px - u.x);
        n[i] = o * (ordered ? f : -f);
        const bool in = n[i] > 0.0 || (n[i] == 0.0 && owns_edge(o * (double(q.x) - p.x), o * (double(q.y) - p.y)));
        if (!in) return false;
    }
    const double sum = n[0] + n[1] + n[2];
    if (!(sum > 0.0)) return false;
    // n[i] weighs the corner opposite edge i (corner i + 2).
    z = (n[0] * c[2].z + n[1] * c[0].z + n[2] * c[1].z) / sum;
    return true;
}

Vec3 closest_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
    const Vec3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) return a;
    const Vec3 bp = p - b;
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return a + ab * (d1 / (d1 - d3));
    const Vec3 cp = p - c;
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float s = 1.0f / (va + vb + vc);
    return a + ab * (vb * s) + ac * (vc * s);
}

MeshField::MeshField(const mesh::Mesh& mesh, float v, float band) : mesh_(mesh), v_(v) {
    band_ = std::isnan(band) ? 3.0f * v : std::max(band, 3.0f * v);
    const auto& P = mesh.positions;
    const auto& T = mesh.triangles;
    const double dv = v, ox = kColumnX * dv, oy = kColumnY * dv;

    // Crossings of the columns with the triangles. The point-in-triangle
    // test uses edge functions computed the same way for both triangles of
    // an edge (endpoints in a fixed order) and owns points on an edge for
    // one side only, so a closed mesh crosses every column an even number
    // of times.
    tbb::enumerable_thread_specific<std::vector<RawCrossing>> local;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, T.size(), 4096), [&](const auto& range) {
        auto& out = local.local();
        for (std::size_t t = range.begin(); t != range.end(); ++t) {
            const auto& tri = T[t];
            const Vec3 c[3] = {P[tri[0]], P[tri[1]], P[tri[2]]};
            const double D = (double(c[1].x) - c[0].x) * (double(c[2].y) - c[0].y) -
                             (double(c[1].y) - c[0].y) * (double(c[2].x) - c[0].x);
            if (!(std::fabs(D) >= 1e-20)) continue;
            const std::int32_t w = D < 0.0 ? 1 : -1;
            const float minx = std::min(c[0].x, std::min(c[1].x, c[2].x));
            const float maxx = std::max(c[0].x, std::max(c[1].x, c[2].x));
            const float miny = std::min(c[0].y, std::min(c[1].y, c[2].y));
            const float maxy = std::max(c[0].y, std::max(c[1].y, c[2].y));
            const double x0 = std::ceil((minx - ox) / dv), x1 = std::floor((maxx - ox) / dv);
            const double y0 = std::ceil((miny - oy) / dv), y1 = std::floor((maxy - oy) / dv);
            if (!(x0 <= x1 && y0 <= y1)) continue;
            for (double Y = y0; Y <= y1; ++Y)
                for (double X = x0; X <= x1; ++X) {
                    double z;
                    if (!column_crosses(c, X * dv + ox, Y * dv + oy, z)) continue;
                    out.push_back({std::int32_t(X), std::int32_t(Y), float(z), w});
                }
        }
    });
    std::vector<RawCrossing> raw = gather(local);
    tbb::parallel_sort(raw.begin(), raw.end(), raw_less);
    crossings_.reserve(raw.size());
    columns_ = KeyMap(raw.size() / 2 + 1);
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t j = i;
        std::int32_t run = 0;
        const std::uint32_t start = std::uint32_t(crossings_.size());
        while (j < raw.size() && raw[j].x == raw[i].x && raw[j].y == raw[i].y) {
            run += raw[j].w;
            crossings_.push_back({raw[j].z, run});
            ++j;
        }
        if (run != 0) ++open_columns_;
        columns_.insert({raw[i].x, raw[i].y, 0}, std::uint32_t(column_spans_.size()));
        column_spans_.push_back({start, std::uint32_t(j - i)});
        i = j;
    }

    // Triangles binned to the blocks within their reach, each block's
    // triangles ascending, the blocks in key order.
    const float reach = 3.5f * v * 1.7320508f + band_;
    const float side = 8.0f * v;
    // The block range of a triangle's box grown by the band (empty when not
    // a number), and whether the block of key k is within reach: a
    // triangle with a single block in its range keeps it.
    const auto range_of = [&](std::size_t t, std::int32_t l[3], std::int32_t h[3]) {
        const Vec3 a = P[T[t][0]], b = P[T[t][1]], c = P[T[t][2]];
        const Vec3 lo = vmin(a, vmin(b, c)) - Vec3::splat(band_), hi = vmax(a, vmax(b, c)) + Vec3::splat(band_);
        for (int ax = 0; ax < 3; ++ax) {
            const float fl = std::floor(lo[ax] / side), fh = std::floor(hi[ax] / side);
            if (!(fl <= fh)) return false;
            l[ax] = std::int32_t(fl);
            h[ax] = std::int32_t(fh);
        }
        return true;
    };
    const auto each_block = [&](std::size_t t, auto&& f) {
        std::int32_t l[3], h[3];
        if (!range_of(t, l, h)) return;
        const Vec3 a = P[T[t][0]], b = P[T[t][1]], c = P[T[t][2]];
        const bool single = l[0] == h[0] && l[1] == h[1] && l[2] == h[2];
        for (std::int32_t z = l[2]; z <= h[2]; ++z)
            for (std::int32_t y = l[1]; y <= h[1]; ++y)
                for (std::int32_t x = l[0]; x <= h[0]; ++x) {
                    const BlockKey k{x, y, z};
                    if (!single) {
                        const Vec3 m = block_center(k, v);
                        if (!(length(m - closest_on_triangle(m, a, b, c)) <= reach)) continue;
                    }
                    f(k);
                }
    };
    // The blocks the triangles can reach, for a dense numbering of them.
    struct Range {
        std::int64_t l[3] = {INT64_MAX, INT64_MAX, INT64_MAX}, h[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
    };
    const Range all = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, T.size(), 16384), Range{},
        [&](const tbb::blocked_range<std::size_t>& r, Range acc) {
            for (std::size_t t = r.begin(); t != r.end(); ++t) {
                std::int32_t l[3], h[3];
                if (!range_of(t, l, h)) continue;
                for (int ax = 0; ax < 3; ++ax) acc.l[ax] = std::min<std::int64_t>(acc.l[ax], l[ax]),
                                               acc.h[ax] = std::max<std::int64_t>(acc.h[ax], h[ax]);
            }
            return acc;
        },
        [](Range x, const Range& y) {
            for (int ax = 0; ax < 3; ++ax) x.l[ax] = std::min(x.l[ax], y.l[ax]), x.h[ax] = std::max(x.h[ax], y.h[ax]);
            return x;
        });
    double cells = all.l[0] <= all.h[0] ? 1.0 : 0.0;
    for (int ax = 0; ax < 3 && cells > 0.0; ++ax) cells *= double(all.h[ax] - all.l[ax] + 1);
    if (cells > 0.0 && cells <= double(kMostDenseBlocks)) {
        // Counted per block of the range, then placed in triangle order.
        const std::int64_t nx = all.h[0] - all.l[0] + 1, ny = all.h[1] - all.l[1] + 1;
        const auto cell_of = [&](const BlockKey& k) {
            return std::uint32_t((k.x - all.l[0]) + nx * ((k.y - all.l[1]) + ny * (k.z - all.l[2])));
        };
        constexpr std::size_t chunk = 8192;
        const std::size_t chunks = (T.size() + chunk - 1) / chunk;
        std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> parts(chunks);
        tbb::parallel_for(std::size_t(0), chunks, [&](std::size_t ci) {
            auto& out = parts[ci];
            for (std::size_t t = ci * chunk, end = std::min(T.size(), t + chunk); t < end; ++t)
                each_block(t, [&](const BlockKey& k) { out.push_back({cell_of(k), std::uint32_t(t)}); });
        });
        std::vector<std::uint32_t> start(std::size_t(cells) + 1, 0);
        std::size_t total = 0;
        for (const auto& part : parts) {
            total += part.size();
            for (const auto& [c, t] : part) ++start[c + 1];
        }
        std::size_t used = 0;
        for (std::size_t c = 0; c + 1 < start.size(); ++c) {
            used += start[c + 1] != 0;
            start[c + 1] += start[c];
        }
        block_triangles_.resize(total);
        {
            std::vector<std::uint32_t> cursor(start.begin(), start.end() - 1);
            for (const auto& part : parts)
                for (const auto& [c, t] : part) block_triangles_[cursor[c]++] = t;
        }
        parts = {};
        blocks_ = KeyMap(used + 1);
        block_keys_.reserve(used);
        block_spans_.reserve(used);
        for (std::size_t c = 0; c + 1 < start.size(); ++c) {
            if (start[c] == start[c + 1]) continue;
            const auto x = std::int64_t(c) % nx, y = (std::int64_t(c) / nx) % ny, z = std::int64_t(c) / (nx * ny);
            const BlockKey key{std::int32_t(all.l[0] + x), std::int32_t(all.l[1] + y), std::int32_t(all.l[2] + z)};
            blocks_.insert(key, std::uint32_t(block_keys_.size()));
            block_keys_.push_back(key);
            block_spans_.push_back({start[c], start[c + 1] - start[c]});
        }
        return;
    }
    // A range too wide to number densely: the pairs sorted by key.
    tbb::enumerable_thread_specific<std::vector<Pair>> pair_parts;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, T.size(), 4096), [&](const auto& range) {
        auto& out = pair_parts.local();
        for (std::size_t t = range.begin(); t != range.end(); ++t)
            each_block(t, [&](const BlockKey& k) { out.push_back({k, std::uint32_t(t)}); });
    });
    std::vector<Pair> pairs = gather(pair_parts);
    tbb::parallel_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
        if (!(x.key == y.key)) return key_less(x.key, y.key);
        return x.t < y.t;
    });
    blocks_ = KeyMap(pairs.size() / 4 + 1);
    block_triangles_.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size();) {
        std::size_t j = i;
        const std::uint32_t start = std::uint32_t(block_triangles_.size());
        while (j < pairs.size() && pairs[j].key == pairs[i].key) block_triangles_.push_back(pairs[j++].t);
        blocks_.insert(pairs[i].key, std::uint32_t(block_keys_.size()));
        block_keys_.push_back(pairs[i].key);
        block_spans_.push_back({start, std::uint32_t(j - i)});
        i = j;
    }
}

std::vector<BlockKey> MeshField::candidates(float) const { return block_keys_; }

bool MeshField::inside(std::int32_t X, std::int32_t Y, float z) const {
    const std::uint32_t c = columns_.find({X, Y, 0});
    if (c == NO_VERTEX) return false;
    const auto [start, count] = column_spans_[c];
    const Crossing* first = crossings_.data() + start;
    const Crossing* below = std::lower_bound(first, first + count, z, [](const Crossing& x, float h) { return x.z < h; });
    return below != first && (below - 1)->winding != 0;
}

BlockValues MeshField::block(BlockKey k, float v) const {
    BlockValues out;
    const std::uint32_t bi = blocks_.find(k);
    if (bi == NO_VERTEX) {
        out.fill(inside(8 * k.x + 4, 8 * k.y + 4, float(8 * k.z + 4) * v) ? -band_ : band_);
        return out;
    }
    out.fill(band_);
    if (!column_spans_.empty()) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const std::uint32_t c = columns_.find({8 * k.x + x, 8 * k.y + y, 0});
                if (c == NO_VERTEX) continue;
                const auto [start, count] = column_spans_[c];
                const Crossing* first = crossings_.data() + start;
                const Crossing* last = first + count;
                const float z0 = float(8 * k.z) * v;
                const Crossing* it = std::lower_bound(first, last, z0, [](const Crossing& a, float h) { return a.z < h; });
                for (int z = 0; z < 8; ++z) {
                    const float h = float(8 * k.z + z) * v;
                    while (it != last && it->z < h) ++it;
                    if (it != first && (it - 1)->winding != 0) out[z * 64 + y * 8 + x] = -band_;
                }
            }
    }
    const auto& P = mesh_.positions;
    const auto [start, count] = block_spans_[bi];
    const float lo_s[3] = {float(8 * k.x), float(8 * k.y), float(8 * k.z)};
    for (std::uint32_t i = start; i < start + count; ++i) {
        const auto& tri = mesh_.triangles[block_triangles_[i]];
        const Vec3 a = P[tri[0]], b = P[tri[1]], c = P[tri[2]];
        const Vec3 tmin = vmin(a, vmin(b, c)), tmax = vmax(a, vmax(b, c));
        int r0[3], r1[3];
        bool empty = false;
        for (int ax = 0; ax < 3; ++ax) {
            const float s0 = std::max(lo_s[ax], std::ceil((tmin[ax] - band_) / v));
            const float s1 = std::min(lo_s[ax] + 7.0f, std::floor((tmax[ax] + band_) / v));
            if (!(s0 <= s1)) {
                empty = true;
                break;
            }
            r0[ax] = int(s0 - lo_s[ax]);
            r1[ax] = int(s1 - lo_s[ax]);
        }
        if (empty) continue;
        // A sample whose value is already nearer than the triangle's
        // bounding ball can be is left alone without the closest point.
        const Vec3 mid = (a + b + c) / 3.0f;
        const float ball = std::sqrt(std::max(dot(a - mid, a - mid), std::max(dot(b - mid, b - mid), dot(c - mid, c - mid))));
        for (int z = r0[2]; z <= r1[2]; ++z)
            for (int y = r0[1]; y <= r1[1]; ++y)
                for (int x = r0[0]; x <= r1[0]; ++x) {
                    const Vec3 p = sample_point(k, x, y, z, v);
                    const float near = std::fabs(out[z * 64 + y * 8 + x]) + ball;
                    if (dot(p - mid, p - mid) >= near * near) continue;
                    const float d = length(p - closest_on_triangle(p, a, b, c));
                    float& value = out[z * 64 + y * 8 + x];
                    // An inside sample keeps a negative value even on a
                    // face inside the solid (overlapping shells), where
                    // its distance is 0 and would read as outside.
                    if (d < std::fabs(value)) value = value < 0.0f ? -std::max(d, kTiny) : d;
                }
    }
    return out;
}

std::pair<mesh::Mesh, std::uint64_t> remesh(const mesh::Mesh& mesh, float v) {
    const MeshField field(mesh, v, 3.0f * v);
    return {extract(field, v), field.open_columns()};
}

double band_block_visits(const mesh::Mesh& mesh, float v, float band) {
    const float grown = std::isnan(band) ? 3.0f * v : std::max(band, 3.0f * v);
    const float side = 8.0f * v;
    const auto& P = mesh.positions;
    const auto& T = mesh.triangles;
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, T.size(), 16384), 0.0,
        [&](const tbb::blocked_range<std::size_t>& r, double sum) {
            for (std::size_t t = r.begin(); t != r.end(); ++t) {
                const Vec3 a = P[T[t][0]], b = P[T[t][1]], c = P[T[t][2]];
                const Vec3 lo = vmin(a, vmin(b, c)) - Vec3::splat(grown), hi = vmax(a, vmax(b, c)) + Vec3::splat(grown);
                double n = 1.0;
                for (int ax = 0; ax < 3; ++ax) {
                    const double count = double(std::floor(hi[ax] / side)) - double(std::floor(lo[ax] / side)) + 1.0;
                    // A size that is not a number counts as endless.
                    n *= std::isnan(count) ? std::numeric_limits<double>::infinity() : std::max(count, 0.0);
                }
                sum += n;
            }
            return sum;
        },
        [](double x, double y) { return x + y; });
}

}  // namespace vorlik_sculpt::voxel
