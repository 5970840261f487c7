// set_rows: one row of round stones down each stroke of lettering, with
// the bead prongs that hold them and a seat cutter under every stone.
#include "kernel/jewelry/settings/cmd_set_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kernel/base/frame.h"
#include "kernel/jewelry/settings/cmd_row_prongs.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Turns a request into stones, beads and seat cutters on the metal named by 'on'. setRows reads
// the arguments, has strokesFromCurves measure the strokes and chooseRowLayout pick the layouts,
// then either reports them (dry run) or builds them in one model step between begin and commit. On
// each face the stones go in before the beads, because a bead records the ids of the stones it
// holds. Seats come last and are cut only for stones this run added.
double round3(double v) { return std::round(v * 1000) / 1000; }

json letterEntry(const RowSet& set, const std::vector<std::string>& curves) {
    return json{{"curves", curves},
                {"stones", set.stones.size()},
                {"prongs", set.prongs.size()},
                {"gold_showing", round3(set.gold)},
                {"widest_open", static_cast<long long>(std::llround(set.widestOpen))},
                {"weak", set.weak},
                {"three_prong", set.threeProng},
                {"bare_strokes", set.bareStrokes},
                {"doubled_prongs", set.doubled}};
}

}  // namespace

json setRows(JewelryRun& run) {
    const json args = run.args.is_object() ? run.args : json::object();

    // 1-2. The metal, the curves, the cut.
    const std::string on = text(args, "on", "");
    if (on.empty()) throw CommandError("set_rows: give 'on' (the metal the letters' faces belong to)");
    std::vector<std::string> curves = idsOf(args, "curves");
    if (curves.empty() && args.contains("curve")) curves.push_back(text(args, "curve", ""));
    // The fallback to 'curve' can push an empty string; blanks are dropped here so that the test
    // below counts real ids only.
    curves.erase(std::remove(curves.begin(), curves.end(), std::string()), curves.end());
    if (curves.empty()) throw CommandError("set_rows: give 'curves' (a curve down the middle of each stroke)");
    if (run.readCut(json::object()) != "round") throw CommandError("set_rows sets round stones");

    // 3. The row rules and the size keys.
    const json prongs = args.contains("prongs") && args["prongs"].is_object() ? args["prongs"] : json::object();
    RowRules rules;
    rules.gap = cmd::num(args, "gap", 0.05);
    // This is not the 'rim' argument read below. That one (0.1 by default) is the margin wanted on
    // each side of a stone; strokesFromCurves falls back on this tighter one when the smallest
    // stone would not fit otherwise.
    rules.rim = 0.05;
    rules.shareGap = cmd::num(args, "share_gap", 0.15);
    rules.bite = cmd::num(prongs, "bite", 0.1);
    rules.maxBite = cmd::num(prongs, "max_bite", 0.17);
    rules.clearance = 0.03;
    rules.edge = 0.02;
    rules.maxOpen = cmd::num(args, "max_open", 125);
    rules.step = 0.02;
    rules.fillMin = cmd::num(args, "fill_min", 0.6);
    const double rim = cmd::num(args, "rim", 0.1);
    double sizes[2] = {0.8, 2.2};
    // Both limits are replaced together or not at all: a list of another length, or with a
    // non-number in it, leaves 0.8 and 2.2 in force.
    if (args.contains("sizes") && args["sizes"].is_array() && args["sizes"].size() == 2 &&
        args["sizes"][0].is_number() && args["sizes"][1].is_number()) {
        sizes[0] = args["sizes"][0].get<double>();
        sizes[1] = args["sizes"][1].get<double>();
    }

    // 4. Strokes and the chosen layout.
    const std::shared_ptr<Bed> bed = bedFor(run, on);
    const RowStrokes strokes = strokesFromCurves(run, *bed, curves, rim, sizes, rules);
    const RowChoice choice = chooseRowLayout(strokes, rules, args);

    // 5. A dry run answers with the layout.
    if (run.dryRun) {
        json letters = json::array();
        for (const auto& [face, set] : choice.sets) {
            json entry = letterEntry(set, strokes.curveIds.at(face));
            json stones = json::array(), prongPoints = json::array();
            for (std::size_t i = 0; i < set.stones.size(); ++i) {
                const Circle2& c = set.stones[i];
                // The side lists may be shorter than the stones. A missing entry reads as stroke
                // -1, no grips and fully open at 360.
                stones.push_back({round3(c.x), round3(c.y), 2 * c.r, i < set.strokeOf.size() ? set.strokeOf[i] : -1,
                                  i < set.grips.size() ? set.grips[i] : 0,
                                  static_cast<long long>(std::llround(i < set.open.size() ? set.open[i] : 360))});
            }
            for (const Point2& p : set.prongs) prongPoints.push_back({round3(p.x), round3(p.y)});
            entry["layout"] = {{"stones", stones}, {"prongs", prongPoints}};
            letters.push_back(std::move(entry));
        }
        return json{{"ok", true},
                    {"command", run.name},
                    {"dry_run", true},
                    {"prong_diameter", choice.diameter},
                    {"ids", json::array()},
                    {"prongs", json::array()},
                    {"seats", json::array()},
                    {"letters", letters}};
    }

    // 6-7. Stones and prongs, face by face.
    Model& model = run.model;
    model.begin(run.name);
    const int gemsLayer = run.targetLayer("Gems", kGemsColour);
    const int prongsLayer = run.targetLayer("Prongs", kProngsColour);
    const GemCut* round = gemCut("round", defaultRatio("round"));
    const double girdleDepth = cmd::num(args, "girdle_depth", -0.05);
    double largestFirst = 0;
    for (double s : strokes.firstSizes) largestFirst = std::max(largestFirst, s);
    // An explicit height wins; otherwise it is a ratio of the largest first size over all strokes,
    // so all beads of the run share one height. With a largest first size of 2.0 and the default
    // 0.28 that is 0.56 mm.
    const double height = cmd::num(prongs, "height", cmd::num(prongs, "height_ratio", 0.28) * largestFirst);
    const double embed = cmd::num(prongs, "embed", 0.4);

    json ids = json::array(), prongIds = json::array(), letters = json::array();
    std::vector<std::pair<std::string, Stone>> added;
    // Strokes set before keep their stones and beads: the same layout laid
    // again finds them in place and adds only what is not there yet, so a
    // rerun on an unchanged piece leaves it as it was.
    constexpr double kSamePlace = 0.02, kSameSize = 0.005;
    // Taken before anything is added, so new stones are compared only with what stood before this
    // run and never with one another.
    const std::vector<std::pair<std::string, Stone>> standingStones = run.stonesWithIds();
    std::vector<JewelryRun::Holder> standingBeads;
    for (JewelryRun::Holder& h : run.findHolders())
        if (!h.cutter && h.d > 0) standingBeads.push_back(std::move(h));
    // Gives the id of a standing stone of the same cut, with width and origin inside the two
    // tolerances, or an empty string. How the stone is turned is not compared.
    const auto stoneInPlace = [&](const Stone& stone) -> std::string {
        const Point3 c = stone.frame * Point3(0, 0, 0);
        for (const auto& [id, other] : standingStones)
            if (other.cut == stone.cut && std::fabs(other.width - stone.width) < kSameSize &&
                (other.frame * Point3(0, 0, 0) - c).length() < kSamePlace)
                return id;
        return {};
    };
    // Beads match on diameter and position alone, so a rerun with another height or embed leaves a
    // standing bead as it is.
    const auto beadInPlace = [&](const JewelryRun::Bead& bead) {
        return std::any_of(standingBeads.begin(), standingBeads.end(), [&](const JewelryRun::Holder& h) {
            return std::fabs(h.d - bead.diameter) < kSameSize && (h.at - bead.at).length() < kSamePlace;
        });
    };
    std::vector<std::string> newObjects;
    long totalStones = 0, totalProngs = 0, weakTotal = 0;
    double weighted = 0, area = 0;
    for (const auto& [face, set] : choice.sets) {
        const FaceMap& map = bed->outlined(face).map;
        // Must stay parallel to set.stones: each stone pushes exactly one id, new or standing,
        // because the bead loop looks ids up by the stone's index.
        std::vector<std::string> faceStones;
        for (const Circle2& c : set.stones) {
            Point3 P;
            Vector3 N, T;
            map.at(c.x, c.y, P, N, T);
            const double size = 2 * c.r;
            // A negative girdle depth lifts the stone: with the default -0.05 a 2 mm stone has its
            // origin moved 0.1 mm out along N, while a positive value sinks it.
            const Stone stone = makeStone("round", round ? round->ratio : 1.0, size,
                                          frameXform(P - N * (girdleDepth * size), N, T), "set_rows");
            // A standing stone is not reported as new, yet its id is kept so that beads can name
            // it.
            if (const std::string standing = stoneInPlace(stone); !standing.empty()) {
                faceStones.push_back(standing);
                continue;
            }
            const std::string id = run.addStone(stone, gemsLayer, on);
            ids.push_back(id);
            faceStones.push_back(id);
            newObjects.push_back(id);
            added.emplace_back(id, stone);
        }
        for (const Point2& p : set.prongs) {
            Point3 P;
            Vector3 N, T;
            map.at(p.x, p.y, P, N, T);
            JewelryRun::Bead bead;
            bead.at = P;
            bead.axis = N;
            bead.xAxis = T;
            bead.diameter = choice.diameter;
            bead.height = height;
            bead.embed = embed;
            for (std::size_t k = 0; k < set.stones.size(); ++k) {
                if (prongHolds(set.stones[k], p, choice.diameter, rules.bite)) bead.holds.push_back(faceStones[k]);
            }
            if (beadInPlace(bead)) continue;
            const std::string id = run.addBeadProng(bead, prongsLayer);
            prongIds.push_back(id);
            newObjects.push_back(id);
        }
        letters.push_back(letterEntry(set, strokes.curveIds.at(face)));
        // Totals count the whole layout, so a rerun that adds nothing still reports all its stones
        // and prongs.
        totalStones += static_cast<long>(set.stones.size());
        totalProngs += static_cast<long>(set.prongs.size());
        weakTotal += set.weak;
        // Faces count by their metal area: 0.2 showing on 10 and 0.5 on 30 gives (2 + 15) / 40 =
        // 0.425, not the plain mean 0.35.
        weighted += set.gold * set.metalArea;
        area += set.metalArea;
    }

    // 8. Seats.
    json seatIds = json::array();
    if (cmd::flag(args, "seats", true)) {
        const int cuttersLayer = run.targetLayer("Cutters", kCuttersColour);
        // Gets `added` rather than the whole layout, so no second seat is asked for under a stone
        // that already stood.
        const std::vector<std::string> cutters = cutRowSeats(run, on, added, cuttersLayer);
        for (const std::string& id : cutters) seatIds.push_back(id);
        hideCutters(run, cuttersLayer, cutters, newObjects);
    }

    // 9-11. Totals and the summary.
    const double gold = area > 0 ? weighted / area : 1;
    const std::string status = rowStatus(weakTotal, rules.maxOpen);
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%d stones down %zu strokes, %d prongs %.2f mm; %s; %.0f%% of the gold showing",
                  static_cast<int>(totalStones), curves.size(), static_cast<int>(totalProngs), choice.diameter,
                  status.c_str(), 100 * gold);
    std::string summary = buffer;
    if (summary.size() > 219) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping back over them puts the
        // cut at the start of a character, so a two-byte degree sign lying across bytes 218 and
        // 219 is dropped whole rather than halved.
        std::size_t cut = 219;
        while (cut > 0 && (static_cast<unsigned char>(summary[cut]) & 0xC0) == 0x80) --cut;
        summary.resize(cut);
    }
    json result{{"command", run.name},   {"prong_diameter", choice.diameter},
                {"ids", ids},            {"prongs", prongIds},
                {"seats", seatIds},      {"letters", letters},
                {"gold_showing", round3(gold)}, {"weak", weakTotal},
                {"summary", summary}};
    return model.commit(std::move(result));
}

}  // namespace gw::jewelry
