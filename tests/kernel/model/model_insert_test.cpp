// Inserting recipes and files: the merge of layers, blocks and objects,
// the replace rule, and undo, redo and rollback of everything an insert adds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "kernel/threedm/codec.h"
#include "tests/kernel/model/model_files.h"

namespace gw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Inserts recipes and 3dm files into a Model and checks what arrives, what a replacement takes
// out, and what undo, redo and rollback restore. Recipes come from kDisc, a 10 by 10 circle made
// into a slab 2 thick; files come from writeSource, which writes a small document to disk for the
// insert to read. Inserted objects are found again through the reply's "added" list or their
// source tag. The undo tests record the state after a step and compare it when they return there,
// so the order of their commands matters.
const char* kDisc = R"({"metal": "18k_rose", "ops": [
    {"op": "shape", "id": "disc", "type": "circle", "width": 10, "height": 10},
    {"op": "tier", "id": "slab", "profile": "disc", "thickness": 2}]})";

// Looks at the current tag key only, so an object marked under the older "gondwin.source" key is
// not listed. The ids keep the order of allObjectIds, which one caller compares directly with the
// reply.
std::vector<std::string> taggedWith(const Model& m, const std::string& tag) {
    std::vector<std::string> ids;
    for (const std::string& id : m.allObjectIds(true))
        if (m.component(id)->attributes.userStrings.get("vorlik.source") == tag) ids.push_back(id);
    return ids;
}

// Adds a line by command and then writes the user string straight into the document's object, so
// the string is not part of any undo step.
std::string lineWith(Model& m, const std::string& key, const std::string& value) {
    const std::string id = m.command(json::parse(R"({"command": "line", "from": [0, 0], "to": [1, 0]})"))["id"];
    m.model3dm().object(m.component(id)->id())->attributes.userStrings.set(key, value);
    return id;
}

TEST(ModelInsert, RecipeTwiceWithReplace) {
    Model m;
    // Three bystanders for the replacement: one without a tag, one with a different tag, and one
    // with the same tag under the older key. Only the last may be removed.
    const std::string untagged = m.command(json::parse(R"({"command": "point", "at": [0, 0]})"))["id"];
    const std::string other = lineWith(m, "vorlik.source", "other");
    const std::string older = lineWith(m, "gondwin.source", "ring");
    const json first = m.command(json{{"command", "insert_recipe"}, {"recipe", kDisc}, {"tag", "ring"}});
    ASSERT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(first["tag"], "ring");
    EXPECT_TRUE(first["build"].contains("report"));
    EXPECT_TRUE(first["build"]["warnings"].is_array());
    const std::vector<std::string> firstIds = taggedWith(m, "ring");
    ASSERT_FALSE(firstIds.empty());
    // JSON arrays compare in order, so this asks for the same ids in the same sequence, and for
    // every added object to carry the tag.
    EXPECT_EQ(json(firstIds), first["added"]);
    EXPECT_EQ(m.doc.metal, "18k_rose");

    // The same recipe as an object inserts the same objects.
    const json second = m.command(json{{"command", "insert_recipe"}, {"recipe", json::parse(kDisc)},
                                       {"tag", "ring"}, {"replace", true}});
    ASSERT_EQ(second["ok"], true) << second.dump();
    const std::vector<std::string> secondIds = taggedWith(m, "ring");
    // The count equals that of one insert, not two: the first set has gone and the new objects
    // have new ids, as the next line confirms.
    EXPECT_EQ(secondIds.size(), firstIds.size());
    for (const std::string& id : firstIds) EXPECT_FALSE(m.component(id)) << id;
    EXPECT_FALSE(m.component(older));  // the older key counts just the same
    EXPECT_TRUE(m.component(untagged));
    EXPECT_TRUE(m.component(other));
    json removed = first["added"];
    removed.push_back(older);
    // The reply should name the first insert's objects plus the older one. Both lists are sorted
    // because the order of removal is not part of what is checked.
    std::vector<std::string> r1 = removed, r2 = second["removed"];
    std::sort(r1.begin(), r1.end());
    std::sort(r2.begin(), r2.end());
    EXPECT_EQ(r1, r2);
}

