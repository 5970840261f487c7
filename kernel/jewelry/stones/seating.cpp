// Seating stones on beds and the clash rule.
#include "kernel/jewelry/stones/seating.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/stones/gem_model.h"

namespace gw {

// Projects stone centres onto a bed to get a foot, signed height and radius, flattens stones into
// tangent frames for footprints, and tests stones for clashes. Seating comes first: the collected
// neighbours carry the hit it found, and a hit can be turned into the flat frame that footprints
// and trial stones are laid out in. The clash finder keeps state between calls, while the plain
// clash test returns at the first match. The grid narrows a long list to candidate indices, so its
// caller still has to test those stones.
Point3 stoneCentre(const Stone& stone) { return stone.frame * Point3(0, 0, 0); }

Vector3 stoneAxis(const Stone& stone) {
    Vector3 z = stone.frame * Vector3{0, 0, 1};
    z.unitize();
    return z;
}

// When the bed has no closest point, height and radius stay 0, so callers check hit.valid before
// using them.
Sat seatOnBed(const Bed& bed, const std::string& id, const Stone& stone) {
    Sat sat;
    sat.id = id;
    sat.stone = stone;
    const Point3 centre = stoneCentre(stone);
    sat.hit = bed.closest(centre);
    if (sat.hit.valid) {
        // The normal is turned to the stone's side before the height is measured, so a centre 0.4
        // mm out on that side gives +0.4 whichever way the bed's own normal ran.
        if (dot(sat.hit.normal, stoneAxis(stone)) < 0) sat.hit.normal = -sat.hit.normal;
        sat.height = dot(centre - sat.hit.point, sat.hit.normal);
        sat.radius = std::max(stone.length, stone.width) / 2;
    }
    return sat;
}

std::vector<Sat> stonesNear(JewelryRun& run, const Bed& bed, const Point3& point, double reach,
                            const std::set<std::string>& leftOut) {
    std::vector<Sat> out;
    for (const auto& [id, stone] : run.stonesWithIds()) {
        if (leftOut.count(id)) continue;
        const Point3 centre = stoneCentre(stone);
        if (distance(centre, point) > reach) continue;
        Sat sat = seatOnBed(bed, id, stone);
        if (!sat.hit.valid) continue;
        // The allowed gap grows with the stone: one 2 mm wide may have its centre up to 0.3 + 0.8
        // = 1.1 mm from the bed and still count as sitting on it.
        if (distance(sat.hit.point, centre) > 0.3 + 0.4 * stone.width) continue;
        if (bed.brep && sat.hit.face >= 0) {
            // A foot past the outline is kept until it is a full radius out: with radius 1, an
            // edge distance of -0.8 stays and -1.2 is dropped.
            if (bed.edgeDistance(sat.hit.face, bed.layout(sat.hit)) < -sat.radius) continue;
        }
        out.push_back(std::move(sat));
    }
    return out;
}

Tangent hitTangent(const Bed::Hit& hit) {
    Tangent t;
    t.origin = hit.point;
    t.normal = hit.normal;
    // Removing the part along the normal leaves a direction in the plane. If nothing is left,
    // because the tangent ran along the normal, a perpendicular is used so the frame still has an
    // x axis.
    Vector3 x = hit.tangent - hit.normal * dot(hit.tangent, hit.normal);
    if (!x.unitize()) x = hit.normal.perpendicular();
    t.xAxis = x;
    t.yAxis = cross(t.normal, x);
    return t;
}

Point2 flatOf(const Tangent& t, const Point3& p) {
    const Vector3 d = p - t.origin;
    return {dot(d, t.xAxis), dot(d, t.yAxis)};
}

Footprint stoneFootprint(const Stone& stone, const Tangent& t) {
    const Point2 centre = flatOf(t, stoneCentre(stone));
    // A round stone is drawn as a full circle however it tilts; other cuts have their outline
    // points projected, so a tilt shortens them.
    if (stone.cut == "round") return circleFootprint(centre, stone.width / 2);
    std::vector<Point2> pts;
    // The outline is scaled by width on both axes, since the ratio was already given to the cut.
    // An unknown cut passes on an empty outline.
    if (const GemCut* cut = gemCut(stone.cut, stone.ratio)) {
        pts.reserve(cut->outline.size());
        for (const Point2& q : cut->outline)
            pts.push_back(flatOf(t, stone.frame * Point3(q.x * stone.width, q.y * stone.width, 0)));
    }
    return outlineFootprint(centre, std::move(pts));
}

Stone TrialStone::on(const Tangent& t) const {
    // The turn is multiplied on the right, so it happens about the stone's own z axis before the
    // frame places it on the metal.
    const Xform frame = frameXform(t.origin, t.normal, xHint) * Xform::rotation(turn, Vector3{0, 0, 1});
    return makeStone(cut, ratio, width, frame, "gem");
}

void ClashFinder::operator()(const Stone& other, bool alreadyThere) {
    // The first clash is final: later calls return at once, which makes the order in which stones
    // are offered decide the one reported.
    if (clashed) return;
    if (!stonesClash(stone, other, gap)) return;
    clashed = true;
    // A message set beforehand is kept, though the clash is still recorded.
    if (!message.empty()) return;
    const Point3 c = stoneCentre(other);
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%s%s %.2f mm stone at [%.2f, %.2f, %.2f], centres %.2f mm apart",
                  alreadyThere ? "the " : "another new ", other.cut.c_str(), other.width, c.x, c.y, c.z,
                  distance(stoneCentre(stone), c));
    message = buffer;
    if (message.size() > 239) message.resize(239);
}

