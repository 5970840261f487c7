// The bail swing check on small models: free, resting, stopped by a wall,
// prongs riding along or staying, records that cannot be read and a bail
// that cannot be measured.
#include <gtest/gtest.h>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/parts/bail_swing.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/kernel.h"
#include "kernel/threedm/model.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::JewelryTest;

// The pin runs along x at y = 1.5, above the pendant's top edge at y = 0 in the models below.
const json kRecord{{"hinged", true}, {"centre", {0, 1.5, 0}}, {"axis", {1, 0, 0}}};

class BailSwing : public JewelryTest {
protected:
    static void SetUpTestSuite() { kernel::lendObjectMeshers(); }

    // Empty strings leave their key unset, so an object added with no part name is plain metal to
    // the check. Callers open a model step before the first add and commit it before measuring.
    std::string add(const Mesh& mesh, const std::string& part, const std::string& bails = "",
                     const std::string& holds = "") {
        auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
        if (!part.empty()) attributes->userStrings.set("vorlik.part", part);
        if (!bails.empty()) attributes->userStrings.set("vorlik.bails", bails);
        if (!holds.empty()) attributes->userStrings.set("vorlik.holds", holds);
        return model.addObject(std::make_unique<MeshRecord>(toMeshRecord(mesh)), std::move(attributes));
    }
    static Mesh box(Point3 lo, Point3 hi) { return Solid::box(BoundingBox(lo, hi)).mesh(); }

    // The pin record goes on the pendant, not on the bail, and the bail is recognised by its part
    // name. `bailBottom` sets the gap above the pendant's top at y = 0; a negative value sinks the
    // bail into it.
    json swing(double bailBottom, const std::vector<std::pair<Point3, Point3>>& extraPiece = {},
               const std::string& record = json::array({kRecord}).dump()) {
        model.begin("fixture");
        add(box({-3, -10, -1}, {3, 0, 1}), "pendant", record);
        for (const auto& [lo, hi] : extraPiece) add(box(lo, hi), "");
        bailId = add(box({-0.5, bailBottom, -1}, {0.5, 6, 1}), "hinged bail");
        model.commit(json::object());
        return measureBailSwing(model);
    }
    // A prong `off` behind the bail's top.
    json prongRows(double off) {
        model.begin("fixture");
        add(box({-3, -10, -1}, {3, 0, 1}), "pendant", json::array({kRecord}).dump());
        add(box({-0.5, 1, -1}, {0.5, 6, 1}), "hinged bail");
        // The bail's back face is at z = -1, so the prong's front face stands `off` behind it,
        // level with the bail's top millimetre.
        add(box({-0.3, 5, -1.5}, {0.3, 6, -1 - off}), "", "", "gem-1");
        model.commit(json::object());
        return measureBailSwing(model);
    }
    std::string bailId;
};

TEST_F(BailSwing, AFreeBailSwingsNinetyEachWay) {
    // The bail's lower corners lie 0.5 below the pin and 1 to either side, so they turn on a
    // radius of about 1.12. Their lowest point is 1.5 - 1.12 = 0.38, clear of the pendant at 0.
    const json rows = swing(1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], bailId);
    // Comparing the dumped text also fixes the number's type: a measured angle is written "90.0",
    // while a bail that was not swung gets the integer "0".
    EXPECT_EQ(rows[0]["front_deg"].dump(), "90.0");
    EXPECT_EQ(rows[0]["back_deg"].dump(), "90.0");
    EXPECT_FALSE(rows[0].contains("front_meets"));
}

TEST_F(BailSwing, ARestingBailReportsWholeZerosAndWhereItMeets) {
    const json rows = swing(-0.5);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["front_deg"].dump(), "0");
    EXPECT_EQ(rows[0]["back_deg"].dump(), "0");
    ASSERT_TRUE(rows[0].contains("meets"));
    // The bail and the pendant overlap from y = -0.5 to 0, and the meeting point is reported at
    // the middle of that, -0.25.
    EXPECT_NEAR(rows[0]["meets"][1].get<double>(), -0.25, 0.01);
}

TEST_F(BailSwing, AWallInFrontStopsItAtTheFirstStep) {
    // The wall starts 0.2 in front of the bail. The top, 4.5 above the pin, covers that in under 3
    // degrees, so no forward step is free. Swinging back, the foot comes forward to 1.12 at most,
    // short of the wall at 1.2.
    const json rows = swing(1, {{{-3, -10, 1.2}, {3, 8, 3}}});
    ASSERT_EQ(rows.size(), 1u);
    // "0.0" differs from the resting bail's "0": here the bail was free at rest and only its swing
    // was stopped.
    EXPECT_EQ(rows[0]["front_deg"].dump(), "0.0");
    ASSERT_TRUE(rows[0].contains("front_meets"));
    EXPECT_EQ(rows[0]["back_deg"].dump(), "90.0");
}

TEST_F(BailSwing, AProngCloseToTheBailSwingsWithIt) {
    // With the next test this brackets the limit for riding along: a gap of 0.01 counts as part of
    // the bail, one of 0.03 does not.
    const json rows = prongRows(0.01);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["back_deg"].dump(), "90.0");
}

TEST_F(BailSwing, AProngFurtherOffStaysWithThePiece) {
    const json rows = prongRows(0.03);
    ASSERT_EQ(rows.size(), 1u);
    // The bail's top closes a gap of 0.03 in under half a degree. The loose bound of 10 keeps the
    // test independent of the size of the swing steps.
    EXPECT_LT(rows[0]["back_deg"].get<double>(), 10);
    EXPECT_TRUE(rows[0].contains("back_meets"));
}

TEST_F(BailSwing, UnreadablePinsAreSkippedAndTheBailGetsTheErrorRow) {
    // One centre has two numbers and the other holds a string. The bail itself is placed as in the
    // free case, so the zero comes from the missing pin and not from a collision.
    const std::string records =
        json::array({json{{"hinged", true}, {"centre", {0, 1.5}}, {"axis", {1, 0, 0}}},
                     json{{"hinged", true}, {"centre", {0, "a", 0}}, {"axis", {1, 0, 0}}}})
            .dump();
    const json rows = swing(1, {}, records);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["error"], "no pin recorded for this bail");
    EXPECT_EQ(rows[0]["front_deg"].dump(), "0");
}

TEST_F(BailSwing, AnOpenBailMeshGetsARowWithAnError) {
    model.begin("fixture");
    add(box({-3, -10, -1}, {3, 0, 1}), "pendant", json::array({kRecord}).dump());
    Mesh open = box({-0.5, 1, -1}, {0.5, 6, 1});
    // Dropping the last three indices removes one triangle and leaves a hole in the bail. The row
    // must still carry the bail's id, so that the error can be traced to its object.
    open.indices.resize(open.indices.size() - 3);
    const std::string id = add(open, "hinged bail");
    model.commit(json::object());
    const json rows = measureBailSwing(model);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], id);
    EXPECT_EQ(rows[0]["front_deg"].dump(), "0");
    EXPECT_TRUE(rows[0].contains("error"));
}

TEST_F(BailSwing, NoHingedBailNoRows) {
    model.begin("fixture");
    add(box({-3, -10, -1}, {3, 0, 1}), "pendant");
    model.commit(json::object());
    // The result is an empty array, not null, so callers can loop over it without a check.
    EXPECT_EQ(measureBailSwing(model), json::array());
}

}  // namespace
}  // namespace gw
