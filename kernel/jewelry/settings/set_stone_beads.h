// Beads for set stones (set_stones): the target stones as plain records,
// the size of a bead for a stone, a bead's clearance from the stones, its
// rooting on the metal, the opening round a stone, and the clean-up that
// runs the checks, lists the stones they report and deletes them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/geometry/mesh_tree.h"

namespace gw {

class JewelryRun;

struct SetStoneBeads {
    struct S3 {
        std::string id;
        Point3 centre;
        Vector3 axis{0, 0, 1};
        double radius = 0;
    };
    struct NB {
        Point3 at;
        double diameter = 0, height = 0;
    };
    struct Placed3 {
        Point3 root;
        Vector3 normal;
        Point3 at;
        double diameter = 0, height = 0;
        std::string metal;
    };
    struct StoneOpening {
        int count = 0;
        double widestGap = 360;  // degrees
        double middle = 0;       // radians
        Vector3 a, b;
    };

    explicit SetStoneBeads(JewelryRun& run, nlohmann::json prongs = nlohmann::json::object());

    JewelryRun& run;
    nlohmann::json prongs;
    double bite = 0.25, minBite = 0.15, maxBite = 0.35;
    std::vector<S3> targets;
    std::vector<std::pair<std::string, MeshTree>> metalTrees;
    std::vector<Placed3> placed;
    std::vector<std::vector<int>> neighbourLists;
    std::vector<std::string> placedStones;  // ids of the stones this command placed
    std::vector<std::string> newIds;        // every object the command added
    nlohmann::json leftOut = nlohmann::json::array();
    unsigned removed = 0;

    std::vector<S3> targetStones(const nlohmann::json& ids);
    bool linkedTo(int i, int j) const;
    static double radialDistance(const S3& stone, const Point3& p);
    double clawDiameterFor(double size) const;
    double clawHeightFor(double size) const;
    bool clearOfStones(const Point3& p, double r) const;
    void rootOnMetal(const NB& bead);
    StoneOpening openingAround(const S3& stone) const;
    // Runs `checks`; fails with "set_stones: checks: <error>" when it fails.
    nlohmann::json notHeldFromChecks();
    void leftOutEntry(const nlohmann::json& ids, const std::string& why);
    // Runs `delete`; fails with "set_stones: delete: <error>" when it fails,
    // and counts only the objects it removed.
    void deleteObjects(const nlohmann::json& ids);
};

}  // namespace gw
