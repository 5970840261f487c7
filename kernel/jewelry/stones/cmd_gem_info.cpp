// The read-only stone questions: the cuts a stone can have, and the size,
// depth and weight of one stone before it is placed.
#include <string>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/stones/stone_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/stones/carat_ring_size.h"
#include "kernel/stones/catalogue.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

// Lists each cut at its default ratio; the run itself is not consulted. Crown, girdle, pavilion
// and their sum `depth` are fractions of the stone's width, the form gemInfo scales up to one
// stone.
json gemCuts(JewelryRun&) {
    json cuts = json::array();
    for (const auto& [name, ratio] : gemCutDefaults()) {
        // A name that yields no cut at its default ratio is left out, not reported as an error.
        const GemCut* cut = gemCut(name, ratio);
        if (!cut) continue;
        json outline = json::array();
        for (const Point2& p : cut->outline) outline.push_back(json::array({p.x, p.y}));
        cuts.push_back(json{{"cut", cut->name},
                            {"ratio", ratio},
                            {"outline", std::move(outline)},
                            {"crown", cut->crown},
                            {"girdle", cut->girdle},
                            {"pavilion", cut->pavilion},
                            {"depth", cut->crown + cut->girdle + cut->pavilion}});
    }
    return json{{"ok", true}, {"cuts", std::move(cuts)}};
}

json gemInfo(JewelryRun& run) {
    const std::string cutName = run.readCut(json::object());
    double ratio = 0;
    const double width = run.readStoneSize(json::object(), cutName, ratio);
    std::string error;
    const GemCut* cut = gemCut(cutName, ratio, &error);
    if (!cut) throw CommandError(error.empty() ? "unknown cut '" + cutName + "' (gem_cuts lists them)" : error);
    // Heights are stored per unit of width: parts adding up to 0.6 make a 5 mm wide stone 3 mm
    // deep.
    const double depth = width * (cut->crown + cut->girdle + cut->pavilion);
    // The ratio of the cut as built counts here, so the length agrees with the ratio returned.
    const double length = width * cut->ratio;
    const std::string kind = text(run.args, "kind", "diamond");
    // `kind` changes the weight only; without it the stone is weighed as diamond.
    const double carats = estimateCarats(cut->name, length, width, depth) * gemWeightRatio(kind);
    return json{{"ok", true},       {"cut", cut->name}, {"width", width},    {"length", length},
                {"ratio", cut->ratio}, {"depth", depth},  {"carats", carats}};
}

}  // namespace gw::jewelry
