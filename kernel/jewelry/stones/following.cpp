// Blocks of the follow-up step.
#include "kernel/jewelry/stones/following.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/regions/region.h"
#include "kernel/threedm/archive.h"
#include "kernel/threedm/geometry_io.h"

namespace gw {

namespace {
constexpr double kDegree = std::numbers::pi / 180;

// The loops of a stored paved area, in its face's flattened layout.
Loops2 pavedLoops(const nlohmann::json& entry) {
    Loops2 loops;
    // A missing or non-array "paths" gives no loops, and carryPavedAreas then skips the entry
    // because its outline stays empty.
    const auto paths = entry.find("paths");
    if (paths == entry.end() || !paths->is_array()) return loops;
    for (const nlohmann::json& path : *paths) {
        if (!path.is_array()) continue;
        Loop2 loop;
        // A point that is not a pair of numbers is dropped on its own, and the loop runs straight
        // on to the next good point.
        for (const nlohmann::json& xy : path)
            if (xy.is_array() && xy.size() >= 2 && xy[0].is_number() && xy[1].is_number())
                loop.emplace_back(xy[0].get<double>(), xy[1].get<double>());
        // Empty loops are left out, so every loop returned has a first point; carryPavedAreas
        // reads that point to find the surface again.
        if (!loop.empty()) loops.push_back(std::move(loop));
    }
    return loops;
}

// Paved outlines are stored to the micrometre, as the pavé command writes them.
double toMicrometre(double v) { return std::round(v * 1000) / 1000; }
}  // namespace

// The tolerance is absolute and is the same for the rotation entries and the translation column: a
// shift of 0.000005 is still the same placement, one of 0.00002 is not.
bool sameXform(const Xform& a, const Xform& b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::abs(a(r, c) - b(r, c)) > 1e-5) return false;
    return true;
}

// The scale acts first, about the block's origin, and the stone's frame then places the result.
// Width 2 with depthScale 0.5 scales the block by 2, 2 and 1.
Xform stoneScaleXform(const Stone& stone) {
    const double w = stone.width;
    return stone.frame * Xform::scale(Point3(0, 0, 0), w, w, w * stone.depthScale);
}

// Either of two tests is enough: some pair of grips at least 140 degrees apart, or three or more
// grips with no open gap over 150.5 degrees. Grips at 0, 120 and 240 fail the first and pass the
// second; grips at 0, 60 and 120 leave a gap of 240 and fail both.
bool gripsSurround(const std::vector<double>& angles) {
    if (angles.empty()) return false;
    // A hair of slack so that directions given in whole degrees count as
    // the degrees they name.
    constexpr double kSlack = 1e-9;
    // The remainder folds each difference into half a turn either way, so 350 and 10 degrees count
    // as 20 apart, not 340.
    for (std::size_t i = 0; i < angles.size(); ++i)
        for (std::size_t j = i + 1; j < angles.size(); ++j)
            if (std::abs(std::remainder(angles[i] - angles[j], 2 * std::numbers::pi)) >= 140 * kDegree - kSlack)
                return true;
    if (angles.size() < 3) return false;
    std::vector<double> a = angles;
    std::sort(a.begin(), a.end());
    // The gap across the zero direction is missing from the sorted differences, so it starts the
    // maximum: for 0, 120 and 240 it is 0 + 360 - 240 = 120. These differences are not folded, so
    // the angles must lie within one turn.
    double gap = a.front() + 2 * std::numbers::pi - a.back();
    for (std::size_t i = 1; i < a.size(); ++i) gap = std::max(gap, a[i] - a[i - 1]);
    return gap <= 150.5 * kDegree + kSlack;
}

// The transaction's records are copied once, so what the follow-up itself changes later does not
// enter them. With no transaction open all three stay empty.
Follow::Follow(JewelryRun& r) : run(r) {
    if (const auto& txn = run.model.openTxn) {
        for (const Model::Saved& s : txn->before) before.emplace(s.id.toString(), s);
        for (const Uuid& id : txn->added) added.push_back(id.toString());
        removed.insert(txn->removed.begin(), txn->removed.end());
    }
}

