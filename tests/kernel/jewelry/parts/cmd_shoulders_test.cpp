// The shoulders command on a US 7 band: the band's measures and the
// defaults taken from them, the range checks, joining or naming the piece,
// the necked form's outline, foot and band trim, the hollow's checks, and a
// failure that leaves the model as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/jewelry/parts/cmd_shoulders.h"
#include "kernel/jewelry/parts/cmd_shoulders_pave.h"
#include "kernel/jewelry/parts/shoulders.h"
#include "kernel/jewelry/settings/halo_shank.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"
#include "kernel/threedm/model.h"

namespace gw::testing {
namespace {

using nlohmann::json;

class ShouldersEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lendSettingAndPartOps();
        kernel::lendObjectMeshers();
        lendCommandFamilies();
        lendJewelryCommands();
    }
};
const ::testing::Environment* const kShouldersCommands =
    ::testing::AddGlobalTestEnvironment(new ShouldersEnvironment);

// A US 7 band (inner diameter 17.32 mm by the size table, 2.5 mm wide,
// finger along Y, top at +Z), built once and copied into each model.
const Brep& usSevenBand() {
    static const std::unique_ptr<Brep> band = [] {
        json result;
        auto breps = buildRingShank(json{{"id", "shank"}, {"op", "ring_shank"}, {"size", 7}}, "18k_yellow", result);
        return breps.empty() ? nullptr : std::move(breps.front());
    }();
    return *band;
}

class ShouldersCommand : public ::testing::Test {
protected:
    Model model;
    std::string band;
    double innerRadius = 0;

    void SetUp() override {
        model.begin("band");
        band = model.addObject(std::make_unique<Brep>(usSevenBand()), nullptr);
        model.commit(json::object());
        const json size = model.command(json{{"command", "ring_size"}});
        ASSERT_TRUE(size.value("ok", false)) << size.dump();
        innerRadius = size["inner_diameter"].get<double>() / 2;
    }

    json run(json args) {
        args["command"] = "shoulders";
        return model.command(args);
    }
    json runOk(json args) {
        json result = run(std::move(args));
        EXPECT_TRUE(result.value("ok", false)) << result.dump();
        return result;
    }
    std::string error(json args) {
        const json result = run(std::move(args));
        EXPECT_FALSE(result.value("ok", true)) << result.dump();
        return result.value("error", std::string());
    }
    std::uint64_t mark() const { return model.undoStack.empty() ? 0 : model.undoStack.back().step; }

    // A closed polyline of `corners` corners round an ellipse at z 14 (its
    // display polyline repeats the first corner: corners + 1 points).
    std::string outline(int corners, double rx = 5.5, double ry = 4) {
        json points = json::array();
        for (int k = 0; k < corners; ++k) {
            const double a = 2 * 3.14159265358979 * k / corners;
            points.push_back({rx * std::cos(a), ry * std::sin(a), 14});
        }
        const json made = model.command(json{{"command", "polyline"}, {"points", points}, {"closed", true}});
        EXPECT_TRUE(made.value("ok", false)) << made.dump();
        return made.value("id", std::string());
    }
};

TEST_F(ShouldersCommand, StraightShouldersTakeTheBandsMeasuresAndJoinIt) {
    const std::size_t before = model.allObjectIds(true).size();
    const std::uint64_t from = mark();
    const json r = runOk({{"shank", band}});
    // The band's section at z 0.02 on the +x side: 2.5 wide, reaching out
    // to its outer radius; no head: the top is the inner radius + 1.5.
    EXPECT_NEAR(r["bottom_width"].get<double>(), 2.5, 0.01);
    EXPECT_NEAR(r["half_width"].get<double>(), 10.55, 0.01);
    EXPECT_NEAR(r["bottom_half_width"].get<double>(), 10.55, 0.01);
    EXPECT_DOUBLE_EQ(r["top_z"].get<double>(), std::round((innerRadius + 1.5) * 100) / 100);
    EXPECT_DOUBLE_EQ(r["top_width"].get<double>(), 12);
    EXPECT_FALSE(r.contains("band"));
    EXPECT_FALSE(r.contains("paved"));
    // Joined into one piece that replaces the band; one undo step.
    EXPECT_EQ(model.component(band), nullptr);
    ASSERT_NE(model.component(r["id"].get<std::string>()), nullptr);
    EXPECT_EQ(model.allObjectIds(true).size(), before);
    ASSERT_EQ(model.undoStack.size(), 2u);
    EXPECT_EQ(model.undoStack.back().label, "Shoulders");
    EXPECT_GT(model.undoStack.back().step, from);
    EXPECT_EQ(r["removed"], json::array({band}));
    EXPECT_EQ(r["added"], json::array({r["id"]}));
    // Undone whole: the band is back alone.
    ASSERT_TRUE(model.undo());
    EXPECT_NE(model.component(band), nullptr);
    EXPECT_EQ(model.allObjectIds(true).size(), before);
}

