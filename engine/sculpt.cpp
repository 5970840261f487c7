#include "engine/sculpt.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <unordered_set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "sculpt/analysis.h"
#include "sculpt/commands.h"

namespace vorlik_engine::sculpt {

using nlohmann::json;
using vorlik_sculpt::Vec3;
namespace doc = vorlik_sculpt::doc;
namespace mesh = vorlik_sculpt::mesh;

namespace {

constexpr float kPinchNudge = 0.0002f;

// What a document may hold for its own undo while a call runs, and what it
// keeps of it between calls. Across calls the model's undo steps bring each
// call back (holding only what a call moved), and one document is kept per
// sculpted object, so a kept history of whole meshes would only repeat them
// and let a long session of calls on a large piece fill memory.
constexpr std::uint64_t kKeptUndoBytes = 256ull << 20;
constexpr std::uint64_t kKeptBetweenCallsBytes = 32ull << 20;

json failed(const std::string& message) { return json{{"ok", false}, {"command", "sculpt"}, {"error", message}}; }

// A mesh of raw lists, ready for weld_exact (which rebuilds normals and
// adjacency itself): the lists per vertex are padded rather than computed.
// Triangles naming a vertex that is not there are left out.
mesh::Mesh unwelded(std::vector<Vec3> positions, const std::vector<std::uint32_t>& indices) {
    mesh::Mesh m;
    m.positions = std::move(positions);
    m.triangles.reserve(indices.size() / 3);
    const std::size_t n = m.positions.size();
    for (std::size_t k = 0; k + 2 < indices.size(); k += 3)
        if (indices[k] < n && indices[k + 1] < n && indices[k + 2] < n)
            m.triangles.push_back({indices[k], indices[k + 1], indices[k + 2]});
    m.pad_vertex_lists();
    return m;
}

// The reply member as text, or the fallback when it is not text.
std::string text_or(const json& object, const char* key, const char* fallback) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// Whether the ops only rebuild or reshape the piece they are given: each
// rebuilds it through its own distance field (or smooths it), so a piece
// the remesh left open stays open, and the call would be refused after
// seconds of voxel work that no op could save.
bool keeps_open(const json& ops) {
    static const char* const kept[] = {"thicken", "symmetrize", "remesh", "smooth"};
    for (const json& op : ops) {
        const std::string name = op.is_object() && op.contains("command") && op["command"].is_string()
                                     ? op["command"].get<std::string>()
                                     : std::string();
        if (std::none_of(std::begin(kept), std::end(kept), [&](const char* k) { return name == k; })) return false;
    }
    return true;
}

bool ok(const json& reply) {
    if (!reply.is_object()) return false;
    const auto it = reply.find("ok");
    return it != reply.end() && *it == true;
}

// Indices of the vertices whose position is bit for bit that of an earlier
// vertex, ascending. The vertices are dealt by hash into buckets, each kept
// in vertex order and searched with its own open-addressing table on its
// own thread: equal positions share a bucket, so the first of them is found
// first whatever the number of threads.
std::vector<std::uint32_t> repeated_positions(const std::vector<Vec3>& p) {
    using Key = std::array<std::uint32_t, 3>;
    const auto key_of = [&](std::size_t i) {
        return Key{std::bit_cast<std::uint32_t>(p[i].x), std::bit_cast<std::uint32_t>(p[i].y),
                   std::bit_cast<std::uint32_t>(p[i].z)};
    };
    const auto hash_of = [](const Key& k) {
        std::uint64_t h = (std::uint64_t(k[0]) * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t(k[1]) * 0xC2B2AE3D27D4EB4Full) ^
                          (std::uint64_t(k[2]) * 0x165667B19E3779F9ull);
        return h ^ (h >> 29);
    };
    constexpr unsigned kBucketBits = 6;
    constexpr std::size_t kBuckets = std::size_t(1) << kBucketBits;
    const std::size_t n = p.size();
    std::vector<std::uint64_t> hashes(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) hashes[i] = hash_of(key_of(i));
    });
    std::vector<std::size_t> start(kBuckets + 1, 0);
    for (const std::uint64_t h : hashes) ++start[(h >> (64 - kBucketBits)) + 1];
    for (std::size_t b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
    std::vector<std::uint32_t> dealt(n);
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i) dealt[next[hashes[i] >> (64 - kBucketBits)]++] = std::uint32_t(i);
    }
    std::vector<std::uint8_t> repeated(n, 0);
    tbb::parallel_for(std::size_t(0), kBuckets, [&](std::size_t b) {
        const std::size_t count = start[b + 1] - start[b];
        std::size_t size = 16;
        while (size < 2 * count) size *= 2;
        std::vector<std::uint32_t> slots(size, 0);  // vertex + 1; 0 is empty
        for (std::size_t k = start[b]; k < start[b + 1]; ++k) {
            const std::uint32_t i = dealt[k];
            const Key key = key_of(i);
            for (std::size_t s = hashes[i] & (size - 1);; s = (s + 1) & (size - 1)) {
                if (slots[s] == 0) {
                    slots[s] = i + 1;
                    break;
                }
                if (key_of(slots[s] - 1) == key) {
                    repeated[i] = 1;
                    break;
                }
            }
        }
    });
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < n; ++i)
        if (repeated[i]) out.push_back(std::uint32_t(i));
    return out;
}

