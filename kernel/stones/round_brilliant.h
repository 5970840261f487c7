// The round brilliant: its proportions and its faceted mesh.
#pragma once

#include "kernel/geometry/mesh.h"

namespace gw {

// Proportions of a round brilliant. Fractions are of the girdle diameter,
// angles in degrees against the girdle plane.
struct GemProportions {
    double table = 0.57;          // table diameter
    double crownAngle = 34.5;     // crown main facets
    double pavilionAngle = 40.75; // pavilion main facets
    double girdle = 0.03;         // girdle thickness

    // Height of the table above the girdle top: (0.5 - table/2) tan(crownAngle).
    double crownHeight() const;
    // Depth of the culet below the girdle bottom: 0.5 tan(pavilionAngle).
    double pavilionDepth() const;
};

// A closed, outward-facing round brilliant of girdle diameter 1: 57 vertices,
// 110 triangles. The girdle top lies in z = 0, its bottom at z = -girdle, the
// table at z = crownHeight() and the culet at -girdle - pavilionDepth().
// Every facet is planar: the star points and lower-girdle tips lie on the
// planes of the main facets beside them.
Mesh roundBrilliantMesh(const GemProportions& proportions);

}  // namespace gw
