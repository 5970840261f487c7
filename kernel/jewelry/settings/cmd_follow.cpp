// The follow-up step the model runs when a command may have moved stones or
// their metal: stones keep their seat on the surface they sit on (or on the
// object that replaced it), holders and settings go with their stones or
// are made again, and stones left without beads are re-pronged. Everything
// happens in the command's own open step, so one undo takes both back.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <functional>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/jewelry/settings/reprong.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/jewelry/settings/setting_metal.h"
#include "kernel/jewelry/stones/following.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Cosine of 10 degrees. A surface normal whose dot product with the stone's axis is at or below
// this makes the stone count as tilted in follow: a lean of 8 degrees gives 0.990 and is seated
// square, one of 12 gives 0.978 and is not.
constexpr double kCos10 = 0.984807753;

bool sameMove(const Xform& a, const Xform& b) { return sameXform(a, b); }

// Signed volume factor of the upper 3x3 part; translation plays no part. A rotation gives 1, a
// mirror -1 and a uniform scale of 2 gives 8, which lets callers tell a plain move from a resize
// or a turning over.
double determinant3(const Xform& m) {
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// Parsing runs with exceptions off, so malformed text comes back as a discarded value and ends up
// null like empty text or a non-object. Callers need just one is_object test and a bad string on
// an object cannot stop the command.
json parsedSetting(const std::string& text) {
    if (text.empty()) return nullptr;
    json spec = json::parse(text, nullptr, false);
    return spec.is_object() ? spec : json(nullptr);
}

// The group serves as a map key, so a value that is not a string is written out as JSON text: the
// number 7 and the string "7" fall in the same group. A spec without a group gives the empty key.
std::string groupOf(const json& spec) {
    const auto g = spec.find("group");
    if (g == spec.end()) return {};
    return g->is_string() ? g->get<std::string>() : g->dump();
}

std::string plural(std::size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// Beads are laid to bite a stone's girdle within a tenth of a millimetre
// either way of their aim: a stone whose girdle moved no further still sits
// in the beads that stand round it.
constexpr double kNudge = 0.1;

// How far the girdle of a stone went from one placement to the other: the
// most any of its points at the ends of its length and width and between
// them moved.
double girdleMoved(const Stone& was, const Stone& now) {
    double most = 0;
    // Steps of 45 degrees meet the ends of the width at k = 0 and 4 and of the length at k = 2 and
    // 6. Each placement uses its own width and length, so a resize counts as movement, and so does
    // a spin: a round 2 mm stone turned 90 degrees about its axis gives 1.41 mm.
    for (int k = 0; k < 8; ++k) {
        const double a = k * std::numbers::pi / 4;
        const Point3 p = was.frame * Point3(was.width / 2 * std::cos(a), was.length / 2 * std::sin(a), 0);
        const Point3 q = now.frame * Point3(now.width / 2 * std::cos(a), now.length / 2 * std::sin(a), 0);
        most = std::max(most, distance(p, q));
    }
    return most;
}

// The command's map of points when it is one affine transform (a move, a
// rotation, a mirror, a scale, a matrix): read off where it takes the origin
// and the three unit points, and held to at points far apart. A deform's
// map is none.
std::optional<Xform> affineMap(const std::function<Point3(const Point3&)>& map) {
    // An empty function means that the command gave no map of points, which callers treat like a
    // map that is not affine.
    if (!map) return std::nullopt;
    const Point3 o = map(Point3(0, 0, 0));
    Xform a = Xform::identity();
    for (int c = 0; c < 3; ++c) {
        // For an affine map, subtracting the image of the origin leaves just the linear part, so
        // each difference is one column of the matrix. The origin's image itself becomes the
        // translation column.
        const Vector3 column = map(Point3(c == 0, c == 1, c == 2)) - o;
        a(0, c) = column.x;
        a(1, c) = column.y;
        a(2, c) = column.z;
    }
    a(0, 3) = o.x;
    a(1, 3) = o.y;
    a(2, 3) = o.z;
    // The four points read so far fit some matrix whatever the map is, so other points have to
    // confirm it. The tolerance grows with distance from the origin: about 1e-7 at the first
    // point, 96 mm out, and 1.6e-9 at the last. A map giving a non-finite point is refused.
    for (const Point3& p : {Point3(37, -53, 71), Point3(-90, 12, -44), Point3(5, 88, -9), Point3(0.5, 0.25, 0.125)}) {
        const Point3 q = map(p);
        if (!q.isFinite() || distance(q, a.apply(p)) > 1e-9 * (1 + distance(p, Point3(0, 0, 0)))) return std::nullopt;
    }
    return a;
}

// Whether a transform keeps lengths and turns no way over (a move, a
// rotation).
bool rigidTurn(const Xform& a) {
    // The columns must be of unit length and square to each other. A uniform scale of 2 gives 4 on
    // the diagonal and fails here; a mirror passes this test and is turned down by the sign of the
    // determinant at the end.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double d = 0;
            for (int r = 0; r < 3; ++r) d += a(r, i) * a(r, j);
            if (std::abs(d - (i == j ? 1 : 0)) > 1e-9) return false;
        }
    return determinant3(a) > 0;
}

}  // namespace

