// channel: two rails along a row of stones holding them between them, as
// a setting group of their own or joined into the piece the row is set in.
#include <set>
#include <string>
#include <vector>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/part_join.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/jewelry/settings/setting_metal.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

json channel(JewelryRun& run) {
    const StoneList stones = stonesFromIds(run);
    if (stones.size() < 2) throw CommandError("channel: select at least 2 stones in a row");
    const json& args = run.args;
    // The rails' sizes are checked before anything is released or built.
    channelSizes(stones, args);
    const std::string piece = args.contains("id") && args["id"].is_string() ? args["id"].get<std::string>() : "";
    const bool join = cmd::flag(args, "join", false);
    std::set<std::string> ids;
    for (const auto& [id, stone] : stones) ids.insert(id);

    std::vector<std::string> made;
    if (!piece.empty() && join) {
        // Joined rails are part of the piece: no setting record, nothing for
        // the follow-up step to make again; the stones still know what holds
        // them.
        made = joinPartToPiece(run, buildChannelRails(stones, args), piece, true, "Channel", nullptr, {});
        // The joined piece keeps the piece's links; were it listed as holding
        // these stones, releasing their old holders would delete it.
        for (const std::string& id : made) {
            const ModelObject* object = run.model.component(id);
            if (!object) continue;
            std::vector<std::string> rest;
            for (const std::string& s : splitIds(userString(&object->attributes, "vorlik.holds")))
                if (!ids.count(s)) rest.push_back(s);
            run.writeUserString(id, "vorlik.holds", joinIds(rest));
            run.writeUserString(id, "vorlik.setting", "");
        }
        run.removeOldSettings(ids, false);
        for (const auto& [id, stone] : stones) run.writeUserString(id, "vorlik.holder", "channel");
    } else {
        run.model.begin(run.name);
        const int layer = run.targetLayer("Metal", kMetalColour);
        run.removeOldSettings(ids, false);
        made = makeSettingFor(run, "channel", stones, args, layer, "");
    }
    json result{{"command", run.name},
                {"id", made.empty() ? json("") : json(made.front())},
                {"ids", made},
                {"stones", stones.size()}};
    return run.model.commit(std::move(result));
}

}  // namespace gw::jewelry
