// set_stones: a planned layout of stones placed on the nearest metal, given
// beads by the junction rule (or reprong), seats cut, the stones that cannot
// be held taken out again, all folded into one undo step "Set stones".
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "kernel/jewelry/common/cmd_steps.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/set_stone_beads.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::jewelry {

using nlohmann::json;

namespace {

// Sets a list of stones on the nearest metal, gives them beads, cuts seats and takes out stones
// that cannot be held. setStones marks the undo position and runs SetStonesRun::go, which checks
// the input, places the stones metal by metal through the gem command and hands them to
// reprongRule or junctionRule. Both rules work on the ids in placed_ and leave their answer in
// last_, from which go builds the result. The commands run on the way are folded into one undo
// step on success, or merged and undone when something throws.
constexpr char kUndoName[] = "Set stones";

// Falls back to the whole answer as text, so a failure without an 'error' string still says
// something.
std::string errorText(const json& result) {
    if (result.is_object() && result.contains("error") && result["error"].is_string())
        return result["error"].get<std::string>();
    return result.dump();
}

// Accepts a single string or an array and skips entries that are not strings. A missing key gives
// an empty list, so callers can treat "not reported" as "none".
std::vector<std::string> stringsAt(const json& result, const char* key) {
    std::vector<std::string> out;
    if (!result.is_object() || !result.contains(key)) return out;
    const json& v = result[key];
    if (v.is_string()) out.push_back(v.get<std::string>());
    if (v.is_array())
        for (const json& e : v)
            if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
    // hence the cast.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The metal to set on: `on` when it names ids, else every shown surface,
// polysurface, extrusion or mesh off the helper layers.
std::vector<std::string> metalToSetOn(JewelryRun& run) {
    std::vector<std::string> ids = idsOf(run.args, "on");
    if (!ids.empty()) return ids;
    for (const DisplayObject& row : run.model.display()) {
        if (row.hidden || (row.kind != 2 && row.kind != 3 && row.kind != 4)) continue;
        const std::string layer = lower(run.layerName(row.layer));
        bool helper = false;
        // Matches anywhere in the lowercased layer name, so "Gems 2" and "Cross-sections" both
        // count as helper layers. Ids given in 'on' return earlier and never meet this filter.
        for (const char* word : {"gem", "prong", "cutter", "construction", "check", "curve", "section"})
            helper = helper || layer.find(word) != std::string::npos;
        if (!helper) ids.push_back(row.id);
    }
    return ids;
}

// One requested stone after checking. `extra` holds the optional keys that go on to the gem
// command unchanged.
struct Entry {
    Point3 at;
    double size = 0;
    json extra = json::object();
};

// State of a single run, used once through go(). placed_ and beads_.placedStones list the same
// stones in two forms, and whatever changes one must rebuild the other, as leaveOut does.
class SetStonesRun {
public:
    SetStonesRun(JewelryRun& run, std::uint64_t mark) : run_(run), model_(run.model), mark_(mark), beads_(run) {}

    json go();

private:
    JewelryRun& run_;
    Model& model_;
    std::uint64_t mark_;
    SetStoneBeads beads_;
    std::vector<std::string> metal_;
    json placed_ = json::array();
    // Counts stones that were placed and then removed again, whereas skipped_ counts requests that
    // had no metal near enough and were never placed.
    std::size_t leftOutCount_ = 0;
    std::size_t skipped_ = 0;
    // Answer of the latest bead step, either reprong's own JSON or the one junctionRule builds
    // with the same keys.
    json last_;
    // Stays false when no bead rule ran, for instance when every stone was skipped; the result
    // then has no 'prongs' text.
    bool haveLast_ = false;

    void leaveOut(const std::vector<std::pair<std::vector<std::string>, std::string>>& lists);
    void reprongRule(const json& prongs, double throughMax, bool cleanup);
    void junctionRule(const json& prongs, bool cleanup);
};

// Takes stones out, each list with its reason. An id found in two lists is noted under both
// reasons but deleted and counted once. The notes are made while the stones are still in the
// model, and the two id lists are rebuilt last so that the next pass sees only what stands.
void SetStonesRun::leaveOut(const std::vector<std::pair<std::vector<std::string>, std::string>>& lists) {
    json all = json::array();
    for (const auto& [ids, why] : lists) {
        if (ids.empty()) continue;
        beads_.leftOutEntry(json(ids), why);
        for (const std::string& id : ids)
            if (std::find(all.begin(), all.end(), json(id)) == all.end()) all.push_back(id);
    }
    if (all.empty()) return;
    beads_.deleteObjects(all);
    leftOutCount_ += all.size();
    json kept = json::array();
    for (const json& id : placed_)
        if (std::find(all.begin(), all.end(), id) == all.end()) kept.push_back(id);
    placed_ = std::move(kept);
    beads_.placedStones.clear();
    for (const json& id : placed_) beads_.placedStones.push_back(id.get<std::string>());
}

void SetStonesRun::reprongRule(const json& prongs, double throughMax, bool cleanup) {
    const json request{{"command", "reprong"}, {"strict", false}, {"through_max", throughMax}, {"prongs", prongs}};
    // At most two passes: removing a stone changes what its neighbours need, so the beads are laid
    // again for those left. The ids are filled in from placed_ on each pass.
    for (int pass = 0; pass < 2 && !placed_.empty(); ++pass) {
        json r = request;
        r["ids"] = placed_;
        last_ = model_.command(r);
        haveLast_ = true;
        // A failed reprong is not thrown. It stays in last_, and go reports it as 'prongs_error'.
        if (!gw::jewelry::stepOk(last_) || !cleanup) break;
        std::vector<std::pair<std::vector<std::string>, std::string>> out{
            {stringsAt(last_, "off_surface"), "over an edge"}};
        // Only the first pass removes stones that reprong calls not held. The second removes just
        // those over an edge and leaves the rest to the check below.
        if (pass == 0) out.emplace_back(stringsAt(last_, "not_held"), "beads cannot hold it");
        if (std::all_of(out.begin(), out.end(), [](const auto& l) { return l.first.empty(); })) break;
        leaveOut(out);
    }
    // A last look through the model's own checks. Stones that fail are removed and the remaining
    // ones get their beads once more, so that last_ describes the stones left.
    if (cleanup && !placed_.empty() && haveLast_ && gw::jewelry::stepOk(last_)) {
        std::vector<std::string> notHeld;
        for (const json& id : beads_.notHeldFromChecks()) notHeld.push_back(id.get<std::string>());
        if (!notHeld.empty()) {
            leaveOut({{notHeld, "checks: not held, or a bead off the metal"}});
            json r = request;
            r["ids"] = placed_;
            last_ = model_.command(r);
        }
    }
}

// Works out beads from the stones' positions in space. Each pass clears the old beads, plans one
// where three stones meet and one on each open side of a pair, merges close ones, roots them on
// the metal, fills wide openings, then cuts seats. With cleanup, stones that fail the checks are
// removed and the whole pass is run again.
void SetStonesRun::junctionRule(const json& prongs, bool cleanup) {
    using S3 = SetStoneBeads::S3;
    using NB = SetStoneBeads::NB;
    const double minBite = beads_.minBite, maxBite = beads_.maxBite, bite = beads_.bite;
    (void)maxBite;
    const double embed = prongs.is_object() && prongs.contains("embed") && prongs["embed"].is_number()
                             ? prongs["embed"].get<double>()
                             : 0.4;
    const int passes = cleanup ? 4 : 1;
    // Both are set anew in each pass, so the summary speaks of the last pass and not of a sum over
    // all.
    std::size_t rooted = 0, seatCount = 0;
    for (int pass = 0; pass < passes; ++pass) {
        // The junction rule's own edits are one step, folded with the rest.
        model_.begin("set_stones");
        const int layer = run_.ensureLayer("Prongs", kProngsColour);
        const std::set<std::string> placedSet(beads_.placedStones.begin(), beads_.placedStones.end());
        // Holders that name one of our stones go first; otherwise a second pass would stack its
        // beads on those of the first.
        for (const JewelryRun::Holder& h : run_.findHolders())
            if (std::any_of(h.holds.begin(), h.holds.end(), [&](const std::string& s) { return placedSet.count(s); }))
                model_.removeObject(h.id);

        beads_.targets = beads_.targetStones(placed_);
        // neighbourLists, thirds and linkedTo all work with positions in this list, so it must not
        // change before the pass ends.
        const std::vector<S3>& stones = beads_.targets;
        const int n = int(stones.size());
        beads_.neighbourLists.assign(std::size_t(n), {});
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (i != j && distance(stones[i].centre, stones[j].centre) - stones[i].radius - stones[j].radius < 0.6)
                    beads_.neighbourLists[std::size_t(i)].push_back(j);

        std::vector<NB> planned;
        // For a pair of stones, the third stones of the triangles that got a bead. Keys are always
        // (smaller, larger), which holds because i < j < k below.
        std::map<std::pair<int, int>, std::vector<int>> thirds;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                if (!beads_.linkedTo(i, j)) continue;
                for (int k = j + 1; k < n; ++k) {
                    if (!beads_.linkedTo(i, k) || !beads_.linkedTo(j, k)) continue;
                    const Point3 &pi = stones[i].centre, &pj = stones[j].centre, &pk = stones[k].centre;
                    Vector3 normal = cross(pj - pi, pk - pi);
                    // Three centres in one line, or two in one place, span no plane and cannot
                    // share a junction bead.
                    if (!normal.unitize()) continue;
                    Point3 c((pi.x + pj.x + pk.x) / 3, (pi.y + pj.y + pk.y) / 3, (pi.z + pj.z + pk.z) / 3);
                    const S3* three[3] = {&stones[i], &stones[j], &stones[k]};
                    double m = 0;
                    // Looks for the point equally far from all three stone edges, starting at the
                    // centroid. Gaps of 0.3, 0.3 and 0.6 average 0.4, so the point is drawn toward
                    // the third stone by half of 0.2 and pushed off the other two by half of 0.1
                    // each.
                    for (int step = 0; step < 60; ++step) {
                        double g[3];
                        Vector3 u[3];
                        m = 0;
                        for (int x = 0; x < 3; ++x) {
                            const Vector3 to = c - three[x]->centre;
                            g[x] = to.length() - three[x]->radius;
                            u[x] = to.unitized();
                            m += g[x] / 3;
                        }
                        Vector3 move(0, 0, 0);
                        for (int x = 0; x < 3; ++x) move = move + u[x] * (g[x] - m);
                        c = c - move * 0.5;
                        // Puts the point back into the plane of the three centres after each move,
                        // so that rounding cannot carry it off.
                        c = c - normal * dot(c - pi, normal);
                    }
                    // The point lies inside the triangle when it is on the inner side of all three
                    // edges. The signs fit because the normal was built from the same corner
                    // order.
                    const bool inside = dot(cross(pj - pi, c - pi), normal) > 0 && dot(cross(pk - pj, c - pj), normal) > 0 &&
                                        dot(cross(pi - pk, c - pk), normal) > 0;
                    // The mean stone diameter: three radii of 0.75 sum to 2.25, and 2.25 / 1.5 =
                    // 1.5.
                    const double s = (stones[i].radius + stones[j].radius + stones[k].radius) / 1.5;
                    const double d = beads_.clawDiameterFor(s);
                    // m is the gap from the bead's centre to the stone edges, so the bead overlaps
                    // each stone by d / 2 - m. A 0.6 bead with a least bite of 0.15 allows m up to
                    // 0.15. Below -0.1 the centre would sit too far inside the stones.
                    if (!inside || m < -0.1 || m > d / 2 - minBite) continue;
                    planned.push_back({c, d, beads_.clawHeightFor(s)});
                    // Noted only for triangles that really got a bead, so a rejected one still
                    // leaves its sides open for pair beads.
                    thirds[{i, j}].push_back(k);
                    thirds[{i, k}].push_back(j);
                    thirds[{j, k}].push_back(i);
                }
            }

        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                if (!beads_.linkedTo(i, j)) continue;
                const std::vector<int>& third = thirds[{i, j}];
                // A pair with beads in two or more triangles counts as served on both sides and
                // gets no bead of its own.
                if (third.size() > 1) continue;
                const S3 &a = stones[i], &b = stones[j];
                const double D = distance(a.centre, b.centre);
                if (D < 1e-12) continue;
                const Vector3 e = (b.centre - a.centre) * (1 / D);
                Vector3 axis = a.axis + b.axis;
                // Two stones facing exactly opposite ways have axes that cancel out, and no
                // sideways direction can be found.
                if (!axis.unitize()) continue;
                Vector3 side = cross(axis, e);
                if (!side.unitize()) continue;
                const double size = a.radius + b.radius;
                const double d = beads_.clawDiameterFor(size), h = d / 2;
                // Distances from the two centres at which the bead bites by exactly `bite`; the
                // bead goes where the two circles cross. With radii 0.75, a 0.6 bead and bite 0.25
                // both are 0.8. For centres 1.55 apart x is 0.775 and y about 0.2 to each side.
                const double A = h + a.radius - bite, B = h + b.radius - bite;
                const double x = (A * A - B * B + D * D) / (2 * D);
                const double y2 = A * A - x * x;
                // A negative y2 means the circles do not meet, so the full bite is out of reach.
                // The pair is given up only if even the least bite fails: with h 0.3 and least
                // bite 0.15 that is a gap over 0.3. Otherwise y becomes 0, both sides give the
                // same point, and the merge below makes one bead of them.
                if (y2 < 0 && D - a.radius - b.radius > 2 * (h - minBite)) continue;
                const double y = std::sqrt(std::max(y2, 0.0));
                const Point3 mid = a.centre + (b.centre - a.centre) * 0.5;
                for (const double sign : {1.0, -1.0}) {
                    const Vector3 s = side * sign;
                    // No bead on the side where the third stone lies, since the triangle's own
                    // bead already serves it.
                    if (std::any_of(third.begin(), third.end(),
                                    [&](int k) { return dot(stones[k].centre - mid, s) >= 0; }))
                        continue;
                    const Point3 p = a.centre + e * x + s * y;
                    if (beads_.clearOfStones(p, h)) planned.push_back({p, d, beads_.clawHeightFor(size)});
                }
            }

        // Beads closer than 0.55 of the larger diameter, 0.33 mm for a 0.6 bead, become one at the
        // midpoint with the larger diameter. The absorbed one stays in the list marked by diameter
        // 0, so the indices do not shift, and later comparisons use the moved position.
        for (std::size_t a = 0; a < planned.size(); ++a)
            for (std::size_t b = a + 1; b < planned.size(); ++b) {
                if (planned[a].diameter <= 0 || planned[b].diameter <= 0) continue;
                const double larger = std::max(planned[a].diameter, planned[b].diameter);
                if (distance(planned[a].at, planned[b].at) < 0.55 * larger) {
                    planned[a].at = planned[a].at + (planned[b].at - planned[a].at) * 0.5;
                    planned[a].diameter = larger;
                    planned[b].diameter = 0;
                }
            }

        beads_.placed.clear();
        for (const NB& nb : planned) beads_.rootOnMetal(nb);
        // Stones with fewer than three beads, or an opening over 150 degrees, get one more in each
        // sweep if the spot is clear. The opening is measured afresh each time, so a stone can
        // gain up to two beads here.
        for (int sweep = 0; sweep < 2; ++sweep)
            for (const S3& stone : stones) {
                const SetStoneBeads::StoneOpening open = beads_.openingAround(stone);
                if (open.count >= 3 && open.widestGap <= 150) continue;
                const double d = beads_.clawDiameterFor(2 * stone.radius);
                // In the middle of the opening, as far out as the full bite allows: a 0.75 radius
                // and a 0.6 bead with bite 0.25 put it 0.8 from the stone's centre.
                const Point3 p = stone.centre + (open.a * std::cos(open.middle) + open.b * std::sin(open.middle)) *
                                                    (d / 2 + stone.radius - bite);
                if (beads_.clearOfStones(p, d / 2)) beads_.rootOnMetal({p, d, beads_.clawHeightFor(2 * stone.radius)});
            }

        for (const SetStoneBeads::Placed3& p : beads_.placed) {
            JewelryRun::Bead bead;
            bead.at = p.root;
            Vector3 axes(0, 0, 0);
            for (const S3& s : stones)
                if (distance(s.centre, p.at) <= s.radius + p.diameter) axes = axes + s.axis;
            // The normal at the root may point either way, so it is turned to agree with the
            // summed axes of the stones close by. This keeps the bead standing out on the stones'
            // side.
            bead.axis = dot(p.normal, axes) < 0 ? p.normal * -1.0 : p.normal;
            bead.xAxis = bead.axis.perpendicular().unitized();
            bead.diameter = p.diameter;
            bead.height = p.height;
            bead.embed = embed;
            // The first distance is a coarse filter; the second decides, with 0.05 of slack on the
            // least bite, so at the default 0.15 an overlap of 0.10 still counts as holding.
            for (const S3& s : stones)
                if (distance(s.centre, p.at) <= s.radius + p.diameter + 1 &&
                    s.radius + p.diameter / 2 - SetStoneBeads::radialDistance(s, p.at) >= minBite - 0.05)
                    bead.holds.push_back(s.id);
            run_.addBeadProng(bead, layer);
        }
        rooted = beads_.placed.size();

        std::map<std::string, std::vector<std::string>> onMetal;
        for (const S3& s : stones) {
            const std::string* best = nullptr;
            double least = 1e300;
            for (const auto& [id, tree] : beads_.metalTrees) {
                MeshTree::Hit hit;
                // Each stone is credited to the closest metal within 2 mm, and the seats below are
                // cut by that grouping. A stone with no metal in reach gets no seat.
                if (tree.closest(s.centre, 2.0, hit) && hit.distance < least) least = hit.distance, best = &id;
            }
            if (!best) continue;
            run_.writeUserString(s.id, "vorlik.on", *best);
            onMetal[*best].push_back(s.id);
        }
        // Closes the bead step before the seats commands, which run as steps of their own.
        model_.commit(json{{"command", "set_stones"}});

        seatCount = 0;
        if (cmd::flag(run_.args, "seats", true))
            for (const auto& [metal, ids] : onMetal) {
                const json seats = model_.command(json{{"command", "seats"}, {"ids", ids}, {"metal", metal}});
                if (!gw::jewelry::stepOk(seats)) throw cmd::CommandError("set_stones: seats: " + errorText(seats));
                seatCount += stringsAt(seats, "ids").size();
            }

        // Without cleanup there is a single pass. The fourth pass never removes stones, because no
        // further pass would lay the beads again for their neighbours.
        if (!cleanup || pass == 3) break;
        std::vector<std::string> notHeld;
        for (const json& id : beads_.notHeldFromChecks()) notHeld.push_back(id.get<std::string>());
        if (notHeld.empty()) break;
        leaveOut({{notHeld, "checks: not held, or a bead off the metal"}});
        if (placed_.empty()) break;
    }

