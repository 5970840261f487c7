/*
 * Measures a triangle mesh and removes its small loose pieces. Area and signed volume come from
 * one parallel pass over the triangles, open and non-manifold edges from an edge tally, and pieces
 * from a union-find over shared vertex indices. The full measurement combines all three and is
 * turned into rounded JSON with weights per material, while the shorter one skips bounds, pieces
 * and mean edge. Piece removal builds on the same labels. Corner indices are checked before any of
 * these passes use them to index vertex data.
 */
#include "sculpt/analysis.h"

#include "sculpt/edge_counts.h"
#include "sculpt/fatal.h"
#include "sculpt/large.h"

#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vorlik_sculpt::analysis {

// Each key becomes a field name in the weights object of the JSON, so a repeated key would
// overwrite the earlier weight.
const std::array<Material, 17> MATERIALS = {{
    {"24k_yellow", "24k yellow gold", 19.32f},
    {"22k_yellow", "22k yellow gold", 17.8f},
    {"18k_yellow", "18k yellow gold", 15.5f},
    {"18k_white", "18k white gold", 14.7f},
    {"18k_rose", "18k rose gold", 15.1f},
    {"14k_yellow", "14k yellow gold", 13.1f},
    {"14k_white", "14k white gold", 12.6f},
    {"14k_rose", "14k rose gold", 13.0f},
    {"10k_yellow", "10k yellow gold", 11.6f},
    {"10k_white", "10k white gold", 11.1f},
    {"silver_925", "sterling silver 925", 10.36f},
    {"platinum_950", "platinum 950", 20.7f},
    {"palladium_950", "palladium 950", 12.0f},
    {"brass", "brass", 8.5f},
    {"bronze", "bronze", 8.8f},
    {"castable_resin", "castable resin", 1.1f},
    {"casting_wax", "casting wax", 0.95f},
}};

// Scales by a power of ten, rounds, and scales back: 0.125 to 2 places becomes 12.5, then 13, then
// 0.13.
double round_to(float value, int places) {
    double scale = 1.0;
    for (int i = 0; i < places; ++i) scale *= 10.0;
    return std::round(static_cast<double>(value) * scale) / scale;
}

nlohmann::json Stats::to_json() const {
    const auto triple = [](Vec3 v, int places) {
        return nlohmann::json::array({round_to(v.x, places), round_to(v.y, places), round_to(v.z, places)});
    };
    nlohmann::json weights = nlohmann::json::object();
    // 1000 mm^3 make 1 cm^3, and the sign is dropped so that an inside-out mesh still weighs a
    // positive amount. For example, -500 mm^3 of sterling silver gives 0.5 * 10.36 = 5.18 g.
    const float cm3 = std::fabs(volume) / 1000.0f;
    for (const Material& m : MATERIALS) weights[std::string(m.key)] = round_to(cm3 * m.density, 2);
    nlohmann::json j = nlohmann::json::object();
    j["vertices"] = vertex_count;
    j["triangles"] = triangle_count;
    j["size_mm"] = triple(bounds_max - bounds_min, 2);
    j["bounds_min"] = triple(bounds_min, 3);
    j["bounds_max"] = triple(bounds_max, 3);
    j["area_mm2"] = round_to(area, 2);
    j["volume_mm3"] = round_to(volume, 2);
    j["closed"] = closed();
    j["boundary_edges"] = boundary_edge_count;
    j["nonmanifold_edges"] = nonmanifold_edge_count;
    j["shells"] = shell_count;
    j["mean_edge_mm"] = round_to(mean_edge, 3);
    j["weight_grams"] = std::move(weights);
    return j;
}

namespace {

// Held in double so that many small terms add up with little loss. volume6 is six times the signed
// volume; callers divide once at the end.
struct Sums {
    double area = 0.0;
    double volume6 = 0.0;
};

// A fixed grain with the deterministic reduce splits the triangles the same
// way on any number of threads, so area and volume keep their bits.
constexpr std::size_t SUM_GRAIN = 8192;

Sums area_and_volume(const mesh::Mesh& m) {
    const auto& p = m.positions;
    const auto& tris = m.triangles;
    return tbb::parallel_deterministic_reduce(
        tbb::blocked_range<std::size_t>(0, tris.size(), SUM_GRAIN), Sums{},
        [&](const tbb::blocked_range<std::size_t>& r, Sums acc) {
            for (std::size_t t = r.begin(); t != r.end(); ++t) {
                const Vec3 A = p[tris[t][0]], B = p[tris[t][1]], C = p[tris[t][2]];
                acc.area += length(cross(B - A, C - A)) / 2.0f;
                // Six times the signed volume of the tetrahedron from the origin to this triangle.
                // Over a closed, consistently wound surface the parts outside the solid cancel, so
                // the origin may lie anywhere.
                acc.volume6 += dot(A, cross(B, C));
            }
            return acc;
        },
        [](Sums a, const Sums& b) { return Sums{a.area + b.area, a.volume6 + b.volume6}; });
}

void check_corners(const mesh::Mesh& m) {
    const std::size_t vc = m.positions.size();
    for (const mesh::Triangle& t : m.triangles)
        if (t[0] >= vc || t[1] >= vc || t[2] >= vc) programming_error("triangle corner beyond the vertex list");
}

}  // namespace

