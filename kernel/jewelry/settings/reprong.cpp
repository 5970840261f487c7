// Re-pronging: see reprong.h.
#include "kernel/jewelry/settings/reprong.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/jewelry/settings/ring_beads.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/regions/region.h"
#include "kernel/regions/shapes.h"
#include "kernel/stones/bead_thinning.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/secure_stones.h"
#include "kernel/stones/setting_analysis.h"
#include "kernel/stones/shared_prongs.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Lays out prong beads afresh round chosen stones on one surface and plans the seats cut under
// them. The request is first narrowed to stones that sit on the bed without a holder. Each face is
// then worked in its flat 2-D layout, where old beads and cutters are kept or marked for removal
// and new ones planned. Last, the collected changes are made to the model and the stones judged by
// their grips. Faces share toRemove, holdsUpdates, newBeads, newSeats and judged, and planning
// must not edit the objects that later faces still read.
double flatDistance(double x, double y, const Circle2& c) { return std::hypot(x - c.x, y - c.y); }

// Position and diameter must agree within 1e-6; height and stones are not compared. This tells a
// kept bead that came through the layout untouched from one that was moved or resized.
bool identical(const Prong2& a, const Prong2& b) {
    return std::hypot(a.x - b.x, a.y - b.y) < 1e-6 && std::abs(a.d - b.d) < 1e-6;
}

// A bead known by its box only (a recipe's prong block, linked metal): as
// wide as the middle of its box's sides, as tall as its box stands over the
// metal at `hit`.
void boxedBeadSize(const BoundingBox& box, const Bed::Hit& hit, double& diameter, double& height) {
    // Sorting puts the middle side at index 1: a box of 0.8 x 1.4 x 0.9 gives a diameter of 0.9.
    const Vector3 size = box.diagonal();
    double sides[3] = {size.x, size.y, size.z};
    std::sort(sides, sides + 3);
    diameter = sides[1];
    height = 0;
    // The three bits of k pick min or max on each axis, giving the eight corners. Corners under
    // the metal have negative heights and leave the starting 0 in place.
    for (int k = 0; k < 8; ++k) {
        const Point3 corner((k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                            (k & 4) ? box.max.z : box.min.z);
        height = std::max(height, dot(corner - hit.point, hit.normal));
    }
}

// How near (mm, girdle to bead rim) a standing bead must come to a stone
// being re-pronged for the new layout to move or replace it; beads farther
// off hold only other stones and stay as they are.
constexpr double kBeadsInReach = 0.6;

}  // namespace

// Rebuilds a bead's list of stones without losing those outside this layout. With earlier {X, A},
// members {A, B} and a bead holding member 1, the result is {X, B}: X was not laid out here and
// stays, A was and is no longer held. An empty `earlier` gives a new bead's list.
std::vector<std::string> beadHoldsFor(const Prong2& bead, const std::vector<std::string>& memberIds,
                                      const std::vector<std::string>& earlier) {
    std::vector<std::string> out;
    for (const std::string& id : earlier)
        if (std::find(memberIds.begin(), memberIds.end(), id) == memberIds.end()) out.push_back(id);
    // Stone numbers index memberIds; a negative or too large one names no member and is passed
    // over.
    for (int32_t s : bead.stones)
        if (s >= 0 && static_cast<std::size_t>(s) < memberIds.size()) out.push_back(memberIds[s]);
    return out;
}

