// Sliding and resizing stones on their metal.
#include "kernel/jewelry/stones/sliding.h"

#include <cctype>
#include <cmath>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/stones/catalogue.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

using cmd::CommandError;

namespace {

// Finds the stones a command names and the metal beneath them, tests how far they can slide over
// it, and writes a moved or resized stone back to the model. A slide is worked out from the
// starting seats in its moving list, so trying a fraction changes nothing but the stop reason. A
// caller can therefore try several fractions before it commits. Restamping is the step that alters
// the model, replacing the instance's transform and, on a size change, perhaps its name.
bool isMetalKind(ObjectType t) {
    return t == ObjectType::Brep || t == ObjectType::Extrusion || t == ObjectType::Surface || t == ObjectType::Mesh;
}

}  // namespace

std::vector<NamedStone> stonesFromIds(JewelryRun& run) {
    std::vector<NamedStone> out;
    for (const std::string& id : idsOf(run.args, "ids")) {
        const Geometry& g = run.requireObject(id);
        Stone stone;
        bool ok = false;
        if (g.objectType() == ObjectType::InstanceRef) {
            const auto& ref = static_cast<const InstanceRef&>(g);
            const std::string def = ref.definition.toString();
            // The block's name, transform and bounds together decide whether an instance reads as
            // a stone; one id that fails stops the whole command.
            ok = stoneFromInstance(blockName(run.model.model3dm(), def), ref.xform, stone, run.blockBounds(def));
        }
        if (!ok) throw CommandError("object " + id + " is not a stone");
        out.emplace_back(id, std::move(stone));
    }
    if (out.empty()) throw CommandError("'ids' needs stone ids");
    return out;
}

std::string surfaceUnder(JewelryRun& run, const std::vector<Point3>& points) {
    const std::string on = text(run.args, "on", "");
    // A surface named by the caller is returned as given, without the visibility, name and
    // distance tests below.
    if (!on.empty()) return on;
    const Model3dm& m = run.model.model3dm();
    // Layers are gathered once by index. An object whose layer is not in the map counts as shown,
    // with an empty name.
    std::unordered_map<int, std::pair<std::string, bool>> layers;
    for (const auto& layer : m.layers()) layers[layer->index] = {layer->name, m.layerShown(*layer)};
    std::string best;
    double bestMean = 1e300;
    for (const auto& object : m.objects()) {
        if (!object->geometry || object->attributes.isInstanceDefinitionObject()) continue;
        if (!object->attributes.visible || object->attributes.mode == ObjectMode::Hidden) continue;
        if (!isMetalKind(object->geometry->objectType())) continue;
        const auto layer = layers.find(object->attributes.layerIndex);
        const std::string layerName = layer == layers.end() ? std::string() : layer->second.first;
        if (layer != layers.end() && !layer->second.second) continue;
        if (looksLikeGemName(layerName) || looksLikeCutterName(layerName) || looksLikeHelperName(layerName) ||
            layerName.find("Prong") != std::string::npos || layerName == "Production")
            continue;
        // Objects carrying either of these strings are passed over even when they are visible
        // metal.
        const UserStrings& us = object->attributes.userStrings;
        if (!us.get("vorlik.holds").empty() || !us.get("vorlik.setting").empty()) continue;
        const BoundingBox box = objectBox(m, object->geometry.get());
        bool nearAny = false;
        // One point within 3 mm of the bounding box is enough to go on, and this comes before a
        // projector is requested. An empty point list leaves no candidates and ends in the error
        // below.
        for (const Point3& p : points) nearAny = nearAny || box.distanceTo(p) <= 3;
        if (!nearAny) continue;
        const std::string id = object->id().toString();
        const Projector* projector = nullptr;
        // Metal that yields no projector is skipped, so one bad object does not fail the search.
        try {
            projector = &projectorFor(run, id);
        } catch (const std::exception&) {
            continue;
        }
        double sum = 0;
        bool ok = !points.empty();
        for (const Point3& p : points) {
            SurfaceHit h;
            // The surface must give a hit for each point; a single miss rules the object out.
            if (!projector->closest(p, h)) {
                ok = false;
                break;
            }
            sum += h.distance;
        }
        if (!ok) continue;
        const double mean = sum / static_cast<double>(points.size());
        // A tie keeps the object met first in the model.
        if (mean < bestMean) {
            bestMean = mean;
            best = id;
        }
    }
    // The 2 mm limit is on the mean: distances of 0.5 and 3 average 1.75 and are accepted.
    if (best.empty() || bestMean > 2) throw CommandError("no surface under the stones: say which one with 'on'");
    return best;
}

