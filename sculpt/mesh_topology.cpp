#include "sculpt/mesh.h"

namespace vorlik_sculpt::mesh {

Topology Topology::build(std::size_t, const std::vector<Triangle>&) { return {}; }

}  // namespace vorlik_sculpt::mesh
