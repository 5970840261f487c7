// The jewelry family's dispatch: which names are its own, the automatic
// prongs step after stones are placed at the top level, the values every
// command shares, and the branch to each command.
#include "kernel/jewelry/jewelry_commands.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

#include "kernel/jewelry/common/cmd_steps.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

json listAt(const json& result, const char* key) {
    const auto list = result.is_object() ? result.find(key) : result.end();
    return list != result.end() && list->is_array() ? *list : json::array();
}

bool placedOnSurface(Model& model, const json& id) {
    if (!id.is_string()) return false;
    const ModelObject* object = model.component(id.get<std::string>());
    return object && !userString(&object->attributes, "vorlik.on").empty();
}

// Runs a top-level gem, gem_fit or gems_along_curve without prongs, then
// sets prongs on the stones it placed on metal and merges both into one
// undo step named after the command.
json placeWithProngs(Model& model, const std::string& name, const json& args) {
    const json prongsArg = args.is_object() && args.contains("prongs") ? args["prongs"] : json(true);
    const std::uint64_t mark = jewelry::undoMark(model);
    json placing = args.is_object() ? args : json::object();
    placing["command"] = name;
    placing["prongs"] = false;
    json result = model.command(placing);
    if (!gw::jewelry::stepOk(result)) return result;

    json ids = result.contains("ids") ? result["ids"] : json::array({result.value("id", std::string())});
    std::vector<std::string> kept;
    if (ids.is_array())
        for (const json& id : ids)
            if (placedOnSurface(model, id)) kept.push_back(id.get<std::string>());
    if (kept.empty()) return result;

    bool rows = false;
    if (name == "gems_along_curve" && kept.size() >= 2)
        rows = !prongsArg.is_object() || prongsArg.value("layout", json("row")) != json("field");
    json prongCommand{{"command", rows ? "row_prongs" : "reprong"}, {"ids", kept}};
    if (rows) {
        prongCommand["keep_order"] = true;
        for (const char* key : {"ends", "style"})
            if (args.contains(key)) prongCommand[key] = args[key];
    }
    if (prongsArg.is_object()) prongCommand["prongs"] = prongsArg;
    for (const char* key : {"gap_beads", "seats"})
        if (args.is_object() && args.contains(key)) prongCommand[key] = args[key];
    json prongResult = model.command(prongCommand);

    // Stones the first pass left unheld get one more plain re-prong.
    if (gw::jewelry::stepOk(prongResult) && prongResult.contains("not_held") && prongResult["not_held"].is_array() &&
        !prongResult["not_held"].empty()) {
        std::vector<std::string> retry;
        json left = json::array();
        for (const json& id : prongResult["not_held"]) {
            if (id.is_string() && std::find(kept.begin(), kept.end(), id.get<std::string>()) != kept.end())
                retry.push_back(id.get<std::string>());
            else
                left.push_back(id);
        }
        if (!retry.empty()) {
            json again = model.command(json{{"command", "reprong"}, {"ids", retry}});
            if (gw::jewelry::stepOk(again)) {
                for (const json& id : listAt(again, "not_held")) left.push_back(id);
                // The reply speaks for the row as it now stands: the summary's
                // last clause said which stones the first pass left loose.
                const auto summary = prongResult.find("summary");
                if (summary != prongResult.end() && summary->is_string()) {
                    std::string text = summary->get<std::string>();
                    const std::size_t clause = text.rfind("; ");
                    if (clause != std::string::npos) text.resize(clause);
                    const std::size_t beads = listAt(again, "prongs").size();
                    const long removedBeads = again.value("removed_prongs", 0L);
                    text += "; " + std::to_string(retry.size()) + " re-pronged (" + std::to_string(beads) +
                            " new beads, " + std::to_string(removedBeads) + " removed); " +
                            (left.empty() ? std::string("every stone held")
                                          : std::to_string(left.size()) + " not held");
                    *summary = text;
                }
                prongResult["not_held"] = std::move(left);
                const json gone = listAt(again, "removed");
                json beads = json::array();
                for (const json& id : listAt(prongResult, "prongs"))
                    if (std::find(gone.begin(), gone.end(), id) == gone.end()) beads.push_back(id);
                for (const json& id : listAt(again, "prongs")) beads.push_back(id);
                prongResult["prongs"] = std::move(beads);
                for (const char* key : {"added", "removed"}) {
                    json merged = listAt(prongResult, key);
                    for (const json& id : listAt(again, key)) merged.push_back(id);
                    prongResult[key] = std::move(merged);
                }
            }
        }
    }

    if (!gw::jewelry::stepOk(prongResult)) {
        const auto error = prongResult.is_object() ? prongResult.find("error") : prongResult.end();
        result["prongs"] = json{{"ok", false},
                                {"error", error != prongResult.end() && error->is_string() ? *error : json("")}};
        return result;
    }
    model.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", name}});
    result["prongs"] = prongResult;
    // The prong step's ids join the result's lists, each id listed once.
    std::set<std::string> listed;
    for (const char* key : {"added", "changed", "removed"})
        for (const json& id : listAt(result, key)) listed.insert(id.dump());
    for (const char* key : {"added", "changed", "removed"}) {
        json into = listAt(result, key);
        for (const json& id : listAt(prongResult, key))
            if (listed.insert(id.dump()).second) into.push_back(id);
        result[key] = std::move(into);
    }
    return result;
}

