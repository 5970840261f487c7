// Wall thickness of a closed mesh and the gap between two meshes, measured
// through their closest-point trees.
#pragma once

#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/vec.h"

namespace gw {

class MeshTree;

struct ThinRegion {
    double area = 0;
    double thinnest = 1e9;
    Point3 at;
    BoundingBox box;
};

struct WallThicknessResult {
    double thinnest = -1;  // -1 when no face could be measured
    Point3 at;
    double thinArea = 0;
    std::vector<ThinRegion> regions;  // largest area first
};

struct MeshGapResult {
    double gap = -1;  // -1 when nothing lies within the limit
    Point3 aPoint;
    Point3 bPoint;
};

// skip, when given, holds one flag per triangle of the tree's mesh.
WallThicknessResult wallThickness(const MeshTree& tree, double minimum, const std::vector<bool>* skip);
MeshGapResult meshGap(const MeshTree& a, const MeshTree& b, double limit);

}  // namespace gw
