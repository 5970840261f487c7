// Surface nets over the sparse block lattice.
#include "sculpt/voxel.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace vorlik_sculpt::voxel {

namespace {

// Turns a signed field sampled in 8x8x8 blocks into a triangle mesh by surface nets. extract_raw
// samples the candidate blocks, then a ring around them, then a halo that closes their border
// cells, all into one Samples store whose KeyMap finds a block by key. It then places one vertex
// in each cell with a sign change and joins four vertices into a quad around each crossed lattice
// edge; extract repairs the result. Work per block runs in parallel into slots sized beforehand,
// while maps and numbering are filled serially. NaN stands for an absent value and suppresses the
// geometry next to it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Rounds towards minus infinity, where plain division would round towards zero and put samples -7
// to -1 in block 0. For example -1 gives -(8 / 8) = -1, -8 gives -(15 / 8) = -1 and -9 gives -(16
// / 8) = -2.
std::int32_t floor_div8(std::int32_t a) { return a >= 0 ? a / 8 : -((7 - a) / 8); }

// std::unique drops only adjacent repeats, so the sort must come first; it also leaves the keys in
// key_less order.
void sort_unique(std::vector<BlockKey>& keys) {
    std::sort(keys.begin(), keys.end(), key_less);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}


// The twelve cell edges as corner pairs: along x, then y, then z.
constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                               {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

bool below(float a) { return a < 0.0f; }  // NaN is not below

// The map holds indices into the deque. Callers pass sample() keys that are distinct and not yet
// in the map, since a repeat would redirect the key to a newer copy.
struct Samples {
    KeyMap map{64};
    std::deque<BlockValues> values;  // grown only by sample(); never moves a block

    // Samples the keys on the pool straight into the store; returns the
    // number of the first.
    std::size_t sample(const Field& field, const std::vector<BlockKey>& keys, float v) {
        const std::size_t first = values.size();
        // Growing a deque at its end leaves references to its elements valid, and making all the
        // slots now lets each worker assign its own without touching the container.
        values.resize(first + keys.size());
        tbb::parallel_for(std::size_t(0), keys.size(), [&](std::size_t i) { values[first + i] = field.block(keys[i], v); });
        // KeyMap has no locking and may grow on insert, so the keys are entered serially after the
        // parallel loop.
        for (std::size_t i = 0; i < keys.size(); ++i) map.insert(keys[i], std::uint32_t(first + i));
        return first;
    }
    const BlockValues* at(BlockKey key) const {
        const std::uint32_t i = map.find(key);
        return i == NO_VERTEX ? nullptr : &values[i];
    }
    // The value of a global sample; NaN when its block was not sampled.
    float value(std::int32_t X, std::int32_t Y, std::int32_t Z) const {
        const BlockKey k{floor_div8(X), floor_div8(Y), floor_div8(Z)};
        const BlockValues* b = at(k);
        if (!b) return kNaN;
        return (*b)[(Z - 8 * k.z) * 64 + (Y - 8 * k.y) * 8 + (X - 8 * k.x)];
    }
};

}  // namespace

// --- key map ----------------------------------------------------------

KeyMap::KeyMap(std::size_t expected) {
    // The capacity is a power of two so that a bit mask can replace the modulo when probing, and
    // at least twice the expected count so that no growth is needed up to that number: 20 expected
    // keys give 64 slots.
    std::size_t cap = 16;
    while (cap < expected * 2) cap *= 2;
    keys_.resize(cap);
    values_.assign(cap, NO_VERTEX);
}

// Coordinates pass through uint32 so that negative ones wrap in a defined way. The last shift
// folds high bits into the low ones, the only bits the probe mask keeps in a small table.
std::size_t KeyMap::hash(BlockKey k) {
    std::uint64_t h = std::uint64_t(std::uint32_t(k.x)) * 0x9E3779B97F4A7C15ull;
    h ^= std::uint64_t(std::uint32_t(k.y)) * 0xC2B2AE3D27D4EB4Full + (h >> 29);
    h ^= std::uint64_t(std::uint32_t(k.z)) * 0x165667B19E3779F9ull + (h >> 31);
    h ^= h >> 33;
    return std::size_t(h);
}

// Linear probing from the hashed slot, wrapping at the end. The loop has no other bound: it ends
// because insert keeps at least half the slots empty.
std::uint32_t KeyMap::find(BlockKey key) const {
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
        if (values_[i] == NO_VERTEX) return NO_VERTEX;
        if (keys_[i] == key) return values_[i];
    }
}

