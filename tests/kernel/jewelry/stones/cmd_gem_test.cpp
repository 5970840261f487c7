// Placing stones with gem: floating, snapped on a plate beside stones
// already there, refused where they overlap.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <string>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/nurbs/point_objects.h"
#include "tests/kernel/jewelry/cmd_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Runs the gem command on fresh models and checks both the reply and what stays in the model:
// names, blocks, layers, centres, undo steps and refusal messages. The lookup helpers take an id
// from a reply, which must name an object still in the model because objectOf dereferences the
// pointer directly. stoneInfo goes through the stones command, so centres and sizes are what later
// commands would read rather than what was requested. Snapping tests put stones on a plate at z =
// 2, while the list tests use floating stones and compare kept centres exactly after rounding.
const ModelObject& objectOf(Model& model, const json& id) { return *model.component(id.get<std::string>()); }

// Reads the block through the object's instance reference. The cast does not test the type, so the
// id must belong to a stone or another block instance.
std::string blockOf(Model& model, const json& id) {
    const auto& ref = static_cast<const InstanceRef&>(*objectOf(model, id).geometry);
    return blockName(model.model3dm(), ref.definition.toString());
}

// Matches the layer by its own index field, not by its position in the list, and gives an empty
// name when no layer carries that index.
std::string layerOf(Model& model, const json& id) {
    const int index = objectOf(model, id).attributes.layerIndex;
    for (const auto& layer : model.model3dm().layers())
        if (layer->index == index) return layer->name;
    return {};
}

// Lists the stones afresh on each call, so the result reflects the model as it is now. The entry
// is returned by value and stays usable after later commands.
json stoneInfo(Model& model, const json& id) {
    const json all = must(model, {{"command", "stones"}});
    for (const json& s : all["stones"])
        if (s["id"] == id) return s;
    // An id that is not among the stones gives a null json, which a caller can tell from a found
    // entry with is_object().
    return {};
}

TEST(PlacingGems, FloatingStonesAreNamedAfterCutSizeAndKind) {
    Model model;
    const json r = must(model, {{"command", "gem"}, {"at", {1, 2, 3}}, {"size", 1.5}});
    EXPECT_EQ(r["skipped"], 0);
    // touching runs parallel to ids, with one count of neighbours for each stone placed. A lone
    // stone touches none, hence [0].
    EXPECT_EQ(r["touching"], json::array({0}));
    EXPECT_FALSE(r.contains("prongs"));  // nothing sits on metal
    EXPECT_EQ(r["ids"], json::array({r["id"]}));
    EXPECT_EQ(objectOf(model, r["id"]).attributes.name, "Round 1.50 mm");
    EXPECT_EQ(layerOf(model, r["id"]), "Gems");
    EXPECT_EQ(blockOf(model, r["id"]), "Gem Round Brilliant");
    const json info = stoneInfo(model, r["id"]);
    EXPECT_EQ(point(info["center"]), (std::vector<double>{1, 2, 3}));
    // With no 'normal' in the request the stone's axis is +z.
    EXPECT_EQ(point(info["axis"]), (std::vector<double>{0, 0, 1}));

    const json ruby = must(model, {{"command", "gem"}, {"at", {5, 0, 0}}, {"size", 1.5}, {"kind", "ruby"}});
    EXPECT_EQ(objectOf(model, ruby["id"]).attributes.name, "Ruby round 1.50 mm");
    // For an oval the size is the width, and the length follows from the ratio: 4 x 1.40 = 5.60
    // mm. The same 1.40 must appear in the block name, since that is where the ratio is kept.
    const json oval = must(model, {{"command", "gem"}, {"at", {10, 0, 0}}, {"size", 4}, {"cut", "oval"}});
    EXPECT_EQ(objectOf(model, oval["id"]).attributes.name, "oval 5.60x4.00 mm");
    EXPECT_EQ(blockOf(model, oval["id"]), "Gem Oval 1.40");
    // The lift moves the stone along its normal. From y = 0 with the normal on +y and a lift of
    // 0.5, the centre ends at y = 0.5, not at z = 0.5. A given name replaces the one built from
    // cut and size.
    const json named = must(model, {{"command", "gem"}, {"at", {15, 0, 0}}, {"size", 1}, {"name", "Centre"},
                                    {"lift", 0.5}, {"normal", {0, 1, 0}}});
    EXPECT_EQ(objectOf(model, named["id"]).attributes.name, "Centre");
    EXPECT_EQ(point(stoneInfo(model, named["id"])["center"]), (std::vector<double>{15, 0.5, 0}));
}