TEST(ModelInsert, RecipeRefusalsChangeNothing) {
    struct Case {
        json request;
        std::string errorStart;
    } cases[] = {
        {{{"command", "insert_recipe"}}, "missing 'recipe' (a recipe object or its JSON text)"},
        {{{"command", "insert_recipe"}, {"recipe", "{not json"}}, "the recipe could not be read: "},
        {{{"command", "insert_recipe"}, {"recipe", json::parse(R"({"ops": [{"op": "tier", "id": "t",
            "profile": "nothing", "thickness": 1}]})")}},
         "the recipe has errors: [{"},
        {{{"command", "insert_recipe"}, {"recipe", kDisc}, {"replace", "yes"}}, "'replace' must be true or false"},
    };
    for (const Case& c : cases) {
        Model m;
        const std::size_t layers = m.model3dm().layerCount();
        const json r = m.command(c.request);
        EXPECT_EQ(r["ok"], false) << c.request.dump();
        // A search that may match only at position 0 is a prefix test. The rest of these messages
        // comes from the parser or the recipe's build and is left open.
        EXPECT_EQ(r.value("error", "").rfind(c.errorStart, 0), 0u) << r.dump();
        EXPECT_TRUE(m.allObjectIds(true).empty());
        EXPECT_EQ(m.model3dm().layerCount(), layers);
        // The metal belongs to the model and not to an object, so a refused recipe has to leave it
        // at its default too; kDisc would have set 18k_rose.
        EXPECT_EQ(m.doc.metal, "14k_yellow");
        EXPECT_TRUE(m.undoStack.empty());
    }
}

// A file with Metal and Gems layers, an Engraving layer with a child, and
// a stone block placed three times.
std::string writeSource(const fs::path& dir) {
    Model3dm doc;
    // The indices follow the order of adding: Metal 0, Gems 1, Engraving 2 and later Script 3. In
    // a new Model, Metal is 2 and Gems is 3, so a merge that copied indices without translating
    // them would put objects on the wrong layers.
    for (const char* name : {"Metal", "Gems", "Engraving"}) {
        Layer layer;
        layer.name = name;
        doc.addLayer(std::move(layer), true);
    }
    Layer child;
    child.name = "Script";
    // The parent is linked by id, so Engraving must already be in the table when it is looked up.
    child.parentId = doc.findLayer("Engraving")->id;
    doc.addLayer(std::move(child), true);
    const Uuid stone = test::defineBlock(doc, "Round 1.5", {{test::unitCube(), 1}});
    // Six objects in all end up in the file: the block's member, these three placements and the
    // two loose meshes.
    for (int i = 0; i < 3; ++i) test::placeBlock(doc, stone, Xform::translation(2.0 * i, 0, 0), 1);
    ObjectAttributes onMetal;
    onMetal.layerIndex = 0;
    doc.addObject(std::make_unique<MeshRecord>(toMeshRecord(test::unitCube())), onMetal, true);
    ObjectAttributes onScript;
    onScript.layerIndex = 3;
    doc.addObject(std::make_unique<MeshRecord>(toMeshRecord(test::unitCube())), onScript, true);
    const std::string path = (dir / "source.3dm").string();
    std::string error;
    EXPECT_TRUE(write3dm(doc, path, error)) << error;
    return path;
}

