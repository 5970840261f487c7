// cluster: stones in rings round a centre (a flower by default), bent over
// a dome, on a cup the command models or on another piece; their seats and
// the claws between them; one undo step named "Cluster".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/jewelry/common/cmd_steps.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/clusters.h"
#include "kernel/jewelry/settings/cmd_cluster_claws.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kDegree = std::numbers::pi / 180;

// Reads the value as a point and turns it into a vector from the origin. The length is left as
// given, so the caller must unitize it and deal with a zero vector.
Vector3 directionArg(const json& args, const char* key, const Vector3& fallback) {
    if (!args.contains(key)) return fallback;
    const Point3 p = cmd::P(args, key, std::string("'") + key + "'");
    return p - Point3::origin();
}

// A given 'rings' must be a non-empty list; only when the key is absent does the centre size stand
// in for a single filled ring, which therefore needs a centre stone.
std::vector<ClusterRing> readRings(const json& args, double centreSize) {
    std::vector<ClusterRing> rings;
    if (args.contains("rings")) {
        const json& list = args["rings"];
        if (!list.is_array() || list.empty()) throw CommandError("'rings' is a list of {size, count, phase}");
        for (const json& entry : list) {
            if (!entry.is_object() || !entry.contains("size"))
                throw CommandError("each ring needs its stones' 'size' (mm)");
            ClusterRing ring;
            ring.size = cmd::num(entry, "size", 0);
            if (!(ring.size >= 0.7 && ring.size <= 12)) throw CommandError("a ring's 'size' must be 0.7 to 12 mm");
            // Truncated before the test, so 2.9 becomes 2 and is refused, while 0.5 becomes 0 and
            // means a filled ring.
            const double count = std::trunc(cmd::num(entry, "count", 0));
            if (count != 0 && !(count >= 3 && count <= 120))
                throw CommandError("a ring's 'count' must be 3 to 120 (or left out to fill it)");
            ring.count = int(count);
            // Kept apart from the value so that an explicit phase of 0 can be told from one left
            // out.
            ring.phaseGiven = entry.contains("phase");
            ring.phase = cmd::num(entry, "phase", 0) * kDegree;
            rings.push_back(ring);
        }
        return rings;
    }
    if (!(centreSize > 0)) throw CommandError("give 'rings', or a 'center_size' for a flower (six stones its size round it)");
    rings.push_back(ClusterRing{centreSize, 0, 0, false});
    return rings;
}

}  // namespace

