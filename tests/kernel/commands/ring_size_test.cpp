// Ring sizes: the size record, the measuring answer read off the finger
// hole, the refusals, and the sizing map's shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "kernel/commands/ring_size.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

json run(Model& m, const json& request) { return m.command(request); }

// A plain band of a US 7 (17.3196 mm inside) round the Y axis.
void band(Model& m, double inner = 8.6598) {
    const json rect = run(m, json{{"command", "rectangle"}, {"corner", {inner, -1.25}}, {"opposite", {inner + 1.8, 1.25}}});
    ASSERT_TRUE(rect["ok"].get<bool>()) << rect.dump();
    const json ring = run(m, json{{"command", "revolve"}, {"ids", rect["id"]}, {"axis_start", {0, 0, 0}},
                                  {"axis_end", {0, 1, 0}}});
    ASSERT_TRUE(ring["ok"].get<bool>()) << ring.dump();
    run(m, json{{"command", "delete"}, {"ids", rect["id"]}});
}

TEST(RingSize, SizeRecords) {
    struct Case {
        double d;
        double us, eu;
        const char* uk;  // null: off the letter scale
    } cases[] = {
        {17.3196, 7, 54.4, "N"},     {17.5228, 7.25, 55.0, "N 1/2"}, {13.2556, 2, 41.6, "D"},
        {16.0, 5.5, 50.3, "K"},  {11.0, -0.75, 34.6, nullptr},   {33.0, 26.25, 103.7, nullptr},
    };
    for (const Case& c : cases) {
        const json info = deforming::ringSizeInfo(c.d);
        EXPECT_NEAR(info["inner_diameter"].get<double>(), std::round(c.d * 1000) / 1000, 1e-12) << c.d;
        EXPECT_DOUBLE_EQ(info["size_us"].get<double>(), c.us) << c.d;
        EXPECT_NEAR(info["size_eu"].get<double>(), c.eu, 1e-9) << c.d;
        if (c.uk)
            EXPECT_EQ(info.value("size_uk", ""), c.uk) << c.d;
        else
            EXPECT_FALSE(info.contains("size_uk")) << c.d;
    }
}

TEST(RingSize, MeasuresTheFingerHole) {
    Model m;
    band(m);
    const json before = run(m, json{{"command", "history"}});
    const json answer = run(m, json{{"command", "ring_size"}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["command"], "ring_size");
    EXPECT_DOUBLE_EQ(answer["inner_diameter"].get<double>(), 17.32);
    EXPECT_DOUBLE_EQ(answer["size_us"].get<double>(), 7);
    EXPECT_DOUBLE_EQ(answer["size_eu"].get<double>(), 54.4);
    EXPECT_EQ(answer["size_uk"], "N");
    EXPECT_EQ(answer["summary"], "inner diameter 17.320 mm: US 7.000, EU 54.4");
    // Measuring is no undo step; a UK size without a letter only measures.
    EXPECT_EQ(run(m, json{{"command", "history"}}), before);
    EXPECT_EQ(run(m, json{{"command", "ring_size"}, {"size_uk", "7"}})["summary"], answer["summary"]);

    Model small;
    band(small, 8.0);
    EXPECT_EQ(run(small, json{{"command", "ring_size"}})["summary"], "inner diameter 16.000 mm: US 5.500, EU 50.3");
}

TEST(RingSize, Refusals) {
    Model m;
    band(m);
    Model empty;
    Model solidBlock;  // metal across the axis: no hole
    run(solidBlock, json{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}});
    struct Case {
        Model* model;
        json args;
        const char* error;
    } cases[] = {
        {&m, {{"top", {0, 1, 0}}}, "'top' runs along the axis"},
        {&m, {{"axis", {0, 0, 0}}}, "the axis has no length"},
        {&empty, json::object(), "no ring here: give 'ids' (the band and what is joined to it)"},
        {&solidBlock, json::object(), "no finger hole round the axis (center [0.0,0.0,0.0])"},
        {&m, {{"inner_diameter", 4}}, "that ring size gives no finger (inner diameter 4.000000 mm)"},
        {&m, {{"inner_diameter", 40}}, "that ring size gives no finger (inner diameter 40.000000 mm)"},
        {&m, {{"inner_diameter", 17}, {"keep", 150}}, nullptr},
        {&m, {{"ids", {"nothing"}}}, "no object nothing"},
    };
    for (Case& c : cases) {
        json request = c.args;
        request["command"] = "ring_size";
        const json answer = run(*c.model, request);
        if (!c.error) continue;  // reaches the resizing step
        EXPECT_FALSE(answer["ok"].get<bool>()) << request.dump();
        EXPECT_EQ(answer.value("error", ""), c.error) << request.dump();
    }
    // At US 2 the kept 150 degrees each side leave no room below.
    const json tight = run(m, json{{"command", "ring_size"}, {"size", 2}, {"keep", 175}});
    EXPECT_EQ(tight.value("error", ""), "the kept top goes all the way round at that size: give a smaller 'keep'");
}

