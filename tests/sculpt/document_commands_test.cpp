// Commands on the sculpt document: objects, select, rename, delete,
// duplicate, visible, clear, batch, undo and redo.
#include <gtest/gtest.h>

#include "tests/sculpt/command_fixtures.h"

namespace {

using namespace sculpt_fixtures;
using vorlik_sculpt::doc::Document;

// Names in document order, so position i in the result is object index i.
std::vector<std::string> names(const Document& d) {
    std::vector<std::string> out;
    for (const auto& o : d.objects) out.push_back(o->name);
    return out;
}

// Three boxes named ring, band and 5; band is active.
Document three() {
    // The order of the adds fixes the indices the tests use: ring is 0, "5" is 1 and band is 2.
    // The name "5" is all digits but is no valid index among three objects, so add keeps it. These
    // direct adds leave no undo steps, and the stack starts out empty.
    Document d;
    d.add("ring", box({0, 0, 0}, {1, 1, 1}));
    d.add("5", box({0, 0, 0}, {2, 2, 2}));
    d.add("band", box({0, 0, 0}, {3, 3, 3}));
    d.active = 2;
    return d;
}

TEST(SculptDocumentCommands, ObjectsListsEveryObject) {
    Document empty;
    // Whole replies of successful commands go through untimed before they are compared; whole
    // error replies are compared directly.
    EXPECT_EQ(untimed(run(empty, R"({"command": "objects"})")), (json{{"objects", json::array()}, {"ok", true}}));
    Document d = three();
    d.object_mut(0).visible = false;
    const json r = run(d, R"({"command": "objects"})");
    EXPECT_EQ(r["objects"][0], (json{{"index", 0}, {"name", "ring"}, {"visible", false}, {"active", false}, {"triangles", 12}}));
    EXPECT_EQ(r["objects"][2]["active"], true);
    EXPECT_EQ(r["objects"][1]["active"], false);
}

TEST(SculptDocumentCommands, SelectTakesNoUndoStep) {
    Document d = three();
    // Puts one step on the stack while band is active. The select that follows moves to ring and
    // counts a revision but stores no snapshot, so the undo goes back past it and makes band
    // active again.
    ASSERT_EQ(run(d, R"({"command": "visible", "object": 0, "visible": false})")["ok"], true);
    const auto revision = d.revision;
    EXPECT_EQ(run(d, R"({"command": "select", "object": "ring"})")["active"], "ring");
    EXPECT_EQ(d.active, 0u);
    EXPECT_EQ(d.revision, revision + 1);
    EXPECT_EQ(d.undo_stack.size(), 1u);
    // Undo brings back the active object of the undone step.
    EXPECT_EQ(run(d, R"({"command": "undo"})")["undone"], "visible");
    EXPECT_EQ(d.active, 2u);
}

TEST(SculptDocumentCommands, Rename) {
    // Exactly one of error and name is set. Successful cases must target band, because the check
    // reads objects[2]. A new name is refused when it finds another object, whether by name or by
    // index: "0" clashes with ring at index 0, while "2" is allowed for band because it only finds
    // band itself. With no "object" the active one is renamed.
    struct Case {
        const char* command;
        const char* error;  // null: renamed
        const char* name;
    } cases[] = {
        {R"({"command": "rename", "object": "band", "to": "band"})", nullptr, "band"},
        {R"({"command": "rename", "object": "band", "to": "2"})", nullptr, "2"},  // its own index
        {R"({"command": "rename", "object": 1, "to": "0"})", "there is already an object \"0\"", nullptr},
        {R"({"command": "rename", "object": "band", "to": "5"})", "there is already an object \"5\"", nullptr},
        {R"({"command": "rename", "object": "band", "to": 3})", "needs \"to\"", nullptr},
        {R"({"command": "rename", "object": "bond", "to": "x"})", "no object \"bond\"", nullptr},
        {R"({"command": "rename", "to": "plain"})", nullptr, "plain"},
    };
    for (const Case& c : cases) {
        // A new document for each case, since a successful rename would change what later cases
        // find.
        Document d = three();
        const json r = run(d, c.command);
        if (c.error) {
            EXPECT_EQ(r, (json{{"error", c.error}, {"ok", false}})) << c.command;
            EXPECT_EQ(names(d), (std::vector<std::string>{"ring", "5", "band"}));
        } else {
            EXPECT_EQ(r["name"], c.name) << c.command << r;
            EXPECT_EQ(d.objects[2]->name, c.name);
        }
    }
}

TEST(SculptDocumentCommands, DeleteMovesTheActiveObject) {
    Document d = three();
    // The command below names no object and so deletes the active one. With ring gone, the last
    // remaining object takes over, which is band at index 1.
    d.active = 0;
    EXPECT_EQ(run(d, R"({"command": "delete"})")["deleted"], "ring");
    EXPECT_EQ(names(d), (std::vector<std::string>{"5", "band"}));
    EXPECT_EQ(d.active, 1u);
    Document empty;
    EXPECT_EQ(run(empty, R"({"command": "delete"})")["error"],
              "no object: make one first (primitive, blockout, armature, import)");
}

TEST(SculptDocumentCommands, DuplicateMakesAVisibleActiveCopy) {
    Document d = three();
    // Gives ring a value other than the default in all three fields, to show which of them a copy
    // takes over: voxel is carried across, while visibility and colour go back to the defaults.
    d.object_mut(0).visible = false;
    d.object_mut(0).voxel = 0.05f;
    d.object_mut(0).colour = {1, 0, 0};
    EXPECT_EQ(run(d, R"({"command": "duplicate", "object": "ring"})")["name"], "ring copy");
    EXPECT_EQ(run(d, R"({"command": "duplicate", "object": "ring"})")["name"], "ring copy 2");
    // A name given by the caller is made unique too, not refused as it would be by rename.
    EXPECT_EQ(run(d, R"({"command": "duplicate", "object": "band", "name": "5"})")["name"], "5 2");
    // Copies go at the end, so index 3 is the first copy of ring and index 5 the copy of band.
    const auto& copy = *d.objects[3];
    EXPECT_TRUE(copy.visible);
    EXPECT_EQ(copy.voxel, 0.05f);
    EXPECT_EQ(copy.colour, vorlik_sculpt::Vec3(0.74f, 0.70f, 0.66f));
    EXPECT_EQ(copy.mesh.positions, d.objects[0]->mesh.positions);
    EXPECT_EQ(d.active, 5u);
    // band has no voxel value, so its copy has none either.
    EXPECT_FALSE(d.objects[5]->voxel);
}

TEST(SculptDocumentCommands, Visible) {
    // Only a JSON boolean counts: neither 1 nor the text "true" is converted. The "rung" case is
    // wrong in both parameters, and its error shows that the object is looked up before the value
    // is checked.
    struct Case {
        const char* command;
        const char* error;
    } cases[] = {
        {R"({"command": "visible", "object": "ring", "visible": 1})", "needs \"visible\": true or false"},
        {R"({"command": "visible", "object": "ring", "visible": "true"})", "needs \"visible\": true or false"},
        {R"({"command": "visible", "object": "rung", "visible": 1})", "no object \"rung\""},
        {R"({"command": "visible", "object": "ring"})", "needs \"visible\": true or false"},
    };
    for (const Case& c : cases) {
        Document d = three();
        EXPECT_EQ(run(d, c.command)["error"], c.error) << c.command;
        EXPECT_TRUE(d.objects[0]->visible);
    }
    Document d = three();
    EXPECT_EQ(untimed(run(d, R"({"command": "visible", "object": "ring", "visible": false})")),
              (json{{"object", "ring"}, {"visible", false}, {"ok", true}}));
    EXPECT_FALSE(d.objects[0]->visible);
}

TEST(SculptDocumentCommands, ClearAndUndoBringEverythingBack) {
    Document d = three();
    // Copies the pointers, not the objects. The comparison after undo is therefore one of
    // identity: the very same objects must come back, not equal clones.
    const auto objects = d.objects;
    EXPECT_EQ(untimed(run(d, R"({"command": "clear"})")), (json{{"ok", true}}));
    EXPECT_TRUE(d.objects.empty());
    EXPECT_FALSE(d.active);
    EXPECT_EQ(untimed(run(d, R"({"command": "undo"})")), (json{{"ok", true}, {"undone", "clear"}}));
    EXPECT_EQ(d.objects, objects);
    EXPECT_EQ(d.active, 2u);
    EXPECT_EQ(untimed(run(d, R"({"command": "redo"})")), (json{{"ok", true}, {"redone", "clear"}}));
    EXPECT_EQ(run(d, R"({"command": "redo"})")["error"], "nothing to redo");
    Document fresh;
    const auto revision = fresh.revision;
    EXPECT_EQ(run(fresh, R"({"command": "undo"})"), (json{{"error", "nothing to undo"}, {"ok", false}}));
    // An undo that fails is no change, so the revision must not move.
    EXPECT_EQ(fresh.revision, revision);
}

TEST(SculptDocumentCommands, UndoNamesTheLastStep) {
    Document d = three();
    ASSERT_EQ(run(d, R"({"command": "rename", "to": "a"})")["ok"], true);
    // Taken without parameters, this still succeeds and stores a step, which is all the test
    // needs: a second label on top of "rename".
    ASSERT_EQ(run(d, R"({"command": "place"})")["ok"], true);
    EXPECT_EQ(run(d, R"({"command": "undo"})")["undone"], "place");
    EXPECT_EQ(run(d, R"({"command": "redo"})")["redone"], "place");
}

TEST(SculptDocumentCommands, BatchIsOneUndoStep) {
    Document d = three();
    // An earlier step of its own, so the count of 2 below means this one plus a single step for
    // the whole batch.
    ASSERT_EQ(run(d, R"({"command": "rename", "object": "5", "to": "five"})")["ok"], true);
    const json r = run(d, R"({"command": "batch", "label": "ignored", "commands": [
        {"command": "rename", "object": "ring", "to": "hoop"},
        {"command": "objects"},
        {"command": "clear", "comment": "all gone"}]})");
    ASSERT_EQ(r["ok"], true) << r;
    // Each entry carries its command's name and reply but no "ok", which appears only once, on the
    // batch as a whole.
    EXPECT_EQ(r["results"][0], (json{{"command", "rename"}, {"name", "hoop"}}));
    // Commands run in order on the same document, so this listing already sees the rename before
    // it.
    EXPECT_EQ(r["results"][1]["objects"][0]["name"], "hoop");
    EXPECT_EQ(r["results"][2], (json{{"command", "clear"}}));
    EXPECT_FALSE(r["results"][0].contains("ok"));
    EXPECT_EQ(d.undo_stack.size(), 2u);
    // The label passed in is accepted but not used; the step is called "batch" in any case.
    EXPECT_EQ(run(d, R"({"command": "undo"})")["undone"], "batch");
    EXPECT_EQ(names(d), (std::vector<std::string>{"ring", "five", "band"}));

    Document e;
    EXPECT_EQ(untimed(run(e, R"({"command": "batch", "commands": []})")), (json{{"ok", true}, {"results", json::array()}}));
    // A batch with no commands still succeeds and leaves a step.
    EXPECT_EQ(e.undo_stack.back().label, "batch");
}