TEST_F(ShouldersCommand, NoLoopAtTheFootFallsBackToPlainDefaults) {
    // Above the band the section finds nothing: 8 wide, inner radius + 2,
    // and the foot as wide as the faces. bottom_z is reported unrounded.
    const json r = runOk({{"shank", band}, {"bottom_z", 12.123}, {"top_z", 15}, {"join", false}});
    EXPECT_DOUBLE_EQ(r["bottom_width"].get<double>(), 8);
    EXPECT_DOUBLE_EQ(r["half_width"].get<double>(), std::round((innerRadius + 2) * 100) / 100);
    EXPECT_DOUBLE_EQ(r["bottom_half_width"].get<double>(), r["half_width"].get<double>());
    EXPECT_DOUBLE_EQ(r["bottom_z"].get<double>(), 12.123);
}

// With a head and no half width given, the side faces stand clear of the
// finger hole: as wide as the band's outside when the head is narrower,
// as the head when it is wider; the metal made leaves the finger hole free.
TEST_F(ShouldersCommand, AHeadsDefaultWidthClearsTheFingerHole) {
    struct Case {
        double headWidth;  // across the finger (x)
        double halfWidth;  // expected
    };
    const Case cases[] = {{6, 10.55}, {4, 10.55}, {24, 11.8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headWidth);
        const std::uint64_t from = mark();
        const json head = model.command(json{{"command", "box"},
                                             {"corner", {-c.headWidth / 2, -3, innerRadius + 1.2}},
                                             {"size", {c.headWidth, 6, 3}}});
        ASSERT_TRUE(head.value("ok", false)) << head.dump();
        const std::string headId = head.contains("id") ? head["id"].get<std::string>() : head["added"][0].get<std::string>();
        const json r = runOk({{"shank", band}, {"head", headId}, {"join", false}});
        ASSERT_TRUE(r.value("ok", false));
        EXPECT_NEAR(r["half_width"].get<double>(), c.halfWidth, 0.01);
        const json checks = model.command(json{{"command", "checks"}});
        ASSERT_TRUE(checks.value("ok", false)) << checks.dump().substr(0, 400);
        bool sawFinger = false;
        for (const json& row : checks["checks"])
            if (row["check"] == "finger_clear") {
                sawFinger = true;
                EXPECT_TRUE(row["ok"].get<bool>()) << row.dump();
            }
        EXPECT_TRUE(sawFinger) << checks["checks"].dump().substr(0, 400);
        while (mark() > from && model.undo()) {
        }
    }
}