Point3 Slide::targetAt(std::size_t i, Bed::Hit& hit, double t) const {
    const Sat& s = moving[i];
    // Measured from the starting centre, so repeated calls do not add up: a 10 mm move at t = 0.5
    // aims 5 mm from the start, is dropped to the bed and raised by the stone's original height.
    // The caller must check hit.valid before using the result.
    const Point3 target = stoneCentre(s.stone) + move * t;
    hit = bed->closest(target, &s.hit);
    // The normal is kept on the side it had at the start; otherwise the height would push the
    // stone through to the other face.
    if (hit.valid && dot(hit.normal, s.hit.normal) < 0) hit.normal = -hit.normal;
    return hit.point + hit.normal * s.height;
}

// Tests one fraction without moving anything. The tests run in a fixed order (surface, neighbours,
// edge, turn) and the first failure names the reason; a success leaves an earlier reason in place.
// Moving stones are compared with the neighbours, not with one another.
bool Slide::step(double t) {
    for (std::size_t i = 0; i < moving.size(); ++i) {
        Bed::Hit hit;
        const Point3 target = targetAt(i, hit, t);
        if (!hit.valid) {
            stopReason = "the surface ends";
            return false;
        }
        const Sat& s = moving[i];
        for (std::size_t j = 0; j < neighbours.size(); ++j) {
            const Sat& n = neighbours[j];
            // A missing entry means no limit, so the clearance table may be empty or shorter than
            // the lists.
            const double least = i < leastClearance.size() && j < leastClearance[i].size() ? leastClearance[i][j] : -1e9;
            // Clearance is the gap between bounding circles: centres 2.5 apart with radii 1 and
            // 1.2 leave 0.3, which stops the slide if at least 0.35 is required.
            if (distance(target, stoneCentre(n.stone)) - s.radius - n.radius < least) {
                stopReason = n.id;
                return false;
            }
        }
        const double edge = i < leastEdge.size() ? leastEdge[i] : -1;
        if (edge > -1) {
            // On a bed without a brep face the distance stays huge, so the edge test passes.
            double d = 1e9;
            if (bed->brep && hit.face >= 0) d = bed->edgeDistance(hit.face, bed->layout(hit));
            if (d - s.radius < edge) {
                stopReason = "edge";
                return false;
            }
        }
        Vector3 ref = fixedReference ? reference : s.hit.normal;
        ref.unitize();
        // The default of -2 lies below any cosine and so sets no limit; a value of 0.866 allows a
        // turn of about 30 degrees.
        const double least = i < leastCosine.size() ? leastCosine[i] : -2;
        if (dot(hit.normal, ref) < least) {
            stopReason = "turn";
            return false;
        }
    }
    return true;
}

void restampStone(JewelryRun& run, const std::string& id, const Stone& stone, const Xform& frame, double scale) {
    Model& model = run.model;
    const ModelObject* object = model.component(id);
    if (!object || !object->geometry || object->geometry->objectType() != ObjectType::InstanceRef)
        throw CommandError("object " + id + " is not a stone");
    auto ref = std::make_unique<InstanceRef>(static_cast<const InstanceRef&>(*object->geometry));
    // Read from right to left: the block's placement is taken back into the stone's own frame,
    // scaled about the stone's centre, then put at the new frame. Any offset between the block and
    // the stone's frame is thus kept and scaled with it.
    ref->xform = frame * Xform::scale(Point3(0, 0, 0), scale) * stone.frame.inverse() * ref->xform;
    const BoundingBox box = run.blockBounds(ref->definition.toString());
    if (box.isValid()) ref->definitionBox = box;

    std::string newName;
    const std::string& oldName = object->attributes.name;
    // Only a name that already states a size in mm is rewritten, and only for a real size change;
    // other names are left alone.
    if (std::abs(scale - 1) > 1e-9 && oldName.find(" mm") != std::string::npos) {
        if (stone.cut == "round")
            newName = "Round " + fmt2(scale * stone.width) + " mm";
        else
            newName = stone.cut + " " + fmt2(scale * stone.length) + "x" + fmt2(scale * stone.width) + " mm";
        const GemKind* kind = gemKindInName(oldName);
        if (kind && std::string(kind->key) != "diamond") {
            // The kind's name goes in front, so the cut loses its capital: "Round ..." becomes
            // "round ..." after it.
            newName[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(newName[0])));
            newName = std::string(kind->name) + " " + newName;
        }
    }
    model.replaceGeometry(id, std::move(ref));
    if (!newName.empty() && newName != oldName) {
        model.component(id)->attributes.name = newName;
        model.markChanged(id);
    }
}

Xform resizeItemFrame(const ResizeItem& item) {
    // The stone's present x axis serves as the hint, so it keeps its turn about the axis when the
    // axis changes.
    return frameXform(item.centre, item.axis, item.stone.frame * Vector3{1, 0, 0});
}

}  // namespace gw
