// The transform commands through the envelope.
#include <gtest/gtest.h>

#include "kernel/geometry/mesh.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {
namespace {

using nlohmann::json;

// Every test starts and ends with empty slots.
class ModelTransform : public ::testing::Test {
protected:
    void SetUp() override { lendModelFamilies({}); }
    // Hooks lent by a test capture its local variables by reference, so they must be gone before
    // another test can trigger them.
    void TearDown() override { lendModelFamilies({}); }
};

std::string line(Model& m, Point3 a, Point3 b, const json& extra = json::object()) {
    json request{{"command", "line"}, {"from", {a.x, a.y, a.z}}, {"to", {b.x, b.y, b.z}}};
    // Fields in `extra`, such as a name or layer, are merged into the request and would replace a
    // field of the same key.
    request.update(extra);
    return m.command(request).at("id").get<std::string>();
}

// Looks the object up afresh on each call, so the result reflects the latest command. The id must
// belong to a curve, as the cast is used without a check.
Point3 startOf(const Model& m, const std::string& id) {
    return Curve::cast(m.component(id)->geometry.get())->pointAtStart();
}

Point3 endOf(const Model& m, const std::string& id) { return Curve::cast(m.component(id)->geometry.get())->pointAtEnd(); }

TEST_F(ModelTransform, ArgumentMessages) {
    Model m;
    const std::string id = line(m, {0, 0, 0}, {1, 0, 0});
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {{{"command", "move"}, {"ids", json::array()}, {"by", {1, 0}}}, "no objects given"},
        {{{"command", "rotate"}, {"ids", id}, {"center", {0, 0}}, {"axis", {0, 0, 0}}, {"angle", 90}},
         "axis has no length"},
        {{{"command", "scale"}, {"ids", id}, {"center", {0, 0}}, {"factor", 0}}, "factor must not be 0"},
        {{{"command", "mirror"}, {"ids", id}, {"point", {0, 0}}, {"normal", {0, 0}}}, "normal has no length"},
        {{{"command", "transform"}, {"ids", id}, {"matrix", json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0})}},
         "matrix must be 16 numbers (row-major)"},
        {{{"command", "transform"}, {"ids", id}, {"matrix", json::array({1e308, 0, 0, 1e308, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})}},
         "object " + id + " cannot be transformed that way"},
        {{{"command", "rotate"}, {"ids", id}, {"center", {0, 0}}}, "missing 'angle'"},
        {{{"command", "move"}, {"ids", id}}, "missing 'by'"},
    };
    // The sixth request overflows: the line's end at x = 1 maps to 1e308 + 1e308, beyond the
    // largest double, so the object cannot be transformed. The fifth has 15 numbers instead of 16.
    for (const Case& c : cases) {
        const json r = m.command(c.request);
        EXPECT_EQ(r.value("error", ""), c.error) << c.request.dump();
    }
    EXPECT_EQ(endOf(m, id), Point3(1, 0, 0));
    // The one undo step is that of drawing the line; none of the refusals added another.
    EXPECT_EQ(m.undoStack.size(), 1u);
}

TEST_F(ModelTransform, MoveKeepsTheIdAndUndoPutsItBack) {
    Model m;
    const std::string id = line(m, {0, 0, 0}, {1, 0, 0});
    const json r = m.command(json{{"command", "move"}, {"ids", id}, {"by", {1, 0, 0}}});
    EXPECT_EQ(r["copies"], json::array());
    // A move changes the object in place, so its id appears under "changed" and "copies" stays
    // empty.
    EXPECT_EQ(r["changed"], json::array({id}));
    EXPECT_EQ(startOf(m, id), Point3(1, 0, 0));
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(startOf(m, id), Point3(0, 0, 0));
}

