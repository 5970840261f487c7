// set_rows: strokes and their sizes, the trial diameters, the dry run's
// layout, stones, prongs and seats added as one step, and the messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/jewelry/settings/cmd_set_rows.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/solid/kernel.h"

namespace gw::testing {
namespace {

using nlohmann::json;
using namespace gw::jewelry;

// Checks set_rows at two levels: its helper functions called directly with a hand-made run, and
// the whole command sent through a Model. Most tests build a Bar, whose known width decides which
// stone sizes fit, and compare the answer with that width. The direct tests cover candidate sizes,
// trial prong diameters and the holding limit; the command tests cover the dry run, the single
// undo step, layers and refusals. The environment lends the command families and meshers once,
// before the first test, and the tests depend on that.
class SetRowsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lendJewelryCommands();
        lendCommandFamilies();
        kernel::lendObjectMeshers();
    }
};
const ::testing::Environment* const kSetRowsCommands = ::testing::AddGlobalTestEnvironment(new SetRowsEnvironment);

// Uses EXPECT because ASSERT macros return void and cannot be used in a function with a result.
// The test therefore goes on after a failed command, and the caller gets the error reply. An
// answer without "ok" counts as a failure.
json run(Model& model, const json& request) {
    const json r = model.command(request);
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r;
}

// The default for "ok" is true here, the opposite of run, so an answer without the key fails as
// not being a refusal. A missing error text comes back as an empty string.
std::string errorOf(Model& model, const json& request) {
    const json r = model.command(request);
    EXPECT_FALSE(r.value("ok", true)) << r.dump();
    return r.value("error", std::string());
}

// A bar `width` wide and `length` long, its top at z = 0, with a curve
// down the middle of its top.
struct Bar {
    Model model;
    std::string bar, curve;
    // The box spans y from -width/2 to width/2, so the curve at y = 0 has half the width on either
    // side. The curve stops 0.3 mm short of both ends: a 10 mm bar gets a 9.4 mm curve, a 2.4 mm
    // bar one of 1.8 mm.
    Bar(double width, double length = 10) {
        bar = run(model, {{"command", "box"}, {"corner", {0, -width / 2, -1}}, {"size", {length, width, 1}}})["id"];
        curve = run(model, {{"command", "line"}, {"from", {0.3, 0, 0}}, {"to", {length - 0.3, 0, 0}}})["id"];
    }
};

TEST(SetRows, StrokeSizesFromTheMetalsWidth) {
    struct Case {
        double width, length;
        std::vector<double> sizes;  // empty: too narrow
    };
    // A 1.3 mm stone on the 1.5 mm bar leaves 0.1 mm on each side. On 0.95 mm a 0.8 mm stone
    // leaves 0.075 mm, which is still accepted, while on 0.85 mm it would leave 0.025 mm and is
    // refused.
    const Case cases[] = {
        {1.5, 10, {1.3, 1.2}},
        {0.95, 10, {0.8}},       // the narrow rim lets the smallest stone in
        {0.95, 2.4, {0.8, 0.7}},  // a short stroke may go down to fill_min
        {0.85, 10, {}},
    };
    for (const Case& c : cases) {
        Bar b(c.width, c.length);
        JewelryRun r(b.model, json{{"on", b.bar}}, "set_rows");
        const RowRules rules;
        // Smallest and largest stone wanted. The bar's width caps the result well below 2.2, and
        // the short stroke's 0.7 shows that the lower bound can be passed.
        const double sizes[2] = {0.8, 2.2};
        const std::shared_ptr<Bed> bed = bedFor(r, b.bar);
        if (c.sizes.empty()) {
            // Caught by hand so that the message can be compared. The expected text holds 0.85 and
            // 0.80 literally, so another too narrow width in the table would need its own text.
            try {
                strokesFromCurves(r, *bed, {b.curve}, 0.1, sizes, rules);
                ADD_FAILURE() << "no failure for " << c.width;
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), "set_rows: the stroke under curve " + b.curve +
                                                     " is 0.85 mm wide, too narrow for a 0.80 mm stone");
            }
            continue;
        }
        const RowStrokes s = strokesFromCurves(r, *bed, {b.curve}, 0.1, sizes, rules);
        // The begin() and front() calls below need at least one stroke, so an empty result has to
        // end the test here.
        ASSERT_EQ(s.strokes.size(), 1u);
        const RowStroke& stroke = s.strokes.begin()->second.front();
        ASSERT_EQ(stroke.sizes.size(), c.sizes.size()) << c.width << " " << c.length;
        for (std::size_t k = 0; k < c.sizes.size(); ++k) EXPECT_NEAR(stroke.sizes[k], c.sizes[k], 1e-9);
        EXPECT_EQ(s.curveIds.begin()->second, std::vector<std::string>{b.curve});
        // The room grid is 0.02 mm with 1.5 mm round the stroke.
        const RoomGrid& grid = s.grids.begin()->second;
        EXPECT_DOUBLE_EQ(grid.cell, 0.02);
        // The middle sample is farther from the bar's ends than from its sides, so its room is
        // half the width: 0.75 mm on the 1.5 mm bar, give or take one grid cell. Near the curve's
        // ends the bar's end, 0.3 mm away, would be closer.
        EXPECT_NEAR(grid.at(stroke.points[stroke.points.size() / 2]), c.width / 2, 0.02);
    }
}