TEST(SculptDocumentCommands, FailedBatchLeavesTheDocumentAsItWas) {
    // The number in each error is the position in the list, counted from 0. In the first case the
    // rename and the hiding of band come before "place" fails at position 2, so both have to be
    // rolled back.
    struct Case {
        const char* commands;
        const char* error;
    } cases[] = {
        {R"([{"command": "rename", "object": "ring", "to": "hoop"}, {"command": "visible", "visible": false},
             {"command": "place", "object": "nothing"}, {"command": "clear"}])",
         "command 2 (place): no object \"nothing\""},
        {R"([{"command": "undo"}])", "command 0: undo cannot be inside a batch"},
        {R"([{"command": "clear"}, {"command": "batch", "commands": []}])", "command 1: batch cannot be inside a batch"},
        {R"([{"command": "clear"}, {"command": "objects", "x": 1}])",
         "command 1: objects: unknown parameter \"x\"; parameters: "},
        {R"([{"command": "clear"}, {"command": "bogus"}])", "command 1: unknown command \"bogus\""},
        {R"([3])", "command 0: unknown command \"\""},
        {R"({"command": "clear"})", "needs \"commands\": [...]"},
    };
    for (const Case& c : cases) {
        Document d = three();
        ASSERT_EQ(run(d, R"({"command": "rename", "object": "5", "to": "five"})")["ok"], true);
        const auto objects = d.objects;
        // Builds the request as a JSON value and calls the command layer directly, since the
        // commands come from the table and not from a fixed text.
        const json r = vorlik_sculpt::commands::run(d, json{{"command", "batch"}, {"commands", json::parse(c.commands)}});
        EXPECT_EQ(r, (json{{"error", c.error}, {"ok", false}})) << c.commands;
        // Pointers are compared here, so a rollback that rebuilt equal objects would fail.
        EXPECT_EQ(d.objects, objects);
        EXPECT_EQ(names(d), (std::vector<std::string>{"ring", "five", "band"}));
        // band is the object the first case hides, as its "visible" command names none and band is
        // active.
        EXPECT_TRUE(d.objects[2]->visible);
        // Undo right after undoes the step before the batch.
        EXPECT_EQ(run(d, R"({"command": "undo"})")["undone"], "rename");
    }
}

}  // namespace
