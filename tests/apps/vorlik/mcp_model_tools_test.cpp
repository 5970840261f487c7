/*
 * Drives the model tools by calling Server::model_tool in process with a tool name and JSON
 * arguments, then checks the answer, the files written and the session map. Answers carry a
 * content list of texts and pictures: value_of parses the first text as JSON, while texts and
 * images summarise the whole list. Each test builds its own Server, so sessions start empty, and
 * calls that name no session share "default". Calls within a test build on the same model, so
 * their order matters. Checks that need a drawn picture are skipped where rendering is
 * unavailable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "apps/vorlik/mcp_budget.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_files.h"
#include "apps/vorlik/mcp_server.h"
#include "tests/apps/vorlik/run_program.h"

namespace vorlik::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Kept as JSON text because it is used both as the contents of a recipe file and as an inline
// recipe argument. The tier finds its outline through profile "d", the id of the circle before it.
const char* const kDiscRecipe =
    R"({"name": "disc", "metal": "silver_925", "ops": [{"id": "d", "op": "shape", "type": "circle", "width": 10},
        {"id": "t", "op": "tier", "profile": "d", "thickness": 1.0}]})";

json point(double x) { return json{{"command", "point"}, {"at", {x, 0, 0}}}; }

// The value a JSON result holds.
json value_of(const json& result) { return json::parse(result["content"][0]["text"].get<std::string>()); }

// Each text ends in "|", so comparing the whole string also proves how many text items there were.
// Refusals such as "path required" are plain sentences on which value_of would throw, so they are
// compared through this instead.
std::string texts(const json& result) {
    std::string all;
    for (const json& item : result["content"])
        if (item["type"] == "text") all += item["text"].get<std::string>() + "|";
    return all;
}

// The comparison adds 1 for a picture and 0 for anything else.
std::size_t images(const json& result) {
    std::size_t n = 0;
    for (const json& item : result["content"]) n += item["type"] == "image";
    return n;
}

class McpModelTools : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vorlik_test::makeTempFolder("vorlik_mcp_model");
        // With an empty dir_, dir_ / "x" would be a path relative to the working directory. A
        // fatal failure in SetUp keeps the test body from running at all.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// A session comes into being when a tool needs a model. Listing the command names needs none, so
// even an explicit session "x" leaves the map empty.
TEST_F(McpModelTools, SessionIdsAndWhichToolsMakeSessions) {
    Server server;
    EXPECT_FALSE(server.model_tool("model_commands", json{{"session", "x"}, {"names_only", true}}).contains("isError"));
    EXPECT_TRUE(server.sessions().empty());
    // A session that is not a string falls back to "default", so the number and the null end up in
    // one session rather than two.
    for (const json& session : {json(7), json(nullptr)}) {
        const json v = value_of(server.model_tool("model_list", json{{"session", session}}));
        EXPECT_EQ(v["ok"], true);
    }
    EXPECT_EQ(server.sessions().size(), 1u);
    EXPECT_TRUE(server.sessions().count("default"));
    // The empty string is a string, so it names a session of its own and does not fall back to
    // "default".
    server.model_tool("model_new", json{{"session", ""}});
    EXPECT_TRUE(server.sessions().count(""));
    const json selected = server.model_tool("model_select", json{{"session", "other"}});
    EXPECT_EQ(texts(selected), "model_select needs a session attached to a Vorlik window (model_attach)|");
    // The refusal comes without creating the session it was asked for.
    EXPECT_FALSE(server.sessions().count("other"));
    EXPECT_EQ(texts(server.model_tool("model_whatever", json::object())), "unknown tool model_whatever|");
}

TEST_F(McpModelTools, RecipeOpensWithoutPathAndStlKeepsThePath) {
    // The capitals in .JSON here and .STL below check that the file kind is recognised whatever
    // the case of its extension.
    const fs::path recipe = dir_ / "Disc.JSON";
    // The temporary stream closes at the end of this statement, so the recipe is on disk before
    // model_open reads it.
    std::ofstream(recipe) << kDiscRecipe;
    Server server;
    const json opened = value_of(server.model_tool("model_open", json{{"path", recipe.string()}}));
    EXPECT_EQ(opened["ok"], true);
    // Opening a recipe gives the model no path, so the save without a path below is refused
    // instead of writing over the recipe.
    EXPECT_EQ(opened["path"], nullptr);
    EXPECT_GT(opened["objects"].get<int>(), 0);
    EXPECT_EQ(texts(server.model_tool("model_save", json::object())),
              "path required: this model has not been opened from or saved to a file yet|");
    const fs::path stl = dir_ / "cast.STL";
    const json cast = server.model_tool("model_save", json{{"path", stl.string()}});
    // The default is true, so this passes only if isError is present and false; a missing key
    // fails it.
    EXPECT_NE(cast.value("isError", true), true) << texts(cast);
    EXPECT_TRUE(fs::exists(stl));
    // An STL save is an export: it writes the file but does not become the target of later saves.
    EXPECT_FALSE(server.sessions().at("default").path.has_value());
    // A .3dm save sets the path; a version past 32 bits counts as absent.
    const fs::path three = dir_ / "m.3dm";
    // 4294967301 is 2^32 + 5, so cutting it down to 32 bits would turn it into a plausible version
    // 5.
    const json saved = value_of(server.model_tool("model_save", json{{"path", three.string()}, {"version", 4294967301LL}}));
    EXPECT_EQ(saved["ok"], true);
    EXPECT_EQ(server.sessions().at("default").path, three);
    // With no path given, the save goes to the one remembered from the .3dm save.
    const json again = value_of(server.model_tool("model_save", json::object()));
    EXPECT_EQ(again["path"], three.string());
    // A recipe that does not build leaves the model in place.
    const fs::path bad = dir_ / "bad.json";
    std::ofstream(bad) << R"({"ops": [{"op": "nonsense"}]})";
    EXPECT_EQ(server.model_tool("model_open", json{{"path", bad.string()}})["isError"], true);
    EXPECT_EQ(server.sessions().at("default").path, three);
    EXPECT_EQ(texts(server.model_tool("model_open", json::object())), "path required (.3dm, or a recipe .json)|");
    const json missing = server.model_tool("model_open", json{{"path", (dir_ / "none.json").string()}});
    // rfind with position 0 tests for a prefix: the message must start with the path and a colon,
    // and the reason after it is left open.
    EXPECT_EQ(texts(missing).rfind((dir_ / "none.json").string() + ": ", 0), 0u);
}

// Thirty copies of a plate stacked and nudged a tenth of a micron apart,
// saved as a casting: one plate in the file, as the save says.
TEST_F(McpModelTools, StackedCopiesSaveAsOneCasting) {
    Server server;
    json batch = json::array({json{{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 10, 2}}}});
    // Every copy is taken from the first step's box through $1.ids, so the nudges do not add up.
    // Step i = 1 moves by (1e-4, 0, 1e-7), i = 2 by (0, 0, 1e-7), i = 3 by (1e-4, 0, 0), and i = 6
    // not at all, which gives an exact duplicate.
    for (int i = 1; i < 30; ++i)
        batch.push_back(json{{"command", "copy"}, {"ids", "$1.ids"}, {"by", {i % 2 ? 1e-4 : 0.0, 0, i % 3 ? 1e-7 : 0.0}}});
    ASSERT_EQ(value_of(server.model_tool("model_command", json{{"batch", batch}}))["ok"], true);
    const fs::path stl = dir_ / "stack.stl";
    const json saved = server.model_tool("model_save", json{{"path", stl.string()}});
    ASSERT_NE(saved.value("isError", false), true) << texts(saved);
    const json v = value_of(saved);
    // The file is read back so that the counts in the save's answer are checked against what was
    // written, not only against themselves.
    gw::Mesh read;
    std::string error;
    ASSERT_TRUE(gw::readMeshFile(stl.string(), read, error)) << error;
    EXPECT_EQ(read.shellCount(), 1u);
    // Six faces of two triangles each make 12, and 10 x 10 x 2 gives the volume of 200. The volume
    // is compared without its sign, which depends on which way the triangles wind.
    EXPECT_EQ(read.triangleCount(), 12u);
    EXPECT_NEAR(std::fabs(read.signedVolume()), 200, 1e-3);
    EXPECT_EQ(v["shells"], read.shellCount()) << v.dump();
    EXPECT_EQ(v["triangles"], read.triangleCount());
    EXPECT_NEAR(v["volume_mm3"].get<double>(), std::fabs(read.signedVolume()), 1e-3);
}

TEST_F(McpModelTools, GroupedBatchStopsAtTheFailureAsOneStep) {
    Server server;
    server.model_tool("model_command", json{{"command", point(-1)}});
    // The circle with radius -1 is the step that fails. The first point and the failure give two
    // results, and the last two points are never run, hence skipped is 2.
    json batch = json::array({point(1), json{{"command", "circle"}, {"radius", -1}}, point(2), point(3)});
    const json result = server.model_tool("model_command", json{{"batch", batch}, {"group", "four"}});
    EXPECT_EQ(result["isError"], true);
    const json v = value_of(result);
    EXPECT_EQ(v["ok"], false);
    ASSERT_EQ(v["results"].size(), 2u);
    // The index counts from 1, so the second entry of results carries 2.
    EXPECT_EQ(v["results"][1]["index"], 2);
    EXPECT_EQ(v["skipped"], 2);
    // The group's name labels the undo step even though the batch stopped partway.
    EXPECT_EQ(v["undo"], "four");
    EXPECT_TRUE(v.contains("redo"));
    // One undo takes the whole group back; the earlier point stays.
    const json undone = value_of(server.model_tool("model_undo", json::object()));
    EXPECT_EQ(undone["steps"], 1);
    const json listed = value_of(server.model_tool("model_list", json::object()));
    EXPECT_EQ(listed["objects"].size(), 1u);
    // An empty batch, and neither command nor batch.
    const json empty = value_of(server.model_tool("model_command", json{{"batch", json::array()}}));
    EXPECT_EQ(empty["ok"], true);
    EXPECT_EQ(empty["results"], json::array());
    EXPECT_EQ(empty["skipped"], 0);
    // A batch that is not an array counts as not given, so the answer is the one for neither
    // argument.
    EXPECT_EQ(texts(server.model_tool("model_command", json{{"batch", 3}})),
              "give `command` (one command object) or `batch` (an array of them)|");
}

TEST_F(McpModelTools, SingleCommandAndListPaging) {
    Server server;
    // The command is passed here as a string of JSON; the other tests pass an object, and both
    // forms must work.
    const json one = value_of(server.model_tool("model_command", json{{"command", point(0).dump()}}));
    EXPECT_EQ(one["ok"], true);
    EXPECT_TRUE(one.contains("revision"));
    EXPECT_TRUE(one.contains("undo"));
    EXPECT_FALSE(one.contains("redo"));
    json batch = json::array();
    // With the point above this makes 301 objects, enough for the list command's answer to be
    // shortened. It then has to point the caller to another way of listing and stay below 9000
    // characters.
    for (int i = 0; i < 300; ++i) batch.push_back(point(i));
    server.model_tool("model_command", json{{"batch", batch}});
    const json listed = value_of(server.model_tool("model_command", json{{"command", {{"command", "list"}}}}));
    EXPECT_NE(listed.dump().find("the list command with"), std::string::npos) << listed.dump().substr(0, 400);
    EXPECT_LT(listed.dump().size(), 9000u);
    const json paged = value_of(server.model_tool("model_list", json{{"limit", 5}}));
    EXPECT_EQ(paged["objects"].size(), 5u);
    EXPECT_EQ(texts(server.model_tool("model_info", json::object())),
              "ids required (object ids from model_list or a command's result)|");
}

TEST_F(McpModelTools, UndoAndRedoCountSteps) {
    Server server;
    const json fresh = server.model_tool("model_undo", json::object());
    EXPECT_EQ(fresh["isError"], true);
    const json v = value_of(fresh);
    // Comparing the dumps checks the full set of keys, so an extra or missing one fails. The
    // revision is copied from the answer because its value is not fixed here.
    EXPECT_EQ(v.dump(), json({{"error", "nothing to undo"},
                              {"ok", false},
                              {"redo", nullptr},
                              {"revision", v["revision"]},
                              {"steps", 0},
                              {"undo", nullptr}})
                            .dump());
    server.model_tool("model_command", json{{"command", point(1)}});
    server.model_tool("model_command", json{{"command", point(2)}});
    // Only two steps exist, so asking for five undoes those two, reports 2 and still counts as a
    // success.
    const json five = value_of(server.model_tool("model_undo", json{{"steps", 5}}));
    EXPECT_EQ(five["ok"], true);
    EXPECT_EQ(five["steps"], 2);
    // Steps below 1 count as 1. Two points were undone, so the redo with 0 and the redo with -2
    // bring back one each, and the third call has nothing left.
    const json zero = value_of(server.model_tool("model_redo", json{{"steps", 0}}));
    EXPECT_EQ(zero["steps"], 1);
    const json neg = value_of(server.model_tool("model_redo", json{{"steps", -2}}));
    EXPECT_EQ(neg["steps"], 1);
    EXPECT_EQ(value_of(server.model_tool("model_redo", json::object()))["error"], "nothing to redo");
}

TEST_F(McpModelTools, InsertRecipeNeedsOneSource) {
    Server server;
    EXPECT_EQ(texts(server.model_tool("model_insert_recipe", json::object())), "give either recipe or recipe_path|");
    const json built = server.model_tool("model_insert_recipe", json{{"recipe", kDiscRecipe}, {"tag", "d"}});
    EXPECT_NE(built.value("isError", false), true) << texts(built);
    // A failed build gets no pictures, even when asked.
    const json failed = server.model_tool("model_insert_recipe", json{{"recipe", "{\"ops\": 5}"}, {"views", "top"}});
    // One content item means the error text alone, without the "top" picture that was asked for.
    EXPECT_EQ(failed["content"].size(), 1u);
    const json report = value_of(server.model_tool("model_report", json::object()));
    EXPECT_EQ(report["ok"], true);
    const json state = value_of(server.model_tool("model_state", json::object()));
    EXPECT_EQ(state["session"], "default");
}

TEST_F(McpModelTools, RendersOfTheSessionModel) {
    Server server;
    const fs::path out = dir_ / "pics";
    const json empty = server.model_tool("model_render", json{{"out_dir", out.string()}});
    EXPECT_EQ(texts(empty), "(nothing to render)|");
    EXPECT_EQ(empty["isError"], true);
    // An empty model is refused before the output folder is created.
    EXPECT_FALSE(fs::exists(out));
    server.model_tool("model_insert_recipe", json{{"recipe", kDiscRecipe}});
    const json drawn = server.model_tool("model_render", json{{"out_dir", out.string()}});
    // The skip comes after the empty-model checks, so those run even where nothing can be drawn.
    if (texts(drawn).find("rendering unavailable") != std::string::npos) GTEST_SKIP() << texts(drawn);
    EXPECT_EQ(drawn["isError"], false);
    // With no views given, three are drawn: iso, top and front, each also written as
    // model_<view>.png.
    EXPECT_EQ(images(drawn), 3u);
    EXPECT_NE(texts(drawn).find("wrote "), std::string::npos);
    for (const char* view : {"iso", "top", "front"})
        EXPECT_TRUE(fs::exists(out / ("model_" + std::string(view) + ".png"))) << view;
    // A name with separators stays inside the folder.
    server.model_tool("model_render", json{{"out_dir", out.string()}, {"views", "top"}, {"name", "../up"}});
    // Joined unchanged, out / "../up_top.png" would land in dir_, one level above the output
    // folder.
    EXPECT_FALSE(fs::exists(dir_ / "up_top.png"));
    EXPECT_TRUE(server.sessions().at("default").scene.has_value());
    // Pictures follow a command even when it failed.
    const json after = server.model_tool("model_command", json{{"command", {{"command", "nope"}}}, {"views", "top"}});
    // Unlike a failed model_insert_recipe, a failed model_command still returns the picture asked
    // for.
    EXPECT_EQ(images(after), 1u);
}

// x.png is never created, so these messages show that the arguments are judged before the picture
// is opened.
TEST_F(McpModelTools, CompareReadsItsArgumentsFirst) {
    Server server;
    EXPECT_EQ(texts(server.model_tool("model_compare", json::object())), "reference required (the path of a picture)|");
    // Three ways to get the crop wrong: too few numbers, a string instead of an array, and a
    // fraction among whole numbers.
    for (const json& crop : {json::array({1, 2, 3}), json("1,2,3,4"), json::array({1, 2, 3, 4.5})})
        EXPECT_EQ(texts(server.model_tool("model_compare", json{{"reference", "x.png"}, {"crop", crop}})),
                  "crop is [x, y, width, height] in the picture's pixels|")
            << crop;
    EXPECT_EQ(texts(server.model_tool("model_compare", json{{"reference", "x.png"}, {"mm_per_px", 0.1}})),
              "mm_per_px needs origin [x, y]: where the model's origin is in the picture (pixels)|");
    EXPECT_EQ(texts(server.model_tool("model_compare", json{{"reference", "x.png"}, {"background", "dots"}})),
              "background is auto, plain or grid, not dots|");
    // Past the arguments: an unreadable picture still leaves a scene when a renderer exists.
    const json r = server.model_tool("model_compare", json{{"reference", (dir_ / "none.png").string()},
                                                           {"crop", {1, 2, -3, 4, 5}}, {"threshold", 300}});
    EXPECT_EQ(r["isError"], true);
    // Without a renderer no scene can be expected, so it is checked only when the error is a
    // different one.
    if (texts(r).find("rendering unavailable") == std::string::npos)
        EXPECT_TRUE(server.sessions().at("default").scene.has_value());
    // The overlay works on a new session's empty model.
    const json overlay = server.model_tool("picture_overlay", json{{"session", "o"}});
    EXPECT_EQ(overlay["isError"], true);
    // The failed overlay still leaves its session behind, whereas a refused model_select makes
    // none.
    EXPECT_TRUE(server.sessions().count("o"));
}

}  // namespace
}  // namespace vorlik::mcp

namespace vorlik::mcp {
namespace {

// The ids a batch's steps made, in order.
std::vector<std::string> made_ids(const json& made) {
    // An "added" array is preferred and "id" is read only without one, so a step reporting both is
    // not counted twice. Steps with neither, such as adding a layer, contribute nothing. contains
    // comes first because reading a missing key of a const json is undefined.
    std::vector<std::string> ids;
    for (const json& step : made["results"]) {
        if (step.contains("added") && step["added"].is_array()) {
            for (const json& id : step["added"]) ids.push_back(id.get<std::string>());
        } else if (step.contains("id") && step["id"].is_string()) {
            ids.push_back(step["id"].get<std::string>());
        }
    }
    return ids;
}

// model_list builds only the descriptions its answer shows; the answer is
// the one the whole list command gives, paged.
TEST_F(McpModelTools, ListAnswersAsTheWholeListPaged) {
    Server server;
    // The layer named "2" makes a layer filter of "2" readable as a name or a number, and
    // "Étoiles" tests case folding beyond ASCII.
    json batch = json::array({json{{"command", "layer_add"}, {"name", "Étoiles"}},
                              json{{"command", "layer_add"}, {"name", "2"}}});
    for (int i = 0; i < 240; ++i) batch.push_back(point(i));
    for (int i = 0; i < 12; ++i)
        batch.push_back(json{{"command", "circle"}, {"center", {i * 5.0, 9, 0}}, {"radius", 1.5}});
    for (int i = 0; i < 6; ++i)
        batch.push_back(json{{"command", "box"}, {"corner", {i * 4.0, 20, 0}}, {"size", {2, 2, 2}}});
    const json made = value_of(server.model_tool("model_command", json{{"batch", batch}, {"full", true}}));
    ASSERT_EQ(made["ok"], true) << made.dump().substr(0, 300);
    const std::vector<std::string> ids = made_ids(made);
    // 240 points, 12 circles and 6 boxes make 258; the two layer steps add no ids.
    ASSERT_EQ(ids.size(), 258u) << made.dump().substr(0, 300);
    // Names and layers on some of them: the filters read these.
    json sets = json::array();
    // Every seventh object gets a name and a layer: 0 becomes "b" on layer 2, 7 becomes "ÉTOILE 7"
    // on layer 1, 21 becomes "ÉTOILE 21" on layer 2. Circles start at 240 and boxes at 252, so 245
    // and 252 bring those types in too.
    for (std::size_t i = 0; i < ids.size(); i += 7)
        sets.push_back(json{{"command", "set"}, {"ids", {ids[i]}}, {"name", i % 2 ? "ÉTOILE " + std::to_string(i) : "b"},
                            {"layer", i % 3 ? 1 : 2}});
    ASSERT_EQ(value_of(server.model_tool("model_command", json{{"batch", sets}}))["ok"], true);

    // sessions() is read through a const reference, but running a command needs a mutable model.
    // The reference stays good through the loop because an unordered_map does not move its
    // elements when it grows.
    auto& model = const_cast<std::unordered_map<std::string, Session>&>(server.sessions()).at("default").model;
    // Offsets fall inside the list, near its end (250 of 258) and past it. Other cases use a limit
    // of 0, values of the wrong sign or kind, a layer given as text, integer and float, and
    // filters combined with paging.
    const std::vector<json> cases = {
        json::object(),
        json{{"offset", 5}},
        json{{"offset", 250}},
        json{{"offset", 100000}},
        json{{"limit", 0}},
        json{{"limit", 3}, {"offset", 7}},
        json{{"offset", -1}, {"limit", 2.5}},
        json{{"layer", "2"}},
        json{{"layer", 2}},
        json{{"layer", 2.0}},
        json{{"layer", "étoiles"}},
        json{{"type", "CURVE"}},
        json{{"type", "polysurface"}, {"offset", 1}},
        json{{"name", "étoile"}},
        json{{"name", "étoile"}, {"layer", "1"}, {"limit", 4}},
        json{{"name", "nothing like it"}},
    };
    for (const json& arguments : cases) {
        // The reference answer lists every object with the plain command and then pages it with
        // the same arguments, so the two routes must agree on odd input as well.
        const json expected = cap::objects(model.command(json{{"command", "list"}}), arguments, "model_list");
        EXPECT_EQ(value_of(server.model_tool("model_list", arguments)), expected) << arguments.dump();
    }
    // A list short enough to show whole.
    Server small;
    small.model_tool("model_command", json{{"batch", json::array({point(1), point(2)})}});
    auto& few = const_cast<std::unordered_map<std::string, Session>&>(small.sessions()).at("default").model;
    EXPECT_EQ(value_of(small.model_tool("model_list", json::object())),
              cap::objects(few.command(json{{"command", "list"}}), json::object(), "model_list"));
}

// A picture after one object moved uploads that object's mesh only.
TEST_F(McpModelTools, RenderAfterOneEditUploadsThatObjectOnly) {
    Server server;
    json batch = json::array();
    // A grid of six columns and four rows: i / 6 is integer division, so box 7 sits at (3, 3).
    // Boxes 2 wide at a spacing of 3 leave gaps of 1, and box 3 can move by 0.5 without touching
    // the next.
    for (int i = 0; i < 24; ++i)
        batch.push_back(json{{"command", "box"}, {"corner", {(i % 6) * 3.0, (i / 6) * 3.0, 0}}, {"size", {2, 2, 2}}});
    const json made = value_of(server.model_tool("model_command", json{{"batch", batch}, {"full", true}}));
    const std::vector<std::string> ids = made_ids(made);
    ASSERT_EQ(ids.size(), 24u) << made.dump().substr(0, 300);
    const std::string id = ids[3];
    const json picture{{"views", "top"}, {"image_size", 64}};
    const json first = server.model_tool("model_render", picture);
    if (texts(first).find("rendering unavailable") != std::string::npos) GTEST_SKIP() << texts(first);
    // Reads the count afresh at each call. It may be used only after a render has succeeded, since
    // it follows the session's scene without checking that there is one.
    const auto uploaded = [&] { return server.sessions().at("default").scene->uploaded; };
    EXPECT_EQ(uploaded(), 24u);
    server.model_tool("model_render", picture);
    // The count belongs to the latest render alone: with the scene kept and nothing changed, it
    // drops from 24 to 0.
    EXPECT_EQ(uploaded(), 0u);
    server.model_tool("model_command", json{{"command", {{"command", "move"}, {"ids", {id}}, {"by", {0.5, 0, 0}}}}});
    const json after = server.model_tool("model_render", picture);
    EXPECT_EQ(after["isError"], false);
    EXPECT_EQ(uploaded(), 1u);
}

}  // namespace
// A difference whose cutter is named a hundred times once ran the solid
// kernel out of memory or into a fault on one of its worker threads; now
// the cutter is taken once and the session goes on, through a refusal, to
// the next command reading what the difference made.
TEST_F(McpModelTools, RepeatedCutterAndRefusedSizeLeaveTheSessionWorking) {
    Server server;
    auto command = [&](const json& c) { return value_of(server.model_tool("model_command", json{{"command", c}})); };
    const json plate = command({{"command", "box"}, {"corner", {-5, -5, -1}}, {"size", {10, 10, 1}}});
    // The cutter spans z from -2 to 1 and so passes right through the plate, which lies between -1
    // and 0. They overlap from 2 to 5 in both x and y.
    const json cutter = command({{"command", "box"}, {"corner", {2, 2, -2}}, {"size", {6, 6, 3}}});
    ASSERT_EQ(plate["ok"], true);
    ASSERT_EQ(cutter["ok"], true);
    json cutters = json::array();
    for (int i = 0; i < 100; ++i) cutters.push_back(cutter["id"]);
    const json cut = command({{"command", "difference"}, {"ids", plate["id"]}, {"cutters", cutters}});
    ASSERT_EQ(cut["ok"], true) << cut.dump().substr(0, 600);
    const json stone = command({{"command", "gem"}, {"at", {20, 0, 0}}, {"size", 5}});
    ASSERT_EQ(stone["ok"], true);
    // Called directly instead of through the lambda, which would drop isError and try to parse the
    // refusal's text as JSON.
    const json refused = server.model_tool(
        "model_command", json{{"command", {{"command", "head"}, {"ids", {stone["id"]}}, {"claw", 12}}}});
    EXPECT_EQ(refused["isError"], true);
    EXPECT_NE(texts(refused).find("'claw' must be more than 0 and at most 8 mm"), std::string::npos)
        << texts(refused);
    const json measured = command({{"command", "measure"}, {"ids", cut["id"]}});
    ASSERT_EQ(measured["ok"], true) << measured.dump().substr(0, 600);
    // The plate holds 10 x 10 x 1 = 100 and loses the 3 x 3 x 1 corner it shares with the cutter,
    // leaving 91 however often the cutter is named.
    EXPECT_NEAR(measured["volume"].get<double>(), 91.0, 1e-6);
    EXPECT_EQ(measured["objects"][0]["closed"], true);
    // 8 is the upper limit itself and must be accepted, on the same stone that was just refused a
    // claw of 12.
    const json head = command({{"command", "head"}, {"ids", {stone["id"]}}, {"claw", 8}});
    EXPECT_EQ(head["ok"], true) << head.dump().substr(0, 600);
}

// The views of one render are bounded by their pixels together: a long list
// of large views is refused before anything is drawn or written, and the
// same views at a size inside the bound are drawn.
TEST_F(McpModelTools, RenderViewsTimesPixelsAreBounded) {
    Server server;
    // The model must hold something, or the render would be refused as having nothing to draw
    // instead of for its size.
    server.model_tool("model_insert_recipe", json{{"recipe", kDiscRecipe}});
    json many = json::array();
    for (int i = 0; i < 400; ++i) many.push_back(i % 2 == 0 ? "top" : "iso");
    const fs::path out = dir_ / "many";
    const json refused =
        server.model_tool("model_render", json{{"views", many}, {"image_size", 2048}, {"out_dir", out.string()}});
    EXPECT_EQ(refused["isError"], true);
    EXPECT_EQ(images(refused), 0u);
    // 1258291200 over 400 views is 3145728 pixels each, which equals 2048 x 1536 and not 2048 x
    // 2048.
    EXPECT_NE(texts(refused).find("'views' and 'image_size' ask for 1258291200 pixels"), std::string::npos)
        << texts(refused);
    EXPECT_FALSE(fs::exists(out));
    // The same view eight times gives eight pictures: repeats are drawn again, not merged.
    const json eight = server.model_tool("model_render", json{{"views", json(std::vector<std::string>(8, "top"))},
                                                              {"image_size", 64}});
    if (texts(eight).find("rendering unavailable") != std::string::npos) GTEST_SKIP() << texts(eight);
    EXPECT_EQ(eight["isError"], false) << texts(eight);
    EXPECT_EQ(images(eight), 8u);
}

}  // namespace vorlik::mcp
