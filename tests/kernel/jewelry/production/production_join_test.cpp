/*
 * Checks how separate jewelry meshes become one production body: closed metal is united, seats are
 * cut from it, prongs go on afterwards and tiny pieces are dropped. The Casting tests build and
 * commit a small model, then call joinFor on a fresh run and read the joined mesh, its parts and
 * the stage timings. The remaining tests call the mesh repair, the seat cut and the sorting of
 * pieces directly on hand-made boxes. Expected volumes are plain box arithmetic, so cutting and
 * uniting in the wrong order shows up as a wrong number.
 */
#include "kernel/jewelry/production/production_join.h"

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Hands both the mesh record and its attributes over to the model, so afterwards the object is
// reached by the returned id. Callers stay between model.begin and model.commit.
std::string addMesh(Model& model, const Mesh& mesh, int layer, const std::string& name = "") {
    auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
    attributes->layerIndex = layer;
    attributes->name = name;
    return model.addObject(std::make_unique<MeshRecord>(toMeshRecord(mesh)), std::move(attributes));
}

Mesh boxMesh(const Point3& lo, const Point3& hi) { return Solid::box(BoundingBox(lo, hi)).mesh(); }

// Throws when the id is missing, since a returned reference has no way to say "none".
const DisplayObject& rowOf(Model& model, const std::string& id) {
    for (const DisplayObject& d : model.display())
        if (d.id == id) return d;
    throw std::runtime_error("no row");
}

// The scene each Casting test starts from: a plate, a speck, one closed and one open cutter, and a
// prong. Tests name the objects by the ids kept here.
class Casting : public JewelryTest {
protected:
    std::string plate, speck, cutter, openCutter, prong;
    int prongs = 0, cutters = 0;
    void SetUp() override {
        kernel::lendObjectMeshers();
        model.begin("build");
        auto r = run();
        // The layers come first because addMesh needs their indices.
        prongs = r->ensureLayer("Prongs", kProngsColour);
        cutters = r->ensureLayer("Cutters", kCuttersColour);
        plate = addMesh(model, boxMesh(Point3(0, 0, 0), Point3(10, 10, 2)), 0);
        // Volume 0.1 cubed = 0.001, and far enough from the plate to stay a piece of its own after
        // the union.
        speck = addMesh(model, boxMesh(Point3(20, 20, 0), Point3(20.1, 20.1, 0.1)), 0);
        // Runs from z = 0.5 up past the plate's top at 2, so it removes 1 x 1 x 1.5 and leaves no
        // skin over the seat.
        cutter = addMesh(model, boxMesh(Point3(2, 2, 0.5), Point3(3, 3, 3)), cutters);
        Mesh sheet;
        sheet.addVertex(5, 5, 1);
        sheet.addVertex(6, 5, 1);
        sheet.addVertex(5, 6, 1);
        // A single triangle has three open edges and encloses nothing, so it cannot serve as a
        // cutter.
        sheet.addTri(0, 1, 2);
        openCutter = addMesh(model, sheet, cutters);
        // Stands in the seat: seats never shave prongs.
        prong = addMesh(model, boxMesh(Point3(2.4, 2.4, 1), Point3(2.6, 2.6, 3)), prongs);
        model.commit(json::object());
    }
};

