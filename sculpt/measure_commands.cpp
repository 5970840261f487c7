// Measuring and relief commands: info, thickness and relief.
#include "sculpt/accel.h"
#include "sculpt/analysis.h"
#include "sculpt/command_handlers.h"
#include "sculpt/relief.h"
#include "sculpt/thickness.h"

#include "sculpt/index_table.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorlik_sculpt {

namespace analysis {

// Casts a ray inward from every step-th vertex, against its normal, and keeps the distance of a
// hit within min. Rays run in parallel, each filling its own slot of t, where NaN means no hit; a
// serial pass then gathers the hits, so spots come out in ascending vertex order whatever the
// scheduling.
ThinSpots thin_spots(const mesh::Mesh& mesh, std::uint64_t samples, float min) {
    ThinSpots out;
    const std::uint32_t V = std::uint32_t(mesh.vertex_count());
    // The stride rounds down, so more vertices than asked may be tested: 20000 vertices with 6000
    // samples give step 3 and 6667 rays. The inner max avoids a division by zero, the outer one a
    // zero stride on small meshes.
    const std::uint32_t step = std::max<std::uint32_t>(std::uint32_t(V / std::max<std::uint64_t>(samples, 1)), 1u);
    const auto grid = accel::TriGrid::build(mesh);
    if (!grid) return out;
    const std::size_t tested = (std::size_t(V) + step - 1) / step;
    const accel::TriPackets packets(*grid, mesh);
    std::vector<float> t(tested, std::numeric_limits<float>::quiet_NaN());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tested, 256), [&](const auto& range) {
        for (std::size_t k = range.begin(); k != range.end(); ++k) {
            const std::uint32_t i = std::uint32_t(k * step);
            const Vec3 P = mesh.positions[i], N = i < mesh.normals.size() ? mesh.normals[i] : Vec3(0, 0, 1);
            // The origin is sunk 0.0001 along the ray and triangles touching vertex i are refused,
            // or the surface the ray leaves from could count as the opposite wall.
            const auto hit = packets.raycast(P - N * 0.0001f, -N, min, [&](std::uint32_t tri) {
                const auto& c = mesh.triangles[tri];
                return c[0] != i && c[1] != i && c[2] != i;
            });
            if (hit && hit->t > 0.0f && hit->t <= min) t[k] = hit->t;
        }
    });
    for (std::size_t k = 0; k < tested; ++k)
        if (!std::isnan(t[k])) out.spots.push_back({std::uint32_t(k * step), t[k]});
    out.tested = tested;
    return out;
}

}  // namespace analysis

