// Beads between ring stones: candidate beads in the holes between three
// neighbouring stones, merged when they crowd, thinned while every stone
// stays held, topped up in the widest opening of a stone that is not held;
// stones that still cannot be held are taken out and reported. Also the
// bead rules read from a command's `prongs` options.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/ring_layout.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/setting_records.h"

namespace gw {

// The bead rules of a `prongs` object: look "bold" (the default) or "fine".
// Fails with "prongs 'look' must be bold or fine".
ProngParams prongLook(const nlohmann::json& prongs, double gap, double girdleHeight, double smallestSize);
// Checks the bead sizes a `prongs` object gives against the stones they
// are for, before any bead is laid: "diameter", "height" and "embed" 0 to
// the widest stone's width (or 1 mm; 0 for "diameter" and "height" means
// from the ratios). Fails naming the key and its range.
void checkProngLook(const nlohmann::json& prongs, double widestStone);

struct RingBeads {
    // One candidate bead.
    struct Cand {
        Point3 at;
        Vector3 axis{0, 0, 1};
        std::vector<int> stones;
        double clearance = 0;
        double diameter = 0;
        bool on = false;
        double meanSize = 0;
        double height = 0.3;
    };
    struct Result {
        std::vector<JewelryRun::Bead> beads;
        std::vector<int> kept;             // indexes of the stones kept, in order
        nlohmann::json repairs = nlohmann::json::array();
        std::vector<int> grips;            // per kept stone
    };

    // What the pave command hands over.
    ProngParams rules;
    std::vector<RS> ring;                  // the ring stones
    std::vector<Stone> stones;             // one per ring stone (the frame gives the axis)
    const std::vector<RingFace>* faces = nullptr;
    bool facingSet = false;
    Vector3 facingDirection{0, 0, 1};

    std::vector<std::vector<int>> neighbours;
    std::vector<Cand> cands;

    void findNeighbours();
    bool scoreCandidate(const Point3& point, const std::vector<int>& stoneList, Cand& out) const;
    double beadBite(int stone, double diameter, const Point3& at, const Vector3& axis, double height) const;
    int candidateNeighbours(const std::vector<Cand>& all, const Cand& one) const;
    bool dropSpareBead(Cand& cand, bool keepGrips, int gripsTarget);
    bool stoneHeld(int stone, int* grips = nullptr, double* openingMiddle = nullptr) const;
    // Whether the bead reaches 0.1 mm over the stone's girdle, and from
    // which side (radians about the stone's axis from its x axis).
    bool gripsStone(const Cand& cand, int stone, double* angle = nullptr) const;
    void stoneAxes(int stone, Vector3& x, Vector3& y) const;
    bool byNeighbourCount(const Cand& a, const Cand& b) const;
    static bool byClearance(const Cand& a, const Cand& b) { return a.clearance < b.clearance; }

    // The grips target: "grips" (default 4), never below 3.
    static int gripsTarget(const nlohmann::json& prongs);
    // The whole bead step with the command's `prongs` options.
    Result run(const nlohmann::json& prongs);
    // Steps 2 and 3 of it: hole candidates and their merging.
    void holeCandidates();
    void mergeCandidates();
};

}  // namespace gw
