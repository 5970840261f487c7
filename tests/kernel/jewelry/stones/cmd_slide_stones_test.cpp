// Sliding and resizing stones on a plate.
#include <cmath>
#include <string>
#include <vector>

#include "tests/kernel/jewelry/cmd_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Puts a stone on the plate's top at z = 2 and returns its id. The girdle_depth of 0.2 sinks the
// centre by 0.2 of the width, so the default 1.5 mm stone lies at z = 2 - 0.3 = 1.7, which the
// height checks rely on. Prongs are off, so the plate and the stones are all there is.
std::string stoneAt(Model& model, const std::string& plate, double x, double y, double size = 1.5) {
    return must(model, {{"command", "gem"}, {"at", {x, y, 2}}, {"size", size}, {"on", plate}, {"snap", false},
                        {"prongs", false}, {"girdle_depth", 0.2}})["id"]
        .get<std::string>();
}

// Asks the model afresh through the stones command, so a test sees where a stone really lies and
// not just what a slide's answer says. An unknown id fails the test without stopping it, and the
// origin comes back so that callers can still index three coordinates.
std::vector<double> centreOf(Model& model, const std::string& id) {
    const json all = must(model, {{"command", "stones"}});
    for (const json& s : all["stones"])
        if (s["id"] == id) return point(s["center"]);
    ADD_FAILURE() << "no stone " << id;
    return {0, 0, 0};
}