TEST(SetRows, AShortCurveIsStillSampledAndAGivenSizeIsTakenAsItIs) {
    Bar b(1.5);
    const std::string tiny = run(b.model, {{"command", "line"}, {"from", {4, 0, 0}}, {"to", {4.5, 0, 0}}})["id"];
    JewelryRun r(b.model, json{{"on", b.bar}, {"size", 0.5}}, "set_rows");
    const double sizes[2] = {0.8, 2.2};
    const RowStrokes s = strokesFromCurves(r, *bedFor(r, b.bar), {tiny}, 0.1, sizes, RowRules());
    // The line is only 0.5 mm long, yet it gets 21 points, which is 20 spans averaging 0.025 mm.
    EXPECT_EQ(s.inputs.front().points.size(), 21u);
    // The given 0.5 lies under the 0.8 lower bound and is still the only candidate, neither raised
    // nor joined by other sizes.
    EXPECT_EQ(s.strokes.begin()->second.front().sizes, std::vector<double>{0.5});
}

TEST(SetRows, TrialDiametersHoldingAndStatus) {
    // The upper values fit 0.45, 0.5 and 0.55 of a stone size: 0.36, 0.4 and 0.44 for 0.8, and
    // 0.45, 0.5 and 0.55 for 1.0, which is both the first and the middle size in this list. Both
    // lists start at 0.35. A given diameter replaces the trials altogether.
    EXPECT_EQ(rowProngCandidates({1.0, 0.9, 1.2}, json::object()), (std::vector<double>{0.35, 0.4, 0.45, 0.5, 0.55}));
    EXPECT_EQ(rowProngCandidates({0.8}, json::object()), (std::vector<double>{0.35, 0.36, 0.4, 0.44}));
    EXPECT_EQ(rowProngCandidates({0.8}, json{{"diameter", 0.6}}), std::vector<double>{0.6});
    const Circle2 stone{0, 0, 0.5};
    const double d = 0.4, bite = 0.1;
    // The prong's centre is at 0.6 and its radius is 0.2, so its near side reaches 0.4 and
    // overlaps the stone by exactly the bite of 0.1. That limit counts as holding; 0.001 mm
    // farther out the overlap is 0.099 and it does not.
    EXPECT_TRUE(prongHolds(stone, {0.5 + 0.2 - bite, 0}, d, bite));
    EXPECT_FALSE(prongHolds(stone, {0.5 + 0.2 - bite + 0.001, 0}, d, bite));
    EXPECT_EQ(rowStatus(0, 125), "every stone held");
    EXPECT_EQ(rowStatus(2, 125), "2 stones short of 3 prongs or open over 125.00°");
}

TEST(SetRows, DryRunAnswersTheLayoutAndChangesNothing) {
    Bar b(1.5);
    // Counted after the Bar is built, since its box and line are objects in the same model.
    const std::size_t objects = b.model.allObjectIds(true).size();
    const std::size_t steps = b.model.undoStack.size();
    const json r = run(b.model, {{"command", "set_rows"}, {"on", b.bar}, {"curves", {b.curve}}, {"dry_run", true}});
    EXPECT_FALSE(r.contains("summary"));
    EXPECT_FALSE(r.contains("gold_showing"));
    ASSERT_EQ(r["letters"].size(), 1u);
    const json& layout = r["letters"][0]["layout"];
    ASSERT_GE(layout["stones"].size(), 5u);
    for (const json& s : layout["stones"]) {
        ASSERT_EQ(s.size(), 6u);
        // 1.3 is the largest size the same 1.5 mm width allowed in the stroke test.
        EXPECT_LE(s[2].get<double>(), 1.3 + 1e-9);
    }
    EXPECT_FALSE(layout["prongs"].empty());
    EXPECT_EQ(b.model.allObjectIds(true).size(), objects);
    // Comparing the stack as well as the objects catches a dry run that leaves an empty undo step
    // behind.
    EXPECT_EQ(b.model.undoStack.size(), steps);
}

