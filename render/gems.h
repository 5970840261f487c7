// A stone mesh as the oriented planes of its facets, for the Rendered
// mode's gem tracing: a faceted cut is convex, so a ray inside it leaves
// through the nearest plane ahead.
#pragma once

#include <array>
#include <vector>

#include "engine/doc.h"

namespace vorlik_render::gems {

constexpr std::size_t MAX_PLANES = 198;  // 192 facets and the six box planes

struct Facets {
    // (normal, d): a point p is inside when normal . p <= d for every plane.
    // Merged facets first, in the order first met, then the mesh box's six
    // planes 0.0001 mm outside it.
    std::vector<std::array<float, 4>> planes;
    std::array<float, 3> centroid{};  // plain average of the vertices
};

// A mesh with no whole vertex, an index past its vertices or a coordinate
// that is not finite gives no planes and a zero centroid, like an empty
// mesh: such a mesh is not uploaded either.
Facets facets(const vorlik_engine::MeshView& mesh);

// True when every index names a vertex and every coordinate is finite.
bool mesh_is_sound(const vorlik_engine::MeshView& mesh);

}  // namespace vorlik_render::gems