// Straight distance in space, so a difference in girdle height counts too. Both vectors need three
// coordinates.
double between(const std::vector<double>& a, const std::vector<double>& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The steps build on each other: a slides up to b, b then leaves for the edge, and a goes on from
// where it was stopped.
TEST(SlidingStones, ASlideStopsAtTheNextStoneOrTheEdge) {
    Model model;
    const std::string plate = addPlate(model);
    const std::string a = stoneAt(model, plate, 0, 0);
    const std::string b = stoneAt(model, plate, 3, 0);
    const json slid = must(model, {{"command", "slide_stones"}, {"ids", {a}}, {"by", {3, 0}}});
    EXPECT_EQ(slid["stopped_by"], b);
    EXPECT_LT(slid["fraction"].get<double>(), 1);
    // The two radii of 0.75 come off the centre distance. The stop must land on the 0.05 gap, at
    // most about 0.0001 inside it, so of the 3 mm asked for a travels about 1.45.
    const double clearance = between(centreOf(model, a), centreOf(model, b)) - 1.5;
    EXPECT_LT(clearance, 0.05);
    EXPECT_GE(clearance, 0.05 - 0.0001 - 1e-6);
    EXPECT_NEAR(slid["moved"].get<double>(), 3 - 1.5 - clearance, 1e-6);
    const std::string summary = slid["summary"];
    // 20 is the length of the expected ending; change the two together.
    EXPECT_EQ(summary.substr(summary.size() - 20), ", stopped by a stone") << summary;
    EXPECT_NEAR(centreOf(model, a)[2], 2 - 0.3, 1e-6);  // at its height above the metal

    // Towards the plate's edge it stops with its girdle the margin inside.
    const json edge = must(model, {{"command", "slide_stones"}, {"ids", {b}}, {"by", {0, 20, 0}}});
    EXPECT_EQ(edge["stopped_by"], "edge");
    EXPECT_NE(edge["summary"].get<std::string>().find("stopped by the metal edge"), std::string::npos);
    // Half the 20 mm plate less the 0.75 radius and the 0.02 margin gives y = 9.23, though 20 mm
    // was asked for.
    EXPECT_NEAR(centreOf(model, b)[1], 10 - 0.75 - 0.02, 0.01);

    // With stop off it goes the whole way, whatever is in the path.
    const json through = must(model, {{"command", "slide_stones"}, {"ids", {a}}, {"by", {1, 0, 0}}, {"stop", false}});
    EXPECT_EQ(through["fraction"], 1.0);
    // The answer is const, and reading a key it lacks is an error there, so stopped_by has to be
    // present and null.
    EXPECT_TRUE(through["stopped_by"].is_null());
    EXPECT_EQ(through["summary"].get<std::string>().find("stopped"), std::string::npos);
}

// With stop off the stone goes the whole way, or, when the way leaves the
// metal, nowhere: the answer's "moved" is then what the stone really moved.
TEST(SlidingStones, WithStopOffAMovePastTheMetalsEndIsRefused) {
    struct Case {
        const char* what;
        bool cylinder;  // a 5 mm cylinder 10 tall, else the 20 mm plate
        std::vector<double> by;
        bool refused;
    };
    // The plate reaches 10 mm from the start, so a slide of 9 leaves the girdle's rim at 9.75,
    // still on it, while 12 and 30 put the centre past the end. On the cylinder the stone starts
    // at z = 5 of 10: 3 up gives 8, but 9 up would give 14.
    const Case cases[] = {
        {"across the plate", false, {4, 3, 0}, false},
        {"to just inside the plate's edge", false, {9, 0, 0}, false},
        {"past the plate's end", false, {30, 0, 0}, true},
        {"past the plate's corner", false, {12, -12, 0}, true},
        {"round the cylinder", true, {0, 2, 0}, false},
        {"along the cylinder", true, {0, 0, 3}, false},
        {"past the cylinder's end", true, {0, 0, 9}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own model, so no stone or undo step carries over from the one before.
        Model model;
        std::string metal, stone;
        if (c.cylinder) {
            metal = must(model, {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 5}, {"height", 10}})["added"][0];
            stone = must(model, {{"command", "gem"}, {"at", {5, 0, 5}}, {"size", 1}, {"on", metal}, {"prongs", false}})["id"];
        } else {
            metal = addPlate(model);
            stone = stoneAt(model, metal, 0, 0);
        }
        // Taken once the metal and stone are in place, so that a refusal can be held against the
        // exact state before it.
        const auto before = centreOf(model, stone);
        const std::size_t steps = model.undoStack.size();
        const json request{{"command", "slide_stones"}, {"ids", {stone}}, {"by", c.by}, {"stop", false}};
        if (c.refused) {
            EXPECT_EQ(failure(model, request), "stone " + stone + " would slide off " + metal +
                                                   " (the surface ends): give a shorter 'by', or leave 'stop' on");
            EXPECT_EQ(model.undoStack.size(), steps);
            // Compared exactly, without a tolerance: a refused slide must not touch the stone at
            // all.
            EXPECT_EQ(centreOf(model, stone), before);
            continue;
        }
        const json slid = must(model, request);
        const auto after = centreOf(model, stone);
        // On the cylinder this is the length travelled over the surface, not the straight distance
        // between the two centres.
        const double asked = std::hypot(c.by[0], c.by[1], c.by[2]);
        EXPECT_NEAR(slid["moved"].get<double>(), asked, 1e-9);
        // Moved the whole way over the metal, at its height above it.
        if (c.cylinder) {
            // Going round by 2 mm follows an arc, whose chord is shorter than 2, so height and
            // distance from the axis are checked here instead of the distance between centres.
            EXPECT_NEAR(after[2] - before[2], c.by[2], 1e-3);
            EXPECT_NEAR(std::hypot(after[0], after[1]), std::hypot(before[0], before[1]), 1e-3);
        } else {
            EXPECT_NEAR(between(before, after), asked, 1e-6);
        }
    }
}

TEST(SlidingStones, ADryRunAndTheRefusals) {
    Model model;
    const std::string plate = addPlate(model);
    const std::string a = stoneAt(model, plate, 0, 0);
    const std::size_t steps = model.undoStack.size();
    // Here the way is given as two points, to less from, which is (2, 1, 0); the stone at the
    // origin should end at x = 2, y = 1.
    const json dry = must(model, {{"command", "slide_stones"}, {"ids", {a}}, {"from", {0, 0, 2}}, {"to", {2, 1, 2}},
                                  {"dry_run", true}});
    EXPECT_EQ(dry["fraction"], 1.0);
    ASSERT_EQ(dry["stones"].size(), 1u);
    EXPECT_EQ(dry["stones"][0]["id"], a);
    EXPECT_NEAR(dry["stones"][0]["center"][0].get<double>(), 2, 1e-6);
    EXPECT_NEAR(dry["stones"][0]["center"][1].get<double>(), 1, 1e-6);
    // The answer gives the place the stone would take, while the model still has it at the start.
    EXPECT_NEAR(centreOf(model, a)[0], 0, 1e-9);
    EXPECT_EQ(model.undoStack.size(), steps);
    // A 'from' without its 'to' gives no direction, so it is refused like a missing 'by'.
    EXPECT_EQ(failure(model, {{"command", "slide_stones"}, {"ids", {a}}, {"from", {0, 0, 2}}}),
              "give 'by' [dx,dy,dz] (or 'from' and 'to')");
    EXPECT_EQ(failure(model, {{"command", "slide_stones"}, {"ids", {plate}}, {"by", {1, 0}}}),
              "object " + plate + " is not a stone");
    EXPECT_EQ(model.undoStack.size(), steps);
}

TEST(SlidingStones, OnACurvedSurfaceTheSlideStopsWhereItTurnsTooFar) {
    Model model;
    const json cylinder = must(model, {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 5}, {"height", 10}});
    const std::string metal = cylinder["added"][0];
    const std::string s = must(model, {{"command", "gem"}, {"at", {5, 0, 5}}, {"size", 1}, {"on", metal},
                                       {"prongs", false}})["id"];
    // 8 mm round a radius of 5 would turn the surface by 8 / 5 radians, about 92 degrees. The
    // limit of 30 ends the slide after about 2.6 mm.
    const json slid = must(model, {{"command", "slide_stones"}, {"ids", {s}}, {"by", {0, 8, 0}}, {"max_angle", 30}});
    EXPECT_EQ(slid["stopped_by"], "turn");
    EXPECT_NE(slid["summary"].get<std::string>().find("stopped by the surface turning away"), std::string::npos);
    const auto c = centreOf(model, s);
    // The stone starts on the x axis, so the angle of its centre is the turn itself.
    EXPECT_NEAR(std::atan2(c[1], c[0]) * 180 / 3.14159265358979, 30, 0.5);
}

