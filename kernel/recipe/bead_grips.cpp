// How bead prongs grip a stone: see bead_grips.h.
#include "kernel/recipe/bead_grips.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "kernel/base/moved_box.h"
#include "kernel/stones/setting_records.h"

namespace gw {

namespace {

// Angles below are radians; only gripProblems turns an opening into degrees, so its limit there
// has to stay in step with kMostOpening.
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kHeldApart = 2.443460953;   // 140°
constexpr double kMostOpening = 2.626720524;  // 150.5°

// Angles round a stone's axis, from its frame's X axis.
struct StoneAngles {
    Point3 centre;
    // Two perpendicular unit vectors square to the stone's axis; cross(x, y) gives that axis back,
    // which boxBlockReachOver relies on.
    Vector3 x, y;
    explicit StoneAngles(const Stone& stone) : centre(stone.frame * Point3(0, 0, 0)) {
        const Vector3 a = (stone.frame * Vector3(0, 0, 1)).unitized();
        x = stone.frame * Vector3(1, 0, 0);
        // Takes out whatever part of the frame's X runs along the axis, so that x and y span the
        // plane across it even if the frame is skewed.
        x = (x - a * dot(x, a)).unitized();
        y = cross(a, x);
    }
    // The length of `r` and its part along the axis do not change the angle, so callers need not
    // normalise or flatten it. Results run from -pi to pi.
    double angleOf(const Vector3& r) const { return std::atan2(dot(r, y), dot(r, x)); }
};

}  // namespace

bool beadReachOver(const Stone& stone, const Point3& base, const Vector3& axis, double diameter, double height,
                   double embed, double& reach, Vector3& toward) {
    const Point3 c = stone.frame * Point3(0, 0, 0);
    const Vector3 a = (stone.frame * Vector3(0, 0, 1)).unitized();
    // The bead bites where it meets the girdle, so it is measured at the
    // height of the girdle's edge nearest it. A bead standing square to a
    // curved face leans away from the stone, and at the height of the
    // stone's centre it can be below its own foot while it still closes
    // over the girdle; on a flat face both heights are the same.
    double t = dot(c - base, axis);
    Vector3 r;
    double len = 0;
    // The direction toward the bead depends on `t`, and `t` on that direction, so the two are
    // refined in turn. The last pass leaves `t` alone, so that `r` and `len` belong to the height
    // at which the radius is then taken.
    for (int pass = 0; pass < 3; ++pass) {
        r = (base + axis * t) - c;
        r = r - a * dot(r, a);
        len = r.length();
        if (len < 1e-9) return false;
        r = r * (1 / len);
        if (pass < 2) t = dot(c + r * stone.extentToward(r) - base, axis);
    }
    const double radius = beadRadiusAt(diameter, height, embed, t);
    // The bracket is the gap between the girdle and the bead's axis: with a radius of 0.5, the
    // axis 2.3 from the centre and the girdle at 2.0, the reach is 0.5 - 0.3 = 0.2. A bead that
    // stops short gives a negative reach.
    reach = radius < 0 ? -1 : radius - (len - stone.extentToward(r));
    toward = r;
    return true;
}

double widestOpening(std::vector<double> directions) {
    if (directions.empty()) return kTwoPi;
    std::sort(directions.begin(), directions.end());
    // The opening across the end of the circle, from the last direction round to the first. A lone
    // direction gives a full turn here.
    double widest = directions.front() + kTwoPi - directions.back();
    for (std::size_t i = 0; i + 1 < directions.size(); ++i)
        widest = std::max(widest, directions[i + 1] - directions[i]);
    return widest;
}

// The result is not brought back into one turn: for directions at 90° and 180° the widest opening
// is the 270° after the second, and its middle comes out as 315°.
double widestOpeningMiddle(std::vector<double> directions) {
    double middle = 0;
    if (directions.empty()) return middle;
    std::sort(directions.begin(), directions.end());
    double widest = -1;
    for (std::size_t k = 0; k < directions.size(); ++k) {
        const double next = k + 1 < directions.size() ? directions[k + 1] : directions.front() + kTwoPi;
        // The strict comparison keeps the first of equal openings.
        if (next - directions[k] > widest) {
            widest = next - directions[k];
            middle = directions[k] + widest / 2;
        }
    }
    return middle;
}

// The remainder measures each pair the short way round: 170° and -170° are 20° apart, not 340°.
// Three grips 120° apart have no pair that is far enough apart, but pass by their widest opening
// of 120°.
bool gripsHold(std::vector<double> angles) {
    for (std::size_t i = 0; i < angles.size(); ++i)
        for (std::size_t j = i + 1; j < angles.size(); ++j)
            if (std::fabs(std::remainder(angles[i] - angles[j], kTwoPi)) >= kHeldApart) return true;
    return angles.size() >= 3 && widestOpening(std::move(angles)) <= kMostOpening;
}

bool holdInWidestOpening(const std::function<std::vector<double>()>& grips,
                         const std::function<bool(double)>& addBead) {
    std::vector<double> angles = grips();
    // The angles are read again after each bead, because a bead that was placed need not grip.
    // When `addBead` refuses, the loop stops, since the same opening would be offered again.
    for (int tries = 0; !gripsHold(angles) && tries < 3; ++tries) {
        if (!addBead(widestOpeningMiddle(angles))) break;
        angles = grips();
    }
    return gripsHold(std::move(angles));
}

// Both messages can apply: two grips 100° apart are too few and also leave 260° open.
std::vector<std::string> gripProblems(const std::vector<double>& angles) {
    std::vector<std::string> problems;
    if (gripsHold(angles)) return problems;
    const int grips = static_cast<int>(angles.size());
    const double opening = widestOpening(angles) * 180 / std::numbers::pi;
    char text[120];
    if (grips < 3) {
        std::snprintf(text, sizeof text, "%d grip%s (3 needed, or 2 facing each other)", grips, grips == 1 ? "" : "s");
        problems.push_back(text);
    }
    if (opening > 150.5) {
        std::snprintf(text, sizeof text, "%.0f\u00b0 without a grip (150\u00b0 at most)", opening);
        problems.push_back(text);
    }
    return problems;
}

bool boxReachOver(const Stone& stone, const BoundingBox& box, double& reach, Vector3& toward) {
    const Point3 c = stone.frame * Point3(0, 0, 0);
    const Vector3 a = (stone.frame * Vector3(0, 0, 1)).unitized();
    const Vector3 v = box.center() - c;
    if (std::fabs(dot(v, a)) > 1.5) return false;
    Vector3 r = v - a * dot(v, a);
    const double len = r.length();
    if (len < 1e-9) return false;
    r = r * (1 / len);
    const Vector3 size = box.max - box.min;
    // Half the smallest side stands in for the bead's radius, so a box of 0.8 by 0.8 by 2.0 counts
    // as 0.4 whichever way it lies.
    reach = std::min({size.x, size.y, size.z}) / 2 - (len - stone.extentToward(r));
    toward = r;
    return true;
}

bool boxBlockReachOver(const Stone& stone, const Point3& centre, const Vector3 (&half)[3], double& reach,
                       Vector3& toward) {
    const StoneAngles frame(stone);
    const Vector3 a = cross(frame.x, frame.y);
    const Vector3 v = centre - frame.centre;
    Vector3 r = v - a * dot(v, a);
    if (r.length() < 1e-9) return false;
    toward = r.unitized();
    // The block's section in the girdle's plane: where its twelve edges
    // cross that plane. A box that stays above or below it grips nothing.
    Point3 corners[8];
    // Bits 1, 2 and 4 of a corner's index choose the sign along half[0], half[1] and half[2], so
    // two corners that differ in one bit share an edge.
    for (int k = 0; k < 8; ++k)
        corners[k] = centre + half[0] * ((k & 1) ? 1.0 : -1.0) + half[1] * ((k & 2) ? 1.0 : -1.0) +
                     half[2] * ((k & 4) ? 1.0 : -1.0);
    std::vector<Point2> section;
    for (int k = 0; k < 8; ++k)
        for (const int bit : {1, 2, 4}) {
            // Starting only from the corner whose bit is clear visits each edge once.
            if (k & bit) continue;
            const Point3& p = corners[k];
            const Point3& q = corners[k | bit];
            const double hp = dot(p - frame.centre, a), hq = dot(q - frame.centre, a);
            // An end lying exactly in the plane counts as a crossing, so one corner may be added
            // several times; the steps below put up with repeats.
            if ((hp > 0 && hq > 0) || (hp < 0 && hq < 0)) continue;
            // Heights of 0.3 and -0.1 put the crossing 0.75 of the way from p to q. An edge lying
            // in the plane gives only p, and its other end comes from the other edges there.
            const Point3 m = std::fabs(hp - hq) < 1e-12 ? p : p + (q - p) * (hp / (hp - hq));
            section.emplace_back(dot(m - frame.centre, frame.x), dot(m - frame.centre, frame.y));
        }
    reach = -1;
    if (section.size() < 2) return true;
    Point2 mid(0, 0);
    for (const Point2& p : section) mid = Point2(mid.x + p.x / section.size(), mid.y + p.y / section.size());
    // A plane cuts a box in a convex outline, so sorting by angle about the mean point puts the
    // crossings in counterclockwise order, which the inside test needs.
    std::sort(section.begin(), section.end(), [&](const Point2& p, const Point2& q) {
        return std::atan2(p.y - mid.y, p.x - mid.x) < std::atan2(q.y - mid.y, q.x - mid.x);
    });
    // The section's point nearest the stone's centre: the metal there is
    // what comes farthest over the girdle.
    double nearest = std::numeric_limits<double>::infinity();
    Point2 at(0, 0);
    bool inside = section.size() >= 3;
    for (std::size_t k = 0; k < section.size(); ++k) {
        const Point2& p = section[k];
        const Point2& q = section[(k + 1) % section.size()];
        const double ex = q.x - p.x, ey = q.y - p.y;
        const double len2 = ex * ex + ey * ey;
        // The stone's centre is the origin here. Lying to the right of even one counterclockwise
        // edge puts it outside the section.
        if (section.size() >= 3 && ex * (0 - p.y) - ey * (0 - p.x) < 0) inside = false;
        // The foot of the perpendicular from the origin, held within the edge: from (1, -0.5) to
        // (1, 1.5), t is 0.25 and the nearest point is (1, 0). A repeated corner makes an edge of
        // no length and uses p itself.
        const double t = len2 < 1e-18 ? 0 : std::clamp(-(p.x * ex + p.y * ey) / len2, 0.0, 1.0);
        const Point2 c(p.x + ex * t, p.y + ey * t);
        const double d = std::hypot(c.x, c.y);
        if (d < nearest) nearest = d, at = c;
    }
    if (inside || nearest < 1e-9) return false;  // over the stone's middle
    toward = (frame.x * at.x + frame.y * at.y) * (1 / nearest);
    reach = stone.extentToward(toward) - nearest;
    return true;
}

bool prongBlockReachOver(const Stone& stone, const Prong& prong, double& reach, Vector3& toward) {
    const Vector3 up = prong.axis.unitized();
    if (!(prong.length > 0))
        return beadReachOver(stone, prong.base, up, prong.diameter, prong.height, prong.embed, reach, toward);
    // A bar needs a direction square to its axis; if `along` runs parallel to the axis there is
    // none, and the call gives false.
    Vector3 along = prong.along - up * dot(prong.along, up);
    if (along.length() < 1e-9) return false;
    along = along.unitized();
    // The diameter is the bar's thickness along `along`, and the length runs across it.
    const Vector3 half[3] = {along * (prong.diameter / 2), cross(up, along) * (prong.length / 2),
                             up * ((prong.height + prong.embed) / 2)};
    // The base lies between the two ends, not at the middle: height 1.0 and embed 0.4 give a half
    // height of 0.7 centred 0.3 above the base, so the bar spans -0.4 to 1.0.
    return boxBlockReachOver(stone, prong.base + up * ((prong.height - prong.embed) / 2), half, reach, toward);
}

BoundingBox placedProfileBox(const Profile& profile, const Xform& xform) {
    double radius = 0;
    BoundingBox local;
    // A profile point holds the distance from the turning axis in x and the height along it in y.
    // The widest radius is applied to the whole height.
    for (const Point2& p : profile.points) {
        radius = std::max(radius, std::fabs(p.x));
        local.grow(Point3(0, 0, p.y));
    }
    if (!local.isValid()) return local;
    local.min = local.min - Vector3(radius, radius, 0);
    local.max = local.max + Vector3(radius, radius, 0);
    return movedBox(local, xform);
}

std::vector<double> boxGripAngles(const Stone& stone, const std::vector<BoundingBox>& boxes) {
    const StoneAngles frame(stone);
    // A cheap first test: for a stone 6 by 4, boxes more than 4 from its centre are passed over
    // before their reach is measured.
    const double reachOut = std::max(stone.length, stone.width) / 2 + 1.0;
    std::vector<double> angles;
    for (const BoundingBox& box : boxes) {
        if (box.distanceTo(frame.centre) > reachOut) continue;
        double reach = -1;
        Vector3 r;
        if (boxReachOver(stone, box, reach, r) && reach >= kGripReach) angles.push_back(frame.angleOf(r));
    }
    return angles;
}

std::vector<double> prongGripAngles(const Stone& stone, const std::vector<Prong>& prongs) {
    const StoneAngles frame(stone);
    const double size = std::max(stone.length, stone.width) / 2;
    std::vector<double> angles;
    for (const Prong& p : prongs) {
        // No part of a rod farther than its own length and width from the
        // stone's outline comes over the girdle.
        const double rod = std::max(p.height, 0.0) + std::max(p.embed, 0.0) + p.diameter + std::max(p.length, 0.0);
        if (!(distance(p.base, frame.centre) <= size + rod)) continue;
        double reach = -1;
        Vector3 r;
        if (prongBlockReachOver(stone, p, reach, r) && reach >= kGripReach)
            angles.push_back(frame.angleOf(r));
    }
    return angles;
}

}  // namespace gw
