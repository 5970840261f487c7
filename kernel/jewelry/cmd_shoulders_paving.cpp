// Paving the shoulders' sides: straight shoulders (or the layout "field")
// hand each side to the pavé command; necked shoulders are set in rows
// round the neck, as a setter lays them.
#include <algorithm>
#include <cmath>

#include "kernel/jewelry/cmd_shoulders.h"
#include "kernel/jewelry/jewelry_run.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

// Picks how the shoulders' sides are paved and, for the field layout, runs the pave command once
// per side and gathers both outcomes. A missing layout counts as "rows", which a necked body sends
// to paveRows, where it is refused with an error; straight shoulders go to paveField whatever the
// layout.
json Shoulders::pave() {
    const json& given = args["pave"];
    const bool necked = neck != nullptr;
    const std::string layout = given.is_object() ? text(given, "layout", "rows") : std::string("rows");
    if (necked && layout == "rows") return paveRows();
    return paveField();
}

json Shoulders::paveField() {
    const json& given = args["pave"];
    const bool necked = neck != nullptr;
    json paved = json::array();
    for (int s : {-1, 1}) {
        // Each side starts from a fresh copy, so a facing filled in for one side does not carry
        // over to the other.
        json request = given.is_object() ? given : json::object();
        request["command"] = "pave";
        request["id"] = pieceId;
        // The point lies on the side wall, 40% of the way up: with bottomZ 0 and topZ 5 it is at z
        // 2.
        request["face_points"] = json::array({json::array({s * halfWidth, 0, bottomZ + 0.4 * (topZ - bottomZ)})});
        // A facing given by the caller wins, and then max_angle is left alone too.
        if (necked && !request.contains("facing")) {
            request["facing"] = json::array({s, 0, 0});
            if (!request.contains("max_angle")) request["max_angle"] = 55;
        }
        const json result = model.command(request);
        const bool ok = result.is_object() && result.value("ok", false) == true;
        // end() stands for "absent" when the result is no object, so the row below falls back to 0
        // or an empty text.
        const auto ids = result.is_object() ? result.find("ids") : result.end();
        const auto coverage = result.is_object() ? result.find("coverage") : result.end();
        const auto error = result.is_object() ? result.find("error") : result.end();
        paved.push_back(json{{"side", s > 0 ? "+x" : "-x"},
                             {"ok", ok},
                             {"stones", ids != result.end() && ids->is_array() ? ids->size() : 0},
                             {"coverage", coverage != result.end() && coverage->is_number() ? *coverage : json(0)},
                             {"error", error != result.end() && error->is_string() ? *error : json("")}});
    }
    return paved;
}

json Shoulders::paveRows() {
    throw CommandError(
        "shoulders: stone rows round a necked body are not built yet: pave it with \"layout\": \"field\"");
}

}  // namespace gw::jewelry
