// The model command reference: its groups, rows, conventions and lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "apps/vorlik/model_commands.h"

namespace {

using nlohmann::json;
namespace commands = vorlik::commands;

using Names = std::vector<std::string>;

// The groups in order with their commands in order, as the reference must
// list them.
const std::vector<std::pair<std::string, Names>>& expected_groups() {
    // Built once and handed out by reference. The tests pick groups by position, 0 for Curves and
    // 6 for Jewelry, so a group added or moved here shifts those numbers as well as the totals of
    // 13 and 149.
    static const std::vector<std::pair<std::string, Names>> groups = {
        {"Curves",
         {"point", "line", "polyline", "rectangle", "circle", "arc", "ellipse", "polygon", "curve_through", "curve",
          "text", "trace_image"}},
        {"Solids", {"emboss",       "texture",       "relief",        "blob",      "polyhedron",    "hull",
                    "box",          "cylinder",      "cone",          "sphere",    "torus",         "stud",
                    "pipe",         "union",         "rim",           "difference", "intersection", "split_body",
                    "fillet_edges", "chamfer_edges", "shell",         "interlace", "carve",         "join_surfaces",
                    "cap_holes"}},
        {"Sculpt", {"sculpt", "sculpt_commands"}},
        {"Curve editing",
         {"control_points", "move_points", "insert_point", "remove_point", "offset", "fillet", "chamfer", "trim",
          "split", "extend", "curve_fit", "stroke", "join", "explode", "rebuild", "blend", "pull", "project",
          "curve_boolean", "reverse", "curve_points"}},
        {"Surfaces",
         {"extrude", "revolve", "rail_revolve", "loft", "sweep", "sweep_two_rails", "network_surface", "patch",
          "blend_surface", "offset_surface", "planar_surface"}},
        {"Transforms",
         {"move", "copy", "rotate", "scale", "mirror", "transform", "array_grid", "array_polar", "array_curve",
          "array_surface", "orient_on_surface"}},
        {"Jewelry", {"ring_size", "gem_cuts",     "gem",        "gems_along_curve", "set_rows",   "gem_fit",
                     "slide_stones", "resize_stones", "reprong", "row_prongs",    "link_settings", "pave",
                     "prongs",    "seats",        "head",       "bezel",            "shoulders",  "cathedral",
                     "cluster",   "halo",         "earring_post", "earring_back",   "bail",       "gallery",
                     "channel",   "cup_row",      "gem_info",   "stones",           "shank_branch", "ring_shank",
                     "production", "plan",        "set_stones", "checks"}},
        {"Deformers", {"bend", "twist", "taper", "flow", "cage_points", "cage_deform"}},
        {"Objects", {"delete", "hide", "show", "lock", "unlock", "set"}},
        {"Layers", {"layer_add", "layer_set", "layer_delete", "layers"}},
        {"Insert and export", {"insert_recipe", "import_mesh", "insert_file", "export_glb", "export_stl"}},
        {"Queries",
         {"list", "info", "report", "closest_point", "intersect", "measure", "clearance", "section", "thickness",
          "commands"}},
        {"History", {"history", "merge_undo"}},
    };
    return groups;
}

// Takes rows that are objects with a "command" field, as the reference and lookup give them; the
// index lists bare names and is read directly. at() throws on a row without the field, so a
// malformed row fails the test.
Names names_of(const json& rows) {
    Names out;
    for (const json& row : rows) out.push_back(row.at("command").get<std::string>());
    return out;
}

TEST(ModelCommands, IndexHasThirteenGroupsOf149Commands) {
    const json index = commands::index();
    // Stops the test on a wrong count, because the loop uses the same position in both lists and
    // would otherwise read past the end of the expected one.
    ASSERT_EQ(index.size(), 13u);
    std::size_t total = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        EXPECT_EQ(index[i]["group"], expected_groups()[i].first);
        EXPECT_EQ(index[i]["commands"].get<Names>(), expected_groups()[i].second) << expected_groups()[i].first;
        total += index[i]["commands"].size();
    }
    // The sum of the groups: 12 + 25 + 2 + 21 + 11 + 11 + 34 + 6 + 6 + 4 + 5 + 10 + 2 = 149. A new
    // command has to be added to its group above and to this total.
    EXPECT_EQ(total, 149u);
}

