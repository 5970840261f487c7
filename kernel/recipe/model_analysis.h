// What the report and the file checks need from any .3dm model, including
// files other programs wrote: stones, metal volume split by alloy, cutter
// and curve counts. Such files carry no build records, so the analysis goes
// by block, layer and object names, and measures only the render meshes
// objects already carry (it never meshes anything itself).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh.h"
#include "kernel/nurbs/geometry.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/stone_record.h"

namespace gw {

// The volume (mm3) of the model's casting, the metal joined with its seats
// cut as production joins it; none when there is no such casting. Asked
// only when the file holds no production mesh.
using CastingVolume = std::function<std::optional<double>()>;

// Adds to the results (passed empty or zero) what the document's model
// holds: stones in visiting order, metal volume V (mm3), closed solids
// summed, objects left unmeasured, and the "other" object
// (curves_points_annotations, cutter_objects, and metal_measured_from or
// metal_by_alloy_mm3). The metal is weighed from the file's production
// mesh, else from the casting when `casting` gives one, else as its parts
// added up. A document without a model adds nothing but "other".
void analyseModel(const Document& doc, std::vector<Stone>& stones, double& volume,
                  std::int64_t& closed, std::int64_t& open, nlohmann::json& other,
                  const CastingVolume& casting = {});

// A brep, capped extrusion or mesh that encloses a volume.
bool isClosedSolid(const Geometry& geometry);

// Appends the object's own render meshes; false when one is missing or the
// object is no brep, extrusion or mesh.
bool cachedMesh(const Geometry& geometry, Mesh& mesh);

// A file mesh counts as closed when its repaired copy is.
bool meshClosed(const MeshRecord& mesh);

}  // namespace gw
