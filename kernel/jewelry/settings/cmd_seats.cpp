// seats: one seat cutter per stone, blind, or measured through the metal
// under it; each cutter holds its stone so it follows the stone and cuts
// only where the stone is.
#include <set>
#include <string>
#include <vector>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/stones/gem_model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

struct SeatPlan {
    std::string id;
    Stone stone;
    double top = 0, bottom = 0;
};

}  // namespace

json seats(JewelryRun& run) {
    const json& args = run.args;
    const std::vector<NamedStone> stones = stonesFromIds(run);
    const std::string metal = text(args, "metal", "");
    const Projector* projector = metal.empty() ? nullptr : &projectorFor(run, metal);
    const double holeRatio = cmd::num(args, "hole_ratio", 0.5);
    const std::string style = text(args, "style", metal.empty() ? "blind" : "through");
    const double clearance = cmd::num(args, "clearance", 0.6);
    const double depthExtra = cmd::num(args, "depth_extra", 0.3);
    const bool hide = cmd::flag(args, "hide", true);

    std::vector<SeatPlan> plans;
    for (const auto& [id, stone] : stones) {
        std::string error;
        const GemCut* cut = gemCut(stone.cut, stone.ratio, &error);
        if (!cut) cut = gemCut(stone.cut, 0, &error);
        if (!cut) throw CommandError(error.empty() ? "stone " + id + " has no known cut" : error);
        const double w = stone.width;
        SeatPlan plan{id, stone, cut->crown * w + clearance, -(depthExtra + (cut->girdle + cut->pavilion) * w)};
        if (style == "through" && projector && !projector->empty()) {
            const Point3 origin = stone.frame.apply(Point3::origin());
            Vector3 axis = stone.frame.apply(Vector3{0, 0, 1});
            if (axis.unitize()) {
                // From above the crown the ray enters the metal where the
                // stone sits and leaves it at the back: the seat goes 0.3 mm
                // past where it leaves, so it opens through the back. Metal
                // with no back (a lone surface) keeps the blind seat.
                const double start = cut->crown * w + 1;
                const Point3 from = origin + axis * start;
                const double enter = projector->ray(from, -axis, 0.05);
                const double leave = enter >= 0 ? projector->ray(from, -axis, enter + 0.05) : -1;
                if (leave >= 0) {
                    const double bottom = start - leave - 0.3;
                    if (bottom >= plan.bottom - 3) plan.bottom = bottom;
                }
            }
        }
        plans.push_back(std::move(plan));
    }

    run.model.begin(run.name);
    // A stone's own seat is made again, not doubled: a second cutter would
    // cut the same metal twice, and a rerun must leave the piece as it was.
    std::set<std::string> seated;
    for (const SeatPlan& plan : plans) seated.insert(plan.id);
    for (const JewelryRun::Holder& h : run.findHolders())
        if (h.cutter && h.holds.size() == 1 && seated.count(h.holds.front())) run.model.removeObject(h.id);
    const int layer = run.targetLayer("Cutters", kCuttersColour);
    json ids = json::array();
    for (const SeatPlan& plan : plans)
        ids.push_back(run.addSeatCutter(plan.stone, plan.top, plan.bottom, holeRatio, layer, plan.id));
    if (hide) run.hideLayer(layer);
    json result{{"command", run.name}, {"id", ids.empty() ? json("") : ids.front()}, {"ids", ids}};
    return run.model.commit(std::move(result));
}

}  // namespace gw::jewelry