TEST(ModelInsert, FileLayersBlocksAndObjects) {
    const fs::path dir = test::testFolder();
    const std::string path = writeSource(dir);
    Model m;
    const json r = m.command(json{{"command", "insert_file"}, {"path", path}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["path"], path);
    EXPECT_EQ(r["added"].size(), 5u);  // three placements and two meshes, no member

    const Model3dm& doc = m.model3dm();
    // Metal and Gems land on the model's own; Engraving and its child are new.
    std::vector<std::string> names;
    for (const auto& layer : doc.layers()) names.push_back(doc.layerFullPath(*layer));
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Curves", "Metal", "Gems", "Prongs", "Cutters",
                                                "Engraving", "Engraving::Script"}));
    ASSERT_EQ(doc.instanceDefinitionCount(), 1u);
    const InstanceDefinition& def = *doc.instanceDefinitions().front();
    ASSERT_EQ(def.memberIds.size(), 1u);
    // The definition refers to its members by id, so the merge must leave these ids pointing at
    // objects in the receiving document.
    const ModelObject* member = doc.object(def.memberIds.front());
    ASSERT_TRUE(member);
    EXPECT_TRUE(member->attributes.isInstanceDefinitionObject());
    // The member was on index 1 in the file. Layers are matched by name, so it moves to the
    // model's own Gems.
    EXPECT_EQ(member->attributes.layerIndex, 3);  // Gems
    int placements = 0;
    for (const json& id : r["added"]) {
        const ModelObject* o = m.component(id.get<std::string>());
        EXPECT_TRUE(o->attributes.userStrings.empty());  // an inserted file writes no tag
        if (const auto* ref = dynamic_cast<const InstanceRef*>(o->geometry.get())) {
            // Placements must point to the definition as it now stands in this model, or the block
            // could not be resolved.
            EXPECT_EQ(ref->definition, def.id);
            EXPECT_EQ(o->attributes.layerIndex, 3);
            ++placements;
        }
    }
    EXPECT_EQ(placements, 3);

    // The display shows every inserted object and follows a later edit of one.
    std::map<std::string, std::uint64_t> shown;
    // The revisions are recorded before the move so that the rows can be compared one by one
    // afterwards.
    for (const DisplayObject& row : m.display()) shown[row.id] = row.revision;
    for (const json& id : r["added"]) EXPECT_EQ(shown.count(id.get<std::string>()), 1u) << id;
    const std::string first = r["added"][0];
    ASSERT_EQ(m.command(json{{"command", "move"}, {"ids", first}, {"by", {1, 0, 0}}})["ok"], true);
    for (const DisplayObject& row : m.display()) {
        if (row.id == first) {
            // Only the moved object's row gets a newer revision. The others keep theirs, so a
            // viewer that goes by the revision has one row to refresh, not five.
            EXPECT_GT(row.revision, shown[first]);
        } else if (shown.count(row.id)) {
            EXPECT_EQ(row.revision, shown[row.id]) << row.id;
        }
    }
}

TEST(ModelInsert, TaggedMergeMarksTopLevelObjectsOnly) {
    const fs::path dir = test::testFolder();
    Model3dm source;
    // The read sits in a lambda so that the error string stays local and the assertion gets a
    // plain true or false.
    ASSERT_TRUE([&] {
        std::string error;
        return read3dm(writeSource(dir), source, error);
    }());
    Model m;
    // mergeFrom is called here without a command around it, so the test opens and commits the step
    // itself.
    m.begin("merge");
    m.mergeFrom(source, "gems");
    m.commit(json::object());
    const Model3dm& doc = m.model3dm();
    ASSERT_EQ(doc.instanceDefinitionCount(), 1u);
    EXPECT_TRUE(doc.object(doc.instanceDefinitions().front()->memberIds.front())->attributes.userStrings.empty());
    // Three placements and two meshes carry the tag. The block's member does not: it belongs to
    // the definition and is reached through its placements.
    EXPECT_EQ(taggedWith(m, "gems").size(), 5u);
}

// Counts the definitions in the written file instead of in memory, which shows whether a block
// that was undone still gets saved.
std::size_t savedDefinitions(Model& m, const fs::path& path) {
    std::string error;
    EXPECT_TRUE(m.save(path.string(), 8, error)) << error;
    Model3dm back;
    EXPECT_TRUE(read3dm(path.string(), back, error)) << error;
    return back.instanceDefinitionCount();
}

