// Ring sizes: reading a ring's size off its finger hole and the map that
// makes it another size the way a jeweller sizes one.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/plane.h"
#include "kernel/base/vec.h"

namespace gw {

class Model;

namespace deforming {

// The size record of an inner diameter (mm): "inner_diameter", "size_us",
// "size_eu" and, within the letter scale, "size_uk".
nlohmann::json ringSizeInfo(double innerDiameter);

// The ring's frame: centre, unit finger axis, unit top direction square to
// it, and the side direction axis x top.
struct RingFrame {
    Point3 center;
    Vector3 axis{0, 1, 0};
    Vector3 top{0, 0, 1};
    Vector3 side{-1, 0, 0};
};

// The sizing map: every point moves out (or in) by the change of radius and
// round the finger so that the inner circle becomes round at the new size;
// the arc kept on each side of the top keeps its length, and beyond it the
// stretch grows smoothly to the whole difference at the bottom.
struct RingMap {
    RingFrame frame;
    double oldRadius = 0;  // measured inner radius r
    double newRadius = 0;  // target inner radius R
    double keptArc = 0;    // K = r * kept angle (radians)

    Point3 operator()(const Point3& p) const;
};

// The smallest distance from the finger axis to a vertex of the display
// meshes of the objects; 1e18 when none has a mesh, 0 when the meshes do
// not run round the axis or the axis goes through them.
double fingerHoleRadius(Model& model, const RingFrame& frame, const std::vector<std::string>& ids);

// The block instances that belong to the ring: shown or hidden, those whose
// box meets the ring's box grown by 1 mm.
std::vector<std::string> ringStones(const Model& model, const std::vector<std::string>& ringIds);

// Carries each stone rigidly with the metal under it: its placement's origin
// and X and Z axes go through the map, the frame is squared up again, and the
// rigid move between the two frames goes on top of its placement. With copy,
// carried copies are added (their links re-pointed to each other) and the
// stones stay; their ids are returned. Runs inside an open transaction.
std::vector<std::string> carryStones(Model& model, const std::vector<std::string>& stones, const RingMap& map,
                                     bool copy);

}  // namespace deforming
}  // namespace gw