TEST(RingSize, MapKeepsTheTopAndRoundsTheHole) {
    deforming::RingMap map;
    map.oldRadius = 8.6598;
    map.newRadius = 9.4726;  // US 8
    map.keptArc = map.oldRadius * 40 * M_PI / 180;
    const double grow = map.newRadius - map.oldRadius;
    // On the axis nothing moves.
    EXPECT_EQ(map(Point3(0, 3, 0)), Point3(0, 3, 0));
    // The top and the bottom stay where they are round the finger and move
    // out by the change of radius.
    const Point3 top = map(Point3(0, 1, 10));
    EXPECT_NEAR(top.z, 10 + grow, 1e-12);
    EXPECT_NEAR(top.x, 0, 1e-12);
    EXPECT_NEAR(top.y, 1, 1e-12);
    const Point3 bottom = map(Point3(0, 0, -map.oldRadius));
    EXPECT_NEAR(bottom.z, -map.newRadius, 1e-12);
    EXPECT_NEAR(bottom.x, 0, 1e-9);
    // The old inner circle lands on the new one; within the kept arc each
    // point keeps its arc length from the top.
    for (int deg = -180; deg <= 180; deg += 15) {
        const double a = deg * M_PI / 180;
        const Point3 p(-map.oldRadius * std::sin(a), 0, map.oldRadius * std::cos(a));
        const Point3 q = map(p);
        EXPECT_NEAR(std::hypot(q.x, q.z), map.newRadius, 1e-9) << deg;
        const double arcAfter = std::fabs(std::atan2(-q.x, q.z)) * map.newRadius;
        if (std::abs(deg) <= 40) EXPECT_NEAR(arcAfter, std::fabs(a) * map.oldRadius, 1e-9) << deg;
        else EXPECT_GT(arcAfter, std::fabs(a) * map.oldRadius) << deg;
    }
}

// A stone: a block instance of a 2 mm cube centred on its placement.
std::string stone(Model& m, const Xform& placement, bool hidden = false) {
    auto block = std::make_unique<InstanceRef>();
    block->definitionBox = BoundingBox(Point3(-1, -1, -1), Point3(1, 1, 1));
    block->xform = placement;
    const std::string id = m.addObject(std::move(block), nullptr);
    if (hidden) m.command(json{{"command", "hide"}, {"ids", {id}}});
    return id;
}

Xform placementOf(const Model& m, const std::string& id) {
    return dynamic_cast<const InstanceRef&>(*m.component(id)->geometry).xform;
}

TEST(RingSize, StonesOfTheRingAreCarriedRigidly) {
    Model m;
    band(m);
    const std::vector<std::string> metal = m.allObjectIds(false);
    ASSERT_EQ(metal.size(), 1u);
    const std::string top = stone(m, Xform::translation(0, 0, 11.5));
    // Hidden, on the band's side, turned about the finger axis.
    const std::string side = stone(m, Xform::rotation(M_PI / 2, Vector3(0, 1, 0)) * Xform::translation(0, 0, 11.5), true);
    const std::string far = stone(m, Xform::translation(100, 0, 0));
    std::vector<std::string> stones = deforming::ringStones(m, metal);
    std::sort(stones.begin(), stones.end());
    std::vector<std::string> expected{top, side};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stones, expected) << "a stone away from the ring is not the ring's";

    deforming::RingMap map;
    map.oldRadius = 8.6598;
    map.newRadius = 9.4726;
    map.keptArc = map.oldRadius * 30 * M_PI / 180;
    const double grow = map.newRadius - map.oldRadius;
    const Xform farBefore = placementOf(m, far);

    // In place: the top stone rises by the growth and keeps its turn; the
    // side stone goes round the finger with the stretched band, still
    // standing square on it.
    m.begin("ring_size");
    EXPECT_TRUE(deforming::carryStones(m, stones, map, false).empty());
    m.commit(json::object());
    const Xform moved = placementOf(m, top);
    EXPECT_NEAR((moved * Point3(0, 0, 0)).z, 11.5 + grow, 1e-9);
    EXPECT_LT(((moved * Vector3(1, 0, 0)) - Vector3(1, 0, 0)).length(), 1e-6);
    const Xform turned = placementOf(m, side);
    const Point3 o = turned * Point3(0, 0, 0);
    const Vector3 up = turned * Vector3(0, 0, 1);
    EXPECT_NEAR(std::hypot(o.x, o.z), 11.5 + grow, 1e-6);
    EXPECT_LT(cross(up, o - Point3(0, o.y, 0)).length() / (o - Point3(0, o.y, 0)).length(), 1e-4)
        << "the stone still stands along the band's radius";
    EXPECT_EQ(placementOf(m, far), farBefore);

    // As copies: the stones stay, the copies are carried and their links are
    // re-pointed once, stone to copy.
    std::vector<std::map<std::string, std::string>> relinked;
    const ModelFamilies saved = modelFamilies();
    ModelFamilies standIn = saved;
    standIn.relinkCopies = [&](Model&, const std::map<std::string, std::string>& copies) { relinked.push_back(copies); };
    lendModelFamilies(standIn);
    const Xform topBefore = placementOf(m, top);
    m.begin("ring_size");
    const std::vector<std::string> copies = deforming::carryStones(m, {top}, map, true);
    m.commit(json::object());
    lendModelFamilies(saved);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(placementOf(m, top), topBefore);
    EXPECT_NEAR((placementOf(m, copies[0]) * Point3(0, 0, 0)).z, 11.5 + 2 * grow, 1e-9);
    ASSERT_EQ(relinked.size(), 1u);
    EXPECT_EQ(relinked[0], (std::map<std::string, std::string>{{top, copies[0]}}));
}