Stats stats(const mesh::Mesh& m) {
    check_corners(m);
    Stats s;
    s.vertex_count = m.positions.size();
    s.triangle_count = m.triangles.size();
    // A mesh without bounds leaves both corners at their defaults.
    if (const auto b = m.bounds()) {
        s.bounds_min = b->min;
        s.bounds_max = b->max;
    }
    const Sums sums = area_and_volume(m);
    s.area = static_cast<float>(sums.area);
    s.volume = static_cast<float>(sums.volume6 / 6.0);
    const mesh::EdgeCounts::Tally tally = mesh::EdgeCounts(m.positions.size(), m.triangles).tally();
    s.boundary_edge_count = tally.boundary;
    s.nonmanifold_edge_count = tally.nonmanifold;
    s.shell_count = shells(m).count;
    s.mean_edge = m.mean_edge();
    return s;
}

VolumeAndClosed volume_and_closed(const mesh::Mesh& m) {
    check_corners(m);
    const Sums sums = area_and_volume(m);
    const mesh::EdgeCounts::Tally tally = mesh::EdgeCounts(m.positions.size(), m.triangles).tally();
    // Only the three fields that closed() reads are filled in. If closed() comes to depend on
    // another field, it must be set here too.
    Stats s;
    s.triangle_count = m.triangles.size();
    s.boundary_edge_count = tally.boundary;
    s.nonmanifold_edge_count = tally.nonmanifold;
    return {static_cast<float>(sums.volume6 / 6.0), s.closed()};
}

// Pieces join through shared vertex indices, so touching at one shared vertex is enough, while
// vertices at equal positions with different indices stay apart.
ShellLabels shells(const mesh::Mesh& m) {
    check_corners(m);
    const std::size_t vc = m.positions.size();
    std::vector<std::uint32_t> parent = vorlik_sculpt::detail::large<std::uint32_t>(vc);
    for (std::size_t i = 0; i < vc; ++i) parent[i] = static_cast<std::uint32_t>(i);
    const auto root = [&](std::uint32_t i) {
        while (parent[i] != i) {
            // Points each visited vertex at its grandparent, which keeps later searches short.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    std::vector<char> used = vorlik_sculpt::detail::large<char>(vc, 0);
    for (const mesh::Triangle& t : m.triangles) {
        const std::uint32_t ra = root(t[0]);
        const std::uint32_t rb = root(t[1]);
        if (rb != ra) parent[rb] = ra;
        // Looked up after the first union, so that it sees a root that union has just changed; ra
        // is still a root here.
        const std::uint32_t rc = root(t[2]);
        if (rc != ra) parent[rc] = ra;
        used[t[0]] = used[t[1]] = used[t[2]] = 1;
    }
    ShellLabels out;
    out.labels = vorlik_sculpt::detail::large<std::uint32_t>(vc, NO_SHELL);
    // Label of each root, indexed by the root itself.
    std::vector<std::uint32_t> label_of = vorlik_sculpt::detail::large<std::uint32_t>(vc, NO_SHELL);
    // Going by vertex index makes the numbering independent of triangle order: triangles (3,4,5)
    // then (0,1,2) give label 0 to vertices 0-2 and label 1 to 3-5.
    for (std::size_t v = 0; v < vc; ++v) {
        if (!used[v]) continue;
        const std::uint32_t r = root(static_cast<std::uint32_t>(v));
        if (label_of[r] == NO_SHELL) label_of[r] = static_cast<std::uint32_t>(out.count++);
        out.labels[v] = label_of[r];
    }
    return out;
}

// The mesh is replaced only at the end, so both early returns leave it untouched.
std::size_t drop_crumbs(mesh::Mesh& m, float fraction) {
    const ShellLabels pieces = shells(m);
    if (pieces.count < 2) return 0;
    std::vector<float> volume(pieces.count, 0.0f);
    for (const mesh::Triangle& t : m.triangles) {
        const Vec3 A = m.positions[t[0]], B = m.positions[t[1]], C = m.positions[t[2]];
        // All three corners carry the same label, so the first one identifies the piece.
        volume[pieces.labels[t[0]]] += dot(A, cross(B, C)) / 6.0f;
    }
    float largest = 0.0f;
    for (float v : volume) largest = std::max(largest, std::fabs(v));
    const float threshold = fraction * largest;
    std::vector<char> survives(pieces.count);
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < pieces.count; ++i) {
        // Compared by size without sign, so inverted pieces are judged alike. With fraction 0.01
        // and a largest piece of 500 mm^3, one of 5 stays and one of 4.9 goes. If every volume is
        // zero, nothing is dropped.
        survives[i] = std::fabs(volume[i]) >= threshold;
        dropped += !survives[i];
    }
    if (dropped == 0) return 0;
    std::vector<mesh::Triangle> kept;
    for (const mesh::Triangle& t : m.triangles)
        if (survives[pieces.labels[t[0]]]) kept.push_back(t);
    mesh::Mesh rebuilt(m.positions, std::move(kept));
    // The kept triangles still use the old vertex indices, so the mask must be copied while it
    // matches the full position list, before compact() runs.
    rebuilt.mask = m.mask;
    rebuilt.compact();
    rebuilt.pad_vertex_lists();
    m = std::move(rebuilt);
    return dropped;
}

}  // namespace vorlik_sculpt::analysis