// Works in passes whose order matters: stones and holders are read as they were and as they are,
// stones are reseated and their moves recorded, then settings, shared holders and single holders
// are carried by those moves, and what cannot be carried is removed and made again. Returns null
// when there is no stone to follow, otherwise the counts, warnings and a summary sentence.
json follow(JewelryRun& run) {
    Model& model = run.model;
    // The rebuilding of settings below reads the open transaction's list of added objects to take
    // back a failed attempt, so there must be one.
    if (!model.openTxn) throw CommandError("_follow runs inside a command");
    Follow f(run);
    const auto& before = f.before;
    const auto& removed = f.removed;
    auto exists = [&](const std::string& id) { return model.component(id) != nullptr; };

    // Stones as they are now.
    std::map<std::string, NowStone> now;
    // Whatever stoneOfInstance accepts is taken to be an instance, which the cast to InstanceRef
    // relies on. The holder text is copied here as it stands before this step edits any links.
    for (const std::string& id : model.allObjectIds(true)) {
        const ModelObject* object = model.component(id);
        if (!object || !object->geometry) continue;
        Stone stone;
        if (!f.stoneOfInstance(*object->geometry, stone)) continue;
        stone.holder = object->attributes.userStrings.get("vorlik.holder");
        now[id] = NowStone{std::move(stone), object->attributes.userStrings.get("vorlik.on"),
                           static_cast<const InstanceRef&>(*object->geometry).xform};
    }
    // Reads the link from the model at each call, because the passes below rewrite it; the holder
    // kept in a NowStone is a snapshot and may be out of date by then.
    auto holderText = [&](const std::string& id) {
        const ModelObject* object = model.component(id);
        return object ? object->attributes.userStrings.get("vorlik.holder") : std::string();
    };

    // Holders now, with where they were before the command.
    std::vector<HeldObject> held;
    for (const JewelryRun::Holder& h : run.findHolders()) {
        HeldObject record;
        static_cast<JewelryRun::Holder&>(record) = h;
        // Without an entry in before, the holder's old place is its present one, so later
        // comparisons of xform with was see it as not moved.
        record.was = h.xform;
        if (const auto it = before.find(h.id); it != before.end()) {
            JewelryRun::Holder old;
            if (run.readHolder(h.id, it->second.geometry(), it->second.attributes(), old)) record.was = old.xform;
        }
        held.push_back(std::move(record));
    }
    // Holders that the command removed are kept in the list, marked gone, so that the stones they
    // held are still found through holdersOf and can be given new beads.
    for (const std::string& id : removed) {
        const auto it = before.find(id);
        if (it == before.end()) continue;
        JewelryRun::Holder old;
        if (!run.readHolder(id, it->second.geometry(), it->second.attributes(), old)) continue;
        HeldObject record;
        static_cast<JewelryRun::Holder&>(record) = old;
        record.was = old.xform;
        record.gone = true;
        held.push_back(std::move(record));
    }
    // Stones are mapped to positions in held, so held must not grow or be reordered from here on.
    // The lists of held stones are edited later, but this index keeps the links as they were at
    // the start.
    std::map<std::string, std::vector<std::size_t>> holdersOf;
    for (std::size_t i = 0; i < held.size(); ++i)
        for (const std::string& s : held[i].holds) holdersOf[s].push_back(i);

    // Stones to follow, as they were.
    std::map<std::string, WasStone> was;
    for (const auto& [id, saved] : before) {
        const Geometry* g = saved.geometry();
        Stone stone;
        if (!g || !f.stoneOfInstance(*g, stone)) continue;
        const bool gone = removed.count(id) > 0;
        // The surface link present now wins over the saved one for a stone that still exists,
        // since the command may have linked it to another surface. The saved link is used when the
        // stone is gone or its present link is empty.
        const std::string beforeOn = userString(saved.attributes(), "vorlik.on");
        std::string on = beforeOn;
        if (!gone) {
            const auto n = now.find(id);
            if (n != now.end() && !n->second.on.empty()) on = n->second.on;
        }
        // A loose stone, with no surface, no holder listing it and no holder text, has nothing to
        // follow or to bring along.
        if (on.empty() && !holdersOf.count(id) && userString(saved.attributes(), "vorlik.holder").empty()) continue;
        stone.holder = userString(saved.attributes(), "vorlik.holder");
        was[id] = WasStone{std::move(stone), on, static_cast<const InstanceRef&>(*g).xform, gone};
    }
    // A stone the command left alone still has to follow when its surface was reshaped. Its old
    // state is copied from its present one, so the loop below sees it as having stayed put.
    for (const auto& [id, n] : now)
        if (!was.count(id) && !n.on.empty() && f.reshaped(n.on)) was[id] = WasStone{n.stone, n.on, n.xform, false};
    if (was.empty()) return nullptr;

    std::set<std::string> gone, lifted, followed;
    // For each stone that moved, the transform from its old placement to its new one, whether the
    // command or this step moved it. The settings and holders are carried by these.
    std::map<std::string, Xform> moves;
    std::vector<std::string> liftedOrder;
    std::size_t reseated = 0, removedProngs = 0, removedSeats = 0, settingsMoved = 0, settingsMade = 0;
    json warnings = json::array();
    const auto& hook = model.pointMap;
    // One transform the command gave the metal a stone sits on and the stone
    // itself (or, turning no way over, the metal alone) carries the stone
    // exactly: projected onto the moved surface instead, each stone would go
    // a hair its own way and no bead would find all its stones moved alike.
    const std::optional<Xform> affine = affineMap(hook);
    const bool affineRigid = affine && rigidTurn(*affine);
    std::set<std::string> carriedWhole;

    // Keeps the cached stone in step with the model, because the recorded moves and the later
    // passes read the cached frame. A stone already in place is neither stamped nor counted as
    // reseated.
    auto restampTo = [&](const std::string& id, NowStone& cur, const Xform& frame) {
        if (sameXform(frame, cur.stone.frame)) return;
        restampStone(run, id, cur.stone, frame, 1);
        cur.stone.frame = frame;
        if (const ModelObject* object = model.component(id))
            cur.xform = static_cast<const InstanceRef&>(*object->geometry).xform;
        ++reseated;
    };

    for (auto& [id, old] : was) {
        const auto nowIt = now.find(id);
        // An object that is still in the model but no longer reads as a stone counts as gone, the
        // same as a removed one.
        if (old.removed || nowIt == now.end()) {
            gone.insert(id);
            continue;
        }
        NowStone& cur = nowIt->second;
        const std::string& on = old.on;
        if (!f.reshaped(on) && sameXform(old.xform, cur.xform)) continue;
        if (affine && !on.empty() && exists(on) && f.reshaped(on)) {
            const bool stayed = sameXform(old.xform, cur.xform);
            // Two cases are carried exactly. A stone that stayed while its metal moved is taken
            // along if the transform is rigid: metal moved 5 mm along x takes the stone 5 mm along
            // x. A stone that the command moved by the same transform is already right and is just
            // recorded. Anything else, such as a stone left behind by scaled metal, is seated by
            // projection below.
            if (stayed ? affineRigid : before.count(id) > 0 && sameXform(cur.xform, *affine * old.xform)) {
                if (stayed) restampTo(id, cur, *affine * old.stone.frame);
                moves[id] = *affine;
                followed.insert(id);
                carriedWhole.insert(id);
                continue;
            }
        }
        std::string keep = !on.empty() && exists(on) ? on : std::string();
        const std::shared_ptr<Bed> bed = on.empty() ? nullptr : f.bedById(on);
        // The seating is wrapped in a lambda called on the spot, so that a return inside gives up
        // the seating alone. The comparison after it still runs and records any move the command
        // itself gave the stone.
        if (bed && old.stone.width > 0) [&] {
            const Sat sat = seatOnBed(*bed, id, old.stone);
            const Point3 oldOrigin = stoneCentre(old.stone);
            // A stone whose old centre lay too far from the surface was not really sitting on it
            // and stays where the command left it. The reach grows with the stone: 1.1 mm for a 2
            // mm stone.
            if (!sat.hit.valid || distance(sat.hit.point, oldOrigin) > 0.3 + 0.4 * old.stone.width) return;
            const bool changed = f.reshaped(on);
            const Vector3 oldAxis = stoneAxis(old.stone);
            Vector3 oldX = old.stone.frame * Vector3{1, 0, 0};
            oldX.unitize();
            const double d = dot(sat.hit.normal, oldAxis);
            if (d <= kCos10) {
                // A tilted stone follows its surface only through the
                // command's own mapping of points.
                if (!changed || !hook) return;
                const Point3 p = hook(oldOrigin);
                // The axis and the x direction are carried by mapping points 0.01 away and taking
                // differences, which works for a bending map as well as for a matrix. A deform may
                // shear them, so x is made square to z again before the frame is built.
                Vector3 z = hook(oldOrigin + oldAxis * 0.01) - p;
                Vector3 x = hook(oldOrigin + oldX * 0.01) - p;
                if (!z.unitize()) return;
                x = x - z * dot(x, z);
                if (!x.unitize()) x = z.perpendicular();
                restampTo(id, cur, frameXform(p, z, x));
                followed.insert(id);
                return;
            }
            // The old surface is no longer there, so its successor is looked for near the stone's
            // old foot, or where the command's map took that foot. If none is found the stone is
            // not reseated.
            if (keep.empty() && changed) keep = f.followSurface(on, hook ? hook(sat.hit.point) : sat.hit.point);
            if (keep.empty()) return;
            const std::shared_ptr<Bed> keepBed = bedFor(run, keep);
            // The height over the surface is kept in proportion to the stone: one that stood 0.2
            // mm up at 2 mm wide stands 0.3 mm up at 3 mm wide.
            const double height = sat.height * cur.stone.width / old.stone.width;
            Vector3 reference;
            Vector3 xDirection = cur.stone.frame * Vector3{1, 0, 0};
            Bed::Hit hit;
            // On a reshaped surface the search starts from the old foot, passed through the map if
            // there is one, so the stone keeps its place on the metal. On an unchanged surface the
            // stone itself was moved, so the search starts from its present centre.
            if (changed) {
                Point3 target = sat.hit.point;
                reference = sat.hit.normal;
                if (hook) {
                    target = hook(sat.hit.point);
                    Vector3 n = hook(sat.hit.point + sat.hit.normal * 0.01) - target;
                    if (n.unitize()) reference = n;
                    xDirection = hook(sat.hit.point + oldX * 0.01) - target;
                }
                hit = keepBed->closest(target);
                followed.insert(id);
            } else {
                const Point3 target = stoneCentre(cur.stone);
                reference = stoneAxis(cur.stone);
                hit = keepBed->closest(target, keep == on ? &sat.hit : nullptr);
                // Beyond its usual height a stone may stand off by half its width, but at least
                // 0.5 mm, before it counts as lifted. A 2 mm stone with a height of 0.2 is lifted
                // when its centre is 1.5 mm away, since 1.3 is over 1.
                if (hit.valid && distance(target, hit.point) - std::abs(height) > std::max(0.5 * cur.stone.width, 0.5)) {
                    if (lifted.insert(id).second) liftedOrder.push_back(id);
                    return;
                }
            }
            if (!hit.valid) return;
            // The normal is turned to the side the stone faced before, or it would be set upside
            // down on a surface whose normal points the other way.
            if (dot(hit.normal, reference) < 0) hit.normal = -hit.normal;
            // The stone's own x direction, laid into the tangent plane, keeps its turn about the
            // axis, which matters for stones that are not round. If it runs along the normal
            // nothing is left of it and the surface tangent stands in.
            Vector3 x = xDirection - hit.normal * dot(xDirection, hit.normal);
            if (!x.unitize()) x = hit.tangent;
            restampTo(id, cur, frameXform(hit.point + hit.normal * height, hit.normal, x));
            if (keep != on) run.writeUserString(id, "vorlik.on", keep);
        }();
        // New placement times the inverse of the old takes the old one to the new. This runs after
        // any reseating, so it holds the command's move and the follow-up's correction together.
        const Xform oldScaled = stoneScaleXform(old.stone), newScaled = stoneScaleXform(cur.stone);
        if (!sameXform(oldScaled, newScaled)) moves[id] = newScaled * oldScaled.inverse();
    }
    run.forgetStones();

    // A lifted stone must not carry its holders along, so its move is dropped and its surface link
    // cleared. Its beads and seats go in the removal pass further down.
    for (const std::string& id : liftedOrder) {
        moves.erase(id);
        run.writeUserString(id, "vorlik.on", "");
    }
    f.carryPavedAreas();

    // Settings: each group moves whole with its stones or is made again.
    std::set<std::string> settingIds;
    struct Part {
        std::string id;
        int layer = 0;
        json spec;
        std::vector<std::string> holds;
    };
    std::map<std::string, std::vector<Part>> groups;
    for (const std::string& id : model.allObjectIds(true)) {
        const ModelObject* object = model.component(id);
        if (!object) continue;
        json spec = parsedSetting(object->attributes.userStrings.get("vorlik.setting"));
        if (!spec.is_object() || !spec.contains("group")) continue;
        settingIds.insert(id);
        groups[groupOf(spec)].push_back(
            Part{id, object->attributes.layerIndex, spec, splitIds(object->attributes.userStrings.get("vorlik.holds"))});
    }
    // A stone a setting of the model holds now (a bezel made in place of
    // its head, say) keeps the holder text that setting gave it.
    std::set<std::string> heldBySetting;
    for (const auto& [group, parts] : groups)
        for (const Part& p : parts) heldBySetting.insert(p.holds.begin(), p.holds.end());
    for (const std::string& id : removed) {
        const auto it = before.find(id);
        if (it == before.end() || !it->second.geometry()) continue;
        if (it->second.geometry()->objectType() == ObjectType::InstanceRef) continue;
        const json spec = parsedSetting(userString(it->second.attributes(), "vorlik.setting"));
        if (!spec.is_object()) continue;
        // Stones lose their link only when no part of the removed setting's group is left; a group
        // with a surviving part is dealt with in the loop below.
        if (groups.count(groupOf(spec))) continue;
        // A setting united into other metal holds its stones from inside it.
        if (f.unitedIntoAdded(id)) continue;
        // A stone another setting holds now (one made in place of this
        // one) keeps that setting's link.
        for (const std::string& stone : splitIds(userString(it->second.attributes(), "vorlik.holds")))
            if (now.count(stone) && exists(stone) && !heldBySetting.count(stone))
                run.writeUserString(stone, "vorlik.holder", "");
    }
    for (auto& [group, parts] : groups) {
        std::vector<std::string> stones;
        // Several parts may list the same stone. Each is kept once, in the order first met, and
        // that order is also the one in which the stones are handed on when the setting is made
        // again.
        for (const Part& p : parts)
            for (const std::string& s : p.holds)
                if (std::find(stones.begin(), stones.end(), s) == stones.end()) stones.push_back(s);
        // If the command already changed one part of the group, the whole group is left as it is,
        // so nothing is moved twice.
        if (std::any_of(parts.begin(), parts.end(), [&](const Part& p) { return before.count(p.id) > 0; })) continue;
        bool broken = false, anyMoved = false, allMoved = true;
        for (const std::string& s : stones) {
            if (gone.count(s) || lifted.count(s) || !now.count(s) || !exists(s)) broken = true;
            if (moves.count(s)) anyMoved = true;
            else allMoved = false;
        }
        if (!broken && !anyMoved) continue;
        if (!broken && allMoved && !stones.empty()) {
            const Xform& m = moves[stones.front()];
            bool equal = true;
            for (const std::string& s : stones) equal = equal && sameMove(moves[s], m);
            // A mirror turns the setting over with its stones when one
            // transform carried them all.
            const bool whole = std::all_of(stones.begin(), stones.end(), [&](const std::string& s) {
                return carriedWhole.count(s) > 0;
            });
            // Carrying the metal as it is needs one common move. Unless the command's single
            // transform carried all the stones, it must also keep volume and handedness: a scale
            // of 1.5 has determinant 3.375 and a mirror -1, and both lead to the setting being
            // made again.
            if (equal && (whole || std::abs(determinant3(m) - 1) < 1e-6)) {
                for (const Part& p : parts) {
                    const ModelObject* object = model.component(p.id);
                    if (!object || !object->geometry) continue;
                    std::unique_ptr<Geometry> moved = object->geometry->duplicate();
                    if (!moved->transform(m)) continue;
                    if (moved->objectType() == ObjectType::InstanceRef) {
                        auto& ref = static_cast<InstanceRef&>(*moved);
                        const BoundingBox box = run.blockBounds(ref.definition.toString());
                        if (box.isValid()) ref.definitionBox = box;
                    }
                    model.replaceGeometry(p.id, std::move(moved));
                }
                ++settingsMoved;
                continue;
            }
        }
        // Made again round the stones that are left. The new parts are made
        // before the old ones go, so a setting that cannot be made again
        // keeps its old parts and links.
        StoneList remaining;
        for (const std::string& s : stones)
            if (now.count(s) && exists(s) && !gone.count(s) && !lifted.count(s)) remaining.emplace_back(s, now[s].stone);
        // The kind is first fetched as plain JSON, because asking for a string throws when the
        // stored value has another type. Such a value gives an empty kind instead.
        const std::string kind = parts.front().spec.value("kind", json("")).is_string()
                                     ? parts.front().spec.value("kind", std::string())
                                     : std::string();
        auto removeParts = [&]() {
            for (const Part& p : parts) model.removeObject(p.id);
        };
        if (remaining.empty()) {
            removeParts();
            continue;
        }
        // A channel with a single stone left is not made again: its parts go and the stone's link
        // to it is cleared.
        if (kind == "channel" && remaining.size() <= 1) {
            removeParts();
            for (const auto& [s, stone] : remaining) run.writeUserString(s, "vorlik.holder", "");
            continue;
        }
        // Marks where the new parts begin in the transaction's list, and the loop after it saves
        // the stones' links. A failed attempt is undone from both: whatever was added past this
        // mark is removed and the old links are written back.
        const std::size_t addedBefore = model.openTxn->added.size();
        std::map<std::string, std::string> holdersBefore;
        for (const auto& [s, stone] : remaining) holdersBefore[s] = holderText(s);
        try {
            const std::vector<std::string> made =
                makeSettingFor(run, kind, remaining, parts.front().spec, parts.front().layer, group);
            removeParts();
            settingIds.insert(made.begin(), made.end());
            ++settingsMade;
        } catch (const std::exception& e) {
            std::vector<std::string> partial;
            // The ids are gathered before anything is removed, so that the removals cannot disturb
            // the list while it is being walked.
            for (std::size_t i = addedBefore; i < model.openTxn->added.size(); ++i)
                partial.push_back(model.openTxn->added[i].toString());
            for (const std::string& id : partial) model.removeObject(id);
            for (const auto& [s, text] : holdersBefore) run.writeUserString(s, "vorlik.holder", text);
            warnings.push_back(kind + " could not be made again: " + e.what());
        }
    }

    // Holders carried by a surface that moved its stones.
    std::set<std::string> movedHolders;
    // How far each holder the follow-up carried went.
    std::map<std::string, double> carriedBy;
    // A boxed holder's move cannot be read off its transform later on, so it is noted in
    // movedHolders. The distance travelled by the holder's own point is kept for both sorts, and
    // keepsItsBeads compares it with the bite.
    auto carry = [&](HeldObject& h, const Xform& m) {
        if (!f.transformHeld(h, m)) return false;
        if (h.boxed) movedHolders.insert(h.id);
        carriedBy[h.id] = distance(m * h.at, h.at);
        return true;
    };
    // A holder shared by several stones goes along here just when all of them followed the surface
    // by the same move. Holders the command already changed and the parts of settings are passed
    // over, so they are not moved a second time.
    for (HeldObject& h : held) {
        if (h.gone || h.holds.empty() || before.count(h.id) || settingIds.count(h.id) || h.inSetting) continue;
        const auto first = moves.find(h.holds.front());
        if (first == moves.end()) continue;
        bool all = true;
        for (const std::string& s : h.holds) {
            const auto m = moves.find(s);
            all = all && m != moves.end() && sameMove(m->second, first->second) && followed.count(s);
        }
        if (!all) continue;
        const Xform m = first->second;
        if (carry(h, m)) h.xform = m * h.was;
    }

    // Holders of stones that moved.
    std::set<std::string> reprong;
    std::unique_ptr<GripJudge> judge;
    auto judgeNow = [&]() -> const GripJudge& {
        // Built on the first need and then shared by the whole loop, so that a run with no nudged
        // stones does not pay for it.
        if (!judge) judge = std::make_unique<GripJudge>(run);
        return *judge;
    };
    // A stone nudged within the bite of the beads standing round it, still
    // held by them as the casting checks judge it, keeps them: only its
    // seat goes with it, and its neighbours are as they were.
    auto keepsItsBeads = [&](const std::string& stone, const Xform& m, const std::vector<std::size_t>& mine) {
        // Answers true, and moves the seats, only if the stone has no holder text, its girdle went
        // at most 0.1 mm, every bead listed for it still stands where it did within the bite,
        // there is at least one such bead, and the grip check still finds the stone held. On any
        // other answer nothing has been touched yet.
        const auto w = was.find(stone);
        const auto n = now.find(stone);
        if (w == was.end() || n == now.end() || !holderText(stone).empty()) return false;
        if (girdleMoved(w->second.stone, n->second.stone) > kNudge + 1e-9) return false;
        bool anyBead = false;
        for (std::size_t index : mine) {
            const HeldObject& h = held[index];
            if (h.inSetting || h.cutter) continue;
            if (h.gone || !exists(h.id)) return false;
            // A bead carried here with a neighbour it also holds went no
            // further than that stone: within the bite it still stands for
            // this one (a deform spreading the stones by a hair).
            const auto by = carriedBy.find(h.id);
            // Three ways to tell whether a bead left its place: by the distance if this step
            // carried it, by an entry in before if it is boxed, and otherwise by comparing its
            // transform with the old one.
            const bool moved = by != carriedBy.end() ? by->second > kNudge
                               : h.boxed         ? before.count(h.id) > 0
                                                 : !sameXform(h.xform, h.was);
            if (moved) return false;
            anyBead = true;
        }
        if (!anyBead || !judgeNow().held(stone, n->second.stone)) return false;
        for (std::size_t index : mine) {
            HeldObject& h = held[index];
            if (h.inSetting || !h.cutter || h.gone) continue;
            if (h.boxed) {
                if (!before.count(h.id) && !movedHolders.count(h.id)) carry(h, m);
                continue;
            }
            if (sameXform(h.xform, m * h.was)) continue;
            // The seat gets just what it still lacks. If the stone went 0.08 mm along x and the
            // seat already went 0.05, the product leaves 0.03 to go.
            if (f.transformHeld(h, m * h.was * h.xform.inverse())) h.xform = m * h.was;
        }
        return true;
    };
    for (const auto& [stone, m] : moves) {
        // What the holders tell about this stone: letGo means a shared holder stayed behind and
        // dropped it, prong that it has a bead not settled in the boxed branch, and allMoved that
        // the holders checked went along with it.
        bool letGo = false, prong = false, allMoved = true;
        std::vector<std::size_t> mine = holdersOf.count(stone) ? holdersOf[stone] : std::vector<std::size_t>{};
        if (keepsItsBeads(stone, m, mine)) continue;
        for (std::size_t index : mine) {
            HeldObject& h = held[index];
            if (h.inSetting) continue;
            if (h.boxed && !h.gone && !before.count(h.id) && !movedHolders.count(h.id)) {
                // A boxed holder that has not moved yet goes with the stone if all its stones
                // share this move. Otherwise it stays for the others and the stone is struck from
                // its list.
                bool together = true;
                for (const std::string& s : h.holds) {
                    const auto other = moves.find(s);
                    together = together && other != moves.end() && sameMove(other->second, m);
                }
                if (together && carry(h, m)) continue;
                h.holds.erase(std::remove(h.holds.begin(), h.holds.end(), stone), h.holds.end());
                run.writeUserString(h.id, "vorlik.holds", joinIds(h.holds));
                letGo = true;
                continue;
            }
            if (!h.cutter) prong = true;
            const bool moved = h.boxed ? (!h.gone && (before.count(h.id) || movedHolders.count(h.id)))
                                       : (!h.gone && sameXform(h.xform, m * h.was));
            allMoved = allMoved && moved;
        }
        const std::string text = holderText(stone);
        auto listsStone = [&](const HeldObject& h) {
            return !h.gone && std::find(h.holds.begin(), h.holds.end(), stone) != h.holds.end();
        };
        // The link on the stone is cleared once no holder other than a seat lists it any more;
        // while one still does, the text stays.
        if (letGo && !text.empty()) {
            bool stillHeld = false;
            for (std::size_t index : mine) stillHeld = stillHeld || (!held[index].cutter && listsStone(held[index]));
            if (!stillHeld) run.writeUserString(stone, "vorlik.holder", "");
        }
        if (letGo && !prong && allMoved && text.empty()) {
            std::vector<double> angles;
            const Stone& st = now[stone].stone;
            const Point3 c = stoneCentre(st);
            const Vector3 z = stoneAxis(st);
            Vector3 x = st.frame * Vector3{1, 0, 0};
            x = x - z * dot(x, z);
            x.unitize();
            const Vector3 y = cross(z, x);
            // The remaining beads are placed as angles round the stone's axis, from the centres of
            // their bounding boxes: one lying along the stone's y direction gives 90 degrees. If
            // they no longer surround the stone it is set down for new beads.
            for (std::size_t index : mine) {
                const HeldObject& h = held[index];
                if (h.cutter || !listsStone(h)) continue;
                const ModelObject* object = model.component(h.id);
                if (!object || !object->geometry) continue;
                const Vector3 d = object->geometry->boundingBox().center() - c;
                angles.push_back(std::atan2(dot(d, y), dot(d, x)));
            }
            if (!gripsSurround(angles)) reprong.insert(stone);
            continue;
        }
        if (allMoved) continue;
        // At least one bead did not come along with the stone, so the old ones are not patched up:
        // the stone is queued to have them removed and laid anew.
        if (prong) {
            reprong.insert(stone);
            continue;
        }
        // Just seats are left to move here, since an unboxed bead would have set prong above. Each
        // is brought to the place it had relative to the stone, less whatever it has already
        // moved.
        for (std::size_t index : mine) {
            HeldObject& h = held[index];
            if (h.gone || h.inSetting || h.boxed) continue;
            if (sameXform(h.xform, m * h.was)) continue;
            const Xform carryBy = m * h.was * h.xform.inverse();
            if (f.transformHeld(h, carryBy)) h.xform = m * h.was;
        }
    }

    // Holders of stones that are gone, lifted or to be re-pronged go.
    std::set<std::string> affected = gone;
    affected.insert(lifted.begin(), lifted.end());
    affected.insert(reprong.begin(), reprong.end());
    for (HeldObject& h : held) {
        if (h.inSetting || h.holds.empty()) continue;
        if (std::none_of(h.holds.begin(), h.holds.end(), [&](const std::string& s) { return affected.count(s) > 0; }))
            continue;
        // A boxed holder stays as long as it holds one stone that is not affected, with its list
        // shortened to those. It is removed when no such stone is left.
        if (h.boxed && !h.gone && exists(h.id)) {
            std::vector<std::string> rest;
            for (const std::string& s : h.holds) {
                if (!affected.count(s)) {
                    rest.push_back(s);
                    continue;
                }
                if (exists(s) && !holderText(s).empty()) run.writeUserString(s, "vorlik.holder", "");
            }
            if (!rest.empty()) {
                run.writeUserString(h.id, "vorlik.holds", joinIds(rest));
                continue;
            }
            model.removeObject(h.id);
            if (h.cutter) ++removedSeats;
            else ++removedProngs;
            continue;
        }
        // A neighbour that shared this bead loses it too and needs new ones, unless a holder text
        // shows that something else holds it. This comes before the test for gone, so beads the
        // command itself deleted also count.
        for (const std::string& s : h.holds)
            if (!affected.count(s) && exists(s) && now.count(s) && holderText(s).empty()) reprong.insert(s);
        if (h.gone || !exists(h.id)) continue;
        model.removeObject(h.id);
        if (h.cutter) ++removedSeats;
        else ++removedProngs;
    }

    json result{{"reseated", reseated},
                {"moved_with", f.carriedCount},
                {"detached", liftedOrder},
                {"removed_prongs", removedProngs},
                {"removed_seats", removedSeats},
                {"settings_moved", settingsMoved},
                {"settings_made", settingsMade}};

    // Stones that lost their beads get new ones, surface by surface.
    std::map<std::string, std::set<std::string>> bySurface;
    for (const std::string& s : reprong) {
        if (!exists(s) || gone.count(s) || lifted.count(s)) continue;
        std::string on;
        if (const ModelObject* object = model.component(s)) on = object->attributes.userStrings.get("vorlik.on");
        // Without a link to an existing surface, the one under the stone's centre is looked up. If
        // that fails the stone is left out of the re-pronging, and the others go on.
        if (on.empty() || !exists(on)) {
            try {
                on = surfaceUnder(run, {stoneCentre(now[s].stone)});
            } catch (const CommandError&) {
                continue;
            }
        }
        bySurface[on].insert(s);
    }
    json reprongs = json::array(), notHeld = json::array();
    std::size_t newProngs = 0, newSeats = 0;
    // Each surface is handled on its own: a failure on one becomes a warning, and the beads made
    // on the others stand.
    for (const auto& [surface, stones] : bySurface) {
        try {
            run.forgetStones();
            json r = reprongStones(run, surface, stones, reprong, false, false, false, json::object());
            newProngs += r.value("prongs", json::array()).size();
            newSeats += r.value("seats", json::array()).size();
            for (const json& id : r.value("not_held", json::array())) notHeld.push_back(id);
            reprongs.push_back(std::move(r));
        } catch (const CommandError& e) {
            warnings.push_back("re-prong on " + surface + ": " + e.what());
        }
    }
    // The stones the re-pronging left loose, and the moved stones it did not
    // take up, as the casting checks find them now that every bead stands.
    {
        std::vector<std::string> asked;
        for (const json& id : notHeld) asked.push_back(id.get<std::string>());
        for (const auto& [stone, m] : moves)
            if (!reprong.count(stone)) asked.push_back(stone);
        notHeld = json::array();
        if (!asked.empty()) {
            run.forgetStones();
            // A new judge is needed, because the shared one may have been built before beads were
            // taken away and laid. Each stone asked about is judged once, and lifted stones are
            // left out as they are reported as detached.
            const GripJudge last(run);
            std::map<std::string, Stone> stonesNow;
            for (const auto& [id, stone] : run.stonesWithIds()) stonesNow.emplace(id, stone);
            std::set<std::string> seen;
            for (const std::string& id : asked) {
                const auto it = stonesNow.find(id);
                if (it == stonesNow.end() || lifted.count(id) || !seen.insert(id).second) continue;
                if (!last.held(id, it->second)) notHeld.push_back(id);
            }
        }
    }
    if (!warnings.empty()) result["warnings"] = warnings;
    result["reprong"] = reprongs;
    result["new_prongs"] = newProngs;
    result["new_seats"] = newSeats;
    result["not_held"] = notHeld;

    std::vector<std::string> pieces;
    if (reseated > 0) pieces.push_back(std::to_string(reseated) + plural(reseated, " stone", " stones") + " kept seated");
    // With nothing removed and nothing re-pronged, a short phrase is enough; otherwise the new
    // beads and seats are counted and any stones not held are named by number.
    if (reprongs.empty() && removedProngs == 0 && removedSeats == 0) {
        if (f.carriedCount > 0) pieces.push_back("prongs and seats moved with their stones");
    } else {
        std::string text = "prongs and seats followed (" + std::to_string(newProngs) +
                           plural(newProngs, " bead, ", " beads, ") + std::to_string(newSeats) +
                           plural(newSeats, " seat made)", " seats made)");
        text += notHeld.empty() ? ", every stone held" : ", " + std::to_string(notHeld.size()) + " not held";
        pieces.push_back(text);
    }
    // Settings made again take precedence in the sentence: when some were remade and others moved,
    // the summary speaks of the remade ones, while the result holds both counts.
    if (settingsMade > 0)
        pieces.push_back(std::to_string(settingsMade) + plural(settingsMade, " setting", " settings") +
                         " made again round its stones");
    else if (settingsMoved > 0)
        pieces.push_back("settings moved with their stones");
    if (!liftedOrder.empty()) pieces.push_back(std::to_string(liftedOrder.size()) + " lifted off the surface");
    std::string summary;
    for (const std::string& p : pieces) summary += (summary.empty() ? "" : "; ") + p;
    result["summary"] = summary;
    return result;
}

}  // namespace gw::jewelry
