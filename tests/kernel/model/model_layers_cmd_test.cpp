// The layer commands through the envelope.
#include <gtest/gtest.h>

#include "kernel/model/model.h"

namespace gw {
namespace {

using nlohmann::json;

// Sends layer commands as JSON through Model::command and checks the reply, the layer table, the
// objects on the layers and the undo stack. A new Model starts with six layers and the first one
// current, so the tests can use fixed indices, 1 for Curves and 2 for Metal. The point helper puts
// an object on a named layer and hands back its id, which later checks use to find the object
// again. Undo is called on the model directly, one call for each command to take back.
std::string point(Model& m, const json& layer) {
    return m.command(json{{"command", "point"}, {"at", {1, 2}}, {"layer", layer}}).at("id").get<std::string>();
}

// The name is wrapped as a JSON string because layerIndex takes a layer as requests give it, by
// name or by number. The result is -1 when no layer has the name.
int indexNamed(const Model& m, const std::string& name) { return m.layerIndex(json(name)); }

// Each refusal is matched by its exact text. A new Model for each case keeps one request from
// affecting the next.
TEST(ModelLayerCommands, Refusals) {
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"command": "layer_add", "name": "Metal"})", "a layer called Metal already exists"},
        {R"({"command": "layer_add", "name": 5})", "missing 'name'"},
        {R"({"command": "layer_add", "name": "Rings", "parent": "Silver"})",
         "no layer \"Silver\" (the layers are Default, Curves, Metal, Gems, Prongs, Cutters; layer_add makes a new "
         "one)"},
        {R"({"command": "layer_add", "name": "Rings", "color": [10, 256, 0]})", "color must hold numbers from 0 to 255"},
        {R"({"command": "layer_set", "layer": "Curves", "name": "Metal"})", "a layer with that name exists"},
        {R"({"command": "layer_set", "layer": "Curves", "color": [0, 0, -3]})", "color must hold numbers from 0 to 255"},
        {R"({"command": "layer_set", "layer": "Curves", "visible": "no"})", "'visible' must be true or false"},
        {R"({"command": "layer_set", "name": "Rings"})", "missing 'layer'"},
        {R"({"command": "layer_delete"})", "missing 'layer'"},
        {R"({"command": "layer_delete", "layer": 0})",
         "the current layer cannot be deleted; make another layer current first"},
        {R"({"command": "layer_delete", "layer": 9})",
         "no layer 9 (the layers are Default, Curves, Metal, Gems, Prongs, Cutters; layer_add makes a new one)"},
    };
    for (const Case& c : cases) {
        Model m;
        // The whole table is compared afterwards, so a request that changed one property before
        // failing on another would show.
        const json before = m.layersJson();
        const json r = m.command(json::parse(c.request));
        EXPECT_EQ(r["error"], c.error) << c.request;
        EXPECT_EQ(m.layersJson(), before) << c.request;
        EXPECT_TRUE(m.undoStack.empty());
    }
}

// The new layer is the seventh, so it is row 6, and its parent Metal is row 2.
TEST(ModelLayerCommands, AddUnderAParentAndMakeCurrent) {
    Model m;
    const json r = m.command(json::parse(R"({"command": "layer_add", "name": "Rings", "parent": "Metal",
                                             "color": [10, 20, 30], "current": true})"));
    ASSERT_EQ(r["ok"], true) << r.dump();
    const int index = r["layer"];
    EXPECT_EQ(m.currentLayer, index);
    // This request names no layer, so the point must land on the layer just made current.
    const json id = m.command(json::parse(R"({"command": "point", "at": [0, 0]})"))["id"];
    EXPECT_EQ(m.component(id)->attributes.layerIndex, index);
    const json rows = m.command(json{{"command", "layers"}})["layers"];
    ASSERT_EQ(rows.size(), 7u);
    // A row gives its parent by layer id, not by name or index.
    EXPECT_EQ(rows[6]["parent"], rows[2]["id"]);
    EXPECT_EQ(rows[6]["color"], json::array({10, 20, 30}));
    EXPECT_EQ(rows[6]["current"], true);
    EXPECT_EQ(rows[6]["objects"], 1);
    // The first undo takes back the point and the second the layer_add, including its switch of
    // the current layer.
    ASSERT_TRUE(m.undo());
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.currentLayer, 0);
    EXPECT_EQ(m.layersJson().size(), 6u);
}

