// The sculpt route of the model binding: the model command "sculpt" takes
// one model object's surface into the sculpt engine, runs sculpt commands
// on it and writes the result back as a mesh object in one undo step. The
// sculpt document of each written object is kept, so the next sculpt call
// on an unchanged object goes on with the engine's own mesh (its mask,
// voxel size and undo history) instead of the model's triangulation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "engine/model.h"
#include "engine/result.h"
#include "sculpt/doc.h"
#include "sculpt/mesh.h"

namespace vorlik_engine::sculpt {

// A sculpt document kept for a model object, with the object's revision
// right after the document's result was written into it.
struct Kept {
    vorlik_sculpt::doc::Document document;
    std::uint64_t revision = 0;
};

struct KeptMap {
    std::unordered_map<std::string, Kept> entries;
};

// Runs a "sculpt" request; every failure is a reply with "ok" false.
nlohmann::json run(Model& model, const nlohmann::json& request);

// The surface of a model object as a welded sculpt mesh.
Result<vorlik_sculpt::mesh::Mesh> object_mesh(Model& model, const std::string& id);

// The object's current revision; nothing when no display row has the id.
std::optional<std::uint64_t> revision_of(const Model& model, const std::string& id);

// Writes a sculpt mesh into the model (a new object without an id) and
// gives the model's reply. A vertex at the very position of an earlier one
// (a pinch the engine split) is nudged 0.0002 mm along its normal first:
// reading the surface back welds equal positions and would join it again.
nlohmann::json write_back(Model& model, const std::optional<std::string>& id, const vorlik_sculpt::mesh::Mesh& mesh,
                          const std::string& name, const std::optional<nlohmann::json>& layer,
                          const std::string& label);

}  // namespace vorlik_engine::sculpt
