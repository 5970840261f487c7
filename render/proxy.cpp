#include "render/proxy.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

namespace vorlik_render::proxy {
namespace {

constexpr std::uint32_t NONE = ~std::uint32_t(0);
constexpr std::int64_t AXIS_HALF = std::int64_t(1) << 20;  // 21 bits a cell axis

std::uint64_t cell_key(const std::array<double, 3>& p, const std::array<double, 3>& origin, double inverse) {
    std::uint64_t key = 0;
    for (int k = 0; k < 3; ++k) {
        const double c = std::floor((p[k] - origin[k]) * inverse);
        const std::int64_t i = std::clamp<std::int64_t>(std::int64_t(std::clamp(c, -2e6, 2e6)) + AXIS_HALF, 0,
                                                        2 * AXIS_HALF - 1);
        key |= std::uint64_t(i) << (21 * k);
    }
    return key;
}

std::size_t spread(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return std::size_t(key);
}

// A vertex placed by a column-major 4 x 4 matrix, in doubles.
std::array<double, 3> placed(const float* v, const std::array<float, 16>& m) {
    const double x = v[0], y = v[1], z = v[2];
    std::array<double, 3> p;
    for (int r = 0; r < 3; ++r)
        p[r] = double(m[r]) * x + double(m[4 + r]) * y + double(m[8 + r]) * z + double(m[12 + r]);
    return p;
}

// The passes below split their items into blocks of this many, each a task.
constexpr std::size_t BLOCK = 8192;
// The merge deals the cells out by the top bits of their keys' spread to
// this many parts, each a task.
constexpr int PART_BITS = 8;
constexpr std::size_t PARTS = std::size_t(1) << PART_BITS;

// Room for n values that the passes write before they read them. Unlike a
// vector's, its pages are not cleared on this thread first: the passes
// touch them first, on all threads.
template <class T>
std::unique_ptr<T[]> room(std::size_t n) {
    return std::make_unique_for_overwrite<T[]>(n);
}

std::size_t block_count(std::size_t n) {
    return (n + BLOCK - 1) / BLOCK;
}

// Runs work(begin, end, block) on all threads for each block of [0, n).
template <class Work>
void each_block(std::size_t n, const Work& work) {
    tbb::parallel_for(std::size_t(0), block_count(n),
                      [&](std::size_t b) { work(b * BLOCK, std::min(n, (b + 1) * BLOCK), b); });
}

// Sets the n values from `at` on to `value`, on all threads.
template <class T>
void fill(T* at, std::size_t n, const T& value) {
    each_block(n, [&](std::size_t begin, std::size_t end, std::size_t) { std::fill(at + begin, at + end, value); });
}

// Where each block of [0, n) starts among the items that count, where
// count(begin, end) says how many of a block's items count; the last entry
// is how many count in all.
template <class Count>
std::vector<std::size_t> block_starts(std::size_t n, const Count& count) {
    std::vector<std::size_t> start(block_count(n) + 1, 0);
    each_block(n, [&](std::size_t begin, std::size_t end, std::size_t b) { start[b + 1] = count(begin, end); });
    for (std::size_t b = 0; b + 1 < start.size(); ++b) start[b + 1] += start[b];
    return start;
}

// Lowers `slot` to `value` where that is less, while other threads may do
// the same.
void lower(std::uint32_t& slot, std::uint32_t value) {
    std::atomic_ref<std::uint32_t> at(slot);
    std::uint32_t seen = at.load(std::memory_order_relaxed);
    while (value < seen && !at.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// The ids in [0, ids) that a sequence holds, numbered in the order it
// first holds them: each id's number (NONE for an id never held), and the
// ids by number.
struct Ranks {
    std::unique_ptr<std::uint32_t[]> number, order;
    std::size_t count = 0;
};

// Ranks the ids held by a sequence of n items, item q holding id_at(q), or
// NONE for none. Each item's place in the sequence is its own, so the
// numbers are the same on any threads.
template <class IdAt>
Ranks first_use(std::size_t n, std::size_t ids, const IdAt& id_at) {
    Ranks out;
    out.number = room<std::uint32_t>(ids);
    // A short sequence costs less than the tasks would.
    if (n <= 8 * BLOCK) {
        std::fill(out.number.get(), out.number.get() + ids, NONE);
        out.order = room<std::uint32_t>(std::min(n, ids));
        for (std::size_t q = 0; q < n; ++q)
            if (const std::uint32_t id = id_at(q); id != NONE && out.number[id] == NONE) {
                out.number[id] = std::uint32_t(out.count);
                out.order[out.count++] = id;
            }
        return out;
    }
    // Each id's first place, then the places that are firsts, counted and
    // listed block by block.
    std::uint32_t* first = out.number.get();
    fill(first, ids, NONE);
    each_block(n, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t q = begin; q < end; ++q)
            if (const std::uint32_t id = id_at(q); id != NONE) lower(first[id], std::uint32_t(q));
    });
    const auto leads = [&](std::size_t q) {
        const std::uint32_t id = id_at(q);
        return id != NONE && first[id] == q;
    };
    const std::vector<std::size_t> start = block_starts(n, [&](std::size_t begin, std::size_t end) {
        std::size_t k = 0;
        for (std::size_t q = begin; q < end; ++q) k += leads(q) ? 1 : 0;
        return k;
    });
    out.count = start.back();
    out.order = room<std::uint32_t>(out.count);
    each_block(n, [&](std::size_t begin, std::size_t end, std::size_t b) {
        std::size_t k = start[b];
        for (std::size_t q = begin; q < end; ++q)
            if (leads(q)) out.order[k++] = id_at(q);
    });
    // The first places are read no more: they become the numbers.
    each_block(out.count, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t k = begin; k < end; ++k) first[out.order[k]] = std::uint32_t(k);
    });
    return out;
}

}  // namespace