TEST(RingSize, ResizesTheBandAndCarriesItsStones) {
    Model m;
    band(m);
    const std::string metal = m.allObjectIds(false).front();
    const std::string top = stone(m, Xform::translation(0, 0, 11.5));
    const std::string other = stone(m, Xform::translation(100, 0, 11.5));  // a second ring's stone
    const Xform otherBefore = placementOf(m, other);
    const json answer = run(m, json{{"command", "ring_size"}, {"size", 9}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["was"]["size_us"], 7.0);
    EXPECT_EQ(answer["now"]["size_us"], 9.0);
    EXPECT_DOUBLE_EQ(answer["now"]["inner_diameter"].get<double>(), 18.945);
    // The stone's box reaches about 7.6 degrees each side of the top; 10 more.
    const double kept = answer["kept_deg"].get<double>();
    EXPECT_GT(kept, 15);
    EXPECT_LT(kept, 20);
    EXPECT_EQ(answer["summary"].get<std::string>().rfind("resized from US 7.000 to US 9.000 (inner diameter 18.945 mm), "
                                                         "the top kept over ",
                                                         0),
              0u)
        << answer["summary"];
    EXPECT_EQ(answer["ids"], json::array({metal}));

    // Measured again: the new size; the stone rode out with the top.
    const json measured = run(m, json{{"command", "ring_size"}});
    EXPECT_NEAR(measured["inner_diameter"].get<double>(), 18.945, 0.01);
    const Point3 seat = placementOf(m, top) * Point3(0, 0, 0);
    EXPECT_NEAR(seat.z - 11.5, (18.9452 - 17.3196) / 2, 1e-3) << "0.813 mm further from the finger axis";
    EXPECT_NEAR(seat.x, 0, 1e-9);
    EXPECT_EQ(placementOf(m, other), otherBefore) << "another ring's stone stays";

    // One undo takes it all back.
    ASSERT_TRUE(m.undo());
    EXPECT_NEAR(run(m, json{{"command", "ring_size"}})["inner_diameter"].get<double>(), 17.32, 1e-9);
    EXPECT_NEAR((placementOf(m, top) * Point3(0, 0, 0)).z, 11.5, 1e-12);

    // Targets by any scale: UK half sizes in either spelling, EU, US.
    struct Target {
        json args;
        double diameter;
    } targets[] = {
        {{{"size_uk", "N 1/2"}}, 17.523}, {{{"size_uk", "n.5"}}, 17.523}, {{{"size_eu", 60}}, 19.099},
        {{{"size", 2}}, 13.256},          {{{"inner_diameter", 20}}, 20.0},
    };
    for (const Target& t : targets) {
        json request = t.args;
        request["command"] = "ring_size";
        const json resized = run(m, request);
        ASSERT_TRUE(resized["ok"].get<bool>()) << resized.dump();
        EXPECT_DOUBLE_EQ(resized["now"]["inner_diameter"].get<double>(), t.diameter) << t.args.dump();
        ASSERT_TRUE(m.undo());
    }

    // "keep" is held to 150 degrees.
    EXPECT_EQ(run(m, json{{"command", "ring_size"}, {"size", 12}, {"keep", 200}})["kept_deg"], 150.0);
}

TEST(RingSize, CopiesLeaveTheRingAndItsStones) {
    Model m;
    band(m);
    const std::string metal = m.allObjectIds(false).front();
    const std::string top = stone(m, Xform::translation(0, 0, 11.5));
    const json answer = run(m, json{{"command", "ring_size"}, {"size", 9}, {"copy", true}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["removed"], json::array());
    EXPECT_NEAR((placementOf(m, top) * Point3(0, 0, 0)).z, 11.5, 1e-12) << "the stone stays on the old ring";
    // The resized copy and the carried stone are new objects.
    ASSERT_EQ(answer["added"].size(), 2u) << answer.dump();
    ASSERT_NE(m.component(metal), nullptr);
    bool carried = false;
    for (const auto& id : answer["added"]) {
        const ModelObject* made = m.component(id.get<std::string>());
        if (const auto* instance = dynamic_cast<const InstanceRef*>(made->geometry.get())) {
            carried = true;
            EXPECT_NEAR((instance->xform * Point3(0, 0, 0)).z, 11.5 + (18.9452 - 17.3196) / 2, 1e-3);
        }
    }
    EXPECT_TRUE(carried);
}

}  // namespace
}  // namespace gw