TEST(ModelInsert, UndoRedoAndRollbackTakeBlocksAndMetalAlong) {
    const fs::path dir = test::testFolder();
    const std::string path = writeSource(dir);
    Model m;
    const std::size_t layers = m.model3dm().layerCount();
    ASSERT_EQ(m.command(json{{"command", "insert_file"}, {"path", path}})["ok"], true);
    // This count includes the block's member, which the reply's "added" list leaves out, so it can
    // show a member left behind by undo.
    const std::size_t objects = m.model3dm().objectCount();
    const Uuid def = m.model3dm().instanceDefinitions().front()->id;

    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.model3dm().objectCount(), 0u);  // members too
    EXPECT_EQ(m.model3dm().instanceDefinitionCount(), 0u);
    EXPECT_EQ(m.model3dm().layerCount(), layers);
    EXPECT_EQ(savedDefinitions(m, dir / "undone.3dm"), 0u);

    ASSERT_TRUE(m.redo());
    EXPECT_EQ(m.model3dm().objectCount(), objects);
    ASSERT_EQ(m.model3dm().instanceDefinitionCount(), 1u);
    // The definition must return under its old id, because the restored placements refer to it by
    // that id.
    EXPECT_EQ(m.model3dm().instanceDefinitions().front()->id, def);
    // The two new layers are Engraving and Script; Metal and Gems were matched to existing ones
    // and add nothing.
    EXPECT_EQ(m.model3dm().layerCount(), layers + 2);
    EXPECT_EQ(m.model3dm().object(m.model3dm().instanceDefinitions().front()->memberIds.front())->attributes.layerIndex,
              3);
    EXPECT_EQ(savedDefinitions(m, dir / "redone.3dm"), 1u);
    // The redone blocks draw again: three placed stones with a gem mesh.
    int stones = 0;
    for (const DisplayObject& row : m.display())
        if (row.kind == 5 && row.parts.size() == 1 && row.parts[0].kind == 1) ++stones;
    EXPECT_EQ(stones, 3);

    // An insert that fails half-way is rolled back whole.
    Model3dm source;
    std::string error;
    ASSERT_TRUE(read3dm(path, source, error));
    // The step is opened and filled but never committed, which is the state of an insert that
    // stops midway. The metal is changed inside the open step as well, so the rollback has to
    // restore more than objects.
    Model failed;
    failed.begin("insert_file");
    failed.mergeFrom(source, "");
    failed.doc.metal = "platinum";
    failed.rollback();
    EXPECT_EQ(failed.model3dm().objectCount(), 0u);
    EXPECT_EQ(failed.model3dm().instanceDefinitionCount(), 0u);
    EXPECT_EQ(failed.doc.metal, "14k_yellow");

    // A recipe's metal goes and comes with its step, also inside a merged step.
    Model r;
    // The mark is taken before the point and the recipe, so merge_undo folds both into one step.
    const json mark = r.command(json::parse(R"({"command": "history"})"));
    r.command(json::parse(R"({"command": "point", "at": [0, 0]})"));
    ASSERT_EQ(r.command(json{{"command", "insert_recipe"}, {"recipe", kDisc}})["ok"], true);
    r.command(json{{"command", "merge_undo"}, {"since", mark["mark"]}});
    EXPECT_EQ(r.doc.metal, "18k_rose");
    // A single undo now takes back the point and the recipe together, and the metal with them.
    ASSERT_TRUE(r.undo());
    EXPECT_EQ(r.doc.metal, "14k_yellow");
    EXPECT_TRUE(r.allObjectIds(true).empty());
    ASSERT_TRUE(r.redo());
    EXPECT_EQ(r.doc.metal, "18k_rose");
}

// Everything the model holds, object by object, and the layer table with
// its order and indices.
json stateOf(const Model& m) {
    // Objects are keyed by id, so their order doesn't count in a comparison, while the layers form
    // an array in which order does. The object count also covers block members, and the metal is
    // included because a recipe can change it.
    json objects = json::object();
    for (const std::string& id : m.allObjectIds(true)) objects[id] = m.objectJson(id);
    return json{{"objects", objects},
                {"layers", m.layersJson()},
                {"count", m.model3dm().objectCount()},
                {"definitions", m.model3dm().instanceDefinitionCount()},
                {"metal", m.doc.metal}};
}

