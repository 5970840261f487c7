// The two mesh tools of the image commands: meshing an implicit solid at a
// chosen edge length, and splitting triangles where a command wants detail.
// Both speak in the command's own terms: their refusals are
// gw::cmd::CommandError built from the command's name and advice.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/base/bbox.h"
#include "kernel/base/vec.h"
#include "kernel/geometry/solid.h"

namespace gw {

class Mesh;
struct MeshRecord;

// The closed surface where the field (positive inside) crosses 0 over the
// box, triangles about edgeLength long, with vertex normals. The surface is
// simplified within a twentieth of the edge length; when that (or the field
// itself) leaves it open or pinched, it is meshed again at 0.97, 1.03, 0.94
// and 1.06 times the edge length and the first closed attempt wins, else the
// last one stands and openEdges tells how many edges stay unpaired (0 for a
// closed mesh). Null when the field is nowhere positive in the box. A grid
// past the mesher's cap is refused as "<command>: too many cells at this
// resolution (raise 'resolution' or <hint>)".
std::unique_ptr<MeshRecord> levelSetMesh(const ScalarField& field, const BoundingBox& box, double edgeLength,
                                         const std::string& command, const std::string& hint,
                                         std::size_t& openEdges);

// Refuses, as levelSetMesh would, a grid over the box past the mesher's
// cap, before the caller makes the field.
void requireLevelSetCells(const BoundingBox& box, double edgeLength, const std::string& command,
                          const std::string& hint);

// Sets "warning" on a command's result when its mesh did not close.
void warnWhenOpen(nlohmann::json& result, std::size_t openEdges);

// Whether the triangle (corners in its index order) lies where detail is
// wanted.
using DetailTest = std::function<bool(const Point3&, const Point3&, const Point3&)>;

// Splits, at their midpoints, the edges longer than maxEdge of every
// triangle the test picks (and so of their neighbours along those edges,
// which keeps the mesh free of T-junctions and a closed mesh closed), pass
// after pass, at most 12, until no picked triangle has a long edge. New
// vertices come in ascending order of their edges' (smaller, larger) vertex
// numbers; normals are not extended, so callers recompute them. A mesh of
// more than 6,000,000 triangles at the start of a pass is refused as
// "<command>: too many triangles at this resolution (raise 'resolution' or
// <hint>)" and left as the previous pass made it.
void refineMesh(Mesh& mesh, double maxEdge, const DetailTest& wantsDetail, const std::string& command,
                const std::string& hint);

}  // namespace gw
