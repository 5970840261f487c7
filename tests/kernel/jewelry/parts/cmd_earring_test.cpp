// earring_post, earring_back and gallery: the parts a stud or a pendant is
// finished with.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Runs once per test program, before the first test: SetUp makes the two lend calls, so every test
// below sends its commands with both already made.
class PartsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lendJewelryCommands();
        kernel::lendObjectMeshers();
    }
};
// The constant exists so that the registration runs during static initialisation, before main can
// start the tests. GoogleTest takes ownership of the environment, so nothing here may delete it.
const ::testing::Environment* const kParts = ::testing::AddGlobalTestEnvironment(new PartsEnvironment);

// Compares a JSON point of exactly three numbers with a tolerance of 1e-9, as coordinates such as
// 3 - 8.4 are computed in floating point. The ASSERT leaves only this helper: on a malformed point
// the calling test records the failure and carries on.
void expectPoint(const json& p, const Point3& want) {
    ASSERT_TRUE(p.is_array() && p.size() == 3) << p.dump();
    EXPECT_NEAR(p[0].get<double>(), want.x, 1e-9);
    EXPECT_NEAR(p[1].get<double>(), want.y, 1e-9);
    EXPECT_NEAR(p[2].get<double>(), want.z, 1e-9);
}

class Parts : public JewelryTest {
protected:
    json cmd(json request) { return model.command(request); }
    std::size_t objects() const { return model.allObjectIds(true).size(); }
    // Puts a raw mesh into the model as one object, inside its own begin/commit pair, and returns
    // its id. The record and its attributes are handed over to the model, so a test reaches the
    // piece by id afterwards.
    std::string addMesh(const Mesh& mesh) {
        model.begin("piece");
        auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
        const std::string id = model.addObject(std::make_unique<MeshRecord>(toMeshRecord(mesh)), std::move(attributes));
        model.commit(json::object());
        return id;
    }
    // The closed volume production measures for these ids.
    json measure(const json& ids) { return cmd({{"command", "production"}, {"ids", ids}}); }
};