TEST(ModelLayerCommands, SetRenamesRecoloursAndMovesTheCurrentLayer) {
    Model m;
    const std::string id = point(m, "Curves");
    // Giving a layer the name it already has must not count as a clash with itself.
    ASSERT_EQ(m.command(json::parse(R"({"command": "layer_set", "layer": "Curves", "name": "Curves"})"))["ok"], true);
    // Read after the rename, so the comparison below sees only what making the layer current does.
    const auto stamp = m.objectRevisions.at(id);
    const json current = m.command(json::parse(R"({"command": "layer_set", "layer": "Curves", "current": true})"));
    ASSERT_EQ(current["ok"], true);
    EXPECT_EQ(m.currentLayer, 1);
    // The request names only the layer, yet the object on it must get a newer revision.
    EXPECT_GT(m.objectRevisions.at(id), stamp);
    const json r = m.command(json::parse(
        R"({"command": "layer_set", "layer": 1, "name": "Wires", "color": [1, 2, 3], "visible": false, "locked": true})"));
    ASSERT_EQ(r["ok"], true) << r.dump();
    const Layer* layer = m.model3dm().layer(1);
    EXPECT_EQ(layer->name, "Wires");
    EXPECT_EQ(layer->color, Color(1, 2, 3));
    EXPECT_FALSE(layer->visible);
    EXPECT_TRUE(layer->locked);
    // The four properties were set by one request, so one undo must bring back both the old name
    // and the visibility.
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.model3dm().layer(1)->name, "Curves");
    EXPECT_TRUE(m.model3dm().layer(1)->visible);
}

TEST(ModelLayerCommands, DeleteALayerWithObjectsUndoAndAnOlderRestore) {
    Model m;
    ASSERT_EQ(m.command(json::parse(R"({"command": "layer_add", "name": "Rings"})"))["ok"], true);
    const std::string id = point(m, "Rings");
    // An older state of the object, on the layer's old index, for undo to
    // restore after the layer came back.
    ASSERT_EQ(m.command(json{{"command", "move"}, {"ids", id}, {"by", {1, 0, 0}}})["ok"], true);
    // Taken before the delete, because this is the index that the move's before-image holds.
    const int old = indexNamed(m, "Rings");
    const json deleted = m.command(json::parse(R"({"command": "layer_delete", "layer": "Rings"})"));
    ASSERT_EQ(deleted["ok"], true) << deleted.dump();
    EXPECT_EQ(deleted["removed"], json::array({id}));
    EXPECT_EQ(indexNamed(m, "Rings"), -1);
    EXPECT_FALSE(m.component(id));

    ASSERT_TRUE(m.undo());
    // The restored layer may come back at another index, so it is looked up by name and only has
    // to exist.
    const int back = indexNamed(m, "Rings");
    ASSERT_GE(back, 0);
    ASSERT_TRUE(m.component(id));
    EXPECT_EQ(m.component(id)->attributes.layerIndex, back);
    ASSERT_TRUE(m.undo());  // the move: its before-image names the old index
    EXPECT_EQ(m.component(id)->attributes.layerIndex, back);
    // layerNow must lead from the index the layer had before the delete to the one it has now.
    EXPECT_EQ(m.layerNow(old), back);
}

TEST(ModelLayerCommands, DeleteAfterMakingAnotherLayerCurrent) {
    Model m;
    const std::string keep = point(m, "Metal"), gone = point(m, "Gems");
    m.command(json::parse(R"({"command": "layer_set", "layer": "Gems", "current": true})"));
    EXPECT_EQ(m.command(json::parse(R"({"command": "layer_delete", "layer": "Gems"})"))["error"],
              "the current layer cannot be deleted; make another layer current first");
    // Gems can be deleted only once another layer is current, so this step has to come before the
    // second try.
    m.command(json::parse(R"({"command": "layer_set", "layer": "Metal", "current": true})"));
    ASSERT_EQ(m.command(json::parse(R"({"command": "layer_delete", "layer": "Gems"})"))["ok"], true);
    EXPECT_FALSE(m.component(gone));
    EXPECT_TRUE(m.component(keep));
    // This takes back only the delete, which must restore the layer together with its object.
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.component(gone)->attributes.layerIndex, indexNamed(m, "Gems"));
}

}  // namespace
}  // namespace gw
