// The command envelope, preview and plan, the dispatcher and the history
// commands.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"

namespace gw {
namespace {

using nlohmann::json;

// Sends JSON commands to a Model and checks both the reply and the state left behind: object ids,
// revision, current layer, undo and redo stacks. Basic commands such as "line" work with empty
// slots; where a family is needed, a test lends one whose callback sets handled and edits the
// model itself through begin, addObject and commit. The lent families lie outside the Model, so
// the fixture empties them around each test. Preview and plan run a command and take its effects
// back, while history hands out the mark from which merge_undo later folds steps into one.
const char* const kExpected = "expected {\"command\": \"<name>\", ...}";

// A request that needs no lent family. Different x values keep the lines of one test apart.
json line(double x) { return json{{"command", "line"}, {"from", {x, 0}}, {"to", {x, 5}}}; }

// Every test starts and ends with empty slots.
class ModelCommand : public ::testing::Test {
protected:
    // A family lent by an earlier test would still answer commands here, and the checks for "not
    // built yet" would fail.
    void SetUp() override { lendModelFamilies({}); }
    // Runs after a failed ASSERT too, when the rest of the test body has been skipped.
    void TearDown() override { lendModelFamilies({}); }
};

// An array, an object without "command" and a command that is a number get the same reply. The
// comparison is exact, so the reply must hold nothing beyond these two fields.
TEST_F(ModelCommand, MalformedRequestsGetTheExpectedError) {
    Model m;
    for (const json& request : {json::array({1, 2}), json{{"name", "point"}}, json{{"command", 5}}})
        EXPECT_EQ(m.command(request), (json{{"ok", false}, {"error", kExpected}})) << request.dump();
}

// Names are matched with their case, so "Line" is unknown although "line" draws. An empty name
// counts as unknown, not as malformed, and is echoed like the others.
TEST_F(ModelCommand, UnknownNamesAreRefusedWithoutChange) {
    Model m;
    for (const char* name : {"frob", "Line", ""}) {
        const json r = m.command(json{{"command", name}});
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["command"], name);
        EXPECT_EQ(r["error"], std::string("unknown command '") + name + "' (\"commands\" lists them)");
    }
    // A new model starts at revision 1, so the three refusals have not moved it.
    EXPECT_EQ(m.revision, 1u);
}

// These names are known to the dispatcher but have no family to run them, which gives a different
// error from an unknown name.
TEST_F(ModelCommand, EmptySlotsAndLaterCommandsAreNotBuiltYet) {
    Model m;
    for (const char* name : {"extrude", "gem", "bend", "clearance", "offset", "emboss"})
        EXPECT_EQ(m.command(json{{"command", name}})["error"], std::string("command '") + name + "' is not built yet");
}

TEST_F(ModelCommand, CommandsListsAllNamesInOrder) {
    Model m;
    const json r = m.command(json{{"command", "commands"}});
    // ASSERT, because the lines below index into the list. 143 names take the indices 0 to 142, so
    // adding or moving a command means changing the numbers here.
    ASSERT_EQ(r["commands"].size(), 143u);
    EXPECT_EQ(r["commands"][0], "point");
    EXPECT_EQ(r["commands"][63], "curve_points");
    EXPECT_EQ(r["commands"][64], "extrude");
    EXPECT_EQ(r["commands"][142], "merge_undo");
    EXPECT_EQ(r["commands"][141], "history");
    EXPECT_EQ(m.revision, 1u);
}

TEST_F(ModelCommand, FailingCommandLeavesEverythingAsBefore) {
    Model m;
    ASSERT_EQ(m.command(line(0))["ok"], true);
    // Taken after one committed line, so the checks compare against a history that is not empty.
    const auto depth = m.undoStack.size();
    // A family command that adds objects and then fails, with a throw that
    // is no standard exception.
    ModelFamilies f;
    // By the time of the throw there is an open step, an extra point and a changed current layer,
    // and the dispatcher has to take back each of them. An int passes by a handler for
    // std::exception, so it needs a wider catch.
    f.curve = [](Model& model, const std::string& name, const json&, bool& handled) -> json {
        handled = name == "offset";
        model.begin("offset");
        model.addObject(std::make_unique<PointObject>(Point3()), nullptr);
        model.currentLayer = 4;
        throw 42;
    };
    lendModelFamilies(f);
    const json r = m.command(json{{"command", "offset"}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(m.allObjectIds(true).size(), 1u);
    EXPECT_EQ(m.currentLayer, 0);
    EXPECT_EQ(m.undoStack.size(), depth);
    EXPECT_FALSE(m.openTxn);
}

// The callback reports success but never calls commit. The dispatcher must drop the open step
// instead of committing it, so neither the point nor an undo entry stays behind.
TEST_F(ModelCommand, CommandThatForgetsToCommitLeavesNoOpenTransaction) {
    ModelFamilies f;
    f.curve = [](Model& model, const std::string&, const json&, bool& handled) -> json {
        handled = true;
        model.begin("trim");
        model.addObject(std::make_unique<PointObject>(Point3()), nullptr);
        return json{{"ok", true}};
    };
    lendModelFamilies(f);
    Model m;
    m.command(json{{"command", "trim"}});
    EXPECT_FALSE(m.openTxn);
    EXPECT_TRUE(m.allObjectIds(true).empty());
    EXPECT_TRUE(m.undoStack.empty());
}

TEST_F(ModelCommand, PreviewOfALineGivesOneWireAndChangesNothing) {
    Model m;
    m.command(line(0));
    // Leaves one step on the redo stack, so that the check further down can tell whether the
    // preview kept it.
    m.undo();
    const auto revision = m.revision;
    // Builds the display list before the preview, so the last check also covers a list that
    // already existed.
    m.display();
    json request = line(1);
    request["preview"] = true;
    const json r = m.command(request);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["preview"], true);
    ASSERT_EQ(r["wires"].size(), 1u);
    // Two end points of three coordinates each: 2 × 3 = 6 numbers.
    EXPECT_EQ(r["wires"][0].size(), 6u);
    EXPECT_EQ(r["added"].size(), 1u);
    // A preview returns to the same revision number. This differs from Model::rollback, which
    // moves the revision on.
    EXPECT_EQ(m.revision, revision);
    EXPECT_TRUE(m.undoStack.empty());
    EXPECT_EQ(m.redoStack.size(), 1u);
    EXPECT_TRUE(m.allObjectIds(true).empty());
    EXPECT_TRUE(m.display().empty());
}

// A preview that grows the revision back to a number the display list was
// built at must not hand out the preview's rows.
TEST_F(ModelCommand, DisplayAfterPreviewIsNotStale) {
    Model m;
    json request = line(0);
    request["preview"] = true;
    m.command(request);
    EXPECT_TRUE(m.display().empty());
    // A preview key set to false works like none at all: the command runs for good and its line
    // stays.
    request["preview"] = false;
    m.command(request);
    EXPECT_EQ(m.display().size(), 1u);
}

TEST_F(ModelCommand, PreviewTakesBackACommandThatLeftTwoSteps) {
    ModelFamilies f;
    f.curve = [](Model& model, const std::string&, const json&, bool& handled) -> json {
        handled = true;
        // Each round is a complete step, so the command leaves two undo entries. Taking back just
        // the newest would leave the first point in the model.
        for (int i = 0; i < 2; ++i) {
            model.begin("join");
            model.addObject(std::make_unique<PointObject>(Point3(i, 0, 0)), nullptr);
            model.commit(json::object());
        }
        return json{{"ok", true}};
    };
    lendModelFamilies(f);
    Model m;
    const json r = m.command(json{{"command", "join"}, {"preview", true}});
    EXPECT_EQ(r["preview"], true);
    EXPECT_TRUE(m.allObjectIds(true).empty());
    EXPECT_TRUE(m.undoStack.empty());
}

TEST_F(ModelCommand, PreviewOnTwoHundredStepsKeepsThemAll) {
    Model m;
    // Fills the undo stack to its limit of 200. If the preview's own step pushed out the oldest
    // one, undoing the preview could not bring it back, hence the check of the front step's
    // number.
    for (int i = 0; i < 200; ++i) m.command(line(i));
    const std::uint64_t oldest = m.undoStack.front().step;
    json request = line(1000);
    request["preview"] = true;
    m.command(request);
    EXPECT_EQ(m.undoStack.size(), 200u);
    EXPECT_EQ(m.undoStack.front().step, oldest);
}

// A jewelry family whose "gem" places stones, for the plan mode.
ModelFamilies stoneFamily(std::vector<double> widths) {
    ModelFamilies f;
    // widths is captured by value, since the callback runs after this function has returned and
    // its parameter is gone.
    f.jewelry = [widths](Model& model, const std::string& name, const json& args, bool& handled) -> json {
        // Plan needs both names: "gem" places the stones and "stones" reports what is there.
        handled = name == "stones" || name == "gem";
        if (name == "stones") {
            json stones = json::array();
            for (const std::string& id : model.allObjectIds(true)) {
                const ModelObject* o = model.component(id);
                stones.push_back(json{{"id", id},
                                      {"center", {0, 0, 0}},
                                      {"axis", {0, 0, 1}},
                                      {"width", std::stod(o->attributes.name)}});
            }
            return json{{"ok", true}, {"stones", stones}};
        }
        if (name != "gem") return nullptr;
        // The plan requests in these tests do not set "prongs", so the false seen here was put in
        // by plan.
        EXPECT_EQ(args["prongs"], false);
        model.begin("gem");
        for (double w : widths) {
            auto attrs = std::make_unique<ObjectAttributes>(model.newAttributes());
            // The width travels as text in the object's name: 1.25 becomes "1.250000", and the
            // "stones" branch reads it back with std::stod.
            attrs->name = std::to_string(w);
            model.addObject(std::make_unique<PointObject>(Point3()), std::move(attrs));
        }
        return model.commit(json{{"command", "gem"}});
    };
    return f;
}

TEST_F(ModelCommand, PlanCountsStonesBySizeAndLeavesNone) {
    lendModelFamilies(stoneFamily({1.25, 1.3, 1.34}));
    Model m;
    const auto revision = m.revision;
    const json r = m.command(json{{"command", "plan"}, {"run", {{"command", "gem"}}}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["count"], 3);
    // The tally rounds widths to tenths, halves upward, and prints two decimals: 1.25, 1.3 and
    // 1.34 all become 1.30, while 1.35 below becomes 1.40.
    EXPECT_EQ(r["sizes"], (json{{"1.30", 3}}));
    // The entry for a single stone keeps its width unrounded.
    EXPECT_EQ(r["stones"][0]["size"], 1.25);
    EXPECT_EQ(r["of"], "gem");
    EXPECT_TRUE(m.allObjectIds(true).empty());
    EXPECT_EQ(m.revision, revision);
    EXPECT_TRUE(m.undoStack.empty());

    lendModelFamilies(stoneFamily({1.35}));
    EXPECT_EQ(m.command(json{{"command", "plan"}, {"run", {{"command", "gem"}}}})["sizes"], (json{{"1.40", 1}}));
}

TEST_F(ModelCommand, PlanErrors) {
    Model m;
    const json bad = m.command(json{{"command", "plan"}});
    EXPECT_EQ(bad["error"],
              "plan: 'run' is the command to lay out ({\"command\": \"pave\" | \"gems_along_curve\" | \"shoulders\" | "
              "..., ...})");
    // With no family lent, the error passed on is that of the "stones" query, while "of" still
    // names the command that was to be laid out.
    const json failed = m.command(json{{"command", "plan"}, {"run", {{"command", "pave"}}}});
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["of"], "pave");
    EXPECT_EQ(failed["error"], "command 'stones' is not built yet");
}

TEST_F(ModelCommand, HistoryAndMergeUndo) {
    Model m;
    json h = m.command(json{{"command", "history"}});
    EXPECT_EQ(h, (json{{"ok", true}, {"mark", 0}, {"undo_depth", 0}, {"redo_depth", 0}, {"undo", json::array()},
                       {"redo", json::array()}}));
    m.command(line(0));
    // Taken after the first line, so that line stays a step of its own and the next three are the
    // ones merged.
    const auto mark = m.command(json{{"command", "history"}})["mark"];
    for (int i = 1; i <= 3; ++i) m.command(line(i));
    const json merged = m.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", "batch"}});
    EXPECT_EQ(merged["merged"], 3);
    EXPECT_EQ(merged["name"], "batch");
    h = m.command(json{{"command", "history"}});
    // The newest step comes first in the list.
    EXPECT_EQ(h["undo"][0], "batch");
    EXPECT_EQ(h["undo_depth"], 2);
    // One undo takes back the three merged lines and leaves the line drawn before the mark.
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.allObjectIds(true).size(), 1u);
    // A mark beyond the last step is valid and simply finds nothing to merge.
    EXPECT_EQ(m.command(json{{"command", "merge_undo"}, {"since", 99}}), (json{{"ok", true}, {"merged", 0}}));
    for (const json& since : {json(-1), json(2.5), json("1")})
        EXPECT_EQ(m.command(json{{"command", "merge_undo"}, {"since", since}})["error"],
                  "'since' must be the mark from an earlier \"history\" command (a whole number \u2265 0)");
    EXPECT_EQ(m.command(json{{"command", "merge_undo"}, {"since", 0}, {"name", 3}})["error"], "'name' must be text");
}

// The list of names stops at 20, while undo_depth still counts the 25 steps.
TEST_F(ModelCommand, HistoryListsTwentyOfTwentyFive) {
    Model m;
    for (int i = 0; i < 25; ++i) m.command(line(i));
    const json h = m.command(json{{"command", "history"}});
    EXPECT_EQ(h["undo"].size(), 20u);
    EXPECT_EQ(h["undo_depth"], 25);
}

TEST_F(ModelCommand, MergedStepUndoesAddThenChangeAndBringsBackARemoval) {
    Model m;
    const std::string keep = m.command(line(0))["id"];
    const auto mark = m.command(json{{"command", "history"}})["mark"];
    const std::string born = m.command(line(1))["id"];
    // This step changes an object born in the step before it and deletes one older than the mark.
    // Once merged, the first must count as added and the second as removed, so that one undo drops
    // born and restores keep.
    m.begin("edit");
    m.touchBefore(born);
    m.markChanged(born);
    m.removeObject(keep);
    m.commit(json::object());
    EXPECT_EQ(m.command(json{{"command", "merge_undo"}, {"since", mark}})["merged"], 2);
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.allObjectIds(true), std::vector<std::string>{keep});
}

