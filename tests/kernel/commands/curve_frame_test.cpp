// The curve family's entry and shared readers: which names it owns, the
// common tolerance read before the name, and the readers' fixed messages.
#include <gtest/gtest.h>

#include <functional>

#include "kernel/commands/curve_frame.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/line_curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// Malformed request text makes the parser throw, so a typing slip in a request ends the test. A
// command that fails does not throw here: its failure comes back in the answer's "ok" and "error".
json run(Model& m, const std::string& request) { return m.command(json::parse(request)); }

// Reading with at() throws when the answer has no id, so a failed set-up command stops the test
// here instead of handing an empty id to later steps.
std::string added(const json& answer) { return answer.at("id").get<std::string>(); }

TEST(CurveFrame, NamesNotOwnedPassThroughUntouched) {
    Model m;
    const std::string line = added(run(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})"));
    const json before = run(m, R"({"command": "history"})");
    // Starts as true so that the check below proves curveCommand itself writes false for a name it
    // does not own.
    bool handled = true;
    const json answer = curveCommand(m, "prongs", json::object(), handled);
    EXPECT_FALSE(handled);
    EXPECT_TRUE(answer.is_null());
    EXPECT_EQ(run(m, R"({"command": "history"})"), before);
    EXPECT_NE(m.component(line), nullptr);
    // Names are compared exactly.
    for (const char* name : {"Offset", "offset ", "fillet_edges", "array"}) {
        // The names probe case, a trailing space, a longer name, and "array", which is only the
        // front part of the owned "array_polar".
        curveCommand(m, name, json::object(), handled);
        EXPECT_FALSE(handled) << name;
    }
    for (const char* name : {"offset", "array_polar", "curve_points", "stroke"}) EXPECT_TRUE(isCurveCommand(name));
}

TEST(CurveFrame, ToleranceIsReadBeforeTheName) {
    Model m;
    // A text tolerance fails in this family, whether it owns the name or not.
    for (const char* name : {"offset", "prongs", "not_a_command"}) {
        bool handled = false;
        try {
            // The arguments hold nothing but the bad tolerance, so "offset" would also lack its
            // curve id. Getting the tolerance message for it shows that this check comes first.
            curveCommand(m, name, json{{"tolerance", "x"}}, handled);
            ADD_FAILURE() << name;
        } catch (const cmd::CommandError& e) {
            EXPECT_STREQ(e.what(), "'tolerance' must be a number") << name;
        }
    }
    // Through the envelope the same text arrives as an answer with "ok" false, not as an
    // exception.
    const json answer = run(m, R"({"command": "prongs", "tolerance": "x"})");
    EXPECT_FALSE(answer["ok"].get<bool>());
    EXPECT_EQ(answer["error"], "'tolerance' must be a number");
}