// The value must not be NO_VERTEX, since that marks an empty slot and the key would not be found
// again.
void KeyMap::insert(BlockKey key, std::uint32_t value) {
    // Keeps the table at most half full: with 16 slots the ninth key makes 18 > 16 and doubles it.
    // The test comes before the search, so replacing a value can also grow the table.
    if ((size_ + 1) * 2 > keys_.size()) grow();
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
        if (values_[i] == NO_VERTEX) {
            keys_[i] = key;
            values_[i] = value;
            ++size_;
            return;
        }
        if (keys_[i] == key) {
            values_[i] = value;
            return;
        }
    }
}

// A key's slot depends on the mask, so every entry is inserted afresh. size_ restarts at zero
// because insert counts them again, and the doubled table is too empty for those inserts to grow
// it further.
void KeyMap::grow() {
    std::vector<BlockKey> keys = std::move(keys_);
    std::vector<std::uint32_t> values = std::move(values_);
    keys_.assign(keys.size() * 2, BlockKey{});
    values_.assign(keys.size() * 2, NO_VERTEX);
    size_ = 0;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (values[i] != NO_VERTEX) insert(keys[i], values[i]);
}

// --- lattice helpers ----------------------------------------------------

Vec3 block_center(BlockKey k, float v) {
    // Local samples run from 0 to 7, so their middle is 3.5: block 0 at v = 0.5 has its centre at
    // 1.75 on each axis.
    return {(8.0f * float(k.x) + 3.5f) * v, (8.0f * float(k.y) + 3.5f) * v, (8.0f * float(k.z) + 3.5f) * v};
}

std::vector<BlockKey> blocks_in(Vec3 lo, Vec3 hi, float v) {
    std::vector<BlockKey> out;
    const float side = 8.0f * v;
    std::int32_t l[3], h[3];
    for (int a = 0; a < 3; ++a) {
        const float fl = std::floor(lo[a] / side), fh = std::floor(hi[a] / side);
        // Written as a negated test so that a NaN bound also returns no blocks instead of reaching
        // the integer conversion. With v = 1, a range from -1 to 8 gives blocks -1 to 1.
        if (!(fl <= fh)) return out;
        l[a] = std::int32_t(fl);
        h[a] = std::int32_t(fh);
    }
    out.reserve(std::size_t(h[0] - l[0] + 1) * std::size_t(h[1] - l[1] + 1) * std::size_t(h[2] - l[2] + 1));
    for (std::int32_t z = l[2]; z <= h[2]; ++z)
        for (std::int32_t y = l[1]; y <= h[1]; ++y)
            for (std::int32_t x = l[0]; x <= h[0]; ++x) out.push_back({x, y, z});
    return out;
}

std::vector<BlockKey> dilate(const std::vector<BlockKey>& keys, int r) {
    if (r <= 0) return keys;
    // With no limit on the count, the only refusal left is a run leaving the key range, and that
    // comes back as an empty list.
    auto grown = dilate_within(keys, r, std::numeric_limits<std::size_t>::max());
    return grown ? std::move(*grown) : std::vector<BlockKey>();
}

