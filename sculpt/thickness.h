#pragma once
// The wall-thickness search: rays from sampled vertices along their
// inward normals.

#include "sculpt/mesh.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vorlik_sculpt::analysis {

struct ThinSpots {
    std::vector<std::pair<std::uint32_t, float>> spots;  // (vertex, thickness), ascending vertex
    std::uint64_t tested = 0;
};

/// Tests about `samples` evenly spread vertices for walls thinner than `min` mm.
ThinSpots thin_spots(const mesh::Mesh& mesh, std::uint64_t samples, float min);

}  // namespace vorlik_sculpt::analysis