TEST(CurveFrame, ReadersFailWithTheirMessages) {
    Model m;
    const std::string line = added(run(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})"));
    const std::string point = added(run(m, R"({"command": "point", "at": [1, 2, 3]})"));
    // Addresses are compared, not values: the reader hands out the geometry the model holds, not a
    // copy, so the reference depends on that object staying in place.
    EXPECT_EQ(&curves::curveById(m, line), Curve::cast(m.component(line)->geometry.get()));
    // Entries that are not text are dropped before counting, so three entries with a 5 among them
    // still give two ids.
    EXPECT_EQ(curves::twoIds(json{{"ids", json::array({line, 5, point})}}), (std::vector<std::string>{line, point}));
    // An absent "picks" is allowed and gives an empty list, while an empty array in the table
    // below is an error.
    EXPECT_TRUE(curves::picksOf(json::object()).empty());
    EXPECT_EQ(curves::picksOf(json::parse(R"({"picks": [[1, 2], [3, 4, 5]]})"))[1], Point3(3, 4, 5));
    EXPECT_EQ(curves::str(json{{"style", "round"}}, "style", "flat"), "round");
    EXPECT_EQ(curves::str(json::object(), "style", "flat"), "flat");
    // The lambdas capture the model and ids by reference and run only in the loop below, so those
    // locals must outlive the table.
    struct Failure {
        std::function<void()> read;
        std::string message;
    } failures[] = {
        {[&] { curves::idOf(json::object()); }, "missing 'id' (an object id)"},
        {[&] { curves::idOf(json{{"id", 3}}); }, "missing 'id' (an object id)"},
        {[&] { curves::curveById(m, point); }, "object " + point + " is not a curve"},
        {[&] { curves::curveById(m, "nothing"); }, "no object nothing"},
        {[&] { curves::curveById(m, "00000000-0000-0000-0000-000000000001"); },
         "no object 00000000-0000-0000-0000-000000000001"},
        {[&] { curves::twoIds(json{{"ids", line}}); }, "give two curve ids in 'ids'"},
        {[&] { curves::twoIds(json{{"ids", json::array({line, line, point})}}); }, "give two curve ids in 'ids'"},
        {[&] { curves::twoIds(json::object()); }, "missing 'ids' (an object id or a list of them)"},
        {[&] { curves::picksOf(json{{"picks", json::array()}}); }, "'picks' must hold 2 points"},
        {[&] { curves::picksOf(json::parse(R"({"picks": [[0, 0], [1, 1], [2, 2]]})")); },
         "'picks' must hold 2 points"},
        {[&] { curves::str(json{{"style", 2}}, "style", ""); }, "'style' must be text"},
        {[&] { curves::cplaneOf(json::parse(R"({"plane": {"x": [1, 0, 0], "y": [2, 0, 0]}})")); },
         "plane axes must not be parallel"},
        {[&] { curves::attributesFromArgs(m, json{{"layer", "No Such Layer"}}); },
         m.noLayer(json("No Such Layer"))},
        {[&] { curves::validCurve(nullptr, "the offset"); }, "the offset did not give a valid curve"},
        {[&] { curves::validCurve(std::make_unique<LineCurve>(Point3(1, 1, 1), Point3(1, 1, 1)), "the join"); },
         "the join did not give a valid curve"},
        {[&] { curves::wholeIn(1e300, 1, 1000, "'count' is 1 to 1000"); }, "'count' is 1 to 1000"},
        {[&] { curves::wholeIn(0.5, 1, 1000, "'count' is 1 to 1000"); }, "'count' is 1 to 1000"},
    };
    for (const Failure& f : failures) {
        try {
            f.read();
            // Reached only when the reader returned normally. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "no failure, expected: " << f.message;
        } catch (const cmd::CommandError& e) {
            EXPECT_EQ(e.what(), f.message);
        }
    }
    // The fraction is cut off before the range is checked: 60.5 becomes 60 and fits 4 to 60, and
    // -0.9 becomes 0. By the same rule 0.5 in the table becomes 0 and misses 1 to 1000. The 1e300
    // case is far beyond any int, where a plain conversion would be undefined.
    EXPECT_EQ(curves::wholeIn(60.5, 4, 60, "x"), 60);
    EXPECT_EQ(curves::wholeIn(-0.9, 0, 3, "x"), 0);
}

TEST(CurveFrame, PlaneAndAttributes) {
    Model m;
    const Plane world = curves::cplaneOf(json::object());
    EXPECT_EQ(world.origin, Point3(0, 0, 0));
    EXPECT_EQ(Point3(world.zaxis), Point3(0, 0, 1));
    // The z axis is x cross y: (0, 1, 0) cross (0, 0, 1) gives (1, 0, 0), the direction checked
    // below.
    const Plane tilted = curves::cplaneOf(json::parse(R"({"plane": {"origin": [1, 2, 3], "x": [0, 1, 0], "y": [0, 0, 1]}})"));
    EXPECT_EQ(tilted.origin, Point3(1, 2, 3));
    EXPECT_LT(distance(Point3(tilted.zaxis), Point3(1, 0, 0)), 1e-12);
    EXPECT_EQ(curves::cplaneOf(json{{"plane", 7}}).origin, Point3(0, 0, 0));  // not an object: ignored

    // The layer must exist before the line names it, since an unknown layer name is an error.
    run(m, R"({"command": "layer_add", "name": "Wires"})");
    const std::string line =
        added(run(m, R"({"command": "line", "from": [0, 0], "to": [10, 0], "layer": "Wires", "name": "rail"})"));
    const auto copied = curves::attributesFrom(m, line);
    // Copied attributes carry an empty id, so an object made from them does not claim the identity
    // of its source.
    EXPECT_EQ(copied->id, Uuid{});
    EXPECT_EQ(copied->layerIndex, m.component(line)->attributes.layerIndex);
    const auto fresh = curves::attributesFromArgs(m, json{{"layer", "Wires"}, {"name", "blend"}});
    EXPECT_EQ(fresh->layerIndex, m.layerIndex(json("Wires")));
    EXPECT_EQ(fresh->name, "blend");
    EXPECT_EQ(curves::attributesFromArgs(m, json{{"name", 4}})->name, "");  // a name that is not text is ignored
}

}  // namespace
}  // namespace gw
