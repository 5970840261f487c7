// Beads for set stones: see set_stone_beads.h.
#include "kernel/jewelry/settings/set_stone_beads.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw {

namespace {

// Seats beads on the metal meshes, measures how they surround each stone, and afterwards finds and
// deletes stones that the model's checks report as not held. The caller fills targets, metalTrees,
// neighbourLists and placedStones; the methods here only read them. Rooting a bead appends to
// placed, which the opening measurement then reads, so beads must be rooted first. The clean-up
// goes through model commands and keeps newIds and the removed count in step with what was
// deleted.
std::vector<std::string> idsIn(const nlohmann::json& ids) {
    std::vector<std::string> out;
    auto take = [&](const nlohmann::json& v) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    };
    if (ids.is_string()) take(ids);
    else if (ids.is_array()) for (const auto& v : ids) take(v);
    else if (ids.is_object()) for (const auto& [key, v] : ids.items()) v.is_string() ? take(v) : out.push_back(key);
    return out;
}

double number(const nlohmann::json& o, const char* key, double fallback) {
    return o.is_object() && o.contains(key) && o[key].is_number() ? o[key].get<double>() : fallback;
}

std::string errorOf(const nlohmann::json& result) {
    if (result.is_object() && result.contains("error") && result["error"].is_string())
        return result["error"].get<std::string>();
    return "failed";
}

// A reply that is no object counts as failed; an object without a boolean "ok" counts as success.
bool failed(const nlohmann::json& result) {
    return !result.is_object() || (result.contains("ok") && result["ok"].is_boolean() && !result["ok"].get<bool>());
}

}  // namespace

SetStoneBeads::SetStoneBeads(JewelryRun& r, nlohmann::json p) : run(r), prongs(std::move(p)) {
    // The options are read from the member, because p has already been moved from.
    bite = number(prongs, "bite", 0.25);
    minBite = number(prongs, "min_bite", 0.15);
    maxBite = number(prongs, "max_bite", 0.35);
}

// The result follows the run's stone order, not the order of ids. Repeated ids collapse to one
// stone, and ids that match no stone are dropped silently.
std::vector<SetStoneBeads::S3> SetStoneBeads::targetStones(const nlohmann::json& ids) {
    const std::vector<std::string> wanted = idsIn(ids);
    const std::set<std::string> set(wanted.begin(), wanted.end());
    run.forgetStones();
    std::vector<S3> out;
    for (const auto& [id, stone] : run.stonesWithIds()) {
        if (!set.count(id)) continue;
        S3 s;
        s.id = id;
        s.centre = stone.frame * Point3(0, 0, 0);
        // radialDistance projects onto this axis and relies on its unit length.
        s.axis = (stone.frame * Vector3(0, 0, 1)).unitized();
        s.radius = stone.width / 2;
        out.push_back(s);
    }
    return out;
}

// Looks only in the list of i, so the link holds both ways only if the caller filled both lists.
bool SetStoneBeads::linkedTo(int i, int j) const {
    if (i < 0 || i >= static_cast<int>(neighbourLists.size())) return false;
    const auto& list = neighbourLists[i];
    return std::find(list.begin(), list.end(), j) != list.end();
}

// Removes the part along the axis, leaving the distance from the axis line whatever the height:
// with the centre at the origin and the axis along z, the point (3, 4, 7) gives 5.
double SetStoneBeads::radialDistance(const S3& stone, const Point3& p) {
    const Vector3 v = p - stone.centre;
    return (v - stone.axis * dot(v, stone.axis)).length();
}

// An explicit diameter wins and has no lower limit, then a ratio, then the look; the last two
// never go below 0.4. Size 2 gives 0.8 for "fine" and 0.84 for any other look.
double SetStoneBeads::clawDiameterFor(double s) const {
    if (prongs.is_object() && prongs.contains("diameter")) return number(prongs, "diameter", 0);
    if (prongs.is_object() && prongs.contains("ratio")) return std::max(s * number(prongs, "ratio", 0), 0.4);
    const bool fine = prongs.is_object() && prongs.value("look", std::string("bold")) == "fine";
    return std::max(fine ? 0.4 * s : 0.38 + 0.23 * s, 0.4);
}

