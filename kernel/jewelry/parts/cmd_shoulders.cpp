// shoulders: the metal that carries a ring's head down onto its band. The
// band is measured, a body is built between a bottom and a top height
// (straight, or a neck lofted from the band up to the head's outline), the
// finger hole is cut from it and it is joined to the band; on request the
// sides are paved. Every step is a model command of its own; the whole
// command ends as one undo step named "Shoulders", and a failure takes back
// the steps it had taken.
#include "kernel/jewelry/parts/cmd_shoulders.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "kernel/jewelry/common/cmd_steps.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/parts/part_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/threedm/model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Drives the command through one Shoulders object whose fields every stage reads and fills. The
// model is asked for the ring's size and a section of the band, missing arguments get defaults
// derived from those answers, and the ranges are checked before the undo mark is taken. After the
// mark the body, the finger hole, the join and the paving run in that order inside one try block,
// each handing its ids on to the next. Sub-commands sent through step() leave their ids behind,
// from which the final report is drawn up.
double hundredths(double v) { return std::round(v * 100) / 100; }

// Folds the steps made since the mark into one and takes that step back.
void takeBackSince(Model& model, std::uint64_t mark) {
    // Folding first means a single undo is enough, however many steps had run.
    model.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", "Shoulders"}});
    // With no step past the mark there is nothing of the command's to undo, and an undo here would
    // take back whatever the user did before it.
    if (gw::jewelry::undoMark(model) > mark) model.undo();
}

// The ids the command's steps added, changed and removed, taken together:
// what a step added and a later one removed is in none of the lists.
void reportChanges(const Model& model, const std::vector<std::string>& touched,
                   const std::set<std::string>& addedByUs, json& result) {
    // The lists go by what the model holds now, not by what each step said: an older id that one
    // step removed but that is present at the end counts as changed.
    json added = json::array(), changed = json::array(), removed = json::array();
    std::set<std::string> listed;
    for (const std::string& id : touched) {
        // Several steps may report the same id; only its first appearance is listed, which also
        // keeps the order of the steps.
        if (!listed.insert(id).second) continue;
        const bool there = model.component(id) != nullptr;
        if (addedByUs.count(id)) {
            if (there) added.push_back(id);
        } else {
            (there ? changed : removed).push_back(id);
        }
    }
    result["added"] = std::move(added);
    result["changed"] = std::move(changed);
    result["removed"] = std::move(removed);
}

}  // namespace

// With several pieces in `ids` none is singled out and the result's own `id` is used; with neither
// key the answer is an empty string. A result that is no JSON object makes value() throw.
std::string resultId(const json& result) {
    const auto ids = result.find("ids");
    if (ids != result.end() && ids->is_array() && ids->size() == 1 && (*ids)[0].is_string())
        return (*ids)[0].get<std::string>();
    return result.value("id", std::string());
}

// Differs from resultId only for lists of two or more: for ids [a, b] this gives a, where resultId
// gives the `id` entry.
std::string firstId(const json& result) {
    const auto ids = result.find("ids");
    if (ids != result.end() && ids->is_array() && !ids->empty() && (*ids)[0].is_string())
        return (*ids)[0].get<std::string>();
    return result.value("id", std::string());
}

// Only references are bound here, so the run and its arguments must outlive this object.
Shoulders::Shoulders(JewelryRun& r) : run(r), model(r.model), args(r.args) {}

json Shoulders::step(json request, const std::string& stepName) {
    json result = model.command(request);
    // Ids are noted before the result is judged, so steps without a name are tracked as well.
    if (result.is_object())
        for (const char* key : {"added", "changed", "removed"}) {
            const auto list = result.find(key);
            if (list == result.end() || !list->is_array()) continue;
            for (const json& id : *list) {
                if (!id.is_string()) continue;
                touched.push_back(id.get<std::string>());
                // Of the three keys only "added" begins with an a.
                if (key[0] == 'a') addedByUs.insert(id.get<std::string>());
            }
        }
    // A step without a name is never checked: its failure comes back to the caller as an ordinary
    // result.
    if (stepName.empty()) return result;
    const bool ok = result.is_object() && result.value("ok", false) == true;
    // Only the first mesh step is kept, since later ones may be on meshes merely because of it.
    if (ok && firstMeshStep.empty() && result.value("mesh", false) == true) {
        firstMeshStep = stepName;
        firstMeshNote = result.value("note", std::string());
    }
    // The origin is added to the error before the check below gets the result. If "the block" fell
    // back to meshes and "the finger hole" then fails, the message names both.
    if (!ok && !firstMeshStep.empty() && result.is_object() && result.contains("error") && result["error"].is_string())
        result["error"] = result["error"].get<std::string>() + " (from \"" + firstMeshStep +
                          "\" on the pieces were closed meshes: " + firstMeshNote + ")";
    checkShouldersStep(result, stepName);
    return result;
}