TEST_F(ShouldersCommand, BadValuesAreRefusedBeforeAnythingIsMade) {
    const double clear = innerRadius + 0.6;
    struct Case {
        json args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"shank", "nope"}}, "'shank': the band's id"},
        {{{"shank", 5}}, "'shank': the band's id"},
        {{{"shank", band}, {"head", "nope"}}, "'head': no object nope"},
        {{{"shank", band}, {"profile", "wavy"}}, "'profile' is arc or power"},
        {{{"shank", band}, {"profile", 3}}, "'profile' must be a string"},
        {{{"shank", band}, {"half_width", clear}},
         "the faces' half width " + fmt2(clear) + " must clear the finger hole (" +
             fmt2(innerRadius) + ") by 0.6 mm: give a larger 'half_width'"},
        {{{"shank", band}, {"bottom_z", 3}, {"top_z", 4}}, "'top_z' must be above 'bottom_z'"},
        {{{"shank", band}, {"top_z", 10}, {"wall_top", 10.99}}, "'wall_top' must be at least 1 mm above 'top_z' (10.00)"},
        {{{"shank", band}, {"bottom_width", 0.9}}, "'bottom_width' at least 1 mm and no wider than 'top_width'"},
        {{{"shank", band}, {"bottom_width", 5}, {"top_width", 4}},
         "'bottom_width' at least 1 mm and no wider than 'top_width'"},
        {{{"shank", band}, {"curve", 4.01}}, "'curve' must be 0.5 to 4"},
        {{{"shank", band}, {"curve", "steep"}}, "'curve' must be a number"},
        {{{"shank", band}, {"wall_top", 14}, {"hollow", 0.4}},
         "'hollow' (the walls' thickness) must be at least 0.5 mm"},
        {{{"shank", band}, {"wall_top", 14}, {"hollow", {{"wall", 0.3}}}},
         "'hollow' (the walls' thickness) must be at least 0.5 mm"},
        {{{"shank", band}, {"wall_top", 14}, {"hollow", {{"liner", {{"cell", 0.9}, {"rib", 0.6}}}}}},
         "hollow.liner: thickness at least 0.4, rib at least 0.3, cell bigger than rib + 0.3"},
        {{{"shank", band}, {"wall_top", 14}, {"hollow", {{"liner", {{"thickness", 0.39}}}}}},
         "hollow.liner: thickness at least 0.4, rib at least 0.3, cell bigger than rib + 0.3"},
        {{{"shank", band}, {"wall_top", 14}, {"hollow", {{"liner", {{"rib", 0.29}}}}}},
         "hollow.liner: thickness at least 0.4, rib at least 0.3, cell bigger than rib + 0.3"},
    };
    const std::size_t objects = model.allObjectIds(true).size();
    const std::uint64_t from = mark();
    for (const Case& c : cases) EXPECT_EQ(error(c.args), c.message) << c.args.dump();
    EXPECT_EQ(model.allObjectIds(true).size(), objects);
    EXPECT_EQ(mark(), from);
}

TEST_F(ShouldersCommand, HollowChecksOnlyWithAWallAndNotInPlanMode) {
    // Without wall_top a hollow is ignored entirely; in plan mode an
    // object hollow is not read (its thin wall is not checked).
    const json ignored = runOk({{"shank", band}, {"hollow", 0.1}, {"join", false}});
    EXPECT_FALSE(ignored.contains("hollow_from_z"));
    EXPECT_FALSE(ignored.contains("liner_windows"));
    ASSERT_TRUE(model.undo());
    const json planned = runOk({{"shank", band},
                                {"wall_top", 12},
                                {"hollow", {{"wall", 0.1}}},
                                {"pave", {{"plan", true}, {"layout", "field"}}}});
    EXPECT_FALSE(planned.contains("hollow_from_z"));
    EXPECT_DOUBLE_EQ(planned["wall_top"].get<double>(), 12);
}

TEST_F(ShouldersCommand, WallsTooThickForAnyHollowAreRefusedAndNothingStays) {
    // Walls of 3 mm round a neck whose foot is as wide as the band leave
    // no inside at the hollow's first section: the command names the height
    // and takes back what it made.
    const std::string head = outline(24);
    const std::size_t objects = model.allObjectIds(true).size();
    const std::uint64_t from = mark();
    const std::string message =
        error({{"shank", band}, {"outline", head}, {"top_z", 12}, {"wall_top", 25}, {"hollow", {{"wall", 3}}}, {"join", false}});
    EXPECT_EQ(message.rfind("shoulders: the hollow has no inside at z ", 0), 0u) << message;
    EXPECT_NE(message.find(" (walls too thick?)"), std::string::npos) << message;
    EXPECT_EQ(model.allObjectIds(true).size(), objects);
    EXPECT_EQ(mark(), from);
}