// An insert's new layers come and go with its undo and redo under their own
// indices and in their places, also when a later layer was added after them
// and a deleted layer before them came back.
TEST(ModelInsert, UndoAndRedoKeepLayerOrderAndIndices) {
    const fs::path dir = test::testFolder();
    Model m;
    // Deleting Prongs first leaves a change in the middle of the table, at index 4, ahead of the
    // layers the insert will add.
    ASSERT_EQ(m.command(json::parse(R"({"command": "layer_delete", "layer": "Prongs"})"))["ok"], true);
    const json before = m.layersJson();
    ASSERT_EQ(m.command(json{{"command", "insert_file"}, {"path", writeSource(dir)}})["ok"], true);
    const json inserted = m.layersJson();
    ASSERT_EQ(m.command(json::parse(R"({"command": "layer_add", "name": "Late"})"))["ok"], true);
    const json late = m.layersJson();
    // The second round repeats the walk over restored layers, so an index that slipped in the
    // first would show up.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(m.undo());
        EXPECT_EQ(m.layersJson(), inserted) << round;
        ASSERT_TRUE(m.undo());
        EXPECT_EQ(m.layersJson(), before) << round;
        // After this third undo the deletion itself is taken back, and Prongs must return to
        // position 4 with index 4 and not to the end.
        ASSERT_TRUE(m.undo());  // the deleted layer back in its place
        EXPECT_EQ(m.layersJson()[4]["name"], "Prongs") << round;
        EXPECT_EQ(m.layersJson()[4]["index"], 4) << round;
        // Two redos repeat the deletion and then the insert, which leads to the recorded table
        // without "Late".
        ASSERT_TRUE(m.redo() && m.redo());
        EXPECT_EQ(m.layersJson(), inserted) << round;
        ASSERT_TRUE(m.redo());
        EXPECT_EQ(m.layersJson(), late) << round;
    }
    // Objects are on the layers they were inserted on.
    int onScript = 0;
    // Only one mesh in the source file lies on Script, so a sum of 1 shows that the objects'
    // indices still lead to the right layer after all the undoing and redoing.
    for (const std::string& id : m.allObjectIds(true))
        onScript += m.model3dm().layer(m.component(id)->attributes.layerIndex)->name == "Script";
    EXPECT_EQ(onScript, 1);
}

// A change to the metal of a model that holds a production mesh takes the
// mesh out with it: the report then weighs the metal as edited, never the
// mesh from before. Undo brings both back; an edit of a curve, or only of
// an object's name, leaves the mesh alone.
TEST(ModelInsert, MetalEditDropsTheProductionMesh) {
    Model m;
    const json inserted = m.command(json{{"command", "insert_recipe"}, {"recipe", kDisc}});
    ASSERT_EQ(inserted["ok"], true) << inserted.dump();
    std::string production, slab;
    for (const json& id : inserted["added"]) {
        const ModelObject* o = m.component(id.get<std::string>());
        // The production mesh is told apart by its name, the slab by being a Brep. Both ids are
        // asserted below, since the rest of the test means nothing without them.
        if (o->attributes.name == "Production mesh (watertight metal)") production = id;
        else if (o->geometry->objectType() == ObjectType::Brep) slab = id;
    }
    ASSERT_FALSE(production.empty());
    ASSERT_FALSE(slab.empty());
    const json original = m.report();
    ASSERT_EQ(original["other"]["metal_measured_from"], "production mesh");
    // The volume measured from the production mesh is the base for the comparison after scaling.
    const double volume = original["metal"]["volume_mm3"].get<double>();

    const std::string curve = m.command(json::parse(R"({"command": "line", "from": [0, 0], "to": [1, 0]})"))["id"];
    // Neither moving a curve nor renaming the slab changes the metal's shape, so the "removed"
    // lists stay empty and the mesh stays in place.
    ASSERT_EQ(m.command(json{{"command", "move"}, {"ids", {curve}}, {"by", {1, 0, 0}}})["removed"], json::array());
    ASSERT_EQ(m.command(json{{"command", "set"}, {"ids", {slab}}, {"name", "shank"}})["removed"], json::array());
    ASSERT_TRUE(m.component(production));

    // Scaling one axis by 1.15 multiplies the volume by the same factor, which makes the expected
    // result easy to work out.
    const json scaled = m.command(json{{"command", "scale"}, {"ids", {slab}}, {"center", {0, 0, 0}},
                                       {"factors", {1.15, 1, 1}}});
    ASSERT_EQ(scaled["ok"], true) << scaled.dump();
    EXPECT_EQ(scaled["removed"], json({production}));
    EXPECT_NE(scaled["summary"].get<std::string>().find("production mesh"), std::string::npos);
    EXPECT_FALSE(m.component(production));
    const json after = m.report();
    EXPECT_FALSE(after["other"].contains("metal_measured_from"));
    // The volume is now measured from the edited solid instead of the mesh, so a 2 percent
    // tolerance allows for the different method. The old mesh's volume would be off by 15 percent
    // and fail.
    EXPECT_NEAR(after["metal"]["volume_mm3"].get<double>(), volume * 1.15, volume * 0.02);

    // The removal belongs to the scaling's own undo step, so one undo restores the shape and the
    // mesh together.
    ASSERT_TRUE(m.undo());
    EXPECT_TRUE(m.component(production));
    EXPECT_EQ(m.report()["metal"], original["metal"]);
}