// Merging after every command folds each new step into the first: objects
// added, moved again and removed across the merges all come back with one
// undo and go again with one redo.
TEST_F(ModelCommand, MergingAfterEveryCommandKeepsOneStep) {
    Model m;
    const std::string before = m.command(line(-1))["id"];
    const json original = m.objectJson(before);
    const auto mark = m.command(json{{"command", "history"}})["mark"];
    std::vector<std::string> born;
    for (int i = 0; i < 6; ++i) {
        born.push_back(m.command(line(i))["id"]);
        ASSERT_EQ(m.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", "lines"}})["ok"], true);
        // These moves touch one object older than the mark and one added after it: undo has to
        // move the first back but remove the second. The merge counts 2, the step folded so far
        // and the new one.
        if (i == 2 || i == 4) {
            ASSERT_EQ(m.command(json{{"command", "move"}, {"ids", {before, born[0]}}, {"by", {0, 1, 0}}})["ok"], true);
            ASSERT_EQ(m.command(json{{"command", "merge_undo"}, {"since", mark}})["merged"], 2);
        }
    }
    // born[1] came after the mark, so undo must not bring it back. The model now holds 1 + 6 - 1 =
    // 6 objects.
    ASSERT_EQ(m.command(json{{"command", "delete"}, {"ids", {born[1]}}})["ok"], true);
    ASSERT_EQ(m.command(json{{"command", "merge_undo"}, {"since", mark}})["merged"], 2);
    const json h = m.command(json{{"command", "history"}});
    EXPECT_EQ(h["undo_depth"], 2);
    // The last merge gave no name, so the name from the earlier merge is kept.
    EXPECT_EQ(h["undo"][0], "lines");
    // The objects by id: redo may put them back in another order.
    const auto objects = [&m] {
        std::map<std::string, json> byId;
        // The reply needs a variable of its own: looping over the "objects" of a temporary would,
        // before C++23, read it after its end.
        const json list = m.command(json{{"command", "list"}});
        for (const json& o : list["objects"]) byId[o["id"].get<std::string>()] = o;
        return byId;
    };
    const auto after = objects();
    ASSERT_EQ(after.size(), 6u);

    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.allObjectIds(true), std::vector<std::string>{before});
    EXPECT_EQ(m.objectJson(before), original);
    ASSERT_TRUE(m.redo());
    EXPECT_EQ(objects(), after);
    // A second undo shows that redo left a step that can be undone again.
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.objectJson(before), original);
}

// Two models on two threads: nothing writable is shared between them.
TEST_F(ModelCommand, TwoModelsOnTwoThreads) {
    // Each thread has its own Model and its own id vector, passed with std::ref because
    // std::thread copies its arguments.
    auto work = [](int offset, std::vector<std::string>& ids) {
        Model m;
        for (int i = 0; i < 300; ++i) {
            ids.push_back(m.command(line(offset + i))["id"]);
            // Undo and redo cancel out, so the count of lines stays as if neither had run.
            if (i % 3 == 0) m.undo(), m.redo();
        }
        m.display();
        EXPECT_EQ(m.display().size(), 300u);
    };
    std::vector<std::string> a, b;
    std::thread t1(work, 0, std::ref(a)), t2(work, 1000, std::ref(b));
    // Both threads must have ended before a and b are read.
    t1.join();
    t2.join();
    EXPECT_EQ(a.size(), 300u);
    EXPECT_EQ(b.size(), 300u);
}

}  // namespace
}  // namespace gw
