// Keeping the jewelry links right when commands that know nothing of
// jewelry copy or change objects.
#include <map>
#include <set>

#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/model.h"

namespace gw {

using nlohmann::json;

namespace {

// Repairs the jewelry links held in user strings after objects are copied, and tells whether the
// open step touched anything that set stones may depend on. relinkCopies makes two passes over a
// map from source id to copy id: the first points each copy's links at other copies and notes
// which stones a kept setting still holds, the second uses that note to clear holder marks. Its
// edits go through editAttributes, while stonesMayFollow only reads the model.
bool isInstance(const ModelObject& object) {
    return object.geometry && object.geometry->objectType() == ObjectType::InstanceRef;
}

// Edits one object's attributes inside the open step (before-image first).
template <class Edit>
void editAttributes(Model& model, const std::string& id, Edit&& edit) {
    // The before-image has to be taken while the strings are still unedited, or undoing the step
    // would restore the new values.
    model.touchBefore(id);
    ModelObject* object = model.component(id);
    if (!object) return;
    edit(object->attributes.userStrings);
    model.markChanged(id);
}

}  // namespace

void relinkCopies(Model& model, const std::map<std::string, std::string>& copies) {
    if (copies.empty()) return;
    // Maps each old group to one fresh id, so copies whose settings shared a group still share
    // one, separate from their sources.
    std::map<std::string, std::string> groups;
    std::set<std::string> keptStones;

    for (const auto& [source, copyId] : copies) {
        const ModelObject* copy = model.component(copyId);
        if (!copy) continue;
        const UserStrings& strings = copy->attributes.userStrings;
        const std::string holds = strings.get("vorlik.holds");
        const std::string on = strings.get("vorlik.on");
        const std::string setting = strings.get("vorlik.setting");
        if (holds.empty() && on.empty() && setting.empty()) continue;

        std::vector<std::string> newHolds;
        // Held stones that were not copied drop out: a holder of a and b, copied along with a
        // alone, holds only the copy of a.
        for (const std::string& id : splitIds(holds))
            if (const auto it = copies.find(id); it != copies.end()) newHolds.push_back(it->second);
        const auto onCopy = copies.find(on);
        std::string newSetting;
        // The setting survives only if at least one held stone was copied and its text parses to a
        // JSON object; otherwise newSetting stays empty and the string is removed below.
        if (!setting.empty() && !newHolds.empty()) {
            json parsed;
            try {
                parsed = json::parse(setting);
            } catch (...) {
                parsed = nullptr;
            }
            if (parsed.is_object()) {
                const auto g = parsed.find("group");
                const std::string group = g != parsed.end() && g->is_string() ? g->get<std::string>() : "";
                auto it = groups.find(group);
                if (it == groups.end()) it = groups.emplace(group, Uuid::random().toString()).first;
                parsed["group"] = it->second;
                // The replace handler substitutes invalid UTF-8, where the default one would throw
                // in the middle of the edits.
                newSetting = parsed.dump(-1, ' ', false, json::error_handler_t::replace);
                if (!isInstance(*copy))
                    for (const std::string& id : newHolds) keptStones.insert(id);
            }
        }
        const std::string joined = joinIds(newHolds);
        const bool changes = joined != holds || (onCopy != copies.end() && onCopy->second != on) ||
                             newSetting != setting;
        if (!changes) continue;
        editAttributes(model, copyId, [&](UserStrings& s) {
            s.set("vorlik.holds", joined);  // empty removes
            // When the object it sits on was not copied, the copy keeps its link to the original.
            if (onCopy != copies.end() && !on.empty()) s.set("vorlik.on", onCopy->second);
            s.set("vorlik.setting", newSetting);
        });
    }

    // This needs a pass of its own: the map is ordered by source id, so a stone can come before
    // the holder that puts it in keptStones.
    for (const auto& [source, copyId] : copies) {
        const ModelObject* copy = model.component(copyId);
        if (!copy) continue;
        const std::string holder = copy->attributes.userStrings.get("vorlik.holder");
        if (holder.empty() || keptStones.count(copyId)) continue;
        if (holder == "channel" && !copy->attributes.userStrings.get("vorlik.on").empty()) {
            const ModelObject* original = model.component(source);
            // Read from the source, because the first pass may already have turned the copy's own
            // link into a copy's id, which is not a key of the map.
            const std::vector<std::string> sourceOn =
                original ? splitIds(original->attributes.userStrings.get("vorlik.on")) : std::vector<std::string>{};
            if (!sourceOn.empty() && copies.count(sourceOn.front())) continue;
        }
        editAttributes(model, copyId, [](UserStrings& s) { s.remove("vorlik.holder"); });
    }
}

bool stonesMayFollow(const Model& model) {
    const Model::Txn* txn = model.openTxn.get();
    if (!txn || txn->before.empty()) return false;
    std::set<std::string> changed;
    for (const Model::Saved& image : txn->before) {
        // Decided on the saved state from before the change, so an object deleted or stripped of
        // its setting in this step still counts.
        const Geometry* geometry = image.geometry();
        if (geometry && geometry->objectType() == ObjectType::InstanceRef) return true;
        if (!userString(image.attributes(), "vorlik.setting").empty()) return true;
        changed.insert(image.id.toString());
    }
    // Reached only when no saved image settled the question; looks for an instance outside block
    // definitions that sits on one of the changed objects.
    for (const auto& object : model.model3dm().objects()) {
        if (!isInstance(*object) || object->attributes.isInstanceDefinitionObject()) continue;
        const std::string on = object->attributes.userStrings.get("vorlik.on");
        if (!on.empty() && changed.count(on)) return true;
    }
    return false;
}

}  // namespace gw
