// The jewelry links: object user strings written through the open step,
// and the holder scan that reads prongs, seat cutters and linked metal.
#include <algorithm>
#include <cstdio>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/model.h"
#include "kernel/model/object_alloy.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/stones/catalogue.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

// An empty value removes the key, which is how removeOldSettings clears a stone's "vorlik.holder".
// An id without an object or geometry is ignored.
void JewelryRun::writeUserString(const std::string& id, std::string_view key, const std::string& value) {
    ModelObject* object = model.component(id);
    if (!object || !object->geometry) return;
    // An unchanged value leaves the step alone: no before-image is taken and the object is not
    // marked as changed.
    if (object->attributes.userStrings.get(key) == value) return;
    // Only the attributes change: the before-image keeps the old ones and
    // the object is edited in place, geometry untouched.
    model.touchBefore(id);
    // Looked up again, so the edit does not rely on a pointer taken before touchBefore.
    object = model.component(id);
    if (value.empty()) object->attributes.userStrings.remove(key);
    else object->attributes.userStrings.set(key, value);
    model.markChanged(id);
}

// Tries the block name first: prongs and seat cutters are holders by name alone, even with no
// stones linked. Everything else must carry "vorlik.holds" and is measured by its box. `out` is
// reset first, so nothing from an earlier call remains.
bool JewelryRun::readHolder(const std::string& id, const Geometry* geometry, const ObjectAttributes* attributes,
                            Holder& out) {
    out = Holder{};
    if (!geometry) return false;
    if (geometry->objectType() == ObjectType::InstanceRef) {
        const auto& ref = static_cast<const InstanceRef&>(*geometry);
        const std::string defName = blockName(model.model3dm(), ref.definition.toString());
        out.id = id;
        out.xform = ref.xform;
        out.at = ref.xform.apply(Point3::origin());
        out.holds = splitIds(userString(attributes, "vorlik.holds"));
        out.inSetting = !userString(attributes, "vorlik.setting").empty();
        double d = 0, h = 0, e = 0;
        // All three numbers must be read: "Bead prong d1.20 h2.00 e0.50" gives d 1.2, h 2 and e
        // 0.5, while a name that breaks off earlier falls through to the checks below.
        if (std::sscanf(defName.c_str(), "Bead prong d%lf h%lf e%lf", &d, &h, &e) == 3) {
            out.d = d;
            out.h = h;
            out.e = e;
            return true;
        }
        if (defName.starts_with("Seat cutter")) {
            out.cutter = true;
            return true;
        }
        // Any other block placed as a prong or seat and linked to its
        // stones (the prongs and cutters a recipe build writes, a file's
        // own) holds them as linked metal does, by its box.
        out = Holder{};
    }
    if (!attributes) return false;
    const std::string holds = userString(attributes, "vorlik.holds");
    // Metal that belongs to a setting is no holder here; removeOldSettings deals with it in its
    // second pass.
    if (holds.empty() || !userString(attributes, "vorlik.setting").empty()) return false;
    const std::string& layer = layerName(attributes->layerIndex);
    // An instance only refers to its shape, so its box has to be found through the model's
    // definitions.
    const BoundingBox box = geometry->objectType() == ObjectType::InstanceRef ? objectBox(model.model3dm(), geometry)
                                                                             : geometry->boundingBox();
    if (!box.isValid()) return false;
    const Vector3 size = box.diagonal();
    out.id = id;
    out.boxed = true;
    out.box = box;
    out.at = box.center();
    out.xform = Xform::translation(box.center() - Point3::origin());
    // The smallest side stands in for the diameter and the largest for the height: a box of 1 by 2
    // by 6 gives d 1 and h 6, while e stays 0.
    out.d = std::min({size.x, size.y, size.z});
    out.h = std::max({size.x, size.y, size.z});
    out.holds = splitIds(holds);
    out.cutter = looksLikeCutterName(layer);
    return true;
}

