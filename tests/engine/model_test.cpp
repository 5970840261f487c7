// The binding over an editable model.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/model.h"

namespace {

using nlohmann::json;

TEST(EngineModel, CommandsHistoryAndDisplay) {
    vorlik_engine::Model m;
    // A new model has nothing to name on either side of its history.
    EXPECT_EQ(m.history(), std::make_pair(std::optional<std::string>(), std::optional<std::string>()));
    const json r = m.command(json{{"command", "polyline"}, {"points", {{0, 0}, {3, 0}, {3, 3}}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(m.history().first, std::optional<std::string>("polyline"));
    const auto objects = m.display();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].id, r["id"]);
    EXPECT_EQ(objects[0].kind, 1);
    ASSERT_EQ(objects[0].wires.size(), 1u);
    // The polyline stays open: three points in one wire, with no repeated first point to close it.
    EXPECT_EQ(objects[0].wires[0].size(), 3u);
    EXPECT_EQ(objects[0].snaps.size(), 5u);  // three vertices, two midpoints
    // Snaps list the vertices first, so index 3 is the first midpoint, halfway from (0, 0) to (3,
    // 0).
    EXPECT_EQ(objects[0].snaps[3].point[0], 1.5);
    EXPECT_TRUE(m.undo());
    EXPECT_TRUE(m.display().empty());
    EXPECT_EQ(m.layers().size(), 6u);
}

TEST(EngineModel, SculptNeverReachesTheKernel) {
    vorlik_engine::Model m;
    // Taken before both calls, as neither a reference lookup nor a refused sculpt may count as a
    // change to the model.
    const auto revision = m.revision();
    const json reference = m.command(json{{"command", "sculpt_commands"}});
    EXPECT_EQ(reference["ok"], true);
    // Adding or removing a sculpt command changes this count, and with it the list of names in the
    // sculpt refusal test.
    EXPECT_EQ(reference["commands"]["commands"].size(), 37u);
    // The sculpt route answers, not the kernel.
    EXPECT_EQ(m.command(json{{"command", "sculpt"}, {"bogus", 1}})["error"],
              "nothing to write: the ops made no object (start with primitive, blockout or armature, or give an id)");
    EXPECT_EQ(m.revision(), revision);
}

TEST(EngineModel, OpenFailureCarriesTheMessage) {
    const auto opened = vorlik_engine::Model::open("/no/such.3dm");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "could not read .3dm file: /no/such.3dm");
}

// A view of a mesh shows the arrays and box that mesh() copies out; only
// missing normals differ, as none rather than zeros.
TEST(EngineModel, MeshViewShowsWhatMeshCopiesOut) {
    vorlik_engine::Model m;
    // A closed tetrahedron with uneven coordinates, so its box differs on each axis and swapped
    // axes would show.
    const std::vector<float> xyz = {0, 0, 0, 4, 0, -1, 0, 3, 2, 1, 1, 5};
    const std::vector<std::uint32_t> tris = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
    ASSERT_EQ(m.set_mesh(json::object(), xyz, tris)["ok"], true);
    const auto objects = m.display();
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_FALSE(objects[0].parts.empty());
    // Refers into objects, which must stay alive while key is in use.
    const std::string& key = objects[0].parts[0].name;
    const auto copied = m.mesh(key);
    const auto viewed = m.mesh_view(key);
    ASSERT_TRUE(copied && viewed);
    EXPECT_TRUE(std::equal(viewed->positions.begin(), viewed->positions.end(), copied->positions.begin(),
                           copied->positions.end()));
    EXPECT_TRUE(std::equal(viewed->indices.begin(), viewed->indices.end(), copied->indices.begin(),
                           copied->indices.end()));
    // Both outcomes are allowed. If the mesh has no normals, the view is empty while the copy is
    // filled with zeros; otherwise the two must agree.
    if (viewed->normals.empty())
        EXPECT_TRUE(std::all_of(copied->normals.begin(), copied->normals.end(), [](float n) { return n == 0; }));
    else
        EXPECT_TRUE(std::equal(viewed->normals.begin(), viewed->normals.end(), copied->normals.begin(),
                               copied->normals.end()));
    EXPECT_EQ(viewed->min, copied->min);
    EXPECT_EQ(viewed->max, copied->max);
    // An unknown key gives an empty result, not an empty view.
    EXPECT_FALSE(m.mesh_view("obj:none"));
}

TEST(EngineModel, SetMeshAndSolidMesh) {
    vorlik_engine::Model m;
    // A single triangle, so the surface is open. It is accepted as a mesh and reported as not
    // closed, but solid_mesh gives nothing for it at the end.
    const std::vector<float> xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<std::uint32_t> tri = {0, 1, 2};
    const json r = m.set_mesh(json{{"name", "Leaf"}}, xyz, tri);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["triangles"], 1);
    EXPECT_EQ(r["closed"], false);
    // set_mesh is entered in the history under the name "sculpt", not under its own.
    EXPECT_EQ(m.history().first, std::optional<std::string>("sculpt"));
    EXPECT_EQ(m.display().size(), 1u);
    // Three vertices allow indices 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(m.set_mesh(json::object(), xyz, std::vector<std::uint32_t>{0, 1, 3})["error"],
              "a triangle names a vertex that is not there");
    // The options must be an object even when there is nothing to set; an empty array is refused.
    EXPECT_EQ(m.set_mesh(json::array(), xyz, tri)["error"], "the options are not a JSON object");
    EXPECT_FALSE(m.solid_mesh(r["id"].get<std::string>()));
}

}  // namespace
