// head and bezel: a claw head or a bezel built round each chosen stone, all
// of one call made as one setting group that follows its stones.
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

json headOrBezel(JewelryRun& run) {
    const StoneList stones = stonesFromIds(run);
    const bool keepSetting = cmd::flag(run.args, "keep_setting", false);
    std::set<std::string> ids;
    for (const auto& [id, stone] : stones) ids.insert(id);

    run.model.begin(run.name);
    const int layer = run.targetLayer("Metal", kMetalColour);
    run.removeOldSettings(ids, keepSetting);
    int claws = 0;
    const std::vector<std::string> made = makeSettingFor(run, run.name, stones, run.args, layer, "", &claws);
    // A stone's setting is one object unless the builder had to leave its
    // pieces apart (a bezel cut through by its gaps).
    const std::size_t separate = made.size() > stones.size() ? made.size() - stones.size() : 0;
    json result{{"command", run.name}, {"id", made.front()}, {"ids", made}, {"separate_parts", separate}};
    if (run.name == "head") result["claws"] = claws;
    return run.model.commit(std::move(result));
}

}  // namespace gw::jewelry
