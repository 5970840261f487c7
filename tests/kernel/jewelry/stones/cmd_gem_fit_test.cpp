// Fitting the biggest standard stone into a gap between stones on a plate.
#include <cmath>
#include <string>
#include <vector>

#include "tests/kernel/jewelry/cmd_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Four 1.5 mm stones round the origin, their centres d from it, sunk to
// girdle_depth.
std::string ringOfFour(Model& model, double d, double girdleDepth = 0.2) {
    const std::string plate = addPlate(model);
    json stones = json::array();
    for (const auto& [x, y] : {std::pair{d, 0.0}, {-d, 0.0}, {0.0, d}, {0.0, -d}})
        stones.push_back({{"at", {x, y, 2}}});
    must(model, {{"command", "gem"}, {"on", plate}, {"size", 1.5}, {"girdle_depth", girdleDepth}, {"snap", false},
                 {"prongs", false}, {"stones", stones}});
    return plate;
}

TEST(FittingGems, TheLargestGridSizeThatFitsTheGapSinksLikeItsNeighbours) {
    Model model;
    const std::string plate = ringOfFour(model, 2.06);  // a 2.52 mm gap
    const json fit = must(model, {{"command", "gem_fit"}, {"on", plate}, {"at", {0.1, 0.1, 2}}, {"prongs", false}});
    EXPECT_NEAR(fit["size"].get<double>(), 2.5, 1e-9);
    EXPECT_NEAR(fit["room"].get<double>(), 2.52, 0.01);
    EXPECT_EQ(fit["touching"], 4);
    EXPECT_EQ(fit["summary"], "2.5 mm stone in a 2.52 mm gap");
    EXPECT_EQ(fit["ids"], json::array({fit["id"]}));
    const auto c = point(fit["center"]);
    EXPECT_NEAR(std::hypot(c[0], c[1]), 0, 0.01);
    EXPECT_NEAR(c[2], 2 - 0.2 * 2.5, 1e-6);  // as deep for its size as the four round it

    // A girdle depth given wins over the neighbours'.
    Model other;
    const std::string plate2 = ringOfFour(other, 2.06);
    const json sunk = must(other, {{"command", "gem_fit"}, {"id", plate2}, {"at", {0, 0, 2}}, {"girdle_depth", 0.1},
                                   {"prongs", false}});
    EXPECT_NEAR(point(sunk["center"])[2], 2 - 0.1 * 2.5, 1e-6);
}