TEST_F(Casting, JoinCutsSeatsAddsProngsAndDropsSpecks) {
    auto r = run(json::object(), "production");
    StageTimer timer;
    const auto join = joinFor(*r, timer, "display");
    ASSERT_TRUE(join);
    // Plate and speck: the speck still counts as metal here, and is dropped only from the joined
    // result.
    EXPECT_EQ(join->metal.size(), 2u);
    EXPECT_EQ(join->cutters.size(), 1u);
    EXPECT_EQ(join->prongs.size(), 1u);
    EXPECT_EQ(join->droppedCutters, json::array({openCutter}));  // its seat is missing: said so
    EXPECT_EQ(join->specksRemoved, 1u);
    EXPECT_EQ(join->openEdges, 0u);
    EXPECT_EQ(join->overSharedEdges, 0u);
    // 200 less the seat (1 x 1 x 1.5) plus the prong above the seat floor.
    EXPECT_NEAR(std::abs(join->productionMesh.signedVolume()), 200 - 1.5 + 0.04 * 2, 1e-5);
    EXPECT_TRUE(timer.timing.contains("gather"));
    EXPECT_TRUE(timer.timing.contains("join"));

    // Same revision and key: reused; another key or any change: joined again.
    StageTimer again;
    EXPECT_EQ(joinFor(*r, again, "display"), join);
    EXPECT_TRUE(again.timing.contains("gather_reused"));
    EXPECT_TRUE(again.timing.contains("join_reused"));
    // Without the cut the seat stays solid, so the prong's lower half (z 1 to 2) is buried in the
    // plate and only 0.04 x 1 adds volume.
    auto uncut = run(json{{"cut_seats", false}}, "production");
    StageTimer other;
    const auto plain = joinFor(*uncut, other, "display");
    EXPECT_NE(plain, join);
    EXPECT_NEAR(std::abs(plain->productionMesh.signedVolume()), 200 + 0.04, 1e-5);  // the prong above the top
    // The speck never reaches the production mesh, yet moving it still forces a new gather: reuse
    // depends on the model's revision, not on whether the change matters.
    ASSERT_TRUE(model.command(json{{"command", "move"}, {"ids", {speck}}, {"by", json::array({1, 0, 0})}})["ok"]);
    StageTimer moved;
    joinFor(*uncut, moved, "display");
    EXPECT_TRUE(moved.timing.contains("gather"));
    // The ids are sorted before they go into the key, so the order of a selection does not cause a
    // second join.
    EXPECT_EQ(joinKey("display", true, {"b", "a"}), "display|cut|a,b,");
    EXPECT_EQ(joinKey("casting", false, {}), "casting|uncut|");
}

TEST_F(Casting, NothingClosedIsAnError) {
    // Selects just the open sheet, which leaves the join without any closed metal.
    auto r = run(json{{"ids", json::array({openCutter})}}, "production");
    StageTimer timer;
    try {
        joinFor(*r, timer, "display");
        FAIL();
    } catch (const cmd::CommandError& e) {
        EXPECT_STREQ(e.what(), "no closed metal objects");
    }
}

