// ring_shank: a band of the size table's size in the ring frame, on
// "Metal", split at the top on request; bad splits are refused before or
// instead of changing the model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/kernel/jewelry/cmd_ring_parts_env.h"
#include "kernel/commands/modeling_frame.h"
#include "kernel/base/plane.h"
#include "kernel/nurbs/brep.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Runs ring_shank on fresh models and judges it by what it leaves behind: names, layer, undo
// steps, bounding box, volumes and error texts. Bands to be compared are built in separate models,
// so their volumes are checked against each other and not against stored figures. The environment
// registered here is set up by GoogleTest before the first test runs; GoogleTest owns the pointer,
// so it must not be deleted.
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new RingPartsEnvironment);

// Matches the layer by its "index" field, not by its place in the list. The id must name an
// existing object; if no layer carries its index the result is empty, so a comparison with "Metal"
// fails.
std::string layerOf(Model& model, const std::string& id) {
    const ModelObject* object = model.component(id);
    for (const json& layer : model.layersJson())
        if (layer["index"] == object->attributes.layerIndex) return layer["name"];
    return "";
}

TEST(RingShankCommand, NoKeysBuildsAUsSevenBandNamedOnMetal) {
    Model model;
    const json result = okOf(model, json{{"command", "ring_shank"}});
    ASSERT_TRUE(result["ids"].is_array());
    ASSERT_EQ(result["ids"].size(), 1u);
    const std::string id = result["id"];
    EXPECT_EQ(result["command"], "ring_shank");
    EXPECT_TRUE(result.contains("build"));
    EXPECT_EQ(model.component(id)->attributes.name, "Ring shank");
    EXPECT_EQ(layerOf(model, id), "Metal");
    EXPECT_EQ(model.undoStack.size(), 1u);
    EXPECT_EQ(model.undoStack.back().label, "ring_shank");

    // The ring frame: finger along Y, top at +Z, US 7 inside.
    const BoundingBox box = model.component(id)->geometry->boundingBox();
    // The sum is twice the offset of the centre, so 0.05 lets the band sit at most 0.025 mm off x
    // = 0.
    EXPECT_NEAR(box.max.x + box.min.x, 0, 0.05);
    EXPECT_NEAR(box.max.y - box.min.y, 2.5, 0.05);
    const json size = okOf(model, json{{"command", "ring_size"}});
    // A missing key reads as 0.0 and fails the comparison with the result printed, instead of
    // throwing.
    EXPECT_NEAR(size.value("inner_diameter", 0.0), 17.32, 0.05) << size.dump();
}

TEST(RingShankCommand, NameAndOtherSizeKeysReachTheBand) {
    Model model;
    // 18 is 0.68 mm from the default 17.32, far beyond the 0.05 tolerance, so an ignored key would
    // show.
    const json result = okOf(model, json{{"command", "ring_shank"}, {"inner_diameter", 18}, {"name", "Band"}});
    EXPECT_EQ(model.component(result["id"])->attributes.name, "Band");
    const json size = okOf(model, json{{"command", "ring_size"}});
    EXPECT_NEAR(size.value("inner_diameter", 0.0), 18, 0.05) << size.dump();
}

TEST(RingShankCommand, SplitTrueIsTheDefaultSlotRightThroughTheTop) {
    Model plain, byDefault, spelled, wider;
    const double whole = volumeOf(plain, okOf(plain, json{{"command", "ring_shank"}})["id"]);
    const json a = okOf(byDefault, json{{"command", "ring_shank"}, {"split", true}});
    // Depth 0 means cut right through, not left uncut: this volume must equal that of the plain
    // true.
    const json b = okOf(spelled, json{{"command", "ring_shank"},
                                      {"split", {{"angle", 50}, {"gap", 1.125}, {"flare", 0}, {"depth", 0}}}});
    const json c = okOf(wider, json{{"command", "ring_shank"}, {"split", {{"gap", 1.5}}}});
    double va = 0, vb = 0, vc = 0;
    // A slot may leave more than one piece, so volumes are summed over the ids.
    for (const json& id : a["ids"]) va += volumeOf(byDefault, id);
    for (const json& id : b["ids"]) vb += volumeOf(spelled, id);
    for (const json& id : c["ids"]) vc += volumeOf(wider, id);
    EXPECT_NEAR(va, vb, 1e-6 * whole);
    EXPECT_LT(va, whole - 1);
    EXPECT_LT(vc, va - 0.5);
    // Every piece is a closed solid, and the top of the band is open.
    for (const json& id : a["ids"])
        EXPECT_TRUE(watertight(*Brep::cast(byDefault.component(id)->geometry.get())));
    // No metal is left at the middle of the top, and some is beside the slot.
    const BoundingBox box = plain.component(plain.allObjectIds(true).front())->geometry->boundingBox();
    // Volume of metal inside a 0.4 x 0.4 x 1 mm probe centred on x = 0 and the given y, from 1.2
    // to 0.2 mm below the top. The height comes from the unsplit band, because the slot removes
    // metal there.
    auto metalIn = [&](double y) {
        const kernel::Shape probe =
            kernel::box(Plane(Point3{-0.2, y - 0.2, box.max.z - 1.2}, Vector3{1, 0, 0}, Vector3{0, 1, 0}), 0.4, 0.4, 1);
        double v = 0;
        for (const json& id : a["ids"]) {
            // A piece whose intersection throws adds nothing to the sum.
            try {
                const kernel::Shape band = kernel::fromGeometry(*byDefault.component(id)->geometry);
                v += kernel::measure(kernel::boolean(kernel::BoolOp::Intersection, {band}, {probe})).volume;
            } catch (const std::exception&) {
            }
        }
        return v;
    };
    EXPECT_LT(metalIn(0), 1e-6);
    // The probe spans y 0.75 to 1.15, between the slot's edge at 1.125 / 2 = 0.5625 and the band's
    // side at 1.25. A full probe holds 0.16, so 0.1 asks for well over half, and proves that the
    // probe can find metal at all.
    EXPECT_GT(metalIn(0.95), 0.1);
}