TEST(PlacingGems, StonesOnAPlateSnapBesideTheirNeighbourAtItsDepth) {
    Model model;
    const std::string plate = addPlate(model);
    // girdle_depth is a fraction of the stone's width, not millimetres: 0.2 x 1.5 sinks the centre
    // 0.3 mm below the plate's top, to z = 1.7.
    const json first = must(model, {{"command", "gem"}, {"at", {0, 0, 2}}, {"size", 1.5}, {"on", plate},
                                    {"prongs", false}, {"girdle_depth", 0.2}});
    EXPECT_EQ(objectOf(model, first["id"]).attributes.userStrings.get("vorlik.on"), plate);
    EXPECT_NEAR(point(stoneInfo(model, first["id"])["center"])[2], 2 - 0.2 * 1.5, 1e-6);

    // The same point is clicked again with a smaller stone and no girdle_depth, so both the
    // sideways move and the depth have to come from the neighbour.
    const json second =
        must(model, {{"command", "gem"}, {"at", {0, 0, 2}}, {"size", 1.0}, {"on", plate}, {"prongs", false}});
    EXPECT_EQ(second["touching"], json::array({1}));
    const auto c1 = point(stoneInfo(model, first["id"])["center"]);
    const auto c2 = point(stoneInfo(model, second["id"])["center"]);
    // The two radii plus the 0.05 mm gap make 1.3 mm. Only x and y are measured, because the
    // stones sit at different heights, 1.7 and 1.8. The direction of the snap is left open.
    EXPECT_NEAR(std::hypot(c2[0] - c1[0], c2[1] - c1[1]), 0.75 + 0.5 + 0.05, 1e-3);
    EXPECT_NEAR(c2[2], 2 - 0.2 * 1.0, 1e-6);  // as deep for its size as the stone it touches

    // Without snapping the same click overlaps and is refused, naming the
    // stone already there.
    EXPECT_EQ(failure(model, {{"command", "gem"}, {"at", {0, 0, 2}}, {"size", 1.5}, {"on", plate}, {"snap", false},
                              {"girdle_depth", 0.2}}),
              "every stone would overlap a stone already there (the round 1.50 mm stone at [0.00, 0.00, 1.70], "
              "centres 0.00 mm apart; avoid_overlap: false places it anyway)");
    // Counted after the refusal, so the difference below belongs to the forced placing alone.
    // Letting stones overlap must still record exactly one undo step.
    const std::size_t steps = model.undoStack.size();
    must(model, {{"command", "gem"}, {"at", {0, 0, 2}}, {"size", 1.5}, {"on", plate}, {"snap", false},
                 {"avoid_overlap", false}, {"prongs", false}});
    EXPECT_EQ(model.undoStack.size(), steps + 1);
}

