// set_stones: a planned layout set on the nearest metal, beads by the
// junction rule, the stones that cannot be held taken out, one undo step.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

class SetStonesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lendJewelryCommands();
        kernel::lendObjectMeshers();
    }
};
const ::testing::Environment* const kSetStones = ::testing::AddGlobalTestEnvironment(new SetStonesEnvironment);

// While alive, "gem" places each stone of its list flat at its point on
// `on` and "seats" answers with no cutters: set_stones' own work is tested
// on its own. `failOn` names a metal whose gem fails.
class StandInGem {
public:
    explicit StandInGem(std::string failOn = {}) : saved_(modelFamilies()) {
        ModelFamilies families = saved_;
        auto inner = saved_.jewelry;
        families.jewelry = [inner, failOn](Model& model, const std::string& name, const json& args, bool& handled) {
            if (name == "seats") {
                handled = true;
                return json{{"ok", true}, {"ids", json::array()}};
            }
            if (name != "gem") return inner(model, name, args, handled);
            handled = true;
            const std::string on = args.value("on", std::string());
            if (on == failOn) throw cmd::CommandError("no room on " + on);
            JewelryRun run(model, args, "gem");
            model.begin("gem");
            const int layer = run.ensureLayer("Gems", kGemsColour);
            json ids = json::array();
            for (const json& s : args["stones"]) {
                const Point3 at = cmd::P(s["at"], "at");
                ids.push_back(run.addStone(makeStone("round", 1, s["size"].get<double>(),
                                                     Xform::translation(at.x, at.y, at.z), "gem"),
                                           layer, on));
            }
            return model.commit(json{{"command", "gem"}, {"ids", ids}});
        };
        lendModelFamilies(std::move(families));
    }
    ~StandInGem() { lendModelFamilies(saved_); }

private:
    ModelFamilies saved_;
};

class SetStones : public JewelryTest {
protected:
    std::string add(const Mesh& mesh, int layer = 0) {
        auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
        attributes->layerIndex = layer;
        return model.addObject(std::make_unique<MeshRecord>(toMeshRecord(mesh)), std::move(attributes));
    }
    std::string plate(const Point3& lo = {0, 0, 0}, const Point3& hi = {20, 20, 2}) {
        model.begin("plate");
        const std::string id = add(Solid::box(BoundingBox(lo, hi)).mesh());
        model.commit(json::object());
        return id;
    }
    std::uint64_t mark() const { return model.undoStack.empty() ? 0 : model.undoStack.back().step; }
    std::size_t objects() const { return model.allObjectIds(true).size(); }
    json set(json args) {
        args["command"] = "set_stones";
        return model.command(args);
    }
};

TEST_F(SetStones, RefusalsComeBeforeAnyChange) {
    struct Case {
        json args;
        std::string error;
    };
    const std::string beadsError =
        "'beads' is junctions (the default: a bead where three stones meet and one each side of every gap along an "
        "open edge, worked out on the metal itself) or reprong (pavé's beads, laid out face by face)";
    EXPECT_EQ(set(json{{"stones", json::array({{{"at", {1, 1, 2}}, {"size", 1}}})}})["error"],
              "no metal to set the stones on: give 'on' (its ids)");
    plate();
    const std::uint64_t before = mark();
    const std::size_t count = objects();
    const Case cases[] = {
        {json::object(), "'stones': the layout to set, [{at: [x,y,z], size}, ...] (a plan's stones)"},
        {{{"stones", json::array()}}, "'stones': the layout to set, [{at: [x,y,z], size}, ...] (a plan's stones)"},
        {{{"stones", json::array({{{"at", {1, 1, 2}}, {"size", 0.4}}})}}, "each stone needs a size (mm)"},
        {{{"stones", json::array({{{"at", {1, 1, 2}}}})}}, "each stone needs a size (mm)"},
        {{{"stones", json::array({{{"at", {1, 1, 2}}, {"size", 1}}})}, {"beads", "claws"}}, beadsError},
    };
    StandInGem gem;
    for (const Case& c : cases) {
        const json r = set(c.args);
        EXPECT_EQ(r["error"], c.error) << c.args.dump();
        EXPECT_EQ(mark(), before);
        EXPECT_EQ(objects(), count);
    }
}

