// Small meshes and a runner shorthand for the command tests.
#pragma once

#include <nlohmann/json.hpp>

#include "sculpt/commands.h"

namespace sculpt_fixtures {

using nlohmann::json;
using vorlik_sculpt::Vec3;
using vorlik_sculpt::mesh::Mesh;
using vorlik_sculpt::mesh::Triangle;

// A closed box from lo to hi, twelve outward triangles on eight corners.
inline Mesh box(Vec3 lo, Vec3 hi) {
    std::vector<Vec3> p;
    for (int i = 0; i < 8; ++i) p.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<Triangle> t;
    for (const auto& q : quads) {
        t.push_back({std::uint32_t(q[0]), std::uint32_t(q[1]), std::uint32_t(q[2])});
        t.push_back({std::uint32_t(q[0]), std::uint32_t(q[2]), std::uint32_t(q[3])});
    }
    return Mesh(std::move(p), std::move(t));
}

// An octahedron round c: vertex 0 at +x, 1 at -x, 2 at +y, 3 at -y, 4 at
// +z, 5 at -z, each r from the centre.
inline Mesh octahedron(Vec3 c, float r) {
    std::vector<Vec3> p = {c + Vec3(r, 0, 0), c + Vec3(-r, 0, 0), c + Vec3(0, r, 0),
                           c + Vec3(0, -r, 0), c + Vec3(0, 0, r), c + Vec3(0, 0, -r)};
    std::vector<Triangle> t = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    return Mesh(std::move(p), std::move(t));
}

// Runs one command given as JSON text.
inline json run(vorlik_sculpt::doc::Document& d, const char* command) {
    return vorlik_sculpt::commands::run(d, json::parse(command));
}

// The reply without its timing, for comparing whole replies.
inline json untimed(json reply) {
    reply.erase("seconds");
    return reply;
}

}  // namespace sculpt_fixtures

namespace sculpt_fixtures {

// A sphere of radius r round c: an octahedron split `levels` times with
// every vertex pushed onto the sphere.
Mesh sphere(Vec3 c, float r, unsigned levels);

}  // namespace sculpt_fixtures
