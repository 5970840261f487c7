// reprong: shared bead prongs and seat cutters made again for stones set on
// one surface, either the stones named or every stone on a named surface.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/reprong.h"
#include "kernel/jewelry/settings/ring_beads.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

json reprong(JewelryRun& run) {
    const json& args = run.args;
    const bool named = args.is_object() && args.contains("ids");
    std::set<std::string> ids;
    std::string surface;
    if (named) {
        std::vector<Point3> origins;
        for (const auto& [id, stone] : stonesFromIds(run)) {
            ids.insert(id);
            origins.push_back(stone.frame.apply(Point3::origin()));
        }
        surface = surfaceUnder(run, origins);
    } else {
        surface = text(args, "id", text(args, "on", ""));
        if (surface.empty()) throw CommandError("give 'ids' (stones) or 'id' (a surface: every stone on it)");
    }
    const bool strict = args.is_object() ? cmd::flag(args, "strict", true) : true;
    const json options =
        args.is_object() && args.contains("prongs") && args["prongs"].is_object() ? args["prongs"] : json::object();
    // The beads' sizes are checked against the stones they are for before
    // anything is laid or removed.
    double widest = 0;
    for (const auto& [id, stone] : run.stonesWithIds()) {
        const ModelObject* object = run.model.component(id);
        if (named ? ids.count(id) > 0 : object && userString(&object->attributes, "vorlik.on") == surface)
            widest = std::max(widest, stone.width);
    }
    checkProngLook(options, widest);

    run.model.begin(run.name);
    json result = reprongStones(run, surface, std::move(ids), std::nullopt, !named, strict, true, options);
    result["command"] = run.name;
    return run.model.commit(std::move(result));
}

}  // namespace gw::jewelry
