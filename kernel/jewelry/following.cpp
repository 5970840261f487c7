// Blocks of the follow-up step.
#include "kernel/jewelry/following.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/archive.h"
#include "kernel/threedm/geometry_io.h"

namespace gw {

namespace {
// Works out what a change to the model did and carries along what depended on it. Follow copies
// the open transaction's saved, added and removed objects when it is built, and its methods
// compare that snapshot with the model as it is now. heldMoved tells whether a held object already
// made the motion, transformHeld makes it, and followSurface looks for a new surface among the
// added objects. Answers about surfaces, old beds and reshaped objects are remembered, so each is
// settled by the first question asked.
constexpr double kDegree = std::numbers::pi / 180;
}

// Entries may differ by up to 1e-5 each; the bottom row is not compared.
bool sameXform(const Xform& a, const Xform& b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::abs(a(r, c) - b(r, c)) > 1e-5) return false;
    return true;
}

// Must stay the same product that addStone places its instances with.
Xform stoneScaleXform(const Stone& stone) {
    const double w = stone.width;
    return stone.frame * Xform::scale(Point3(0, 0, 0), w, w, w * stone.depthScale);
}

// Takes radians. Two grips at least 140 degrees apart are enough; otherwise there must be three or
// more with no gap above 150.5. So 0, 120 and 240 pass with a largest gap of 120, while 0, 60 and
// 120 fail on the 240 left open.
bool gripsSurround(const std::vector<double>& angles) {
    if (angles.empty()) return false;
    // A hair of slack so that directions given in whole degrees count as
    // the degrees they name.
    constexpr double kSlack = 1e-9;
    // The remainder folds a difference into half a turn either way, so 350 and 10 degrees are 20
    // apart, not 340.
    for (std::size_t i = 0; i < angles.size(); ++i)
        for (std::size_t j = i + 1; j < angles.size(); ++j)
            if (std::abs(std::remainder(angles[i] - angles[j], 2 * std::numbers::pi)) >= 140 * kDegree - kSlack)
                return true;
    if (angles.size() < 3) return false;
    std::vector<double> a = angles;
    std::sort(a.begin(), a.end());
    // Starts with the gap across the zero direction, from the last angle round to the first, which
    // the loop over neighbours does not reach.
    double gap = a.front() + 2 * std::numbers::pi - a.back();
    for (std::size_t i = 1; i < a.size(); ++i) gap = std::max(gap, a[i] - a[i - 1]);
    return gap <= 150.5 * kDegree + kSlack;
}

// Build it while the transaction is open and its changes are made: what the transaction gains
// later does not reach these copies, and with none open they stay empty.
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

bool Follow::heldMoved(const HeldObject& held, const Xform& motion) const {
    if (held.gone) return false;
    // A boxed object is not judged by its transform; it counts as moved when the transaction had
    // saved it or transformHeld has carried it.
    if (held.boxed) return before.count(held.id) > 0 || carried.count(held.id) > 0;
    return sameXform(held.xform, motion * held.was);
}

bool Follow::transformHeld(const HeldObject& held, const Xform& motion) {
    const ModelObject* object = run.model.component(held.id);
    if (!object || !object->geometry) return false;
    // Works on a duplicate, so a transform that fails leaves the model's object as it was.
    std::unique_ptr<Geometry> moved = object->geometry->duplicate();
    if (!moved->transform(motion)) return false;
    if (moved->objectType() == ObjectType::InstanceRef) {
        auto& ref = static_cast<InstanceRef&>(*moved);
        const BoundingBox box = run.blockBounds(ref.definition.toString());
        if (box.isValid()) ref.definitionBox = box;
    }
    run.model.replaceGeometry(held.id, std::move(moved));
    if (held.boxed) carried.insert(held.id);
    ++carriedCount;
    return true;
}

// Picks the nearest added surface closer than 0.5 to the point, the earlier one on a tie, or an
// empty id. The answer is kept under the old surface alone, so the first point asked about decides
// for later ones, an empty answer included.
std::string Follow::followSurface(const std::string& oldSurface, const Point3& point) {
    if (const auto it = surfaceAnswers.find(oldSurface); it != surfaceAnswers.end()) return it->second;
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
            SurfaceHit hit;
            if (projectorFor(run, id).closest(point, hit) && hit.distance < best) {
                best = hit.distance;
                bestId = id;
            }
        } catch (const std::exception&) {
        }
    }
    surfaceAnswers[oldSurface] = bestId;
    return bestId;
}

// An object the transaction saved gives the bed of its shape before the change; others give the
// bed of the present one. Null means there is no object or no bed could be built, and for saved
// objects that failure is remembered too.
std::shared_ptr<Bed> Follow::bedById(const std::string& id) {
    if (const auto it = before.find(id); it != before.end()) {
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
                bed.reset();
            }
        }
        bedsBefore[id] = bed;
        return bed;
    }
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
    // An object that is removed or lacks geometry on either side counts as reshaped.
    bool changed = removed.count(id) > 0 || !now || !now->geometry || !was;
    if (!changed) {
        // Compared as the file would store them: a move of a round band
        // about its own axis keeps its box, never its record.
        ArchiveWriter a, b;
        std::string error;
        // A record that cannot be written counts as a change, so the bytes are compared only when
        // both writes succeeded.
        changed = !writeGeometryRecord(a, *was, error) || !writeGeometryRecord(b, *now->geometry, error) ||
                  a.bytes() != b.bytes();
    }
    reshaped_[id] = changed;
    return changed;
}

}  // namespace gw
