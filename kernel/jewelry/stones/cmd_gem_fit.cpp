// Fitting the biggest standard stone into a gap between stones on metal:
// the largest free circle round the click, kept off the stones by a gap and
// off the edge of the usable surface by a margin, sized down the 0.1 mm
// series until a stone fits, sunk like the stones it touches.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/jewelry/stones/stone_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/regions/region.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The part of the hit's face where the surface turns less than the limit
// from the normal at the gap, in the face's flattened layout.
struct Allowed {
    // Borrowed: the bed must outlive this struct, which gemFit ensures by holding the bed's shared
    // pointer.
    const Bed* bed = nullptr;
    int face = -1;
    // The hint for layoutNear, which measures points on neighbouring faces from here and unwraps
    // closed faces to the period nearest it.
    Bed::Hit gapHit;
    Point2 gapAt;
    bool closedU = false, closedV = false;
    double periodU = 0, periodV = 0;
    Region region;
    BoundaryIndex index;

    // Signed distance of a model point from the region's edge, positive
    // inside; -1 when the bed gives no point.
    double distanceAt(const Point3& q) const {
        // The point is carried to the face's flat layout, where the index gives the distance to
        // the region's edge, looking no further than 5 mm, and the containment test gives the
        // sign. A point 0.3 mm outside reads -0.3.
        Point2 at;
        if (!bed->layoutNear(face, q, gapHit, at)) return -1;
        const double d = index.distance(at.x, at.y, 5);
        return regionContains(region, at.x, at.y) ? d : -d;
    }
};

Region shifted(const Region& region, double du, double dv) {
    Region out = region;
    for (Loop2& loop : out.paths)
        for (Point2& p : loop) p = {p.x + du, p.y + dv};
    return out;
}

// Samples the normals on a square grid round the hit, joins the samples within the angle limit
// into a region and cuts it with the face's trimmed outline. Returns false for a bed without a
// B-rep or a hit without a face; the caller then searches with no edge limit.
bool buildAllowed(const Bed& bed, const Bed::Hit& hit, double maxSize, double cosine, Allowed& out) {
    if (!bed.brep || hit.face < 0 || hit.face >= static_cast<int>(bed.faces.size())) return false;
    // Goes through outlined() because the outline is made on first request; reading bed.faces
    // directly could give an empty one.
    const Bed::Face& face = bed.outlined(hit.face);
    const FaceMap& map = face.map;
    out.bed = &bed;
    out.face = hit.face;
    out.gapHit = hit;
    out.gapAt = bed.layout(hit);
    out.closedU = map.closedU();
    out.closedV = map.closedV();
    out.periodU = map.uLength();
    out.periodV = map.vLength();

    Point3 p;
    Vector3 n, t;
    map.at(out.gapAt.x, out.gapAt.y, p, n, t);
    // The caller may have flipped the hit's normal, while the map returns its own. The sign that
    // makes them agree at the gap is applied to the samples below, otherwise a flipped hit would
    // reject the very surface it lies on.
    const double sign = dot(n, hit.normal) < 0 ? -1 : 1;

    // Half the side of the sampled square: a largest size of 3 mm gives 4 mm, so 8 / 0.04 + 1 =
    // 201 samples each way. The 1e-9 stops rounding from dropping the last one.
    const double w = 2.5 + 0.5 * maxSize;
    const double step = 0.04;
    const int count = static_cast<int>(std::floor(2 * w / step + 1e-9)) + 1;
    Loops2 rectangles;
    for (int j = 0; j < count; ++j) {
        const double v = out.gapAt.y - w + j * step;
        double start = 0;
        bool inRun = false;
        // Runs one step past the last sample, where 'good' stays false, so that a run reaching the
        // border is still closed into a rectangle.
        for (int i = 0; i <= count; ++i) {
            const double u = out.gapAt.x - w + i * step;
            bool good = false;
            if (i < count) {
                map.at(u, v, p, n, t);
                good = dot(n * sign, hit.normal) >= cosine;
            }
            if (good && !inRun) {
                start = u;
                inRun = true;
            } else if (!good && inRun) {
                // A sample stands for the cell reaching 0.02 to either side, and u is already the
                // first sample outside the run, hence u - 0.02. Rows are 0.04 apart but the strips
                // are 0.0408 high, so neighbouring rows overlap slightly and merge without seams.
                rectangles.push_back({{start - 0.02, v - 0.0204}, {u - 0.02, v - 0.0204}, {u - 0.02, v + 0.0204},
                                      {start - 0.02, v + 0.0204}});
                inRun = false;
            }
        }
    }
    Region faceRegion = face.outline;
    // On a closed face the sampled square can cross the seam, while the outline covers one period.
    // Copies a period to either side let the region continue across it.
    if (out.closedU && out.periodU > 0) {
        faceRegion = unionRegions(faceRegion, shifted(face.outline, out.periodU, 0));
        faceRegion = unionRegions(faceRegion, shifted(face.outline, -out.periodU, 0));
    }
    if (out.closedV && out.periodV > 0) {
        // Taken before the v copies are added, so both shifts move the same outline, already
        // widened in u: a face closed both ways ends up with nine tiles.
        const Region base = faceRegion;
        faceRegion = unionRegions(faceRegion, shifted(base, 0, out.periodV));
        faceRegion = unionRegions(faceRegion, shifted(base, 0, -out.periodV));
    }
    Region good = regionFromPaths(rectangles, false);
    // Growing and then shrinking by the same amount closes slits narrower than about 0.08 mm and
    // leaves the outer border roughly where it was. It is done before the cut with the face, so
    // the trimmed edge itself is not rounded.
    good = offsetRegion(offsetRegion(good, 0.04, "round"), -0.04, "round");
    good = simplifyRegion(good, 0.005);
    out.region = intersectRegions(good, faceRegion);
    // Must follow the final region: distanceAt takes its size from the index and its sign from the
    // region, and the two have to describe the same edge.
    out.index.build(out.region, 1);
    return true;
}

}  // namespace

