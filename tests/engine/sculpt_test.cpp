// The model's sculpt route: reading an object's surface into the sculpt
// engine, running ops on it and writing it back, with kept documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/model.h"
#include "engine/sculpt.h"
#include "sculpt/commands.h"

namespace {

using nlohmann::json;

// A mesh object: a closed cube of side `size` from the origin, or one lone
// triangle.
std::string addCube(vorlik_engine::Model& m, float size) {
    std::vector<float> xyz;
    // The three low bits of i choose the corner: bit 0 is x, bit 1 is y, bit 2 is z, so corner 5
    // is (size, 0, size).
    for (int i = 0; i < 8; ++i) xyz.insert(xyz.end(), {i & 1 ? size : 0, i & 2 ? size : 0, i & 4 ? size : 0});
    // Two triangles per face, wound so that the normals point outward, which gives the enclosed
    // volume its positive sign.
    const std::vector<std::uint32_t> tri = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                            2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    const json r = m.set_mesh(json{{"name", "cube"}}, xyz, tri);
    EXPECT_EQ(r["ok"], true) << r;
    return r["id"].get<std::string>();
}

std::string addTriangle(vorlik_engine::Model& m) {
    const json r = m.set_mesh(json{{"name", "leaf"}}, std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0},
                              std::vector<std::uint32_t>{0, 1, 2});
    return r["id"].get<std::string>();
}

// Works on its own copy of the request, so the shared JSON values in the tests stay as they are.
json sculpt(vorlik_engine::Model& m, json request) {
    request["command"] = "sculpt";
    return m.command(request);
}

// Compared as a whole with the reply, so a refusal may carry no keys beyond these three.
json failure(const std::string& error) { return json{{"ok", false}, {"command", "sculpt"}, {"error", error}}; }

TEST(EngineSculpt, RefusalsLeaveTheModelAlone) {
    vorlik_engine::Model m;
    const std::string cube = addCube(m, 2);
    // An object that exists but has only a curve, to tell "no surface" apart from "no such
    // object".
    const json line = m.command(json{{"command", "polyline"}, {"points", {{0, 0}, {3, 0}, {3, 3}}}});
    const std::string curve = line["id"].get<std::string>();
    const std::string opsMessage =
        "'ops' is a list of sculpt commands (see the sculpt reference: {\"command\": \"sculpt_commands\"})";
    // Spelled out in the order the message lists them, so a new or reordered sculpt command has to
    // be entered here too.
    const std::string allNames =
        "primitive, blockout, armature, stroke, pick, smooth, mask, remesh, refine, subdivide, transform, scale_to, "
        "place, symmetrize, boolean, add_shapes, thicken, hollow, relief, project, outline, thickness, info, objects, "
        "select, rename, delete, duplicate, visible, import, export, save, open, clear, batch, undo, redo";
    // The cases pin several rules at once. "ops" may be a list or a single op object, but an
    // explicit null is refused, unlike a missing key. The failing op is numbered from 1, with "?"
    // for a missing command name. An id that is not a string counts as none given. In the place,
    // scale_to, place case the first op succeeds before the second fails, and the model still must
    // not change.
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {{{"id", cube}, {"ops", "smooth"}}, opsMessage},
        {{{"id", cube}, {"ops", nullptr}}, opsMessage},
        {{{"ops", 3}}, opsMessage},
        {{{"id", "nope"}}, "no object nope"},
        {{{"id", curve}}, "object " + curve + " has no surface to sculpt (curves and points have none)"},
        {{{"id", cube},
          {"ops", json::parse(R"([{"command": "place"}, {"command": "scale_to"}, {"command": "place"}])")}},
         "op 2 (scale_to): needs \"size\" in mm"},
        {{{"id", cube}, {"ops", json::parse(R"([{"size": 3}])")}},
         "op 1 (?): unknown command \"\"; commands: " + allNames},
        {{{"id", cube}, {"ops", json::parse(R"({"command": "refine"})")}}, "op 1 (refine): needs \"edge\" in mm"},
        {{{"ops", json::parse(R"({"command": "primitive", "shape": "sphere"})")}, {"voxel", 0.1}},
         "op 1 (primitive): sphere needs \"radius\""},
        {{{"id", 7}}, "nothing to write: the ops made no object (start with primitive, blockout or armature, or give an id)"},
    };
    // Read once for the whole loop, as no case may move it, not even one whose earlier ops worked.
    const auto revision = m.revision();
    for (const Case& c : cases) {
        EXPECT_EQ(sculpt(m, c.request), failure(c.error)) << c.request;
        EXPECT_EQ(m.revision(), revision) << c.request;
    }
    // No document is kept from a refused request, including those that named a valid object.
    EXPECT_TRUE(m.kept().entries.empty());
}

