// The frame the image commands share: the entry that recognises the
// family's seven names and the step that adds a finished mesh as a model
// object. Every failure is a gw::cmd::CommandError.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh.h"

namespace gw {

class Model;
struct MeshRecord;

// The image family's entry, lent to the model as its image slot: handled
// false (and null, args unread) for names outside the family.
nlohmann::json imageCommand(Model& model, const std::string& name, const nlohmann::json& args, bool& handled);

namespace imaging {

// One run of an image command: the model, its name and its arguments.
struct ImageRun {
    Model& model;
    const std::string& name;
    const nlohmann::json& args;
};

// Adds the finished mesh as one object (layer "layer" or "Metal", name
// "name" or the default) in one undo step, removing `replaced` when given,
// and answers with the result's own keys plus "command", "id", "ids",
// "bbox", "triangles", "volume_mm3" and "mesh". No mesh: "<name> made
// nothing (is the depth or radius above 0?)".
nlohmann::json addMeshResult(ImageRun& run, std::unique_ptr<MeshRecord> mesh, const std::string& defaultName,
                             nlohmann::json result, const std::string& replaced);

// --- the commands, one group per file ---
nlohmann::json runTrace(ImageRun& run);       // trace_image
nlohmann::json runRelief(ImageRun& run);      // relief
nlohmann::json runEmboss(ImageRun& run);      // emboss
nlohmann::json runTexture(ImageRun& run);     // texture
nlohmann::json runBlob(ImageRun& run);        // blob
nlohmann::json runPolyhedron(ImageRun& run);  // polyhedron, hull

[[noreturn]] void notBuiltYet(const std::string& name);

// The closed surface of the solid object `id` that a command of the given
// verb ("emboss", "texture") works on: its solid mesh (its display mesh when
// it has none), welded, checked closed and turned to face out. Refuses an
// object with no surfaces or one that is not closed.
Mesh closedSurfaceOf(const Model& model, const std::string& id, const std::string& verb);

}  // namespace imaging
}  // namespace gw
