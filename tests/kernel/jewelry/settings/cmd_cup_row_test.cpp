// cup_row: stone positions on circles, squares and short lines, corners,
// the claw sharing, the metal built as one piece, and the messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/kernel.h"

namespace gw::testing {
namespace {

using nlohmann::json;

class CupRowEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lendJewelryCommands();
        lendCommandFamilies();
        kernel::lendObjectMeshers();
    }
};
const ::testing::Environment* const kCupRowCommands = ::testing::AddGlobalTestEnvironment(new CupRowEnvironment);

json run(Model& model, const json& request) {
    const json r = model.command(request);
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r;
}

std::string errorOf(Model& model, const json& request) {
    const json r = model.command(request);
    EXPECT_FALSE(r.value("ok", true)) << r.dump();
    return r.value("error", std::string());
}

// The volume the head's render meshes enclose: the kernel's own
// triangulation of the metal, read without the head's trims or surfaces.
double meshVolume(const Brep& brep) {
    double volume = 0;
    for (const BrepFace& face : brep.faces) {
        if (!face.renderMesh) return 0;
        const MeshRecord& mesh = *face.renderMesh;
        for (const MeshRecord::Face& f : mesh.faces) {
            const Point3 a = mesh.vertex(size_t(f.vi[0])), b = mesh.vertex(size_t(f.vi[1])),
                         c = mesh.vertex(size_t(f.vi[2]));
            volume += dot(a - Point3(0, 0, 0), cross(b - Point3(0, 0, 0), c - Point3(0, 0, 0))) / 6;
        }
    }
    return volume;
}

Point3 at(const json& p) { return {p[0].get<double>(), p[1].get<double>(), p[2].get<double>()}; }

TEST(CupRow, CircleGetsEvenlySpacedStonesFromItsStart) {
    Model model;
    const std::string circle = run(model, {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 5}})["id"];
    const json r = run(model, {{"command", "cup_row"}, {"curve", circle}, {"size", 1.5}, {"dry_run", true},
                               {"outside", "neither"}, {"hole", "x"}, {"rail", "x"}});
    ASSERT_EQ(r["stones"].size(), 20u);
    EXPECT_TRUE(r["corners"].empty());
    EXPECT_NEAR(r["curve_length"].get<double>(), 2 * M_PI * 5, 1e-3);
    EXPECT_NEAR(r["stones"][0]["arc"].get<double>(), 0, 1e-12);
    const double chord = distance(at(r["stones"][0]["center"]), at(r["stones"][1]["center"]));
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_NEAR(distance(at(r["stones"][i]["center"]), at(r["stones"][(i + 1) % 20]["center"])), chord, 1e-3);
    EXPECT_EQ(model.undoStack.size(), 1u);  // only the circle
}

TEST(CupRow, SquareGetsAStoneOnEveryCorner) {
    Model model;
    const std::string square =
        run(model, {{"command", "polyline"}, {"points", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}},
                    {"closed", true}})["id"];
    struct Case {
        json count;
        std::size_t stones;
    };
    for (const Case& c : {Case{nullptr, 24}, Case{2, 4}, Case{9, 9}}) {
        json request{{"command", "cup_row"}, {"curve", square}, {"size", 1.5}, {"dry_run", true}};
        if (!c.count.is_null()) request["count"] = c.count;
        const json r = run(model, request);
        ASSERT_EQ(r["corners"].size(), 4u);
        EXPECT_EQ(r["stones"].size(), c.stones) << c.count.dump();
        for (const Point3 corner : {Point3(0, 0, 0), Point3(10, 0, 0), Point3(10, 10, 0), Point3(0, 10, 0)}) {
            double nearest = 1e9;
            for (const json& s : r["stones"]) nearest = std::min(nearest, distance(at(s["center"]), corner));
            EXPECT_LT(nearest, 0.02) << corner.x << "," << corner.y;
        }
    }
    EXPECT_EQ(errorOf(model, {{"command", "cup_row"}, {"curve", square}, {"size", 1.5}, {"count", 1e300}}),
              "'count' must be at most 100000");
}

