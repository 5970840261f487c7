#pragma once
// The command handlers the dispatcher knows, by the family that owns them.
// Each takes the document and the command object (its parameter names
// already checked) and gives a reply value or a message.

#include "sculpt/commands.h"
#include "sculpt/camera.h"
#include "sculpt/sdf.h"

namespace vorlik_sculpt::commands::handlers {

using Handler = Outcome<json> (*)(doc::Document& document, const json& command);

// Document commands (document_commands.cpp).
Outcome<json> objects(doc::Document& document, const json& command);
Outcome<json> select(doc::Document& document, const json& command);
Outcome<json> rename(doc::Document& document, const json& command);
Outcome<json> remove(doc::Document& document, const json& command);  // "delete"
Outcome<json> duplicate(doc::Document& document, const json& command);
Outcome<json> visible(doc::Document& document, const json& command);
Outcome<json> clear(doc::Document& document, const json& command);
Outcome<json> batch(doc::Document& document, const json& command);
Outcome<json> undo(doc::Document& document, const json& command);
Outcome<json> redo(doc::Document& document, const json& command);

// New objects from shape parts (shape_commands.cpp).
Outcome<json> primitive(doc::Document& document, const json& command);
Outcome<json> blockout(doc::Document& document, const json& command);
Outcome<json> armature(doc::Document& document, const json& command);

// Volume commands (volume_commands.cpp).
Outcome<json> remesh(doc::Document& document, const json& command);
Outcome<json> boolean(doc::Document& document, const json& command);
Outcome<json> add_shapes(doc::Document& document, const json& command);
Outcome<json> thicken(doc::Document& document, const json& command);
Outcome<json> hollow(doc::Document& document, const json& command);
Outcome<json> symmetrize(doc::Document& document, const json& command);

// Picking (view_commands.cpp).
Outcome<json> pick(doc::Document& document, const json& command);

// Measuring and reliefs (measure_commands.cpp).
Outcome<json> info(doc::Document& document, const json& command);
Outcome<json> thickness(doc::Document& document, const json& command);
Outcome<json> relief(doc::Document& document, const json& command);

// Transform commands (transform_commands.cpp).
Outcome<json> transform(doc::Document& document, const json& command);
Outcome<json> scale_to(doc::Document& document, const json& command);
Outcome<json> place(doc::Document& document, const json& command);

// Refinement (refine_commands.cpp).
Outcome<json> refine(doc::Document& document, const json& command);
Outcome<json> subdivide(doc::Document& document, const json& command);

// Strokes, smoothing and masks (stroke_commands.cpp).
Outcome<json> stroke(doc::Document& document, const json& command);
Outcome<json> smooth(doc::Document& document, const json& command);
Outcome<json> mask(doc::Document& document, const json& command);

// Pictures (projection.cpp).
Outcome<json> project(doc::Document& document, const json& command);
Outcome<json> outline(doc::Document& document, const json& command);  // outline.cpp

// Files (file_commands.cpp).
Outcome<json> import(doc::Document& document, const json& command);
Outcome<json> export_(doc::Document& document, const json& command);
Outcome<json> save(doc::Document& document, const json& command);
Outcome<json> open(doc::Document& document, const json& command);

}  // namespace vorlik_sculpt::commands::handlers

namespace vorlik_sculpt::commands {
/// The command's "parts" list, read part by part.
Outcome<std::vector<sdf::Part>> parts_of(const json& command);
/// The closed mesh of the parts at the command's voxel size (or 1/160 of
/// the added parts' largest side), with the size used.
Outcome<std::pair<mesh::Mesh, float>> mesh_from_parts(const std::vector<sdf::Part>& parts, const json& command);

/// One or several paths of points of `dimension` numbers each.
Outcome<std::vector<std::vector<std::vector<float>>>> paths(const json& value, int dimension);
/// A vector as a JSON array, each component to 0.001.
json r3(Vec3 v);
/// Per path, per image point of the command's "screen" in its "view": the
/// world point and normal where the ray meets object `index`, or none;
/// with the camera that framed the visible scene.
Outcome<std::pair<std::vector<std::vector<std::optional<std::pair<Vec3, Vec3>>>>, camera::Camera>> screen_hits(
    const doc::Document& document, std::size_t index, const json& command);
}  // namespace vorlik_sculpt::commands
