// gw::Setting: a bead setting being worked out on one paved face. It answers
// the questions every setting operation asks (may this bead stand here,
// which stones does it hold, is this stone held and if not why not, would
// this new bead fit) and makes the elementary changes (drop faulty beads,
// add single beads to a stone, take a stone out, try a change and undo it).
//
// Internal to the setting code. Stones are never deleted, so stone indices
// stay valid for the setting's life; bead indices change whenever beads are
// dropped, removed or appended. Neighbourhood grids and the bead fault cache
// are rebuilt lazily: changes mark them stale and the next query rebuilds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/geometry/point_grid2.h"
#include "kernel/regions/region.h"
#include "kernel/regions/region_mask.h"
#include "kernel/stones/setting_records.h"

namespace gw {

class Setting {
public:
    // Copies both lists; region and rules must outlive the setting.
    Setting(std::vector<Circle2> stones, std::vector<Prong2> beads, const Region& region,
            const ProngParams& rules);

    std::vector<Circle2> stones;
    std::vector<bool> kept;  // a stone taken out keeps its place, unkept
    std::vector<Prong2> beads;
    const Region& region;
    const ProngParams& rules;
    BoundaryIndex boundary;  // cell 1.0
    // Whether a point is on the metal: every bead's fault asks it dozens of
    // times round the bead's foot, and an unrolled wall has thousands of edges.
    EdgeGridContains inside;
    double maxRadius = 0;    // over all stones, kept or not
    PointGrid2 stoneHash;    // every stone under its index
    PointGrid2 beadHash;     // every bead (its foot circle's centre)
    std::vector<int8_t> faultCache;  // -1 unknown, 1 no fault, 0 faulty
    bool dirty = true;
    bool edgeMode = false;  // beads being tried may stand over the metal's edge

    // Rebuilds the grids and the fault cache when stale.
    void index();
    // Why the bead may not stand where it is; empty when it may.
    std::string fault(const Prong2& bead);
    // Works out which stones the bead holds and, when unset, its height.
    void settle(Prong2& bead);
    // Whether the bead may be added for `stone`. With `clashes` given, beads
    // standing too close are listed there instead of refusing.
    bool fits(Prong2& bead, int32_t stone, std::vector<int32_t>* clashes = nullptr);
    // How the stone is held; `angles` receives the grip directions (radians,
    // in the order found).
    StoneSupport evaluate(int32_t stone, std::vector<double>* angles = nullptr);
    // Adds the bead at the end. Grids that are up to date take it in as a
    // rebuild would file it (after every bead before it), so adding a bead
    // does not rebuild them: no bead's fault depends on the other beads.
    void appendBead(Prong2 bead);
    // Removes every faulty bead; returns how many.
    int32_t dropFaulty();
    // Adds single beads until the stone is held or none can be added;
    // returns how many were added.
    int32_t addBeads(int32_t stone);
    // Runs the change and keeps it only when it holds the stone and loses no
    // neighbour that was held.
    bool attempt(int32_t stone, const std::function<void()>& change);
    // Takes the stone out and drops the beads that held only it.
    void remove(int32_t stone);

    // Moves the beads round the stone that reach it too little or too deep
    // to the aimed bite, unless that costs a neighbour its grip; returns how
    // many moved.
    int32_t moveBeads(int32_t stone);
    // Moves the stone by the offset when it stays on the metal and keeps its
    // edge and girdle clearances; returns whether it moved.
    bool nudge(int32_t stone, Point2 offset);
    // Drops the faulty beads round the stone, moves beads, adds beads;
    // returns the number of beads added.
    int32_t regrip(int32_t stone);

    // Calls f(index) for the kept stones, or every bead, in the grid cells
    // within w of (x, y).
    template <class F>
    void forStonesNear(double x, double y, double w, F&& f) {
        index();
        stoneHash.forEachNear(x, y, w, [&](int32_t i) {
            if (kept[std::size_t(i)]) f(i);
        });
    }
    template <class F>
    void forBeadsNear(double x, double y, double w, F&& f) {
        index();
        beadHash.forEachNear(x, y, w, f);
    }

    bool held(int32_t stone) { return evaluate(stone).problems.empty(); }
    double bite(const Prong2& bead, int32_t stone) const {
        return beadBite(bead, stones[std::size_t(stone)], rules);
    }

private:
    bool faulty(int32_t bead);  // through the fault cache
};

}  // namespace gw