TEST_F(ShouldersCommand, HollowedShouldersWithLinerWindowsJoinTheBand) {
    // The arc profile under an oval head, hollowed with a liner pierced by
    // windows, joined to the band: one closed, valid piece in place of the
    // band. Against the same shoulders unhollowed and hollowed with a
    // margin that leaves no room for windows, the cavity takes a third or
    // more of the metal and the windows a little more.
    json points = json::array();
    for (int k = 0; k < 16; ++k) {
        const double a = 2 * 3.141592653589793 * k / 16;
        points.push_back({5.5 * std::cos(a), 4 * std::sin(a), 14});
    }
    const std::string head =
        model.command(json{{"command", "curve_through"}, {"points", points}, {"closed", true}}).value("id", "");
    const std::size_t objects = model.allObjectIds(true).size();
    const json base{{"shank", band}, {"outline", head}, {"top_z", 11}, {"wall_top", 13.5}, {"join", true}};
    auto joined = [&](const json& hollow, json& result) {
        json args = base;
        args["hollow"] = hollow;
        result = runOk(args);
        EXPECT_EQ(model.allObjectIds(true).size(), objects) << hollow.dump();
        EXPECT_EQ(model.component(band), nullptr) << hollow.dump();
        const json measured = model.command(json{{"command", "measure"}, {"ids", {result.value("id", "")}}});
        EXPECT_TRUE(measured.value("ok", false)) << measured.dump();
        const json& piece = measured["objects"][0];
        EXPECT_TRUE(piece.value("closed", false)) << hollow.dump() << " " << piece.dump();
        EXPECT_TRUE(piece.value("valid", false)) << hollow.dump() << " " << piece.dump();
        EXPECT_EQ(piece.value("solids", 0), 1) << hollow.dump() << " " << piece.dump();
        const double volume = piece.value("volume", 0.0);
        EXPECT_TRUE(model.undo());
        EXPECT_NE(model.component(band), nullptr);
        return volume;
    };
    json solid, plain, windowed;
    const double full = joined(false, solid);
    const double hollowed = joined({{"liner", {{"margin", 20}}}}, plain);
    const double pierced = joined(true, windowed);
    EXPECT_EQ(plain.value("liner_windows", -1), 0);
    EXPECT_GT(windowed.value("liner_windows", -1), 4);
    EXPECT_NEAR(windowed.value("hollow_from_z", 0.0), 1.32, 1e-9);
    EXPECT_LT(hollowed, full - 150) << full;
    EXPECT_GT(hollowed, 0.5 * full);
    EXPECT_LT(pierced, hollowed - 5) << hollowed;
    EXPECT_GT(pierced, hollowed - 40) << hollowed;
}

TEST_F(ShouldersCommand, AStepThatFailsOnMeshesSaysWhereTheMeshesBegan) {
    // Once a step has been done on closed meshes, a later step's failure
    // names that step and why the solid kernel gave it up.
    JewelryRun run(model, json{{"shank", band}}, "shoulders");
    jewelry::Shoulders job(run);
    job.firstMeshStep = "the liner";
    job.firstMeshNote = "the solid kernel could not do this (its result is wrong), so it was done on closed meshes";
    try {
        job.step(json{{"command", "union"}, {"ids", {band, "no-such-object"}}}, "joining them to the band");
        ADD_FAILURE() << "the step did not fail";
    } catch (const gw::cmd::CommandError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("shoulders: joining them to the band: ", 0), 0u) << message;
        EXPECT_NE(message.find(" (from \"the liner\" on the pieces were closed meshes: the solid kernel could not do "
                               "this (its result is wrong), so it was done on closed meshes)"),
                  std::string::npos)
            << message;
    }
    // Before any step went to meshes the message is the step's own.
    job.firstMeshStep.clear();
    try {
        job.step(json{{"command", "union"}, {"ids", {band, "no-such-object"}}}, "joining them to the band");
        ADD_FAILURE() << "the step did not fail";
    } catch (const gw::cmd::CommandError& e) {
        EXPECT_EQ(std::string(e.what()).find("closed meshes"), std::string::npos) << e.what();
    }
}

TEST_F(ShouldersCommand, EdgeValuesOfTheRanges) {
    // wall_top exactly 1 mm above top_z passes; half_width just past the
    // clearance passes.
    const json r = runOk({{"shank", band}, {"top_z", 10}, {"wall_top", 11}, {"half_width", innerRadius + 0.61}});
    EXPECT_DOUBLE_EQ(r["wall_top"].get<double>(), 11);
    EXPECT_DOUBLE_EQ(r["half_width"].get<double>(), std::round((innerRadius + 0.61) * 100) / 100);
}