// Drops the oldest undo steps, then the farthest redo steps, until what
// the history alone holds (each object it shares with nothing newer
// counted once, those the document holds not at all) fits `budget`.
void trim_history(doc::Document& document, std::uint64_t budget) {
    const auto held = [&] {
        std::unordered_set<const doc::Object*> seen;
        for (const doc::ObjectRef& o : document.objects) seen.insert(o.get());
        std::uint64_t total = 0;
        for (const auto* stack : {&document.undo_stack, &document.redo_stack})
            for (const doc::Snapshot& step : *stack)
                for (const doc::ObjectRef& o : step.objects)
                    if (seen.insert(o.get()).second) total += o->undo_memory();
        return total;
    };
    while (!document.undo_stack.empty() && held() > budget) document.undo_stack.erase(document.undo_stack.begin());
    while (!document.redo_stack.empty() && held() > budget) document.redo_stack.erase(document.redo_stack.begin());
}

}  // namespace

std::optional<std::uint64_t> revision_of(const Model& model, const std::string& id) { return model.revision_of(id); }

Result<mesh::Mesh> object_mesh(Model& model, const std::string& id) {
    if (auto solid = model.solid_mesh(id)) {
        std::vector<Vec3> positions(solid->positions.size() / 3);
        for (std::size_t i = 0; i < positions.size(); ++i)
            positions[i] = {solid->positions[3 * i], solid->positions[3 * i + 1], solid->positions[3 * i + 2]};
        mesh::Mesh m = unwelded(std::move(positions), solid->indices);
        m.weld_exact();
        return m;
    }
    const auto rows = model.display();
    const SceneObject* row = nullptr;
    for (const SceneObject& o : rows)
        if (o.id == id) {
            row = &o;
            break;
        }
    if (!row) return Error{"no object " + id};
    // Every part but the stones, moved by the row's transform, gathered into
    // one list and welded once.
    std::vector<Vec3> positions;
    std::vector<std::uint32_t> indices;
    const auto& t = row->transform;  // column-major
    for (const Part& part : row->parts) {
        if (part.kind == MaterialKind::Gem) continue;
        const auto data = model.mesh(part.name);
        if (!data) continue;
        const std::size_t base = positions.size(), n = data->positions.size() / 3;
        positions.reserve(base + n);
        indices.reserve(indices.size() + data->indices.size());
        for (std::size_t i = 0; i < n; ++i) {
            const float x = data->positions[3 * i], y = data->positions[3 * i + 1], z = data->positions[3 * i + 2];
            positions.push_back({t[0] * x + t[4] * y + t[8] * z + t[12], t[1] * x + t[5] * y + t[9] * z + t[13],
                                 t[2] * x + t[6] * y + t[10] * z + t[14]});
        }
        // Whole triangles only, each naming a vertex of this part.
        for (std::size_t k = 0; k + 2 < data->indices.size(); k += 3) {
            const std::uint32_t a = data->indices[k], b = data->indices[k + 1], c = data->indices[k + 2];
            if (a >= n || b >= n || c >= n) continue;
            indices.insert(indices.end(), {std::uint32_t(base + a), std::uint32_t(base + b), std::uint32_t(base + c)});
        }
    }
    mesh::Mesh m = unwelded(std::move(positions), indices);
    if (m.triangles.empty()) return Error{"object " + id + " has no surface to sculpt (curves and points have none)"};
    m.weld_exact();
    return m;
}

json write_back(Model& model, const std::optional<std::string>& id, const mesh::Mesh& m, const std::string& name,
                const std::optional<json>& layer, const std::string& label) {
    // The mesh's own lists are handed over as they lie (x, y, z per vertex,
    // three corners per triangle); the positions are copied only when some
    // vertex has to be moved apart from an earlier one.
    static_assert(sizeof(Vec3) == 3 * sizeof(float) && sizeof(mesh::Triangle) == 3 * sizeof(std::uint32_t));
    std::span<const float> positions(reinterpret_cast<const float*>(m.positions.data()), 3 * m.positions.size());
    std::vector<float> nudged;
    const std::vector<std::uint32_t> repeated = repeated_positions(m.positions);
    if (!repeated.empty()) {
        nudged.assign(positions.begin(), positions.end());
        for (const std::uint32_t v : repeated) {
            const Vec3 n = v < m.normals.size() ? m.normals[v] : Vec3(0.0f, 0.0f, 1.0f);
            const Vec3 moved = m.positions[v] + n * kPinchNudge;
            nudged[3 * v] = moved.x;
            nudged[3 * v + 1] = moved.y;
            nudged[3 * v + 2] = moved.z;
        }
        positions = nudged;
    }
    const std::span<const std::uint32_t> indices(reinterpret_cast<const std::uint32_t*>(m.triangles.data()),
                                                 3 * m.triangles.size());

    json options{{"label", label}, {"name", name}};
    if (id) options["id"] = *id;
    if (layer) options["layer"] = *layer;
    return model.set_mesh(options, positions, indices);
}