namespace commands::handlers {

// Reports every object when "all" is true, or when no object is named and none is active; an empty
// document then gives an empty list, not a failure. Otherwise target picks the object and its
// failure is passed on.
Outcome<json> info(doc::Document& document, const json& command) {
    const auto all = command.find("all");
    const bool every = (all != command.end() && all->is_boolean() && all->get<bool>()) ||
                       (!command.contains("object") && !document.active);
    if (every) {
        json list = json::array();
        for (std::size_t i = 0; i < document.objects.size(); ++i) list.push_back(report(document, i));
        return json{{"objects", std::move(list)}};
    }
    const auto index = target(document, command);
    if (!index) return index.failure();
    return report(document, *index);
}

// Runs thin_spots on one object, optionally paints the mask around the spots found, and replies
// with counts and the thinnest places. The mesh is opened for change only when "mask" is true and
// there is a spot to mark.
Outcome<json> thickness(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    const float min = num(command, "min").value_or(0.6f);
    float samples = num(command, "samples").value_or(6000.0f);
    // NaN is replaced before the clamp, which would let it through to an integer conversion with
    // no defined result.
    samples = std::clamp(std::isnan(samples) ? 6000.0f : samples, 10.0f, 1000000.0f);
    const mesh::Mesh& m = document.objects[*index]->mesh;
    const analysis::ThinSpots found = analysis::thin_spots(m, std::uint64_t(samples), min);
    const auto mask = command.find("mask");
    if (mask != command.end() && mask->is_boolean() && mask->get<bool>() && !found.spots.empty()) {
        doc::Object& object = document.object_mut(*index);
        mesh::Mesh& mm = object.mesh;
        mm.pad_vertex_lists();
        const float r = 4.0f * mm.mean_edge();
        const float r2 = r * r;
        // Spots binned in cells of side r, sorted by cell and found through
        // a table of the cells: each vertex looks at the 27 cells round its
        // own (its own first) and stops at the first spot nearer than r.
        const float cell = r > 0.0f ? r : 1.0f;
        // Packs three cell indices into 21 bits each, offset by 2^20 so that negative ones stay
        // positive: cell -1 becomes 1048575. Indices beyond that range wrap, and far cells may
        // then share a key, which adds no false marks because the distance test decides.
        auto key_of = [&](Vec3 p, int dx, int dy, int dz) {
            const auto c = [&](float x, int d) { return std::uint64_t(std::int64_t(std::floor(x / cell)) + d + (1ll << 20)) & 0x1FFFFF; };
            return (c(p.x, dx) << 42) | (c(p.y, dy) << 21) | c(p.z, dz);
        };
        const std::size_t S = found.spots.size();
        std::vector<std::pair<std::uint64_t, std::uint32_t>> bins(S);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, S, 4096), [&](const auto& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                const std::uint32_t v = found.spots[i].first;
                bins[i] = {key_of(mm.positions[v], 0, 0, 0), v};
            }
        });
        tbb::parallel_sort(bins.begin(), bins.end());
        std::vector<Vec3> at(S);  // the spots' positions in bin order
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, S, 4096), [&](const auto& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) at[i] = mm.positions[bins[i].second];
        });
        std::vector<std::uint32_t> cell_start;  // bins of cell c: cell_start[c] up to cell_start[c + 1]
        for (std::size_t i = 0; i < S; ++i)
            if (i == 0 || bins[i].first != bins[i - 1].first) cell_start.push_back(std::uint32_t(i));
        const std::size_t cells = cell_start.size();
        // The closing entry gives the last cell an end, so cell_start[c + 1] can be read for it
        // too.
        cell_start.push_back(std::uint32_t(S));
        // A power of two lets the mask in slot_of stand in for a remainder, and having at least
        // twice as many slots as cells leaves empty ones to end every probe: 20 cells get 64
        // slots.
        std::size_t slots = 16;
        while (slots < 2 * cells) slots *= 2;
        constexpr std::uint32_t empty = 0xFFFFFFFFu;
        std::vector<std::uint32_t> table(slots, empty);
        auto slot_of = [&](std::uint64_t k) { return std::size_t(mesh::detail::mix64(k)) & (slots - 1); };
        for (std::uint32_t c = 0; c < cells; ++c) {
            std::size_t i = slot_of(bins[cell_start[c]].first);
            while (table[i] != empty) i = (i + 1) & (slots - 1);
            table[i] = c;
        }
        // Tasks only read the bins and table, and each writes just its own vertices' mask entries.
        // Vertices out of reach keep the mask they had.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, mm.positions.size(), 1024), [&](const auto& range) {
            for (std::size_t v = range.begin(); v != range.end(); ++v) {
                const Vec3 p = mm.positions[v];
                bool near = false;
                for (int n = 0; n < 27 && !near; ++n) {
                    // A cell is r wide, so a spot nearer than r lies at most one cell away on each
                    // axis. At n = 0, d is 13, which decodes to offsets 0, 0, 0.
                    const int d = (n + 13) % 27;  // the vertex's own cell first
                    const std::uint64_t key = key_of(p, d % 3 - 1, (d / 3) % 3 - 1, d / 9 - 1);
                    std::size_t i = slot_of(key);
                    while (table[i] != empty && bins[cell_start[table[i]]].first != key) i = (i + 1) & (slots - 1);
                    if (table[i] == empty) continue;
                    for (std::uint32_t b = cell_start[table[i]]; b < cell_start[table[i] + 1] && !near; ++b) {
                        const Vec3 e = p - at[b];
                        near = dot(e, e) < r2;
                    }
                }
                if (near) mm.mask[v] = 1.0f;
            }
        });
    }
    std::vector<std::pair<std::uint32_t, float>> worst = found.spots;
    // Thinnest first; the stable sort leaves equal thicknesses in vertex order, so ties at the cut
    // to twelve fall the same way each time.
    std::stable_sort(worst.begin(), worst.end(), [](const auto& a, const auto& b) {
        auto key = [](float x) {
            std::int32_t i;
            std::memcpy(&i, &x, 4);
            return i < 0 ? i ^ 0x7FFFFFFF : i;  // IEEE total order
        };
        return key(a.second) < key(b.second);
    });
    if (worst.size() > 12) worst.resize(12);
    json list = json::array();
    const mesh::Mesh& now = document.objects[*index]->mesh;
    for (const auto& [v, t] : worst) list.push_back({{"point", r3(now.positions[v])}, {"thickness", analysis::round_to(t, 3)}});
    // Without spots the reply carries null here, not a zero thickness.
    json thinnest = nullptr;
    if (!found.spots.empty()) {
        float lo = found.spots[0].second;
        for (const auto& s : found.spots) lo = std::min(lo, s.second);
        thinnest = analysis::round_to(lo, 3);
    }
    const double fraction =
        found.tested == 0 ? 0.0 : analysis::round_to(float(double(found.spots.size()) / double(found.tested)), 3);
    return json{{"object", document.objects[*index]->name},
                {"min_mm", double(min)},
                {"tested", found.tested},
                {"thin", std::uint64_t(found.spots.size())},
                {"thin_fraction", fraction},
                {"thinnest_mm", thinnest},
                {"worst", std::move(list)}};
}

