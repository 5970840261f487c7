// The editable-model functions of the C interface: exact texts, NULL
// cases and the borrowed views of the display list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/capi/gw.h"

namespace {

// Copies a returned text and frees it, so each text may be passed here only once. Null reads as an
// empty string. Tests also call it just to release a reply they do not need.
std::string take(char* text) {
    std::string s = text ? text : "";
    gw_free(text);
    return s;
}

TEST(CapiModel, NullHandlesAndExactTexts) {
    // These texts are compared byte for byte, so spacing counts. This error and the invalid JSON
    // one have a space after each colon and comma; the replies further down have none and list
    // their keys alphabetically.
    EXPECT_EQ(take(gw_model_command(nullptr, "{}")), "{\"ok\": false, \"error\": \"no model\"}");
    EXPECT_EQ(take(gw_model_history_json(nullptr)), "{}");
    EXPECT_EQ(take(gw_model_report_json(nullptr)), "{}");
    EXPECT_EQ(take(gw_model_layers_json(nullptr)), "[]");
    EXPECT_FALSE(gw_model_undo(nullptr));
    EXPECT_FALSE(gw_model_redo(nullptr));
    EXPECT_EQ(gw_model_revision(nullptr), 0u);
    EXPECT_EQ(gw_model_object_count(nullptr), 0);
    // A non-zero start shows that the count is set to 0 along with the null result, so a caller
    // looping up to n does nothing.
    int n = 7;
    EXPECT_EQ(gw_model_wire(nullptr, 0, 0, &n), nullptr);
    EXPECT_EQ(n, 0);
    n = 7;
    EXPECT_EQ(gw_model_snaps(nullptr, 0, &n), nullptr);
    EXPECT_EQ(n, 0);
    char* err = nullptr;
    EXPECT_EQ(gw_model_save(nullptr, "x.3dm", 8, &err), 0);
    EXPECT_EQ(take(err), "no model or path");
    // Freeing a null model must be harmless.
    gw_model_free(nullptr);

    gw_model* m = gw_model_new();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(take(gw_model_command(m, "{command: 1}")), "{\"ok\": false, \"error\": \"the command is not valid JSON\"}");
    // A null command gets the same answer as broken JSON. The array below parses, but is refused
    // for its shape with a different message.
    EXPECT_EQ(take(gw_model_command(m, nullptr)), "{\"ok\": false, \"error\": \"the command is not valid JSON\"}");
    EXPECT_EQ(take(gw_model_command(m, "[1, 2]")),
              R"({"error":"expected {\"command\": \"<name>\", ...}","ok":false})");
    EXPECT_EQ(take(gw_model_history_json(m)), R"({"redo":null,"undo":null})");
    // take has freed the earlier text, so clear the pointer before it is used again.
    err = nullptr;
    EXPECT_EQ(gw_model_save(m, nullptr, 8, &err), 0);
    EXPECT_EQ(take(err), "no model or path");
    gw_model_free(m);

    err = nullptr;
    EXPECT_EQ(gw_model_open("/no/such/file.3dm", &err), nullptr);
    EXPECT_EQ(take(err), "could not read .3dm file: /no/such/file.3dm");
}

TEST(CapiModel, ViewsOfTheDisplayList) {
    gw_model* m = gw_model_new();
    const std::string reply =
        take(gw_model_command(m, R"({"command": "circle", "center": [0, 0], "radius": 2, "layer": "Metal"})"));
    ASSERT_EQ(nlohmann::json::parse(reply)["ok"], true) << reply;
    // The undo entry is labelled with the name of the command that made the change.
    EXPECT_EQ(take(gw_model_history_json(m)), R"({"redo":null,"undo":"circle"})");
    ASSERT_EQ(gw_model_object_count(m), 1);
    gw_object_view v{};
    EXPECT_EQ(gw_model_object(m, 0, nullptr), 0);
    // A marker value, to show that a refused index leaves the caller's view alone.
    v.layer = 99;
    EXPECT_EQ(gw_model_object(m, 1, &v), 0);
    EXPECT_EQ(v.layer, 99);  // untouched
    ASSERT_EQ(gw_model_object(m, 0, &v), 1);
    EXPECT_EQ(v.kind, 1);
    // The layer was given by name in the command and comes back as an index, the same one used on
    // the layer list at the end of the test.
    EXPECT_EQ(v.layer, 2);
    EXPECT_EQ(v.part_count, 0);
    EXPECT_EQ(v.wire_count, 1);
    EXPECT_EQ(v.snap_count, 6);
    EXPECT_EQ(v.xform[0], 1.0f);
    // Entry 3 is the largest x: centre 0 plus radius 2.
    EXPECT_DOUBLE_EQ(v.bbox[3], 2.0);
    int n = -1;
    // The returned array is borrowed from the model, so unlike the texts it is not passed to take.
    const float* wire = gw_model_wire(m, 0, 0, &n);
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(n, 97);
    // An index outside the object's wires gives null and resets the count, which was 97 from the
    // call before.
    EXPECT_EQ(gw_model_wire(m, 0, -1, &n), nullptr);
    EXPECT_EQ(n, 0);
    const gw_snap* snaps = gw_model_snaps(m, 0, &n);
    // Has to agree with snap_count in the view, and is asserted before the first snap is read.
    ASSERT_EQ(n, 6);
    EXPECT_EQ(snaps[0].kind, 2);
    gw_mesh_view mv{};
    EXPECT_EQ(gw_model_mesh(m, "obj:nothing:1", &mv), 0);
    const std::uint64_t before = gw_model_revision(m);
    EXPECT_TRUE(gw_model_undo(m));
    // Undo counts as a change: the revision moves forward and does not return to its earlier
    // value.
    EXPECT_GT(gw_model_revision(m), before);
    EXPECT_EQ(gw_model_object_count(m), 0);
    EXPECT_TRUE(gw_model_redo(m));
    // There was one step to redo and the call above used it up.
    EXPECT_FALSE(gw_model_redo(m));
    const auto layers = nlohmann::json::parse(take(gw_model_layers_json(m)));
    // Relies on the redo above having brought the circle back; after the undo alone the model held
    // no objects.
    EXPECT_EQ(layers[2]["objects"], 1);
    gw_model_free(m);
}

// The revision of one row by id, without the display list: the same
// number the row shows, also for objects read from a file that were never
// shown before the lookup.
TEST(CapiModel, RevisionOfOneRowById) {
    const char* tmp = std::getenv("VORLIK_TEST_TMP");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/capi-revision-of.3dm";
    gw_model* m = gw_model_new();
    const auto made = nlohmann::json::parse(
        take(gw_model_command(m, R"({"command": "circle", "center": [0, 0], "radius": 2})")));
    const std::string id = made["id"].get<std::string>();
    std::uint64_t revision = 0;
    ASSERT_EQ(gw_model_object_revision(m, id.c_str(), &revision), 1);
    gw_object_view v{};
    ASSERT_EQ(gw_model_object(m, 0, &v), 1);
    EXPECT_EQ(v.revision, revision);
    std::string upper = id;
    // toupper is only defined for values that fit an unsigned char, hence the cast.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The marker covers all five refused calls at once: a wrong-case id, an unknown id, a null id,
    // a null output and a null model. None of them may write to it.
    revision = 7;
    EXPECT_EQ(gw_model_object_revision(m, upper.c_str(), &revision), 0);
    EXPECT_EQ(gw_model_object_revision(m, "nothing", &revision), 0);
    EXPECT_EQ(gw_model_object_revision(m, nullptr, &revision), 0);
    EXPECT_EQ(gw_model_object_revision(m, id.c_str(), nullptr), 0);
    EXPECT_EQ(gw_model_object_revision(nullptr, id.c_str(), &revision), 0);
    EXPECT_EQ(revision, 7u);
    char* err = nullptr;
    ASSERT_EQ(gw_model_save(m, path.c_str(), 8, &err), 1) << take(err);
    gw_model_free(m);

    gw_model* opened = gw_model_open(path.c_str(), &err);
    ASSERT_NE(opened, nullptr) << take(err);
    // Ask for the revision before gw_model_object, which would show the row first and leave the
    // lookup on an unshown object untested. The id must survive saving and reopening; the revision
    // is compared only with the opened model's own row.
    ASSERT_EQ(gw_model_object_revision(opened, id.c_str(), &revision), 1);
    ASSERT_EQ(gw_model_object(opened, 0, &v), 1);
    EXPECT_EQ(v.revision, revision);
    gw_model_free(opened);
}

}  // namespace

