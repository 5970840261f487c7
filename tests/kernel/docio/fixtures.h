// Small models and documents for the document-file tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/geometry/mesh.h"
#include "kernel/nurbs/brep.h"
#include "kernel/threedm/model.h"

namespace gw::test {

// A fresh folder under the test scratch folder, named after the test.
std::string scratchFolder(const std::string& name);

// A unit box mesh (8 vertices, 12 triangles) with its lower corner at `at`.
Mesh boxMesh(const Point3& at = {0, 0, 0});

// A B-rep of `faces` planar faces, the first `meshed` of which carry a box
// render mesh each.
std::unique_ptr<Brep> brepWithFaces(int faces, int meshed);

// Adds a layer (under `parent` when given) and returns its index.
int addLayer(Model3dm& model, const std::string& name, const Layer* parent = nullptr, bool visible = true);

// Adds an object with the given attributes fields; returns it.
ModelObject* addObject(Model3dm& model, std::unique_ptr<Geometry> geometry, int layer,
                       const std::string& name = "", ObjectMode mode = ObjectMode::Normal);

std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);

}  // namespace gw::test
