// Copies of a solid standing in its place, found so that a union takes
// each once.
#pragma once

#include <vector>

#include "kernel/geometry/solid.h"

namespace gw {

// The modelling tolerance in millimetres (a model's absolute tolerance):
// copies no further apart than this are one solid to a union.
inline constexpr double kCopyTolerance = 0.001;

// Whether `b` is a copy of `a` in its place: turned the same way, their
// volumes alike, and each surface within `tolerance` (and the rounding of
// their coordinates) of the other everywhere: every vertex, and the middle
// of every face and of its sides, where the two are meshed differently.
bool copyInPlace(const Solid& a, const Solid& b, double tolerance = kCopyTolerance);

// The solids in order, each copy in place of an earlier one left out; the
// union of the list is the union of what is left, to the tolerance.
std::vector<const Solid*> withoutCopies(const std::vector<const Solid*>& solids,
                                        double tolerance = kCopyTolerance);

}  // namespace gw