TEST(CupRow, ACountWhoseStonesWouldOverlapIsRefusedWithTheMostThatFits) {
    Model model;
    const std::string square =
        run(model, {{"command", "polyline"}, {"points", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}},
                    {"closed", true}})["id"];
    // Six 1.5 mm stones share a 10 mm side at 1.67 mm; a seventh brings
    // them to 1.43 mm, closer than their width.
    struct Case {
        double size;
        int count;
        std::string error;
    } cases[] = {
        {1.5, 24, ""},
        {1.5, 25, "'count' 25 puts the 1.50 mm stones 1.43 mm apart, so they overlap; give at most 24 or smaller stones"},
        {1.5, 28, "'count' 28 puts the 1.50 mm stones 1.43 mm apart, so they overlap; give at most 24 or smaller stones"},
        {1.5, 40, "'count' 40 puts the 1.50 mm stones 1.00 mm apart, so they overlap; give at most 24 or smaller stones"},
        {2.5, 16, ""},
        {2.5, 17, "'count' 17 puts the 2.50 mm stones 2.00 mm apart, so they overlap; give at most 16 or smaller stones"},
        {6.0, 5, "'count' 5 puts the 6.00 mm stones 5.00 mm apart, so they overlap; give at most 4 or smaller stones"},
        {12.0, 4, "'count' 4 puts the 12.00 mm stones 10.00 mm apart, so they overlap; give smaller stones"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " x " + std::to_string(c.count));
        const json request{{"command", "cup_row"}, {"curve", square}, {"size", c.size},
                           {"count", c.count},     {"dry_run", true}};
        if (!c.error.empty()) {
            EXPECT_EQ(errorOf(model, request), c.error);
            continue;
        }
        const json r = run(model, request);
        ASSERT_TRUE(r.contains("stones"));
        ASSERT_EQ(r["stones"].size(), static_cast<std::size_t>(c.count));
        for (std::size_t i = 0; i < r["stones"].size(); ++i)
            EXPECT_GE(distance(at(r["stones"][i]["center"]), at(r["stones"][(i + 1) % r["stones"].size()]["center"])),
                      c.size - 0.01);
    }
    EXPECT_EQ(model.undoStack.size(), 1u);  // only the square
}

TEST(CupRow, AShortOpenCurveStillGetsTwoStones) {
    Model model;
    const std::string line = run(model, {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {1, 0, 0}}})["id"];
    const json r = run(model, {{"command", "cup_row"}, {"curve", line}, {"size", 1.5}, {"dry_run", true}});
    ASSERT_EQ(r["stones"].size(), 2u);
    EXPECT_NEAR(r["stones"][0]["arc"].get<double>(), 0.75, 1e-9);
    EXPECT_NEAR(r["stones"][1]["arc"].get<double>(), 0.25, 1e-9);
}

TEST(CupRow, BuildsOnePieceOfCupsClawsAndRails) {
    Model model;
    const std::string line = run(model, {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {4.6, 0, 0}}})["id"];
    const std::size_t objects = model.allObjectIds(true).size();
    EXPECT_EQ(errorOf(model, {{"command", "cup_row"}, {"curve", line}, {"size", 1.5}, {"outside", "neither"}}),
              "'outside' is own or shared");
    EXPECT_EQ(model.allObjectIds(true).size(), objects);
    const json r = run(model, {{"command", "cup_row"}, {"curve", line}, {"size", 1.5}, {"outside", "shared"}});
    EXPECT_EQ(r["count"], 3);
    EXPECT_EQ(r["stones"].size(), 3u);
    EXPECT_EQ(r["pieces"], 1);
    // Shared claws both sides of every gap; the two ends own theirs.
    EXPECT_EQ(r["claws_shared"], 4);
    EXPECT_EQ(r["claws_own"], 2);
    const ModelObject* head = model.component(r["id"]);
    EXPECT_EQ(head->attributes.name, "Head");
    for (const json& id : r["stones"])
        EXPECT_TRUE(model.component(id)->attributes.userStrings.get("vorlik.on").empty());
    ASSERT_TRUE(model.undo());
    EXPECT_EQ(model.allObjectIds(true).size(), objects);
}