json run(Model& model, const json& request) {
    try {
        const json none;
        const auto member = [&](const char* key) -> const json& {
            if (!request.is_object()) return none;
            const auto it = request.find(key);
            return it == request.end() ? none : *it;
        };
        std::optional<std::string> id;
        if (member("id").is_string()) id = member("id").get<std::string>();
        json ops = json::array();
        if (request.is_object() && request.contains("ops")) {
            const json& given = member("ops");
            if (given.is_array()) ops = given;
            else if (given.is_object()) ops.push_back(given);
            else
                return failed(
                    "'ops' is a list of sculpt commands (see the sculpt reference: {\"command\": \"sculpt_commands\"})");
        }
        std::optional<double> voxel;
        if (member("voxel").is_number()) voxel = member("voxel").get<double>();
        const bool remeshKey = request.is_object() && request.contains("remesh");

        doc::Document document;
        // The remesh of an open piece warns of its holes; the answer keeps
        // the warning, and a piece still open after the ops is refused
        // rather than written as an open mesh over the object.
        std::optional<std::string> holes;
        if (id) {
            const auto revision = revision_of(model, *id);
            if (!revision) return failed("no object " + *id);
            auto& kept = model.kept().entries;
            std::optional<Kept> entry;
            if (const auto it = kept.find(*id); it != kept.end()) {
                entry.emplace(std::move(it->second));
                kept.erase(it);
            }
            if (entry && entry->revision == *revision && !remeshKey) {
                document = std::move(entry->document);
            } else {
                entry.reset();
                auto surface = object_mesh(model, *id);
                if (!surface) return failed(surface.error().message);
                const bool closed = vorlik_sculpt::analysis::stats(surface.value()).closed();
                document.add("piece", std::move(surface).value());
                if (!closed || member("remesh") == true) {
                    json remesh{{"command", "remesh"}};
                    if (voxel) remesh["voxel"] = *voxel;
                    const json reply = vorlik_sculpt::commands::run(document, remesh);
                    if (!ok(reply))
                        return failed("the object could not be made a closed sculpt: " +
                                      (reply.is_object() && reply.contains("error") ? reply["error"].dump()
                                                                                    : std::string("null")));
                    if (!closed && reply.is_object() && reply.contains("warning") && reply["warning"].is_string())
                        holes = reply["warning"].get<std::string>();
                    if (holes && keeps_open(ops) && document.active &&
                        !vorlik_sculpt::analysis::volume_and_closed(document.objects[*document.active]->mesh).closed)
                        return failed("the object could not be made a closed sculpt: " + *holes +
                                      ", or give a larger 'voxel'");
                }
            }
        }

        for (const auto& [file, what] : model.inputs()) document.add_input(file, what);
        document.undo_budget = kKeptUndoBytes;
        json results = json::array();
        std::size_t position = 0;
        for (const json& given : ops) {
            ++position;
            json op = given;
            if (voxel && op.is_object() && !op.contains("voxel")) {
                const std::string name = text_or(op, "command", "");
                if (name == "primitive" || name == "blockout" || name == "armature") op["voxel"] = *voxel;
            }
            json reply = vorlik_sculpt::commands::run(document, op);
            if (!ok(reply))
                return failed("op " + std::to_string(position) + " (" + text_or(op, "command", "?") +
                              "): " + text_or(reply, "error", "failed"));
            results.push_back(std::move(reply));
        }

        if (!document.active || *document.active >= document.objects.size())
            return failed(
                "nothing to write: the ops made no object (start with primitive, blockout or armature, or give an id)");
        const doc::Object& active = *document.objects[*document.active];
        const auto measured = vorlik_sculpt::analysis::volume_and_closed(active.mesh);
        if (holes && !measured.closed)
            return failed("the object could not be made a closed sculpt: " + *holes);
        const std::string name = member("name").is_string() ? member("name").get<std::string>() : active.name;
        std::optional<json> layer;
        if (request.is_object() && request.contains("layer")) layer = member("layer");
        json written = write_back(model, id, active.mesh, name, layer, "sculpt");
        if (!ok(written)) return written;

        const std::string writtenId = text_or(written, "id", "");
        if (const auto revision = revision_of(model, writtenId)) {
            trim_history(document, kKeptBetweenCallsBytes);
            model.kept().entries.insert_or_assign(writtenId, Kept{std::move(document), *revision});
        }

        written["command"] = "sculpt";
        written["results"] = std::move(results);
        written["volume_mm3"] = vorlik_sculpt::analysis::round_to(measured.volume, 3);
        written["closed"] = measured.closed;
        if (holes) written["warning"] = *holes;
        return written;
    } catch (const std::bad_alloc&) {
        return failed("out of memory");
    } catch (const std::exception& e) {
        return failed(e.what());
    } catch (...) {
        return failed("the sculpt call failed");
    }
}

}  // namespace vorlik_engine::sculpt
