// Rounding, bevelling and splitting solids.
//
// Fillets and chamfers round as many of the picked edges as OpenCASCADE can
// manage together within a time limit (60 s a call, 20 s a build) and name
// the edges they had to leave sharp by their middle points; only when no
// edge at all could be rounded do they fail.
#pragma once

#include <vector>

#include "kernel/base/vec.h"
#include "kernel/solid/kernel.h"

namespace gw::kernel {

// Rounds the edges refs picks (every non-degenerate edge when refs is
// empty) with a constant radius. When leftOut is given it is replaced by
// the middle points of the edges left sharp, also when the call then fails.
Shape filletEdges(const Shape& shape, const std::vector<PartRef>& refs, double radius,
                  std::vector<Point3>* leftOut = nullptr);
// The same with a flat bevel of the given distance on both faces.
Shape chamferEdges(const Shape& shape, const std::vector<PartRef>& refs, double distance,
                   std::vector<Point3>* leftOut = nullptr);

// Cuts the object with the cutters into pieces, keeping all its material: a
// solid falls into solids, a surface into patches of connected faces, each
// patch sewn into one shell (a lone face stays a face). Empty cutters are
// left out.
std::vector<Shape> split(const Shape& object, const std::vector<Shape>& cutters);

}  // namespace gw::kernel