Clustering::Clustering(const std::array<double, 3>& origin, double cell)
    : origin_(origin), inverse_cell_(1.0 / std::max(cell, 1e-9)) {}

void Clustering::add(std::span<const float> positions, std::span<const std::uint32_t> indices,
                     const std::array<float, 16>& matrix) {
    const auto [known, fresh] = known_.try_emplace(
        {positions.data(), positions.size(), indices.data(), indices.size()}, std::uint32_t(meshes_.size()));
    if (fresh) meshes_.push_back({positions, indices});
    placements_.push_back({known->second, matrix});
}

// The work is done here, on all threads, in steps that each give what the
// one-by-one merge gives: every placement of every mesh runs through its
// mesh's vertices in the order the triangles first use them (its "uses"),
// clusters are numbered by the first use that meets their cell, and each
// cluster adds up its uses in their order.
Soup Clustering::result() const {
    // Each mesh's used vertices in the order of first use, and the number of
    // each vertex in that order. Triangles with an index past the positions
    // use nothing.
    std::vector<Ranks> orders(meshes_.size());
    tbb::parallel_for(std::size_t(0), meshes_.size(), [&](std::size_t s) {
        const std::span<const std::uint32_t> in = meshes_[s].indices;
        const std::size_t vertices = meshes_[s].positions.size() / 3;
        orders[s] = first_use(in.size() / 3 * 3, vertices, [&](std::size_t q) {
            const std::size_t t = q - q % 3;
            return in[t] < vertices && in[t + 1] < vertices && in[t + 2] < vertices ? in[q] : NONE;
        });
    });
    // Where each placement's uses and triangles start among all.
    const std::size_t count = placements_.size();
    std::vector<std::size_t> use_start(count + 1, 0), triangle_start(count + 1, 0);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t mesh = placements_[k].mesh;
        use_start[k + 1] = use_start[k] + orders[mesh].count;
        triangle_start[k + 1] = triangle_start[k] + meshes_[mesh].indices.size() / 3;
    }
    const std::size_t uses = use_start.back();
    // Runs take(item, placement) for the items (uses or triangles) from
    // `begin` to `end`, given where each placement's items start.
    const auto each_placed = [](const std::vector<std::size_t>& start, std::size_t begin, std::size_t end,
                                const auto& take) {
        auto k = std::size_t(std::upper_bound(start.begin(), start.end(), begin) - start.begin() - 1);
        for (std::size_t i = begin; i < end; ++i) {
            while (start[k + 1] <= i) ++k;
            take(i, k);
        }
    };
    const auto vertex = [&](std::size_t use, std::size_t k) {
        const std::uint32_t mesh = placements_[k].mesh;
        return &meshes_[mesh].positions[3 * std::size_t(orders[mesh].order[use - use_start[k]])];
    };
    const auto cell = [&](const std::array<double, 3>& p) { return cell_key(p, origin_, inverse_cell_); };

    // The uses are dealt out to parts by their cells, so that every cell's
    // uses are in one part. Each block of uses sorts its own stretch by part,
    // keeping the uses' order in each; part_at[b * (PARTS + 1) + p] is where
    // part p starts in block b's stretch. A use dealt out carries its
    // vertex, so that the parts read no mesh.
    struct Use {
        std::array<float, 3> vertex;
        std::uint32_t use, placement;
    };
    const std::size_t blocks = block_count(uses);
    const auto part = room<std::uint8_t>(uses);
    const auto part_at = room<std::uint32_t>(blocks * (PARTS + 1));
    const auto dealt = room<Use>(uses);
    each_block(uses, [&](std::size_t begin, std::size_t end, std::size_t b) {
        std::uint32_t* at = &part_at[b * (PARTS + 1)];
        std::fill(at, at + PARTS + 1, 0);
        each_placed(use_start, begin, end, [&](std::size_t i, std::size_t k) {
            part[i] = std::uint8_t(spread(cell(placed(vertex(i, k), placements_[k].matrix))) >> (64 - PART_BITS));
            ++at[part[i] + 1];
        });
        for (std::size_t p = 0; p < PARTS; ++p) at[p + 1] += at[p];
        std::array<std::uint32_t, PARTS> next;
        std::copy(at, at + PARTS, next.begin());
        each_placed(use_start, begin, end, [&](std::size_t i, std::size_t k) {
            const float* v = vertex(i, k);
            dealt[begin + next[part[i]]++] = {{v[0], v[1], v[2]}, std::uint32_t(i), std::uint32_t(k)};
        });
    });

    // Each part's cells, in the order its uses meet them, each the mean of
    // its uses added one after another from the first. Each use learns its
    // cell in the part, marked where it is the cell's first.
    constexpr std::uint32_t LEADS = std::uint32_t(1) << 31;
    struct Cells {
        std::vector<std::array<float, 3>> mean;
        std::vector<std::uint32_t> cluster;
    };
    struct Scratch {
        std::vector<std::uint32_t> table;  // open addressing from cell key to cell
        std::vector<std::uint64_t> keys;
        std::vector<std::array<double, 3>> sums;
        std::vector<std::uint32_t> counts;
    };
    std::vector<Cells> cells(PARTS);
    const auto use_cluster = room<std::uint32_t>(uses);
    tbb::enumerable_thread_specific<Scratch> scratches;
    tbb::parallel_for(std::size_t(0), PARTS, [&](std::size_t p) {
        Scratch& s = scratches.local();
        std::size_t met = 0;
        for (std::size_t b = 0; b < blocks; ++b) met += part_at[b * (PARTS + 1) + p + 1] - part_at[b * (PARTS + 1) + p];
        std::size_t size = 16;
        while (size < 2 * met) size *= 2;
        s.table.assign(size, NONE);
        s.keys.clear();
        s.sums.clear();
        s.counts.clear();
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t j = b * BLOCK + part_at[b * (PARTS + 1) + p];
                 j < b * BLOCK + part_at[b * (PARTS + 1) + p + 1]; ++j) {
                const Use& use = dealt[j];
                const std::array<double, 3> x = placed(use.vertex.data(), placements_[use.placement].matrix);
                const std::uint64_t key = cell(x);
                std::size_t at = spread(key) & (size - 1);
                while (s.table[at] != NONE && s.keys[s.table[at]] != key) at = (at + 1) & (size - 1);
                const std::uint32_t l = s.table[at];
                if (l == NONE) {
                    s.table[at] = std::uint32_t(s.keys.size());
                    use_cluster[use.use] = std::uint32_t(s.keys.size()) | LEADS;
                    s.keys.push_back(key);
                    s.sums.push_back(x);
                    s.counts.push_back(1);
                    continue;
                }
                for (int k = 0; k < 3; ++k) s.sums[l][k] += x[k];
                ++s.counts[l];
                use_cluster[use.use] = l;
            }
        Cells& c = cells[p];
        c.mean.resize(s.sums.size());
        c.cluster.resize(s.sums.size());
        for (std::size_t l = 0; l < s.sums.size(); ++l)
            for (int k = 0; k < 3; ++k) c.mean[l][k] = float(s.sums[l][k] / s.counts[l]);
    });
    // The merged mesh's vectors are cleared on a worker while the passes go
    // on, as long as they could be, and cut to length at the end.
    Soup out;
    tbb::task_group clearing;
    // Clusters are numbered in the order of the uses that first meet them.
    const std::vector<std::size_t> first = block_starts(uses, [&](std::size_t begin, std::size_t end) {
        std::size_t n = 0;
        for (std::size_t i = begin; i < end; ++i) n += use_cluster[i] >> 31;
        return n;
    });
    const std::size_t clusters = first.back();
    clearing.run([&] { out.positions.resize(3 * clusters); });
    const auto mean = room<std::array<float, 3>>(clusters);
    each_block(uses, [&](std::size_t begin, std::size_t end, std::size_t b) {
        std::size_t g = first[b];
        for (std::size_t i = begin; i < end; ++i)
            if (use_cluster[i] & LEADS) {
                Cells& c = cells[part[i]];
                const std::uint32_t l = use_cluster[i] & ~LEADS;
                c.cluster[l] = std::uint32_t(g);
                mean[g++] = c.mean[l];
            }
    });
    each_block(uses, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) use_cluster[i] = cells[part[i]].cluster[use_cluster[i] & ~LEADS];
    });

    // The placed triangles over three clusters, the smallest corner first:
    // that keeps the turning sense and makes repeats of one triangle equal.
    const auto each_merged = [&](std::size_t begin, std::size_t end, const auto& take) {
        each_placed(triangle_start, begin, end, [&](std::size_t t, std::size_t k) {
            const Placement& p = placements_[k];
            const std::uint32_t* number = orders[p.mesh].number.get();
            const std::size_t vertices = meshes_[p.mesh].positions.size() / 3;
            const std::uint32_t* in = &meshes_[p.mesh].indices[3 * (t - triangle_start[k])];
            if (in[0] >= vertices || in[1] >= vertices || in[2] >= vertices) return;
            const std::uint32_t* cluster = &use_cluster[use_start[k]];
            const std::uint32_t ca = cluster[number[in[0]]], cb = cluster[number[in[1]]], cc = cluster[number[in[2]]];
            if (ca == cb || cb == cc || ca == cc) return;
            if (ca < cb && ca < cc)
                take(ca, cb, cc);
            else if (cb < cc)
                take(cb, cc, ca);
            else
                take(cc, ca, cb);
        });
    };
    // Sorted by corners, each distinct triangle once: put in buckets by the
    // first corner, and each bucket sorted by the other two.
    const std::size_t placed_triangles = triangle_start.back();
    const auto bucket = room<std::uint32_t>(clusters + 1);
    fill(bucket.get(), clusters + 1, 0u);
    each_block(placed_triangles, [&](std::size_t begin, std::size_t end, std::size_t) {
        each_merged(begin, end, [&](std::uint32_t a, std::uint32_t, std::uint32_t) {
            std::atomic_ref<std::uint32_t>(bucket[a + 1]).fetch_add(1, std::memory_order_relaxed);
        });
    });
    for (std::size_t g = 0; g < clusters; ++g) bucket[g + 1] += bucket[g];
    clearing.run([&] { out.indices.resize(3 * std::size_t(bucket[clusters])); });
    const auto next = room<std::uint32_t>(clusters);
    each_block(clusters, [&](std::size_t begin, std::size_t end, std::size_t) {
        std::copy(&bucket[begin], &bucket[end], &next[begin]);
    });
    const auto rest = room<std::array<std::uint32_t, 2>>(bucket[clusters]);
    each_block(placed_triangles, [&](std::size_t begin, std::size_t end, std::size_t) {
        each_merged(begin, end, [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
            rest[std::atomic_ref<std::uint32_t>(next[a]).fetch_add(1, std::memory_order_relaxed)] = {b, c};
        });
    });
    std::uint32_t* kept = next.get();  // each bucket's distinct triangles
    each_block(clusters, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t g = begin; g < end; ++g) {
            const auto from = &rest[bucket[g]], to = &rest[bucket[g + 1]];
            std::sort(from, to);
            kept[g] = std::uint32_t(std::unique(from, to) - from);
        }
    });
    const std::vector<std::size_t> start = block_starts(clusters, [&](std::size_t begin, std::size_t end) {
        std::size_t n = 0;
        for (std::size_t g = begin; g < end; ++g) n += kept[g];
        return n;
    });
    clearing.wait();
    out.indices.resize(3 * start.back());
    each_block(clusters, [&](std::size_t begin, std::size_t end, std::size_t b) {
        std::size_t at = 3 * start[b];
        for (std::size_t g = begin; g < end; ++g)
            for (std::uint32_t j = bucket[g]; j < bucket[g] + kept[g]; ++j) {
                out.indices[at++] = std::uint32_t(g);
                out.indices[at++] = rest[j][0];
                out.indices[at++] = rest[j][1];
            }
    });
    // Only clusters some kept triangle uses become vertices, in the order
    // the triangles' corners first use them.
    const Ranks used = first_use(out.indices.size(), clusters, [&](std::size_t q) { return out.indices[q]; });
    out.positions.resize(3 * used.count);  // no longer than the clusters
    each_block(used.count, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t v = begin; v < end; ++v)
            for (int k = 0; k < 3; ++k) out.positions[3 * v + k] = mean[used.order[v]][k];
    });
    each_block(out.indices.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t q = begin; q < end; ++q) out.indices[q] = used.number[out.indices[q]];
    });
    return out;
}

