// prongs: a ring of claw beads round each chosen stone, made as one setting
// group so the claws can be made again when the stones move; claws of
// neighbouring stones that fall together become one shared bead.
#include <set>
#include <string>
#include <vector>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/jewelry/settings/setting_metal.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::jewelry {

using nlohmann::json;

json prongs(JewelryRun& run) {
    const StoneList stones = stonesFromIds(run);
    const bool keepSetting = cmd::flag(run.args, "keep_setting", false);
    std::set<std::string> ids;
    // Every claw's size is checked before any holder is released.
    for (const auto& [id, stone] : stones) {
        ids.insert(id);
        clawSizes(stone, run.args);
    }

    run.model.begin(run.name);
    const int layer = run.targetLayer("Prongs", kProngsColour);
    const unsigned released = run.removeOldSettings(ids, keepSetting);
    const std::vector<std::string> claws = makeSettingFor(run, "prongs", stones, run.args, layer, "");
    std::size_t shared = 0;
    for (const std::string& claw : claws) {
        const ModelObject* object = run.model.component(claw);
        const std::size_t held = object ? splitIds(userString(&object->attributes, "vorlik.holds")).size() : 0;
        if (held > 1) shared += held - 1;
    }
    json result{{"command", run.name},
                {"id", claws.front()},
                {"ids", claws},
                {"shared", shared},
                {"released", released}};
    return run.model.commit(std::move(result));
}

}  // namespace gw::jewelry