// With only 'at' given the post runs down -Z with the default length of 10, so the tip is at 3 -
// 10 = -7. The notch is counted from the tip, not the base: 10 - 1.6 = 8.4 below 'at', which is z
// = -5.4.
TEST_F(Parts, PostWithOnlyAtStandsDownFromIt) {
    const json r = cmd({{"command", "earring_post"}, {"at", {1, 2, 3}}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    expectPoint(r["tip"], Point3(1, 2, -7));
    expectPoint(r["notch"], Point3(1, 2, 3 - 8.4));
    EXPECT_EQ(r["diameter"], 0.9);
    // JSON numbers compare by value here, so the integer 10 matches whether the reply holds 10 or
    // 10.0.
    EXPECT_EQ(r["length"], 10);
    const ModelObject* post = model.component(r["id"].get<std::string>());
    ASSERT_TRUE(post);
    EXPECT_EQ(post->attributes.name, "Earring post");
    // The post's measures are also kept on the object as JSON text under this key.
    // BackFitsThePostItNames shows the back depending on it, so renaming a field here affects both
    // commands.
    const json record = json::parse(post->attributes.userStrings.get("vorlik.post"));
    EXPECT_EQ(record["notch_at"], 1.6);
    EXPECT_EQ(record["length"], 10);
    const json m = measure(r["ids"]);
    ASSERT_TRUE(m["ok"]) << m.dump();
    EXPECT_TRUE(m["watertight"]);
    // A 0.9 mm rod 10.3 long, less the tip's rounding and the notch.
    const double rod = std::numbers::pi * 0.45 * 0.45 * 10.3;
    // The full rod is about 6.553 mm³. The strict upper bound proves that something was cut away,
    // and the lower one, about 6.353, limits how much the rounding and the notch may take
    // together.
    EXPECT_LT(m["volume_mm3"].get<double>(), rod);
    EXPECT_GT(m["volume_mm3"].get<double>(), rod - 0.2);
}

// Each row breaks one limit, often just past it, with the rest left at defaults. A notch_at of
// 9.01 exceeds 10 - 1 = 9, a pad of 1.2 is under 0.9 + 0.4 = 1.3, and a position of 9.6 exceeds 10
// - 0.5 = 9.5. A tube of 1.39 around the 1.0 hole leaves a wall of 0.195, under the required 0.2.
TEST_F(Parts, PostAndBackRefusals) {
    const std::string notch =
        "the notch must fit the post: notch_depth up to 0.3 x the diameter, notch_at between the tip and 1 mm from the "
        "base";
    struct Case {
        json request;
        // Left empty when only the refusal matters and not its wording, as in the unknown layer
        // row.
        std::string error;
    };
    const Case cases[] = {
        {{{"command", "earring_post"}}, "missing 'at' (where the post stands on the piece)"},
        {{{"command", "earring_back"}}, "missing 'post' (an earring_post's id) or 'at'"},
        {{{"command", "earring_post"}, {"at", {0, 0}}, {"diameter", 0.5}}, "'diameter' must be 0.6-1.5 mm (posts are 0.76-1.0)"},
        {{{"command", "earring_post"}, {"at", {0, 0}}, {"diameter", 1.6}}, "'diameter' must be 0.6-1.5 mm (posts are 0.76-1.0)"},
        {{{"command", "earring_post"}, {"at", {0, 0}}, {"length", 2}}, "'length' must be 3-20 mm (posts are about 10)"},
        {{{"command", "earring_post"}, {"at", {0, 0}}, {"direction", {0, 0, 0}}}, "'direction' has no direction"},
        {{{"command", "earring_post"}, {"at", {0, 0}}, {"notch_depth", 0}}, notch},
        {{{"command", "earring_post"}, {"at", {0, 0}}, {"notch_width", 0.1}}, notch},
        {{{"command", "earring_post"}, {"at", {0, 0}}, {"notch_at", 9.01}}, notch},
        {{{"command", "earring_post"}, {"at", {0, 0}}, {"pad", 1.2}}, "'pad' (its diameter) must be at least the post's diameter + 0.4"},
        {{{"command", "earring_back"}, {"at", {0, 0}}, {"style", "screw"}}, "'style' must be butterfly or push"},
        {{{"command", "earring_back"}, {"at", {0, 0}}, {"position", 9.6}}, "'position' must be on the post (0.5 to its length - 0.5)"},
        {{{"command", "earring_back"}, {"at", {0, 0}}, {"curl", 0.3}}, "the butterfly is too small for its curls and the post"},
        {{{"command", "earring_back"}, {"at", {0, 0}}, {"height", 1.7}}, "the butterfly is too small for its curls and the post"},
        {{{"command", "earring_back"}, {"at", {0, 0}}, {"width", 4}}, "the butterfly is too small for its curls and the post"},
        {{{"command", "earring_back"}, {"at", {0, 0}}, {"style", "push"}, {"tube", 1.39}},
         "the disc must be wider than the tube, and the tube's wall at least 0.2"},
        {{{"command", "earring_back"}, {"at", {0, 0}}, {"style", "push"}, {"disc", 2.5}},
         "the disc must be wider than the tube, and the tube's wall at least 0.2"},
        {{{"command", "earring_back"}, {"post", "nothing"}}, "no object nothing"},
        {{{"command", "earring_post"}, {"at", {0, 0}}, {"layer", "Nowhere"}}, ""},
    };
    for (const Case& c : cases) {
        // Not const on purpose of lookup: on a mutable json a missing "error" reads as null and
        // fails the comparison, while operator[] on a const json has undefined behaviour for a
        // missing key.
        json r = cmd(c.request);
        EXPECT_FALSE(r["ok"]) << c.request.dump();
        if (!c.error.empty()) {
            EXPECT_EQ(r["error"], c.error) << c.request.dump();
        }
        // The model starts empty and no row may add to it, so a refused command must leave nothing
        // behind. The successful post further down has to stay after this loop, since it would
        // break the zero count.
        EXPECT_EQ(objects(), 0u) << c.request.dump();
    }
    // Without a notch its limits are not read, and the record keeps notch_at.
    const json plain = cmd({{"command", "earring_post"}, {"at", {0, 0}}, {"notch", false}, {"notch_depth", 0}});
    // The same notch_depth of 0 was refused in the table, so success here shows that "notch":
    // false switches that check off.
    ASSERT_TRUE(plain["ok"]) << plain.dump();
    EXPECT_TRUE(plain["notch"].is_null());
    EXPECT_EQ(json::parse(model.component(plain["id"].get<std::string>())->attributes.userStrings.get("vorlik.post"))["notch_at"], 1.6);
}

TEST_F(Parts, BackFitsThePostItNames) {
    const json post = cmd({{"command", "earring_post"}, {"at", {0, 0, 0}}});
    ASSERT_TRUE(post["ok"]) << post.dump();
    const json r = cmd({{"command", "earring_back"}, {"post", post["id"]}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    // The notch is 8.4 down the post and the butterfly's 'at' comes 0.6 before it, at 7.8. No
    // position is passed, so this is derived from the post named by id.
    expectPoint(r["at"], Point3(0, 0, -7.8));
    // The hole is the post's 0.9 plus 0.1 of clearance.
    EXPECT_NEAR(r["hole_mm"].get<double>(), 1.0, 1e-12);
    EXPECT_EQ(r["width"], 5.6);
    EXPECT_EQ(r["height"], 4.2);
    EXPECT_EQ(r["curl"], 0.85);
    EXPECT_EQ(r["style"], "butterfly");
    const ModelObject* back = model.component(r["id"].get<std::string>());
    EXPECT_EQ(back->attributes.userStrings.get("vorlik.part"), "earring back");
    EXPECT_EQ(back->attributes.name, "Earring back");
    // A post along -Z: the butterfly's width runs along X, its height along Y.
    const json m = measure(r["ids"]);
    ASSERT_TRUE(m["ok"]) << m.dump();
    EXPECT_TRUE(m["watertight"]);
    // Finds the back's box by id, since the post is in the model too. The lambda is called on the
    // spot and falls back to a default box when no display object matches.
    const BoundingBox box = model.display().size() ? [&] {
        for (const DisplayObject& d : model.display())
            if (d.id == r["id"]) return d.box;
        return BoundingBox();
    }() : BoundingBox();
    EXPECT_NEAR(box.max.x - box.min.x, 5.6, 0.05);
    EXPECT_NEAR(box.max.y - box.min.y, 4.2, 0.05);
    // The post and its back are two castings: production lays the back apart.
    const json checks = cmd({{"command", "checks"}});
    // One entry is expected although the model holds two objects, the post and its back.
    EXPECT_EQ(checks["cast_parts"].size(), 1u);

    // A post record without notch_at takes the argument.
    model.begin("edit");
    ModelObject* p = model.component(post["id"].get<std::string>());
    // Called before the user string is changed, and within the begin/commit pair that encloses the
    // whole edit. Keep this order when altering an object in place.
    model.touchBefore(post["id"].get<std::string>());
    json record = json::parse(p->attributes.userStrings.get("vorlik.post"));
    record.erase("notch_at");
    p->attributes.userStrings.set("vorlik.post", record.dump());
    model.commit(json::object());
    const json push = cmd({{"command", "earring_back"}, {"post", post["id"]}, {"style", "push"}, {"notch_at", 2}});
    ASSERT_TRUE(push["ok"]) << push.dump();
    // The argument 2 stands in for the erased field, and a push back sits 1.5 before the notch: 10
    // - 2 - 1.5 = 6.5. Had the usual 1.6 been used instead, the result would be -6.9.
    expectPoint(push["at"], Point3(0, 0, -(10 - 2 - 1.5)));
    EXPECT_EQ(push["disc"], 5.8);

    // The id belongs to a real object, the push back, so this reaches a different refusal from the
    // unknown id "nothing" in the table above.
    const json notAPost = cmd({{"command", "earring_back"}, {"post", push["id"]}});
    EXPECT_EQ(notAPost["error"], push["id"].get<std::string>() +
                                     " is not an earring post (earring_post makes one); give 'at', 'direction' and "
                                     "'diameter' instead");
}

// --- gallery ---------------------------------------------------------------------

TEST_F(Parts, GalleryRefusals) {
    const std::string piece = addMesh(Solid::box(BoundingBox(Point3(0, 0, 0), Point3(10, 10, 2))).mesh());
    // Both triangles lie in the plane y = 0, so their projection along Z has no area and gives the
    // gallery no outline to fill.
    Mesh wall;  // seen from above only as an edge
    wall.addVertex(0, 0, 0), wall.addVertex(5, 0, 0), wall.addVertex(5, 0, 3), wall.addVertex(0, 0, 3);
    wall.addTri(0, 1, 2), wall.addTri(0, 2, 3);
    const std::string edgeOn = addMesh(wall);
    // Two pieces are already in the model, so refusals are checked against this count and not
    // against zero.
    const std::size_t count = objects();
    struct Case {
        json request;
        std::string error;
    };
    const Case cases[] = {
        {{{"command", "gallery"}}, "'id' (the piece) is required"},
        {{{"command", "gallery"}, {"id", edgeOn}}, "gallery: the piece has no outline from above"},
        {{{"command", "gallery"}, {"id", piece}, {"pattern", "star"}}, "'pattern' must be honeycomb or round"},
        {{{"command", "gallery"}, {"id", piece}, {"cell", 0.9}}, "'cell' must be bigger than 'rib' + 0.3"},
    };
    for (const Case& c : cases) {
        json r = cmd(c.request);
        EXPECT_EQ(r["error"], c.error) << c.request.dump();
        EXPECT_EQ(objects(), count);
    }
}

TEST_F(Parts, GalleryPlateUnderThePiece) {
    const std::string piece = addMesh(Solid::box(BoundingBox(Point3(0, 0, 1), Point3(12, 12, 3))).mesh());
    // Not joined: the plate alone, its cells cut 1 mm inside the outline.
    const json r = cmd({{"command", "gallery"}, {"id", piece}, {"join", false}, {"z", "low"}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    // The box starts at z = 1, so "low" has to resolve to the piece's own underside and not to the
    // ground plane.
    EXPECT_EQ(r["z"], 1.0);
    EXPECT_EQ(r["thickness"], 0.8);
    EXPECT_GT(r["cells"].get<int>(), 4);
    const json m = measure(r["ids"]);
    ASSERT_TRUE(m["ok"]) << m.dump();
    EXPECT_TRUE(m["watertight"]);
    // The plate is inset 0.25 (its corners stay sharp); each hexagon is 2.0
    // across its flats, (√3/2)·2² = 3.4641 mm².
    const double side = 12 - 2 * 0.25;
    // The plate is 11.5 square, 132.25 mm². With 9 cells, for instance, it would hold (132.25 -
    // 31.18) x 0.8 = 80.86 mm³. One cell accounts for about 2.77 mm³, far more than the 0.15
    // tolerance, so a reported count that differs from the holes really cut fails here.
    const double expected = (side * side - r["cells"].get<int>() * 3.4641) * 0.8;
    EXPECT_NEAR(m["volume_mm3"].get<double>(), expected, 0.15);
    // With join off the piece must survive under its old id, which the next command also relies
    // on.
    EXPECT_TRUE(model.component(piece));

    // Joined: the piece is replaced by its union with the plate.
    const json joined = cmd({{"command", "gallery"}, {"id", piece}, {"pattern", "round"}});
    ASSERT_TRUE(joined["ok"]) << joined.dump();
    EXPECT_FALSE(model.component(piece));
}

// One object holds two separate 4 x 4 squares, 6 apart, and each must get its own plate instead of
// one spanning the gap.
TEST_F(Parts, GalleryUnderTwoIslandsIsTwoPlates) {
    Mesh two = Solid::box(BoundingBox(Point3(0, 0, 0), Point3(4, 4, 2))).mesh();
    two.append(Solid::box(BoundingBox(Point3(10, 0, 0), Point3(14, 4, 2))).mesh());
    const std::string piece = addMesh(two);
    const json r = cmd({{"command", "gallery"}, {"id", piece}, {"join", false}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    // Keeping 1 mm inside a 4 mm square leaves 2 mm, while a hexagon 2.0 across its flats is about
    // 2.31 across its corners. No cell fits, and the command still succeeds with solid plates.
    EXPECT_EQ(r["cells"], 0);
    const json m = measure(r["ids"]);
    ASSERT_TRUE(m["ok"]) << m.dump();
    EXPECT_EQ(m["shells"], 2);
    const double plate = 3.5 * 3.5;  // each square inset 0.25, its corners sharp
    // Two uncut plates of 12.25 mm² at the default thickness of 0.8 give 19.6 mm³.
    EXPECT_NEAR(m["volume_mm3"].get<double>(), 2 * plate * 0.8, 0.05);
}

}  // namespace
}  // namespace gw::testing
