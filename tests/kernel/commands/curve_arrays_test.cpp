// array_grid and array_polar through the model: where the copies land,
// the limits on their number (without overflow), one undo step, nothing
// left behind by a failure, and the stone links re-pointed once per batch.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// Copies points, a line and a box with array_grid and array_polar, and compares where the copies
// land with positions worked out by hand. Points are the usual source because their bounding box
// is simply their position. Other tests send bad or very large counts and check that the model is
// left untouched. The last one replaces the model's relinking hook for its own duration and
// records how the copies are handed to it in batches.
constexpr double kPi = 3.141592653589793;

// Takes the request as text; malformed text throws in the parser instead of coming back as a
// failed answer.
json run(Model& m, const std::string& request) { return m.command(json::parse(request)); }

// If the command gives no id, the conversion to a string throws, so a broken setup ends the test
// at once.
std::string point(Model& m, double x, double y, double z = 0) {
    return m.command(json{{"command", "point"}, {"at", {x, y, z}}})["id"].get<std::string>();
}

// Gives the lowest corner of the bounding box, which for a point is the point itself. A missing
// object is reported and gives a default point instead of a null dereference.
Point3 where(const Model& m, const json& id) {
    const ModelObject* object = m.component(id.get<std::string>());
    EXPECT_NE(object, nullptr);
    return object ? object->geometry->boundingBox().min : Point3();
}

// Lends a stand-in for the stone relinking and puts the families back
// afterwards, whatever the test did.
class RelinkStandIn {
public:
    // Starts from a copy of the current families and replaces one hook, so the other commands keep
    // working. The hook holds a reference to calls, which therefore has to outlive this object.
    explicit RelinkStandIn(std::vector<std::map<std::string, std::string>>& calls) : saved_(modelFamilies()) {
        ModelFamilies families = saved_;
        families.relinkCopies = [&calls](Model&, const std::map<std::string, std::string>& batch) {
            calls.push_back(batch);
        };
        lendModelFamilies(families);
    }
    // Runs even when an ASSERT leaves the test early. The families are shared by the whole test
    // binary, so a hook left in place would write to a destroyed vector in later tests.
    ~RelinkStandIn() { lendModelFamilies(saved_); }

private:
    ModelFamilies saved_;
};

