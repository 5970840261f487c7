// pave: the last word on every stone's hold before anything is added. The
// roads plan their beads in a face's flat map or between ring stones; the
// beads as they stand on the metal are measured as the casting checks
// measure them, and a stone they do not hold gets beads in its widest
// opening by the rule every setting road follows, or is left out and said.
#include <algorithm>
#include <cmath>

#include "kernel/jewelry/pave/cmd_pave.h"
#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/jewelry/settings/ring_beads.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/recipe/bead_grips.h"

namespace gw::jewelry {

using nlohmann::json;

namespace {

// A bead offered in an opening must stand on the metal: its foot within
// this distance of the point aimed at, its axis within 45° of the stone's.
constexpr double kFootOff = 0.3;
constexpr double kAxisCos = 0.7071;
// ...and its foot's rim, widened by this much, within this distance of the
// metal (the casting checks look for metal under the whole foot).
constexpr double kRimOff = 0.03;

json rounded(const Point3& p) {
    return json::array({std::round(p.x * 100) / 100, std::round(p.y * 100) / 100, std::round(p.z * 100) / 100});
}

}  // namespace

void PaveCommand::holdOrLeaveOut() {
    if (!beadsOn || stones.empty()) return;
    const ProngParams rules = prongLook(prongs, fp.params.gap, -fp.girdleDepth, minSize);
    std::vector<ProngShape> shapes;
    shapes.reserve(beads.size());
    for (const JewelryRun::Bead& b : beads) shapes.push_back(beadProngShape(b.at, b.axis, b.diameter, b.height, b.embed));

    std::vector<Point3> centres;
    for (const Stone& s : stones) centres.push_back(s.frame * Point3(0, 0, 0));
    std::vector<bool> keep(stones.size(), true);
    std::size_t beadsAdded = 0, leftOut = 0;
    for (std::size_t i = 0; i < stones.size(); ++i) {
        const Stone& stone = stones[i];
        const std::string noId;
        const auto grips = [&] { return gripAngles(noId, stone, shapes); };
        if (gripsHold(grips())) continue;
        // The beads round this stone set the look of the ones added for it.
        double d = beadDiameter(rules, stone.width), height = rules.height > 0 ? rules.height : rules.heightRatio * stone.width;
        double embed = rules.embed, nearest = 1e300;
        for (const JewelryRun::Bead& b : beads) {
            const double r = distance(b.at, centres[i]);
            if (r < nearest && r < stone.width) {
                nearest = r;
                d = b.diameter;
                height = b.height;
                embed = b.embed;
            }
        }
        const Vector3 a = (stone.frame * Vector3(0, 0, 1)).unitized();
        Vector3 x = stone.frame * Vector3(1, 0, 0);
        x = (x - a * dot(x, a)).unitized();
        const Vector3 y = cross(a, x);
        const double thin = std::min(d, std::max(height, d / 2 - embed / 2) + embed);
        const Point3 base = i < stonePoints.size() ? stonePoints[i] : centres[i];
        std::size_t addedHere = 0;
        const auto addBead = [&](double middle) {
            for (const double swing : {0.0, 0.35, -0.35, 0.7, -0.7}) {
                const double theta = middle + swing;
                const Vector3 dir = x * std::cos(theta) + y * std::sin(theta);
                Point3 at = base + dir * (stone.extentToward(dir) + thin / 2 - 0.15);
                Vector3 axis = a;
                if (projector) {
                    SurfaceHit hit;
                    if (!projector->closest(at, hit) || distance(hit.point, at) > kFootOff) continue;
                    axis = hit.normal.unitized();
                    if (dot(axis, a) < 0) axis = -axis;
                    if (dot(axis, a) < kAxisCos) continue;
                    at = hit.point;
                    // The whole foot on the metal: its rim off the face's
                    // edge would leave the bead hanging.
                    const Vector3 u = axis.perpendicular().unitized(), v = cross(axis, u);
                    bool onMetal = true;
                    for (int k = 0; k < 24 && onMetal; ++k) {
                        const double t = k * 3.141592653589793 / 12;
                        const Point3 rim = at + (u * std::cos(t) + v * std::sin(t)) * (d / 2 + kRimOff);
                        SurfaceHit under;
                        onMetal = projector->closest(rim, under) && distance(under.point, rim) <= kRimOff;
                    }
                    if (!onMetal) continue;
                }
                bool clear = true;
                for (std::size_t o = 0; o < stones.size() && clear; ++o)
                    if (o != i && keep[o] && distance(centres[o], at) < stones[o].width / 2 + d / 2 - rules.maxBite)
                        clear = false;
                if (!clear) continue;
                JewelryRun::Bead bead;
                bead.at = at;
                bead.axis = axis;
                bead.xAxis = axis.perpendicular();
                bead.diameter = d;
                bead.height = height;
                bead.embed = embed;
                bead.stoneIndexes = {static_cast<int>(i)};
                shapes.push_back(beadProngShape(bead.at, bead.axis, bead.diameter, bead.height, bead.embed));
                beads.push_back(std::move(bead));
                ++addedHere;
                return true;
            }
            return false;
        };
        const bool held = holdInWidestOpening(grips, addBead);
        beadsAdded += addedHere;
        json entry{{"face", i < stoneFace.size() ? stoneFace[i] : -1},
                   {"at", rounded(base)},
                   {"size", stone.width},
                   {"failures", gripProblems(grips())}};
        if (held) {
            entry["action"] = "beads added";
            entry["detail"] = std::to_string(addedHere) + " bead(s) in its widest opening";
            entry["failures"] = json::array();
            repairs.push_back(std::move(entry));
            continue;
        }
        // The beads laid for it go with it.
        while (addedHere-- > 0) {
            beads.pop_back();
            shapes.pop_back();
        }
        keep[i] = false;
        ++leftOut;
        entry["action"] = "removed";
        entry["detail"] = "its beads leave an opening of " +
                          std::to_string(static_cast<long long>(std::round(widestOpening(grips()) * 180 / 3.141592653589793))) +
                          "\u00b0 and no bead finds metal or room there";
        repairs.push_back(std::move(entry));
    }
    extraBeads += static_cast<unsigned>(beadsAdded);
    if (leftOut == 0) return;

    // Renumber what the beads hold; a bead that holds none of the stones
    // kept and grips none of them goes.
    std::vector<int> newIndex(stones.size(), -1);
    int next = 0;
    for (std::size_t i = 0; i < stones.size(); ++i)
        if (keep[i]) newIndex[i] = next++;
    keepStonesFrom(0, keep);
    std::vector<JewelryRun::Bead> keptBeads;
    for (JewelryRun::Bead& b : beads) {
        std::vector<int> holds;
        for (const int s : b.stoneIndexes)
            if (s >= 0 && std::size_t(s) < newIndex.size() && newIndex[std::size_t(s)] >= 0)
                holds.push_back(newIndex[std::size_t(s)]);
        if (holds.empty()) {
            const ProngShape shape = beadProngShape(b.at, b.axis, b.diameter, b.height, b.embed);
            for (std::size_t k = 0; k < stones.size(); ++k)
                if (!gripAngles(std::string(), stones[k], {shape}).empty()) holds.push_back(static_cast<int>(k));
        }
        if (holds.empty()) continue;
        b.stoneIndexes = std::move(holds);
        keptBeads.push_back(std::move(b));
    }
    beads = std::move(keptBeads);
    notes.push_back("left out " + std::to_string(leftOut) +
                    " stones their beads could not hold (no bead finds metal or room in their widest opening); "
                    "support.repairs lists them");
}

}  // namespace gw::jewelry