TEST(PlacingGems, AReachGivenInMillimetresIsAsFarAsTheStoneMoves) {
    // A 1.5 mm stone at the origin; a 1.0 mm stone clicked at x is clear of
    // it at 0.75 + 0.05 + 0.5 = 1.3 mm from its centre.
    struct Case {
        // The stone is clicked at (x, 0), so x is also its starting distance from the first
        // stone's centre, and 1.3 - x is the shortest way out.
        double x;
        // Held as json because the key takes either a reach in millimetres or true. A number
        // limits how far the stone may move from the click; at x = 1.0 the 0.3 mm needed is beyond
        // 0.2 but within 0.35.
        json snap;
        bool placed;
    } cases[] = {
        {0.0, 0.2, false},   // 1.3 mm to go
        {1.25, 0.2, true},   // 0.05 mm to go
        {1.0, 0.2, false},   // 0.3 mm to go
        {1.0, 0.35, true},
        {0.0, 2.0, true},
        {0.0, true, true},   // the default reach only chooses the neighbours
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " snap " + c.snap.dump());
        // A new model for each case, so a stone placed by one case cannot become a neighbour in
        // the next.
        Model model;
        const std::string plate = addPlate(model);
        const json first = must(model, {{"command", "gem"}, {"at", {0, 0, 2}}, {"size", 1.5}, {"on", plate},
                                        {"prongs", false}});
        // Built once because the refused and the placed branch send the same request.
        const json request{{"command", "gem"}, {"at", {c.x, 0, 2}}, {"size", 1.0}, {"on", plate},
                           {"prongs", false}, {"snap", c.snap}};
        const std::size_t steps = model.undoStack.size();
        if (!c.placed) {
            EXPECT_EQ(failure(model, request), "no room for the stone there: every spot near it overlaps a stone");
            // A refused placing must not leave an empty undo step behind.
            EXPECT_EQ(model.undoStack.size(), steps);
            continue;
        }
        const json second = must(model, request);
        const auto c1 = point(stoneInfo(model, first["id"])["center"]);
        const auto c2 = point(stoneInfo(model, second["id"])["center"]);
        EXPECT_NEAR(std::hypot(c2[0] - c1[0], c2[1] - c1[1]), 1.3, 1e-3);
        // json true is not a number, so the case with the default reach skips this limit: there
        // the stone moves 1.3 mm from the click. For numeric cases the distance is taken from the
        // clicked point, not from the first stone.
        if (c.snap.is_number()) {
            EXPECT_LE(std::hypot(c2[0] - c.x, c2[1]), c.snap.get<double>() + 1e-6);
        }
    }
}

TEST(PlacingGems, ManyStonesInOneCommandAndTheRefusals) {
    Model model;
    const std::string plate = addPlate(model);
    // On metal the second of two stones at one point snaps beside the first.
    const json pair = must(model, {{"command", "gem"}, {"on", plate}, {"size", 1}, {"prongs", false},
                                   {"stones", {{{"at", {3, 3, 2}}}, {{"at", {3, 3, 2}}}}}});
    EXPECT_EQ(pair["ids"].size(), 2u);
    // The counts show that the list is worked through in order: the first stone met nothing when
    // it was placed, the second was set against the first.
    EXPECT_EQ(pair["touching"], json::array({0, 1}));
    // Floating, it clashes with another new stone and is skipped.
    const json floating =
        must(model, {{"command", "gem"}, {"size", 1}, {"stones", {{{"at", {0, 0, 9}}}, {{"at", {0, 0, 9}}}}}});
    // A partly refused list still succeeds. The stone that fits is kept and the other is only
    // counted in skipped.
    EXPECT_EQ(floating["ids"].size(), 1u);
    EXPECT_EQ(floating["skipped"], 1);
}

TEST(PlacingGems, DryRunChangesNothingAndBadInputIsRefused) {
    Model model;
    const std::string plate = addPlate(model);
    // Both counts are taken after the plate is added, so they are the baseline for the dry run and
    // for every refusal further down.
    const std::size_t steps = model.undoStack.size();
    const std::size_t objects = model.allObjectIds(true).size();
    const json dry = must(model, {{"command", "gem"}, {"at", {1, 1, 2}}, {"size", 2}, {"on", plate}, {"dry_run", true}});
    EXPECT_EQ(dry["dry_run"], true);
    ASSERT_EQ(dry["stones"].size(), 1u);
    // With no neighbour and no girdle_depth the depth is 0.12 of the width, so a 2 mm stone has
    // its centre at 2 - 0.24 = 1.76. The dry run reports the seated position, not the clicked one.
    EXPECT_NEAR(dry["stones"][0]["center"][2].get<double>(), 2 - 0.12 * 2, 1e-6);
    EXPECT_EQ(model.undoStack.size(), steps);
    EXPECT_EQ(model.allObjectIds(true).size(), objects);

    struct Case {
        json request;
        std::string error;
    };
    // Each request breaks one thing, so that the message can be tied to it. The case with an empty
    // error text leaves the wording open.
    const Case cases[] = {
        {{{"command", "gem"}, {"stones", json::array()}, {"size", 1}}, "no stones to place"},
        {{{"command", "gem"}, {"stones", 3}}, "'stones' must be a list of {at, size, ...}"},
        {{{"command", "gem"}, {"size", 1}}, "missing 'at'"},
        {{{"command", "gem"}, {"at", {0, 0, 0}}}, "give the stone 'size' (width in mm) or 'carats'"},
        {{{"command", "gem"}, {"at", {0, 0, 0}}, {"size", 1}, {"on", "nowhere"}}, "no object nowhere"},
        {{{"command", "gem"}, {"at", {0, 0, 0}}, {"size", 1}, {"layer", "Nope"}}, ""},
        {{{"command", "gem"}, {"at", {0, 0, 0}}, {"size", 1}, {"dry_run", 5}}, "'dry_run' must be true or false"},
    };
    for (const Case& c : cases) {
        const std::string error = failure(model, c.request);
        // The exact text is compared only where the table gives one.
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error) << c.request.dump();
        }
    }
    // Checked once after the whole loop: no refused request may have added a step or an object.
    EXPECT_EQ(model.undoStack.size(), steps);
    EXPECT_EQ(model.allObjectIds(true).size(), objects);
}

