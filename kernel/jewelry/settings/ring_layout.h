// Pavé in rings round an axis (a ball, a dome, a bead): a stone at the pole
// of each face, then rows round the axis, each as close under the last as
// the pitch allows, down to the opposite pole. Works on each face's
// triangle mesh in 3-D: stone centres are where rays from the face's
// centre meet it.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/geometry/mesh_tree.h"
#include "kernel/jewelry/stones/projector.h"

namespace gw {

// One face set in rings.
struct RingFace {
    int faceIndex = -1;
    MeshTree tree;
    Projector projector;
    Point3 centre;
    // The face's trim edges as segments; none for a face without edges.
    std::vector<std::pair<Point3, Point3>> boundary;

    // Builds the tree and the projector over the same mesh.
    void build(int index, const Mesh& mesh, const Point3& centreOfFace,
               std::vector<std::pair<Point3, Point3>> edges = {});
    // Least distance from the point to the boundary edges (1e300 without).
    double edgeDistance(const Point3& p) const;
};

// One stone of the layout.
struct RS {
    Point3 point;
    Vector3 normal;  // outward: away from the face's centre
    double radius = 0;
    int face = -1;
};

struct RingLayout {
    struct Sample {
        std::array<Point3, 360> points;
        std::array<bool, 360> flags{};
    };
    struct Row {
        std::vector<Point3> centres;
        double distance = -1;  // least distance to the stones laid before; -1 for no row
    };

    // What the pave command captured.
    std::vector<RingFace>* faces = nullptr;
    Vector3 a{0, 0, 1}, u{1, 0, 0}, v{0, 1, 0};  // the axis frame
    double gap = 0.15;
    double margin = 0.3;
    // The size being laid (ringLayout sets it).
    double size = 1;

    double radius() const { return size / 2; }
    double pitch() const { return size + gap; }
    double clearance() const { return size / 2 + margin; }

    // The axis frame round a unit axis: u and v across it.
    void setAxis(const Vector3& axis);
    Vector3 direction(double theta, double phi) const;
    std::vector<RS> ringLayout(double s);
    Sample sampleRing(const RingFace& face, double theta) const;
    Row ringRow(const RingFace& face, double theta, const std::vector<Point3>& laid) const;
};

// The automatic ring size: every stock size within [low, high] laid out;
// the largest whose coverage of `area` is within 0.02 of the best. Lists
// each tried size in `candidates` ({"size", "stones", "coverage"}). Fails
// with "no stone size between <low> and <high> mm fits these faces" when the
// range holds no stock size.
double chooseRingSize(RingLayout& layout, double low, double high, double area,
                      nlohmann::json& candidates, std::vector<RS>* stones = nullptr);

}  // namespace gw