// Works in the cluster's own coordinates, dome top at the origin and normal along z, and maps to
// the world only when handing positions on. The layout decides the dome and the cup's extent, then
// come cup, stones, seats and claws in that order, since each needs the ids of the one before.
// Plan points, sizes and stone ids share one index throughout.
json cluster(JewelryRun& run) {
    Model& model = run.model;
    const json args = run.args.is_object() ? run.args : json::object();

    // 1. The frame.
    const Point3 at = args.contains("at") ? cmd::P(args, "at", "'at'") : Point3::origin();
    Vector3 normal = directionArg(args, "normal", Vector3{0, 0, 1});
    if (!normal.unitize()) throw CommandError("'normal' has no length");
    // World z crossed with the normal gives a level x direction, but shrinks to nothing as the
    // normal nears z, so from |z| = 0.9 (about 26 degrees off) world x is used instead.
    Vector3 x = directionArg(args, "x", std::abs(normal.z) < 0.9 ? cross(Vector3{0, 0, 1}, normal) : Vector3{1, 0, 0});
    // Drops the part along the normal, which must already be a unit vector here; an x parallel to
    // it leaves nothing and fails the next test.
    x = x - normal * dot(x, normal);
    if (!x.unitize()) throw CommandError("'x' must not run along 'normal'");
    const Xform frame = ringRotation(at, x, normal);

    // 2, 3. Sizes and rings.
    const double gap = cmd::num(args, "gap", 0.08);
    if (!(gap >= 0 && gap <= 1)) throw CommandError("'gap' must be 0 to 1 mm");
    const double centreSize = cmd::num(args, "center_size", 2.0);
    if (centreSize != 0 && !(centreSize >= 0.7 && centreSize <= 12))
        throw CommandError("'center_size' must be 0 (no centre stone) or 0.7 to 12 mm");
    const std::vector<ClusterRing> rings = readRings(args, centreSize);

    // 4. The dome: laid flat, then twice on the sphere the extent asks for.
    const double dome = cmd::num(args, "dome", 12);
    if (!(dome >= 0 && dome <= 45)) throw CommandError("'dome' must be 0 to 45 degrees");
    const double centre = centreSize > 0 ? centreSize : 0;
    ClusterLaid laid = clusterRing(0, centre, rings, gap);
    double R = 0;
    // Up to half a degree R stays 0, which the layout and domePoint take as flat; this also keeps
    // a dome of 0 out of the division below.
    if (dome > 0.5)
        for (int pass = 0; pass < 2; ++pass) {
            // Arc length over angle: an outer reach of 5 mm at 12 degrees (0.2094 rad) gives R =
            // 23.9. Bending the plan can change the reach, which R itself depends on, hence the
            // second pass.
            R = laid.outer / (dome * kDegree);
            laid = clusterRing(R, centre, rings, gap);
        }

    // 5. The cup's keys.
    const double thickness = cmd::num(args, "thickness", 1.0);
    const double rim = cmd::num(args, "rim", 0.1);
    if (!(thickness >= 0.4) || !(rim >= 0)) throw CommandError("'thickness' at least 0.4 mm, 'rim' not negative");
    std::string on = text(args, "on", "");
    // The default follows 'on': a named piece means no cup. If cup is asked for along with 'on',
    // the new cup takes the place of that piece further down.
    const std::string base = text(args, "base", on.empty() ? "cup" : "none");
    if (base != "cup" && base != "none")
        throw CommandError("'base' is cup (a domed cup under the stones) or none (set them on 'on')");
    if (base == "none" && on.empty())
        throw CommandError("base none sets the stones on another piece: give its id as 'on'");
    const double girdleDepth = cmd::num(args, "girdle_depth", 0.06);
    // Only a literal false turns the seats off; a missing key or any other value leaves them on.
    const bool seats = !(args.contains("seats") && args["seats"] == json(false));

    ClawRules rules;
    json heightGiven;
    double heightRatio = 0.28, embed = 0.4;
    if (args.contains("prongs") && args["prongs"].is_object()) {
        const json& p = args["prongs"];
        rules.bite = cmd::num(p, "bite", 0.15);
        rules.minDiameter = cmd::num(p, "min_diameter", 0.45);
        // A negative diameter marks "not given" and makes clawDiameterFor work it out from the
        // stone size.
        rules.diameter = p.contains("diameter") ? cmd::num(p, "diameter", 0) : -1;
        rules.maxDiameter = cmd::num(p, "max_diameter", 1.2);
        heightRatio = cmd::num(p, "height_ratio", 0.28);
        if (p.contains("height")) heightGiven = cmd::num(p, "height", 0);
        embed = cmd::num(p, "embed", 0.4);
    }
    // Anything but false switches the crown on; only an object can change its two sizes, so a
    // plain true takes 1.2 and 0.55.
    const bool crown = args.contains("crown") && args["crown"] != json(false);
    double crownHeight = 1.2, crownDiameter = 0.55;
    if (crown && args["crown"].is_object()) {
        crownHeight = cmd::num(args["crown"], "height", 1.2);
        crownDiameter = cmd::num(args["crown"], "diameter", 0.55);
    }

    // The distance to the rim is measured along the dome, so it has to be turned into a plan
    // radius and a drop. With R = 23.87 and a = 5.1 the angle is 0.2137 rad, giving rho 5.06 and
    // sag 0.54; on the flat plan rho is a and sag is 0.
    const double a = rim + laid.outer;
    const double rho = R > 0 ? R * std::sin(a / R) : a;
    const double sag = R > 0 ? R * (1 - std::cos(a / R)) : 0;
    auto mapped = [&](double px, double py, double pz) { return cmd::pointJ(frame * Point3{px, py, pz}); };
    const json normalJ = json::array({normal.x, normal.y, normal.z});

    const std::uint64_t mark = undoMark(model);
    try {
        // 6. The cup.
        if (base == "cup") {
            // Returns the new object's id; a failed sub-command throws from here into the catch
            // below, which takes back the pieces already built.
            auto step = [&](json request) {
                return checkClusterStep(model.command(request), "the cup").value("id", std::string());
            };
            // The blank is longer than the cup on purpose: with thickness 1 and sag 0.54, 'center'
            // lies at -2.04 and the height of 2.54 ends at 0.5, above the dome's top, so the
            // cutters shape the faces rather than the blank's own ends.
            const std::string cylinder = step(json{{"command", "cylinder"},
                                                   {"center", mapped(0, 0, -(thickness + sag + 0.5))},
                                                   {"radius", rho},
                                                   {"height", thickness + sag + 1},
                                                   {"axis", normalJ}});
            std::string cup;
            // Both spheres share the centre at depth R, so the wall between them measures
            // 'thickness' along every radius, not just at the top.
            if (R > 0) {
                const std::string outer =
                    step(json{{"command", "sphere"}, {"center", mapped(0, 0, -R)}, {"radius", R}});
                const std::string trimmed = step(json{{"command", "intersection"},
                                                      {"ids", json::array({cylinder})},
                                                      {"cutters", json::array({outer})}});
                const std::string inner =
                    step(json{{"command", "sphere"}, {"center", mapped(0, 0, -R)}, {"radius", R - thickness}});
                cup = step(json{{"command", "difference"},
                                {"ids", json::array({trimmed})},
                                {"cutters", json::array({inner})}});
            } else {
                // The flat cup is the blank cut by two boxes, each reaching 1 mm past it on all
                // four sides. For a thickness of 1 the upper box starts at 0 and the lower one
                // spans -6 to -1, which leaves a slab from -1 to 0.
                const json framePlane = [&](double z) {
                    return json{{"origin", mapped(-1 - rho, -1 - rho, z)},
                                {"x", json::array({x.x, x.y, x.z})},
                                {"y", json::array({cross(normal, x).x, cross(normal, x).y, cross(normal, x).z})}};
                }(0);
                const std::string above = step(json{{"command", "box"},
                                                    {"corner", mapped(-1 - rho, -1 - rho, 0)},
                                                    {"size", {2 * rho + 2, 2 * rho + 2, 2 * thickness + 2}},
                                                    {"plane", framePlane}});
                // Only the origin differs between the two planes; the axes must stay those of the
                // cluster's frame so the boxes line up with it when it is tilted.
                json belowPlane = framePlane;
                belowPlane["origin"] = mapped(-1 - rho, -1 - rho, -(3 * thickness + 3));
                const std::string below = step(json{{"command", "box"},
                                                    {"corner", mapped(-1 - rho, -1 - rho, -(3 * thickness + 3))},
                                                    {"size", {2 * rho + 2, 2 * rho + 2, 2 * thickness + 3}},
                                                    {"plane", belowPlane}});
                cup = step(json{{"command", "difference"},
                                {"ids", json::array({cylinder})},
                                {"cutters", json::array({above, below})}});
            }
            // From here on the stones, the seats and the reported id all refer to the cup.
            on = cup;
            model.command(json{{"command", "set"}, {"ids", json::array({cup})}, {"name", "Cluster cup"}});
        }

        // 7. The stones, placed where they were laid: no snapping.
        json spots = json::array();
        // Filled in the same order as the stones are requested, because the claws later name their
        // stones by index into these lists and into stoneIds.
        std::vector<Point2> plan;
        std::vector<double> sizes;
        for (const ClusterSpot& spot : laid.spots) {
            const Point3 p = domePoint(R, spot.radius, spot.angle);
            spots.push_back(json{{"at", mapped(p.x, p.y, p.z + 0.01)}, {"size", spot.size}});
            plan.push_back(Point2{p.x, p.y});
            sizes.push_back(spot.size);
        }
        // Snapping and overlap avoidance are off because the claws are planned from the laid
        // positions and would miss stones that had moved; the command's own prongs are off because
        // the cluster adds its claws below.
        const json placed = checkClusterStep(model.command(json{{"command", "gem"},
                                                                {"on", on},
                                                                {"stones", spots},
                                                                {"prongs", false},
                                                                {"avoid_overlap", false},
                                                                {"snap", false},
                                                                {"girdle_depth", girdleDepth},
                                                                {"toward", normalJ}}),
                                             "the stones");
        std::vector<std::string> stoneIds;
        for (const json& id : placed.value("ids", json::array()))
            if (id.is_string()) stoneIds.push_back(id.get<std::string>());
        // A missing stone would shift the indices and tie claws to the wrong ids, so any shortfall
        // ends the command.
        if (stoneIds.size() != laid.spots.size())
            throw CommandError("cluster: the stones: " + std::to_string(stoneIds.size()) + " of the " +
                               std::to_string(laid.spots.size()) + " laid stones were placed");

        // 8. Seats.
        if (seats)
            checkClusterStep(model.command(json{{"command", "seats"}, {"ids", stoneIds}, {"metal", on}}), "the seats");

        // 9, 10. Claws.
        const ClusterClaws claws = planClusterClaws(plan, sizes, gap, rules);
        // How far the outermost stone centre lies from the middle in plan; the crown below is kept
        // for claws beyond it.
        double farthest = 0;
        for (const Point2& p : plan) farthest = std::max(farthest, std::hypot(p.x, p.y));
        // The claws are added directly rather than by sub-commands, so they need a transaction of
        // their own, which must be committed before the merge.
        model.begin("cluster claws");
        const int prongLayer = run.ensureLayer("Prongs", kProngsColour);
        json prongIds = json::array();
        for (const ClusterClaw& claw : claws.claws()) {
            const double r = std::hypot(claw.at.x, claw.at.y);
            const double angle = std::atan2(claw.at.y, claw.at.x);
            // Claws are planned on the flat projection but domePoint wants the distance along the
            // dome: r = 4 on R = 23.87 gives 4.02. The cap at 1 keeps asin defined should r exceed
            // R.
            const double s = R > 0 ? R * std::asin(std::min(r / R, 1.0)) : r;
            const Point3 p = domePoint(R, s, angle);
            Vector3 axis{0, 0, 1};
            if (R > 0) {
                // The sphere's centre is at (0, 0, -R), so this is the vector from it to the
                // point, which is the dome's outward direction there.
                axis = Vector3{p.x, p.y, R + p.z};
                axis.unitize();
            }
            double smallest = 1e300;
            std::vector<std::string> holds;
            for (const int i : claw.stones) {
                smallest = std::min(smallest, sizes[size_t(i)]);
                holds.push_back(stoneIds[size_t(i)]);
            }
            JewelryRun::Bead bead;
            bead.at = frame * p;
            bead.axis = frame * axis;
            bead.xAxis = x;
            bead.diameter = claw.diameter;
            // Without a given height the smallest stone held sets it: 0.28 * 2.0 = 0.56 mm, so a
            // small stone beside a large one does not get an overlong claw.
            bead.height = heightGiven.is_number() ? heightGiven.get<double>() : heightRatio * smallest;
            bead.embed = embed;
            bead.holds = holds;
            // Needs both the outer mark from the edge pass and a place past the last stone
            // centres. The crown's height replaces even a given one, while its diameter can only
            // widen the claw.
            if (crown && claw.outer && r > farthest) {
                bead.height = crownHeight;
                bead.diameter = std::max(bead.diameter, crownDiameter);
            }
            prongIds.push_back(run.addBeadProng(bead, prongLayer));
        }
        model.commit(json{{"command", "cluster claws"}});

        // 11. One step.
        model.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", "Cluster"}});
        json notHeld = json::array();
        // Stones with fewer than three claws are reported to the caller, not treated as a failure.
        for (std::size_t i = 0; i < stoneIds.size(); ++i)
            if (claws.clawCounts()[i] < 3) notHeld.push_back(stoneIds[i]);
        json result{{"ok", true},
                    {"command", "cluster"},
                    {"id", on},
                    {"stone_ids", stoneIds},
                    {"stones", stoneIds.size()},
                    {"rings", laid.rings},
                    {"dome_radius", R > 0 ? json(rounded(R, 2)) : json()},
                    {"diameter", rounded(2 * rho, 2)},
                    {"prongs", prongIds},
                    {"not_held", notHeld}};
        if (centreSize > 0) result["center_size"] = centreSize;
        return result;
    } catch (...) {
        // An error while the claws are being added leaves their transaction open; it has to be
        // closed before the finished steps since the mark can be taken back.
        if (model.openTxn) model.rollback();
        takeBackSince(model, mark, "Cluster");
        throw;
    }
}

}  // namespace gw::jewelry