TEST(CurveArrays, GridCopiesLandOnTheCells) {
    Model m;
    const std::string a = point(m, 0, 0);
    const std::string b = point(m, 0, 1);
    // The counts include the cell of the sources: 3 x 1 cells leave 2 to fill, and 2 sources in
    // each make 4 copies.
    const json answer = m.command(json{{"command", "array_grid"}, {"ids", {a, b}}, {"counts", {3, 1}}, {"spacing", {5, 0}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    ASSERT_EQ(answer["ids"].size(), 4u);  // two copies of each
    EXPECT_EQ(answer["id"], answer["ids"][0]);
    // The copies come cell by cell, with the sources in the order of "ids" inside each cell. Other
    // checks here index the answer on that basis.
    EXPECT_EQ(where(m, answer["ids"][0]), Point3(5, 0, 0));
    EXPECT_EQ(where(m, answer["ids"][1]), Point3(5, 1, 0));
    EXPECT_EQ(where(m, answer["ids"][2]), Point3(10, 0, 0));
    EXPECT_EQ(where(m, answer["ids"][3]), Point3(10, 1, 0));
    // One undo step takes every copy away.
    ASSERT_TRUE(m.undo());
    // The two source points remain.
    EXPECT_EQ(m.allObjectIds(true).size(), 2u);
}

TEST(CurveArrays, GridRunsXThenYThenZInThePlane) {
    Model m;
    const std::string a = point(m, 0, 0);
    // The construction plane turns x onto the world's y and y onto -x.
    const json answer = m.command(json{{"command", "array_grid"},
                                       {"ids", a},
                                       {"counts", {2, 2, 2}},
                                       {"spacing", {1, 2, 3}},
                                       {"plane", {{"x", {0, 1, 0}}, {"y", {-1, 0, 0}}}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // The spacing is measured along the plane's axes. One step in x is 1 along the world's y,
    // giving (0, 1, 0); one step in y is 2 along the world's -x, giving (-2, 0, 0); z still points
    // up, 3 at a time. The cell of the source is left out, so 8 cells give 7 copies.
    const Point3 expected[] = {{0, 1, 0}, {-2, 0, 0}, {-2, 1, 0}, {0, 0, 3}, {0, 1, 3}, {-2, 0, 3}, {-2, 1, 3}};
    ASSERT_EQ(answer["ids"].size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_LT(distance(where(m, answer["ids"][i]), expected[i]), 1e-12) << i;
}

// A full turn is divided by the count, since a copy at 360 degrees would land on the source: 360 /
// 6 = 60, ending at 300. A smaller angle is divided by the count less one, so the last copy sits
// at its end: 90 / 3 = 30, ending at 90. A count of 3.9 is cut to 3, and an axis along -z turns
// the other way whatever its length.
TEST(CurveArrays, PolarStepsShareATurnOrEndAtTheAngle) {
    struct Case {
        json request;
        std::vector<double> degrees;
    } cases[] = {
        {{{"count", 6}}, {60, 120, 180, 240, 300}},
        {{{"count", 4}, {"angle", 90}}, {30, 60, 90}},
        {{{"count", 3}, {"angle", -360}}, {-120, -240}},
        {{{"count", 3.9}, {"angle", 90}, {"axis", {0, 0, -2}}}, {-45, -90}},
    };
    for (Case& c : cases) {
        Model m;
        // Lies 10 from the centre along x, at angle 0, so a copy's angle gives its place directly.
        const std::string a = point(m, 12, 2);
        c.request["command"] = "array_polar";
        c.request["ids"] = a;
        c.request["center"] = {2, 2};
        const json answer = m.command(c.request);
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        ASSERT_EQ(answer["ids"].size(), c.degrees.size()) << c.request.dump();
        for (std::size_t i = 0; i < c.degrees.size(); ++i) {
            const double r = c.degrees[i] * kPi / 180;
            const Point3 at(2 + 10 * std::cos(r), 2 + 10 * std::sin(r), 0);
            EXPECT_LT(distance(where(m, answer["ids"][i]), at), 1e-9) << c.request.dump() << " copy " << i;
        }
    }
}

TEST(CurveArrays, CopiesKeepTheSourcesAttributesAndAnyKind) {
    Model m;
    run(m, R"({"command": "layer_add", "name": "Wires"})");
    const std::string line = m.command(json::parse(
        R"({"command": "line", "from": [0, 0], "to": [4, 0], "layer": "Wires", "name": "rail"})"))["id"];
    const std::string box = m.command(json::parse(R"({"command": "box", "corner": [0, 0, 0], "size": [1, 1, 1]})"))["id"];
    // Two cells along y leave one to fill, so the answer holds the line's copy first and then the
    // box's, both moved by 3 in y.
    const json answer = m.command(json{{"command", "array_grid"}, {"ids", {line, box}}, {"counts", {1, 2}}, {"spacing", {0, 3}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    ASSERT_EQ(answer["ids"].size(), 2u);
    const ModelObject* copy = m.component(answer["ids"][0].get<std::string>());
    EXPECT_EQ(copy->attributes.name, "rail");
    EXPECT_EQ(copy->attributes.layerIndex, m.component(line)->attributes.layerIndex);
    // The copy shares name and layer with its source but needs an id of its own.
    EXPECT_NE(copy->attributes.id, m.component(line)->attributes.id);
    EXPECT_NEAR(Curve::cast(copy->geometry.get())->pointAtStart().y, 3, 1e-12);
    // The box is not a curve; this shows that the command copies other kinds of geometry too.
    EXPECT_EQ(m.component(answer["ids"][1].get<std::string>())->geometry->objectType(),
              m.component(box)->geometry->objectType());
}

TEST(CurveArrays, BadArgumentsFailAndLeaveNothing) {
    Model m;
    const std::string a = point(m, 0, 0);
    // The large counts probe the arithmetic behind the limit. 65536 x 65536 x 2 is 2^33, which
    // wraps to 0 in 32 bits, and 1e300 fits no integer type, so it has to be refused before any
    // conversion. 100 x 101 cells would still need 10099 copies. In the list that ends with an
    // unknown id, the valid source before it must not be copied either.
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {{{"command", "array_grid"}, {"ids", json::array()}, {"counts", {2, 2}}, {"spacing", {1, 1}}}, "no objects given"},
        {{{"command", "array_grid"}, {"counts", {2, 2}}, {"spacing", {1, 1}}},
         "missing 'ids' (an object id or a list of them)"},
        {{{"command", "array_grid"}, {"ids", a}, {"spacing", {1, 1}}}, "'counts' must be [x, y] or [x, y, z]"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", 3}, {"spacing", {1, 1}}}, "'counts' must be [x, y] or [x, y, z]"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", {3}}, {"spacing", {1, 1}}}, "'counts' must be [x, y] or [x, y, z]"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", {2, 2, 2, 2}}, {"spacing", {1, 1}}},
         "'counts' must be [x, y] or [x, y, z]"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", {0, 2}}, {"spacing", {1, 1}}}, "counts must be at least 1"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", {2, 0.99}}, {"spacing", {1, 1}}}, "counts must be at least 1"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", {100, 101}}, {"spacing", {1, 1}}}, "at most 10000 copies"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", {1e9, 1e9}}, {"spacing", {1, 1}}}, "at most 10000 copies"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", {1e300, 1, 1}}, {"spacing", {1, 1}}}, "at most 10000 copies"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", {65536, 65536, 2}}, {"spacing", {1, 1}}}, "at most 10000 copies"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", {2, 2}}}, "missing 'spacing'"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", {2, 2}}, {"spacing", {1}}}, "spacing must be [x, y] or [x, y, z]"},
        {{{"command", "array_grid"}, {"ids", a}, {"counts", {2, 2}}, {"spacing", {1, "a"}}}, "spacing must hold numbers"},
        {{{"command", "array_grid"}, {"ids", {a, "nothing"}}, {"counts", {3, 3}}, {"spacing", {1, 1}}}, "no object nothing"},
        {{{"command", "array_polar"}, {"ids", a}, {"count", 4}}, "missing 'center'"},
        {{{"command", "array_polar"}, {"ids", a}, {"center", {1}}, {"count", 4}}, "center must be [x, y] or [x, y, z]"},
        {{{"command", "array_polar"}, {"ids", a}, {"center", {1, 1}}}, "missing 'count'"},
        {{{"command", "array_polar"}, {"ids", a}, {"center", {1, 1}}, {"count", 1}}, "count must be 2 to 10000"},
        {{{"command", "array_polar"}, {"ids", a}, {"center", {1, 1}}, {"count", 10001}}, "count must be 2 to 10000"},
        {{{"command", "array_polar"}, {"ids", a}, {"center", {1, 1}}, {"count", 1e300}}, "count must be 2 to 10000"},
        {{{"command", "array_polar"}, {"ids", a}, {"center", {1, 1}}, {"count", 4}, {"angle", "x"}}, "'angle' must be a number"},
        {{{"command", "array_polar"}, {"ids", a}, {"center", {1, 1}}, {"count", 4}, {"axis", {0, 0, 0}}}, "axis has no length"},
        {{{"command", "array_polar"}, {"ids", {"nothing", a}}, {"center", {1, 1}}, {"count", 4}}, "no object nothing"},
    };
    // Taken once, after the source point is made. All cases share one model, so anything a single
    // failure leaves behind shows up in the checks after the loop.
    const std::size_t depth = m.undoStack.size();
    const std::uint64_t revision = m.revision;
    for (const Case& c : cases) {
        const json answer = m.command(c.request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << c.request.dump();
        EXPECT_EQ(answer["error"], c.error) << c.request.dump();
    }
    EXPECT_EQ(m.undoStack.size(), depth);
    // The revision must stand still as well, since a change made and then rolled back could leave
    // the undo depth and the object count the same.
    EXPECT_EQ(m.revision, revision);
    EXPECT_EQ(m.allObjectIds(true).size(), 1u);
}

