#include "sculpt/fatal.h"
#include "sculpt/mesh.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <limits>

namespace vorlik_sculpt::mesh {

Topology Topology::build(std::size_t vertex_count, const std::vector<Triangle>& triangles) {
    const std::size_t corner_count = triangles.size() * 3;
    if (corner_count > std::numeric_limits<std::uint32_t>::max() ||
        vertex_count >= std::numeric_limits<std::uint32_t>::max())
        programming_error("mesh too large for 32-bit adjacency");

    Topology topo;
    const std::size_t vc = vertex_count;
    topo.triangle_offsets.assign(vc + 1, 0);
    std::uint32_t* offsets = topo.triangle_offsets.data();
    for (const Triangle& t : triangles)
        for (std::uint32_t c : t) {
            if (c >= vc) programming_error("triangle corner beyond the vertex list");
            ++offsets[c + 1];
        }
    for (std::size_t v = 0; v < vc; ++v) offsets[v + 1] += offsets[v];

    topo.vertex_triangles.resize(corner_count);
    {
        std::vector<std::uint32_t> cursor(offsets, offsets + vc);
        std::uint32_t* out = topo.vertex_triangles.data();
        const std::size_t tc = triangles.size();
        for (std::size_t t = 0; t < tc; ++t)
            for (std::uint32_t c : triangles[t]) out[cursor[c]++] = static_cast<std::uint32_t>(t);
    }

    // A vertex's ring has at most two entries per triangle entry, so each
    // ring is gathered in its own slot of a scratch list and then packed.
    std::vector<std::uint32_t> scratch(corner_count * 2);
    std::vector<std::uint32_t> ring_size(vc);
    const std::uint32_t* vt = topo.vertex_triangles.data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vc, 1024),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t v = r.begin(); v != r.end(); ++v) {
                              std::uint32_t* ring = scratch.data() + 2 * std::size_t(offsets[v]);
                              std::uint32_t n = 0;
                              for (std::uint32_t e = offsets[v]; e < offsets[v + 1]; ++e)
                                  for (std::uint32_t c : triangles[vt[e]]) {
                                      if (c == v) continue;
                                      bool seen = false;
                                      for (std::uint32_t k = 0; k < n; ++k)
                                          if (ring[k] == c) { seen = true; break; }
                                      if (!seen) ring[n++] = c;
                                  }
                              ring_size[v] = n;
                          }
                      });

    topo.neighbour_offsets.resize(vc + 1);
    topo.neighbour_offsets[0] = 0;
    for (std::size_t v = 0; v < vc; ++v)
        topo.neighbour_offsets[v + 1] = topo.neighbour_offsets[v] + ring_size[v];
    topo.neighbours.resize(topo.neighbour_offsets[vc]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vc, 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t v = r.begin(); v != r.end(); ++v) {
                              const std::uint32_t* ring = scratch.data() + 2 * std::size_t(offsets[v]);
                              std::copy(ring, ring + ring_size[v],
                                        topo.neighbours.data() + topo.neighbour_offsets[v]);
                          }
                      });
    return topo;
}

}  // namespace vorlik_sculpt::mesh