std::optional<std::vector<BlockKey>> dilate_within(const std::vector<BlockKey>& keys, std::int64_t r,
                                                   std::size_t most) {
    std::vector<BlockKey> set = keys;
    sort_unique(set);
    if (r <= 0) {
        if (set.size() > most) return std::nullopt;
        return set;
    }
    // A cube of side 2r + 1 is three runs of 2r + 1 blocks, one along each
    // axis: each pass sorts the keys by the other two axes and then along
    // its own, and writes every run's blocks once, overlapping runs merged.
    constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min() / 2;
    // The bounds are tested in 64 bits before a coordinate is narrowed, so the cast back to int32
    // cannot wrap.
    constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max() / 2;
    for (int axis = 0; axis < 3; ++axis) {
        const auto along = [axis](const BlockKey& k) -> std::int32_t { return axis == 0 ? k.x : axis == 1 ? k.y : k.z; };
        const auto line = [axis](const BlockKey& k) {
            return axis == 0 ? std::pair(k.z, k.y) : axis == 1 ? std::pair(k.z, k.x) : std::pair(k.y, k.x);
        };
        // Puts the keys of one line next to each other, ascending along the axis, which is what
        // lets a single sweep merge their runs.
        std::sort(set.begin(), set.end(), [&](const BlockKey& a, const BlockKey& b) {
            const auto la = line(a), lb = line(b);
            if (la != lb) return la < lb;
            return along(a) < along(b);
        });
        std::vector<BlockKey> out;
        for (std::size_t i = 0; i < set.size();) {
            std::size_t j = i;
            const auto l = line(set[i]);
            std::int64_t from = std::int64_t(along(set[i])) - r, to = std::int64_t(along(set[i])) + r;
            // Writes the pending run from..to, or refuses before writing anything of it.
            const auto flush = [&]() -> bool {
                if (from < kLow || to > kHigh) return false;
                // The right side is the room left, with min keeping the unsigned subtraction from
                // wrapping. With most = 10 and 7 keys written, a run of 5 exceeds the room of 3.
                // Refusing in an early pass is sound because no pass shrinks the set.
                if (std::uint64_t(to - from + 1) > most - std::min(most, out.size())) return false;
                for (std::int64_t c = from; c <= to; ++c) {
                    // Entry i stays at the start of the line while j advances, and supplies the
                    // two coordinates the run shares.
                    BlockKey k = set[i];
                    (axis == 0 ? k.x : axis == 1 ? k.y : k.z) = std::int32_t(c);
                    out.push_back(k);
                }
                return true;
            };
            for (++j; j < set.size() && line(set[j]) == l; ++j) {
                const std::int64_t a = along(set[j]);
                // Runs that overlap or just touch are joined, so no block is written twice. With r
                // = 1, keys 0 and 3 give -1..1 and 2..4, merged to -1..4; key 4 would start a new
                // run at 3.
                if (a - r <= to + 1) {
                    to = std::max(to, a + r);
                    continue;
                }
                if (!flush()) return std::nullopt;
                from = a - r;
                to = a + r;
            }
            if (!flush()) return std::nullopt;
            i = j;
        }
        set = std::move(out);
    }
    // The last pass left the keys ordered by y, x and then z, so they are sorted back into key
    // order.
    sort_unique(set);
    return set;
}

void shorter_diagonals(const std::vector<Vec3>& p, std::vector<mesh::Triangle>& tris) {
    // The pairs must arrive as (q0, q1, q2) and (q0, q2, q3), the layout the quad loop in
    // extract_raw writes. Each task touches only its own pair, so they can run in parallel.
    const std::size_t pairs = tris.size() / 2;
    tbb::parallel_for(std::size_t(0), pairs, [&](std::size_t i) {
        const mesh::Triangle t0 = tris[2 * i], t1 = tris[2 * i + 1];
        const std::uint32_t q0 = t0[0], q1 = t0[1], q2 = t0[2], q3 = t1[2];
        const Vec3 d02 = p[q0] - p[q2], d13 = p[q1] - p[q3];
        // Squared lengths order the same way as lengths, without a root. Both splits keep the
        // winding of q0 q1 q2 q3.
        if (dot(d02, d02) <= dot(d13, d13)) {
            tris[2 * i] = {q0, q1, q2};
            tris[2 * i + 1] = {q0, q2, q3};
        } else {
            tris[2 * i] = {q0, q1, q3};
            tris[2 * i + 1] = {q1, q2, q3};
        }
    });
}