TEST(CurveArrays, TheLargestGridIsAccepted) {
    Model m;
    const std::string a = point(m, 0, 0);
    const json answer = m.command(json{{"command", "array_grid"}, {"ids", a}, {"counts", {100, 100}}, {"spacing", {1, 1}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer["error"];
    // 100 x 100 cells less the one of the source. This has to be an ASSERT, as the next line reads
    // the last entry.
    ASSERT_EQ(answer["ids"].size(), 9999u);
    EXPECT_EQ(where(m, answer["ids"][9998]), Point3(99, 99, 0));
}

TEST(CurveArrays, LinksAreRepointedOncePerPlacement) {
    std::vector<std::map<std::string, std::string>> calls;
    RelinkStandIn standIn(calls);
    Model m;
    const std::string stone = point(m, 0, 0);
    const std::string prong = point(m, 0.5, 0);
    const json grid = m.command(json{{"command", "array_grid"}, {"ids", {stone, prong}}, {"counts", {3, 1}}, {"spacing", {5, 0}}});
    ASSERT_TRUE(grid["ok"].get<bool>()) << grid.dump();
    // Two cells are filled, so there are two calls, not one for each of the four copies.
    ASSERT_EQ(calls.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        // Each batch maps every source to its copy in the same cell, so a stone's copy can be
        // linked to the prong copied beside it. For k = 1 these are entries 2 and 3 of the answer.
        const std::map<std::string, std::string> expected = {{stone, grid["ids"][2 * k]}, {prong, grid["ids"][2 * k + 1]}};
        EXPECT_EQ(calls[k], expected) << k;
    }
    calls.clear();
    const json polar = m.command(json{{"command", "array_polar"}, {"ids", stone}, {"center", {1, 1}}, {"count", 4}});
    ASSERT_TRUE(polar["ok"].get<bool>()) << polar.dump();
    // The count includes the source, so 4 places mean 3 copies and one call for each.
    ASSERT_EQ(calls.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(calls[k], (std::map<std::string, std::string>{{stone, polar["ids"][k]}})) << k;
}

}  // namespace
}  // namespace gw