// A bead counts only on the prongs layer. Other metal counts through its "vorlik.holds" link,
// unless it also carries "vorlik.setting" or lies on the cutters layer.
TEST_F(Casting, WhatCountsAsAProng) {
    model.begin("edit");
    auto r = run();
    const std::string linked = addMesh(model, boxMesh(Point3(0, 0, 0), Point3(1, 1, 1)), 0);
    r->writeUserString(linked, "vorlik.holds", "s");
    const std::string setting = addMesh(model, boxMesh(Point3(0, 0, 0), Point3(1, 1, 1)), 0);
    r->writeUserString(setting, "vorlik.holds", "s");
    r->writeUserString(setting, "vorlik.setting", "{}");
    const std::string linkedCutter = addMesh(model, boxMesh(Point3(0, 0, 0), Point3(1, 1, 1)), cutters);
    r->writeUserString(linkedCutter, "vorlik.holds", "s");
    JewelryRun::Bead bead;
    bead.diameter = 0.8;
    bead.height = 0.5;
    const std::string beadOnProngs = r->addBeadProng(bead, prongs);
    const std::string beadElsewhere = r->addBeadProng(bead, 0);
    model.commit(json::object());
    struct Case {
        std::string id;
        // The layer name is passed to isProngObject as an argument, so it has to agree with the
        // layer index each object was added on.
        const char* layer;
        bool prong;
    } cases[] = {
        {beadOnProngs, "Prongs", true}, {beadElsewhere, "Metal", false}, {linked, "Metal", true},
        {setting, "Metal", false},      {linkedCutter, "Cutters", false}, {plate, "Metal", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isProngObject(model, rowOf(model, c.id), c.layer), c.prong) << c.layer;
}

// Objects of one part label that run into each other are cast as one part
// (a tier and the posts it stands on); objects of one label lying apart,
// or of two labels, stay parts of their own.
TEST_F(Casting, ObjectsOfOnePartThatMeetAreCastAsOne) {
    struct Box {
        Point3 lo, hi;
        const char* part;
    };
    // The tier is 10 x 10 x 1 = 100. Each post is 2 high with its top 0.5 inside the tier, so it
    // adds 1.5 and the group comes to 103. In the second case the posts do not touch each other,
    // so the tier must merge two groups already begun. Where two labels meet, each part keeps its
    // full 8, the shared overlap included.
    const struct Case {
        const char* name;
        std::vector<Box> boxes;
        std::vector<std::string> parts;  // the cast parts' labels, in order
        std::vector<double> volumes;
    } cases[] = {
        {"a tier on two posts",
         {{{0, 0, 3}, {10, 10, 4}, "top"}, {{1, 1, 1.5}, {2, 2, 3.5}, "top"}, {{8, 8, 1.5}, {9, 9, 3.5}, "top"}},
         {"top"},
         {100 + 2 * 1.5}},
        {"posts first, then the tier joining them",
         {{{1, 1, 1.5}, {2, 2, 3.5}, "top"}, {{8, 8, 1.5}, {9, 9, 3.5}, "top"}, {{0, 0, 3}, {10, 10, 4}, "top"}},
         {"top"},
         {100 + 2 * 1.5}},
        {"one label, apart", {{{20, 0, 0}, {22, 2, 2}, "bail"}, {{30, 0, 0}, {32, 2, 2}, "bail"}}, {"bail", "bail"}, {8, 8}},
        {"two labels that meet",
         {{{20, 0, 0}, {22, 2, 2}, "bail"}, {{21, 0, 0}, {23, 2, 2}, "back"}},
         {"bail", "back"},
         {8, 8}},
    };
    // Each case well away from the plate and from the others, all in one
    // model: the join lists the parts case by case, in the objects' order.
    model.begin("parts");
    auto r = run();
    std::vector<std::string> firstIds;
    double x = 0;
    for (const Case& c : cases) {
        x += 100;
        const Vector3 away(x, 0, 0);
        for (const Box& b : c.boxes) {
            const std::string id = addMesh(model, boxMesh(b.lo + away, b.hi + away), 0);
            r->writeUserString(id, "vorlik.part", b.part);
            // Compares addresses to find the first box, which works because b is a reference into
            // c.boxes.
            if (&b == &c.boxes.front()) firstIds.push_back(id);
        }
    }
    model.commit(json::object());
    auto production = run(json::object(), "production");
    StageTimer timer;
    const auto join = joinFor(*production, timer, "display");
    ASSERT_TRUE(join);
    // parts, namedParts and partBoxes run in parallel and are read below with one index.
    ASSERT_EQ(join->namedParts.size(), join->parts.size());
    ASSERT_EQ(join->partBoxes.size(), join->parts.size());
    std::size_t at = 0;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        ASSERT_LE(at + c.parts.size(), join->parts.size());
        // The group keeps its first object's id.
        EXPECT_EQ(join->parts[at].value("id", ""), firstIds[k]);
        for (std::size_t i = 0; i < c.parts.size(); ++i, ++at) {
            EXPECT_EQ(join->parts[at].value("part", ""), c.parts[i]);
            EXPECT_EQ(join->namedParts[at].first, join->parts[at].value("id", ""));
            EXPECT_NEAR(std::abs(join->namedParts[at].second.volume()), c.volumes[i], 1e-6);
            EXPECT_NEAR(join->partBoxes[at].min.x, join->namedParts[at].second.bbox().min.x, 1e-9);
        }
    }
    // The plate and the speck carry no part label, so they must add no entries of their own.
    EXPECT_EQ(at, join->parts.size());
}

