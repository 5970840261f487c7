// The dispatcher: the one place where a command's name decides what runs,
// the name lists of every family, the lent family slots, and the history
// commands.
#include <algorithm>
#include <unordered_set>

#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw {

using nlohmann::json;

namespace {

// Routes a command name to the code that runs it and keeps the undo history readable and
// mergeable. Families are lent into one set of slots shared by all models in the process, held in
// a local static so that it exists at first use. Model::runCommand asks the modeling and deform
// families first, then the model's own groups and the history commands, then the curve, image,
// jewelry and analysis families, and the first taker answers. A name that nobody takes throws, so
// callers need a catch such as the command envelope has.
ModelFamilies& lent() {
    static ModelFamilies families;
    return families;
}

// Throws in place of returning, so code after a call to it is not reached; the command envelope
// turns the exception into an error result.
[[noreturn]] void notBuilt(const std::string& name) {
    throw cmd::CommandError("command '" + name + "' is not built yet");
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Being in this list is what sends a name to drawCommand; a new drawing command needs an entry
// here as well as in ownCommandNames(), which only advertises it.
const std::vector<std::string>& drawingNames() {
    static const std::vector<std::string> names = {"point",   "line",    "polyline", "rectangle",     "circle",
                                                   "arc",     "ellipse", "polygon",  "curve_through", "curve"};
    return names;
}

const std::vector<std::string>& transformNames() {
    static const std::vector<std::string> names = {"move", "copy", "rotate", "scale", "mirror", "transform"};
    return names;
}

const std::vector<std::string>& objectNames() {
    static const std::vector<std::string> names = {"delete", "hide", "show", "lock", "unlock", "set", "list", "info"};
    return names;
}

const std::vector<std::string>& layerNames() {
    static const std::vector<std::string> names = {"layer_add", "layer_set", "layer_delete", "layers"};
    return names;
}

// The model's own commands that later work adds; until then they answer
// "not built yet" rather than "unknown".
const std::vector<std::string>& laterOwnNames() {
    static const std::vector<std::string> names = {"insert_recipe", "insert_file", "import_mesh", "export_stl",
                                                   "export_glb", "report"};
    return names;
}

// Consulted only while the curve slot is empty, to tell a command that is not built from an
// unknown one. Once a family is lent, the family itself decides which names it takes.
const std::vector<std::string>& curveNames() {
    static const std::vector<std::string> names = {
        "control_points", "move_points", "insert_point", "remove_point", "offset",       "fillet",
        "chamfer",        "trim",        "split",        "extend",       "join",         "explode",
        "rebuild",        "blend",       "project",      "text",         "curve_boolean", "curve_fit",
        "stroke",         "array_grid",  "array_polar",  "reverse",      "closest_point", "intersect",
        "curve_points"};
    return names;
}

const std::vector<std::string>& imageNames() {
    static const std::vector<std::string> names = {"trace_image", "relief", "blob",  "polyhedron",
                                                   "hull",        "emboss", "texture"};
    return names;
}

// A lent family's answer; an empty slot answers "not built yet" for the
// names its family owns and lets the others pass.
bool tryFamily(const ModelFamilies::Family& family, const std::vector<std::string>& names, Model& model,
               const std::string& name, const json& args, json& result) {
    // Throwing here stops the search at once, so a name on the list of an empty family does not
    // drop through to the final "unknown command".
    if (!family) {
        if (listed(names, name)) notBuilt(name);
        return false;
    }
    bool handled = false;
    json answer = family(model, name, args, handled);
    // An answer counts only if the family set the flag; otherwise it is thrown away, the caller's
    // result stays untouched and the next family is asked.
    if (!handled) return false;
    result = std::move(answer);
    return true;
}

}  // namespace

// Replaces the whole set, so a slot left empty in the argument is empty afterwards even if it was
// filled before.
void lendModelFamilies(ModelFamilies families) { lent() = std::move(families); }

// Returns a reference to the live slots, so a set lent later shows through it.
const ModelFamilies& modelFamilies() { return lent(); }

// The answer to "commands" before the envelope adds the other families. Listing a name here does
// not route it; that is done by the group lists and tests in runCommand.
const std::vector<std::string>& Model::ownCommandNames() {
    static const std::vector<std::string> names = {
        "point",         "line",         "polyline",   "rectangle",  "circle",       "arc",
        "ellipse",       "polygon",      "curve_through", "curve",   "move",         "copy",
        "rotate",        "scale",        "mirror",     "transform",  "delete",       "hide",
        "show",          "lock",         "unlock",     "set",        "layer_add",    "layer_set",
        "layer_delete",  "insert_recipe", "insert_file", "import_mesh", "export_stl", "export_glb",
        "list",          "info",         "layers",     "report",     "control_points", "move_points",
        "insert_point",  "remove_point", "offset",     "fillet",     "chamfer",      "trim",
        "split",         "extend",       "join",       "explode",    "rebuild",      "blend",
        "project",       "text",         "trace_image", "relief",    "blob",         "polyhedron",
        "hull",          "curve_boolean", "curve_fit", "stroke",     "array_grid",   "array_polar",
        "reverse",       "closest_point", "intersect", "curve_points"};
    return names;
}

// Serves two ends: the envelope adds these names to "commands", and runCommand uses them to answer
// "not built yet" while no modeling family is lent.
const std::vector<std::string>& Model::modelingCommandNames() {
    static const std::vector<std::string> names = {
        "extrude", "revolve",    "rail_revolve", "loft",          "sweep",         "sweep_two_rails", "network_surface",
        "patch",   "blend_surface", "offset_surface", "planar_surface", "box",     "cylinder",        "cone",
        "sphere",  "torus",      "pipe",         "union",         "rim",           "difference",      "intersection",
        "split_body", "fillet_edges", "chamfer_edges", "shell",   "cap_holes",     "join_surfaces",   "measure",
        "carve",   "stud",       "interlace",    "shank_branch",  "pull"};
    return names;
}

const std::vector<std::string>& Model::jewelryCommandNames() {
    static const std::vector<std::string> names = {
        "gem_cuts",   "gem_info",     "gem",       "gems_along_curve", "gem_fit",     "slide_stones", "resize_stones",
        "reprong",    "pave",         "prongs",    "seats",            "head",        "bezel",        "halo",
        "stones",     "ring_shank",   "production", "checks",          "bail",        "gallery",      "channel",
        "cup_row",    "link_settings", "row_prongs", "earring_post",   "earring_back", "cluster",     "cathedral",
        "shoulders",  "set_stones",   "set_rows"};
    return names;
}

const std::vector<std::string>& Model::deformCommandNames() {
    static const std::vector<std::string> names = {"array_curve", "array_surface", "orient_on_surface", "flow",
                                                   "bend",        "twist",         "taper",             "cage_points",
                                                   "cage_deform", "ring_size"};
    return names;
}

const std::vector<std::string>& Model::analysisCommandNames() {
    static const std::vector<std::string> names = {"clearance", "section", "thickness"};
    return names;
}

// The order of the tests is the precedence: a name claimed by the modeling or deform family does
// not reach the model's own commands, and one claimed by those does not reach the later families.
json Model::runCommand(const std::string& name, const json& args) {
    const ModelFamilies& f = lent();
    // Both slots must be filled for the family to be used. With either one missing, the name list
    // decides instead, and its names end in notBuilt.
    if (f.isModeling && f.runModeling) {
        if (f.isModeling(name)) return f.runModeling(*this, name, args);
    } else if (listed(modelingCommandNames(), name)) {
        notBuilt(name);
    }
    json result;
    if (tryFamily(f.deform, deformCommandNames(), *this, name, args, result)) return result;
    if (listed(drawingNames(), name)) return drawCommand(name, args);
    if (listed(transformNames(), name)) return transformCommand(name, args);
    if (listed(objectNames(), name)) return objectCommand(name, args);
    if (listed(layerNames(), name)) return layerCommand(name, args);
    bool handled = false;
    // A separate flag is needed because the JSON null returned for other names is itself a valid
    // value.
    result = historyCommand(name, args, handled);
    if (handled) return result;
    if (name == "import_mesh") return importMesh(args);
    if (name == "insert_recipe") return insertRecipe(args);
    if (name == "insert_file") {
        if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
            throw cmd::CommandError("missing 'path'");
        return insertFile(args["path"].get<std::string>());
    }
    if (name == "export_stl" || name == "export_glb" || name == "report") return exportCommand(name, args);
    if (listed(laterOwnNames(), name)) notBuilt(name);
    if (name == "commands") return json{{"ok", true}, {"commands", ownCommandNames()}};
    if (tryFamily(f.curve, curveNames(), *this, name, args, result)) return result;
    if (tryFamily(f.image, imageNames(), *this, name, args, result)) return result;
    if (tryFamily(f.jewelry, jewelryCommandNames(), *this, name, args, result)) return result;
    if (tryFamily(f.analysis, analysisCommandNames(), *this, name, args, result)) return result;
    throw cmd::CommandError("unknown command '" + name + "' (\"commands\" lists them)");
}

// --- history ----------------------------------------------------------------

json Model::historyCommand(const std::string& name, const json& args, bool& handled) {
    // Answers "history" and "merge_undo". The two work as a pair: a caller notes the mark, runs
    // several commands, then merges everything newer than that mark into one undo step.
    handled = false;
    if (name == "history") {
        handled = true;
        json undo = json::array(), redo = json::array();
        // Labels run from the newest step back and stop at 20, while the depths below count the
        // full stacks.
        for (auto it = undoStack.rbegin(); it != undoStack.rend() && undo.size() < 20; ++it) undo.push_back(it->label);
        for (auto it = redoStack.rbegin(); it != redoStack.rend() && redo.size() < 20; ++it) redo.push_back(it->label);
        return json{{"ok", true},
                    {"mark", undoStack.empty() ? 0 : undoStack.back().step},
                    {"undo_depth", undoStack.size()},
                    {"redo_depth", redoStack.size()},
                    {"undo", undo},
                    {"redo", redo}};
    }
    if (name != "merge_undo") return nullptr;
    handled = true;
    const auto since = args.is_object() ? args.find("since") : args.end();
    // The object test comes first, so the iterator is read only when it came from a search in an
    // object and found something. JSON can hold a whole number as signed or unsigned, and both are
    // taken; -1, 2.0 and "3" are refused.
    const bool valid = args.is_object() && since != args.end() &&
                       (since->is_number_unsigned() || (since->is_number_integer() && since->get<std::int64_t>() >= 0));
    if (!valid)
        throw cmd::CommandError(
            "'since' must be the mark from an earlier \"history\" command (a whole number \u2265 0)");
    const std::uint64_t mark = since->is_number_unsigned() ? since->get<std::uint64_t>()
                                                           : std::uint64_t(since->get<std::int64_t>());
    std::string label;
    if (args.contains("name")) {
        if (!args["name"].is_string()) throw cmd::CommandError("'name' must be text");
        label = args["name"].get<std::string>();
    }
    std::size_t k = 0;
    // Counts from the newest step down and stops at the first one not above the mark, which relies
    // on step numbers rising towards the top. With steps 3, 4, 5, 6 and a mark of 4, k is 2.
    for (auto it = undoStack.rbegin(); it != undoStack.rend() && it->step > mark; ++it) ++k;
    // Nothing newer than the mark is a success with zero merged, not an error.
    if (k == 0) return json{{"ok", true}, {"merged", 0}};
    // A single step needs no merging; it is renamed if a name was given and otherwise left as it
    // is.
    if (k == 1) {
        if (!label.empty()) undoStack.back().label = label;
        return json{{"ok", true}, {"merged", 1}, {"name", undoStack.back().label}, {"mark", undoStack.back().step}};
    }
    // The oldest step takes the later ones in, so merging costs what the
    // later steps hold, not what the merged step has gathered: merging after
    // every command of a long batch stays linear. Steps on the undo stack
    // keep no after images (commit leaves them empty and redo moves them back
    // into the model), so every id touched is listed with an empty image and
    // undo takes the object as the model holds it. A merged step keeps the
    // set of ids it touched for the next merge into it.
    const std::size_t first = undoStack.size() - k;
    expandSwaps(first);
    // Moves the step out and leaves an emptied slot on the stack until the erase below removes it.
    Txn merged = std::move(undoStack[first]);
    if (!label.empty()) merged.label = label;
    // Filled only on a step's first merge. Later merges find the set ready and skip this pass,
    // which is what keeps repeated merging cheap.
    if (merged.known.empty()) {
        for (const Saved& b : merged.before) merged.known.insert(b.id);
        for (Saved& a : merged.after) {
            merged.known.insert(a.id);
            a.object.reset();
        }
    }
    // Goes from older to newer, so the first image found for an id is its state before the whole
    // merge. If the oldest step moved A and the next moved A and B, A keeps the image from the
    // oldest and B gets the one from the next.
    for (std::size_t i = first + 1; i < undoStack.size(); ++i) {
        Txn& step = undoStack[i];
        for (Saved& b : step.before)
            if (merged.known.insert(b.id).second) {
                merged.after.push_back(Saved{b.id, nullptr});
                merged.before.push_back(std::move(b));
            }
        // Reaches ids that the step has only in its after list; they are listed without a before
        // image.
        for (const Saved& a : step.after)
            if (merged.known.insert(a.id).second) merged.after.push_back(Saved{a.id, nullptr});
        // The same rule for layers: the earliest snapshot wins, and an empty one means there is
        // none yet to go back to.
        if (merged.layersBefore.empty() && !step.layersBefore.empty())
            merged.layersBefore = std::move(step.layersBefore);
        merged.definitionIds.insert(merged.definitionIds.end(), step.definitionIds.begin(), step.definitionIds.end());
        merged.memberIds.insert(merged.memberIds.end(), step.memberIds.begin(), step.memberIds.end());
    }
    // Takes the newest step's number, so the numbers on the stack still rise and a mark taken
    // before the merge still finds this step above it. The end values for layer and metal also
    // come from the newest step, and all three must be read before the erase.
    merged.step = undoStack.back().step;
    merged.layerAfter = undoStack.back().layerAfter;
    merged.metalAfter = undoStack.back().metalAfter;
    merged.bytes = heldBytes(merged);
    // The model now stands as the newest step left it, so its present layers are the state after
    // the merged step.
    if (!merged.layersBefore.empty()) merged.layersAfter = layerSnapshot();
    // Removes all k steps, the emptied slot among them, before the one merged step goes on: four
    // steps with k = 2 become three. The answer's mark is then that step's number, ready for the
    // next "since".
    undoStack.erase(undoStack.begin() + std::ptrdiff_t(first), undoStack.end());
    undoStack.push_back(std::move(merged));
    return json{{"ok", true}, {"merged", k}, {"name", undoStack.back().label}, {"mark", undoStack.back().step}};
}

}  // namespace gw