    json notHeld = json::array();
    if (cleanup) {
        // The checks are asked for without ids, so their rows are matched against our own stones
        // before anything is reported as not held.
        const json checks = model_.command(json{{"command", "checks"}});
        if (!gw::jewelry::stepOk(checks)) throw cmd::CommandError("set_stones: checks: " + errorText(checks));
        const std::set<std::string> ours(beads_.placedStones.begin(), beads_.placedStones.end());
        if (checks.contains("checks") && checks["checks"].is_array())
            for (const json& row : checks["checks"])
                if (row.is_object() && row.value("check", std::string()) == "stones_held" && row.contains("stones"))
                    for (const json& s : row["stones"])
                        if (s.is_object() && s.contains("id") && s["id"].is_string() &&
                            ours.count(s["id"].get<std::string>()))
                            notHeld.push_back(s["id"]);
    }
    const std::string summary = std::to_string(rooted) + " beads, " + std::to_string(seatCount) + " seats; " +
                                (notHeld.empty() ? std::string("every stone held")
                                                 : std::to_string(notHeld.size()) + " stones not held");
    // Shaped with the keys that go reads from a reprong answer, so it can treat both rules alike.
    last_ = json{{"ok", true}, {"not_held", notHeld}, {"summary", summary}};
    haveLast_ = true;
}