TEST(ModelInsert, UndoAndRedoWalkBackAndForthThroughInsertsEditsAndReplacements) {
    const fs::path dir = test::testFolder();
    Model m;
    m.command(json::parse(R"({"command": "point", "at": [0, 0]})"));
    // The first state is taken after the point was added, so walking back to it leaves that
    // command's step untouched. Five states are recorded in all, numbered 0 to 4.
    std::vector<json> states = {stateOf(m)};
    const json first = m.command(json{{"command", "insert_recipe"}, {"recipe", kDisc}, {"tag", "disc"}});
    ASSERT_EQ(first["ok"], true) << first.dump();
    states.push_back(stateOf(m));
    // An inserted object changed by a later step, then replaced with the rest.
    ASSERT_EQ(m.command(json{{"command", "move"}, {"ids", first["added"][0]}, {"by", {1, 2, 3}}})["ok"], true);
    states.push_back(stateOf(m));
    ASSERT_EQ(m.command(json{{"command", "insert_recipe"}, {"recipe", kDisc}, {"tag", "disc"}, {"replace", true}})["ok"],
              true);
    states.push_back(stateOf(m));
    ASSERT_EQ(m.command(json{{"command", "insert_file"}, {"path", writeSource(dir)}})["ok"], true);
    states.push_back(stateOf(m));
    // Neighbouring states must differ, otherwise an undo that did nothing would pass the
    // comparisons below.
    for (std::size_t i = 1; i < states.size(); ++i) ASSERT_NE(states[i], states[i - 1]) << i;

    // The index is lowered after the test and before the body, so with five states the body runs
    // for 3, 2, 1 and 0, one undo each.
    for (std::size_t i = states.size() - 1; i-- > 0;) {
        ASSERT_TRUE(m.undo());
        EXPECT_EQ(stateOf(m), states[i]) << "undone to " << i;
    }
    for (std::size_t i = 1; i < states.size(); ++i) {
        ASSERT_TRUE(m.redo());
        EXPECT_EQ(stateOf(m), states[i]) << "redone to " << i;
    }
    // From state 4 this goes to 3, 2 and back to 3, so the direction changes in the middle of the
    // history and not only at its ends.
    ASSERT_TRUE(m.undo() && m.undo() && m.redo());
    EXPECT_EQ(stateOf(m), states[3]);
    // From state 3 the path is 2, 3, 4, which ends on the file insert again.
    ASSERT_TRUE(m.undo() && m.redo() && m.redo());
    EXPECT_EQ(stateOf(m), states[4]);
}

TEST(ModelInsert, FileRefusals) {
    const fs::path dir = test::testFolder();
    const std::string missing = (dir / "none.3dm").string();
    // This file exists but is no 3dm document, so it passes any check for presence and fails only
    // when its content is read. The reply is worded as for a missing file.
    const std::string junk = test::writeText(dir / "junk.3dm", "not a model");
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {{{"command", "insert_file"}}, "missing 'path'"},
        {{{"command", "insert_file"}, {"path", missing}}, "could not read " + missing},
        {{{"command", "insert_file"}, {"path", junk}}, "could not read " + junk},
    };
    for (const Case& c : cases) {
        Model m;
        const json r = m.command(c.request);
        EXPECT_EQ(r["error"], c.error);
        // No undo step may remain from a failed insert, or the next undo would appear to do
        // nothing.
        EXPECT_TRUE(m.undoStack.empty());
    }
}

}  // namespace
}  // namespace gw