TEST(ResizingStones, NeighboursArePushedApartAndWhatCannotBeIsWarned) {
    Model model;
    const std::string plate = addPlate(model);
    const std::string a = stoneAt(model, plate, 0, 0);
    const std::string b = stoneAt(model, plate, 1.6, 0);
    // At 2 mm the radii sum to 1.75, more than the 1.6 between the centres, so b has to give way
    // until they are 1.8 apart.
    const json grown = must(model, {{"command", "resize_stones"}, {"ids", {a}}, {"size", 2}});
    EXPECT_EQ(grown["pushed"], json::array({b}));
    EXPECT_TRUE(grown["warnings"].empty());
    EXPECT_EQ(grown["summary"], "1 stone now 2.00 mm; 1 pushed");
    EXPECT_NEAR(between(centreOf(model, a), centreOf(model, b)) - 1.0 - 0.75, 0.05, 1e-3);
    EXPECT_NEAR(centreOf(model, a)[2], 2 - 0.2 * 2, 1e-6);  // its height above the metal in proportion
    // The resized stone keeps its place; the neighbour alone moves.
    EXPECT_NEAR(centreOf(model, a)[0], 0, 1e-6);

    // Starts from the pushed state above, with the centres 1.8 mm apart, where a 2.4 mm stone
    // needs 1.2 + 0.75 + 0.05 = 2.0.
    const json kept = must(model, {{"command", "resize_stones"}, {"ids", {a}}, {"size", 2.4}, {"push", false}});
    EXPECT_TRUE(kept["pushed"].empty());
    // The overlap reported below is the shortfall against the gap, not just how far the stones cut
    // into each other: of the 0.194, 0.05 is the gap itself.
    ASSERT_EQ(kept["warnings"].size(), 1u);
    EXPECT_EQ(kept["warnings"][0]["detail"], "closer than the gap (push is off)");
    EXPECT_EQ(kept["warnings"][0]["stones"], json::array({a, b}));
    // Centres 1.8 mm apart in 3-D, 1.7973 across and now 0.18 mm apart in
    // height: 0.05 - (1.8062 - 1.2 - 0.75), to the thousandth.
    EXPECT_NEAR(kept["warnings"][0]["overlap"].get<double>(), 0.194, 1e-9) << kept.dump();
    // 34 is the length of the expected ending; change the two together.
    const std::string summary = kept["summary"];
    EXPECT_EQ(summary.substr(summary.size() - 34), ", 1 still too close (see warnings)") << summary;
}

// A stone set without metal under it can still be resized, and its centre then stays where it was.
TEST(ResizingStones, FloatingStonesResizeInPlaceAndSizesAreChecked) {
    Model model;
    const std::string s = must(model, {{"command", "gem"}, {"at", {0, 0, 5}}, {"size", 1}})["id"];
    // The sizes just outside the range are refused here, 0.29 and 60.01; the ends themselves, 0.3
    // and 60, are accepted further down.
    EXPECT_EQ(failure(model, {{"command", "resize_stones"}, {"ids", {s}}, {"size", 0.29}}),
              "'size' must be a stone width in mm");
    EXPECT_EQ(failure(model, {{"command", "resize_stones"}, {"ids", {s}}, {"size", 60.01}}),
              "'size' must be a stone width in mm");
    EXPECT_EQ(failure(model, {{"command", "resize_stones"}, {"ids", {s}}, {"size", 1}, {"on", ""}}),
              "no surface under the stones: say which one with 'on'");
    must(model, {{"command", "resize_stones"}, {"ids", {s}}, {"size", 0.3}});
    const json big = must(model, {{"command", "resize_stones"}, {"ids", {s}}, {"size", 60}});
    EXPECT_EQ(big["summary"], "1 stone now 60.00 mm, where they are (no surface under them)");
    EXPECT_TRUE(big["pushed"].empty());
    const json all = must(model, {{"command", "stones"}});
    EXPECT_NEAR(all["stones"][0]["width"].get<double>(), 60, 1e-6);
    // Exact on purpose: with no surface to keep a height above, growing from 0.3 to 60 mm must not
    // shift the centre.
    EXPECT_EQ(point(all["stones"][0]["center"]), (std::vector<double>{0, 0, 5}));
    // The object's name carries the size, so a resize has to rewrite it.
    EXPECT_EQ(model.component(s)->attributes.name, "Round 60.00 mm");
}

}  // namespace
}  // namespace gw::testing
