// The editable document, its layers, transactions, undo and redo.
#include <gtest/gtest.h>

#include <cctype>
#include <vector>

#include "kernel/model/model.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/point_objects.h"

namespace gw {
namespace {

using nlohmann::json;

// Works on the Model below its commands: the tests open steps with begin, edit, then call commit
// or rollback themselves and read the document back. An edit in place keeps to one order:
// touchBefore saves the old image, the geometry is changed, markChanged reports it, and commit
// turns the open step into one undo entry. Undo and redo pass such entries between two stacks.
// Layers and the current layer belong to a step just as objects do. Objects may also be added with
// no step open, and then nothing is recorded.
std::string addPoint(Model& m, double x) { return m.addObject(std::make_unique<PointObject>(Point3(x, 0, 0)), nullptr); }

// A missing object gives -1, a value the tests use for no point, so it fails a comparison instead
// of crashing. The cast is unchecked: id must name a point.
double pointX(const Model& m, const std::string& id) {
    const ModelObject* o = m.component(id);
    return o ? static_cast<const PointObject*>(o->geometry.get())->point.x : -1;
}

TEST(ModelDoc, NewModelHasSixLayersDefaultCurrentAndRevisionOne) {
    Model m;
    const json layers = m.layersJson();
    ASSERT_EQ(layers.size(), 6u);
    const char* names[] = {"Default", "Curves", "Metal", "Gems", "Prongs", "Cutters"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(layers[i]["index"], i);
        EXPECT_EQ(layers[i]["name"], names[i]);
        EXPECT_EQ(layers[i]["current"], i == 0);
        EXPECT_EQ(layers[i]["objects"], 0);
        EXPECT_TRUE(layers[i]["parent"].is_null());
    }
    EXPECT_EQ(layers[2]["color"], json({214, 168, 66}));
    // The six starting layers count neither as a change nor as an undo step, so undo cannot take
    // them away.
    EXPECT_EQ(m.revision, 1u);
    EXPECT_TRUE(m.undoStack.empty());
    EXPECT_TRUE(m.allObjectIds(true).empty());
    EXPECT_EQ(m.model3dm().settings.units.unit, LengthUnit::Millimeters);
}

TEST(ModelDoc, LayerIndexTakesIntegersNamesAndIdsOnly) {
    Model m;
    const std::string metalId = m.layersJson()[2]["id"];
    struct Case {
        json value;
        int expected;
    } cases[] = {{2, 2}, {2.0, -1}, {"metal", -1}, {"Metal", 2}, {metalId, 2}, {true, -1}, {nullptr, -1}, {9, -1}};
    // The JSON type decides as well as the value: the integer 2 is an index, but 2.0 is a float
    // and is refused. Names need their exact case, an id works like a name, and 9 lies past the
    // last index, 5.
    for (const Case& c : cases) EXPECT_EQ(m.layerIndex(c.value), c.expected) << c.value.dump();
}

TEST(ModelDoc, NoLayerTexts) {
    Model m;
    // Text is quoted in the message and a number stands bare, so a layer named "9" can be told
    // from index 9.
    EXPECT_EQ(m.noLayer("Rings"),
              "no layer \"Rings\" (the layers are Default, Curves, Metal, Gems, Prongs, Cutters; layer_add makes a new "
              "one)");
    EXPECT_EQ(m.noLayer(9),
              "no layer 9 (the layers are Default, Curves, Metal, Gems, Prongs, Cutters; layer_add makes a new one)");
}

TEST(ModelDoc, AddObjectAlwaysGetsAFreshIdAndRemoveTwiceFailsOnce) {
    Model m;
    const std::string a = addPoint(m, 1);
    // Attributes copied from a stored object must not make the new object answer to the same id.
    auto attrs = std::make_unique<ObjectAttributes>(m.component(a)->attributes);
    const std::string b = m.addObject(std::make_unique<PointObject>(Point3()), std::move(attrs));
    EXPECT_FALSE(b.empty());
    EXPECT_NE(a, b);
    m.begin("delete");
    EXPECT_TRUE(m.removeObject(b));
    // The second call finds nothing to remove and must leave the step alone: one removal and one
    // before image, not two.
    EXPECT_FALSE(m.removeObject(b));
    EXPECT_EQ(m.openTxn->removed.size(), 1u);
    EXPECT_EQ(m.openTxn->before.size(), 1u);
    m.rollback();
}

TEST(ModelDoc, AllObjectIdsLeavesOutHiddenOnlyWhenAsked) {
    Model m;
    addPoint(m, 1);
    auto attrs = std::make_unique<ObjectAttributes>(m.newAttributes());
    attrs->mode = ObjectMode::Hidden;
    m.addObject(std::make_unique<PointObject>(Point3()), std::move(attrs));
    // A block member is no object of its own, so it is missing from both lists: three objects are
    // added, and at most two are listed.
    auto member = std::make_unique<ObjectAttributes>(m.newAttributes());
    member->mode = ObjectMode::InstanceDefinitionObject;
    m.addObject(std::make_unique<PointObject>(Point3()), std::move(member));
    EXPECT_EQ(m.allObjectIds(false).size(), 1u);
    EXPECT_EQ(m.allObjectIds(true).size(), 2u);
}

TEST(ModelTxn, ChangeNothingKeepsTheRedoStep) {
    Model m;
    m.begin("point");
    addPoint(m, 1);
    m.commit(json::object());
    // Puts a step on the redo stack. The empty commit below must not clear it, use up a step
    // number or add an undo entry, though its reply is still ok.
    ASSERT_TRUE(m.undo());
    ASSERT_EQ(m.redoStack.size(), 1u);
    const auto steps = m.stepCounter;
    m.begin("nothing");
    const json r = m.commit(json{{"command", "nothing"}});
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(m.redoStack.size(), 1u);
    EXPECT_EQ(m.stepCounter, steps);
    EXPECT_TRUE(m.undoStack.empty());
}

TEST(ModelTxn, AddAndDeleteInOneStepIsListedNowhereAndRecordsNoStep) {
    Model m;
    m.begin("scratch");
    const std::string id = addPoint(m, 1);
    // The object is born and removed inside one open step. The two cancel out, which leaves the
    // step empty, and an empty step is not recorded.
    m.removeObject(id);
    const json r = m.commit(json::object());
    EXPECT_TRUE(r["added"].empty());
    EXPECT_TRUE(r["removed"].empty());
    EXPECT_TRUE(r["changed"].empty());
    EXPECT_TRUE(m.undoStack.empty());
}

TEST(ModelTxn, TwoChangesKeepTheFirstBeforeImageAndDeleteIsNotAChange) {
    Model m;
    m.begin("add");
    const std::string a = addPoint(m, 1);
    const std::string b = addPoint(m, 5);
    m.commit(json::object());
    m.begin("move");
    // touchBefore runs twice on the same object, and the first image, x = 1, has to win. If the
    // second replaced it, undo would stop at x = 2.
    for (double x : {2.0, 3.0}) {
        m.touchBefore(a);
        static_cast<PointObject*>(m.component(a)->geometry.get())->point.x = x;
        m.markChanged(a);
    }
    m.removeObject(b);
    const json r = m.commit(json::object());
    // a was marked twice but is listed once, and b, which was removed, is not listed as changed.
    EXPECT_EQ(r["changed"], json({a}));
    EXPECT_EQ(r["removed"], json({b}));
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(pointX(m, a), 1);
    EXPECT_EQ(pointX(m, b), 5);
    ASSERT_TRUE(m.redo());
    EXPECT_EQ(pointX(m, a), 3);
    EXPECT_EQ(m.component(b), nullptr);
}

// A step that adds many objects finds its own ids through a set instead of
// its lists; both ways must answer alike, for an id in either case.
TEST(ModelTxn, SmallAndBigStepsKeepOneBeforeImageAndSkipTheirOwnObjects) {
    // 3 stands for a small step and 100 for a big one, so that both ways of looking up ids are
    // run.
    for (const std::size_t count : {3u, 100u}) {
        Model m;
        m.begin("add");
        const std::string e = addPoint(m, 1);
        m.commit(json::object());
        m.begin("edit");
        std::vector<std::string> born;
        for (std::size_t i = 0; i < count; ++i) born.push_back(addPoint(m, 10.0 + double(i)));
        // Objects born in this step need no before image, as undo simply removes them. That is why
        // before ends up holding just the image of e.
        for (const std::string& id : born) m.touchBefore(id);
        std::string upper = e;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        for (double x : {2.0, 3.0}) {
            // The second round gives the id in upper case. If it were taken for another object, a
            // second image with x = 2 would be saved.
            m.touchBefore(x == 2.0 ? e : upper);
            static_cast<PointObject*>(m.component(e)->geometry.get())->point.x = x;
            m.markChanged(e);
        }
        // Added after the lookups have begun, so a set that was already built must take in later
        // ids as well.
        born.push_back(addPoint(m, 99));
        m.touchBefore(born.back());
        m.removeObject(born.front());
        EXPECT_EQ(m.openTxn->before.size(), 1u) << count;
        const json r = m.commit(json::object());
        EXPECT_EQ(r["changed"], json({e})) << count;
        // One more was added and one of the new ones removed: for 3 that is 3 + 1 - 1 = 3.
        EXPECT_EQ(r["added"].size(), count) << count;
        // The removed object did not exist before the step, so it is not reported as removed.
        EXPECT_TRUE(r["removed"].empty()) << count;
        ASSERT_TRUE(m.undo());
        EXPECT_EQ(pointX(m, e), 1);
        for (const std::string& id : born) EXPECT_EQ(m.component(id), nullptr) << count;
        ASSERT_TRUE(m.redo());
        EXPECT_EQ(pointX(m, e), 3);
        EXPECT_EQ(m.component(born.front()), nullptr);
        EXPECT_EQ(pointX(m, born.back()), 99) << count;
    }
}

// Undo and redo hand the stored objects back and forth instead of copying
// them; rounds of both, with a later step on top, must keep every state.
TEST(ModelTxn, RoundsOfUndoAndRedoKeepEveryState) {
    Model m;
    m.begin("add");
    const std::string a = addPoint(m, 1);
    m.commit(json::object());
    // One whole step per call, with the old image saved before the coordinate is written. Saved
    // afterwards, the image would hold the new value and undo would change nothing.
    auto move = [&](double x) {
        m.begin("move");
        m.touchBefore(a);
        static_cast<PointObject*>(m.component(a)->geometry.get())->point.x = x;
        m.markChanged(a);
        m.commit(json::object());
    };
    move(2);
    // Repeated, because a state lost while the objects are handed over may only show in a later
    // round.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(m.undo());
        EXPECT_EQ(pointX(m, a), 1);
        ASSERT_TRUE(m.redo());
        EXPECT_EQ(pointX(m, a), 2);
    }
    move(3);
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(pointX(m, a), 2);
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(pointX(m, a), 1);
    ASSERT_TRUE(m.redo());
    ASSERT_TRUE(m.redo());
    EXPECT_EQ(pointX(m, a), 3);
    // Three undos go back over both moves and the add itself, so the object is gone. The redo
    // after them must bring it back at x = 1, not at a later position.
    ASSERT_TRUE(m.undo());
    ASSERT_TRUE(m.undo());
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.component(a), nullptr);
    ASSERT_TRUE(m.redo());
    EXPECT_EQ(pointX(m, a), 1);
}

