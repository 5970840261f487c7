/*
 * Builds the adjacency of a triangle list as two flat arrays with offsets: the triangles round
 * each vertex, and the distinct vertices joined to it. Both follow the same scheme of counting,
 * summing the counts into offsets, then filling. The triangle lists come first, serially, because
 * the neighbour rings are gathered from them in parallel.
 */
#include "sculpt/fatal.h"
#include "sculpt/large.h"
#include "sculpt/mesh.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <limits>

namespace vorlik_sculpt::mesh {

// Entries of vertex v lie from offsets[v] up to offsets[v + 1]. Triangles (0, 1, 2) and (0, 2, 3)
// over four vertices give triangle offsets 0, 2, 3, 5, 6, and vertex 0 gets the ring 1, 2, 3.
Topology Topology::build(std::size_t vertex_count, const std::vector<Triangle>& triangles) {
    const std::size_t corner_count = triangles.size() * 3;
    if (corner_count > std::numeric_limits<std::uint32_t>::max() ||
        vertex_count >= std::numeric_limits<std::uint32_t>::max())
        programming_error("mesh too large for 32-bit adjacency");

    Topology topo;
    const std::size_t vc = vertex_count;
    topo.triangle_offsets = vorlik_sculpt::detail::large<std::uint32_t>(vc + 1, 0);
    std::uint32_t* offsets = topo.triangle_offsets.data();
    for (const Triangle& t : triangles)
        for (std::uint32_t c : t) {
            if (c >= vc) programming_error("triangle corner beyond the vertex list");
            // Counting one place ahead lets the running sum below turn counts into starts in
            // place.
            ++offsets[c + 1];
        }
    for (std::size_t v = 0; v < vc; ++v) offsets[v + 1] += offsets[v];

    topo.vertex_triangles = vorlik_sculpt::detail::large<std::uint32_t>(corner_count);
    {
        // The offsets must survive the fill, so a copy is advanced instead. Triangles are visited
        // in order, which leaves each vertex's list ascending.
        std::vector<std::uint32_t> cursor = vorlik_sculpt::detail::large_copy(topo.triangle_offsets);
        std::uint32_t* out = topo.vertex_triangles.data();
        const std::size_t tc = triangles.size();
        for (std::size_t t = 0; t < tc; ++t)
            for (std::uint32_t c : triangles[t]) out[cursor[c]++] = static_cast<std::uint32_t>(t);
    }

    // Rings in two passes, sizes and then contents, so no scratch list as
    // large as the triangle corners is needed.
    const std::uint32_t* vt = topo.vertex_triangles.data();
    // Writes the ring in order of first appearance and returns its size. `ring` needs room for two
    // entries per triangle at v.
    const auto gather = [&](std::size_t v, std::uint32_t* ring) {
        std::uint32_t n = 0;
        for (std::uint32_t e = offsets[v]; e < offsets[v + 1]; ++e)
            for (std::uint32_t c : triangles[vt[e]]) {
                if (c == v) continue;
                bool seen = false;
                for (std::uint32_t k = 0; k < n; ++k)
                    if (ring[k] == c) {
                        seen = true;
                        break;
                    }
                if (!seen) ring[n++] = c;
            }
        return n;
    };
    topo.neighbour_offsets = vorlik_sculpt::detail::large<std::uint32_t>(vc + 1);
    std::uint32_t* noff = topo.neighbour_offsets.data();
    noff[0] = 0;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vc, 2048), [&](const tbb::blocked_range<std::size_t>& r) {
        std::vector<std::uint32_t> ring(16);
        for (std::size_t v = r.begin(); v != r.end(); ++v) {
            const std::size_t most = 2 * std::size_t(offsets[v + 1] - offsets[v]);
            if (ring.size() < most) ring.resize(most);
            noff[v + 1] = gather(v, ring.data());
        }
    });
    for (std::size_t v = 0; v < vc; ++v) noff[v + 1] += noff[v];
    topo.neighbours = vorlik_sculpt::detail::large<std::uint32_t>(noff[vc]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vc, 2048), [&](const tbb::blocked_range<std::size_t>& r) {
        // Gathering again yields the same sizes, so each vertex fills exactly its own stretch and
        // tasks do not overlap.
        for (std::size_t v = r.begin(); v != r.end(); ++v) gather(v, topo.neighbours.data() + noff[v]);
    });
    return topo;
}

}  // namespace vorlik_sculpt::mesh