// This is the whole larger dimension, not half of it: a 6 x 4 stone gives 6 here but a radius of 3
// in Sat.
double stoneReach(const Stone& stone) { return std::max(stone.length, stone.width); }

std::int64_t StoneGrid::cellOf(double v) const {
    // Far-off or unbounded coordinates share the outermost cells; they stay
    // found because every query clamps the same way.
    const double c = std::floor(v / cell_);
    return std::isfinite(c) ? std::int64_t(std::clamp(c, -1e15, 1e15)) : 0;
}

void StoneGrid::add(const Point3& centre, double reach) {
    // The cell size is fixed by the first stone, because changing it later would leave earlier
    // stones under keys that queries no longer compute. A first reach of 1.5 gives 3 mm cells; 0.1
    // gives the 0.25 floor.
    if (count_ == 0) cell_ = std::max(2 * reach, 0.25);
    largestReach_ = std::max(largestReach_, reach);
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z)) {
        // A stone without a usable centre still takes an index, so indices stay in step with the
        // caller's list.
        unplaced_.push_back(count_++);
        return;
    }
    cells_[stoneCellKey(cellOf(centre.x), cellOf(centre.y), cellOf(centre.z))].push_back(count_);
    ++count_;
}

void StoneGrid::near(const Point3& point, double within, std::vector<int>& out) const {
    out.clear();
    if (count_ == 0) return;
    // The search widens by the largest reach added so far, since a big stone's centre may lie well
    // outside the asked distance. With within 1, largest reach 1.5 and 3 mm cells, x = 4 spans 1.5
    // to 6.5, cells 0 to 2; the same on each axis makes 27 cells, walked once there are 27 stones.
    const double r = within + largestReach_;
    const std::int64_t x0 = cellOf(point.x - r), x1 = cellOf(point.x + r);
    const std::int64_t y0 = cellOf(point.y - r), y1 = cellOf(point.y + r);
    const std::int64_t z0 = cellOf(point.z - r), z1 = cellOf(point.z + r);
    // Counted in double because the product of three clamped ranges could overflow a 64-bit
    // integer.
    const double visits = double(x1 - x0 + 1) * double(y1 - y0 + 1) * double(z1 - z0 + 1);
    if (!(visits <= double(count_)) || !std::isfinite(r) || !std::isfinite(point.x) || !std::isfinite(point.y) ||
        !std::isfinite(point.z)) {
        out.resize(std::size_t(count_));
        for (int i = 0; i < count_; ++i) out[std::size_t(i)] = i;
        return;
    }
    for (std::int64_t x = x0; x <= x1; ++x)
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t z = z0; z <= z1; ++z) {
                const auto it = cells_.find(stoneCellKey(x, y, z));
                if (it != cells_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
            }
    out.insert(out.end(), unplaced_.begin(), unplaced_.end());
    // Cells whose keys coincide are visited more than once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool clashesAny(const JewelryRun& run, const Stone& stone, const std::vector<Stone>& placed) {
    for (const Stone& s : run.stonesThere)
        if (stonesClash(stone, s, run.clashGap)) return true;
    for (const Stone& s : placed)
        if (stonesClash(stone, s, run.clashGap)) return true;
    return false;
}

}  // namespace gw