TEST(ModelTxn, TwoHundredAndOneStepsLeaveTwoHundred) {
    Model m;
    for (int i = 0; i < 201; ++i) {
        m.begin("point");
        addPoint(m, i);
        m.commit(json::object());
    }
    // The 201st commit pushes the oldest step out, so its point stays for good while the other 200
    // can be undone.
    EXPECT_EQ(m.undoStack.size(), 200u);
    int undone = 0;
    while (m.undo()) ++undone;
    EXPECT_EQ(undone, 200);
    EXPECT_EQ(m.allObjectIds(true).size(), 1u);  // the oldest step can no longer be undone
}

TEST(ModelTxn, UndoAndRedoRestoreIdsLayersAndCurrentLayer) {
    Model m;
    m.begin("point");
    const std::string id = addPoint(m, 7);
    m.commit(json::object());
    const std::string metal = m.layersJson()[2]["id"];
    // A step that deletes the Metal layer and moves the current layer.
    m.begin("layer_delete");
    // Saves the layers for undo, so it has to come before removeLayer, just as touchBefore comes
    // before an edit.
    m.touchLayers();
    Uuid metalId;
    Uuid::parse(metal, metalId);
    m.model3dm().removeLayer(metalId);
    m.currentLayer = 1;
    m.commit(json::object());
    ASSERT_EQ(m.layersJson().size(), 5u);
    ASSERT_TRUE(m.undo());
    const json layers = m.layersJson();
    ASSERT_EQ(layers.size(), 6u);
    EXPECT_EQ(m.currentLayer, 0);
    // The lookup goes by id, which shows that undo brought back the same layer and not a new one
    // with the same name.
    EXPECT_EQ(m.layerIndex(metal), m.layerNow(2));
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.component(id), nullptr);
    ASSERT_TRUE(m.redo());
    EXPECT_EQ(pointX(m, id), 7);
}

