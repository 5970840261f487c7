// The distance transform the relief command cuts its outline with.
#pragma once

#include <cstdint>
#include <vector>

namespace gw {

// The signed distance, in cells, from each cell of an nx x ny row-major
// mask (non-zero = inside) to the mask's outline: negative inside, the
// outline half a cell from the centres on either side. Chamfer steps of 1
// along edges and sqrt(2) across corners. A mask with no inside cell gives
// about 1e9 everywhere, one with no outside cell about -1e9.
std::vector<double> signedDistance(const std::vector<std::uint8_t>& mask, int nx, int ny);

}  // namespace gw