// Builds a relief of one object as a new object: choose the voxel size, make the field from the
// view and settings, extract a mesh and add it. The failures here all return before add_built, so
// none of them leaves a new object behind.
Outcome<json> relief(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    const mesh::Mesh& m = document.objects[*index]->mesh;
    const auto box = m.bounds();
    if (!box) return Failure{"the object is empty"};
    const Vec3 size = box->max - box->min;
    Outcome<float> v = Failure{""};
    if (command.contains("voxel")) {
        v = voxel_for(command, size);
    } else {
        // The default voxel is the mean edge, but no finer than 1/1200 of the longest side: a 240
        // mm object asks for at least 0.2 mm. It goes through voxel_for just as a given size does.
        const float largest = std::max(size.x, std::max(size.y, size.z));
        v = voxel_for(json{{"voxel", std::max(m.mean_edge(), largest / 1200.0f)}}, size);
    }
    if (!v) return v.failure();
    relief::Settings st;
    st.depth = num(command, "depth").value_or(1.5f);
    // An absent base means 0.6, a negative one is raised to 0, and one that num gives no value for
    // also counts as 0.
    st.base = command.contains("base") ? (num(command, "base") ? std::max(*num(command, "base"), 0.0f) : 0.0f) : 0.6f;
    st.compress = num(command, "compress").value_or(4.0f);
    st.voxel = *v;
    const std::string view = text(command, "view").value_or("front");
    auto made = relief::Relief::make(m, view, st);
    if (auto* message = std::get_if<std::string>(&made)) return Failure{*message};
    mesh::Mesh result = voxel::extract(std::get<relief::Relief>(made), *v);
    if (result.triangles.empty()) return Failure{"the relief came out empty"};
    const std::string name = named(command, document.objects[*index]->name + " relief");
    const std::size_t added = add_built(document, name, std::move(result), *v);
    json reply = report(document, added);
    reply["voxel"] = f32_json(*v);
    return reply;
}

}  // namespace commands::handlers

}  // namespace vorlik_sculpt
