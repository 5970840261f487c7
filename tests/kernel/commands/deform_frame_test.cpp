// The deform family's entry and shared readers: which names it owns and the
// readers' fixed messages.
#include <gtest/gtest.h>

#include <functional>

#include "kernel/commands/deform_frame.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// Checks the deform family's entry and argument readers directly, without carrying out a
// deformation. Objects are set up through JSON commands, and their ids are then handed to
// deformCommand and the deforming readers. One test offers names that must be declined, one
// matches the exact text raised for faulty arguments, and the last looks at the planes and
// attribute copies the readers build. Each test owns its Model, so no state passes between them.
json run(Model& m, const std::string& request) { return m.command(json::parse(request)); }

std::string added(const json& answer) { return answer.at("id").get<std::string>(); }

TEST(DeformFrame, NamesOutsideTheFamilyPassUntouched) {
    Model m;
    run(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    const json before = run(m, R"({"command": "history"})");
    for (const char* name : {"offset", "Bend", "bend ", "array", "prongs"}) {
        // Starts as true so that the check below proves deformCommand wrote false itself. Names
        // must match exactly: the capital in "Bend" or the trailing space in "bend " is enough to
        // be declined.
        bool handled = true;
        EXPECT_TRUE(deformCommand(m, name, json::object(), handled).is_null()) << name;
        EXPECT_FALSE(handled) << name;
    }
    EXPECT_EQ(run(m, R"({"command": "history"})"), before);
}

TEST(DeformFrame, ReadersFailWithTheirMessages) {
    Model m;
    const std::string line = added(run(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})"));
    const std::string point = added(run(m, R"({"command": "point", "at": [1, 2, 3]})"));
    // Comparing addresses shows that curveOf hands out the model's own curve, not a copy.
    EXPECT_EQ(&deforming::curveOf(m, line), Curve::cast(m.component(line)->geometry.get()));
    EXPECT_EQ(deforming::objectIds(m, json{{"ids", line}}), std::vector<std::string>{line});
    EXPECT_EQ(deforming::vec(json::parse(R"({"d": [1, 2]})"), "d"), Vector3(1, 2, 0));
    // Each read is stored and run later inside the try, so that a throw can be matched to its
    // message. The lambdas hold m, line and point by reference.
    struct Failure {
        std::function<void()> read;
        std::string message;
    } failures[] = {
        {[&] { deforming::idOf(json::object(), "curve"); }, "missing 'curve' (an object id)"},
        {[&] { deforming::idOf(json{{"surface", 1}}, "surface"); }, "missing 'surface' (an object id)"},
        {[&] { deforming::vec(json::object(), "direction"); }, "missing 'direction'"},
        {[&] { deforming::geometryOf(m, "nothing"); }, "no object nothing"},
        {[&] { deforming::curveOf(m, point); }, "object " + point + " is not a curve"},
        {[&] { deforming::objectIds(m, json{{"ids", json::array()}}); }, "no objects given ('ids')"},
        {[&] { deforming::objectIds(m, json{{"ids", json::array({line, "gone"})}}); }, "no object gone"},
        {[&] { deforming::planeFrom(json{{"base_plane", 3}}, "base_plane", Point3()); },
         "'base_plane' must be {\"origin\", \"x\", \"y\"}"},
        {[&] { deforming::planeFrom(json::parse(R"({"p": {"x": [0, 0, 1], "y": [0, 0, 2]}})"), "p", Point3()); },
         "the axes of 'p' must not be parallel"},
        {[&] { deforming::wholeIn(1e300, 1, 2000, "around count must be 1 to 2000"); },
         "around count must be 1 to 2000"},
    };
    for (const Failure& f : failures) {
        try {
            f.read();
            // Reached when a reader returns normally; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no failure, expected: " << f.message;
        } catch (const cmd::CommandError& e) {
            EXPECT_EQ(e.what(), f.message);
        }
    }
    // The fraction is dropped rather than counted against the limit: 16.9 is taken as 16, which is
    // still in range.
    EXPECT_EQ(deforming::wholeIn(16.9, 2, 16, "x"), 16);
}

TEST(DeformFrame, PlanesAndCopiedAttributes) {
    Model m;
    const Plane plain = deforming::planeFrom(json::object(), "base_plane", Point3(1, 2, 3));
    EXPECT_EQ(plain.origin, Point3(1, 2, 3));
    EXPECT_EQ(Point3(plain.zaxis), Point3(0, 0, 1));
    // y is turned square to x within their plane.
    const Plane tilted =
        deforming::planeFrom(json::parse(R"({"p": {"x": [1, 0, 0], "y": [1, 1, 0]}})"), "p", Point3(5, 0, 0));
    EXPECT_EQ(tilted.origin, Point3(5, 0, 0));
    // Taking the part along x, (1, 0, 0), away from (1, 1, 0) leaves (0, 1, 0).
    EXPECT_LT(distance(Point3(tilted.yaxis), Point3(0, 1, 0)), 1e-12);

    run(m, R"({"command": "layer_add", "name": "Stones"})");
    const std::string line =
        added(run(m, R"({"command": "line", "from": [0, 0], "to": [10, 0], "layer": "Stones", "name": "rail"})"));
    const auto copied = deforming::copiedAttributes(m, line);
    // Name and layer are carried over but the id is left blank, so the source's id is not repeated
    // on a second object.
    EXPECT_EQ(copied->id, Uuid{});
    EXPECT_EQ(copied->name, "rail");
    EXPECT_EQ(copied->layerIndex, m.component(line)->attributes.layerIndex);
}

}  // namespace
}  // namespace gw