// A stone's ratio lives only in its block's name; every later command reads
// the stone back from there, so a stone is made only at a ratio that reads
// back the same, and what it reads back is the stone that was drawn.
TEST(PlacingGems, AStoneKeepsItsRatioOrIsRefused) {
    struct Case {
        json stone;     // cut and size keys of the gem command
        double length;  // as the stones list reads it back; 0: refused
    };
    // The limits are on length over width, however it is asked for: size 2 with length 14 is ratio
    // 7 and is refused like the ratio itself. 5.996 lies just above the 5.99 limit and would be
    // written as 6.00 with two decimals. Within the limits, size 1.5 with length 6 is ratio 4, and
    // size 4 with ratio 0.25 is a stone shorter than it is wide, 1 mm long. The emerald gives no
    // ratio and gets 1.4.
    const Case cases[] = {
        {{{"cut", "oval"}, {"size", 2}, {"ratio", 7}}, 0},
        {{{"cut", "oval"}, {"size", 2}, {"length", 14}}, 0},
        {{{"cut", "marquise"}, {"size", 2}, {"ratio", 6}}, 0},
        {{{"cut", "baguette"}, {"size", 2}, {"ratio", 5.996}}, 0},
        {{{"cut", "marquise"}, {"size", 4}, {"ratio", 0.2}}, 0},
        {{{"cut", "oval"}, {"size", 2}, {"ratio", 5.99}}, 11.98},
        {{{"cut", "baguette"}, {"size", 1.5}, {"length", 6}}, 6},
        {{{"cut", "oval"}, {"size", 4}, {"ratio", 0.25}}, 1},
        {{{"cut", "emerald"}, {"size", 3}}, 3 * 1.4},
    };
    for (const Case& c : cases) {
        Model model;
        json request = c.stone;
        request["command"] = "gem";
        request["at"] = {0, 0, 0};
        // Zero is a marker from the table and not a computed length, so comparing it exactly is
        // sound.
        if (c.length == 0) {
            // Only the part of the message with the limits is looked for, because the text around
            // it may differ between cuts.
            const std::string error = failure(model, request);
            EXPECT_NE(error.find("give a 'ratio' (length over width) between 0.21 and 5.99"), std::string::npos)
                << request.dump() << " -> " << error;
            EXPECT_TRUE(model.allObjectIds(true).empty()) << request.dump();
            continue;
        }
        const json made = must(model, request);
        const json info = stoneInfo(model, made["id"]);
        // A stone that cannot be read back gives null here. Stopping at once keeps the length and
        // width lookups below from running on it.
        ASSERT_TRUE(info.is_object()) << request.dump();
        EXPECT_NEAR(info["length"].get<double>(), c.length, 1e-6) << request.dump() << " -> " << info.dump();
        EXPECT_NEAR(info["width"].get<double>(), c.stone["size"].get<double>(), 1e-6) << request.dump();
    }
}