TEST(ModelTxn, RollbackPutsEverythingBack) {
    Model m;
    m.begin("point");
    const std::string keep = addPoint(m, 1);
    m.commit(json::object());
    const auto before = m.revision;
    m.begin("mess");
    addPoint(m, 2);
    m.removeObject(keep);
    // Set directly, with no touch call, and still put back to 0: the open step remembers the
    // current layer by itself.
    m.currentLayer = 3;
    m.rollback();
    EXPECT_FALSE(m.openTxn);
    EXPECT_EQ(m.allObjectIds(true), std::vector<std::string>{keep});
    EXPECT_EQ(m.currentLayer, 0);
    // Rollback moves the revision on instead of setting it back, so a display list built during
    // the step cannot pass for the current one.
    EXPECT_GT(m.revision, before);
    EXPECT_EQ(m.undoStack.size(), 1u);
}

TEST(ModelTxn, FollowUpStepRunsOnlyWhenStonesMayFollow) {
    ModelFamilies families;
    int calls = 0;
    families.stonesMayFollow = [](const Model&) { return true; };
    families.jewelry = [&](Model&, const std::string& name, const json&, bool& handled) -> json {
        handled = name == "_follow";
        // Counts each call to the family, so the total of 1 at the end shows that the "pave" step
        // made none.
        ++calls;
        return json{{"summary", "B"}};
    };
    lendModelFamilies(families);
    Model m;
    m.begin("point");
    addPoint(m, 1);
    json r = m.commit(json{{"summary", "A"}});
    // commit itself runs "_follow" through the jewelry slot and joins the two summaries with "; ".
    EXPECT_EQ(r["summary"], "A; B");
    EXPECT_TRUE(r.contains("follow"));
    // stonesMayFollow still returns true here, but a step named "pave" gets no follow-up.
    m.begin("pave");
    addPoint(m, 2);
    r = m.commit(json::object());
    EXPECT_FALSE(r.contains("follow"));
    EXPECT_EQ(calls, 1);
    // Empties the slots, after which a "point" step gets no follow-up. It also has to happen
    // before the test returns, because the callback refers to the local variable calls.
    lendModelFamilies({});
    m.begin("point");
    addPoint(m, 3);
    EXPECT_FALSE(m.commit(json::object()).contains("follow"));
}

}  // namespace
}  // namespace gw