TEST(SetRows, SetsStonesProngsAndSeatsAsOneStep) {
    Bar b(1.5);
    const std::size_t objects = b.model.allObjectIds(true).size();
    const json r = run(b.model, {{"command", "set_rows"}, {"on", b.bar}, {"curves", {b.curve}},
                                 {"prongs", {{"diameter", 0.45}}}});
    EXPECT_DOUBLE_EQ(r["prong_diameter"].get<double>(), 0.45);
    const std::size_t stones = r["ids"].size();
    ASSERT_GE(stones, 5u);
    EXPECT_EQ(r["seats"].size(), stones);
    EXPECT_EQ(r["letters"][0]["stones"], stones);
    const std::string summary = r["summary"];
    // rfind with position 0 matches only at the start of the text, so this is a prefix test.
    EXPECT_EQ(summary.rfind(std::to_string(stones) + " stones down 1 strokes, ", 0), 0u) << summary;
    EXPECT_NE(summary.find("prongs 0.45 mm; "), std::string::npos);
    // The girdle stands 0.05 of the size above the bar's top.
    const auto& ref = static_cast<const InstanceRef&>(*b.model.component(r["ids"][0])->geometry);
    const ModelObject* stone = b.model.component(r["ids"][0]);
    EXPECT_EQ(stone->attributes.userStrings.get("vorlik.on"), b.bar);
    // Drops the first six characters of the name and reads the number that follows. A stone of 1.2
    // mm must then stand 0.05 * 1.2 = 0.06 mm above z = 0.
    const double size = std::stod(stone->attributes.name.substr(6));
    EXPECT_NEAR((ref.xform * Point3(0, 0, 0)).z, 0.05 * size, 1e-6);
    for (const json& id : r["prongs"])
        EXPECT_FALSE(b.model.component(id)->attributes.userStrings.get("vorlik.holds").empty());
    // Undo comes last because it removes the objects that ref and stone point to. One call must
    // take away stones, prongs and seats together.
    ASSERT_TRUE(b.model.undo());
    EXPECT_EQ(b.model.allObjectIds(true).size(), objects);
}

TEST(SetRows, ALayerGivenHidesTheCuttersNotTheStones) {
    Bar b(1.5);
    run(b.model, {{"command", "layer_add"}, {"name", "Letters"}});
    const json r = run(b.model, {{"command", "set_rows"}, {"on", b.bar}, {"curves", {b.curve}}, {"layer", "Letters"}});
    const int layer = b.model.component(r["ids"][0])->attributes.layerIndex;
    for (const auto& l : b.model.model3dm().layers())
        if (l->index == layer) EXPECT_TRUE(l->visible);
    // Stones and cutters share the given layer, so hiding the layer would hide the stones too. The
    // cutters are hidden through their own visible attribute instead.
    for (const json& id : r["seats"]) {
        EXPECT_EQ(b.model.component(id)->attributes.layerIndex, layer);
        EXPECT_FALSE(b.model.component(id)->attributes.visible);
    }
    for (const json& id : r["ids"]) EXPECT_TRUE(b.model.component(id)->attributes.visible);
}

TEST(SetRows, RefusesWithItsMessages) {
    Bar b(1.5);
    // A real object of the wrong kind, so the curve check is reached with an id that exists.
    const std::string point = run(b.model, {{"command", "point"}, {"at", {0, 0, 5}}})["id"];
    struct Case {
        json request;
        std::string error;
    };
    // "oval" is a known cut that is refused for not being round, while "blob" is not known at all.
    // The choices entry has two of its three numbers. The last row uses the single "curve" key and
    // asks for at least 2.0 mm on a 1.5 mm bar.
    const Case cases[] = {
        {{{"curves", {b.curve}}}, "set_rows: give 'on' (the metal the letters' faces belong to)"},
        {{{"on", b.bar}}, "set_rows: give 'curves' (a curve down the middle of each stroke)"},
        {{{"on", b.bar}, {"curves", {b.curve}}, {"cut", "oval"}}, "set_rows sets round stones"},
        {{{"on", b.bar}, {"curves", {b.curve}}, {"cut", "blob"}}, "unknown cut 'blob' (gem_cuts lists them)"},
        {{{"on", b.bar}, {"curves", {point}}}, "object " + point + " is not a curve"},
        {{{"on", b.bar}, {"curves", {b.curve}}, {"choices", {{1.2, 3}}}}, "'choices' entries are [size, count, shift]"},
        {{{"on", b.bar}, {"curve", b.curve}, {"sizes", {2.0, 2.2}}},
         "set_rows: the stroke under curve " + b.curve + " is 1.50 mm wide, too narrow for a 2.00 mm stone"},
    };
    for (const Case& c : cases) {
        json request = c.request;
        request["command"] = "set_rows";
        EXPECT_EQ(errorOf(b.model, request), c.error) << c.request.dump();
    }
    // "Round" is a round cut.
    run(b.model, {{"command", "set_rows"}, {"on", b.bar}, {"curves", b.curve}, {"cut", "Round"}, {"dry_run", true}});
}

}  // namespace
}  // namespace gw::testing
