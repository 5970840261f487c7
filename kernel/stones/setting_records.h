// Records of bead settings in the plane of a paved face (stones as girdle
// circles, beads as foot circles with the stones they hold, the prong rules),
// and the measures every bead setting is judged by: a bead's size and height
// from the rules, its profile radius at a height, and its bite on a stone.
//
// Lengths are mm in the face's plane; heights are mm along the face's normal
// with 0 at the metal surface; angles in records are degrees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/base/vec.h"

namespace gw {

// A round stone: its girdle seen from the front.
struct Circle2 {
    double x = 0;
    double y = 0;
    double r = 0;  // girdle radius, half the stone's size

    bool operator==(const Circle2&) const = default;
};

// A bead (shared or single prong). Its foot is the circle of radius d/2 round
// (x, y).
struct Prong2 {
    double x = 0;
    double y = 0;
    double d = 0;                 // 0 marks a bead struck out
    int32_t count = 0;            // stones.size(), set again with every change
    std::vector<int32_t> stones;  // stones held, ascending once settled
    double height = 0;            // top above the metal; <= 0 means not set yet
    bool atEdge = false;          // foot over the metal's edge, allowed there
};

// The prong rules of one setting. The operations have no defaults of their
// own: the callers fill these from their parameters; the values below are
// where a record starts before any key is read.
struct ProngParams {
    double ratio = 0;        // bead diameter / size; <= 0: 0.38 + 0.23 size
    double diameter = 0;     // > 0 overrides ratio
    double minDiameter = 0.5;
    double maxDiameter = 0;  // for the commands' own bead makers only; 0 none
    bool keepSize = false;   // sizing may drop a bead to 0.85 only, never grow it
    double gap = 0.15;       // girdle-to-girdle gap of the layout
    double heightRatio = 0.28;
    double height = 0;       // > 0 overrides heightRatio
    double embed = 0.4;
    double girdleHeight = 0.05;   // girdle above the metal / size
    double outlineFactor = 0.97;  // stone outline at the metal / girdle radius
    double bite = 0.25;           // the reach new and moved beads aim for
    double minBite = 0.15;
    double maxBite = 0.35;
    int32_t minGrips = 3;
    double maxOpening = 150;  // degrees
    double opposite = 140;    // degrees; <= 0 disables facing grips
    double minFootOnMetal = 0.15;
    std::vector<double> shrinkSizes;  // empty: shrink in 0.1 mm steps
    bool mayMoveStones = true;
    bool edgeBeads = false;
};

// How well one stone is held.
struct StoneSupport {
    int32_t grips = 0;
    double openingDeg = 360;  // widest angle between neighbouring grips
    bool facing = false;
    std::vector<std::string> problems;  // empty when the stone is held
};

// One repair made while securing a field.
struct SupportRepair {
    int32_t stone = 0;  // index in the input stone list
    std::string kind;   // "bead", "moved_bead", "nudged", "shrunk", "removed"
    std::string detail;
    std::vector<std::string> problems;  // the stone's problems before
};

// The result of securing a field.
struct SecuredStones {
    std::vector<Circle2> stones;   // still set, in input order
    std::vector<int32_t> source;   // input index of each entry of stones
    std::vector<Prong2> beads;     // stones renumbered into `stones`
    std::vector<SupportRepair> repairs;
    int32_t dropped = 0;           // faulty input beads dropped first
};

// The radius at height z of the bead profile prongProfile(d, h, e), or -1 when
// the profile does not reach z. Profiles are cached per thread: the last 64
// distinct (d, h, e) asked for, keys compared exactly, the oldest dropped
// first.
double beadRadiusAt(double d, double h, double e, double z);

// Whether (d, h, e) is in this thread's profile cache (for tests of the
// cache's eviction order).
bool beadProfileCached(double d, double h, double e);

// Bead diameter for a stone size (or the mean size of the stones the bead is
// made for), never below the rules' minDiameter.
double beadDiameter(const ProngParams& rules, double size);

// The bead's own height when set, else the rules' fixed height, else
// heightRatio times `size`.
double beadHeight(const Prong2& bead, const ProngParams& rules, double size);

// Height of a stone's girdle above the metal.
inline double girdleHeightOf(const ProngParams& rules, const Circle2& stone) {
    return 2 * stone.r * rules.girdleHeight;
}

// How far the bead's section at the stone's girdle height reaches over the
// girdle circle; -1e9 when the bead does not reach that height. The bead's
// height is measured on this stone (beadHeight with the stone's size).
double beadBite(const Prong2& bead, const Circle2& stone, const ProngParams& rules);

// The centre at which `bead` (its d and height as measured on the stone)
// bites `bite` over the stone in direction theta (radians) from its centre.
Point2 beadCentreAtBite(const Prong2& bead, const Circle2& stone, const ProngParams& rules,
                        double bite, double theta);

// Most stones one setting operation takes.
inline constexpr std::size_t kMaxSettingStones = std::size_t{1} << 20;

// Checks what the setting operations take from outside: at most
// kMaxSettingStones stones, each with a finite centre and a radius above 0,
// and rules whose numbers are finite, with gap above 0 and sizes, bites and
// counts not negative. On failure writes a message to `error` (when given)
// and returns false.
bool checkSettingInput(const std::vector<Circle2>& stones, const ProngParams& rules,
                       std::string* error);

}  // namespace gw