// Commands that lay out their work and answer without changing anything
// when asked for a dry run; the others are run and taken back.
bool hasOwnDryRun(const std::string& name) {
    static const std::set<std::string> own = {"gem",        "gem_fit",    "slide_stones", "resize_stones",
                                              "link_settings", "set_rows", "cup_row",      "production",
                                              "checks",     "_follow"};
    return own.count(name) > 0;
}

// Runs the command for real and takes its steps back, as a plan does: the
// answer is the command's own, with dry_run true; the model, its undo and
// redo history and its revision are as they were.
json runTakenBack(Model& model, const std::string& name, const json& args) {
    if (model.openTxn) throw CommandError("a dry run of " + name + " cannot run inside another command");
    json job = args.is_object() ? args : json::object();
    job["command"] = name;
    job["dry_run"] = false;
    // A row's dry run leaves out its prongs, as its real run would not.
    if (name == "gems_along_curve") job["prongs"] = false;
    const std::uint64_t revision = model.revision;
    const std::size_t depth = model.undoStack.size();
    std::deque<Model::Txn> redo = std::move(model.redoStack);
    model.redoStack.clear();
    json result = model.command(job);
    while (model.undoStack.size() > depth)
        if (!model.undo()) break;
    model.redoStack = std::move(redo);
    model.revision = revision;
    model.joinCache.reset();
    model.displayRevision = 0;
    if (!gw::jewelry::stepOk(result)) {
        const auto error = result.is_object() ? result.find("error") : result.end();
        throw CommandError(error != result.end() && error->is_string() ? error->get<std::string>() : result.dump());
    }
    result["dry_run"] = true;
    return result;
}

using Branch = json (*)(JewelryRun&);

struct Entry {
    const char* name;
    Branch run;
};

// The branches after the shared reads, in the dispatch's order.
const Entry kBranches[] = {
    {"gem", jewelry::gem},
    {"gems_along_curve", jewelry::gemsAlongCurve},
    {"set_rows", jewelry::setRows},
    {"gem_fit", jewelry::gemFit},
    {"slide_stones", jewelry::slideStones},
    {"resize_stones", jewelry::resizeStones},
    {"_follow", jewelry::follow},
    {"link_settings", jewelry::linkSettings},
    {"reprong", jewelry::reprong},
    {"pave", jewelry::pave},
    {"row_prongs", jewelry::rowProngs},
    {"prongs", jewelry::prongs},
    {"seats", jewelry::seats},
    {"head", jewelry::headOrBezel},
    {"bezel", jewelry::headOrBezel},
    {"bail", jewelry::bail},
    {"earring_post", jewelry::earring},
    {"earring_back", jewelry::earring},
    {"gallery", jewelry::gallery},
    {"channel", jewelry::channel},
    {"cup_row", jewelry::cupRow},
    {"set_stones", jewelry::setStones},
    {"shoulders", jewelry::shoulders},
    {"cathedral", jewelry::cathedral},
    {"cluster", jewelry::cluster},
    {"halo", jewelry::halo},
    {"ring_shank", jewelry::ringShank},
    {"production", jewelry::productionOrChecks},
    {"checks", jewelry::productionOrChecks},
};

}  // namespace

json jewelryCommand(Model& model, const std::string& name, const json& args, bool& handled) {
    const std::vector<std::string>& names = Model::jewelryCommandNames();
    handled = name == "_follow" || std::find(names.begin(), names.end(), name) != names.end();
    if (!handled) return nullptr;

    if ((name == "gem" || name == "gem_fit" || name == "gems_along_curve") && !model.openTxn && !model.previewing) {
        const bool dryRun = args.is_object() && cmd::flag(args, "dry_run", false);
        const bool noProngs = args.is_object() && args.contains("prongs") && args["prongs"] == json(false);
        if (!dryRun && !noProngs) return placeWithProngs(model, name, args);
    }

    JewelryRun run(model, args, name, JewelryRun::FirstReads{});
    if (name == "gem_info") return jewelry::gemInfo(run);
    if (name == "gem_cuts") return jewelry::gemCuts(run);
    if (name == "stones") return jewelry::stones(run);
    run.readPlacing();
    if (run.dryRun && !hasOwnDryRun(name)) return runTakenBack(model, name, run.args);
    for (const Entry& entry : kBranches)
        if (name == entry.name) return entry.run(run);
    throw CommandError("unknown jewelry command " + name);
}

void lendJewelryCommands() {
    static std::once_flag once;
    std::call_once(once, [] {
        lendJewelryHooks();
        ModelFamilies families = modelFamilies();
        families.jewelry = jewelryCommand;
        // The model asks whether a step may move stones only to run the
        // follow-up, so the question is lent with the command.
        families.stonesMayFollow = stonesMayFollow;
        lendModelFamilies(std::move(families));
    });
}

}  // namespace gw