TEST(EngineSculpt, WritesTheObjectBackClosed) {
    vorlik_engine::Model m;
    const std::string cube = addCube(m, 2);
    const auto revision = m.revision();
    // "ops" missing is no ops: the object comes back as it was, as a closed
    // sculpt.
    const json r = sculpt(m, json{{"id", cube}});
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["id"], cube);
    EXPECT_EQ(r["command"], "sculpt");
    EXPECT_EQ(r["results"], json::array());
    // The cube of side 2 holds 2 x 2 x 2 = 8 with two triangles on each of 6 faces, so nothing was
    // remeshed on the way through.
    EXPECT_EQ(r["volume_mm3"], 8.0);
    EXPECT_EQ(r["closed"], true);
    EXPECT_EQ(r["triangles"], 12);
    // Even without ops the object is written back, which counts as a change.
    EXPECT_GT(m.revision(), revision);
    EXPECT_EQ(m.history().first, std::optional<std::string>("sculpt"));

    // Scaling the longest side from 2 to 20 is a factor of 10, so the volume grows by 1000 to
    // 8000. The rotation keeps it, and place then sets the lowest point at z = 0.
    const json moved = sculpt(m, json{{"id", cube}, {"ops", json::parse(R"([{"command": "scale_to", "size": 20,
        "axis": "max"}, {"command": "transform", "rotate": [0, 0, 90]}, {"command": "place"}])")}});
    ASSERT_EQ(moved["ok"], true) << moved;
    EXPECT_NEAR(moved["volume_mm3"].get<double>(), 8000.0, 0.01);
    EXPECT_EQ(moved["results"].size(), 3u);
    // Inside the sculpt document the object is called "piece", whatever its name in the model.
    EXPECT_EQ(moved["results"][2]["object"], "piece");
    EXPECT_EQ(moved["results"][2]["bounds_min"][2], 0.0);
    EXPECT_EQ(moved["closed"], true);
}

TEST(EngineSculpt, KeepsTheDocumentWhileTheObjectIsUnchanged) {
    vorlik_engine::Model m;
    const std::string cube = addCube(m, 2);
    const json translate = json::parse(R"({"command": "transform", "translate": [1, 0, 0]})");
    const json undo = json::parse(R"({"command": "undo"})");
    ASSERT_EQ(sculpt(m, json{{"id", cube}, {"ops", translate}})["ok"], true);
    // The kept document is stored under the object's id and carries the undo history from one
    // request to the next.
    ASSERT_EQ(m.kept().entries.count(cube), 1u);
    const json again = sculpt(m, json{{"id", cube}, {"ops", undo}});
    ASSERT_EQ(again["ok"], true) << again;
    // The undo reaches an op from the previous request, which is possible only if that document
    // was reused.
    EXPECT_EQ(again["results"][0]["undone"], "transform");
    // "remesh" of any value starts again from the model's surface.
    EXPECT_EQ(sculpt(m, json{{"id", cube}, {"ops", undo}, {"remesh", false}}),
              failure("op 1 (undo): nothing to undo"));
    EXPECT_EQ(m.kept().entries.count(cube), 0u);  // a failure drops it

    // A change by another command makes the kept document stale.
    ASSERT_EQ(sculpt(m, json{{"id", cube}, {"ops", translate}})["ok"], true);
    // The move gives the object a new revision, so the kept document no longer matches. The next
    // sculpt reads the surface again and finds nothing to undo.
    ASSERT_EQ(m.command(json{{"command", "move"}, {"ids", {cube}}, {"by", {0, 0, 1}}})["ok"], true);
    EXPECT_EQ(sculpt(m, json{{"id", cube}, {"ops", undo}}), failure("op 1 (undo): nothing to undo"));
}

