/*
 * Turns the prong rules into bead sizes and measures how a bead meets a stone. The bite measures
 * go through beadRadiusAt, which reads the bead's radius off its profile at the stone's girdle
 * height; profiles come from a short per-thread list, so repeated shapes are not rebuilt. beadBite
 * gives the bite for a position and beadCentreAtBite the position for a bite. checkSettingInput
 * stands apart and uses none of this.
 */
#include "kernel/stones/setting_records.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "kernel/stones/revolve_profiles.h"

namespace gw {

namespace {

struct CachedProfile {
    double d, h, e;
    Profile profile;
};

// A setting asks for the same few bead shapes many thousands of times; a
// short list scanned from the front is cheaper than building the profile
// again, and keeping it per thread needs no lock.
constexpr std::size_t kProfileCacheSize = 64;
thread_local std::vector<CachedProfile> profileCache;

const CachedProfile* findCached(double d, double h, double e) {
    for (const CachedProfile& c : profileCache)
        if (c.d == d && c.h == h && c.e == e) return &c;
    return nullptr;
}

// The reference points into the vector, so it holds only until the next miss, which may erase or
// reallocate entries. A hit does not move its entry, so age alone decides what is dropped.
const Profile& cachedProfile(double d, double h, double e) {
    if (const CachedProfile* c = findCached(d, h, e)) return c->profile;
    if (profileCache.size() >= kProfileCacheSize) profileCache.erase(profileCache.begin());
    profileCache.push_back({d, h, e, prongProfile(d, h, e)});
    return profileCache.back().profile;
}

}  // namespace

double beadRadiusAt(double d, double h, double e, double z) {
    const std::vector<Point2>& pts = cachedProfile(d, h, e).points;
    if (pts.size() < 2) return -1;
    double best = -1;
    // Profile points hold the radius in x and the height in y. Where several segments cross z the
    // widest wins; a level segment counts with its wider end, which also avoids a division by
    // zero. From (0.3, 0) to (0.2, 0.4), z = 0.1 gives 0.3 + 0.1 * -0.1 / 0.4 = 0.275.
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const Point2& a = pts[i];
        const Point2& b = pts[i + 1];
        if (z < std::min(a.y, b.y) || z > std::max(a.y, b.y)) continue;
        const double dy = b.y - a.y;
        const double r = std::abs(dy) < 1e-12 ? std::max(a.x, b.x) : a.x + (z - a.y) * (b.x - a.x) / dy;
        best = std::max(best, r);
    }
    return best;
}

bool beadProfileCached(double d, double h, double e) { return findCached(d, h, e) != nullptr; }

// A fixed diameter beats the ratio, and the ratio beats the built-in line. With neither set, a 2
// mm stone gets 0.38 + 0.46 = 0.84.
double beadDiameter(const ProngParams& rules, double size) {
    double d;
    if (rules.diameter > 0)
        d = rules.diameter;
    else if (rules.ratio > 0)
        d = rules.ratio * size;
    else
        d = 0.38 + 0.23 * size;
    return std::max(d, rules.minDiameter);
}

double beadHeight(const Prong2& bead, const ProngParams& rules, double size) {
    if (bead.height > 0) return bead.height;
    if (rules.height > 0) return rules.height;
    return rules.heightRatio * size;
}

double beadBite(const Prong2& bead, const Circle2& stone, const ProngParams& rules) {
    const double R = beadRadiusAt(bead.d, beadHeight(bead, rules, 2 * stone.r), rules.embed,
                                  girdleHeightOf(rules, stone));
    if (R < 0) return -1e9;
    // With R = 0.4, a stone radius of 1 and centres 1.2 apart, the bite is 0.4 - 0.2 = 0.2. It is
    // negative when the bead stops short of the girdle.
    return R - (std::hypot(bead.x - stone.x, bead.y - stone.y) - stone.r);
}

Point2 beadCentreAtBite(const Prong2& bead, const Circle2& stone, const ProngParams& rules,
                        double bite, double theta) {
    const double R = beadRadiusAt(bead.d, beadHeight(bead, rules, 2 * stone.r), rules.embed,
                                  girdleHeightOf(rules, stone));
    // Solves beadBite for the distance: radius 1, R = 0.4 and bite 0.25 give 1.15. A bead that
    // does not reach the girdle height counts as radius 0 here, so its -1 does not shift the
    // centre.
    const double reach = stone.r + std::max(R, 0.0) - bite;
    return {stone.x + reach * std::cos(theta), stone.y + reach * std::sin(theta)};
}

}  // namespace gw

namespace gw {

bool checkSettingInput(const std::vector<Circle2>& stones, const ProngParams& rules,
                       std::string* error) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    // Comes before the loop over the stones; the limit also lets stone indices fit in int32_t.
    if (stones.size() > kMaxSettingStones)
        return fail("too many stones (" + std::to_string(stones.size()) + "; at most " +
                    std::to_string(kMaxSettingStones) + ")");
    for (std::size_t i = 0; i < stones.size(); ++i) {
        const Circle2& s = stones[i];
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.r) || !(s.r > 0))
            return fail("stone " + std::to_string(i) +
                        " must have a finite centre and a radius above 0");
    }
    const struct {
        const char* name;
        double value;
        bool mayBeNegative;
    } numbers[] = {
        {"ratio", rules.ratio, true},          {"diameter", rules.diameter, false},
        {"min_diameter", rules.minDiameter, false}, {"max_diameter", rules.maxDiameter, false},
        {"gap", rules.gap, false},             {"height_ratio", rules.heightRatio, false},
        {"height", rules.height, false},       {"embed", rules.embed, false},
        {"girdle_height", rules.girdleHeight, true}, {"outline_factor", rules.outlineFactor, false},
        {"bite", rules.bite, true},            {"min_bite", rules.minBite, true},
        {"max_bite", rules.maxBite, true},     {"max_opening", rules.maxOpening, false},
        {"opposite", rules.opposite, true},    {"min_foot_on_metal", rules.minFootOnMetal, false},
    };
    // The first fault found ends the check, so only one message is ever written.
    for (const auto& n : numbers) {
        if (!std::isfinite(n.value))
            return fail(std::string("prong rule '") + n.name + "' must be a finite number");
        if (!n.mayBeNegative && n.value < 0)
            return fail(std::string("prong rule '") + n.name + "' must not be negative");
    }
    if (!(rules.gap > 0)) return fail("prong rule 'gap' must be above 0");
    if (rules.minGrips < 0 || rules.minGrips > 64)
        return fail("prong rule 'min_grips' must be from 0 to 64");
    return true;
}

}  // namespace gw
