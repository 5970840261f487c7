/*
 * Builds a test sphere by subdividing a unit octahedron about the origin, scaling each vertex to
 * length r and then moving it to c.
 */
#include "tests/sculpt/command_fixtures.h"

#include "sculpt/refine.h"

namespace sculpt_fixtures {

Mesh sphere(Vec3 c, float r, unsigned levels) {
    Mesh m = octahedron({0, 0, 0}, 1.0f);
    vorlik_sculpt::refine::subdivide(m, levels);
    for (Vec3& p : m.positions) p = c + p * (r / vorlik_sculpt::length(p));
    return Mesh(std::move(m.positions), std::move(m.triangles));
}

}  // namespace sculpt_fixtures