bool Follow::stoneOfInstance(const Geometry& geometry, Stone& stone) {
    if (geometry.objectType() != ObjectType::InstanceRef) return false;
    const auto& ref = static_cast<const InstanceRef&>(geometry);
    const std::string def = ref.definition.toString();
    return stoneFromInstance(blockName(run.model.model3dm(), def), ref.xform, stone, run.blockBounds(def));
}

// A boxed object is judged by evidence, not by its matrix: it has a before-image or transformHeld
// has already carried it. Any other object has moved when its placement now equals the motion
// applied to its old one, so a holder that went from x 5 to x 8 matches a shift of 3.
bool Follow::heldMoved(const HeldObject& held, const Xform& motion) const {
    if (held.gone) return false;
    if (held.boxed) return before.count(held.id) > 0 || carried.count(held.id) > 0;
    return sameXform(held.xform, motion * held.was);
}

bool Follow::transformHeld(const HeldObject& held, const Xform& motion) {
    const ModelObject* object = run.model.component(held.id);
    if (!object || !object->geometry) return false;
    // The motion is tried on a duplicate, so a transform that fails leaves the model's object as
    // it was.
    std::unique_ptr<Geometry> moved = object->geometry->duplicate();
    if (!moved->transform(motion)) return false;
    if (moved->objectType() == ObjectType::InstanceRef) {
        auto& ref = static_cast<InstanceRef&>(*moved);
        const BoundingBox box = run.blockBounds(ref.definition.toString());
        if (box.isValid()) ref.definitionBox = box;
    }
    run.model.replaceGeometry(held.id, std::move(moved));
    // This entry is what lets heldMoved see that a boxed object has been carried, so that it is
    // not taken as still to be moved.
    if (held.boxed) carried.insert(held.id);
    ++carriedCount;
    return true;
}

// The answer is kept per old surface: the first point asked about settles it for later calls, and
// an empty answer is kept as well.
std::string Follow::followSurface(const std::string& oldSurface, const Point3& point) {
    if (const auto it = surfaceAnswers.find(oldSurface); it != surfaceAnswers.end()) return it->second;
    // The limit doubles as the best distance so far. The comparison is strict, so a surface at
    // exactly 0.5 is refused and the earlier added object wins a tie.
    double best = 0.5;
    std::string bestId;
    for (const std::string& id : added) {
        if (removed.count(id)) continue;
        const ModelObject* object = run.model.component(id);
        if (!object || !object->geometry) continue;
        const ObjectType t = object->geometry->objectType();
        if (t != ObjectType::Brep && t != ObjectType::Extrusion && t != ObjectType::Surface && t != ObjectType::Mesh)
            continue;
        try {
            const std::shared_ptr<Bed> bed = bedFor(run, id);
            const Bed::Hit hit = bed ? bed->closest(point) : Bed::Hit();
            if (hit.valid && distance(hit.point, point) < best) {
                best = distance(hit.point, point);
                bestId = id;
            }
        } catch (const std::exception&) {
        }
    }
    surfaceAnswers[oldSurface] = bestId;
    return bestId;
}