TEST_F(ModelTransform, CopiesKeepNamesLayersAndStringsAndAreRelinked) {
    std::map<std::string, std::string> relinked;
    ModelFamilies f;
    // The hook records the map from original to copy and rewrites no links itself, so the checks
    // below see what the copy command does on its own.
    f.relinkCopies = [&](Model&, const std::map<std::string, std::string>& copies) { relinked = copies; };
    lendModelFamilies(f);
    Model m;
    const std::string a = line(m, {0, 0, 0}, {1, 0, 0}, {{"name", "Prong"}, {"layer", "Prongs"}});
    const std::string b = line(m, {0, 1, 0}, {1, 1, 0});
    // Gives a a link to b, and both are copied together, which is the case where a link would need
    // to point to the new object.
    m.component(a)->attributes.userStrings.set("vorlik.holds", b);
    // b is named before a, and the copies come back in that same order.
    const json r = m.command(json{{"command", "copy"}, {"ids", {b, a}}, {"by", {0, 0, 2}}});
    ASSERT_EQ(r["copies"].size(), 2u);
    const std::string cb = r["copies"][0], ca = r["copies"][1];
    EXPECT_EQ(r["added"], json::array({cb, ca}));
    EXPECT_EQ(startOf(m, cb), Point3(0, 1, 2));
    EXPECT_EQ(startOf(m, b), Point3(0, 1, 0));
    const ObjectAttributes& copy = m.component(ca)->attributes;
    EXPECT_EQ(copy.name, "Prong");
    // Layer indices count from 0 through Default, Curves, Metal, Gems, Prongs, so "Prongs" is 4.
    EXPECT_EQ(copy.layerIndex, 4);
    // The strings are copied word for word, so the copy still names the original b. Pointing it at
    // the new b is left to the hook, which receives the full map.
    EXPECT_EQ(copy.userStrings.get("vorlik.holds"), b);
    EXPECT_EQ(relinked, (std::map<std::string, std::string>{{a, ca}, {b, cb}}));
}

TEST_F(ModelTransform, MirrorCopiesUnlessToldNotTo) {
    Model m;
    const std::string id = line(m, {1, 0, 0}, {2, 0, 0});
    // The mirror plane is x = 0, so a start at x = 1 lands at x = -1. Without a "copy" field the
    // original stays and a copy is made, the opposite of what "move" does.
    const json copied = m.command(json{{"command", "mirror"}, {"ids", id}, {"point", {0, 0}}, {"normal", {1, 0}}});
    ASSERT_EQ(copied["copies"].size(), 1u);
    EXPECT_EQ(startOf(m, id), Point3(1, 0, 0));
    EXPECT_EQ(startOf(m, copied["copies"][0]), Point3(-1, 0, 0));
    // With "copy" set to false the object itself is mirrored and keeps its id.
    const json moved = m.command(
        json{{"command", "mirror"}, {"ids", id}, {"point", {0, 0}}, {"normal", {1, 0}}, {"copy", false}});
    EXPECT_EQ(moved["copies"], json::array());
    EXPECT_EQ(startOf(m, id), Point3(-1, 0, 0));
}

TEST_F(ModelTransform, ScaleRotateAndMatrix) {
    Model m;
    const std::string id = line(m, {1, 1, 1}, {2, 2, 3});
    // Separate factors scale each axis: z goes from 1 to 2 at the start and from 3 to 6 at the
    // end, while x and y stay.
    m.command(json{{"command", "scale"}, {"ids", id}, {"center", {0, 0, 0}}, {"factors", {1, 1, 2}}});
    EXPECT_EQ(startOf(m, id), Point3(1, 1, 2));
    EXPECT_EQ(endOf(m, id), Point3(2, 2, 6));
    // No axis is given, so the turn is about z: (1, 1, 2) goes to (-1, 1, 2). The comparison has a
    // tolerance because the cosine of 90 degrees is not exactly 0 in floating point.
    m.command(json{{"command", "rotate"}, {"ids", id}, {"center", {0, 0, 0}}, {"angle", 90}});
    EXPECT_LT(distance(startOf(m, id), Point3(-1, 1, 2)), 1e-12);
    const json identity = m.command(json{{"command", "transform"},
                                         {"ids", id},
                                         {"matrix", json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})}});
    // A transform that moves nothing still reports the object as changed.
    EXPECT_EQ(identity["changed"], json::array({id}));
    const json shifted = m.command(json{{"command", "transform"},
                                        {"ids", id},
                                        {"matrix", json::array({1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})}});
    // In row-major order the fourth number is the x translation, so x = -1 becomes 4. Read column
    // by column, the 5 would land in the bottom row instead.
    ASSERT_EQ(shifted["ok"], true);
    EXPECT_LT(distance(startOf(m, id), Point3(4, 1, 2)), 1e-12);
}

