// cathedral: arches that leave the ring band some degrees from the top and
// climb, narrowing and thinning, to just under one stone, one arch (or a
// pair along the finger) each side, joined to the band; one undo step.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/jewelry/common/cmd_steps.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/recipe/stone_record.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Gives an empty string when the result is no object or its "error" is missing or not text, so
// callers can append it to their message without a test of their own.
std::string errorText(const json& result) {
    if (result.is_object()) {
        const auto error = result.find("error");
        if (error != result.end() && error->is_string()) return error->get<std::string>();
    }
    return "";
}

}  // namespace

// Every argument is checked before the undo mark is taken; from there each arch is built by a
// sub-command, optionally united with the band, and the whole run is merged into one step or taken
// back. The angles assume a ring whose axis runs along y through the world origin, with the top at
// +z.
json cathedral(JewelryRun& run) {
    Model& model = run.model;
    const json args = run.args.is_object() ? run.args : json::object();

    // The stone the arches carry.
    if (idsOf(args, "ids").size() > 1) throw CommandError("'ids': the one stone the arches carry");
    const std::vector<NamedStone> stones = stonesFromIds(run);
    if (stones.size() != 1) throw CommandError("'ids': the one stone the arches carry");
    const Stone& stone = stones.front().second;
    const double w = stone.width;
    const Point3 c = stone.frame * Point3::origin();

    // The band.
    const auto shankValue = args.find("shank");
    if (shankValue == args.end() || !shankValue->is_string() || !model.component(shankValue->get<std::string>()))
        throw CommandError("'shank': the band's id");
    const std::string shank = shankValue->get<std::string>();
    const ModelObject* band = model.component(shank);
    const BoundingBox box = band->geometry ? objectBox(model.model3dm(), band->geometry.get()) : BoundingBox();

    const json size = model.command(json{{"command", "ring_size"}});
    if (!stepOk(size)) throw CommandError("cathedral: the band's size could not be read: " + errorText(size));
    const double D = size.value("inner_diameter", 0.0);

    const double from = cmd::num(args, "from", 40);
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too; the
    // checks on width, thickness and taper work the same way.
    if (!(from >= 15 && from <= 80))
        throw CommandError("'from' (degrees from the top where the arches leave the band) must be 15 to 80");
    const double width = cmd::num(args, "width", box.isValid() ? box.max.y - box.min.y - 0.1 : 2.5);
    // The wall at the top of the ring: the band's highest z less its inner radius. A top at 10.1
    // with an inner diameter of 17 gives 10.1 - 8.5 = 1.6 mm.
    const double thickness = cmd::num(args, "thickness", box.isValid() ? box.max.z - D / 2 : 1.6);
    if (!(width >= 0.6) || !(thickness >= 0.6)) throw CommandError("'width' and 'thickness' at least 0.6 mm");
    const double railsValue = std::trunc(cmd::num(args, "rails", 1));
    if (railsValue != 1 && railsValue != 2)
        throw CommandError("'rails' is 1 (one arch each side) or 2 (a pair each side, apart along the finger)");
    const int rails = int(railsValue);
    const double railGap = cmd::num(args, "rail_gap", 0.6);
    const double inset = cmd::num(args, "inset", 0.35);
    const double below = cmd::num(args, "below", 0.3);
    const double taper = cmd::num(args, "taper", 0.7);
    if (!(taper >= 0.3 && taper <= 1)) throw CommandError("'taper' must be 0.3 to 1");
    const double edge = cmd::num(args, "edge", 0.35);
    const bool join = cmd::flag(args, "join", true);

    // The arch top, under the stone.
    const double x = inset * w, z = c.z - below * w;
    const double rTop = std::hypot(x, z);
    // The arguments are swapped on purpose: atan2(x, z) measures from +z, the same way 'from'
    // does. A 6.5 mm stone at z 12 with the default inset and below gives x 2.275, z 10.05, so
    // rTop is 10.30 and aTop 12.8 degrees.
    const double aTop = std::atan2(x, z) * 180 / std::numbers::pi;
    // At least 5 degrees must remain for the climb; with the top at 12.8 degrees, 'from' has to be
    // more than 17.8.
    if (aTop >= from - 5) throw CommandError("the stone is too wide for arches from " + fmt2(from) + "\u00b0: raise 'from'");

    // What is left of the top's radius after the inner radius and the thinned metal: 10.30 - 8.5 -
    // 1.6 * 0.7 = 0.68 mm. A low stone would make this negative, so it stops at 0.
    const double lift = std::max(rTop - D / 2 - thickness * taper, 0.0);
    const double b = rails == 2 ? width / 2 : width;
    const double t0 = std::max(thickness - 0.25, 0.5);
    const double stations[4] = {0, 0.4, 0.75, 1};

    const std::uint64_t mark = undoMark(model);
    json arches = json::array();
    try {
        for (const int side : {-1, 1}) {
            for (int rail = 0; rail < rails; ++rail) {
                // With width 2.4 and rail_gap 0.6 the rails are 1.2 wide and centred 0.9 either
                // side of the stone, which leaves exactly 0.6 between them at the foot; the taper
                // opens that gap further up.
                const double y = rails == 2 ? c.y + (rail == 0 ? -1 : 1) * (width / 4 + railGap / 2) : c.y;
                json made;
                // The exponent shapes the climb but not its ends, since f is 0 at the foot and 1
                // at the top. At f = 0.4 the share of the lift is 0.16, 0.23 or 0.30, so each
                // retry rises earlier and more evenly; the first that succeeds is kept.
                for (const double p : {2.0, 1.6, 1.3}) {
                    json path = json::array(), widths = json::array(), thicknesses = json::array(),
                         lifts = json::array();
                    for (const double f : stations) {
                        // Runs from 'from' down to aTop, mirrored by the sign of side: 40 to 12.8
                        // degrees passes 29.1 at f = 0.4.
                        path.push_back(json::array({side * (from + f * (aTop - from)), y}));
                        widths.push_back(b * (1 - (1 - taper) * f));
                        thicknesses.push_back(t0 + f * (thickness * taper - t0));
                        lifts.push_back(lift * std::pow(f, p));
                    }
                    made = model.command(json{{"command", "shank_branch"},
                                              {"path", path},
                                              {"inner_diameter", D},
                                              {"width", widths},
                                              {"thickness", thicknesses},
                                              {"lift", lifts},
                                              {"edge", edge}});
                    if (stepOk(made)) break;
                }
                if (!stepOk(made)) throw CommandError("cathedral: an arch could not be made: " + errorText(made));
                arches.push_back(made.value("id", json()));
            }
        }
        json result{{"ok", true},
                    {"command", "cathedral"},
                    {"arches", arches},
                    {"lift", rounded(lift, 2)},
                    {"from", from},
                    {"to", rounded(aTop, 1)},
                    {"id", shank}};
        if (join) {
            json ids = json::array({shank});
            for (const json& id : arches) ids.push_back(id);
            const json united = model.command(json{{"command", "union"}, {"ids", ids}});
            if (!stepOk(united))
                throw CommandError("cathedral: the arches could not be joined to the band: " + errorText(united));
            // The union's ids replace the band's as the result, while "arches" keeps the ids from
            // before the union.
            result["id"] = united.value("id", json());
            result["ids"] = united.value("ids", json::array());
        }
        model.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", "Cathedral"}});
        return result;
    } catch (...) {
        // Takes back the arches already made as well, then passes the original error on.
        takeBackSince(model, mark, "Cathedral");
        throw;
    }
}

}  // namespace gw::jewelry