// --- extraction -----------------------------------------------------------

mesh::Mesh extract_raw(const Field& field, float v) {
    std::vector<BlockKey> C = field.candidates(v);
    sort_unique(C);
    if (C.empty()) return mesh::Mesh();

    Samples S;
    // Replaces the default map before anything is sampled, with room for neighbours as well as
    // candidates.
    S.map = KeyMap(C.size() * 4);
    S.sample(field, C, v);

    // One ring of neighbours: blocks with a sign change join the candidates.
    std::vector<BlockKey> ring;
    for (const BlockKey& k : C)
        for (int i = 0; i < 27; ++i) {
            // Reads i as three base-3 digits, each less one: 0 gives (-1, -1, -1) and 13 gives the
            // block itself, which is already in the map and so skipped.
            const BlockKey n{k.x + i % 3 - 1, k.y + (i / 3) % 3 - 1, k.z + i / 9 - 1};
            if (!S.map.contains(n)) ring.push_back(n);
        }
    sort_unique(ring);
    {
        const std::size_t first = S.sample(field, ring, v);
        for (std::size_t i = 0; i < ring.size(); ++i) {
            bool in = false, out = false;
            // NaN fails both comparisons, so a block needs a real value on each side to join.
            for (float x : S.values[first + i]) {
                in = in || x < 0.0f;
                out = out || x >= 0.0f;
            }
            if (in && out) C.push_back(ring[i]);
        }
    }
    // Ring blocks were appended at the end. Sorting makes the vertex and triangle order follow the
    // keys; no repeats can arise, as ring keys were not among the candidates.
    std::sort(C.begin(), C.end(), key_less);

    // Halo: the +x, +y, +z neighbours whose first samples close the cells.
    std::vector<BlockKey> halo;
    for (const BlockKey& k : C)
        for (int i = 1; i < 8; ++i) {
            // The bits of i choose the axes to step along; 0 would be the block itself. Only the
            // positive side is needed because a cell spans from its own sample to the next one up.
            const BlockKey n{k.x + (i & 1), k.y + ((i >> 1) & 1), k.z + ((i >> 2) & 1)};
            if (!S.map.contains(n)) halo.push_back(n);
        }
    sort_unique(halo);
    S.sample(field, halo, v);

    // Vertices per block.
    struct BlockVerts {
        std::vector<Vec3> points;
        // Vertex number within this block for each cell, or NO_VERTEX; the block's entry in first
        // turns it into a mesh index.
        std::array<std::uint32_t, 512> cells;
    };
    std::vector<BlockVerts> verts(C.size());
    tbb::parallel_for(std::size_t(0), C.size(), [&](std::size_t bi) {
        const BlockKey k = C[bi];
        BlockVerts& out = verts[bi];
        out.cells.fill(NO_VERTEX);
        // The block's samples plus one layer from the positive neighbours, 9 per axis, so that the
        // cells at local 7 have all their corners. Starting from NaN makes a cell with an absent
        // corner yield no vertex.
        std::array<float, 729> s;
        s.fill(kNaN);
        for (int i = 0; i < 8; ++i) {
            const int ox = i & 1, oy = (i >> 1) & 1, oz = (i >> 2) & 1;
            const BlockValues* b = S.at({k.x + ox, k.y + oy, k.z + oz});
            if (!b) continue;
            // On an axis where the neighbour is offset, only its layer 0 is copied, into index 8.
            for (int z = 0; z < (oz ? 1 : 8); ++z)
                for (int y = 0; y < (oy ? 1 : 8); ++y)
                    for (int x = 0; x < (ox ? 1 : 8); ++x)
                        s[(z + 8 * oz) * 81 + (y + 8 * oy) * 9 + (x + 8 * ox)] = (*b)[z * 64 + y * 8 + x];
        }
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    float c[8];
                    bool nan = false, in = false, outside = false;
                    for (int i = 0; i < 8; ++i) {
                        // Corner i has its x offset in bit 0, y in bit 1 and z in bit 2, the
                        // numbering kEdges relies on.
                        c[i] = s[(z + ((i >> 2) & 1)) * 81 + (y + ((i >> 1) & 1)) * 9 + (x + (i & 1))];
                        nan = nan || std::isnan(c[i]);
                        in = in || c[i] < 0.0f;
                        outside = outside || c[i] >= 0.0f;
                    }
                    if (nan || !in || !outside) continue;
                    float sx = 0, sy = 0, sz = 0;
                    int n = 0;
                    for (const auto& e : kEdges) {
                        const float a = c[e[0]], b = c[e[1]];
                        if (below(a) == below(b)) continue;
                        // Where the linear interpolation reaches zero: a = -1 and b = 3 give 0.25.
                        // One end is negative and the other is not, so the divisor cannot be zero.
                        const float t = a / (a - b);
                        const float p0[3] = {float(e[0] & 1), float((e[0] >> 1) & 1), float((e[0] >> 2) & 1)};
                        const float p1[3] = {float(e[1] & 1), float((e[1] >> 1) & 1), float((e[1] >> 2) & 1)};
                        sx += p0[0] + t * (p1[0] - p0[0]);
                        sy += p0[1] + t * (p1[1] - p0[1]);
                        sz += p0[2] + t * (p1[2] - p0[2]);
                        ++n;
                    }
                    // The vertex is the mean of the crossings. A cell with both signs has at least
                    // one crossed edge, so n is not zero.
                    const float fn = float(n);
                    out.cells[z * 64 + y * 8 + x] = std::uint32_t(out.points.size());
                    out.points.push_back({(float(8 * k.x + x) + sx / fn) * v, (float(8 * k.y + y) + sy / fn) * v,
                                          (float(8 * k.z + z) + sz / fn) * v});
                }
    });

    // Numbering.
    std::vector<std::uint32_t> first(C.size());
    std::size_t total = 0;
    KeyMap vmap(C.size());
    for (std::size_t i = 0; i < C.size(); ++i) {
        // Running sum of the vertices before each block: counts 3, 0, 5 give 0, 3, 3. It matches
        // positions because both follow the order of C.
        first[i] = std::uint32_t(total);
        total += verts[i].points.size();
        vmap.insert(C[i], std::uint32_t(i));
    }
    std::vector<Vec3> positions;
    positions.reserve(total);
    for (const BlockVerts& b : verts) positions.insert(positions.end(), b.points.begin(), b.points.end());

    // Quads, one per lattice edge with a sign change.
    std::vector<std::vector<mesh::Triangle>> quads(C.size());
    tbb::parallel_for(std::size_t(0), C.size(), [&](std::size_t bi) {
        const BlockKey k = C[bi];
        // The lookup always succeeds, as every block in C has been sampled.
        const BlockValues& own = S.values[S.map.find(k)];
        auto& out = quads[bi];
        // Mesh index of the vertex in the cell whose lowest corner is this global sample, or
        // NO_VERTEX. X = -1 falls in block -1 at local 7.
        auto vertex = [&](std::int32_t X, std::int32_t Y, std::int32_t Z) -> std::uint32_t {
            const BlockKey b{floor_div8(X), floor_div8(Y), floor_div8(Z)};
            const std::uint32_t i = vmap.find(b);
            if (i == NO_VERTEX) return NO_VERTEX;
            const std::uint32_t c = verts[i].cells[(Z - 8 * b.z) * 64 + (Y - 8 * b.y) * 8 + (X - 8 * b.x)];
            return c == NO_VERTEX ? NO_VERTEX : first[i] + c;
        };
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const float a = own[z * 64 + y * 8 + x];
                    const std::int32_t s[3] = {8 * k.x + x, 8 * k.y + y, 8 * k.z + z};
                    const int local[3] = {x, y, z};
                    for (int m = 0; m < 3; ++m) {
                        float b;
                        // Inside the block the next sample is a fixed stride away; from local 7 it
                        // lies in the neighbouring block.
                        if (local[m] < 7) {
                            const int step = m == 0 ? 1 : (m == 1 ? 8 : 64);
                            b = own[z * 64 + y * 8 + x + step];
                        } else {
                            std::int32_t t[3] = {s[0], s[1], s[2]};
                            ++t[m];
                            const BlockKey nb{floor_div8(t[0]), floor_div8(t[1]), floor_div8(t[2])};
                            const BlockValues* vals = S.at(nb);
                            if (!vals) continue;
                            b = (*vals)[(t[2] - 8 * nb.z) * 64 + (t[1] - 8 * nb.y) * 8 + (t[0] - 8 * nb.x)];
                        }
                        if (below(a) == below(b)) continue;
                        // Taking the other two axes in cyclic order gives the four cells the same
                        // turning sense about the edge for x, y and z, so one winding rule serves
                        // all three.
                        const int ea = (m + 1) % 3, eb = (m + 2) % 3;
                        std::int32_t pa[3] = {s[0], s[1], s[2]}, pb[3] = {s[0], s[1], s[2]},
                                     pab[3] = {s[0], s[1], s[2]};
                        --pa[ea];
                        --pb[eb];
                        --pab[ea];
                        --pab[eb];
                        // A, B, Cv and D are the cells around the edge, in counterclockwise order
                        // seen from its positive end. For an edge along z they lie at (-1, -1),
                        // (0, -1), (0, 0) and (-1, 0) in x and y.
                        const std::uint32_t A = vertex(pab[0], pab[1], pab[2]);
                        const std::uint32_t B = vertex(pb[0], pb[1], pb[2]);
                        const std::uint32_t Cv = vertex(s[0], s[1], s[2]);
                        const std::uint32_t D = vertex(pa[0], pa[1], pa[2]);
                        // A quad needs all four vertices. One is absent where a cell has a NaN
                        // corner or lies in a block outside C.
                        if (A == NO_VERTEX || B == NO_VERTEX || Cv == NO_VERTEX || D == NO_VERTEX) continue;
                        // When the lower sample is inside, the surface faces the positive axis and
                        // A B Cv D already turns that way; otherwise the order is reversed so that
                        // the normal still points outwards.
                        if (below(a)) {
                            out.push_back({A, B, Cv});
                            out.push_back({A, Cv, D});
                        } else {
                            out.push_back({D, Cv, B});
                            out.push_back({D, B, A});
                        }
                    }
                }
    });
    std::size_t tcount = 0;
    for (const auto& q : quads) tcount += q.size();
    std::vector<mesh::Triangle> triangles;
    triangles.reserve(tcount);
    for (const auto& q : quads) triangles.insert(triangles.end(), q.begin(), q.end());
    // Each quad was pushed as two consecutive triangles and the lists were joined whole, so the
    // pairing this call depends on still holds.
    shorter_diagonals(positions, triangles);
    return mesh::Mesh(std::move(positions), std::move(triangles));
}

mesh::Mesh extract(const Field& field, float v) {
    mesh::Mesh m = extract_raw(field, v);
    if (m.triangles.empty()) return m;
    m.drop_doubled();
    m.split_pinches();
    // At most four rounds, ending early once a round neither cuts nor fills. split_pinches runs
    // again after each round that changed something.
    for (int round = 0; round < 4; ++round) {
        const std::size_t c = m.cut_nonmanifold();
        const std::size_t f = m.fill_holes(200);
        if (c == 0 && f == 0) break;
        m.split_pinches();
    }
    // Runs however the loop ended, with a larger argument than the 200 used in the rounds.
    m.fill_holes(400);
    return m;
}

}  // namespace vorlik_sculpt::voxel
