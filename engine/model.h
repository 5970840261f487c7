// vorlik_engine::Model: the binding over one editable-model handle. Commands
// go in and replies come out as JSON values; the display list comes out as
// owned SceneObject values that stay good after the model changes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/doc.h"
#include "engine/result.h"

struct gw_model;

namespace vorlik_engine {

namespace sculpt {
struct KeptMap;
}

struct Part {
    std::string name;  // the key for Model::mesh
    std::array<float, 4> colour{};
    MaterialKind kind = MaterialKind::Other;
};

struct Snap {
    std::array<double, 3> point{};
    std::uint8_t kind = 4;  // 0 ends, 1 midpoints, 2 centres, 3 quadrants, 4 points, 5 vertices
};

struct SceneObject {
    std::string id;
    std::uint64_t index = 0;
    std::uint64_t revision = 0;
    std::uint8_t kind = 6;
    std::int32_t layer = 0;
    bool hidden = false;
    bool locked = false;
    std::array<float, 4> colour{};
    std::array<double, 6> bounds{};
    std::array<float, 16> transform{};
    std::vector<Part> parts;
    std::vector<std::vector<std::array<float, 3>>> wires;
    std::vector<Snap> snaps;
};

// The closed mesh of a solid object: positions (three per vertex) and
// triangle indices, without normals.
struct SolidMesh {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
};

// What the model's list command says of one object to choose and count it
// by; the rest of its description comes from the info command.
struct ListEntry {
    std::string id;
    std::string type;
    std::int32_t layer = 0;
    std::optional<std::string> layer_name;  // none when the layer does not exist
    std::string name;
};

class Model {
public:
    Model();
    static Result<Model> open(const std::filesystem::path& path);
    // Opens a .3dm to be looked at: the meshes no picture draws are decoded
    // only when something other than display() and mesh() first needs them.
    static Result<Model> open_to_view(const std::filesystem::path& path);

    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    Model(Model&& other) noexcept;
    Model& operator=(Model&& other) noexcept;
    ~Model();

    Status save(const std::filesystem::path& path, std::int32_t version) const;
    bool undo();
    bool redo();
    std::uint64_t revision() const;
    nlohmann::json layers() const;
    nlohmann::json report() const;
    // The labels of the next undo and redo, when there are such steps.
    std::pair<std::optional<std::string>, std::optional<std::string>> history() const;
    nlohmann::json command(const nlohmann::json& command);
    // The reply of command() as its compact JSON text, valid UTF-8: for a
    // caller that keeps many replies, or reads only a part of each.
    std::string command_text(const nlohmann::json& command);
    // The objects of command({"command": "list"}), in its order, with the
    // members that choose and count them; nothing when the kernel fails.
    std::optional<std::vector<ListEntry>> list_entries() const;
    std::vector<SceneObject> display() const;
    // How many rows display() gives, without copying them out.
    std::size_t object_count() const;
    // The revision of one display-list row, found by id without copying
    // the list; nothing when no row has that id.
    std::optional<std::uint64_t> revision_of(const std::string& id) const;
    std::optional<MeshData> mesh(const std::string& key) const;
    // The mesh of mesh(key) where the model holds it, not copied (its
    // normals empty where mesh(key) gives zeros): good until the model
    // next changes or is gone.
    std::optional<MeshView> mesh_view(const std::string& key) const;
    // Whether mesh(key) gives a mesh, without copying it out.
    bool has_mesh(const std::string& key) const;
    std::optional<SolidMesh> solid_mesh(const std::string& id) const;
    // Adds a mesh object, or replaces the mesh of the object options["id"]
    // names; positions hold three floats per vertex.
    nlohmann::json set_mesh(const nlohmann::json& options, std::span<const float> positions,
                            std::span<const std::uint32_t> indices);

    // The sculpt documents kept between sculpt calls, by object id; only
    // the sculpt route reads or changes them.
    sculpt::KeptMap& kept();

    // Files the model's work comes from (the .3dm it was opened from, a
    // commands file a caller ran on it), each with what it is for
    // messages ("the file the commands were read from"): the sculpt's
    // saves and exports never write over them.
    void add_input(std::string path, std::string what);
    const std::vector<std::pair<std::string, std::string>>& inputs() const { return inputs_; }

private:
    explicit Model(gw_model* handle);
    gw_model* h_ = nullptr;  // owned; null only after a move
    std::unique_ptr<sculpt::KeptMap> kept_;
    std::vector<std::pair<std::string, std::string>> inputs_;
};

}  // namespace vorlik_engine