std::vector<JewelryRun::Holder> JewelryRun::findHolders() {
    std::vector<Holder> out;
    for (const auto& object : model.model3dm().objects()) {
        // The parts inside definitions are skipped, so a block counts through its placed instances
        // and not once more for its own member.
        if (!object->geometry || object->attributes.isInstanceDefinitionObject()) continue;
        Holder holder;
        if (readHolder(object->id().toString(), object->geometry.get(), &object->attributes, holder))
            out.push_back(std::move(holder));
    }
    return out;
}

// Goes from each stone through "vorlik.on" to its metal and from there through "vorlik.metal" to
// the alloy. Stones with no metal to be found have no say, and when none has any the object stays
// as it is.
void JewelryRun::takeAlloyUnder(const std::string& objectId, const std::vector<std::string>& stoneIds) {
    const Alloy* common = nullptr;
    for (const std::string& stoneId : stoneIds) {
        const ModelObject* stone = model.component(stoneId);
        const std::string on = stone ? stone->attributes.userStrings.get("vorlik.on") : std::string();
        const ModelObject* metal = on.empty() ? nullptr : model.component(on);
        if (!metal) continue;
        const Alloy* alloy = findAlloy(metal->attributes.userStrings.get("vorlik.metal"));
        // Metal of the document's alloy, or of two alloys: the new part
        // stays of the document's.
        if (!alloy || (common && common != alloy)) return;
        common = alloy;
    }
    ModelObject* object = common ? model.component(objectId) : nullptr;
    if (!object) return;
    // Edited directly, without the touchBefore that writeUserString uses, so objectId should be a
    // part the open step has just made.
    giveAlloy(object->attributes, *common);
    model.markChanged(objectId);
}

// Frees the given stones from their holders, then, unless keepSetting is true, removes whole
// settings and clears the stones' holder links. The count covers objects removed and prongs or
// metal that only lost some links.
unsigned JewelryRun::removeOldSettings(const std::set<std::string>& stones, bool keepSetting) {
    unsigned count = 0;
    // findHolders returns its own list, so removing objects does not disturb this loop.
    for (const Holder& holder : findHolders()) {
        if (holder.cutter) continue;
        if (keepSetting) {
            const ModelObject* object = model.component(holder.id);
            if (object && !object->attributes.userStrings.get("vorlik.setting").empty()) continue;
        }
        std::vector<std::string> remaining;
        for (const std::string& id : holder.holds)
            if (!stones.count(id)) remaining.push_back(id);
        // Nothing was taken out, so this holder has none of the given stones; a prong without
        // links also stays. Holding a, b and c, it keeps a and c when b is given and is removed
        // when all three are.
        if (remaining.size() == holder.holds.size()) continue;
        if (remaining.empty()) model.removeObject(holder.id);
        else writeUserString(holder.id, "vorlik.holds", joinIds(remaining));
        ++count;
    }
    if (keepSetting) return count;

    // Collected first and removed afterwards, because removing would change the object list being
    // walked.
    std::vector<std::pair<std::string, std::vector<std::string>>> settings;
    for (const auto& object : model.model3dm().objects()) {
        if (!object->geometry || object->attributes.isInstanceDefinitionObject()) continue;
        if (object->geometry->objectType() == ObjectType::InstanceRef) continue;
        if (object->attributes.userStrings.get("vorlik.setting").empty()) continue;
        settings.emplace_back(object->id().toString(), splitIds(object->attributes.userStrings.get("vorlik.holds")));
    }
    for (const auto& [id, holds] : settings) {
        // A setting goes only when all its stones are among the given ones: one holding a and b
        // stays when just a is given. The test for empty `stones` is needed because all_of is true
        // for an empty list; settings that hold nothing are removed in any case.
        const bool allSet = !stones.empty() && std::all_of(holds.begin(), holds.end(),
                                                           [&](const std::string& s) { return stones.count(s) != 0; });
        if (holds.empty() || allSet) {
            model.removeObject(id);
            ++count;
        }
    }
    for (const std::string& stone : stones) writeUserString(stone, "vorlik.holder", "");
    return count;
}

}  // namespace gw