TEST(PlacingGems, AutomaticProngsJoinThePlacingInOneStep) {
    Model model;
    const std::string plate = addPlate(model);
    // Placed well away from the next stone and before the steps are counted, so it can show later
    // that the undo takes back only the second placing.
    const json quiet = must(model, {{"command", "gem"}, {"at", {-5, -5, 2}}, {"size", 1}, {"on", plate}, {"prongs", false}});
    EXPECT_FALSE(quiet.contains("prongs"));

    const std::size_t steps = model.undoStack.size();
    const json placed = must(model, {{"command", "gem"}, {"at", {5, 5, 2}}, {"size", 1}, {"on", plate}});
    // These are assertions rather than expectations because the lines below index into the prong
    // reply. The reply carries its own ok flag, separate from that of the placing.
    ASSERT_TRUE(placed.contains("prongs"));
    ASSERT_TRUE(placed["prongs"].value("ok", false)) << placed["prongs"].dump();
    ASSERT_GT(placed["prongs"]["prongs"].size(), 0u);
    // The prongs' ids join the placing's own lists.
    for (const json& id : placed["prongs"]["prongs"])
        EXPECT_NE(std::find(placed["added"].begin(), placed["added"].end(), id), placed["added"].end());
    // Stone and prongs together make one step under the name of the command the user gave, so a
    // single undo removes both.
    ASSERT_EQ(model.undoStack.size(), steps + 1);
    EXPECT_EQ(model.undoStack.back().label, "gem");
    ASSERT_TRUE(model.undo());
    EXPECT_EQ(model.component(placed["id"].get<std::string>()), nullptr);
    for (const json& id : placed["prongs"]["prongs"]) EXPECT_EQ(model.component(id.get<std::string>()), nullptr);
    // The earlier stone belongs to its own step and must survive the undo.
    EXPECT_NE(model.component(quiet["id"].get<std::string>()), nullptr);
}

TEST(PlacingGems, AFailingProngStepLeavesTheStonesAsTheirOwnStep) {
    Model model;
    // Beads stand on faces: a mesh plate has none, so the prong step fails.
    const std::vector<float> v = {-5, -5, 2, 5, -5, 2, 5, 5, 2, -5, 5, 2};
    // Two triangles share the diagonal from corner 0 to corner 2 and make a flat 10 x 10 mm sheet
    // at z = 2.
    const std::vector<std::uint32_t> t = {0, 1, 2, 0, 2, 3};
    const std::string sheet = model.setMesh(json{{"label", "sheet"}}, v.data(), 4, t.data(), 6)["id"];
    const std::size_t steps = model.undoStack.size();
    const json placed = must(model, {{"command", "gem"}, {"at", {0, 0, 2}}, {"size", 1}, {"on", sheet}});
    ASSERT_TRUE(placed.contains("prongs"));
    // The placing as a whole succeeds although its prongs do not: the failure is reported inside
    // the prongs entry, with a message, and the stone stays.
    EXPECT_FALSE(placed["prongs"]["ok"].get<bool>());
    EXPECT_FALSE(placed["prongs"]["error"].get<std::string>().empty());
    EXPECT_NE(model.component(placed["id"].get<std::string>()), nullptr);
    // The failed prong work must add no step of its own. One undo then removes the stone and
    // leaves the sheet, which was made before the count.
    ASSERT_EQ(model.undoStack.size(), steps + 1);
    ASSERT_TRUE(model.undo());
    EXPECT_EQ(model.component(placed["id"].get<std::string>()), nullptr);
    EXPECT_NE(model.component(sheet), nullptr);
}