TEST_F(ShouldersCommand, PavingWithoutJoinNamesThePieceAndReportsEachSide) {
    // Straight shoulders are field-paved whichever layout is named; the
    // shoulders' own layout word is not handed on to the pavé.
    for (const char* layout : {"rows", "field"}) {
        const json r = runOk({{"shank", band}, {"pave", {{"layout", layout}}}});
        ASSERT_TRUE(r["paved"].is_array()) << layout;
        for (const json& side : r["paved"]) {
            EXPECT_TRUE(side["ok"].get<bool>()) << layout << " " << side.dump();
            EXPECT_GT(side["stones"].get<std::size_t>(), 0u) << layout << " " << side.dump();
        }
        ASSERT_TRUE(model.undo());
    }
    const json r = runOk({{"shank", band}, {"pave", {{"layout", "field"}}}});
    const ModelObject* piece = model.component(r["id"].get<std::string>());
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->attributes.name, "Shoulders");
    EXPECT_EQ(model.layerIndex(json("Metal")), piece->attributes.layerIndex);
    EXPECT_NE(model.component(band), nullptr);  // not joined
    ASSERT_TRUE(r["paved"].is_array());
    ASSERT_EQ(r["paved"].size(), 2u);
    EXPECT_EQ(r["paved"][0]["side"], "-x");
    EXPECT_EQ(r["paved"][1]["side"], "+x");
    for (const json& side : r["paved"]) {
        // Each side is reported whether the pavé worked or not.
        for (const char* key : {"ok", "stones", "coverage", "error"}) EXPECT_TRUE(side.contains(key)) << key;
        if (!side["ok"].get<bool>()) {
            EXPECT_FALSE(side["error"].get<std::string>().empty());
        }
    }
}

TEST_F(ShouldersCommand, AFailureAfterStepsLeavesTheModelAsItWas) {
    // The layout is checked once the body is built: the steps taken so far
    // are folded and taken back.
    const std::size_t objects = model.allObjectIds(true).size();
    const std::uint64_t from = mark();
    EXPECT_EQ(error({{"shank", band}, {"pave", {{"layout", "zigzag"}}}}),
              "pave layout is rows (the default: rows round the sides, as setters lay them) or field");
    EXPECT_EQ(model.allObjectIds(true).size(), objects);
    EXPECT_NE(model.component(band), nullptr);
    EXPECT_EQ(mark(), from);
    EXPECT_EQ(model.undoStack.size(), 1u);
    // A failed step: the ring's band is there but the union with a band
    // that is a curve cannot be made.
    const std::string curve = outline(12);
    const std::uint64_t again = mark();
    const std::size_t count = model.allObjectIds(true).size();
    const std::string message = error({{"shank", curve}, {"top_z", 11}});
    EXPECT_EQ(message.rfind("shoulders: joining them to the band: ", 0), 0u) << message;
    EXPECT_EQ(model.allObjectIds(true).size(), count);
    EXPECT_EQ(mark(), again);
}

TEST_F(ShouldersCommand, NoRingInTheModelIsReportedFromTheMeasure) {
    Model empty;
    const json made =
        empty.command(json{{"command", "polyline"}, {"points", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}, {"closed", true}});
    const json r = empty.command(json{{"command", "shoulders"}, {"shank", made["id"]}});
    EXPECT_EQ(r.value("error", std::string()),
              "shoulders: the band's size could not be read: no ring here: give 'ids' (the band and what is joined "
              "to it)");
}

TEST_F(ShouldersCommand, NeckedOutlineMustBeClosedAndBigEnough) {
    const std::string open =
        model.command(json{{"command", "polyline"}, {"points", {{0, 0, 14}, {1, 0, 14}, {1, 1, 14}}}})["id"];
    EXPECT_EQ(error({{"shank", band}, {"outline", open}, {"top_z", 11}}),
              "'outline' must be a closed curve (the head's outline from above)");
    EXPECT_EQ(error({{"shank", band}, {"outline", "nope"}, {"top_z", 11}}),
              "'outline' must be a closed curve (the head's outline from above)");
    // Six corners give seven polyline points.
    EXPECT_EQ(error({{"shank", band}, {"outline", outline(6)}, {"top_z", 11}}), "'outline' is too small");
    // The range checks come first.
    EXPECT_EQ(error({{"shank", band}, {"outline", outline(6)}, {"curve", 9}}), "'curve' must be 0.5 to 4");
}