std::shared_ptr<Bed> Follow::bedById(const std::string& id) {
    if (const auto it = before.find(id); it != before.end()) {
        // A null bed is cached too, so a before-image that could not be built is not tried again.
        if (const auto b = bedsBefore.find(id); b != bedsBefore.end()) return b->second;
        std::shared_ptr<Bed> bed;
        if (const Geometry* g = it->second.geometry()) {
            try {
                bed = std::make_shared<Bed>();
                bed->build(*g, [g] {
                    Mesh m;
                    if (!displayMesh(g, m)) throw cmd::CommandError("no surface");
                    return m;
                });
            } catch (const std::exception&) {
                // An exception leaving the build would otherwise leave a half-built bed behind;
                // callers get null instead.
                bed.reset();
            }
        }
        bedsBefore[id] = bed;
        return bed;
    }
    // Without a before-image the command did not touch the object, or added it, so the model's
    // present geometry is used.
    if (!run.model.component(id)) return nullptr;
    try {
        return bedFor(run, id);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool Follow::reshaped(const std::string& id) {
    const auto it = before.find(id);
    if (it == before.end()) return false;
    if (const auto known = reshaped_.find(id); known != reshaped_.end()) return known->second;
    const ModelObject* now = run.model.component(id);
    const Geometry* was = it->second.geometry();
    // Without geometry on both sides there is nothing to compare, and the object counts as
    // changed.
    bool changed = removed.count(id) > 0 || !now || !now->geometry || !was;
    if (!changed) {
        // Compared as the file would store them: a move of a round band
        // about its own axis keeps its box, never its record.
        ArchiveWriter a, b;
        std::string error;
        // A record that cannot be written also counts as changed, so equality is claimed only when
        // both records were written and their bytes agree.
        changed = !writeGeometryRecord(a, *was, error) || !writeGeometryRecord(b, *now->geometry, error) ||
                  a.bytes() != b.bytes();
    }
    // The first answer stands for the life of this Follow; geometry replaced after that does not
    // alter it.
    reshaped_[id] = changed;
    return changed;
}

// Only boxes are compared, taking the object's box from its before-image since it may no longer be
// in the model. The first added object that is large enough settles the answer.
bool Follow::unitedIntoAdded(const std::string& id) const {
    const auto it = before.find(id);
    if (it == before.end() || !it->second.geometry()) return false;
    const Model3dm& doc = run.model.model3dm();
    const BoundingBox box = objectBox(doc, it->second.geometry());
    if (!box.isValid()) return false;
    for (const std::string& other : added) {
        if (removed.count(other)) continue;
        const ModelObject* object = run.model.component(other);
        if (!object || !object->geometry) continue;
        const ObjectType t = object->geometry->objectType();
        if (t != ObjectType::Brep && t != ObjectType::Extrusion && t != ObjectType::Mesh) continue;
        BoundingBox grown = objectBox(doc, object->geometry.get());
        if (!grown.isValid()) continue;
        // Boxes of meshes made afresh stand off each other by a hair.
        grown.min = grown.min - Vector3{0.01, 0.01, 0.01};
        grown.max = grown.max + Vector3{0.01, 0.01, 0.01};
        // For axis-aligned boxes, holding the two extreme corners means holding the whole box.
        // With the slack, an old corner at 0.995 still lies within a new box that begins at 1.
        if (grown.contains(box.min) && grown.contains(box.max)) return true;
    }
    return false;
}

// The first pass collects, per receiving object, the old entries to drop and the new ones to add;
// the second writes each object's list once. Several old surfaces may end on the same object,
// which is why nothing is written during the first pass.
void Follow::carryPavedAreas() {
    using nlohmann::json;
    // A copy of the old object's attributes may have brought its areas
    // along unchanged; those copies give way to the areas carried over.
    // An object reshaped in place by a command that maps points (a deform,
    // a transform) keeps its id and its records, but its faces' layouts are
    // new: its areas are carried through the same map onto itself.
    std::map<std::string, std::vector<json>> carried, stale;
    // The local map named carried hides the member set of that name throughout this method.
    const auto& hook = run.model.pointMap;
    for (const auto& [id, saved] : before) {
        const bool inPlace = !removed.count(id) && hook && run.model.component(id) != nullptr && reshaped(id);
        if (!removed.count(id) && !inPlace) continue;
        // Parsing is told not to throw, so unreadable text yields a value that is not an array and
        // the object is skipped.
        const json areas = json::parse(userString(saved.attributes(), "vorlik.pave_areas"), nullptr, false);
        if (!areas.is_array() || areas.empty()) continue;
        const std::shared_ptr<Bed> was = bedById(id);
        if (!was || !was->brep) continue;
        for (const json& entry : areas) {
            if (!entry.is_object()) continue;
            // A missing face number becomes -1 and is refused by the range check below.
            const json face = entry.value("face", json(-1));
            if (!face.is_number_integer()) continue;
            const long long f = face.get<long long>();
            if (f < 0 || f >= static_cast<long long>(was->faces.size())) continue;
            const FaceMap& oldMap = was->faces[std::size_t(f)].map;
            std::vector<std::vector<Point3>> outline;
            std::vector<std::pair<Point3, Vector3>> samples;  // with the face's normal there
            for (const Loop2& loop : pavedLoops(entry)) {
                std::vector<Point3>& points = outline.emplace_back();
                for (const Point2& at : loop) {
                    Point3 p;
                    Vector3 n, t;
                    oldMap.at(at.x, at.y, p, n, t);
                    if (inPlace) {
                        // The normal is carried by mapping a second point 0.01 along it and taking
                        // the difference. Its length then depends on the map, so it is made a unit
                        // vector again below.
                        const Point3 q = hook(p);
                        n = hook(p + n * 0.01) - q;
                        p = q;
                    }
                    points.push_back(p);
                    // A point whose normal has collapsed stays in the outline but casts no vote
                    // for a face.
                    if (n.unitize()) samples.emplace_back(p, n);
                }
            }
            if (outline.empty()) continue;
            const std::string keep = inPlace ? id : followSurface(id, outline.front().front());
            if (keep.empty()) continue;
            // The old entry is marked before its new face is known, so an unchanged copy is
            // dropped even when the area cannot be laid again.
            stale[keep].push_back(entry);
            std::shared_ptr<Bed> now;
            try {
                now = bedFor(run, keep);
            } catch (const std::exception&) {
            }
            if (!now || !now->brep) continue;

            // The face most of the outline lies on, turned the same way: an
            // outline running along the face's edge lies as near the face
            // beyond that edge, and a part joined over the area hides some
            // of it.
            std::vector<std::size_t> votes(now->faces.size(), 0);
            for (const auto& [p, n] : samples)
                for (std::size_t fi = 0; fi < now->faces.size(); ++fi) {
                    // The dot product's sign is ignored, so a face whose normal was reversed still
                    // counts. One point may vote for several faces.
                    SurfaceHit hit;
                    if (now->faces[fi].projector.closest(p, hit) && hit.distance <= 0.05 &&
                        std::abs(dot(hit.normal, n)) > 0.8)
                        ++votes[fi];
                }
            const auto most = std::max_element(votes.begin(), votes.end());
            // More than half the samples must agree: of 10, six are enough and five are not. With
            // no samples at all the area is skipped.
            if (most == votes.end() || 2 * *most <= samples.size()) continue;
            const int newFace = static_cast<int>(most - votes.begin());

            const FaceMap& map = now->faces[std::size_t(newFace)].map;
            json paths = json::array();
            Loops2 laid;
            for (const auto& points : outline) {
                json path = json::array();
                Loop2& flat = laid.emplace_back();
                Point2 previous;
                for (std::size_t k = 0; k < points.size(); ++k) {
                    double u = 0, v = 0;
                    map.closestUV(points[k], u, v);
                    Point2 at = map.layout(u, v);
                    // Round a closed face the loop runs on without jumping
                    // a period.
                    if (k > 0 && map.closedU() && map.uLength() > 0)
                        at.x += map.uLength() * std::round((previous.x - at.x) / map.uLength());
                    if (k > 0 && map.closedV() && map.vLength() > 0)
                        at.y += map.vLength() * std::round((previous.y - at.y) / map.vLength());
                    // The shifted position is kept, so the shifts carry on round the loop. With a
                    // period of 60, a point at 1 after one at 59 becomes 61, and the next at 3
                    // becomes 63.
                    previous = at;
                    path.push_back({toMicrometre(at.x), toMicrometre(at.y)});
                    // The area is measured on the same rounded coordinates that are stored.
                    flat.emplace_back(toMicrometre(at.x), toMicrometre(at.y));
                }
                paths.push_back(std::move(path));
            }
            json moved = entry;
            moved["face"] = newFace;
            moved["paths"] = std::move(paths);
            // A deform stretches the paved area with its face: its size is
            // what the carried outline holds now.
            if (inPlace) moved["area_mm2"] = toMicrometre(std::fabs(regionFromPaths(laid, false).area()));
            carried[keep].push_back(std::move(moved));
        }
    }
    // Every object with carried entries also has stale ones, because an entry is marked stale
    // first; looping over stale therefore reaches them all.
    for (const auto& [keep, entries] : stale) {
        const ModelObject* object = run.model.component(keep);
        if (!object) continue;
        json list = json::parse(object->attributes.userStrings.get("vorlik.pave_areas"), nullptr, false);
        if (!list.is_array()) list = json::array();
        json merged = json::array();
        for (const json& old : list)
            if (std::find(entries.begin(), entries.end(), old) == entries.end()) merged.push_back(old);
        if (const auto it = carried.find(keep); it != carried.end())
            for (const json& entry : it->second) merged.push_back(entry);
        run.writeUserString(keep, "vorlik.pave_areas", merged.empty() ? std::string() : merged.dump());
    }
}

}  // namespace gw