TEST(JewelryDryRuns, ACommandWithoutADryRunOfItsOwnIsRunAndTakenBack) {
    Model model;
    const std::string plate = addPlate(model);
    const std::string stone =
        must(model, {{"command", "gem"}, {"at", {0, 0, 2}}, {"size", 1.5}, {"on", plate}, {"prongs", false}})["id"];
    const std::size_t steps = model.undoStack.size();
    const std::size_t objects = model.allObjectIds(true).size();
    // The revision is recorded as well as the counts, since a command that is run and taken back
    // could restore the objects and still leave the model marked as changed.
    const std::uint64_t revision = model.revision;
    const json dry = must(model, {{"command", "seats"}, {"ids", {stone}}, {"dry_run", true}});
    EXPECT_EQ(dry["dry_run"], true);
    EXPECT_FALSE(dry["added"].empty()) << dry.dump();  // what it would add
    EXPECT_EQ(model.undoStack.size(), steps);
    // The step taken back must not be offered for redo, or a dry run could be turned into a real
    // change afterwards.
    EXPECT_TRUE(model.redoStack.empty());
    EXPECT_EQ(model.allObjectIds(true).size(), objects);
    EXPECT_EQ(model.revision, revision);
    // The reply names ids that existed only while the command ran, so none of them may resolve
    // now.
    for (const json& id : dry["added"]) EXPECT_EQ(model.component(id.get<std::string>()), nullptr);
    // A refusal stays a refusal.
    EXPECT_EQ(failure(model, {{"command", "seats"}, {"ids", {plate}}, {"dry_run", true}}),
              failure(model, {{"command", "seats"}, {"ids", {plate}}}));
}

}  // namespace
}  // namespace gw::testing