TEST_F(ShouldersCommand, NeckedShouldersLeaveNoConstructionAndKeepTheBandWhenAsked) {
    // The power profile up to a 16-corner oval, the band left whole: the
    // sections are deleted, the band keeps its id and no `band` is
    // reported; no wall, so a hollow is ignored.
    const std::string head = outline(16);
    const std::size_t before = model.allObjectIds(true).size();
    const json r = runOk({{"shank", band},
                          {"outline", head},
                          {"top_z", 11},
                          {"curve", 1.6},
                          {"trim_band", false},
                          {"join", false},
                          {"hollow", true}});
    EXPECT_FALSE(r.contains("band"));
    EXPECT_FALSE(r.contains("hollow_from_z"));
    EXPECT_FALSE(r.contains("liner_windows"));
    EXPECT_NE(model.component(band), nullptr);
    EXPECT_NE(model.component(head), nullptr);
    EXPECT_EQ(model.allObjectIds(true).size(), before + 1);
    const ModelObject* piece = model.component(r["id"].get<std::string>());
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->attributes.name, "Shoulders");
    // The neck reaches from the foot up to top_z.
    const json box = model.objectJson(r["id"].get<std::string>())["bbox"];
    ASSERT_EQ(box.size(), 6u) << box.dump();
    EXPECT_NEAR(box[5].get<double>(), 11, 0.05);
    // The power profile draws the top in by the default inset, 0.3.
    EXPECT_NEAR(box[4].get<double>(), 4 - 0.3, 0.05);
    EXPECT_EQ(model.undoStack.back().label, "Shoulders");
}

TEST_F(ShouldersCommand, RowsThatLayNoStoneFailAndTakeTheNeckBack) {
    // Margins wider than the neck leave no row and no gap: the empty layout
    // is handed to set_stones, which refuses it; every step the command
    // took (sections, neck, band trim, finger hole) is taken back.
    const std::string head = outline(16);
    const std::size_t before = model.allObjectIds(true).size();
    const std::uint64_t from = mark();
    const std::string message = error({{"shank", band},
                                       {"outline", head},
                                       {"top_z", 11},
                                       {"curve", 1.6},
                                       {"pave", {{"size", 4}, {"margin", 20}, {"fill_gaps", false}}}});
    EXPECT_EQ(message.rfind("shoulders: setting the stones: ", 0), 0u) << message;
    EXPECT_EQ(model.allObjectIds(true).size(), before);
    EXPECT_NE(model.component(band), nullptr);
    EXPECT_EQ(mark(), from);
}

TEST(ShoulderFoot, CornerRadiusOfTheFoot) {
    struct Case {
        double asked, width, halfWidth, expected;
    };
    const Case cases[] = {
        {0.4, 2.5, 10.55, 0.4},   // as asked
        {0.04, 2.5, 10.55, 0.05},  // never under 0.05
        {0.01, 0.06, 10.0, 0.05},  // 0.05 even past the foot's half size
        {2.0, 2.5, 10.55, 1.24},  // held inside the foot's narrow side
        {2.0, 8.0, 1.5, 1.49},
    };
    for (const Case& c : cases) EXPECT_NEAR(footCornerRadius(c.asked, c.width, c.halfWidth), c.expected, 1e-12);
}


// The rows' own reads, on a run of the command with nothing built yet.
class ShoulderRowsReads : public ::testing::Test {
protected:
    Model model;
    json args{{"command", "shoulders"}};
    std::unique_ptr<JewelryRun> run;
    std::unique_ptr<jewelry::Shoulders> job;

    jewelry::ShoulderPaving paving(json options) {
        run = std::make_unique<JewelryRun>(model, args, "shoulders");
        job = std::make_unique<jewelry::Shoulders>(*run);
        job->innerRadius = 8.66;
        job->topZ = 11;
        jewelry::ShoulderPaving p(*job);
        p.options = std::move(options);
        return p;
    }
};