TEST(CupRow, HeadsMeasureAsTheMetalTheKernelMeshed) {
    // Cup faces that cross the seam of their cone or cylinder once came out
    // with their trims a turn away from their surface: the 40-stone ring
    // measured 7.5 mm3 of its 68, and the square's head was not valid.
    Model model;
    const std::string ring = run(model, {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 9.9}})["id"];
    const std::string square =
        run(model, {{"command", "polyline"}, {"points", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}},
                    {"closed", true}})["id"];
    struct Case {
        json request;
        double leastVolume;  // the cups alone, well below the metal
    };
    const Case cases[] = {
        {{{"curve", ring}, {"size", 1.5}}, 40 * 1.0},
        {{{"curve", square}, {"size", 1.5}, {"count", 9}}, 9 * 1.0},
    };
    for (const Case& c : cases) {
        json request = c.request;
        request["command"] = "cup_row";
        const json r = run(model, request);
        ASSERT_EQ(r["pieces"], 1) << c.request.dump();
        const Brep* head = Brep::cast(model.component(r["id"])->geometry.get());
        ASSERT_NE(head, nullptr);
        const double meshed = meshVolume(*head);
        EXPECT_GT(meshed, c.leastVolume) << c.request.dump();
        const json m = run(model, {{"command", "measure"}, {"ids", r["ids"]}});
        EXPECT_TRUE(m["objects"][0]["valid"].get<bool>()) << c.request.dump();
        EXPECT_TRUE(m["objects"][0]["closed"].get<bool>()) << c.request.dump();
        EXPECT_NEAR(m["volume"].get<double>(), meshed, 0.005 * meshed) << c.request.dump();
    }
}

TEST(CupRow, EveryStoneOfAClosedSquareRowKeepsItsClaws) {
    // On an 8 mm square of 1.5 mm stones the solid kernel's union of each
    // stone's cup, rail and claws once came back without the claws, whole
    // and without a word: the head stood no higher than the girdles and no
    // stone of the row was held.
    Model model;
    const std::string square =
        run(model, {{"command", "polyline"}, {"points", {{0, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}}},
                    {"closed", true}})["id"];
    const json r = run(model, {{"command", "cup_row"}, {"curve", square}, {"size", 1.5}});
    ASSERT_EQ(r["count"], 20);
    ASSERT_EQ(r["pieces"], 1);
    const json m = run(model, {{"command", "measure"}, {"ids", r["ids"]}});
    EXPECT_TRUE(m["objects"][0]["valid"].get<bool>());
    EXPECT_TRUE(m["objects"][0]["closed"].get<bool>());
    // The balls on the claws' tips stand 0.6 of the crown over the girdles.
    const json info = run(model, {{"command", "info"}, {"ids", r["ids"]}});
    EXPECT_GT(info["objects"][0]["bbox"][5].get<double>(), 0.3);
    const json checks = run(model, {{"command", "checks"}});
    bool held = false;
    for (const json& row : checks["checks"])
        if (row["check"] == "stones_held") held = row["ok"].get<bool>() && row["value"] == 0;
    EXPECT_TRUE(held) << checks.dump();
}

TEST(CupRow, SmallCupsWithThickClawsFinish) {
    // 22 stones of 0.8 mm on a circle of radius 3: claws 0.6 thick, longer
    // than they stand tall, overlapping each other. The balls on their tips
    // once hung below their feet and the union's face merging never ended.
    // Cups this shallow take a rail thin enough to stay under the girdles.
    Model model;
    const std::string circle = run(model, {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 3}})["id"];
    const json r = run(model, {{"command", "cup_row"}, {"curve", circle}, {"size", 0.8}, {"rail", 0.15}});
    EXPECT_EQ(r["count"], 22);
    const json m = run(model, {{"command", "measure"}, {"ids", r["ids"]}});
    for (const json& piece : m["objects"]) {
        EXPECT_TRUE(piece["valid"].get<bool>());
        EXPECT_TRUE(piece["closed"].get<bool>());
    }
    EXPECT_GT(m["volume"].get<double>(), 22 * 0.2);
}