TEST(FittingGems, TooSmallAGapAndBadLimitsAreRefusedBeforeAnythingChanges) {
    Model model;
    const std::string plate = ringOfFour(model, 1.175);  // a 0.75 mm gap
    const std::size_t steps = model.undoStack.size();
    EXPECT_EQ(failure(model, {{"command", "gem_fit"}, {"on", plate}, {"at", {0, 0, 2}}}),
              "no standard stone fits: the gap is 0.75 mm across (min_size 0.8 mm)");
    struct Case {
        json request;
        std::string error;
    };
    const Case cases[] = {
        {{{"command", "gem_fit"}, {"at", {0, 0, 2}}}, "missing 'id' (the surface the stone sits on)"},
        {{{"command", "gem_fit"}, {"on", plate}}, "missing 'at' (a point in the gap)"},
        {{{"command", "gem_fit"}, {"on", plate}, {"at", {0, 0, 2}}, {"min_size", 1.2}, {"max_size", 1}},
         "'min_size' must be positive and 'max_size' at least as big"},
        {{{"command", "gem_fit"}, {"on", plate}, {"at", {0, 0, 2}}, {"min_size", 0}},
         "'min_size' must be positive and 'max_size' at least as big"},
        {{{"command", "gem_fit"}, {"on", "nowhere"}, {"at", {0, 0, 2}}}, "no object nowhere"},
        {{{"command", "gem_fit"}, {"on", plate}, {"at", {1.175, 0, 2}}},
         "that point is on a stone: click in the gap between stones"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(model, c.request), c.error) << c.request.dump();
    EXPECT_EQ(model.undoStack.size(), steps);
}

TEST(FittingGems, OvalsAreTurnedToFitAndADryRunAddsNothing) {
    Model model;
    const std::string plate = addPlate(model);
    must(model, {{"command", "gem"}, {"on", plate}, {"size", 1.5}, {"snap", false}, {"prongs", false},
                 {"stones", {{{"at", {2, 0, 2}}}, {{"at", {-2, 0, 2}}}}}});
    const std::size_t steps = model.undoStack.size();
    const std::size_t objects = model.allObjectIds(true).size();
    const json dry = must(model, {{"command", "gem_fit"}, {"on", plate}, {"at", {0, 0, 2}}, {"cut", "oval"},
                                  {"max_size", 2}, {"dry_run", true}});
    EXPECT_EQ(dry["dry_run"], true);
    ASSERT_EQ(dry["stones"].size(), 1u);
    EXPECT_EQ(dry["stones"][0]["cut"], "oval");
    EXPECT_NEAR(dry["length"].get<double>(), 1.4 * dry["size"].get<double>(), 1e-9);
    EXPECT_NE(dry["summary"].get<std::string>().find(" mm oval in a "), std::string::npos);
    EXPECT_EQ(model.undoStack.size(), steps);
    EXPECT_EQ(model.allObjectIds(true).size(), objects);

    // Told its turn, it is tried at that turn only.
    const json turned = must(model, {{"command", "gem_fit"}, {"on", plate}, {"at", {0, 0, 2}}, {"cut", "oval"},
                                     {"max_size", 2}, {"rotate", 90}, {"x", {1, 0, 0}}, {"dry_run", true}});
    const auto tx = point(turned["stones"][0]["x"]);
    EXPECT_NEAR(std::abs(tx[1]), 1, 1e-6) << turned.dump();
    EXPECT_LE(turned["size"].get<double>(), dry["size"].get<double>());
}

TEST(FittingGems, TheUsableSurfaceEndsWhereItTurnsMoreThanTheLargestAngle) {
    Model model;
    const json cylinder = must(model, {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 5}, {"height", 10}});
    const std::string metal = cylinder["added"][0];
    const json request{{"command", "gem_fit"}, {"on", metal}, {"at", {5, 0, 5}}, {"dry_run", true}};
    // 1 degree either side on a 5 mm radius leaves a band 0.17 mm wide.
    json narrow = request;
    narrow["max_angle"] = 0.5;
    const std::string refused = failure(model, narrow);
    EXPECT_TRUE(refused.rfind("no standard stone fits", 0) == 0 || refused == "there is no room for a stone there")
        << refused;
    // 120 degrees counts as 89: the same stone as at 89.
    json wide = request, most = request;
    wide["max_angle"] = 120;
    most["max_angle"] = 89;
    const json a = must(model, wide), b = must(model, most);
    EXPECT_EQ(a["size"], b["size"]);
    EXPECT_EQ(a["room"], b["room"]);
    EXPECT_GT(a["size"].get<double>(), must(model, request)["size"].get<double>() - 1e-9);
    // A room wider than the largest stone is sized by it.
    EXPECT_NEAR(a["room"].get<double>(), 3.0, 1e-9);
    EXPECT_NEAR(a["size"].get<double>(), 3.0, 1e-9);
}

// Stones on one face of a 4 mm plate near its edge and a click on the face
// beside it: the stones on the other face bound the new stone only where
// they really are, so the click is no "point on a stone" and the stone
// placed overlaps none of them.
TEST(FittingGems, StonesOnAnotherFaceAreNotFlattenedOntoTheClick) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> stones;  // 1.5 mm stones, each at a point of the plate
        std::vector<double> click;
    };
    const Case cases[] = {
        {"stones on top, click on the side", {{9.2, 0.9, 4}, {9.2, 2.8, 4}}, {10, 0.9, 3.4}},
        {"stones on the side, click on top", {{10, 0.9, 3}, {10, -1, 3}}, {9.4, 0.9, 4}},
        {"stones on top, click on the other side", {{0, 9.2, 4}}, {0.3, 10, 3.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model model;
        const std::string plate = addPlate(model, 20, 4);
        json stones = json::array();
        for (const auto& at : c.stones) stones.push_back({{"at", at}});
        must(model, {{"command", "gem"}, {"on", plate}, {"size", 1.5}, {"snap", false}, {"prongs", false},
                     {"stones", stones}});
        const json fit =
            must(model, {{"command", "gem_fit"}, {"on", plate}, {"at", c.click}, {"max_size", 1.5}, {"prongs", false}});
        ASSERT_TRUE(fit.value("ok", false));
        EXPECT_GE(fit["size"].get<double>(), 0.8);
        const json all = must(model, {{"command", "stones"}});
        ASSERT_EQ(all["stones"].size(), c.stones.size() + 1);
        // The stone sits on the clicked face: its axis is that face's normal.
        for (const json& s : all["stones"])
            if (s["id"] == fit["id"]) {
                const auto axis = point(s["axis"]);
                const double up = c.click[2] >= 4 ? axis[2] : (c.click[1] >= 10 ? axis[1] : axis[0]);
                EXPECT_NEAR(up, 1, 1e-6) << s.dump();
            }
        const json checks = must(model, {{"command", "checks"}});
        bool sawOverlaps = false;
        for (const json& row : checks["checks"])
            if (row["check"] == "overlapping_stones") {
                sawOverlaps = true;
                EXPECT_EQ(row["value"], 0) << row.dump();
            }
        EXPECT_TRUE(sawOverlaps);
    }
}

}  // namespace
}  // namespace gw::testing