// Finds the room first and the stone second: the hit is moved to the middle of the largest free
// circle, then sizes are tried from the biggest down until one passes the clash test. Nothing is
// written to the model before a stone has been found, so the errors above that point leave it
// unchanged.
json gemFit(JewelryRun& run) {
    // The conditional yields a copy here because one branch is a temporary; the const reference
    // keeps that copy alive for the whole call.
    const json& args = run.args.is_object() ? run.args : json::object();
    std::string surfaceId = text(args, "id", "");
    if (surfaceId.empty()) surfaceId = text(args, "on", "");
    if (surfaceId.empty()) throw CommandError("missing 'id' (the surface the stone sits on)");
    if (!args.contains("at")) throw CommandError("missing 'at' (a point in the gap)");
    const double gap = cmd::num(args, "gap", 0.05);
    const double margin = cmd::num(args, "margin", 0.02);
    const double minSize = cmd::num(args, "min_size", 0.8);
    const double maxSize = cmd::num(args, "max_size", 3.0);
    // The negated tests also refuse NaN.
    if (!(minSize > 0) || !(maxSize >= minSize))
        throw CommandError("'min_size' must be positive and 'max_size' at least as big");
    // Limited to 1 to 89 degrees so that the cosine stays above zero and below one; the default of
    // 40 gives about 0.766.
    const double maxAngle = std::clamp(cmd::num(args, "max_angle", 40), 1.0, 89.0);
    const std::string cutName = run.readCut(json::object());
    double ratio = cmd::num(args, "ratio", 0);
    if (ratio <= 0) ratio = defaultRatio(cutName);

    const std::shared_ptr<Bed> bed = bedFor(run, surfaceId);
    const Point3 at = cmd::P(args["at"], "at");
    Bed::Hit hit;
    if (run.towardGiven) {
        hit = bed->facing(at, run.toward);
        // Puts the normal on the side of the asked direction; later hits are turned to agree with
        // this one.
        if (hit.valid && dot(hit.normal, run.toward) < 0) hit.normal = -hit.normal;
    } else {
        hit = bed->closest(at);
    }
    if (!hit.valid) throw CommandError("object " + surfaceId + " has no surface to place on");

    const double cosine = std::cos(maxAngle * kPi / 180);
    // Stones on a face turned further than the limit (the top beside a
    // plate's edge, a band's other side) flatten onto the click as if they
    // lay on it; they only bound the stone through the clash test below.
    std::vector<Sat> neighbours = stonesNear(run, *bed, hit.point, 8 + 0.5 * maxSize, {});
    std::erase_if(neighbours, [&](const Sat& n) { return dot(n.hit.normal, hit.normal) < cosine; });
    Allowed allowed;
    const bool edged = buildAllowed(*bed, hit, maxSize, cosine, allowed);

    // Footprints are flat shapes in one tangent plane, so they are made anew whenever the hit
    // moves.
    auto footprintsIn = [&](const Tangent& tangent) {
        std::vector<Footprint> out;
        out.reserve(neighbours.size());
        for (const Sat& n : neighbours) out.push_back(stoneFootprint(n.stone, tangent));
        return out;
    };
    auto edgeIn = [&](const Tangent& tangent) -> EdgeDistance {
        if (!edged) return {};
        // The tangent is copied because the returned function may outlive the caller's; 'allowed'
        // is held by reference and must stay in place while the function is in use.
        return [&allowed, tangent](Point2 p) {
            return allowed.distanceAt(tangent.origin + tangent.xAxis * p.x + tangent.yAxis * p.y);
        };
    };

    // The room, found twice: the second time from where the first put it.
    Room room;
    // The origin of the tangent plane is the current hit, so the first pass searches round the
    // click and the second round the centre just found, where flattening distorts the neighbours
    // less.
    for (int pass = 0; pass < 2; ++pass) {
        const Tangent tangent = hitTangent(hit);
        room = largestRoom({0, 0}, footprintsIn(tangent), gap, edgeIn(tangent), margin, 0.5 * maxSize);
        if (!room.ok) throw CommandError(room.message);
        const Point3 centre = tangent.origin + tangent.xAxis * room.centre.x + tangent.yAxis * room.centre.y;
        Bed::Hit next = bed->closest(centre, &hit);
        // Without a valid point the hit stays where it was.
        if (next.valid) {
            if (dot(next.normal, hit.normal) < 0) next.normal = -next.normal;
            hit = next;
        }
    }
    // The search stops once the room reaches half the largest size; the
    // room is no bigger than that.
    const double r = std::min(room.radius, 0.5 * maxSize);

    // The hit moved in the second pass, so plane and footprints are rebuilt; from here {0, 0}
    // stands for the middle of the room.
    const Tangent tangent = hitTangent(hit);
    const std::vector<Footprint> footprints = footprintsIn(tangent);
    int touching = 0;
    double ratios = 0;
    for (std::size_t i = 0; i < neighbours.size(); ++i) {
        // The radius already leaves out the gap, so both are subtracted. With a radius of 1 and a
        // gap of 0.05, a stone counts as touching when its footprint is less than 1.10 from the
        // centre.
        if (footprintDistance({0, 0}, footprints[i]) - r - gap >= 0.05) continue;
        ++touching;
        ratios += neighbours[i].stone.width > 0 ? neighbours[i].height / neighbours[i].stone.width : 0;
    }
    // A fraction of the stone's size along the normal, negative below the surface. A given
    // 'girdle_depth' of 0.12 becomes -0.12; otherwise the touching stones' average is used, and
    // with none a 2 mm stone sits 0.05 * 2 = 0.1 mm above the surface.
    const double depthRatio = args.contains("girdle_depth") ? -cmd::num(args, "girdle_depth", 0)
                              : touching > 0                ? ratios / touching
                                                            : 0.05;

    // The 1e-9 keeps a size that equals the room exactly from being lost to rounding.
    const std::vector<double> sizes = stockSizes(minSize, std::min(2 * r + 1e-9, maxSize));
    std::vector<Stone> toCheck;
    // Looks at the stones themselves and not at 'neighbours', because those turned past the angle
    // limit were removed there and can still collide.
    for (const auto& [id, stone] : run.stonesWithIds())
        if (distance(stoneCentre(stone), hit.point) <= maxSize + 6) toCheck.push_back(stone);
    // Slightly less than the gap, so that a stone resting at exactly that distance does not count
    // as a clash.
    const double clashGap = gap - 0.005;
    auto clear = [&](const Stone& stone) {
        return std::none_of(toCheck.begin(), toCheck.end(),
                            [&](const Stone& other) { return stonesClash(stone, other, clashGap); });
    };
    const Vector3 xGiven = vec(args, "x", tangent.xAxis);

    bool placed = false;
    Stone stone;
    // A round stone fills the free circle at any turn, so it sits at the hit and needs only the
    // clash test. Other cuts have to be fitted by outline and angle.
    if (cutName == "round") {
        for (auto s = sizes.rbegin(); s != sizes.rend() && !placed; ++s) {
            const Point3 centre = hit.point + hit.normal * (depthRatio * *s);
            Stone trial = makeStone("round", 1, *s, frameXform(centre, hit.normal, xGiven), "gem_fit");
            if (clear(trial)) {
                stone = std::move(trial);
                placed = true;
            }
        }
    } else {
        std::vector<double> angles;
        if (args.contains("x") || args.contains("rotate")) {
            const Vector3 x = xGiven;
            // A given direction or turn leaves a single angle to try, measured from the tangent's
            // x axis using the part of x that lies in the plane. Otherwise twelve are tried, from
            // 0 to 165 degrees in steps of 15.
            angles.push_back(std::atan2(dot(x, tangent.yAxis), dot(x, tangent.xAxis)) +
                             cmd::num(args, "rotate", 0) * kPi / 180);
        } else {
            for (int k = 0; k < 12; ++k) angles.push_back(k * 15 * kPi / 180);
        }
        std::string cutError;
        const GemCut* cut = gemCut(cutName, ratio, &cutError);
        if (!cut) throw CommandError(cutError.empty() ? "unknown cut '" + cutName + "' (gem_cuts lists them)" : cutError);
        const EdgeDistance edge = edgeIn(tangent);
        for (auto s = sizes.rbegin(); s != sizes.rend() && !placed; ++s) {
            std::vector<Point2> outline;
            outline.reserve(cut->outline.size());
            // The cut's outline is in units of stone width, so a point at 0.5 lies at 1.0 on a 2
            // mm stone.
            for (const Point2& q : cut->outline) outline.push_back({q.x * *s, q.y * *s});
            const ShapeFit fit = fitShape({0, 0}, outline, angles, footprints, gap, edge, margin);
            // A failure at this size moves on to the next smaller one.
            if (!fit.ok) continue;
            const Point3 p = tangent.origin + tangent.xAxis * fit.centre.x + tangent.yAxis * fit.centre.y;
            // The fitted centre can lie away from the hit, so it is brought back to the bed and
            // the stone takes the normal found there.
            Bed::Hit there = bed->closest(p, &hit);
            if (!there.valid) continue;
            if (dot(there.normal, hit.normal) < 0) there.normal = -there.normal;
            Vector3 x = tangent.xAxis * std::cos(fit.angle) + tangent.yAxis * std::sin(fit.angle);
            // The fitted direction lies in the tangent plane at the hit. Removing its part along
            // the new normal makes it lie flat at the new spot; if nothing usable is left, the
            // size is passed over.
            x = x - there.normal * dot(x, there.normal);
            if (!x.unitize()) continue;
            const Point3 centre = there.point + there.normal * (depthRatio * *s);
            Stone trial = makeStone(cut->name, cut->ratio, *s, frameXform(centre, there.normal, x), "gem_fit");
            if (clear(trial)) {
                stone = std::move(trial);
                placed = true;
            }
        }
    }
    char buffer[256];
    if (!placed) {
        // Twice the radius, so the message gives the free width even when no size fits it.
        std::snprintf(buffer, sizeof buffer, "no standard stone fits: the gap is %.2f mm across (min_size %.1f mm)",
                      2 * r, minSize);
        throw CommandError(cutBetweenCharacters(buffer, 199));
    }
    if (stone.cut == "round")
        std::snprintf(buffer, sizeof buffer, "%.1f mm stone in a %.2f mm gap", stone.width, 2 * r);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f x %.1f mm %s in a %.2f mm gap", stone.length, stone.width,
                      stone.cut.c_str(), 2 * r);
    const std::string summary = cutBetweenCharacters(buffer, 199);
    // Returns the planned stone without opening the model, so there is no id to report.
    if (run.dryRun)
        return json{{"ok", true},
                    {"command", run.name},
                    {"dry_run", true},
                    {"size", stone.width},
                    {"length", stone.length},
                    {"room", 2 * r},
                    {"stones", json::array({stoneJson(stone, "")})},
                    {"summary", summary}};

    run.model.begin(run.name);
    const int layer = run.targetLayer("Gems", kGemsColour);
    const std::string id = run.addStone(stone, layer, surfaceId);
    // Read from the finished stone, so it includes the sink along the normal and is not the point
    // on the surface.
    const Point3 c = stoneCentre(stone);
    return run.model.commit(json{{"command", run.name},
                                 {"id", id},
                                 {"ids", json::array({id})},
                                 {"size", stone.width},
                                 {"length", stone.length},
                                 {"cut", stone.cut},
                                 {"room", 2 * r},
                                 {"touching", touching},
                                 {"center", {c.x, c.y, c.z}},
                                 {"summary", summary}});
}

}  // namespace gw::jewelry