TEST(ModelCommands, EveryRowIsOneCommandWithFieldsAndResult) {
    std::set<std::string_view> seen;
    for (const commands::CommandRow& row : commands::command_rows()) {
        // insert() reports false in its second part when the name is already in the set, which is
        // how a repeated command is caught.
        EXPECT_TRUE(seen.insert(row.name).second) << row.name << " twice";
        // The arrow parts a command's fields from its result, so a row without one does not say
        // what the command returns.
        EXPECT_NE(row.parameters.find("→"), std::string_view::npos) << row.name;
    }
    EXPECT_EQ(seen.size(), 149u);
}

TEST(ModelCommands, QuotedRowsAreVerbatim) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"point", "at [x,y,z] (required). Optional layer, name → {id}"},
        {"circle",
         "center + radius (>0) (no diameter or 3-point form; use arc with points for 3 points). Optional plane {x,y} "
         "(normal = x×y; origin is the center), layer, name → {id}"},
        {"hide", "ids (required) → {} (changed)"},
        {"commands", "No fields → {ok, commands: [names]}"},
        {"history",
         "No fields → {ok, mark (number of the newest undo step; 0 if none), undo_depth, redo_depth, undo [names, "
         "newest first, up to 20], redo [...]}. Not an undo step"},
        {"merge_undo",
         "since (a mark from history, required); name (optional label). Merges every undo step made after that mark "
         "into one, so one undo reverses them all → {ok, merged (how many), name, mark}"},
        {"sculpt_commands", "The sculpt ops `sculpt` takes, with their parameters → {commands}"},
    };
    for (const auto& [name, text] : rows) {
        // Held in a variable so that the iterator found and the end it is compared with belong to
        // the same range.
        const auto rows_of = commands::command_rows();
        const auto row = std::ranges::find(rows_of, name, &commands::CommandRow::name);
        // Must stop the test when the name is missing, since the next line reads through the
        // iterator.
        ASSERT_NE(row, rows_of.end()) << name;
        EXPECT_EQ(row->parameters, text) << name;
    }
    // A name that is also a group ignoring case brings the whole group.
    EXPECT_EQ(names_of(commands::lookup({"history"})["commands"]), Names({"history", "merge_undo"}));
}

TEST(ModelCommands, ReferenceHoldsConventionsExampleAndGroups) {
    const json ref = commands::reference();
    ASSERT_EQ(ref.size(), 3u);
    Names topics;
    // The order of topics is checked too, which lets the lines below reach a text by its position:
    // "call" is 0 and "tolerance" is 10.
    for (const json& row : ref["conventions"]) topics.push_back(row["topic"].get<std::string>());
    EXPECT_EQ(topics, Names({"call", "result", "batch", "error", "units", "ids", "layer", "layer and name", "keep",
                             "plane", "tolerance", "follow", "deformers"}));
    EXPECT_EQ(ref["conventions"][10]["text"], "Curve editing takes tolerance in mm (default 0.001; join 0.01).");
    EXPECT_EQ(ref["conventions"][0]["text"],
              "{\"command\": \"<name>\", ...fields}. Every command that changes the model is one undo step and "
              "all-or-nothing: a failure leaves the model as it was.");

    // Both sides are compared as parsed JSON, so spacing and the order of fields within a command
    // do not matter, but the order of the four commands does.
    EXPECT_EQ(ref["example"], json::parse(R"([
        {"command": "circle", "center": [0, 0, 0], "radius": 4},
        {"command": "extrude", "ids": "<circle id>", "distance": 3},
        {"command": "box", "corner": [-2, -2, 0], "size": [8, 4, 2]},
        {"command": "union", "ids": ["<extrusion id>", "<box id>"]}])"));

    ASSERT_EQ(ref["groups"].size(), 13u);
    for (std::size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(ref["groups"][i]["group"], expected_groups()[i].first);
        EXPECT_EQ(names_of(ref["groups"][i]["commands"]), expected_groups()[i].second);
        // Two fields are enough here because the enclosing entry already names the group; rows
        // from lookup carry the group as a third.
        for (const json& row : ref["groups"][i]["commands"]) EXPECT_EQ(row.size(), 2u) << row.dump();
    }
}