TEST(RingShankCommand, AGrooveKeepsOneBandAndTakesLessThanASlot) {
    Model slot, groove;
    const json s = okOf(slot, json{{"command", "ring_shank"}, {"split", true}});
    const json g = okOf(groove, json{{"command", "ring_shank"}, {"split", {{"depth", 0.8}}}});
    ASSERT_EQ(g["ids"].size(), 1u);
    double vs = 0;
    for (const json& id : s["ids"]) vs += volumeOf(slot, id);
    EXPECT_GT(volumeOf(groove, g["id"]), vs + 0.5);
    EXPECT_TRUE(watertight(*Brep::cast(groove.component(g["id"])->geometry.get())));
}

TEST(RingShankCommand, BadSplitsAndLayersAreRefusedAndLeaveTheModelAsItWas) {
    struct Case {
        json split;
        std::string error;
    };
    // Limits are tried on the value itself: angles of exactly 5 and 85 are refused, and so is a
    // gap equal to the 2.5 mm width.
    const Case cases[] = {
        {{{"flare", 25}}, "split flare must be 0 to 20 degrees"},
        {{{"flare", -1}}, "split flare must be 0 to 20 degrees"},
        {{{"angle", 5}}, "split angle must be between 5 and 85 degrees from the top"},
        {{{"angle", 85}}, "split angle must be between 5 and 85 degrees from the top"},
        {{{"gap", 0}}, "split gap must be more than 0"},
        {{{"depth", -0.1}}, "split depth must not be negative"},
        {{{"gap", 3}}, "split gap is as wide as the shank's top"},
        {{{"gap", 2.5}}, "split gap is as wide as the shank's top"},
        {{{"depth", 1.3}}, "split depth must leave at least 0.5 mm of band under the groove"},
        {{{"angle", "wide"}}, "'angle' must be a number"},
    };
    Model model;
    // With an object already present, an unchanged model differs from an emptied one.
    okOf(model, json{{"command", "box"}, {"corner", {20, 20, 0}}, {"size", {1, 1, 1}}});
    // Taken once and compared after every refusal, so a trace left by one case is caught at once.
    const std::string before = modelState(model);
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf(model, json{{"command", "ring_shank"}, {"split", c.split}}), c.error) << c.split.dump();
        EXPECT_EQ(modelState(model), before);
    }
    EXPECT_EQ(failureOf(model, json{{"command", "ring_shank"}, {"layer", "Nowhere"}}),
              model.noLayer(json("Nowhere")));
    EXPECT_EQ(modelState(model), before);
    const std::string refused = failureOf(model, json{{"command", "ring_shank"}, {"size", "huge"}});
    // rfind from position 0 matches only at the start, so the wording after the bracket stays
    // free.
    EXPECT_EQ(refused.rfind("ring shank: [", 0), 0u) << refused;
    EXPECT_EQ(modelState(model), before);
}

TEST(RingShankCommand, AnAngleJustOverFiveIsTakenAndFalseOrNullIsNoSplit) {
    Model model;
    // Just past the refused 5; the number of pieces is left open.
    const json narrow = okOf(model, json{{"command", "ring_shank"}, {"split", {{"angle", 5.1}}}});
    EXPECT_FALSE(narrow["ids"].empty());
    Model plain, none;
    const double whole = volumeOf(plain, okOf(plain, json{{"command", "ring_shank"}, {"split", false}})["id"]);
    const json n = okOf(none, json{{"command", "ring_shank"}, {"split", nullptr}});
    ASSERT_EQ(n["ids"].size(), 1u);
    EXPECT_NEAR(volumeOf(none, n["id"]), whole, 1e-6 * whole);
}

}  // namespace
}  // namespace gw::testing
