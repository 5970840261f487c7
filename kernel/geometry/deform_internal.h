// Helpers the deformations share; not for callers outside them.
#pragma once

#include "kernel/base/vec.h"

namespace gw::dfm::detail {

// The unit part of r square to the unit vector d; where r runs along d the
// world z axis stands in, then y, then x.
Vector3 perpendicularTo(const Vector3& d, const Vector3& r);

}  // namespace gw::dfm::detail