// The "fine" look ignores height_ratio. Size 2 gives 0.4 for "fine" and 0.56 otherwise with the
// default ratio.
double SetStoneBeads::clawHeightFor(double s) const {
    if (prongs.is_object() && prongs.contains("height")) return number(prongs, "height", 0);
    const bool fine = prongs.is_object() && prongs.value("look", std::string("bold")) == "fine";
    if (fine) return 0.2 * s;
    return s * number(prongs, "height_ratio", 0.28);
}

bool SetStoneBeads::clearOfStones(const Point3& p, double r) const {
    for (const S3& s : targets) {
        // The radial test ignores height, so without this limit a stone far above or below the
        // point could refuse it.
        if (distance(s.centre, p) >= s.radius + 2) continue;
        // Refuses a bead that overlaps the stone by more than maxBite + 0.1. With maxBite 0.35 and
        // a bead radius of 0.5, the centre must stay at least 0.05 outside the girdle radius.
        if (radialDistance(s, p) - s.radius < r - maxBite - 0.1) return false;
    }
    return true;
}

// Adds the bead to placed only if the metal carries it on all sides; otherwise it returns without
// a report, and a caller can tell only from the size of placed.
void SetStoneBeads::rootOnMetal(const NB& bead) {
    if (bead.diameter <= 0) return;
    const MeshTree* tree = nullptr;
    const std::string* metal = nullptr;
    MeshTree::Hit best;
    for (const auto& [id, t] : metalTrees) {
        MeshTree::Hit hit;
        // Keeps the nearest metal of all the trees, none farther than 1.5 from the bead.
        if (t.closest(bead.at, 1.5, hit) && (!tree || hit.distance < best.distance)) {
            best = hit;
            tree = &t;
            metal = &id;
        }
    }
    if (!tree) return;
    const Vector3 n = tree->faceNormal(best.tri).unitized();
    const Vector3 a = n.perpendicular();
    const Vector3 b = cross(n, a);
    const double r = bead.diameter / 2;
    // Probes twelve points, 30 degrees apart, just outside the bead's foot, to see whether the
    // metal goes on around it.
    for (int k = 0; k < 12; ++k) {
        const double angle = k * std::numbers::pi / 6;
        const Point3 q = best.point + (a * std::cos(angle) + b * std::sin(angle)) * (r + 0.02);
        MeshTree::Hit hit;
        if (!tree->closest(q, r + 0.5, hit)) return;
        // The allowed drop grows with the bead: a radius of 0.4 permits 0.16. More means an edge
        // or a step under the foot.
        if (hit.distance > 0.1 + 0.15 * r) return;
        // A dot product under 0.5 means the surface there tilts more than 60 degrees from the
        // normal at the root.
        if (dot(tree->faceNormal(hit.tri).unitized(), n) < 0.5) return;
    }
    // The root lies on the metal, while the requested point is kept as well, since openingAround
    // measures from that one.
    placed.push_back({best.point, n, bead.at, bead.diameter, bead.height, *metal});
}

SetStoneBeads::StoneOpening SetStoneBeads::openingAround(const S3& stone) const {
    StoneOpening o;
    // The middle angle is measured from a towards b, so a caller needs both vectors to turn it
    // into a direction.
    o.a = stone.axis.perpendicular();
    o.b = cross(stone.axis, o.a);
    std::vector<double> angles;
    for (const Placed3& p : placed) {
        if (distance(p.at, stone.centre) > stone.radius + p.diameter + 1) continue;
        // The bite is the bead's radius less its distance outside the girdle: diameter 0.8 at 1.15
        // from the axis of a stone of radius 1 bites 0.25. With the default limits, bites from
        // 0.13 to 0.55 count.
        const double b = p.diameter / 2 - (radialDistance(stone, p.at) - stone.radius);
        if (b < minBite - 0.02 || b > maxBite + 0.2) continue;
        const Vector3 v = p.at - stone.centre;
        angles.push_back(std::atan2(dot(v, o.b), dot(v, o.a)));
    }
    o.count = static_cast<int>(angles.size());
    // With no bead counted, the opening stays the full 360 degrees.
    if (angles.empty()) return o;
    std::sort(angles.begin(), angles.end());
    double widest = -1;
    for (std::size_t k = 0; k < angles.size(); ++k) {
        const double from = angles[k];
        // The last gap wraps round to the first bead. Beads at 0, 90 and 180 degrees leave a
        // widest gap of 180 with its middle at 270; a single bead leaves 360 with the middle
        // opposite it.
        const double to = k + 1 < angles.size() ? angles[k + 1] : angles.front() + 2 * std::numbers::pi;
        if (to - from > widest) {
            widest = to - from;
            o.middle = (from + to) / 2;
        }
    }
    o.widestGap = widest * 180 / std::numbers::pi;
    return o;
}