Soup creased(const Soup& soup, double degrees) {
    const std::size_t vertices = soup.positions.size() / 3;
    // The triangles whose corners are all vertices: the given ones where
    // they all are.
    std::span<const std::uint32_t> corners(soup.indices.data(), soup.indices.size() / 3 * 3);
    const auto whole = [&](std::size_t t) {
        return corners[3 * t] < vertices && corners[3 * t + 1] < vertices && corners[3 * t + 2] < vertices;
    };
    const std::vector<std::size_t> start = block_starts(corners.size() / 3, [&](std::size_t begin, std::size_t end) {
        std::size_t n = 0;
        for (std::size_t t = begin; t < end; ++t) n += whole(t) ? 1 : 0;
        return n;
    });
    std::unique_ptr<std::uint32_t[]> kept;
    if (start.back() < corners.size() / 3) {
        kept = room<std::uint32_t>(3 * start.back());
        each_block(corners.size() / 3, [&](std::size_t begin, std::size_t end, std::size_t b) {
            std::size_t at = 3 * start[b];
            for (std::size_t t = begin; t < end; ++t)
                if (whole(t))
                    for (int j = 0; j < 3; ++j) kept[at++] = corners[3 * t + j];
        });
        corners = {kept.get(), 3 * start.back()};
    }
    const std::size_t count = corners.size() / 3;
    // The output's vectors are cleared on workers while the passes go on.
    Soup out;
    tbb::task_group clearing;
    clearing.run([&] { out.indices.resize(count * 3); });
    const auto each = [count](const auto& work) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const auto& range) {
            for (std::size_t t = range.begin(); t < range.end(); ++t) work(t);
        });
    };
    // Face normals, as long as twice the area.
    const auto area = room<std::array<double, 3>>(count);
    each([&](std::size_t t) {
        const std::uint32_t a = corners[3 * t], b = corners[3 * t + 1], c = corners[3 * t + 2];
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = double(soup.positions[3 * b + k]) - soup.positions[3 * a + k];
            e2[k] = double(soup.positions[3 * c + k]) - soup.positions[3 * a + k];
        }
        area[t] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    });
    // The corners at each vertex (3 t + j for corner j of triangle t), in
    // corner order: counted and placed on all threads, then each vertex's
    // few put in order.
    const auto first = room<std::uint32_t>(vertices + 1);
    fill(first.get(), vertices + 1, 0u);
    each([&](std::size_t t) {
        for (int j = 0; j < 3; ++j)
            std::atomic_ref<std::uint32_t>(first[corners[3 * t + j] + 1]).fetch_add(1, std::memory_order_relaxed);
    });
    for (std::size_t v = 0; v < vertices; ++v) first[v + 1] += first[v];
    const auto next = room<std::uint32_t>(vertices);
    each_block(vertices, [&](std::size_t begin, std::size_t end, std::size_t) {
        std::copy(&first[begin], &first[end], &next[begin]);
    });
    const auto around = room<std::uint32_t>(count * 3);
    each([&](std::size_t t) {
        for (std::uint32_t q = std::uint32_t(3 * t); q < 3 * t + 3; ++q)
            around[std::atomic_ref<std::uint32_t>(next[corners[q]]).fetch_add(1, std::memory_order_relaxed)] = q;
    });

    // Vertex by vertex on all threads, with the faces round the vertex at
    // hand: each corner's normal, the sum of the faces round its vertex that
    // face within `degrees` of its own (its own included) in triangle order,
    // and the corner that made the output vertex it shares. Corners of one
    // vertex with equal normals share an output vertex, made by the first of
    // them.
    const double limit = std::cos(degrees * M_PI / 180) - 1e-9;
    const auto unit_normal = [](const std::array<double, 3>& sum) {
        const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        std::array<float, 3> n{0, 0, 0};
        if (len > 0)
            for (int k = 0; k < 3; ++k) n[k] = float(sum[k] / len);
        return n;
    };
    const auto corner = room<std::array<float, 3>>(count * 3);  // set where a corner makes a vertex
    const auto maker = room<std::uint32_t>(count * 3);
    each_block(vertices, [&](std::size_t begin, std::size_t end, std::size_t) {
        // The faces of the corners round a vertex, and their unit normals.
        std::vector<std::array<double, 3>> faces, units;
        // Where a vertex has at most 64 corners: the faces each corner adds
        // up, as bits, and the normals of the sets added up so far. The
        // angle between two faces is the same either way round, and corners
        // that add up the same faces get the same normal.
        std::vector<std::uint64_t> takes;
        std::vector<std::pair<std::uint64_t, std::array<float, 3>>> added;
        std::vector<std::uint32_t> makers;
        for (std::size_t v = begin; v < end; ++v) {
            std::uint32_t* round = &around[first[v]];
            const std::size_t n = first[v + 1] - first[v];
            std::sort(round, round + n);
            faces.resize(n);
            units.resize(n);
            for (std::size_t r = 0; r < n; ++r) {
                const std::array<double, 3>& a = area[round[r] / 3];
                const double len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
                faces[r] = a;
                units[r] = len > 0 ? std::array<double, 3>{a[0] / len, a[1] / len, a[2] / len}
                                   : std::array<double, 3>{0, 0, 0};
            }
            const auto within = [&](std::size_t u, std::size_t r) {
                const double d = units[u][0] * units[r][0] + units[u][1] * units[r][1] + units[u][2] * units[r][2];
                return round[u] / 3 == round[r] / 3 || d >= limit;
            };
            const bool bits = n <= 64;
            if (bits) {
                takes.assign(n, 0);
                for (std::size_t r = 0; r < n; ++r)
                    for (std::size_t u = 0; u <= r; ++u)
                        if (within(u, r)) {
                            takes[r] |= std::uint64_t(1) << u;
                            takes[u] |= std::uint64_t(1) << r;
                        }
                added.clear();
            }
            makers.clear();
            for (std::size_t r = 0; r < n; ++r) {
                std::array<float, 3> normal;
                if (bits) {
                    const auto seen = std::find_if(added.begin(), added.end(), [&](const auto& a) {
                        return a.first == takes[r];
                    });
                    if (seen != added.end()) {
                        normal = seen->second;
                    } else {
                        std::array<double, 3> sum{0, 0, 0};
                        for (std::uint64_t m = takes[r]; m != 0; m &= m - 1)
                            for (int k = 0; k < 3; ++k) sum[k] += faces[std::countr_zero(m)][k];
                        normal = unit_normal(sum);
                        added.push_back({takes[r], normal});
                    }
                } else {
                    std::array<double, 3> sum{0, 0, 0};
                    for (std::size_t u = 0; u < n; ++u)
                        if (within(u, r))
                            for (int k = 0; k < 3; ++k) sum[k] += faces[u][k];
                    normal = unit_normal(sum);
                }
                const std::uint32_t q = round[r];
                maker[q] = q;
                for (std::uint32_t m : makers)
                    if (corner[m][0] == normal[0] && corner[m][1] == normal[1] && corner[m][2] == normal[2]) {
                        maker[q] = m;
                        break;
                    }
                if (maker[q] == q) {
                    corner[q] = normal;
                    makers.push_back(q);
                }
            }
        }
    });
    // The output vertices, numbered in the order of the corners that make
    // them.
    const std::vector<std::size_t> made = block_starts(count * 3, [&](std::size_t begin, std::size_t end) {
        std::size_t n = 0;
        for (std::size_t q = begin; q < end; ++q) n += maker[q] == q ? 1 : 0;
        return n;
    });
    clearing.run([&] { out.positions.resize(3 * made.back()); });
    clearing.run([&] { out.normals.resize(3 * made.back()); });
    clearing.wait();
    each_block(count * 3, [&](std::size_t begin, std::size_t end, std::size_t b) {
        std::size_t index = made[b];
        for (std::size_t q = begin; q < end; ++q) {
            if (maker[q] != q) continue;
            for (int k = 0; k < 3; ++k) {
                out.positions[3 * index + k] = soup.positions[3 * std::size_t(corners[q]) + k];
                out.normals[3 * index + k] = corner[q][k];
            }
            out.indices[q] = std::uint32_t(index++);
        }
    });
    each_block(count * 3, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t q = begin; q < end; ++q)
            if (maker[q] != q) out.indices[q] = out.indices[maker[q]];
    });
    return out;
}

}  // namespace vorlik_render::proxy
