// Edge splitting. One pass walks the triangles in order, gives every
// qualifying edge one new vertex (numbered as edges are first met), then
// rebuilds the triangle list in its old order, so the result never depends
// on the map's order.
#include "sculpt/refine.h"

#include "kernel/base/large_buffer.h"

#include <cmath>
#include <vector>

namespace vorlik_sculpt::refine {

namespace {

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
    return a < b ? (std::uint64_t(a) << 32 | b) : (std::uint64_t(b) << 32 | a);
}

float dist2(Vec3 a, Vec3 b) { return dot(a - b, a - b); }

constexpr std::uint32_t kNone = 0xffffffffu;

// Edge -> new vertex, open addressing; sized once per pass for every edge
// the triangles could hold, so it never grows. Key and value share a slot
// (one cache line read per probe), and the table lies in huge pages where
// the system gives them.
class EdgeMap {
public:
    void reset(std::size_t most) {
        std::size_t cap = 16;
        while (cap < 2 * most) cap <<= 1;
        if (slots_.size() != cap) {
            slots_ = {};
            gw::reserveLarge(slots_, cap);
        }
        slots_.assign(cap, Slot{kEmpty, 0});
        mask_ = cap - 1;
        size_ = 0;
    }
    // The slot of the key: its value when present, else where it goes.
    std::size_t slot(std::uint64_t key) const {
        std::size_t i = std::size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
        while (slots_[i].key != kEmpty && slots_[i].key != key) i = (i + 1) & mask_;
        return i;
    }
    bool used(std::size_t i) const { return slots_[i].key != kEmpty; }
    std::uint32_t value(std::size_t i) const { return slots_[i].value; }
    void put(std::size_t i, std::uint64_t key, std::uint32_t value) {
        slots_[i] = Slot{key, value};
        ++size_;
    }
    std::size_t size() const { return size_; }

private:
    static constexpr std::uint64_t kEmpty = ~0ull;
    struct Slot {
        std::uint64_t key;
        std::uint32_t value;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

// Appends the pieces of triangle (a, b, c) with the new vertices on its
// split edges (kNone where not split).
void pieces(const std::vector<Vec3>& p, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t ab,
            std::uint32_t bc, std::uint32_t ca, std::vector<mesh::Triangle>& out) {
    const int mask = (ab != kNone) | (bc != kNone) << 1 | (ca != kNone) << 2;
    switch (mask) {
        case 0: out.push_back({a, b, c}); break;
        case 1: out.push_back({a, ab, c}); out.push_back({ab, b, c}); break;
        case 2: out.push_back({b, bc, a}); out.push_back({bc, c, a}); break;
        case 4: out.push_back({c, ca, b}); out.push_back({ca, a, b}); break;
        case 3:
            out.push_back({ab, b, bc});
            if (dist2(p[a], p[bc]) <= dist2(p[ab], p[c])) {
                out.push_back({a, ab, bc}); out.push_back({a, bc, c});
            } else {
                out.push_back({a, ab, c}); out.push_back({ab, bc, c});
            }
            break;
        case 6:
            out.push_back({bc, c, ca});
            if (dist2(p[b], p[ca]) <= dist2(p[bc], p[a])) {
                out.push_back({b, bc, ca}); out.push_back({b, ca, a});
            } else {
                out.push_back({b, bc, a}); out.push_back({bc, ca, a});
            }
            break;
        case 5:
            out.push_back({ca, a, ab});
            if (dist2(p[c], p[ab]) <= dist2(p[ca], p[b])) {
                out.push_back({c, ca, ab}); out.push_back({c, ab, b});
            } else {
                out.push_back({c, ca, b}); out.push_back({ca, ab, b});
            }
            break;
        default:
            out.push_back({a, ab, ca}); out.push_back({ab, b, bc});
            out.push_back({ca, bc, c}); out.push_back({ab, bc, ca});
    }
}

}  // namespace

Refined refine(mesh::Mesh& m, const std::optional<Region>& region, unsigned passes, float target,
               std::uint64_t max_triangles) {
    Refined result;
    const unsigned P = passes < 1 ? 1 : passes;
    m.pad_vertex_lists();
    EdgeMap made;
    std::vector<std::uint32_t> split_at;  // per triangle edge: the new vertex, or none
    for (unsigned pass = 0; pass < P; ++pass) {
        if (m.triangles.empty()) break;
        const std::size_t tc = m.triangles.size();
        made.reset(3 * tc);
        gw::reserveLarge(split_at, 3 * tc);
        split_at.assign(3 * tc, kNone);
        const std::size_t old_vertices = m.positions.size();
        // Room for a vertex on every distinct edge (at most 3 per triangle,
        // half that on a closed mesh) without regrowing mid-pass.
        gw::reserveLarge(m.positions, old_vertices + 3 * tc / 2);
        gw::reserveLarge(m.normals, old_vertices + 3 * tc / 2);
        gw::reserveLarge(m.mask, old_vertices + 3 * tc / 2);
        std::uint64_t extra = 0;  // pieces beyond one per triangle
        for (std::size_t ti = 0; ti < tc; ++ti) {
            const mesh::Triangle t = m.triangles[ti];
            for (int e = 0; e < 3; ++e) {
                const std::uint32_t a = t[e], b = t[(e + 1) % 3];
                const std::uint64_t key = edge_key(a, b);
                const std::size_t slot = made.slot(key);
                if (made.used(slot)) {
                    split_at[3 * ti + e] = made.value(slot);
                    ++extra;
                    continue;
                }
                if (!splits(m, region, target, a, b)) continue;
                const Vec3 pa = m.positions[a], pb = m.positions[b];
                const Vec3 mid = (pa + pb) * 0.5f;
                const Vec3 na = m.normals[a], nb = m.normals[b];
                const float da = dot(mid - pa, na), db = dot(mid - pb, nb);
                const Vec3 pos = mid * 0.25f + ((mid - na * da) + (mid - nb * db)) * 0.375f;
                const Vec3 sum = na + nb;
                const float inv = 1.0f / length(sum);
                const Vec3 normal = std::isfinite(inv) && inv > 0.0f ? sum * inv : na;
                const float mk = (m.mask[a] + m.mask[b]) * 0.5f;
                const auto fresh = std::uint32_t(m.positions.size());
                made.put(slot, key, fresh);
                split_at[3 * ti + e] = fresh;
                ++extra;
                m.positions.push_back(pos);
                m.normals.push_back(normal);
                m.mask.push_back(mk);
            }
        }
        if (made.size() == 0) break;
        if (std::uint64_t(tc) + extra > max_triangles) {
            m.positions.resize(old_vertices);
            m.normals.resize(old_vertices);
            m.mask.resize(old_vertices);
            result.capped = true;
            break;
        }
        std::vector<mesh::Triangle> next;
        gw::reserveLarge(next, tc + extra);
        for (std::size_t ti = 0; ti < tc; ++ti) {
            const mesh::Triangle& t = m.triangles[ti];
            pieces(m.positions, t[0], t[1], t[2], split_at[3 * ti], split_at[3 * ti + 1], split_at[3 * ti + 2], next);
        }
        m.triangles = std::move(next);
        m.topology_cache.reset();
        result.split += made.size();
    }
    if (result.split > 0) m.update_normals();
    return result;
}

Refined subdivide(mesh::Mesh& m, unsigned levels, std::uint64_t max_triangles) {
    Refined total;
    for (unsigned level = 0; level < levels; ++level) {
        const Refined one = refine(m, std::nullopt, 1, 0.0f, max_triangles);
        total.split += one.split;
        if (one.capped) {
            total.capped = true;
            break;
        }
    }
    return total;
}

}  // namespace vorlik_sculpt::refine
