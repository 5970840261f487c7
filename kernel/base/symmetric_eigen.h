// Eigen-decomposition of a symmetric 3x3 matrix, for plane and axis fits.
#pragma once

#include "kernel/base/vec.h"

namespace gw {

// Eigenvalues in ascending order with their unit eigenvectors. Jacobi
// rotations keep full precision even when two eigenvalues coincide (a
// square patch of points), where closed-form roots lose half the digits.
void symmetricEigen3(const double m[3][3], double values[3], Vector3 vectors[3]);

}  // namespace gw