TEST(CupRow, RefusesWithItsMessages) {
    Model model;
    const std::string line = run(model, {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {6, 0, 0}}})["id"];
    const std::string bent =
        run(model, {{"command", "polyline"}, {"points", {{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 5, 3}}}})["id"];
    const std::string point = run(model, {{"command", "point"}, {"at", {0, 0, 0}}})["id"];
    const json circle = run(model, {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 0.3}});
    const std::string arc =
        run(model, {{"command", "arc"}, {"points", {{-3.86, 0, 10.62}, {0, 0, 11.3}, {3.86, 0, 10.62}}}})["id"];
    auto tooSmall = [](const std::string& size, const std::string& rail, const std::string& depth,
                       const std::string& give) {
        return "'size' " + size + " mm is too small for cups with a " + rail +
               " mm rail: the rail would run through the girdles (it needs a 'depth' of at least " + depth +
               " mm); give " + give;
    };
    struct Case {
        json request;
        std::string error;
    };
    const Case cases[] = {
        {{{"size", 1}}, "missing 'curve' (a curve id)"},
        {{{"curve", point}, {"size", 1}}, "object " + point + " is not a curve"},
        {{{"curve", line}}, "missing 'size'"},
        {{{"curve", line}, {"size", 0.5}}, "'size' must be a stone width in mm (0.8-20)"},
        {{{"curve", bent}, {"size", 1}}, "cup_row needs a flat curve"},
        {{{"curve", circle["id"]}, {"size", 1}}, "the curve is too short for a row of 1.00 mm stones"},
        // Stones whose cups are shallower than the usual rail is tall: the
        // rail would run through their girdles.
        {{{"curve", arc}, {"size", 0.8}}, tooSmall("0.80", "0.35", "0.80", "a 'size' of at least 1.46")},
        {{{"curve", arc}, {"size", 1.2}}, tooSmall("1.20", "0.35", "0.80", "a 'size' of at least 1.46")},
        {{{"curve", arc}, {"size", 1.23}}, tooSmall("1.23", "0.35", "0.80", "a 'size' of at least 1.46")},
        {{{"curve", arc}, {"size", 1.3}}, tooSmall("1.30", "0.35", "0.80", "a 'size' of at least 1.46")},
        {{{"curve", arc}, {"size", 1.45}}, tooSmall("1.45", "0.35", "0.80", "a 'size' of at least 1.46")},
        {{{"curve", arc}, {"size", 2}, {"depth", 0.6}},
         tooSmall("2.00", "0.35", "0.80", "a larger 'size', a deeper 'depth' or a thinner 'rail'")},
        {{{"curve", arc}, {"size", 1.2}, {"rail", 0.3}},
         tooSmall("1.20", "0.30", "0.70", "a larger 'size', a deeper 'depth' or a thinner 'rail'")},
    };
    const std::size_t objects = model.allObjectIds(true).size();
    for (const Case& c : cases) {
        json request = c.request;
        request["command"] = "cup_row";
        EXPECT_EQ(errorOf(model, request), c.error) << c.request.dump();
    }
    EXPECT_EQ(model.allObjectIds(true).size(), objects);
}

TEST(CupRow, SmallStonesWithARailUnderTheirGirdlesAreHeld) {
    // A row of 1.2 mm stones whose usual rail would be refused builds in
    // one piece with a thinner rail, and the casting checks call every
    // stone held.
    Model model;
    const std::string arc =
        run(model, {{"command", "arc"}, {"points", {{-3.86, 0, 10.62}, {0, 0, 11.3}, {3.86, 0, 10.62}}}})["id"];
    const json r = run(model, {{"command", "cup_row"}, {"curve", arc}, {"size", 1.2}, {"rail", 0.2}});
    EXPECT_EQ(r["count"], 6);
    EXPECT_EQ(r["pieces"], 1);
    const json checks = run(model, {{"command", "checks"}});
    for (const json& check : checks["checks"])
        if (check["check"] == "stones_held" || check["check"] == "one_piece" || check["check"] == "closed_metal")
            EXPECT_TRUE(check["ok"].get<bool>()) << check.dump();
}

}  // namespace
}  // namespace gw::testing