TEST(ModelCommands, LookupCases) {
    const Names queries = {"list", "info", "report", "closest_point", "intersect",
                           "measure", "clearance", "section", "thickness", "commands"};
    struct Case {
        Names asked;
        Names found;
        Names unknown;  // empty: no `unknown` and no `index`
    };
    // Group names match in any case but command names only exactly, so "JEWELRY" is found and
    // "Circle" is not. Found rows come in table order and once each: "union", "circle", "union"
    // gives circle, then union. Unknown names keep the order and spelling asked, so "nope" and
    // "Nope" both appear.
    const std::vector<Case> cases = {
        {{"jewelry"}, expected_groups()[6].second, {}},
        {{"JEWELRY"}, expected_groups()[6].second, {}},
        {{"Circle"}, {}, {"Circle"}},
        {{"circle", "Curves"}, expected_groups()[0].second, {}},
        {{"queries"}, queries, {}},
        {{}, {}, {}},
        {{"union", "nope", "circle", "Nope", "union"}, {"circle", "union"}, {"nope", "Nope"}},
    };
    for (const Case& c : cases) {
        const json got = commands::lookup(c.asked);
        const std::string label = testing::PrintToString(c.asked);
        EXPECT_EQ(names_of(got["commands"]), c.found) << label;
        // The conventions come with every answer, even when nothing was asked for or nothing was
        // found.
        EXPECT_EQ(got["conventions"], commands::reference()["conventions"]) << label;
        if (c.unknown.empty()) {
            // Only "commands" and "conventions" may be present, so this also proves that "unknown"
            // and "index" are left out.
            EXPECT_EQ(got.size(), 2u) << label;
        } else {
            EXPECT_EQ(got["unknown"].get<Names>(), c.unknown) << label;
            // One unknown name is enough to bring the full index, even when other names in the
            // same request were found.
            EXPECT_EQ(got["index"], commands::index()) << label;
        }
    }
    // Jewelry is split in the table, and ring_size comes first because it stands ahead of the rest
    // of its group.
    const json ring_size = commands::lookup({"jewelry"})["commands"][0];
    EXPECT_EQ(ring_size["group"], "Jewelry");
    EXPECT_EQ(ring_size.size(), 3u);
}

TEST(ModelCommands, LookupKeepsTableOrderAcrossStretches) {
    // Every group asked at once gives the whole table in its own order,
    // where groups interleave.
    Names all_groups;
    for (const auto& [group, names] : expected_groups()) all_groups.push_back(group);
    const Names table = names_of(commands::lookup(all_groups)["commands"]);
    ASSERT_EQ(table.size(), 149u);
    // A name that is not in the table gives 149, the table's length, which matches none of the
    // positions below.
    const auto at = [&](const std::string& name) { return std::find(table.begin(), table.end(), name) - table.begin(); };
    EXPECT_EQ(at("point"), 0);
    EXPECT_EQ(at("emboss"), 12);
    // Solids is broken off after emboss, texture and relief at 12 to 14; the two sculpt commands
    // take 15 and 16, and Solids resumes with blob at 17.
    EXPECT_EQ(at("sculpt"), 15);
    EXPECT_EQ(at("blob"), 17);
    EXPECT_EQ(at("control_points"), 20);
    EXPECT_EQ(at("extrude"), 40);
    // Blob, polyhedron and hull end at 19, then 20 curve editing commands and 11 surface commands
    // fill 20 to 50, so the third stretch of Solids starts at 51.
    EXPECT_EQ(at("box"), 51);
    EXPECT_EQ(at("move"), 70);
    EXPECT_EQ(at("ring_size"), 81);
    // Ring_size stands alone at 81; the other 33 Jewelry commands wait until 114.
    EXPECT_EQ(at("bend"), 82);
    EXPECT_EQ(at("list"), 103);
    // The last curve editing command sits inside Queries, between closest_point at 106 and
    // intersect at 108.
    EXPECT_EQ(at("curve_points"), 107);
    EXPECT_EQ(at("intersect"), 108);
    EXPECT_EQ(at("gem_cuts"), 114);
    // Gem_cuts and the 32 Jewelry commands after it fill 114 to 146, which leaves the last two
    // places to History.
    EXPECT_EQ(at("history"), 147);
    EXPECT_EQ(at("merge_undo"), 148);
}

}  // namespace