namespace gw::testing {
namespace {

// The centres of the model's stones in model order, to a thousandth of a mm.
std::vector<std::vector<double>> stoneCentres(Model& model) {
    // Rounding lets two models be compared with plain equality of vectors, without small
    // floating-point differences counting as a mismatch.
    std::vector<std::vector<double>> out;
    const json listed = must(model, {{"command", "stones"}});
    for (const json& s : listed["stones"]) {
        std::vector<double> c = point(s["center"]);
        for (double& v : c) v = std::round(v * 1000) / 1000;
        out.push_back(c);
    }
    return out;
}

// Gives no 'on', so the stone stays at its point and does not snap. An overlap then shows up as a
// skipped stone, not as a moved one.
json floatingStone(double x, double y, double z, double size) {
    return json{{"at", {x, y, z}}, {"size", size}};
}

// A list placed in one command keeps exactly the stones, in the same order
// and places, that placing them one command at a time keeps; a refused one
// is skipped either way.
TEST(PlacingGems, AListKeepsWhatOneStoneAtATimeKeeps) {
    struct Case {
        const char* what;
        json stones;
        int skipped;
    };
    // Neighbours 1.1 mm apart leave 0.1 mm between 1 mm stones. The repeats lie about 0.36 mm from
    // the stone before them and are added at i = 2, 7, ... 57, which makes the 12 skipped.
    json row = json::array();  // touching, not overlapping, a repeat every fifth
    for (int i = 0; i < 60; ++i) {
        row.push_back(floatingStone(1.1 * i, 0, 0, 1));
        if (i % 5 == 2) row.push_back(floatingStone(1.1 * i + 0.3, 0.2, 0, 1));
    }
    // Three of these are refused: the 9 mm stone at (5, 5) lies over the grid, the one at (30, 5)
    // is 10 mm from the 12 mm stone where the radii add to 10.5, and the second stone near 1e5 is
    // 0.2 mm from its twin. The far coordinates, some negative, test the search over a very wide
    // spread of positions.
    json mixed = json::array();  // small stones, a large one over them, far-off pairs
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) mixed.push_back(floatingStone(1.2 * i, 1.2 * j, 0, 1));
    mixed.push_back(floatingStone(20, 5, 0, 12));
    mixed.push_back(floatingStone(5, 5, 0.2, 9));
    mixed.push_back(floatingStone(30, 5, 0, 9));
    mixed.push_back(floatingStone(1e5, -1e5, 7, 0.5));
    mixed.push_back(floatingStone(1e5 + 0.2, -1e5, 7, 0.5));
    mixed.push_back(floatingStone(-3e5, 0, 0, 20));
    // The level at 0.25 clashes with the 1.2 mm stones at 0, once in each of the 8 columns. The
    // level at 3.0 is clear of both.
    json stacked = json::array();  // the same places on three levels, some near enough to clash
    for (int i = 0; i < 8; ++i)
        for (const double z : {0.0, 0.25, 3.0}) stacked.push_back(floatingStone(1.3 * i, 0, z, 1.2));
    const Case cases[] = {
        {"a row with repeats", row, 12},
        {"mixed sizes, far apart", mixed, 3},
        {"stacked levels", stacked, 8},
    };
    for (const Case& c : cases) {
        Model together;
        const json r = must(together, {{"command", "gem"}, {"stones", c.stones}});
        EXPECT_EQ(r["skipped"], c.skipped) << c.what;
        // Kept and skipped must add up to the list, so no stone is dropped without being counted.
        EXPECT_EQ(r["ids"].size() + std::size_t(c.skipped), c.stones.size()) << c.what;

        Model oneByOne;
        int refused = 0;
        for (const json& s : c.stones) {
            json request = s;
            request["command"] = "gem";
            // Refusals are expected here, so the reply is read directly and counted instead of
            // being required to succeed.
            if (!oneByOne.command(request).value("ok", false)) ++refused;
        }
        EXPECT_EQ(refused, c.skipped) << c.what;
        const auto kept = stoneCentres(together);
        EXPECT_EQ(kept.size(), c.stones.size() - std::size_t(c.skipped)) << c.what;
        // Exact equality covers the order as well as the places.
        EXPECT_EQ(kept, stoneCentres(oneByOne)) << c.what;
        // The next command reads the stones the list left.
        EXPECT_EQ(must(together, {{"command", "stones"}})["stones"].size(), r["ids"].size()) << c.what;
    }
}

// A long list finds every overlap, in list order, wherever the stones lie.
TEST(PlacingGems, ALongListFindsEveryOverlap) {
    json stones = json::array();
    std::vector<std::vector<double>> expected;
    for (int i = 0; i < 70; ++i)
        for (int j = 0; j < 70; ++j) {
            // Multiples of 0.5 are exact in binary and survive the rounding in stoneCentres, so
            // the expected list can be compared with plain equality.
            const double x = 1.5 * i - 50, y = 1.5 * j - 50;
            stones.push_back(floatingStone(x, y, 0, 1.2));
            expected.push_back({x, y, 0});
            // Every thirteenth place is asked for again beside itself.
            if ((i * 70 + j) % 13 == 0) stones.push_back(floatingStone(x + 0.5, y - 0.4, 0.1, 1.2));
        }
    Model model;
    const json r = must(model, {{"command", "gem"}, {"stones", stones}});
    // Of the 4900 places numbered from 0, those divisible by 13 run from 0 to 4888, which is 4888
    // / 13 + 1 = 377. Each repeat overlaps the stone listed just before it.
    EXPECT_EQ(r["skipped"], 377);
    EXPECT_EQ(stoneCentres(model), expected);
    EXPECT_EQ(must(model, {{"command", "stones"}})["stones"].size(), 4900u);
}

// When every new stone overlaps, the message names the first stone in the
// model's order that it meets, not the nearest one.
TEST(PlacingGems, TheRefusalNamesTheFirstStoneInModelOrder) {
    Model model;
    must(model, {{"command", "gem"}, {"at", {4, 0, 0}}, {"size", 3}});
    // Thirty small stones far off at y = 20 separate the two large ones in model order without
    // touching the new stones.
    for (int i = 0; i < 30; ++i) must(model, {{"command", "gem"}, {"at", {20.0 + 2 * i, 20, 0}}, {"size", 1}});
    must(model, {{"command", "gem"}, {"at", {-1, 0, 0}}, {"size", 3}});
    // The first new stone is 2.5 mm from both large ones, while the radii add to 3, so it overlaps
    // both equally. Distance cannot decide between them and the earlier one has to be named.
    const std::string message = failure(
        model, {{"command", "gem"}, {"stones", {floatingStone(1.5, 0, 0, 3), floatingStone(1.5, 0.1, 0, 3)}}});
    EXPECT_NE(message.find("the round 3.00 mm stone at [4.00, 0.00, 0.00]"), std::string::npos) << message;
    // 1 + 30 + 1 stones: the refused list added none.
    EXPECT_EQ(stoneCentres(model).size(), 32u);
}

}  // namespace
}  // namespace gw::testing