namespace {

// A unit cube: eight corners, twelve outward triangles.
const float kCubeXyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
// Corner i has x, y and z in bits 0, 1 and 2 of i, so corner 5 is (1, 0, 1). Triangles run
// counter-clockwise seen from outside: 0, 2, 3 has its normal along -z, out of the bottom face.
const uint32_t kCubeTri[] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                             2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};

TEST(CapiModel, SetMeshOptionsAndCounts) {
    // The counts are 8 vertices, not 24 floats, and 36 indices, not 12 triangles.
    EXPECT_EQ(take(gw_model_set_mesh(nullptr, "{}", kCubeXyz, 8, kCubeTri, 36)),
              "{\"ok\": false, \"error\": \"no model\"}");
    gw_model* m = gw_model_new();
    // An array and a number are valid JSON but not objects, so they get the same error as broken
    // text.
    for (const char* options : {"[]", "{oops", "3"})
        EXPECT_EQ(take(gw_model_set_mesh(m, options, kCubeXyz, 8, kCubeTri, 36)),
                  "{\"ok\": false, \"error\": \"the options are not a JSON object\"}")
            << options;
    // A negative vertex count is refused with an error reply.
    EXPECT_EQ(take(gw_model_set_mesh(m, "{}", kCubeXyz, -4, kCubeTri, 36)),
              "{\"error\":\"no triangles\",\"ok\":false}");
    // Null options are accepted, unlike a null command, which is an error.
    const nlohmann::json r = nlohmann::json::parse(take(gw_model_set_mesh(m, nullptr, kCubeXyz, 8, kCubeTri, 36)));
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["triangles"], 12);
    // Each edge of the cube mesh is shared by exactly two triangles, so it has no open border.
    EXPECT_EQ(r["closed"], true);
    EXPECT_EQ(r["command"], "sculpt");
    // Only the last call added an object; the refused ones left the model empty.
    EXPECT_EQ(gw_model_object_count(m), 1);
    // A mesh object is no closed B-rep, and nothing is lent a solid mesher here.
    gw_mesh_view v{};
    EXPECT_EQ(gw_model_solid_mesh(m, r["id"].get<std::string>().c_str(), &v), 0);
    EXPECT_EQ(gw_model_solid_mesh(m, nullptr, &v), 0);
    EXPECT_EQ(gw_model_solid_mesh(nullptr, "x", &v), 0);
    // The view started zeroed, and none of the three refused calls may put a pointer in it.
    EXPECT_EQ(v.positions, nullptr);
    gw_model_free(m);
}

}  // namespace

