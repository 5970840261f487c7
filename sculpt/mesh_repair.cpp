#include "sculpt/mesh.h"

namespace vorlik_sculpt::mesh {

void Mesh::weld_exact() {}
std::size_t Mesh::drop_doubled() { return 0; }
std::size_t Mesh::split_pinches() { return 0; }
std::size_t Mesh::cut_nonmanifold() { return 0; }
std::size_t Mesh::fill_holes(std::size_t) { return 0; }

}  // namespace vorlik_sculpt::mesh
