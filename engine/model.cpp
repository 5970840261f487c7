/*
 * Binds one kernel model handle to C++ values. Commands pass through command or command_text,
 * which send sculpt commands to the sculpt engine and the rest to the kernel as JSON text. The
 * reading methods copy what the kernel lends them, except mesh_view, whose spans point into the
 * kernel's own arrays. The handle, the kept sculpt documents and the list of input files belong
 * together and move together.
 */
#include "engine/model.h"

#include <climits>
#include <cstdint>
#include <tuple>
#include <utility>

#include "engine/sculpt.h"
#include "engine/text.h"
#include "sculpt/commands.h"
#include "kernel/capi/gw.h"

namespace vorlik_engine {

Model::Model() : Model(gw_model_new()) {}

// Takes over the handle, which the destructor later frees.
Model::Model(gw_model* handle) : h_(handle), kept_(std::make_unique<sculpt::KeptMap>()) {}

Result<Model> Model::open(const std::filesystem::path& path) {
    char* err = nullptr;
    gw_model* h = gw_model_open(pathText(path).c_str(), &err);
    if (!h) return Error{take(err)};
    Model model(h);
    // The opened file is recorded as an input here; open_to_view records none, so inputs() starts
    // empty for a model opened that way.
    model.add_input(pathText(path), "the model's own .3dm");
    return model;
}

Result<Model> Model::open_to_view(const std::filesystem::path& path) {
    char* err = nullptr;
    gw_model* h = gw_model_open_to_view(pathText(path).c_str(), &err);
    if (!h) return Error{take(err)};
    return Model(h);
}

Model::Model(Model&& other) noexcept
    : h_(std::exchange(other.h_, nullptr)), kept_(std::move(other.kept_)), inputs_(std::move(other.inputs_)) {}

Model& Model::operator=(Model&& other) noexcept {
    if (this != &other) {
        // The old handle is freed before the new one overwrites it, as nothing else here holds it.
        // The self-assignment test above keeps this from freeing a handle still in use.
        gw_model_free(h_);
        h_ = std::exchange(other.h_, nullptr);
        kept_ = std::move(other.kept_);
        inputs_ = std::move(other.inputs_);
    }
    return *this;
}

void Model::add_input(std::string path, std::string what) {
    // Paths are compared as exact text, and the first description given for a path stays. Two
    // spellings of one file are kept as two entries.
    for (const auto& [known, _] : inputs_)
        if (known == path) return;
    inputs_.emplace_back(std::move(path), std::move(what));
}

Model::~Model() { gw_model_free(h_); }

sculpt::KeptMap& Model::kept() {
    // A moved-from binding gets a fresh, empty map rather than none.
    if (!kept_) kept_ = std::make_unique<sculpt::KeptMap>();
    return *kept_;
}

std::optional<std::uint64_t> Model::revision_of(const std::string& id) const {
    if (id.find('\0') != std::string::npos) return std::nullopt;  // no id holds one
    std::uint64_t revision = 0;
    if (gw_model_object_revision(h_, cstr(id).c_str(), &revision) != 1) return std::nullopt;
    return revision;
}

Status Model::save(const std::filesystem::path& path, std::int32_t version) const {
    char* err = nullptr;
    if (gw_model_save(h_, pathText(path).c_str(), version, &err) == 1) return {};
    return Error{take(err)};
}

bool Model::undo() { return gw_model_undo(h_); }
bool Model::redo() { return gw_model_redo(h_); }
std::uint64_t Model::revision() const { return gw_model_revision(h_); }
nlohmann::json Model::layers() const { return takeJson(gw_model_layers_json(h_)); }
nlohmann::json Model::report() const { return takeJson(gw_model_report_json(h_)); }

std::pair<std::optional<std::string>, std::optional<std::string>> Model::history() const {
    const nlohmann::json h = takeJson(gw_model_history_json(h_));
    auto label = [&](const char* key) -> std::optional<std::string> {
        // The key is looked for before it is read, because operator[] on a const json value
        // requires it to exist. A missing label, or one that is not a string, means there is no
        // such step.
        if (!h.is_object() || !h.contains(key) || !h[key].is_string()) return std::nullopt;
        return h[key].get<std::string>();
    };
    return {label("undo"), label("redo")};
}

namespace {

// Whether the sculpt engine answers the command; such commands never reach
// the kernel.
bool forSculpt(const nlohmann::json& command) {
    if (!command.is_object()) return false;
    const auto name = command.find("command");
    return name != command.end() && name->is_string() &&
           (*name == "sculpt" || *name == "sculpt_commands");
}

// Writes JSON on one line. The replace handler matters: by default dump throws on invalid UTF-8,
// while this puts a replacement character in its place.
std::string compactText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

nlohmann::json Model::command(const nlohmann::json& command) {
    // command and command_text call each other, but on opposite answers of forSculpt: this one
    // hands over what is not for sculpt, the other what is. Both must keep the same test, or a
    // command could go round without end.
    if (forSculpt(command)) {
        if (command["command"] == "sculpt_commands")
            return nlohmann::json{{"commands", vorlik_sculpt::commands::reference()}, {"ok", true}};
        return sculpt::run(*this, command);
    }
    return jsonOf(command_text(command));
}

std::string Model::command_text(const nlohmann::json& command) {
    // The parameter hides the method of the same name, hence this->.
    if (forSculpt(command)) return compactText(this->command(command));
    // The kernel's reply is compact already; only its UTF-8 is checked.
    return take(gw_model_command(h_, cstr(compactText(command)).c_str()));
}

std::optional<std::vector<ListEntry>> Model::list_entries() const {
    const gw_list_entry* views = nullptr;
    const int n = gw_model_list_entries(h_, &views);
    // A negative count, or a positive one without an array, is a failure. A count of 0 is a good
    // answer and gives an empty list, not nullopt.
    if (n < 0 || (n > 0 && !views)) return std::nullopt;
    // The kernel gives the texts as its replies carry them: UTF-8 already.
    const auto text = [](const char* data, std::size_t size) {
        // The text is copied by its given size, not up to a zero byte; a null pointer gives an
        // empty string.
        return data ? std::string(data, size) : std::string();
    };
    std::vector<ListEntry> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const gw_list_entry& v = views[i];
        ListEntry& e = out[static_cast<std::size_t>(i)];
        e.id = text(v.id, v.id_size);
        e.type = v.type ? v.type : "other";
        e.layer = v.layer;
        // Left unset when the pointer is null, so a layer that is missing stays distinct from one
        // whose name is empty.
        if (v.layer_name) e.layer_name = text(v.layer_name, v.layer_name_size);
        e.name = text(v.name, v.name_size);
    }
    return out;
}

std::size_t Model::object_count() const {
    const int n = gw_model_object_count(h_);
    // A negative count becomes 0; cast as it is, it would turn into a huge size.
    return n > 0 ? std::size_t(n) : 0;
}

std::vector<SceneObject> Model::display() const {
    std::vector<SceneObject> out;
    const int n = gw_model_object_count(h_);
    for (int i = 0; i < n; ++i) {
        gw_object_view v{};
        if (gw_model_object(h_, i, &v) != 1) continue;
        SceneObject o;
        o.id = v.id ? lossyUtf8(v.id) : std::string();
        // The index is the position in the returned list, not the kernel's i. If row 1 of rows 0
        // to 2 cannot be read, row 2 gets index 1, while the wire and snap calls below still use
        // i.
        o.index = out.size();
        o.revision = v.revision;
        // The range is tested before narrowing, since 256 cast to eight bits would pass for kind
        // 0. Anything outside 0 to 5 becomes 6.
        o.kind = v.kind >= 0 && v.kind <= 5 ? std::uint8_t(v.kind) : 6;
        o.layer = v.layer;
        o.hidden = v.hidden != 0;
        o.locked = v.locked != 0;
        for (int k = 0; k < 4; ++k) o.colour[k] = v.colour[k];
        for (int k = 0; k < 6; ++k) o.bounds[k] = v.bbox[k];
        for (int k = 0; k < 16; ++k) o.transform[k] = v.xform[k];
        // At most two parts are read, whatever part_count says; a part without a name is left out,
        // as the name is the key to its mesh.
        for (int p = 0; p < v.part_count && p < 2; ++p) {
            if (!v.part_name[p]) continue;
            o.parts.push_back(Part{lossyUtf8(v.part_name[p]),
                                   {v.part_colour[p][0], v.part_colour[p][1], v.part_colour[p][2], v.part_colour[p][3]},
                                   materialKind(v.part_kind[p])});
        }
        for (int j = 0; j < v.wire_count; ++j) {
            int count = 0;
            const float* pts = gw_model_wire(h_, i, j, &count);
            // Fewer than two points make no line, so such a wire is dropped.
            if (!pts || count < 2) continue;
            std::vector<std::array<float, 3>> wire(static_cast<std::size_t>(count));
            for (int k = 0; k < count; ++k) wire[k] = {pts[3 * k], pts[3 * k + 1], pts[3 * k + 2]};
            o.wires.push_back(std::move(wire));
        }
        int snapCount = 0;
        const gw_snap* snaps = gw_model_snaps(h_, i, &snapCount);
        // A null array gives no snaps, whatever the count. A kind outside 0 to 5 is taken as 4,
        // the points kind.
        for (int k = 0; snaps && k < snapCount; ++k)
            o.snaps.push_back(Snap{{snaps[k].x, snaps[k].y, snaps[k].z},
                                   std::uint8_t(snaps[k].kind >= 0 && snaps[k].kind <= 5 ? snaps[k].kind : 4)});
        out.push_back(std::move(o));
    }
    return out;
}

std::optional<MeshData> Model::mesh(const std::string& key) const {
    gw_mesh_view v{};
    if (gw_model_mesh(h_, cstr(key).c_str(), &v) != 1) return std::nullopt;
    return meshFromArrays(v.positions, v.normals, v.vertex_count, v.indices, v.index_count);
}

std::optional<MeshView> Model::mesh_view(const std::string& key) const {
    gw_mesh_view v{};
    if (gw_model_mesh(h_, cstr(key).c_str(), &v) != 1) return std::nullopt;
    const auto vertices = static_cast<std::size_t>(v.vertex_count);
    MeshView out;
    // The spans borrow the kernel's arrays, so nothing here may free them. With null normals the
    // span stays empty, which MeshView reads as zeros.
    out.positions = std::span<const float>(v.positions, 3 * vertices);
    if (v.normals) out.normals = std::span<const float>(v.normals, 3 * vertices);
    out.indices = std::span<const std::uint32_t>(v.indices, static_cast<std::size_t>(v.index_count));
    // The box is measured afresh on each call, so the cost still grows with the vertex count
    // although no array is copied.
    std::tie(out.min, out.max) = pointsBox(v.positions, vertices);
    return out;
}

bool Model::has_mesh(const std::string& key) const {
    gw_mesh_view v{};
    // Asks the same lookup as mesh and mesh_view and drops the view, so no array is copied or
    // walked.
    return gw_model_mesh(h_, cstr(key).c_str(), &v) == 1;
}

std::optional<SolidMesh> Model::solid_mesh(const std::string& id) const {
    gw_mesh_view v{};
    if (gw_model_solid_mesh(h_, cstr(id).c_str(), &v) != 1) return std::nullopt;
    SolidMesh out;
    // The two arrays are tested separately. When the kernel answers 1 but gives empty arrays, the
    // result is an empty SolidMesh, not nullopt.
    if (v.positions && v.vertex_count > 0) out.positions.assign(v.positions, v.positions + 3 * std::size_t(v.vertex_count));
    if (v.indices && v.index_count > 0) out.indices.assign(v.indices, v.indices + std::size_t(v.index_count));
    return out;
}

nlohmann::json Model::set_mesh(const nlohmann::json& options, std::span<const float> positions,
                               std::span<const std::uint32_t> indices) {
    const std::string text = options.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The kernel takes int counts, so larger ones stop at INT32_MAX instead of wrapping:
    // 3,000,000,000 becomes 2,147,483,647. Positions are counted in whole vertices, so 10 floats
    // pass as 3 vertices and the last float is ignored.
    const auto clamp = [](std::size_t n) { return n > std::size_t(INT32_MAX) ? INT32_MAX : int(n); };
    return takeJson(gw_model_set_mesh(h_, cstr(text).c_str(), positions.data(), clamp(positions.size() / 3),
                                      indices.data(), clamp(indices.size())));
}

}  // namespace vorlik_engine
