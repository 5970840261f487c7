// The closedness check every gem and cutter mesh must pass.
#pragma once

#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "kernel/geometry/mesh.h"

namespace gw::test {

// Closed (no open or non-manifold edge once coincident vertices are welded),
// wound consistently (each directed edge used once, its reverse by the
// neighbour) and outwards (positive signed volume).
inline ::testing::AssertionResult closedSolid(Mesh mesh) {
    mesh.weld(1e-6);
    size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    for (size_t t = 0; t < mesh.triangleCount(); ++t)
        for (size_t k = 0; k < 3; ++k)
            ++directed[{mesh.indices[3 * t + k], mesh.indices[3 * t + (k + 1) % 3]}];
    size_t miswound = 0;
    for (const auto& [edge, count] : directed)
        if (count != 1 || directed.count({edge.second, edge.first}) == 0) ++miswound;
    const double volume = mesh.signedVolume();
    if (mesh.empty() || open != 0 || nonManifold != 0 || miswound != 0 || !(volume > 0))
        return ::testing::AssertionFailure()
               << "open " << open << ", non-manifold " << nonManifold << ", miswound " << miswound
               << ", volume " << volume << ", triangles " << mesh.triangleCount();
    return ::testing::AssertionSuccess();
}

}  // namespace gw::test