TEST(EngineSculpt, RevisionOfMatchesTheDisplayList) {
    vorlik_engine::Model m;
    const std::string cube = addCube(m, 2);
    const auto first = m.revision_of(cube);
    ASSERT_TRUE(first);
    // The display list and the lookup by id must give the same number, or a caller comparing the
    // two would see changes that did not happen.
    EXPECT_EQ(m.display().at(0).revision, *first);
    ASSERT_EQ(m.command(json{{"command", "move"}, {"ids", {cube}}, {"by", {0, 0, 1}}})["ok"], true);
    const auto second = m.revision_of(cube);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(m.display().at(0).revision, *second);
    EXPECT_FALSE(m.revision_of("nope"));
    // The id with a zero byte added is a different id. A comparison that stops at the first zero
    // byte, as C strings do, would wrongly find the cube.
    EXPECT_FALSE(m.revision_of(cube + std::string(1, '\0')));
    std::string upper = cube;
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // An id without letters is unchanged by the upper-casing, and then there is nothing to test.
    if (upper != cube) EXPECT_FALSE(m.revision_of(upper));  // byte for byte
}

TEST(EngineSculpt, PinchedVerticesAreWrittenApart) {
    // Three tetrahedra touching at the origin, each with its own vertex
    // there: the first stays, the later two move along their own normals.
    using vorlik_sculpt::Vec3;
    std::vector<Vec3> p;
    std::vector<vorlik_sculpt::mesh::Triangle> t;
    // The signs of d choose the octant each tetrahedron opens into. Each adds four vertices, the
    // one at the origin first, so the shared point appears as vertices 0, 4 and 8.
    for (const Vec3 d : {Vec3(1, 1, 1), Vec3(-1, -1, -1), Vec3(1, -1, -1)}) {
        const std::uint32_t b = std::uint32_t(p.size());
        p.insert(p.end(), {{0, 0, 0}, {d.x, 0, 0}, {0, d.y, 0}, {0, 0, d.z}});
        // Outward whichever octant the corner opens into.
        const bool flip = d.x * d.y * d.z < 0;
        for (vorlik_sculpt::mesh::Triangle f : {vorlik_sculpt::mesh::Triangle{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}) {
            if (flip) std::swap(f[1], f[2]);
            t.push_back({b + f[0], b + f[1], b + f[2]});
        }
    }
    const vorlik_sculpt::mesh::Mesh pinched(std::move(p), std::move(t));
    vorlik_engine::Model m;
    // No object id is given, so the mesh becomes a new object, the single row expected below.
    const json r = vorlik_engine::sculpt::write_back(m, std::nullopt, pinched, "pair", std::nullopt, "sculpt");
    ASSERT_EQ(r["ok"], true) << r;
    const auto rows = m.display();
    ASSERT_EQ(rows.size(), 1u);
    const auto shown = m.mesh(rows[0].parts.at(0).name);
    ASSERT_TRUE(shown);
    std::vector<Vec3> written;
    for (std::size_t i = 0; i + 2 < shown->positions.size(); i += 3)
        written.emplace_back(shown->positions[i], shown->positions[i + 1], shown->positions[i + 2]);
    // Looks for exactly equal coordinates, so the expected points must be computed in single
    // precision just as they are written.
    const auto has = [&](Vec3 q) { return std::find(written.begin(), written.end(), q) != written.end(); };
    EXPECT_TRUE(has(Vec3()));
    // The origin corners of the second and third tetrahedra; vertex 0 stays in place and is
    // covered by the check before.
    for (const std::uint32_t v : {4u, 8u}) {
        const Vec3 moved = pinched.normals[v] * 0.0002f;
        EXPECT_TRUE(has(moved)) << v;
        // Makes sure the shift is a real one: with a zero normal, moved would be the origin, which
        // is found in any case.
        EXPECT_NEAR(vorlik_sculpt::length(moved), 0.0002f, 1e-9f);
    }
    EXPECT_EQ(r["closed"], true);
}

TEST(EngineSculpt, SculptCommandsIsTheReference) {
    vorlik_engine::Model m;
    // An object is present so that the unchanged revision is tested on a model with something in
    // it.
    addCube(m, 1);
    const auto revision = m.revision();
    const json r = m.command(json{{"command", "sculpt_commands"}});
    // Whole-object equality: the reply holds the reference and "ok" and, unlike a sculpt reply, no
    // "command" key.
    EXPECT_EQ(r, (json{{"commands", vorlik_sculpt::commands::reference()}, {"ok", true}}));
    EXPECT_EQ(m.revision(), revision);
}

}  // namespace
