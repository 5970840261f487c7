#include <epoxy/gl.h>

#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "render/closed_mesh.h"
#include "render/materials.h"
#include "render/passes.h"
#include "render/proxy.h"
#include "render/renderer.h"

namespace vorlik_render {

namespace {

using vorlik_engine::MaterialKind;
using vorlik_engine::SceneObject;

// The gem code 1 is also what update_scene tests for when it hands out facet offsets, so the two
// must change together.
std::uint32_t kind_code(MaterialKind k) {
    return k == MaterialKind::Metal ? 0u : k == MaterialKind::Gem ? 1u : 2u;
}

// The first point becomes both corners, so an empty optional means that nothing has been seen yet,
// not a box at the origin.
void widen(std::optional<Box>& box, const std::array<double, 3>& p) {
    if (!box) box = Box{p, p};
    for (int a = 0; a < 3; ++a) {
        box->min[a] = std::min(box->min[a], p[a]);
        box->max[a] = std::max(box->max[a], p[a]);
    }
}

// Copies the bits rather than converting the number: a float holds whole numbers exactly only up
// to 2^24, while the bits keep all 32. Slot 1 thus becomes the float whose bits are 0x00000001, to
// be read back as an integer.
float slot_bits(std::uint64_t index) {
    const std::uint32_t slot = std::uint32_t(index);
    float f;
    std::memcpy(&f, &slot, 4);
    return f;
}

// The parts that share one mesh name. `instances` and `hidden` run in parallel: entry i of both is
// the same part, so they must grow together.
struct Group {
    std::string name;
    std::vector<InstanceU> instances;
    std::vector<bool> hidden;
};

}  // namespace

std::optional<vorlik_engine::MeshData> coarse_stand_in(const vorlik_engine::MeshView& mesh) {
    const std::size_t triangles = mesh.indices.size() / 3;
    if (triangles < COARSE_LEAST_TRIANGLES || mesh.positions.size() < 9 || !gems::mesh_is_sound(mesh)) return {};
    const double radius = half_diagonal(mesh.min, mesh.max);
    // Written as a negated comparison so that a NaN radius is refused along with zero; either
    // would leave the grid without a usable cell width.
    if (!(radius > 0) || !std::isfinite(radius)) return {};
    proxy::Clustering grid({mesh.min[0], mesh.min[1], mesh.min[2]}, radius * COARSE_CELL);
    grid.add(mesh.positions, mesh.indices, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // Smooth where the few faces meet at gentle angles, as a bead's are.
    proxy::Soup soup = proxy::creased(grid.result(), 60.0);
    // Of 100 triangles, a result of 50 is kept and one of 51 is refused.
    if (soup.indices.empty() || soup.indices.size() / 3 * 2 > triangles) return {};
    // Each merged vertex is moved onto the mesh's vertex nearest to it and
    // takes the normal found there that turns least from its own: a
    // cell's mean lies inside a rounded part, and so many small parts a
    // little thinner would show (a pavé's beads shrinking would bare its
    // stones), and their shade is the full mesh's.
    const std::size_t vertices = mesh.positions.size() / 3, merged = soup.positions.size() / 3;
    if (double(vertices) * double(merged) > 5e7) return {};
    // Without a full set of normals the turn stays 0 for each candidate, so the first of the
    // nearest vertices wins and the merged normals are kept.
    const bool normals = mesh.normals.size() >= vertices * 3;
    for (std::size_t v = 0; v < merged; ++v) {
        float* at = &soup.positions[v * 3];
        float* normal = &soup.normals[v * 3];
        double best = INFINITY, turn = -INFINITY;
        std::size_t nearest = 0;
        for (std::size_t k = 0; k < vertices; ++k) {
            double d = 0;
            for (int a = 0; a < 3; ++a) d += std::pow(double(mesh.positions[k * 3 + a]) - at[a], 2);
            double t = 0;
            if (normals)
                for (int a = 0; a < 3; ++a) t += double(mesh.normals[k * 3 + a]) * normal[a];
            // Distance decides first. The turn only breaks exact ties, as where a mesh repeats a
            // point with a different normal for each face that meets there.
            if (d < best || (d == best && t > turn)) {
                best = d;
                turn = t;
                nearest = k;
            }
        }
        // Written only after the whole search, because the search measures from the old point and
        // normal.
        for (int a = 0; a < 3; ++a) {
            at[a] = mesh.positions[nearest * 3 + a];
            if (normals) normal[a] = mesh.normals[nearest * 3 + a];
        }
    }
    vorlik_engine::MeshData out;
    out.positions = std::move(soup.positions);
    out.normals = std::move(soup.normals);
    out.indices = std::move(soup.indices);
    // The bounds are taken anew because the vertices have moved. The first vertex can be read
    // since a soup without triangles was turned away above.
    out.min = out.max = {out.positions[0], out.positions[1], out.positions[2]};
    for (std::size_t i = 0; i + 2 < out.positions.size(); i += 3)
        for (int a = 0; a < 3; ++a) {
            out.min[a] = std::min(out.min[a], out.positions[i + a]);
            out.max[a] = std::max(out.max[a], out.positions[i + a]);
        }
    return out;
}

// Fills `known` without touching the GPU. With `closed` settled here, update_scene starts no
// worker check for this mesh.
void Renderer::SourceMesh::learn(bool stone) {
    const vorlik_engine::MeshView mesh = view();
    known.sound = gems::mesh_is_sound(mesh);
    known.closed = closed_outward(mesh);
    if (stone) known.facets = gems::facets(mesh);
}

Scene Renderer::update_scene(std::optional<Scene> previous, const std::vector<SceneObject>& objects,
                             const MeshSource& source) const {
    device_->make_current();
    Scene scene;
    std::map<std::string, GpuMesh> old_meshes;
    if (previous) {
        // Only the meshes, the states and the id carry over. The reset drops the previous scene's
        // other buffers before their successors are made.
        old_meshes = std::move(previous->meshes);
        scene.states = std::move(previous->states);
        scene.state_texels = std::move(previous->state_texels);
        scene.state_capacity = previous->state_capacity;
        scene.id = previous->id;
        previous.reset();
    } else {
        scene.state_capacity = 64;
        scene.states = states_buffer(64);
        scene.state_texels = state_texels(scene.states);
        scene.id = NEXT_ID.fetch_add(1);
    }

    // Groups keep the order in which their meshes are first named.
    std::vector<Group> groups;
    // Holds positions in `groups` rather than pointers, which would dangle when the vector grows.
    std::map<std::string, std::size_t> group_of;
    std::vector<std::string> gem_names;
    std::array<std::uint32_t, materials::METAL_COUNT> histogram{};
    std::vector<float> curves, edges, points;
    std::optional<Box> bounds;

    for (const SceneObject& o : objects) {
        for (const auto& part : o.parts) {
            const std::array<float, 3> rgb{part.colour[0], part.colour[1], part.colour[2]};
            std::uint32_t preset = 0;
            if (part.kind == MaterialKind::Gem) {
                // One gem part is enough to make its mesh name a stone's, for all the parts that
                // share the name.
                if (std::find(gem_names.begin(), gem_names.end(), part.name) == gem_names.end())
                    gem_names.push_back(part.name);
                preset = materials::gem_for_color(rgb);
            } else if (part.kind == MaterialKind::Metal) {
                preset = materials::metal_for_color(rgb);
                if (!o.hidden) ++histogram[preset];
            }
            InstanceU u;
            u.matrix = o.transform;
            u.mat_color = part.colour;
            // The states are written further down in list order, so an object's index must be its
            // position in `objects` for its parts to find their own colour and flags.
            u.slot = std::uint32_t(o.index);
            u.material = kind_code(part.kind);
            u.preset = preset;
            auto [it, fresh] = group_of.try_emplace(part.name, groups.size());
            if (fresh) groups.push_back(Group{part.name, {}, {}});
            groups[it->second].instances.push_back(u);
            groups[it->second].hidden.push_back(o.hidden);
        }
        // Each segment takes eight floats: two points, the slot and a zero. A wire of four points
        // gives three segments, and one of fewer than two gives none.
        std::vector<float>& lines = o.kind == 1 ? curves : edges;
        for (const auto& wire : o.wires)
            for (std::size_t i = 1; i < wire.size(); ++i)
                lines.insert(lines.end(), {wire[i - 1][0], wire[i - 1][1], wire[i - 1][2], wire[i][0], wire[i][1],
                                           wire[i][2], slot_bits(o.index), 0.f});
        if (o.kind == 0)
            for (const auto& s : o.snaps)
                points.insert(points.end(),
                              {float(s.point[0]), float(s.point[1]), float(s.point[2]), slot_bits(o.index)});
        // Hidden objects still get wires, points and instances above; they are only kept from
        // stretching the bounds.
        if (!o.hidden) {
            widen(bounds, {o.bounds[0], o.bounds[1], o.bounds[2]});
            widen(bounds, {o.bounds[3], o.bounds[4], o.bounds[5]});
        }
    }

    const auto is_gem = [&](const std::string& name) {
        return std::find(gem_names.begin(), gem_names.end(), name) != gem_names.end();
    };
    // Whether each new mesh is closed is found on worker threads while
    // this one uploads the next.
    std::deque<std::pair<GpuMesh*, SourceMesh>> checked;
    // The tasks hold pointers into `scene.meshes` and references into `checked`. Both stay good
    // while more are added, as a map's nodes do not move and a deque's elements stay put when it
    // grows at its end; a vector here would break them.
    tbb::task_group checks;
    for (const Group& g : groups) {
        const bool stone = is_gem(g.name);
        auto old = old_meshes.find(g.name);
        // A mesh is recognised by name alone, so changed geometry must come under a new name to be
        // uploaded. One taken over stays in the scene even while all its objects are hidden.
        if (old != old_meshes.end()) {
            GpuMesh mesh = std::move(old->second);
            old_meshes.erase(old);
            // The mesh was uploaded without facets and now serves a stone, so its data is fetched
            // again for the facets only.
            if (!mesh.facets && stone)
                if (auto data = source(g.name))
                    mesh.facets = data->known.facets ? std::move(data->known.facets) : gems::facets(data->view());
            scene.meshes.emplace(g.name, std::move(mesh));
            continue;
        }
        // A mesh only hidden objects use is fetched and uploaded when a
        // later scene first shows it: until then nothing draws it.
        if (std::find(g.hidden.begin(), g.hidden.end(), false) == g.hidden.end()) continue;
        auto data = source(g.name);
        // The group still gets a batch below, naming a mesh that `scene.meshes` lacks; this is why
        // the later stages look each mesh up before using it. A mesh that upload_mesh refuses ends
        // the same way.
        if (!data || data->view().indices.empty()) continue;
        auto uploaded = upload_mesh(data->view(), stone, &data->known);
        if (uploaded) {
            GpuMesh& mesh = scene.meshes.emplace(g.name, std::move(uploaded.value())).first->second;
            // Stones keep their cut: the Rendered mode traces them by their
            // facets, and a cut's few facets leave a grid fine enough to
            // keep its outline little to merge.
            if (!stone && g.instances.size() >= COARSE_LEAST_INSTANCES)
                if (auto stand_in = coarse_stand_in(data->view()))
                    if (auto coarse = upload_mesh(*stand_in, false)) {
                        coarse.value().closed = closed_outward(*stand_in);
                        mesh.coarse = std::make_shared<const GpuMesh>(std::move(coarse.value()));
                    }
            if (data->known.closed) {
                mesh.closed = *data->known.closed;
            } else {
                // The data moves into `checked` so that it outlives this pass of the loop while a
                // worker reads it; nothing below may use `data`.
                auto& [into, kept] = checked.emplace_back(&mesh, std::move(*data));
                checks.run([into = into, &kept = kept] { into->closed = closed_outward(kept.view()); });
            }
            ++scene.uploaded;
        }
    }
    // Has to come before `closed` is read for the batches, and before `checked` and the scene
    // leave this function.
    checks.wait();
    old_meshes.clear();  // meshes no group names any more

    std::vector<std::array<float, 4>> planes;
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> facet_sets;
    for (const Group& g : groups) {
        if (!is_gem(g.name)) continue;
        auto m = scene.meshes.find(g.name);
        if (m == scene.meshes.end() || !m->second.facets) continue;
        const gems::Facets& f = *m->second.facets;
        // The offset points at a header entry and the count leaves that header out. A first stone
        // with 57 planes gets offset 0 and count 57, and the next stone starts at 58.
        facet_sets[g.name] = {std::uint32_t(planes.size()), std::uint32_t(f.planes.size())};
        // The header holds the centroid and the mesh's width along x, floored so that it stays
        // above zero for a flat mesh.
        planes.push_back({f.centroid[0], f.centroid[1], f.centroid[2],
                          std::max(m->second.max[0] - m->second.min[0], 0.000001f)});
        planes.insert(planes.end(), f.planes.begin(), f.planes.end());
    }
    // Keeps the buffer from being empty when the scene has no stones.
    if (planes.empty()) planes.push_back({0, 0, 0, 0});
    // The stone shading reads a uniform block of UNIFORM_PLANES entries:
    // where stones are drawn and their planes fit, the buffer is that long.
    scene.planes_fit = planes.size() <= UNIFORM_PLANES;
    // With 58 entries a stone, 70 different cuts take 4060 entries and are padded to 4096; 71 take
    // 4118, stay as long as they are, and `planes_fit` is false.
    if (scene.planes_fit && !facet_sets.empty()) planes.resize(UNIFORM_PLANES, {0, 0, 0, 0});
    scene.planes = device_->buffer("gem facets", planes.data(), planes.size() * 16, false);

    std::optional<Box> mesh_bounds;
    for (Group& g : groups) {
        if (auto f = facet_sets.find(g.name); f != facet_sets.end())
            for (InstanceU& u : g.instances)
                if (u.material == 1) {
                    u.facet_header = f->second.first;
                    u.facet_count = f->second.second;
                }
        if (auto m = scene.meshes.find(g.name); m != scene.meshes.end()) {
            const GpuMesh& mesh = m->second;
            for (std::size_t i = 0; i < g.instances.size(); ++i) {
                if (g.hidden[i]) continue;
                const auto& t = g.instances[i].matrix;
                // The bits of c pick the corner: 5 is max x, min y, max z. All eight are needed,
                // since a rotation can make any of them the outermost. The matrix is stored by
                // columns, with the translation in entries 12 to 14.
                for (int c = 0; c < 8; ++c) {
                    const double p[3] = {(c & 1) ? mesh.max[0] : mesh.min[0], (c & 2) ? mesh.max[1] : mesh.min[1],
                                         (c & 4) ? mesh.max[2] : mesh.min[2]};
                    std::array<double, 3> w{};
                    for (int r = 0; r < 3; ++r)
                        w[r] = double(t[r]) * p[0] + double(t[4 + r]) * p[1] + double(t[8 + r]) * p[2] +
                               double(t[12 + r]);
                    widen(mesh_bounds, w);
                }
            }
        }
        SceneBatch b;
        b.mesh = g.name;
        b.instances = device_->buffer("instances", g.instances.data(), g.instances.size() * sizeof(InstanceU), false);
        b.instance_count = std::uint32_t(g.instances.size());
        b.gem = is_gem(g.name);
        std::vector<InstanceU> shown;
        shown.reserve(g.instances.size());
        for (std::size_t i = 0; i < g.instances.size(); ++i)
            if (!g.hidden[i]) shown.push_back(g.instances[i]);
        if (shown.size() == g.instances.size())
            b.drawn = b.instances;
        else if (!shown.empty())
            b.drawn = device_->buffer("drawn instances", shown.data(), shown.size() * sizeof(InstanceU), false);
        // Taken, like the turning test below, before `shown` may be moved into the batch.
        b.drawn_count = std::uint32_t(shown.size());
        if (auto m = scene.meshes.find(g.name); m != scene.meshes.end()) {
            if (m->second.closed)
                b.closed = std::all_of(shown.begin(), shown.end(),
                                       [](const InstanceU& u) { return keeps_turning(u.matrix); });
            if (m->second.coarse) b.shown = std::move(shown);
        }
        scene.batches.push_back(std::move(b));
    }
    // A stable sort, so that within the metal and within the stones the batches keep the order in
    // which their meshes were first named.
    std::stable_sort(scene.batches.begin(), scene.batches.end(),
                     [](const SceneBatch& a, const SceneBatch& b) { return !a.gem && b.gem; });

    const std::size_t count = objects.size();
    // Doubling leaves room to grow: 65 objects outgrow the first 64 slots and get 130. The texel
    // view is made over the new buffer, and the scene takes a new id because its states buffer is
    // another one.
    if (count > scene.state_capacity) {
        scene.state_capacity = std::uint32_t(std::min<std::size_t>(count * 2, 0xFFFFFFF0u));
        scene.states = states_buffer(scene.state_capacity);
        scene.state_texels = state_texels(scene.states);
        scene.id = NEXT_ID.fetch_add(1);
    }
    std::vector<StateU> states;
    for (const SceneObject& o : objects) {
        StateU s;
        s.color = o.colour;
        s.flags = (o.hidden ? flags::HIDDEN : 0u) | (o.locked ? flags::LOCKED : 0u);
        states.push_back(s);
    }
    // A single hidden state stands in for an empty list, so that the write below has something to
    // copy.
    if (states.empty()) states.push_back(StateU{{0, 0, 0, 0}, flags::HIDDEN});
    const std::size_t written = std::min<std::size_t>(std::max<std::uint32_t>(scene.state_capacity, 1), states.size());
    write_buffer(scene.states, states.data(), written * sizeof(StateU));

    // An FNV-1a hash that takes one value per object, 4 when hidden and 0 when shown, so it
    // depends on which objects are hidden, on their order and on their number.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const SceneObject& o : objects) {
        hash ^= o.hidden ? 4u : 0u;
        hash *= 0x100000001b3ull;
    }
    if (scene.lighting.visibility_hash.exchange(hash) != hash) scene.lighting.generation.fetch_add(1);

    // Row 5 holds when no metal is visible. The strict comparison gives a tie to the lower row:
    // with three parts each in rows 1 and 4, row 1 wins.
    std::uint32_t best = 5, best_count = 0;
    for (std::uint32_t r = 0; r < histogram.size(); ++r)
        if (histogram[r] > best_count) {
            best = r;
            best_count = histogram[r];
        }
    scene.main_metal = best;

    scene.curves = prims(curves, 8);
    scene.edges = prims(edges, 8);
    scene.points = prims(points, 4);
    scene.bounds = bounds;
    scene.mesh_bounds = mesh_bounds;
    scene.object_count = std::uint32_t(count);
    return scene;
}

Scene Renderer::doc_scene(const vorlik_engine::Doc& doc) const {
    std::map<std::string, vorlik_engine::MeshData> meshes;
    std::vector<SceneObject> objects;
    const auto batches = doc.batches();
    for (std::size_t n = 0; n < batches.size(); ++n) {
        const auto& b = batches[n];
        // Numbered names keep the batches apart, so each batch with instances becomes a group of
        // its own.
        const std::string name = "batch:" + std::to_string(n);
        meshes[name] = b.mesh;
        for (const auto& m : b.instances) {
            SceneObject o;
            o.kind = 4;
            o.colour = b.colour;
            o.parts.push_back(vorlik_engine::Part{name, b.colour, b.kind});
            o.transform = m;
            // The position in the list, as the states buffer needs it.
            o.index = objects.size();
            objects.push_back(std::move(o));
        }
    }
    // Hands each mesh over by moving it out, which works because update_scene asks for a name at
    // most once here: names are unique to a group and there is no previous scene to take meshes
    // from.
    Scene scene = update_scene(std::nullopt, objects, [&](const std::string& name) {
        std::optional<vorlik_engine::MeshData> out;
        if (auto it = meshes.find(name); it != meshes.end()) {
            out = std::move(it->second);
            meshes.erase(it);
        }
        return out;
    });
    // The objects made above were given no bounds of their own, so the document's box replaces
    // what update_scene gathered from them.
    const auto box = doc.bbox();
    scene.bounds = Box{{box[0], box[1], box[2]}, {box[3], box[4], box[5]}};
    return scene;
}

}  // namespace vorlik_render