TEST(RepairMesh, PinchedInvertedMeshIsTurnedOutAndSplit) {
    // Two cubes meeting along one edge, welded there and turned inside out.
    Mesh mesh = boxMesh(Point3(0, 0, 0), Point3(1, 1, 1));
    mesh.append(boxMesh(Point3(1, 1, 0), Point3(2, 2, 1)));
    // Welding merges the vertices of the common edge, which then belongs to the faces of both
    // cubes: that is the over-shared edge asserted below.
    mesh.weld(1e-5);
    mesh.flip();
    std::size_t open = 0, over = 0;
    mesh.edgeStats(open, over);
    ASSERT_GT(over, 0u);
    // Must do two things: separate the cubes at the pinched edge, and turn the signed volume from
    // -2 to +2.
    repairMesh(open, over, mesh);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(over, 0u);
    EXPECT_NEAR(mesh.signedVolume(), 2, 1e-9);
    // An open mesh is not turned by that step.
    Mesh sheet = boxMesh(Point3(0, 0, 0), Point3(1, 1, 1));
    // Dropping the last three indices removes one triangle and leaves a hole.
    sheet.indices.resize(sheet.indices.size() - 3);
    sheet.flip();
    const double before = sheet.signedVolume();
    repairMesh(open, over, sheet);
    // open was 0 after the first repair and edgeStats is not called for the sheet, so this count
    // comes from repairMesh itself.
    EXPECT_GT(open, 0u);
    EXPECT_EQ(sheet.signedVolume(), before);
}

TEST(CutSeats, MetalCuttersAndExtra) {
    const Solid metal[] = {Solid::box(BoundingBox(Point3(0, 0, 0), Point3(4, 4, 2)))};
    const Solid cutters[] = {Solid::box(BoundingBox(Point3(1, 1, 1), Point3(2, 2, 3)))};
    const Solid extra[] = {Solid::box(BoundingBox(Point3(1.2, 1.2, 1.5), Point3(1.4, 1.4, 3)))};
    // The metal is 4 x 4 x 2 = 32, and the cutter reaches 1 deep into it: 32 - 1 = 31.
    EXPECT_NEAR(cutSeats(metal, cutters, json::object(), {}).volume(), 31, 1e-9);
    EXPECT_NEAR(cutSeats(metal, {}, json::object(), {}).volume(), 32, 1e-9);
    EXPECT_NEAR(cutSeats(metal, cutters, json{{"cut_seats", false}}, {}).volume(), 32, 1e-9);
    // The extra box lies wholly within the cutter's space, so its 0.04 x 1.5 survives only if it
    // is added after the cut.
    EXPECT_NEAR(cutSeats(metal, cutters, json::object(), extra).volume(), 31 + 0.04 * 1.5, 1e-6);
}

// Pieces find their part by the ids of the solids they came from; -1 stands for the main metal.
TEST(PiecesOf, PartsMainMetalAndSharedIds) {
    const Solid main = Solid::box(BoundingBox(Point3(0, 0, 0), Point3(2, 2, 2)));
    const Solid bail = Solid::box(BoundingBox(Point3(5, 0, 0), Point3(6, 1, 1)));
    const Solid back = Solid::box(BoundingBox(Point3(10, 0, 0), Point3(11, 1, 1)));
    const Solid speck = Solid::box(BoundingBox(Point3(20, 0, 0), Point3(20.1, 0.1, 0.1)));
    const Solid loose = Solid::box(BoundingBox(Point3(30, 0, 0), Point3(31, 1, 1)));
    const Solid all[] = {main, bail, back, speck, loose};
    const Solid joined = unite(std::span<const Solid>(all));
    // The second part also claims the bail's id: the later part wins.
    const std::vector<std::pair<std::string, Solid>> parts = {{"bail", bail},
                                                              {"back", unite(back, bail)}};
    // The second box covers back alone, without the bail that part also claims. The bail's piece
    // must therefore follow its id to part 1, although it lies in the box of part 0.
    const std::vector<BoundingBox> boxes = {bail.bbox(), back.bbox()};
    const Solid mains[] = {main};
    const std::vector<PieceOf> pieces = piecesOf(joined, parts, mains, boxes);
    ASSERT_EQ(pieces.size(), 4u);  // the speck is left out
    std::map<int, int> byPart;
    for (const PieceOf& p : pieces) {
        EXPECT_FALSE(p.fused);
        ++byPart[p.part];
    }
    EXPECT_EQ(byPart[-1], 2);  // main metal and the loose piece, which meets no part box
    EXPECT_EQ(byPart[1], 2);   // back and the bail it claimed
    EXPECT_EQ(byPart[0], 0);
    // The union keeps an id for all five inputs, the speck included; it is piecesOf that leaves
    // the speck out.
    EXPECT_EQ(inputIdsOf(joined).size(), 5u);
}

}  // namespace
}  // namespace gw::testing
