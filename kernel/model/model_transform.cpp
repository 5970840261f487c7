// The transform commands: move, copy, rotate, scale, mirror and a given
// matrix. Moved objects keep their ids and leave the transform on the model
// as its point map, so the jewelry follow-up step can carry the stones and
// settings that sit on them; copies get fresh ids and their stone links are
// re-pointed to the other copies.
#include <cmath>

#include "kernel/model/command_args.h"
#include "kernel/model/link_ids.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kPi = 3.141592653589793;
// How far a loose prong may stand off the metal it is taken along with.
constexpr double kProngReach = 0.05;

Xform buildTransform(const std::string& name, const json& args) {
    if (name == "move" || name == "copy") return Xform::translation(cmd::P(args, "by", "by").asVector());
    if (name == "rotate") {
        const Point3 center = cmd::P(args, "center", "center");
        Vector3 axis = args.contains("axis") ? cmd::P(args, "axis", "axis").asVector() : Vector3{0, 0, 1};
        if (!axis.unitize()) throw CommandError("axis has no length");
        return Xform::rotation(cmd::numReq(args, "angle") * kPi / 180.0, axis, center);
    }
    if (name == "scale") {
        const Point3 center = cmd::P(args, "center", "center");
        if (args.contains("factors")) {
            const Point3 f = cmd::P(args, "factors", "factors");
            return Xform::planarScale(cmd::planeOf(args, center), f.x, f.y, f.z);
        }
        const double factor = cmd::numReq(args, "factor");
        if (std::fabs(factor) < 1e-12) throw CommandError("factor must not be 0");
        return Xform::scale(center, factor);
    }
    if (name == "mirror") {
        const Point3 point = cmd::P(args, "point", "point");
        Vector3 normal = cmd::P(args, "normal", "normal").asVector();
        if (!normal.unitize()) throw CommandError("normal has no length");
        return Xform::mirror(point, normal);
    }
    // "transform"
    const json* matrix = args.contains("matrix") ? &args["matrix"] : nullptr;
    bool good = matrix && matrix->is_array() && matrix->size() == 16;
    for (std::size_t i = 0; good && i < 16; ++i) good = (*matrix)[i].is_number();
    if (!good) throw CommandError("matrix must be 16 numbers (row-major)");
    Xform xf;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) xf(i, j) = (*matrix)[std::size_t(4 * i + j)].get<double>();
    return xf;
}

bool listedObject(const ModelObject* object) {
    return object && object->geometry && !object->attributes.isInstanceDefinitionObject();
}

// Unlinked prongs named exactly "Prong" that touch the listed objects go
// with them; linked ones are the follow-up step's business.
void takeLooseProngs(const Model& m, std::vector<std::string>& ids) {
    std::vector<BoundingBox> reach;
    for (const std::string& id : ids) {
        const ModelObject* object = m.component(id);
        if (!listedObject(object) || object->geometry->objectType() == ObjectType::InstanceRef) continue;
        BoundingBox box = objectBox(m.model3dm(), object->geometry.get());
        if (!box.isValid()) continue;
        box.min = Point3(box.min.x - kProngReach, box.min.y - kProngReach, box.min.z - kProngReach);
        box.max = Point3(box.max.x + kProngReach, box.max.y + kProngReach, box.max.z + kProngReach);
        reach.push_back(box);
    }
    if (reach.empty()) return;
    const std::unordered_set<std::string> given(ids.begin(), ids.end());
    for (const std::string& id : m.allObjectIds(true)) {
        if (given.count(id)) continue;
        const ModelObject* object = m.component(id);
        const ObjectAttributes& a = object->attributes;
        if (a.name != "Prong" || !a.userStrings.get("vorlik.holds").empty() || !a.userStrings.get("vorlik.on").empty())
            continue;
        const BoundingBox box = objectBox(m.model3dm(), object->geometry.get());
        if (!box.isValid()) continue;
        for (const BoundingBox& r : reach)
            if (r.distanceTo(box) <= 0.0) {
                ids.push_back(id);
                break;
            }
    }
}

// The settings of copied stones go with them: every bead or seat cutter
// that holds one of the stones, and every other setting (a head, a channel)
// whose stones are all among them. Relinking then points the copies at the
// stone copies, so a mirrored stone is held as its source is; a bead shared
// with a stone left behind is copied to hold the copied stone alone.
void takeHeldSettings(const Model& m, std::vector<std::string>& ids) {
    const std::unordered_set<std::string> given(ids.begin(), ids.end());
    for (const std::string& id : m.allObjectIds(true)) {
        if (given.count(id)) continue;
        const ModelObject* object = m.component(id);
        if (!listedObject(object)) continue;
        const std::string holds = object->attributes.userStrings.get("vorlik.holds");
        if (holds.empty()) continue;
        bool any = false, all = true;
        for (const std::string& stone : splitIds(holds)) {
            const bool copied = given.count(stone) > 0;
            any = any || copied;
            all = all && copied;
        }
        const bool block = object->geometry->objectType() == ObjectType::InstanceRef;
        if (block ? any : any && all) ids.push_back(id);
    }
}

}  // namespace

void Model::relinkCopies(const std::map<std::string, std::string>& copies) {
    if (copies.empty()) return;
    if (const auto& relink = modelFamilies().relinkCopies) relink(*this, copies);
}

json Model::transformCommand(const std::string& name, const json& args) {
    std::vector<std::string> ids = cmd::idList(args);
    if (ids.empty()) throw CommandError("no objects given");
    const bool copying = name == "copy" || cmd::flag(args, "copy", name == "mirror");
    const bool carriesSettings = name == "move" || name == "rotate" || name == "mirror";
    const bool settings = carriesSettings && cmd::flag(args, "settings", true);
    const Xform xf = buildTransform(name, args);
    if (!copying && settings) takeLooseProngs(*this, ids);
    if (copying && settings) takeHeldSettings(*this, ids);

    begin(name);
    if (!copying) pointMap = [xf](const Point3& p) { return xf.apply(p); };
    json copies = json::array();
    std::map<std::string, std::string> copyMap;
    for (const std::string& id : ids) {
        const ModelObject* object = component(id);
        if (!listedObject(object)) throw CommandError("no object " + id);
        std::unique_ptr<Geometry> moved = cmd::transformedCopy(*object->geometry, xf);
        if (!moved) throw CommandError("object " + id + " cannot be transformed that way");
        if (copying) {
            auto attrs = std::make_unique<ObjectAttributes>(object->attributes);
            const std::string copy = addObject(std::move(moved), std::move(attrs));
            if (copy.empty()) throw CommandError("the model refused the copy of " + id);
            copies.push_back(copy);
            copyMap[id] = copy;
        } else {
            touchBefore(id);
            component(id)->geometry = std::move(moved);
            markChanged(id);
        }
    }
    relinkCopies(copyMap);
    return commit(json{{"command", name}, {"copies", std::move(copies)}});
}

}  // namespace gw