// Combines two checks: stones reported as not held, and stones nearest to a prong reported off the
// metal. Only ids in placedStones are returned, each once.
nlohmann::json SetStoneBeads::notHeldFromChecks() {
    const nlohmann::json result = run.model.command({{"command", "checks"}});
    if (failed(result)) throw cmd::CommandError("set_stones: checks: " + errorOf(result));
    const std::set<std::string> ours(placedStones.begin(), placedStones.end());
    nlohmann::json out = nlohmann::json::array();
    auto have = [&](const std::string& id) { return std::find(out.begin(), out.end(), id) != out.end(); };
    std::vector<Point3> offMetal;
    if (result.contains("checks") && result["checks"].is_array())
        for (const auto& row : result["checks"]) {
            if (!row.is_object()) continue;
            const std::string check = row.value("check", std::string());
            if (check == "stones_held" && row.contains("stones") && row["stones"].is_array()) {
                for (const auto& s : row["stones"])
                    if (s.is_object() && s.contains("id") && s["id"].is_string() && ours.count(s["id"].get<std::string>()) &&
                        !have(s["id"].get<std::string>()))
                        out.push_back(s["id"]);
            } else if (check == "prongs_on_metal" && row.contains("prongs") && row["prongs"].is_array()) {
                for (const auto& p : row["prongs"]) {
                    if (!p.is_object() || !p.contains("at") || !p["at"].is_array() || p["at"].size() != 3) continue;
                    const auto& at = p["at"];
                    if (!at[0].is_number() || !at[1].is_number() || !at[2].is_number()) continue;
                    offMetal.emplace_back(at[0].get<double>(), at[1].get<double>(), at[2].get<double>());
                }
            }
        }
    if (!offMetal.empty()) {
        run.forgetStones();
        const auto& stones = run.stonesWithIds();
        for (const Point3& q : offMetal) {
            double least = 1e300;
            const std::string* nearest = nullptr;
            for (const auto& [id, stone] : stones) {
                if (!ours.count(id)) continue;
                // Approximates the distance to the stone's edge as centre distance less half the
                // width. For a stone 2 wide, a prong 1.8 from the centre gives 0.8 and counts
                // against it, while one 2 away gives 1 and does not.
                const double d = distance(q, stone.frame * Point3(0, 0, 0)) - stone.width / 2;
                if (d < least) {
                    least = d;
                    nearest = &id;
                }
            }
            if (nearest && least < 0.9 && !have(*nearest)) out.push_back(*nearest);
        }
    }
    return out;
}

// Takes position and width from the run's stones, so call it before deleteObjects removes them.
void SetStoneBeads::leftOutEntry(const nlohmann::json& ids, const std::string& why) {
    const std::vector<std::string> list = idsIn(ids);
    const std::set<std::string> set(list.begin(), list.end());
    run.forgetStones();
    for (const auto& [id, stone] : run.stonesWithIds()) {
        // The list stops at 60 entries over all calls, which bounds the size of the reply.
        if (leftOut.size() >= 60) break;
        if (!set.count(id)) continue;
        const Point3 c = stone.frame * Point3(0, 0, 0);
        leftOut.push_back({{"at", {c.x, c.y, c.z}}, {"size", std::round(stone.width * 10) / 10}, {"why", why}});
    }
}

void SetStoneBeads::deleteObjects(const nlohmann::json& ids) {
    const std::vector<std::string> list = idsIn(ids);
    if (list.empty()) return;
    const nlohmann::json result = run.model.command({{"command", "delete"}, {"ids", list}});
    if (failed(result)) throw cmd::CommandError("set_stones: delete: " + errorOf(result));
    // A set, so that an id reported twice is counted once.
    std::set<std::string> gone;
    if (result.contains("removed") && result["removed"].is_array())
        for (const auto& v : result["removed"])
            if (v.is_string()) gone.insert(v.get<std::string>());
    removed += static_cast<unsigned>(gone.size());
    // Drops deleted ids so that newIds names only objects that remain; placed and placedStones are
    // left as they were.
    std::erase_if(newIds, [&](const std::string& id) { return gone.count(id) > 0; });
}

}  // namespace gw
