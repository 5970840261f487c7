// Parts fused to their piece or added on their own, with their bail records.
#include <gtest/gtest.h>

#include "kernel/base/plane.h"
#include "kernel/geometry/mesh.h"
#include "kernel/jewelry/common/part_join.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/threedm/model.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::JewelryTest;

// Unit cubes set apart along x by their plane's origin. Origins 0 and 0.5 overlap, while 0, 3 and
// 6 leave gaps, so the caller chooses whether a union fuses them or keeps separate bodies.
kernel::Shape boxAt(double x) { return kernel::box(Plane(Point3{x, 0, 0}, Vector3{0, 0, 1}), 1, 1, 1); }

class PartJoin : public JewelryTest {
protected:
    // The piece is committed in a step of its own, so it is already part of the model when the
    // join under test starts. Its name and part string are there to be looked for on the joined
    // result.
    std::string addPiece(std::unique_ptr<Geometry> geometry) {
        model.begin("piece");
        auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
        attributes->name = "Pendant";
        attributes->userStrings.set("vorlik.part", "pendant");
        const std::string id = model.addObject(std::move(geometry), std::move(attributes));
        model.commit(json::object());
        return id;
    }
    // The cube is a single body, so the first brep is the whole of it.
    std::string addBoxPiece() { return addPiece(std::move(kernel::toBreps(boxAt(0))[0])); }
};

// One triangle encloses no volume, so it cannot be joined as a solid. The failure must come before
// the model is changed: the ids stay the same and the piece is still there.
TEST_F(PartJoin, AnOpenMeshPieceFailsAndTheModelIsUnchanged) {
    Mesh open;
    open.addTri(open.addVertex(0, 0, 0), open.addVertex(1, 0, 0), open.addVertex(0, 1, 0));
    const std::string piece = addPiece(std::make_unique<MeshRecord>(toMeshRecord(open)));
    const auto before = model.allObjectIds(true);
    auto r = run(json::object(), "bail");
    try {
        joinPartToPiece(*r, boxAt(0.5), piece, true, "Bail", json{{"hinged", true}}, {});
        FAIL();
    } catch (const cmd::CommandError& e) {
        EXPECT_STREQ(e.what(),
                     "Bail: could not join it to the piece (its mesh is not a closed solid: checks shows why)");
    }
    EXPECT_EQ(model.allObjectIds(true), before);
    EXPECT_NE(object(piece), nullptr);
}

// The two cubes of the part touch neither each other nor the piece, so the union has three bodies.
// Each becomes an object with the piece's attributes, and the piece itself goes.
TEST_F(PartJoin, AUnionOfThreeBodiesGivesThreeObjectsWithThePiecesAttributes) {
    const std::string piece = addBoxPiece();
    auto r = run(json::object(), "gallery");
    const kernel::Shape part = kernel::boolean(kernel::BoolOp::Union, {boxAt(3), boxAt(6)}, {});
    const auto ids = joinPartToPiece(*r, part, piece, true, "Gallery", json(), {});
    model.commit(json::object());
    ASSERT_EQ(ids.size(), 3u);
    for (const std::string& id : ids) {
        EXPECT_EQ(object(id)->attributes.name, "Pendant");
        EXPECT_EQ(link(id, "vorlik.part"), "pendant");
        EXPECT_EQ(link(id, "vorlik.bails"), "");  // a null record leaves it alone
    }
    EXPECT_EQ(object(piece), nullptr);
}

TEST_F(PartJoin, ASecondBailAddsASecondRecord) {
    const std::string piece = addBoxPiece();
    auto r = run(json::object(), "bail");
    auto first = joinPartToPiece(*r, boxAt(0.5), piece, true, "Bail", json{{"n", 1}}, {});
    model.commit(json::object());
    ASSERT_EQ(first.size(), 1u);
    auto r2 = run(json::object(), "bail");
    // The second bail is joined to first[0], because the first join replaced the original piece
    // and its id.
    auto second = joinPartToPiece(*r2, boxAt(-0.5), first[0], true, "Bail", json{{"n", 2}}, {});
    model.commit(json::object());
    ASSERT_EQ(second.size(), 1u);
    // The new object takes over the record from the earlier join, and the new one goes after it.
    EXPECT_EQ(link(second[0], "vorlik.bails"), R"([{"n":1},{"n":2}])");
}

// An empty piece id means there is nothing to fuse with, even though the join flag is true. The
// part then gets its own name and layer, and the bail record is still written.
TEST_F(PartJoin, WithoutAPieceThePartGoesOnTheMetalLayerNamedAfterItself) {
    auto r = run(json::object(), "bail");
    const auto ids = joinPartToPiece(*r, boxAt(0), "", true, "Bail", json{{"n", 1}}, {});
    model.commit(json::object());
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(object(ids[0])->attributes.name, "Bail");
    EXPECT_EQ(r->layerName(object(ids[0])->attributes.layerIndex), "Metal");
    EXPECT_EQ(link(ids[0], "vorlik.bails"), R"([{"n":1}])");
}

TEST(BailRecords, AnUnreadableListStartsAfreshAndNothingMadeFails) {
    ObjectAttributes a;
    // Text that does not parse is dropped and the list begins again with the new record, so a
    // damaged string does not stop the command.
    a.userStrings.set("vorlik.bails", "{not json");
    appendBailRecord(json{{"n", 3}}, a);
    EXPECT_EQ(a.userStrings.get("vorlik.bails"), R"([{"n":3}])");
    try {
        // The words passed in become the start of the error message, which tells the user which
        // part came out empty.
        solidBrepOf(kernel::Shape(), "the post");
        FAIL();
    } catch (const cmd::CommandError& e) {
        EXPECT_STREQ(e.what(), "the post produced nothing");
    }
}

}  // namespace
}  // namespace gw