TEST_F(ShoulderRowsReads, SizesOfTheRows) {
    struct Case {
        json options;
        std::vector<double> fill;
        double archSize, archRoom;
    };
    const Case cases[] = {
        {json::object(), {1.3, 1.1}, 1.2, 1.2 + 0.05 + 0.1},
        {{{"size", 1.5}, {"fill_sizes", {1.6, 0.9, "x", 1.2}}}, {1.2, 0.9}, 1.2, 1.35},
        {{{"size", 1.0}}, {0.8}, 0.8, 0.8 + 0.05 + 0.1},  // 0.6 is too small to keep
        {{{"size", 1.5}, {"fill_gaps", false}}, {1.3, 1.1}, 1.2, 0},
        {{{"size", 1.5}, {"arch_row", false}, {"arch_size", 1.0}}, {1.3, 1.1}, 1.0, 0},
    };
    for (const Case& c : cases) {
        jewelry::ShoulderPaving p = paving(c.options);
        p.readSizes();
        ASSERT_EQ(p.fillSizes.size(), c.fill.size()) << c.options.dump();
        for (size_t i = 0; i < c.fill.size(); ++i) EXPECT_DOUBLE_EQ(p.fillSizes[i], c.fill[i]) << c.options.dump();
        EXPECT_DOUBLE_EQ(p.archSize, c.archSize) << c.options.dump();
        EXPECT_NEAR(p.archRoom, c.archRoom, 1e-12) << c.options.dump();
    }
    for (double bad : {0.49, 4.01}) {
        jewelry::ShoulderPaving p = paving({{"size", bad}});
        try {
            p.readSizes();
            ADD_FAILURE() << bad;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "pave size must be 0.5 to 4 mm");
        }
    }
}

TEST_F(ShoulderRowsReads, GapSizesAreCheckedBeforeAnyStoneIsLaid) {
    // size 0.7: the default biggest gap stone (0.8) is below the smallest
    // (1.0); two entries are read, one or three are not.
    struct Case {
        json options;
        bool fails;
    };
    const Case cases[] = {
        {{{"size", 0.7}}, true},
        {{{"size", 0.7}, {"gap_sizes", {0.6, 0.8}}}, false},
        {{{"size", 0.7}, {"gap_sizes", {0.6}}}, true},
        {{{"size", 0.7}, {"gap_sizes", {0.6, 0.7, 0.8}}}, true},
        {{{"size", 1.5}, {"gap_sizes", {0.4, 1.0}}}, true},
        {{{"size", 0.7}, {"fill_gaps", false}}, false},
    };
    for (const Case& c : cases) {
        job.reset();
        jewelry::ShoulderPaving p = paving(c.options);
        job->planMode = true;
        p.readSizes();
        try {
            const json paved = p.finish();
            EXPECT_FALSE(c.fails) << c.options.dump();
            // Plan mode: nothing set, nothing left out, no arch or gaps.
            EXPECT_EQ(paved["layout"], "rows");
            EXPECT_EQ(paved["plan"], true);
            EXPECT_EQ(paved["left_out"], 0);
            EXPECT_EQ(paved["not_held"], json::array());
            EXPECT_EQ(paved["gaps_filled"], 0);
            EXPECT_EQ(paved["stones"], 0);
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.fails) << c.options.dump() << e.what();
            EXPECT_STREQ(e.what(), "pave gap_sizes is [smallest, biggest] (mm)");
        }
    }
}

TEST_F(ShouldersCommand, RowsOnStraightShouldersAreFieldPaved) {
    // Rows need the necked form: straight sides go to the pavé command,
    // one report per side, whatever the layout says.
    const json r = runOk({{"shank", band}, {"pave", {{"layout", "rows"}}}});
    ASSERT_TRUE(r["paved"].is_array()) << r.dump();
    EXPECT_EQ(r["paved"].size(), 2u);
    ASSERT_TRUE(model.undo());
    const json t = runOk({{"shank", band}, {"pave", true}});
    ASSERT_TRUE(t["paved"].is_array()) << t.dump();
    EXPECT_EQ(t["paved"].size(), 2u);
}

}  // namespace
}  // namespace gw::testing
