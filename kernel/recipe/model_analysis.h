// What the report and the file checks need from any .3dm model, including
// files other programs wrote: stones, metal volume split by alloy, cutter
// and curve counts. Such files carry no build records, so the analysis goes
// by block, layer and object names, and measures only the render meshes
// objects already carry (it never meshes anything itself).
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh.h"
#include "kernel/nurbs/geometry.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/stone_record.h"

namespace gw {

// Adds to the results (passed empty or zero) what the document's model
// holds: stones in visiting order, metal volume V (mm3), closed solids
// summed, objects left unmeasured, and the "other" object
// (curves_points_annotations, cutter_objects, and metal_measured_from or
// metal_by_alloy_mm3). A document without a model adds nothing but "other".
void analyseModel(const Document& doc, std::vector<Stone>& stones, double& volume,
                  std::int64_t& closed, std::int64_t& open, nlohmann::json& other);

// A brep, capped extrusion or mesh that encloses a volume.
bool isClosedSolid(const Geometry& geometry);

// Appends the object's own render meshes; false when one is missing or the
// object is no brep, extrusion or mesh.
bool cachedMesh(const Geometry& geometry, Mesh& mesh);

// A file mesh counts as closed when its repaired copy is.
bool meshClosed(const MeshRecord& mesh);

}  // namespace gw