json SetStonesRun::go() {
    const json& args = run_.args;
    // Relies on setStones having checked that 'stones' is there: reading a missing key from a
    // const json object is undefined.
    const json& layout = args["stones"];
    // Everything is read before anything is placed.
    metal_ = metalToSetOn(run_);
    if (metal_.empty()) throw cmd::CommandError("no metal to set the stones on: give 'on' (its ids)");
    // One search tree per metal, built once and used again by junctionRule to find the metal under
    // each stone.
    for (const std::string& id : metal_) beads_.metalTrees.emplace_back(id, MeshTree(metalMeshOf(run_, id)));

    std::vector<Entry> entries;
    for (const json& item : layout) {
        if (!item.is_object()) throw cmd::CommandError("each stone needs a size (mm)");
        Entry e;
        e.at = cmd::P(item.contains("at") ? item["at"] : item.value("center", json()), "at");
        const json size = item.contains("size") ? item["size"] : item.value("width", json(0));
        e.size = size.is_number() ? size.get<double>() : 0;
        // The negated test also refuses NaN, and a size that is not a number has already become 0
        // and fails here too.
        if (!(e.size >= 0.5)) throw cmd::CommandError("each stone needs a size (mm)");
        for (const char* key : {"cut", "length", "ratio", "kind"})
            if (item.contains(key)) e.extra[key] = item[key];
        entries.push_back(std::move(e));
    }
    const double girdleDepth = cmd::num(args, "girdle_depth", 0.06);
    // The bead options are checked before any stone is placed.
    const json prongs = args.contains("prongs") ? args["prongs"] : json{{"opposite", 0}};
    const double throughMax = cmd::num(args, "through_max", 3.0);
    const std::string beadsRule = text(args, "beads", "junctions");
    const bool cleanup = cmd::flag(args, "cleanup", true);
    // An unknown rule name is refused here, while nothing has been placed yet.
    if (beadsRule != "junctions" && beadsRule != "reprong")
        throw cmd::CommandError(
            "'beads' is junctions (the default: a bead where three stones meet and one each side of every gap along "
            "an open edge, worked out on the metal itself) or reprong (pavé's beads, laid out face by face)");

    std::map<std::string, json> groups;
    for (const Entry& e : entries) {
        const std::string* best = nullptr;
        double least = 1e300;
        for (const auto& [id, tree] : beads_.metalTrees) {
            MeshTree::Hit hit;
            // The closest metal within 2.5 mm takes the stone, and on a tie the one listed first.
            // With none in reach the stone is counted as skipped and the others go on.
            if (tree.closest(e.at, 2.5, hit) && hit.distance < least) least = hit.distance, best = &id;
        }
        if (!best) {
            ++skipped_;
            continue;
        }
        json stone = e.extra;
        stone["at"] = json::array({e.at.x, e.at.y, e.at.z});
        stone["size"] = e.size;
        // A new group starts as null, which push_back turns into an array. As groups are kept by
        // metal id, stones are placed in that order and not in the order of the request.
        groups[*best].push_back(stone);
    }

    for (const auto& [metal, list] : groups) {
        // Asks for no prongs, because the beads are made afterwards by the chosen rule. A failure
        // here throws, and setStones takes back the groups already placed.
        const json placed = model_.command(json{{"command", "gem"},
                                                {"on", metal},
                                                {"stones", list},
                                                {"prongs", false},
                                                {"girdle_depth", girdleDepth}});
        if (!gw::jewelry::stepOk(placed)) throw cmd::CommandError("set_stones: " + errorText(placed));
        for (const std::string& id : stringsAt(placed, "ids")) placed_.push_back(id);
    }
    for (const json& id : placed_) beads_.placedStones.push_back(id.get<std::string>());

    beads_.prongs = prongs;
    // These values have to be set before a rule runs, since junctionRule copies them on entry. A
    // value that is not a number falls back to its default.
    beads_.bite = prongs.is_object() && prongs.contains("bite") && prongs["bite"].is_number() ? prongs["bite"].get<double>() : 0.25;
    beads_.minBite = prongs.is_object() && prongs.contains("min_bite") && prongs["min_bite"].is_number()
                         ? prongs["min_bite"].get<double>()
                         : 0.15;
    beads_.maxBite = prongs.is_object() && prongs.contains("max_bite") && prongs["max_bite"].is_number()
                         ? prongs["max_bite"].get<double>()
                         : 0.35;

    // reprongRule copes with an empty list by itself; junctionRule is only entered when at least
    // one stone was placed.
    if (beadsRule == "reprong") reprongRule(prongs, throughMax, cleanup);
    else if (!placed_.empty()) junctionRule(prongs, cleanup);

    json result{{"ok", true}, {"command", "set_stones"}, {"skipped", skipped_}, {"left_out", leftOutCount_},
                {"left_out_at", beads_.leftOut}, {"on", metal_}};
    json ids = json::array();
    json sizes = json::object();
    const std::set<std::string> placedSet(beads_.placedStones.begin(), beads_.placedStones.end());
    run_.forgetStones();
    // Ids and sizes are read back from the model's stones, so the report shows what is standing
    // and follows the model's order.
    for (const auto& [id, stone] : run_.stonesWithIds()) {
        if (!placedSet.count(id)) continue;
        ids.push_back(id);
        char key[32];
        // Widths are grouped by the nearest tenth: 1.48 and 1.52 are both counted under "1.50".
        std::snprintf(key, sizeof key, "%.2f", std::round(stone.width * 10) / 10);
        sizes[key] = sizes.value(key, 0) + 1;
    }
    result["ids"] = ids;
    result["stones"] = ids.size();
    result["sizes"] = sizes;
    result["not_held"] = json::array();
    if (haveLast_) {
        if (last_.is_object() && last_.contains("not_held")) result["not_held"] = last_["not_held"];
        if (!gw::jewelry::stepOk(last_)) result["prongs_error"] = errorText(last_);
        result["prongs"] = last_.is_object() && last_.contains("summary") ? last_["summary"] : json("");
    }
    model_.command(json{{"command", "merge_undo"}, {"since", mark_}, {"name", kUndoName}});
    return result;
}

}  // namespace

// Either the whole command ends up as one undo step or nothing of it stays: any exception takes
// back the steps made since the mark and is then thrown on to the caller.
json setStones(JewelryRun& run) {
    if (!run.args.is_object() || !run.args.contains("stones") || !run.args["stones"].is_array() ||
        run.args["stones"].empty())
        throw cmd::CommandError("'stones': the layout to set, [{at: [x,y,z], size}, ...] (a plan's stones)");
    Model& model = run.model;
    const std::uint64_t mark = gw::jewelry::undoMark(model);
    SetStonesRun work(run, mark);
    // Remembers whether a step was open on entry. Such a step belongs to the caller, and the
    // handler below must not roll it back.
    const bool stepOpenBefore = model.openTxn != nullptr;
    try {
        return work.go();
    } catch (...) {
        // Whatever the steps since the mark did is taken back as one.
        if (model.openTxn && !stepOpenBefore) model.rollback();
        // Steps already committed are merged first, so that a single undo takes them all back.
        model.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", kUndoName}});
        // Undoes only if something was recorded after the mark; otherwise the undo would hit
        // whatever was done before this command.
        if (gw::jewelry::undoMark(model) > mark) model.undo();
        throw;
    }
}

}  // namespace gw::jewelry
