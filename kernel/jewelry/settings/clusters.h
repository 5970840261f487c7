// The blocks of a cluster head: round stones laid in rings round a centre
// stone on a dome, and the tests that place claws between them as a setter
// would (one in each gap of three stones, one in each notch on the edge).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/base/xform.h"

namespace gw {

// One ring asked of the command.
struct ClusterRing {
    double size = 0;
    int count = 0;  // less than 1: as many as fit
    double phase = 0;  // radians
    bool phaseGiven = false;
};

// One stone in the cluster's plan.
struct ClusterSpot {
    double radius = 0;  // along the dome from the centre (in the plane when flat)
    double angle = 0;   // radians
    double size = 0;
};

struct ClusterLaid {
    std::vector<ClusterSpot> spots;  // the centre stone first when there is one
    nlohmann::json rings = nlohmann::json::array();
    double outer = 0;
};

struct ClusterClaw {
    Point2 at;
    double diameter = 0;
    std::vector<int> stones;
    int outer = 0;
};

// The point at `radius` along a dome of radius R whose top touches the plan
// at the origin; R <= 0 is the flat plan.
Point3 domePoint(double R, double radius, double angle);

// Lays the centre stone and the rings on a dome of radius R. A ring that
// finds no room within 60 mm of the centre fails with "cluster: the ring of
// <size> mm stones does not fit within 60 mm".
ClusterLaid clusterRing(double R, double centreSize, const std::vector<ClusterRing>& rings, double gap);

// The move from the world's origin and axes to the cluster's centre, x
// direction and normal (y = normal x x).
Xform ringRotation(const Point3& at, const Vector3& x, const Vector3& normal);

// The sub-command's result when its "ok" is true, else "cluster: <step>: "
// and its error (the whole result as compact JSON when it has none).
const nlohmann::json& checkClusterStep(const nlohmann::json& result, const std::string& step);

// The claw diameter for stones of `size` from the prongs' diameter and
// bounds (the minimum wins when they cross).
double clusterClawDiameter(double size, double diameter, double minDiameter, double maxDiameter);
inline double clusterClawDiameter(double size) { return clusterClawDiameter(size, 0.23 * size + 0.38, 0.45, 1.2); }

// The claw tests over the stones' plan centres and radii.
class ClusterClaws {
public:
    ClusterClaws(std::vector<Point2> centres, std::vector<double> radii, double gap = 0.08, double bite = 0.15);

    bool closeNeighbours(int i, int j) const;
    void setTriple(int a, int b, int c) { triple_[0] = a, triple_[1] = b, triple_[2] = c; }
    bool insideTriple(const Point2& p) const;
    double clearanceFromTriple(const Point2& p) const;
    // Places the claw when it grips some stone by 0.11 mm, bites none too
    // deep and crowds no claw already placed.
    bool clawSpot(const Point2& p, int outer, double diameter);

    const std::vector<ClusterClaw>& claws() const { return claws_; }
    const std::vector<int>& clawCounts() const { return counts_; }

private:
    std::vector<Point2> centres_;
    std::vector<double> radii_;
    double gap_, bite_;
    int triple_[3] = {0, 1, 2};
    std::vector<ClusterClaw> claws_;
    std::vector<int> counts_;
};

}  // namespace gw