TEST_F(SetStones, FarEntriesAreSkippedAndNoGemRuns) {
    plate();
    // The real gem is not asked: every entry lies 2.5 mm or more from the metal.
    const json r = set(json{{"stones", json::array({{{"at", {10, 10, 4.5}}, {"size", 1}},
                                                    {{"center", {50, 50, 0}}, {"width", 1.2}}})},
                            {"on", json::array({1, 2})}});  // no texts: the metal is found
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["skipped"], 2);
    EXPECT_EQ(r["stones"], 0);
    EXPECT_EQ(r["left_out"], 0);
    EXPECT_EQ(r["not_held"], json::array());
    EXPECT_EQ(r["on"].size(), 1u);
}

TEST_F(SetStones, AFailedGroupTakesBackTheGroupsBefore) {
    const std::string a = plate({0, 0, 0}, {10, 10, 2});
    const std::string b = plate({30, 0, 0}, {40, 10, 2});
    const std::uint64_t before = mark();
    const std::size_t count = objects();
    const json layout = json::array({{{"at", {5, 5, 2}}, {"size", 1}}, {{"at", {35, 5, 2}}, {"size", 1}}});
    {
        // Groups run in id order: fail on the later one.
        StandInGem gem(std::max(a, b));
        const json r = set(json{{"stones", layout}});
        EXPECT_EQ(r["error"], "set_stones: no room on " + std::max(a, b));
    }
    EXPECT_EQ(objects(), count);
    EXPECT_EQ(mark(), before);
    // The family's own gem and seats set the same layout.
    const json r = set(json{{"stones", layout}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["stones"].get<int>() + r["left_out"].get<int>(), 2) << r.dump();
    EXPECT_EQ(model.undoStack.back().label, "Set stones");
    model.undo();
    EXPECT_EQ(objects(), count);
}

TEST_F(SetStones, ThreeStonesGetJunctionAndEdgeBeadsInOneUndoStep) {
    const std::string metal = plate();
    const std::uint64_t before = mark();
    const std::size_t count = objects();
    StandInGem gem;
    // Three 2 mm stones 0.2 mm apart in a triangle.
    const double s = 2.2, h = s * std::sqrt(3.0) / 2;
    const json r = set(json{{"stones", json::array({{{"at", {9, 9, 2.2}}, {"size", 2}},
                                                    {{"at", {9 + s, 9, 2.2}}, {"size", 2}},
                                                    {{"at", {9 + s / 2, 9 + h, 2.2}}, {"size", 2}}})},
                            {"seats", false}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    EXPECT_EQ(r["stones"], 3);
    EXPECT_EQ(r["sizes"], (json{{"2.00", 3}}));
    EXPECT_EQ(r["on"], json::array({metal}));
    EXPECT_EQ(r["not_held"], json::array()) << r.dump();
    EXPECT_EQ(r["left_out"], 0);
    // One junction bead, one outside each of the three edges, and one on
    // each stone's open outer side (its opening there is over 150°).
    EXPECT_EQ(r["prongs"].get<std::string>().rfind("7 beads, 0 seats; every stone held", 0), 0u) << r["prongs"];
    for (const json& id : r["ids"])
        EXPECT_EQ(model.component(id.get<std::string>())->attributes.userStrings.get("vorlik.on"), metal);
    // The whole command is one step, undone at once.
    ASSERT_EQ(model.undoStack.back().label, "Set stones");
    EXPECT_GT(mark(), before);
    model.undo();
    EXPECT_EQ(objects(), count);
}

TEST_F(SetStones, LeftOutListStopsAtSixty) {
    // 70 stones each over a speck of metal too small to root a bead on.
    Mesh specks;
    for (int i = 0; i < 70; ++i) {
        const double x = (i % 10) * 4.0, y = (i / 10) * 4.0;
        specks.append(Solid::box(BoundingBox(Point3(x, y, 0), Point3(x + 0.3, y + 0.3, 0.3))).mesh());
    }
    model.begin("specks");
    const std::string metal = add(specks);
    model.commit(json::object());
    json layout = json::array();
    for (int i = 0; i < 70; ++i) layout.push_back({{"at", {(i % 10) * 4.0 + 0.15, (i / 10) * 4.0 + 0.15, 0.3}}, {"size", 1}});
    StandInGem gem;
    const json r = set(json{{"stones", layout}, {"on", metal}, {"seats", false}});
    ASSERT_TRUE(r["ok"]) << r.dump().substr(0, 2000);
    EXPECT_EQ(r["left_out"], 70);
    ASSERT_EQ(r["left_out_at"].size(), 60u);
    EXPECT_EQ(r["left_out_at"][0]["why"], "checks: not held, or a bead off the metal");
    EXPECT_EQ(r["left_out_at"][0]["size"], 1.0);
    EXPECT_EQ(r["stones"], 0);
}

}  // namespace
}  // namespace gw::testing