TEST_F(ModelTransform, SolidsMoveWithTheirRenderMeshesAndStayOutwardWhenMirrored) {
    Model m;
    // The loop repeats its first point at the end, because the region needs a closed outline. It
    // measures 2 by 3 and is extruded by 4.
    const PolylineCurve square(std::vector<Point3>{{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}, {0, 0, 0}});
    auto region = brepTrimmedPlane(Plane(), square);
    ASSERT_TRUE(region);
    std::unique_ptr<Brep> box = brepExtrude(*region, Vector3(0, 0, 4), true);
    ASSERT_TRUE(box);
    // One triangle stands for the face's mesh. The test keeps its own shared pointer to it, so it
    // can check later that the move did not alter the shared mesh.
    auto tile = std::make_shared<MeshRecord>();
    tile->addVertex({0, 0, 0});
    tile->addVertex({2, 0, 0});
    tile->addVertex({2, 3, 0});
    tile->addTriangle(0, 1, 2);
    box->faces[0].renderMesh = tile;
    const std::string solid = m.addObject(std::move(box), nullptr);

    auto tetra = std::make_unique<MeshRecord>();
    for (const Point3& p : {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)}) tetra->addVertex(p);
    // The corners of each triangle are ordered so that its normal points out of the solid; for
    // example 0, 2, 1 faces down the negative z axis.
    tetra->addTriangle(0, 2, 1);
    tetra->addTriangle(0, 1, 3);
    tetra->addTriangle(0, 3, 2);
    tetra->addTriangle(1, 2, 3);
    const std::string mesh = m.addObject(std::move(tetra), nullptr);
    // The signed volume is positive when the triangles face outwards and negative when they face
    // inwards, so it reveals a mirror that forgot to turn them over. The id must belong to a mesh.
    const auto volumeOf = [&](const std::string& id) {
        return Mesh::fromRecord(*dynamic_cast<const MeshRecord*>(m.component(id)->geometry.get())).signedVolume();
    };
    ASSERT_GT(volumeOf(mesh), 0);

    ASSERT_EQ(m.command(json{{"command", "move"}, {"ids", solid}, {"by", {10, 0, 0}}})["ok"], true);
    const auto* moved = Brep::cast(m.component(solid)->geometry.get());
    EXPECT_EQ(moved->faces[0].renderMesh->boundingBox().min.x, 10.0);
    // The mesh handed in still starts at x = 0 while the box's own now starts at 10: moving must
    // work on a copy, since others may hold the same mesh.
    EXPECT_EQ(tile->boundingBox().min.x, 0.0);

    const json r = m.command(
        json{{"command", "mirror"}, {"ids", {solid, mesh}}, {"point", {0, 0}}, {"normal", {1, 0}}, {"copy", false}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The brep is fetched again rather than reusing `moved`, since a command may put new geometry
    // in the object's place.
    const auto* mirrored = Brep::cast(m.component(solid)->geometry.get());
    // The volume is still 2 * 3 * 4 = 24 after the mirror.
    EXPECT_NEAR(mirrored->volume(), 24.0, 1e-9);
    // The box spanned x from 10 to 12, so its mirror image spans -12 to -10 and the render mesh
    // has to go along.
    EXPECT_NEAR(mirrored->faces[0].renderMesh->boundingBox().max.x, -10.0, 1e-6);
    // A sixth is the volume of the unit corner tetrahedron. The sign has to stay positive although
    // the mirror reverses the winding of each triangle.
    EXPECT_NEAR(volumeOf(mesh), 1.0 / 6.0, 1e-6);
}

TEST_F(ModelTransform, LooseProngsGoWithTheMetalTheyTouch) {
    Model m;
    const std::string metal = line(m, {0, 0, 0}, {10, 0, 0}, {{"layer", "Metal"}});
    // This prong stands 0.04 beyond the metal's end, close enough to count as touching; the one
    // named `far` is 0.2 away and is not.
    const std::string loose = line(m, {10.04, 0, 0}, {10.04, 0, 2}, {{"name", "Prong"}});
    // The next two touch the metal but stay behind for other reasons: the first because its name
    // is not exactly "Prong", the second because it carries a link to a stone.
    const std::string numbered = line(m, {5, 0, 0}, {5, 0, 2}, {{"name", "Prong 2"}});
    const std::string linked = line(m, {6, 0, 0}, {6, 0, 2}, {{"name", "Prong"}});
    m.component(linked)->attributes.userStrings.set("vorlik.holds", "some-stone");
    const std::string far = line(m, {10.2, 0, 0}, {10.2, 0, 2}, {{"name", "Prong"}});

    // Setting "settings" to false moves the metal alone, though the loose prong touches it.
    json r = m.command(json{{"command", "move"}, {"ids", metal}, {"by", {0, 0, 1}}, {"settings", false}});
    EXPECT_EQ(r["changed"], json::array({metal}));
    r = m.command(json{{"command", "move"}, {"ids", metal}, {"by", {0, 0, 1}}});
    // The same move without that field takes the loose prong along and lists it after the object
    // asked for.
    EXPECT_EQ(r["changed"], json::array({metal, loose}));
    EXPECT_EQ(startOf(m, loose).z, 1.0);
    for (const std::string& id : {numbered, linked, far}) EXPECT_EQ(startOf(m, id).z, 0.0);
    // Copies take no prongs, nor does a mirror unless it moves.
    r = m.command(json{{"command", "copy"}, {"ids", metal}, {"by", {0, 0, 1}}});
    EXPECT_EQ(r["copies"].size(), 1u);
    EXPECT_EQ(startOf(m, loose).z, 1.0);

    // A block instance contributes no box.
    auto block = std::make_unique<InstanceRef>();
    // The box encloses the metal and all the prongs, so if it were used to look for touching
    // prongs, the loose one would be listed as changed too.
    block->definitionBox = BoundingBox(Point3(-1, -1, -1), Point3(20, 1, 3));
    const std::string stone = m.addObject(std::move(block), nullptr);
    r = m.command(json{{"command", "move"}, {"ids", stone}, {"by", {0, 0, 1}}});
    EXPECT_EQ(r["changed"], json::array({stone}));
}

// Whatever command would leave an object past 1000000 mm is refused and
// the object stays as it was; up to the bound is taken. An object that
// already lay past it (as a file may hold one) can still be named, hidden
// or brought back.
TEST_F(ModelTransform, NothingIsCarriedPastTheModelsBound) {
    // The accepted rows land exactly on the bound: 10 * 1e5 and 10 + 999990 are both 1000000,
    // whereas 10 + 999991 is one too many. The rotation takes the start at 0 to 1999990, so it is
    // refused for a point other than the end checked here.
    struct Case {
        json request;  // "ids" is filled in
        double endX;   // where the line from (0,0,0) to (10,0,0) then ends
        bool taken;
        std::string keys;  // named by the refusal
    } cases[] = {
        {{{"command", "scale"}, {"center", {0, 0, 0}}, {"factors", {1e6, 1, 1}}}, 10, false, "'factor' or 'factors'"},
        {{{"command", "scale"}, {"center", {0, 0, 0}}, {"factors", {1e5, 1, 1}}}, 1e6, true, ""},
        {{{"command", "move"}, {"by", {999991, 0, 0}}}, 10, false, "'by'"},
        {{{"command", "move"}, {"by", {999990, 0, 0}}}, 1e6, true, ""},
        {{{"command", "move"}, {"by", {999991, 0, 0}}, {"copy", true}}, 10, false, "'by'"},
        {{{"command", "rotate"}, {"center", {999995, 0, 0}}, {"angle", 180}}, 10, false, "'center'"},
    };
    // A fresh model for each row keeps an accepted move from shifting the line the next row starts
    // with.
    for (const Case& c : cases) {
        Model m;
        const std::string id = line(m, {0, 0, 0}, {10, 0, 0});
        json request = c.request;
        request["ids"] = id;
        const json r = m.command(request);
        EXPECT_EQ(r["ok"], c.taken) << request.dump() << r.dump();
        if (!c.taken) {
            const std::string error = r.value("error", std::string());
            // The id in the message is checked by length: between head and tail there is room for
            // exactly the 36 characters of one id.
            const std::string head = c.keys + " must keep object ";
            const std::string tail = " within 1000000 mm";
            EXPECT_EQ(error.rfind(head, 0), 0u) << error;
            EXPECT_EQ(error.size(), head.size() + 36 + tail.size()) << error;  // one object id
            EXPECT_TRUE(error.ends_with(tail)) << error;
        }
        EXPECT_NEAR(endOf(m, id).x, c.endX, 1e-6) << request.dump();
        // The refused copy must not leave an object behind either; none of the accepted rows makes
        // a copy.
        EXPECT_EQ(m.model3dm().objects().size(), 1u) << request.dump();
    }

    Model m;
    // Adding the curve directly gets it into the model beyond the bound, where the commands would
    // not have put it.
    auto far = std::make_unique<PolylineCurve>(std::vector<Point3>{Point3(5e6, 0, 0), Point3(5e6 + 10, 0, 0)});
    const std::string id = m.addObject(std::move(far), nullptr);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(m.command(json{{"command", "set"}, {"ids", id}, {"name", "far"}})["ok"], true);
    EXPECT_EQ(m.command(json{{"command", "hide"}, {"ids", id}})["ok"], true);
    // The object ends at x = 4000000, still outside, yet the move is accepted because it brings
    // the object nearer.
    EXPECT_EQ(m.command(json{{"command", "move"}, {"ids", id}, {"by", {-1e6, 0, 0}}})["ok"], true);
    EXPECT_NEAR(startOf(m, id).x, 4e6, 1e-6);
}

TEST_F(ModelTransform, AnUnknownIdRollsBackTheEarlierOnes) {
    Model m;
    const std::string a = line(m, {0, 0, 0}, {1, 0, 0}), b = line(m, {0, 1, 0}, {1, 1, 0});
    const std::string nobody = "00000000-0000-0000-0000-00000000000c";
    for (const char* name : {"move", "copy"}) {
        // Two good ids come before the unknown one, so both must be put back, and for "copy" the
        // new objects must be removed again.
        const json r = m.command(json{{"command", name}, {"ids", {a, b, nobody}}, {"by", {3, 0, 0}}});
        EXPECT_EQ(r["error"], "no object " + nobody);
        EXPECT_EQ(startOf(m, a), Point3(0, 0, 0));
        EXPECT_EQ(startOf(m, b), Point3(0, 1, 0));
        EXPECT_EQ(m.allObjectIds(true).size(), 2u);
        EXPECT_EQ(m.undoStack.size(), 2u);
        // A refused command must not leave a point map for a later step to pick up.
        EXPECT_FALSE(m.pointMap);
    }
}

TEST_F(ModelTransform, MovesLeaveTheirPointMapForTheFollowUpStep) {
    std::vector<Point3> mapped;
    ModelFamilies f;
    // The model is told that stones may follow, so the move has a reason to run the follow-up
    // step.
    f.stonesMayFollow = [](const Model&) { return true; };
    f.jewelry = [&](Model& model, const std::string& name, const json&, bool& handled) -> json {
        handled = name == "_follow";
        // Records where the map sends (1, 0, 0), or a marker of -7s when there is no map. It
        // records for whatever name the hook is called with, so the count below covers unexpected
        // calls as well.
        mapped.push_back(model.pointMap ? model.pointMap(Point3(1, 0, 0)) : Point3(-7, -7, -7));
        return json{{"summary", ""}};
    };
    lendModelFamilies(f);
    Model m;
    const std::string id = line(m, {0, 0, 0}, {1, 0, 0});
    // Drops whatever the hook recorded while the line was being drawn.
    mapped.clear();
    m.command(json{{"command", "move"}, {"ids", id}, {"by", {0, 2, 0}}});
    m.command(json{{"command", "copy"}, {"ids", id}, {"by", {0, 2, 0}}});
    ASSERT_EQ(mapped.size(), 2u);
    // The move by 2 in y sends (1, 0, 0) to (1, 2, 0). The copy leaves its original in place, so
    // the step after it gets no map.
    EXPECT_EQ(mapped[0], Point3(1, 2, 0));
    EXPECT_EQ(mapped[1], Point3(-7, -7, -7));
    // The map lives no longer than the command that set it.
    EXPECT_FALSE(m.pointMap);
}

}  // namespace
}  // namespace gw