namespace {

// The list entries say of each object what the list command's reply says:
// same order, ids, types, layers, layer names and names (a NUL included).
TEST(CapiModel, ListEntriesMatchTheListReply) {
    gw_model* m = gw_model_new();
    take(gw_model_command(m, R"({"command": "layer_add", "name": "Métal"})"));
    take(gw_model_command(m, R"({"command": "circle", "center": [0, 0], "radius": 2, "layer": "Métal"})"));
    take(gw_model_command(m, R"({"command": "point", "at": [1, 2, 3]})"));
    const nlohmann::json box =
        nlohmann::json::parse(take(gw_model_command(m, R"({"command": "box", "corner": [0, 0, 0], "size": [1, 1, 1]})")));
    // The new id may be under "id" or first in "added". The default argument is evaluated even
    // when "id" is present, so "added" is only indexed after contains has confirmed it.
    const std::string id = box.value("id", box.contains("added") ? box["added"][0].get<std::string>() : "");
    take(gw_model_command(m, (R"({"command": "set", "name": "a\u0000b é", "layer": 5, "ids": [")" + id + "\"]}").c_str()));
    const nlohmann::json listed = nlohmann::json::parse(take(gw_model_command(m, R"({"command": "list"})")));
    const gw_list_entry* entries = nullptr;
    const int n = gw_model_list_entries(m, &entries);
    ASSERT_EQ(n, static_cast<int>(listed["objects"].size()));
    ASSERT_EQ(n, 3);
    for (int i = 0; i < n; ++i) {
        const nlohmann::json& o = listed["objects"][i];
        const gw_list_entry& e = entries[i];
        // The id, layer name and name are built from pointer and size, because a name may hold a
        // NUL that would cut it short. The type is read as an ordinary terminated string.
        EXPECT_EQ(std::string(e.id, e.id_size), o["id"].get<std::string>());
        EXPECT_EQ(std::string(e.type), o["type"].get<std::string>());
        EXPECT_EQ(e.layer, o["layer"].get<int>());
        // A null layer name in the entry stands for a missing key in the reply.
        EXPECT_EQ(e.layer_name != nullptr, o.contains("layer_name")) << i;
        if (e.layer_name) EXPECT_EQ(std::string(e.layer_name, e.layer_name_size), o["layer_name"].get<std::string>());
        EXPECT_EQ(std::string(e.name, e.name_size), o["name"].get<std::string>());
    }
    // The box was added last, so it is entry 2. The length is 6 because é takes two bytes in
    // UTF-8; without it the literal would end at the NUL.
    EXPECT_EQ(std::string(entries[2].name, entries[2].name_size), std::string("a\0b é", 6));
    // A null model gives -1, which keeps it apart from a count of 0.
    EXPECT_EQ(gw_model_list_entries(nullptr, &entries), -1);
    gw_model_free(m);
}

}  // namespace
