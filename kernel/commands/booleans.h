// What the boolean commands (union, difference, intersection, split_body)
// call below them, gathered in one record so that a test can stand in for
// the solid kernel and the mesh booleans and drive the closed-mesh fallback
// with a result that is wrong on purpose.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kernel/geometry/solid.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/rounding.h"

namespace gw {

class Geometry;
struct MeshRecord;

struct BooleanKernel {
    std::function<kernel::Shape(kernel::BoolOp, const std::vector<kernel::Shape>&, const std::vector<kernel::Shape>&)>
        boolean = kernel::boolean;
    // Writes the radius it rounded at (the full one or a smaller one that fit).
    std::function<kernel::Shape(const std::vector<kernel::Shape>&, double, double*)> unionRounded =
        kernel::unionRounded;
    std::function<std::vector<kernel::Shape>(const kernel::Shape&, const std::vector<kernel::Shape>&)> split =
        kernel::split;
    std::function<std::unique_ptr<MeshRecord>(std::span<const Geometry* const>)> unionMeshes = gw::unionMeshes;
    std::function<std::unique_ptr<MeshRecord>(std::span<const Geometry* const>, std::span<const Geometry* const>,
                                              MeshBool)>
        booleanMeshes = gw::booleanMeshes;
};

// The operations the boolean commands use. Tests replace it and put the
// saved record back; nothing else writes it.
BooleanKernel& booleanKernel();

// The enclosed volume of a mesh object, mm3, whichever way it winds.
double meshVolume(const MeshRecord& mesh);

}  // namespace gw