json shoulders(JewelryRun& run) {
    Shoulders job(run);
    Model& model = run.model;
    const json& args = run.args;
    // A missing key and a value that is not a string both read as empty, so such a `head` means no
    // head at all.
    auto textOf = [&](const char* key) {
        const auto it = args.find(key);
        return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
    };

    // 1. The band and the head.
    job.bandId = textOf("shank");
    if (job.bandId.empty() || !model.component(job.bandId)) throw CommandError("'shank': the band's id");
    job.headId = textOf("head");
    if (!job.headId.empty()) {
        const ModelObject* head = model.component(job.headId);
        if (head && head->geometry) job.headBox = head->geometry->boundingBox();
        if (!head || !head->geometry || !job.headBox.isValid()) throw CommandError("'head': no object " + job.headId);
        job.hasHead = true;
    }

    // 2. The band's size.
    const json size = model.command(json{{"command", "ring_size"}});
    // When the answer is no object, `error` is set to end(), so the comparison below stays valid
    // and the message just ends without a reason.
    if (!(size.is_object() && size.value("ok", false) == true)) {
        const auto error = size.is_object() ? size.find("error") : size.end();
        throw CommandError("shoulders: the band's size could not be read: " +
                           (error != size.end() && error->is_string() ? error->get<std::string>() : std::string()));
    }
    // The command works with radii: an inner diameter of 17.3 gives 8.65.
    job.innerRadius = size.contains("inner_diameter") && size["inner_diameter"].is_number()
                          ? size["inner_diameter"].get<double>() / 2
                          : 0;

    // 3. The band cut at the shoulders' foot.
    job.bottomZ = cmd::num(args, "bottom_z", 0);
    {
        // A section that fails is not an error. Band width and outer x then stay 0, and the
        // defaults further down fall back to fixed sizes.
        const json section = model.command(json{{"command", "section"}, {"z", job.bottomZ + 0.02}, {"ids", {job.bandId}}});
        if (section.is_object() && section.value("ok", false) == true && section.contains("loops") &&
            section["loops"].is_array())
            for (const json& loop : section["loops"]) {
                if (!loop.is_object() || !loop.contains("box") || !loop["box"].is_object()) continue;
                const json& box = loop["box"];
                if (!box.contains("max") || !box.contains("min") || !box["max"].is_array() ||
                    !box["min"].is_array() || box["max"].size() < 2 || box["min"].size() < 2)
                    continue;
                if (!box["max"][0].is_number() || !box["max"][1].is_number() || !box["min"][1].is_number()) continue;
                const double maxX = box["max"][0].get<double>();
                // The band is cut on both sides of the finger; loops that do not reach past x 0.5
                // are dropped, and the widest and outermost of the rest count.
                if (!(maxX > 0.5)) continue;
                job.bandWidth = std::max(job.bandWidth, box["max"][1].get<double>() - box["min"][1].get<double>());
                job.bandOuterX = std::max(job.bandOuterX, maxX);
            }
    }

    // 4. The measures.
    job.wallTopGiven = args.contains("wall_top");
    if (job.wallTopGiven) job.wallTop = cmd::num(args, "wall_top", 0);
    const BoundingBox& hb = job.headBox;
    // A head is much narrower across the finger than the band is: its half
    // width alone would put the side faces inside the finger hole, so the
    // band's own half width (or a width clear of the hole) is the least.
    const double bandHalf = job.bandOuterX > job.innerRadius + 0.6 ? job.bandOuterX : job.innerRadius + 2;
    // With an inner radius of 8.65, a band reaching x 10.35 and a head 6.5 wide, the head alone
    // would give 3.05, so 10.35 is used.
    job.halfWidth = cmd::num(args, "half_width",
                             job.hasHead          ? std::max((hb.max.x - hb.min.x) / 2 - 0.2, bandHalf)
                             : job.bandOuterX > 0 ? job.bandOuterX
                                                  : job.innerRadius + 2);
    // The body reaches 0.3 mm up past the head's lowest point. Without a head, a wall_top of 14
    // gives 11, and with neither, a radius of 8.65 gives 10.15.
    job.topZ = cmd::num(args, "top_z",
                        job.hasHead        ? hb.min.z + 0.3
                        : job.wallTopGiven ? std::max(job.innerRadius, job.wallTop - 3)
                                           : job.innerRadius + 1.5);
    job.topWidth = cmd::num(args, "top_width", job.hasHead ? 0.8 * (hb.max.y - hb.min.y) : 12);
    // A measured width of 1 mm or less counts as no measurement. The top's default does not look
    // at this one, so a short head can give a top narrower than the band, which the range check
    // refuses.
    job.bottomWidth = cmd::num(args, "bottom_width", job.bandWidth > 1 ? job.bandWidth : 8);
    // Falls back on halfWidth, so it has to come after it.
    job.bottomHalfWidth =
        cmd::num(args, "bottom_half_width", job.bandOuterX > job.innerRadius ? job.bandOuterX : job.halfWidth);
    job.topCenter = cmd::num(args, "top_center", job.hasHead ? (hb.min.y + hb.max.y) / 2 : 0);
    job.curveGiven = args.contains("curve");
    job.curve = cmd::num(args, "curve", 1.6);
    // Giving `curve` alone is enough to choose the power profile. The straight body below uses
    // `curve` whichever profile is named.
    const std::string profile = text(args, "profile", job.curveGiven ? "power" : "arc");
    if (profile != "arc" && profile != "power") throw CommandError("'profile' is arc or power");
    job.arc = profile == "arc";

    // 5. The ranges.
    if (!(job.halfWidth > job.innerRadius + 0.6))
        throw CommandError("the faces' half width " + fmt2(job.halfWidth) + " must clear the finger hole (" +
                           fmt2(job.innerRadius) + ") by 0.6 mm: give a larger 'half_width'");
    // The ranges are written as negated conditions so that a NaN, which fails every comparison, is
    // refused too.
    if (!(job.topZ > job.bottomZ + 1)) throw CommandError("'top_z' must be above 'bottom_z'");
    if (job.wallTopGiven && !(job.wallTop >= job.topZ + 1))
        throw CommandError("'wall_top' must be at least 1 mm above 'top_z' (" + fmt2(job.topZ) + ")");
    if (!(job.bottomWidth >= 1 && job.topWidth >= job.bottomWidth))
        throw CommandError("'bottom_width' at least 1 mm and no wider than 'top_width'");
    if (!(job.curve >= 0.5 && job.curve <= 4)) throw CommandError("'curve' must be 0.5 to 4");

    // 6. Paving and the hollow.
    const auto paveIt = args.find("pave");
    const bool paveGiven = paveIt != args.end();
    job.planMode = paveGiven && paveIt->is_object() && paveIt->contains("plan") && (*paveIt)["plan"] == json(true);
    // Any value but false turns paving on, an empty object included. Paving also turns the default
    // of `join` off.
    job.paving = paveGiven && *paveIt != json(false);
    job.readHollow();
    const bool join = cmd::flag(args, "join", !job.paving);
    const bool joinHead = cmd::flag(args, "join_head", false);

    // 7. The mark the command folds its steps to.
    job.mark = gw::jewelry::undoMark(model);
    json result;
    try {
        // 8. The body.
        const bool necked = !textOf("outline").empty();
        // The necked stage leaves its id in bodyId; wrapping it as `block` lets the finger hole
        // read both kinds of body the same way.
        if (necked) {
            job.buildNeckedBody();
            job.block = json{{"id", job.bodyId}};
        } else {
            json points = json::array();
            // t runs from the foot (0) to the top (1) and s picks the side. For widths 2.5 and 5.6
            // and curve 1.6, halfway up the width is 2.5 + 3.1 * 0.33 = 3.52, so y is 1.76 on each
            // side. The shift to the top's centre grows evenly with t.
            auto profilePoint = [&](double t, double s) {
                const double y =
                    s * 0.5 * (job.bottomWidth + (job.topWidth - job.bottomWidth) * std::pow(t, job.curve)) +
                    t * job.topCenter;
                return json::array({-job.halfWidth, y, job.bottomZ + t * (job.topZ - job.bottomZ)});
            };
            // Eleven points go up one side and eleven come down the other; the closing segment
            // makes the foot's edge.
            for (int i = 0; i <= 10; ++i) points.push_back(profilePoint(i / 10.0, 1));
            for (int i = 10; i >= 0; --i) points.push_back(profilePoint(i / 10.0, -1));
            const json outline =
                job.step(json{{"command", "polyline"}, {"points", points}, {"closed", true}}, "the outline");
            const std::string outlineId = outline.value("id", std::string());
            // The outline lies at x = -halfWidth, so twice that distance along x centres the block
            // on the finger.
            job.block = job.step(json{{"command", "extrude"},
                                      {"ids", {outlineId}},
                                      {"direction", {1, 0, 0}},
                                      {"distance", 2 * job.halfWidth},
                                      {"cap", true}},
                                 "the block");
            // The curve was only needed for the extrusion. Deleting it through step() keeps it out
            // of the final report.
            job.step(json{{"command", "delete"}, {"ids", {outlineId}}});
        }

        // 9. The finger hole.
        const json finger = job.step(json{{"command", "cylinder"},
                                          {"center", {0, -40, 0}},
                                          {"radius", job.innerRadius},
                                          {"height", 80},
                                          {"axis", {0, 1, 0}}},
                                     "the finger");
        const json cut = job.step(json{{"command", "difference"},
                                       {"ids", {job.block.value("id", std::string())}},
                                       {"cutters", {finger.value("id", std::string())}}},
                                  "the finger hole");
        // The cut may leave more than one piece. fingerIds holds them all for the steps below,
        // while pieceId names a single object for the result.
        job.pieceId = resultId(cut);
        job.fingerIds = cut.contains("ids") && cut["ids"].is_array() ? cut["ids"] : json::array();
        // Windows are cut from the pieces the finger hole left, and both ids are read afresh
        // because the earlier ones may no longer hold.
        if (!job.windowCutters.empty()) {
            const json windows = job.step(
                json{{"command", "difference"}, {"ids", job.fingerIds}, {"cutters", job.windowCutters}},
                "the liner's windows");
            job.pieceId = resultId(windows);
            job.fingerIds = windows.contains("ids") && windows["ids"].is_array() ? windows["ids"] : json::array();
        }

        // 10. Joining.
        if (join) {
            // The band goes first, then every piece, then the head if asked for. fingerIds is not
            // updated after the union; pieceId is what names the joined metal.
            json ids = json::array({job.bandId});
            for (const json& id : job.fingerIds) ids.push_back(id);
            if (joinHead && job.hasHead) ids.push_back(job.headId);
            const json joined = job.step(json{{"command", "union"}, {"ids", ids}}, "joining them to the band");
            job.pieceId = joined.value("id", std::string());
        } else {
            job.step(json{{"command", "set"}, {"ids", job.fingerIds}, {"name", "Shoulders"}, {"layer", "Metal"}});
        }

        // 11. The result.
        result = json{{"command", "shoulders"},
                      {"id", job.pieceId},
                      {"half_width", hundredths(job.halfWidth)},
                      {"top_z", hundredths(job.topZ)},
                      {"top_width", hundredths(job.topWidth)},
                      {"bottom_width", hundredths(job.bottomWidth)},
                      {"bottom_half_width", hundredths(job.bottomHalfWidth)},
                      {"bottom_z", job.bottomZ}};
        if (job.wallTopGiven) result["wall_top"] = job.wallTop;
        if (job.bandTrimmed) result["band"] = job.bandId;
        if (job.hollowFromZ > 0) result["hollow_from_z"] = hundredths(job.hollowFromZ);
        // -1 stands for no count, so a liner with 0 windows is still reported.
        if (job.linerWindows >= 0) result["liner_windows"] = job.linerWindows;

        // 12. Paving.
        if (paveGiven && paveIt->is_object()) {
            // A wrong layout is found only after the body is built; the catch below then takes the
            // body back.
            const std::string layout = text(*paveIt, "layout", "rows");
            if (layout != "rows" && layout != "field")
                throw CommandError("pave layout is rows (the default: rows round the sides, as setters lay them) or field");
        }
        if (job.paving) result["paved"] = job.pave();
    } catch (...) {
        // Catches everything, JSON type errors included, so that no half-built shoulders stay in
        // the model, and passes the error on unchanged.
        takeBackSince(model, job.mark);
        throw;
    }

    // 13. One undo step.
    model.command(json{{"command", "merge_undo"}, {"since", job.mark}, {"name", "Shoulders"}});
    result["ok"] = true;
    // Comes after the last step, because it asks the model which ids still exist.
    reportChanges(model, job.touched, job.addedByUs, result);
    result["summary"] = "Shoulders " + fmt2(2 * job.halfWidth) + " mm across, from z " + fmt2(job.bottomZ) +
                        " to " + fmt2(job.topZ);
    return result;
}

}  // namespace gw::jewelry