// `set` is a copy that the function edits: stones off the surface and stones with a holder leave
// it, and allOnSurface adds the rest of the bed. From then on it is the list of targets, which the
// removals, the layout, the seats and the result all read. The CommandErrors thrown directly here
// come before the first change to the model.
json reprongStones(JewelryRun& run, const std::string& surfaceId, std::set<std::string> set,
                   const std::optional<std::set<std::string>>& reseat, bool allOnSurface, bool strict,
                   bool replaceOld, const json& prongOptions) {
    run.forgetStones();
    const std::shared_ptr<Bed> bedPtr = bedFor(run, surfaceId);
    if (!bedPtr || bedPtr->faces.empty())
        throw CommandError("re-prong needs the stones on a surface or polysurface (prongs stand on its faces)");
    const Bed& bed = *bedPtr;
    // A reach of 1e9 about the origin takes in the whole bed, so neighbours that were not asked
    // for are at hand too.
    const std::vector<Sat> sats = stonesNear(run, bed, Point3{0, 0, 0}, 1e9, {});
    std::set<std::string> onBed;
    for (const Sat& s : sats) onBed.insert(s.id);

    json offSurface = json::array();
    // erase returns the next element, so the iterator moves on by itself just when a stone stays.
    for (auto it = set.begin(); it != set.end();) {
        if (onBed.count(*it)) { ++it; continue; }
        if (strict) throw CommandError("stone " + *it + " is not on " + surfaceId);
        offSurface.push_back(*it);
        it = set.erase(it);
    }
    if (allOnSurface) set.insert(onBed.begin(), onBed.end());
    unsigned channelSet = 0;
    // Stones with a holder stop being targets but stay in sats, so the layout still sees them as
    // neighbours. The erase is part of the test, so channelSet counts just those that were in the
    // set.
    for (const Sat& s : sats)
        if (!s.stone.holder.empty() && set.erase(s.id)) ++channelSet;
    if (set.empty()) {
        if (strict) {
            if (channelSet > 0) throw CommandError("those stones are held by a channel, not prongs");
            throw CommandError("no stones on " + surfaceId);
        }
        return json{{"ids", json::array()}, {"prongs", json::array()}, {"seats", json::array()},
                    {"not_held", json::array()}, {"off_surface", offSurface}};
    }
    // No reseat list means every target gets a new seat; an empty list means none does.
    const auto inReseat = [&](const std::string& id) { return !reseat || reseat->count(id) > 0; };

    const double gap = cmd::num(run.args, "gap", 0.05);
    const bool seatsOn = cmd::flag(run.args, "seats", true);
    const bool gapBeadsOn = cmd::flag(run.args, "gap_beads", true);
    // Stays null when the projector is empty or cannot be made. Re-pronging goes on, and the seats
    // then take their depth from the stone's cut instead of the metal's thickness.
    const Projector* projector = nullptr;
    try {
        const Projector& p = projectorFor(run, surfaceId);
        if (!p.empty()) projector = &p;
    } catch (const CommandError&) {
    }

    std::vector<JewelryRun::Holder> cutters, beads;
    // keptHolders will point into `beads`, so neither list may grow or be reordered after this
    // split.
    for (JewelryRun::Holder& h : run.findHolders()) (h.cutter ? cutters : beads).push_back(std::move(h));

    // Ids are gathered here and deleted after the last face. The same set also tells later faces
    // which beads and cutters are already spoken for.
    std::set<std::string> toRemove;
    std::vector<std::pair<std::string, std::string>> holdsUpdates;
    unsigned removedBeads = 0, removedSeats = 0, keptBeads = 0, laidOut = 0, held = 0;
    std::map<int, int> grips;
    json notHeld = json::array(), failures = json::array();
    // The stones each face laid out round, to be judged once the beads stand.
    struct Member {
        std::string id;
        Stone stone;
        bool target = false;
    };
    std::vector<Member> judged;
    std::vector<JewelryRun::Bead> newBeads;
    struct NewSeat {
        Stone stone;
        double seatTop = 0, seatBottom = 0;
        std::string id;
    };
    std::vector<NewSeat> newSeats;
    // Several rules or faces may name the same object; the counter rises on the first insert
    // alone, which keeps the reported numbers true.
    const auto removeOnce = [&](const std::string& id, unsigned& counter) {
        if (toRemove.insert(id).second) ++counter;
    };

    // Goes by the recorded links, wherever the object stands: one target among a bead's stones is
    // enough to remove it. A cutter must name a single stone, so one shared by several is left to
    // the tests by position below.
    if (replaceOld) {
        for (const auto& b : beads)
            for (const std::string& id : b.holds)
                if (set.count(id)) { removeOnce(b.id, removedBeads); break; }
        if (seatsOn)
            for (const auto& c : cutters)
                if (c.holds.size() == 1 && set.count(c.holds[0]) && inReseat(c.holds[0]))
                    removeOnce(c.id, removedSeats);
    }

    // Bead layout is flat, so stones are grouped by the face they sit on, and each group is laid
    // out by itself.
    std::map<int, std::vector<int>> byFace;
    for (std::size_t i = 0; i < sats.size(); ++i) byFace[sats[i].hit.face].push_back(static_cast<int>(i));

    for (const auto& [face, stonesOfFace] : byFace) {
        if (face < 0) continue;
        double maxR = 0;
        std::vector<int> targets;
        for (int i : stonesOfFace) {
            // Taken over all stones of the face, not just the targets, since it sets how far
            // neighbours are looked for.
            maxR = std::max(maxR, sats[i].radius);
            if (set.count(sats[i].id)) targets.push_back(i);
        }
        if (targets.empty()) continue;
        // b. members
        std::vector<int> members;
        for (int i : stonesOfFace) {
            bool take = allOnSurface || set.count(sats[i].id);
            for (std::size_t k = 0; !take && k < targets.size(); ++k) {
                const Sat& t = sats[targets[k]];
                // Brings in neighbours close enough to matter to a target's beads. Radii of 1 and
                // 1.5 with maxR = 2 reach 1 + 1.5 + 4 + 1.5 = 8 between centres. A target is taken
                // by the set test above, so members cannot be empty here.
                take = distance(stoneCentre(sats[i].stone), stoneCentre(t.stone)) <
                       sats[i].radius + t.radius + 2 * maxR + 1.5;
            }
            if (take) members.push_back(i);
        }
        // These four lists run in step with members: index m means the same stone in each, and the
        // stone numbers in a Prong2 are used as that index.
        std::vector<Circle2> circles;
        std::vector<std::string> memberIds;
        std::vector<char> isTarget, hasHolder;
        double sink = 0;
        for (int i : members) {
            const Sat& s = sats[i];
            const Point2 p = bed.layout(s.hit);
            circles.push_back({p.x, p.y, s.radius});
            memberIds.push_back(s.id);
            isTarget.push_back(set.count(s.id) ? 1 : 0);
            hasHolder.push_back(s.stone.holder.empty() ? 0 : 1);
            sink += s.stone.width > 0 ? s.height / s.stone.width : 0;
        }
        // The mean height-to-width ratio of the members, passed to prongLook. A stone without a
        // width adds 0 but still counts in the divisor.
        sink /= static_cast<double>(members.size());
        const Bed::Face& outline = bed.outlined(face);
        // `reach` is measured from the stone's girdle, not its centre, because the radius is added
        // here.
        const auto nearTarget = [&](double x, double y, double reach) {
            for (std::size_t m = 0; m < circles.size(); ++m)
                if (isTarget[m] && flatDistance(x, y, circles[m]) < reach + circles[m].r) return true;
            return false;
        };
        const auto nearMember = [&](double x, double y, double reach) {
            for (const Circle2& c : circles)
                if (flatDistance(x, y, c) < reach + c.r) return true;
            return false;
        };
        // d. old beads on this face
        std::vector<Prong2> kept;
        std::vector<const JewelryRun::Holder*> keptHolders;
        // Kept beads beyond the reach of every target: they stay as they
        // stand whatever the layout would make of them.
        std::vector<char> fixedBead;
        for (const auto& b : beads) {
            if (toRemove.count(b.id)) continue;
            // A bead whose stones were all deleted belongs to whatever metal it
            // stands on: left out here it would stay behind holding nothing.
            bool namesBedStone = b.holds.empty(), allGone = !b.holds.empty();
            for (const std::string& id : b.holds) {
                namesBedStone = namesBedStone || onBed.count(id);
                allGone = allGone && !run.model.component(id);
            }
            namesBedStone = namesBedStone || allGone;
            if (!namesBedStone) continue;
            const Bed::Hit hit = bed.closest(b.at);
            if (!hit.valid || hit.face != face || distance(hit.point, b.at) > 0.3) continue;
            const Point2 uv = bed.layout(hit);
            if (bed.edgeDistance(face, uv) < -0.5) continue;
            if (allOnSurface) { removeOnce(b.id, removedBeads); continue; }
            double diameter = b.d, height = b.h;
            if (b.boxed) boxedBeadSize(b.box, hit, diameter, height);
            // The order of the tests decides shared beads. One touching a target goes, even if it
            // also touches a neighbour; one touching just a neighbour stays; one touching neither
            // goes if it stands within 2.5 of a target. For a 0.8 bead r is 0.5, so beside a stone
            // of radius 1 touching means centres less than 1.5 apart.
            const double r = diameter / 2 + 0.1;
            bool remove;
            if (nearTarget(uv.x, uv.y, r)) remove = true;
            else if (nearMember(uv.x, uv.y, r)) remove = false;
            else remove = nearTarget(uv.x, uv.y, 2.5);
            if (remove) { removeOnce(b.id, removedBeads); continue; }
            Prong2 p;
            p.x = uv.x;
            p.y = uv.y;
            p.d = diameter;
            p.height = height;
            kept.push_back(p);
            keptHolders.push_back(&b);
            // Beyond kBeadsInReach the bead is fixed: for a 0.8 bead and a target of radius 1,
            // that is from 2.0 between centres. The layout sees it, but its answer for it is
            // overruled below.
            fixedBead.push_back(nearTarget(uv.x, uv.y, diameter / 2 + kBeadsInReach) ? 0 : 1);
        }
        // e. old seat cutters on this face
        if (seatsOn) {
            for (const auto& c : cutters) {
                if (toRemove.count(c.id)) continue;
                const Bed::Hit hit = bed.closest(c.at);
                if (!hit.valid || hit.face != face || distance(hit.point, c.at) > 1.5) continue;
                const Point2 uv = bed.layout(hit);
                if (bed.edgeDistance(face, uv) < -0.5) continue;
                bool reseatHit = false, settingHit = false, anyClose = false;
                for (std::size_t m = 0; m < circles.size(); ++m) {
                    // A cutter counts as a stone's own when it stands within half that stone's
                    // radius of the centre.
                    if (flatDistance(uv.x, uv.y, circles[m]) >= circles[m].r * 0.5) continue;
                    anyClose = true;
                    if (isTarget[m] && inReseat(memberIds[m])) reseatHit = true;
                    if (hasHolder[m]) settingHit = true;
                }
                // A cutter under a stone in a holder stays, unless it also lies under a target
                // being reseated.
                if (settingHit && !reseatHit) continue;
                // An orphan lies under no member and near no other stone of the bed. It may go,
                // but a link to a bed stone that is not being reseated clears heldGone and saves
                // it.
                bool orphan = !anyClose;
                for (const Sat& s : sats)
                    if (orphan && distance(stoneCentre(s.stone), c.at) < s.radius / 2) orphan = false;
                bool heldGone = orphan;
                for (const std::string& id : c.holds)
                    if (onBed.count(id) && !(set.count(id) && inReseat(id))) heldGone = false;
                // When the whole surface is done, the links settle it first: a cutter without any,
                // or whose first stone is being reseated, goes wherever on the face it stands.
                if (allOnSurface &&
                    (c.holds.empty() || (set.count(c.holds[0]) && inReseat(c.holds[0])))) {
                    removeOnce(c.id, removedSeats);
                    continue;
                }
                if (reseatHit || (heldGone && nearTarget(uv.x, uv.y, 2.5))) removeOnce(c.id, removedSeats);
            }
        }
        // f.–i. the bead rules, the shared beads, the repair
        ProngParams rules = prongLook(prongOptions, gap, sink, 0.8);
        // The beads must suit the stones where they sit, as nothing below writes a new stone
        // position back.
        rules.mayMoveStones = false;
        std::string error;
        const std::vector<Prong2> shared = sharedProngs(circles, outline.outline, rules, &error);
        // Kept beads go in first, so the repair counts the grips they already give before it adds
        // more.
        std::vector<Prong2> start = kept;
        for (const Prong2& p : shared) {
            bool holdsTarget = allOnSurface;
            for (int32_t s : p.stones) holdsTarget = holdsTarget || (s >= 0 && isTarget[s]);
            // A shared bead that touches no target is left out, since those stones keep the beads
            // they have.
            if (!holdsTarget) continue;
            bool crowded = false;
            // A planned bead nearer to a kept one than 0.6 of the larger diameter would double it:
            // for 0.8 and 1.0 that is 0.6 between centres.
            for (const Prong2& k : kept)
                crowded = crowded || std::hypot(p.x - k.x, p.y - k.y) < 0.6 * std::max(p.d, k.d);
            if (!crowded) start.push_back(p);
        }
        std::vector<Prong2> list = secureStones(circles, start, outline.outline, rules, &error).beads;
        // j. gap beads
        if (gapBeadsOn) {
            const double room = cmd::num(run.args, "gap_bead_min", 0.4);
            // The hole scan walks the whole outline in 0.04 mm cells; only
            // holes within 1 mm of a target are taken, so the scan keeps to
            // the members' box with 3 mm round it (more than the scan's reach
            // of 2 mm past a hole), which leaves the holes it finds the same.
            double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
            for (const Circle2& c : circles) {
                x0 = std::min(x0, c.x - c.r - 3);
                y0 = std::min(y0, c.y - c.r - 3);
                x1 = std::max(x1, c.x + c.r + 3);
                y1 = std::max(y1, c.y + c.r + 3);
            }
            double rx0, ry0, rx1, ry1;
            outline.outline.bounds(rx0, ry0, rx1, ry1);
            // The cut is skipped when the outline already lies inside the box.
            const bool crop = (rx0 < x0 || ry0 < y0 || rx1 > x1 || ry1 > y1);
            const Region scanned = crop ? intersectRegions(outline.outline, boxRegion(x0, y0, x1, y1)) : Region();
            for (const Prong2& g : gapBeads(circles, list, crop ? scanned : outline.outline, room, 0.9, 0, &error))
                if (allOnSurface || nearTarget(g.x, g.y, 1.0)) list.push_back(g);
        }
        // k., l. beads held only by set stones dropped
        if (std::find(hasHolder.begin(), hasHolder.end(), 1) != hasHolder.end()) {
            // Drops a bead when every stone it names has a holder, which grips without beads. A
            // bead that names no stone stays, as gap fillers may, and so does one identical to a
            // kept bead.
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const Prong2& p) {
                                          if (p.stones.empty()) return false;
                                          for (const Prong2& k : kept)
                                              if (identical(p, k)) return false;
                                          for (int32_t s : p.stones)
                                              if (s < 0 || !hasHolder[s]) return false;
                                          return true;
                                      }),
                       list.end());
        }
        // m. kept beads matched, the rest made new
        Vector3 normalSum{0, 0, 0};
        // The members' normals tell which side of the face the stones are on; new beads are turned
        // to that side below.
        for (int i : members) normalSum = normalSum + sats[i].hit.normal;
        std::vector<char> matched(kept.size(), 0);
        for (const Prong2& p : list) {
            if (p.d <= 0) continue;
            int match = -1;
            // `matched` lets each kept bead be claimed once, so two equal entries in the list
            // cannot both stand for the same object.
            for (std::size_t k = 0; k < kept.size() && match < 0; ++k)
                if (!matched[k] && identical(p, kept[k])) match = static_cast<int>(k);
            if (match >= 0) {
                matched[match] = 1;
                const JewelryRun::Holder& h = *keptHolders[match];
                const std::string now = joinIds(beadHoldsFor(p, memberIds, h.holds));
                // The links are rewritten when they differ, so an unchanged bead is not touched at
                // all.
                if (now != joinIds(h.holds)) holdsUpdates.emplace_back(h.id, now);
                ++keptBeads;
                continue;
            }
            // The layout's version of a bead it may not touch: the bead
            // stays where it stands, links and all.
            for (std::size_t k = 0; k < kept.size() && match < 0; ++k)
                if (!matched[k] && fixedBead[k] && std::hypot(p.x - kept[k].x, p.y - kept[k].y) < 0.6 * std::max(p.d, kept[k].d))
                    match = static_cast<int>(k);
            if (match >= 0) {
                matched[match] = 1;
                ++keptBeads;
                continue;
            }
            // Nor is a bead laid into one that stands: the layout moved or
            // merged beads it may not touch, and the standing ones hold there.
            bool onFixed = false;
            // Tests for overlapping rims, wider than the match above: for two 0.8 beads, centres
            // under 0.48 apart count as the same bead, and from there up to 0.8 the new one is
            // dropped. Fixed beads that are already matched count here too.
            for (std::size_t k = 0; k < kept.size() && !onFixed; ++k)
                onFixed = fixedBead[k] && std::hypot(p.x - kept[k].x, p.y - kept[k].y) < (p.d + kept[k].d) / 2;
            if (onFixed) continue;
            JewelryRun::Bead bead;
            Vector3 n, t;
            outline.map.at(p.x, p.y, bead.at, n, t);
            // The face map's normal may point away from the stones; without the turn the bead
            // would stand on the wrong side of the metal.
            if (dot(n, normalSum) < 0) n = n * -1.0;
            bead.axis = n;
            bead.xAxis = t;
            bead.diameter = p.d;
            bead.height = p.height;
            bead.embed = rules.embed;
            bead.holds = beadHoldsFor(p, memberIds, {});
            newBeads.push_back(std::move(bead));
        }
        for (std::size_t k = 0; k < kept.size(); ++k) {
            if (matched[k]) continue;
            // A fixed bead outlives a layout that left it out. Any other unmatched bead was
            // dropped, moved or resized by the layout, and goes so that it does not stand beside
            // its replacement.
            if (fixedBead[k]) ++keptBeads;
            else removeOnce(keptHolders[k]->id, removedBeads);
        }
        // Neighbours are noted as well as targets, because removing a shared bead can loosen a
        // stone nobody asked about.
        for (std::size_t m = 0; m < members.size(); ++m)
            judged.push_back({memberIds[m], sats[members[m]].stone, isTarget[m] != 0});
        // o. new seats
        if (seatsOn) {
            const double throughMax = cmd::num(run.args, "through_max", 8);
            for (std::size_t m = 0; m < members.size(); ++m) {
                if (!isTarget[m] || !inReseat(memberIds[m])) continue;
                const Sat& s = sats[members[m]];
                double fractions = 0;
                if (const GemCut* cut = gemCut(s.stone.cut, s.stone.ratio)) fractions = cut->girdle + cut->pavilion;
                // The depth when no far side is found: 0.3 below the girdle and pavilion, so parts
                // adding up to 0.45 on a stone 2 wide give -1.2. An unknown cut leaves fractions
                // at 0 and the depth at -0.3.
                double bottom = -0.3 - fractions * s.stone.width;
                if (projector) {
                    const Vector3 inward = s.hit.normal * -1.0;
                    // The ray starts 0.02 inside the metal, clear of the face the stone sits on,
                    // and runs on to the far side.
                    const double tHit = projector->ray(s.hit.point + inward * 0.02, inward, 0.05);
                    // The hole goes right through, ending 0.3 past the far side: a height of 0.3
                    // and metal 1.5 thick give -0.3 - 1.5 - 0.3 = -2.1. No hit, or metal of
                    // through_max or thicker, keeps the depth from the cut.
                    if (tHit > 0 && tHit < throughMax) bottom = -s.height - tHit - 0.3;
                }
                // The top lies 0.6 above the level -s.height, on the same scale as the bottom, so
                // the cutter starts clear of the metal's surface.
                newSeats.push_back({s.stone, 0.6 - s.height, bottom, s.id});
            }
        }
    }

    // Every change to the model happens here, after all faces are read.
    for (const std::string& id : toRemove) run.model.removeObject(id);
    // Link updates concern kept beads, and those were not marked for removal when they were kept.
    for (const auto& [id, holds] : holdsUpdates) run.writeUserString(id, "vorlik.holds", holds);
    for (const std::string& id : set) run.writeUserString(id, "vorlik.on", surfaceId);
    json prongIds = json::array(), seatIds = json::array();
    // The layer is asked for when there is something to put on it, so a run without new beads does
    // not add an empty one.
    if (!newBeads.empty()) {
        const int prongLayer = run.ensureLayer("Prongs", kProngsColour);
        for (const JewelryRun::Bead& b : newBeads) prongIds.push_back(run.addBeadProng(b, prongLayer));
    }
    if (!newSeats.empty()) {
        const int cutterLayer = run.ensureLayer("Cutters", kCuttersColour);
        const double holeRatio = cmd::num(run.args, "hole_ratio", 0.5);
        for (const NewSeat& s : newSeats)
            seatIds.push_back(run.addSeatCutter(s.stone, s.seatTop, s.seatBottom, holeRatio, cutterLayer, s.id));
        run.hideLayer(cutterLayer);
    }
    // Must come after the last write and before GripJudge, whose verdict has to rest on the
    // changed model and not on what was read at the start.
    run.forgetStones();

    // Support of the stones laid out round, told by the beads as they now
    // stand on the metal and judged as the casting checks judge them.
    {
        const GripJudge judge(run);
        std::set<std::string> seen;
        for (const Member& m : judged) {
            // One verdict for each id; a stone the judge finds in a setting is passed over, as
            // beads are not what holds it.
            if (!seen.insert(m.id).second || judge.inSetting(m.id, m.stone)) continue;
            const std::vector<double> angles = judge.angles(m.id, m.stone);
            const std::vector<std::string> problems = gripProblems(angles);
            // The counts of stones laid out, held and by grips cover targets alone, while a
            // neighbour that fails is still listed, marked "target": false.
            if (m.target) {
                ++laidOut;
                ++grips[static_cast<int>(angles.size())];
                if (problems.empty()) ++held;
            }
            if (problems.empty()) continue;
            notHeld.push_back(m.id);
            failures.push_back({{"id", m.id},
                                {"size", m.stone.width},
                                {"grips", angles.size()},
                                {"opening", static_cast<long long>(std::round(widestOpening(angles) * 180 / std::numbers::pi))},
                                {"failures", problems},
                                {"target", m.target}});
        }
    }

    char buffer[400];
    const std::string ending = notHeld.empty() ? std::string("every stone held (3+ grips or 2 facing)")
                                               : std::to_string(notHeld.size()) + " not held (selected)";
    // snprintf cuts the text at the buffer's size, so a long ending cannot run past it; the next
    // step shortens the summary further, to 299 bytes.
    std::snprintf(buffer, sizeof buffer, "Re-pronged %zu stone%s: %zu new beads (%zu kept, %zu removed), %zu seat cutters; %s",
                  static_cast<std::size_t>(laidOut), laidOut == 1 ? "" : "s", prongIds.size(),
                  static_cast<std::size_t>(keptBeads), static_cast<std::size_t>(removedBeads), seatIds.size(),
                  ending.c_str());
    std::string summary = buffer;
    if (summary.size() > 299) summary.resize(299);

    json gripsJson = json::object();
    // JSON object keys must be strings, so each grip count is turned into text: {"3": 5} means
    // five targets with three grips.
    for (const auto& [g, n] : grips) gripsJson[std::to_string(g)] = n;
    return json{{"ids", json(std::vector<std::string>(set.begin(), set.end()))},
                {"on", surfaceId},
                {"prongs", prongIds},
                {"seats", seatIds},
                {"kept_prongs", keptBeads},
                {"removed_prongs", removedBeads},
                {"removed_seats", removedSeats},
                {"channel_set", channelSet},
                {"support", {{"held", held}, {"not_held", notHeld.size()}, {"grips", gripsJson}, {"failures", failures}}},
                {"not_held", notHeld},
                {"off_surface", offSurface},
                {"summary", summary}};
}

}  // namespace gw
