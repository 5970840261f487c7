// Modelling commands given the values a jeweller types, run through
// `vorlik model`: each either makes a solid that `measure` finds valid and
// of the expected volume, or fails with the message that says what to
// change.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_rows.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

class ModelSolids : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("model_solids");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // The batch's summary; the last command is expected to be `measure`
    // when the batch is meant to succeed.
    json run(const json& batch) const {
        const fs::path path = dir / "batch.json";
        vorlik_test::writeFile(path, batch.dump());
        const vorlik_test::Outcome r = vorlik_test::runProgram(VORLIK_EXE, {"model", "--run", path.string()}, dir);
        const json summary = json::parse(r.out, nullptr, false);
        EXPECT_TRUE(summary.is_object()) << r.out << r.err;
        return summary.is_object() ? summary : json::object();
    }
    fs::path dir;
};

// The error of the first command that failed, "" when none did.
std::string firstError(const json& summary) {
    if (!summary.contains("results") || !summary["results"].is_array() || summary["results"].empty())
        return "<no results>";
    for (const json& r : summary.value("results", json::array()))
        if (!r.value("ok", false)) return r.value("error", std::string("<no error>"));
    return "";
}

// Checks the measured object of a batch that ends with `measure`.
void expectSolid(const json& summary, double volume, double tolerance) {
    ASSERT_EQ(firstError(summary), "");
    const json& objects = summary["results"].back()["objects"];
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_TRUE(objects[0]["valid"].get<bool>());
    EXPECT_TRUE(objects[0]["closed"].get<bool>());
    EXPECT_NEAR(objects[0]["volume"].get<double>(), volume, tolerance);
}

json cylinderBody() { return json::array({{{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 5}, {"height", 10}}}); }

json extrudedCircle() {
    return json::array({{{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 5}},
                        {{"command", "extrude"}, {"ids", "$1.id"}, {"distance", 10}}});
}

json extrudedEllipse() {
    return json::array({{{"command", "ellipse"}, {"center", {0, 0, 0}}, {"x_radius", 6}, {"y_radius", 4}},
                        {{"command", "extrude"}, {"ids", "$1.id"}, {"distance", 10}}});
}

json boxBody() { return json::array({{{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 10, 10}}}}); }

// The body, shelled, then measured. `opened` is a point on the face left
// open, a list of such points, or null for a sealed hollow; the body is the
// last command's object unless `id` names another.
json shelled(json body, double thickness, bool outward, const json& opened, std::string id = "") {
    if (id.empty()) id = "$" + std::to_string(body.size()) + ".id";
    json shell{{"command", "shell"}, {"id", id}, {"thickness", thickness}, {"outward", outward}};
    if (!opened.is_null()) shell["face_points"] = opened[0].is_array() ? opened : json::array({opened});
    body.push_back(shell);
    body.push_back({{"command", "measure"}, {"ids", {"$" + std::to_string(body.size()) + ".id"}}});
    return body;
}

TEST_F(ModelSolids, ShellsOfRoundAndFlatSolids) {
    const double pi = M_PI;
    const double cylinder = pi * 25 * 10;
    // An ellipse's inner parallel at distance t (inside its tightest bend of
    // 16/6 mm) has the area A - P t + pi t^2; P is the 6 x 4 ellipse's
    // perimeter.
    const double ellipseArea = pi * 24, ellipsePerimeter = 31.7309;
    const auto ellipseInner = [&](double t) { return ellipseArea - ellipsePerimeter * t + pi * t * t; };
    const auto ellipseOuter = [&](double t) { return ellipseArea + ellipsePerimeter * t + pi * t * t; };
    const json top{0, 0, 10}, boxTop{5, 5, 10};
    struct Case {
        std::string what;
        json body;
        double thickness;
        bool outward;
        json opened;  // a point on the face left open, or null for a sealed hollow
        double volume;
    };
    const std::vector<Case> cases = {
        {"cylinder, open top, 0.5 in", cylinderBody(), 0.5, false, top, cylinder - pi * 4.5 * 4.5 * 9.5},
        {"cylinder, open top, 1 in", cylinderBody(), 1, false, top, cylinder - pi * 16 * 9},
        {"cylinder, open top, 2 in", cylinderBody(), 2, false, top, cylinder - pi * 9 * 8},
        {"cylinder, open top, 4.9 in", cylinderBody(), 4.9, false, top, cylinder - pi * 0.01 * 5.1},
        {"cylinder, open top, 1 out", cylinderBody(), 1, true, top, pi * 36 * 11 - cylinder},
        {"cylinder, sealed, 1 in", cylinderBody(), 1, false, nullptr, cylinder - pi * 16 * 8},
        {"extruded circle, open top, 1 in", extrudedCircle(), 1, false, top, cylinder - pi * 16 * 9},
        {"extruded circle, open top, 2 out", extrudedCircle(), 2, true, top, pi * 49 * 12 - cylinder},
        {"extruded circle, sealed, 0.5 in", extrudedCircle(), 0.5, false, nullptr, cylinder - pi * 4.5 * 4.5 * 9},
        {"ellipse, open top, 1 in", extrudedEllipse(), 1, false, top, ellipseArea * 10 - ellipseInner(1) * 9},
        {"ellipse, open top, 2 in", extrudedEllipse(), 2, false, top, ellipseArea * 10 - ellipseInner(2) * 8},
        {"ellipse, open top, 1 out", extrudedEllipse(), 1, true, top, ellipseOuter(1) * 11 - ellipseArea * 10},
        {"ellipse, sealed, 1 in", extrudedEllipse(), 1, false, nullptr, ellipseArea * 10 - ellipseInner(1) * 8},
        {"box, open top, 1 in", boxBody(), 1, false, boxTop, 1000 - 8 * 8 * 9},
        {"box, open top, 2 out", boxBody(), 2, true, boxTop, 14 * 14 * 12 - 1000},
        {"box, sealed, 1 in", boxBody(), 1, false, nullptr, 1000 - 8 * 8 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSolid(run(shelled(c.body, c.thickness, c.outward, c.opened)), c.volume, 0.002 * c.volume);
    }
}

// A dome: a quarter arc of radius r, closed down the axis and along its
// base, revolved.
json domeBody(double r) {
    const double s = r * std::sqrt(0.5);
    return json::array({{{"command", "arc"}, {"points", {{r, 0, 0}, {s, 0, s}, {0, 0, r}}}},
                        {{"command", "polyline"}, {"points", {{0, 0, r}, {0, 0, 0}, {r, 0, 0}}}},
                        {{"command", "join"}, {"ids", {"$1.id", "$2.id"}}},
                        {{"command", "revolve"}, {"ids", "$3.id"}, {"axis_start", {0, 0, 0}}, {"axis_end", {0, 0, 1}}}});
}

json ballBody() { return json::array({{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}}}); }

// Round bodies that close to a point (a dome's crown, a ball's poles),
// hollowed without an opening.
TEST_F(ModelSolids, SealedShellsOfDomesAndBalls) {
    const double pi = M_PI;
    const auto hemisphere = [&](double r) { return 2 * pi * r * r * r / 3; };
    const auto ball = [&](double r) { return 4 * pi * r * r * r / 3; };
    // Inward, the cavity is the ball of radius r - t cut flat t above the
    // base: a cap of height r - 2t.
    const auto domeIn = [&](double r, double t) {
        const double a = r - t, h = a - t;
        return hemisphere(r) - pi * h * h * (3 * a - h) / 3;
    };
    // Outward, the dome grown by t all round: the larger hemisphere, a disc
    // t thick under the base and a quarter torus round its rim.
    const auto domeOut = [&](double r, double t) {
        return hemisphere(r + t) + pi * r * r * t + pi * pi * r * t * t / 2 + 2 * pi * t * t * t / 3 - hemisphere(r);
    };
    struct Case {
        std::string what;
        json body;
        double thickness;
        bool outward;
        double volume;
    };
    const std::vector<Case> cases = {
        {"dome 5, 0.5 in", domeBody(5), 0.5, false, domeIn(5, 0.5)},
        {"dome 5, 1 in", domeBody(5), 1, false, domeIn(5, 1)},
        {"dome 5, 2 in", domeBody(5), 2, false, domeIn(5, 2)},
        {"dome 5, 0.5 out", domeBody(5), 0.5, true, domeOut(5, 0.5)},
        {"dome 5, 1 out", domeBody(5), 1, true, domeOut(5, 1)},
        {"dome 5, 2 out", domeBody(5), 2, true, domeOut(5, 2)},
        {"dome 8, 1 in", domeBody(8), 1, false, domeIn(8, 1)},
        {"dome 3, 0.5 out", domeBody(3), 0.5, true, domeOut(3, 0.5)},
        {"ball 5, 1 in", ballBody(), 1, false, ball(5) - ball(4)},
        {"ball 5, 2 out", ballBody(), 2, true, ball(7) - ball(5)},
        // A wall whose meshes cannot tell its volume to a percent.
        {"ball 5, 0.01 out", ballBody(), 0.01, true, ball(5.01) - ball(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSolid(run(shelled(c.body, c.thickness, c.outward, nullptr)), c.volume, 0.002 * c.volume);
    }
}

// A ball of radius r cut flat at height h, keeping the part below the cut
// or above it.
json cutBall(double r, double h, bool below) {
    const json corner = {-2 * r, -2 * r, below ? h : h - 2 * r};
    return json::array({{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", r}},
                        {{"command", "box"}, {"corner", corner}, {"size", {4 * r, 4 * r, 2 * r}}},
                        {{"command", "difference"}, {"ids", {"$1.id"}}, {"cutters", {"$2.id"}}}});
}

// Opened shells of round bodies that close to a point (a dome's crown, the
// pole of a cut ball) and of bodies opened on two faces: the walls keep to
// the thickness everywhere, so the volume is the analytic one.
TEST_F(ModelSolids, OpenedShellsOfDomesCutBallsAndTwoFacedOpenings) {
    const double pi = M_PI;
    const auto hemisphere = [&](double r) { return 2 * pi * r * r * r / 3; };
    // The ball of radius R below (or above) the plane at height h.
    const auto below = [&](double R, double h) { return pi * (R + h) * (R + h) * (2 * R - h) / 3; };
    const auto above = [&](double R, double h) { return pi * (R - h) * (R - h) * (2 * R + h) / 3; };
    const auto domeIn = [&](double r, double t) { return hemisphere(r) - hemisphere(r - t); };
    const auto domeOut = [&](double r, double t) { return hemisphere(r + t) - hemisphere(r); };
    const auto base = [](double r) { return json{r / 5, r / 5, 0}; };
    // A dome turned a quarter round X (its base now in the plane y = 0) and
    // moved off the origin; the shell names the revolved object.
    json turned = domeBody(5);
    turned.push_back(
        {{"command", "rotate"}, {"ids", {"$4.id"}}, {"center", {0, 0, 0}}, {"angle", 90}, {"axis", {1, 0, 0}}});
    turned.push_back({{"command", "move"}, {"ids", {"$4.id"}}, {"by", {3, -2, 1}}});
    // A dome whose arc was drawn through a middle point typed to four
    // decimals: round to well within the offset's tolerance.
    json typed = domeBody(8);
    typed[0]["points"][1] = {5.6569, 0, 5.6569};
    const json boxTopAndSide = json::array({json{5, 5, 10}, json{10, 5, 5}});
    const json boxEnds = json::array({json{5, 5, 10}, json{5, 5, 0}});
    const json cylinderEnds = json::array({json{0, 0, 10}, json{0, 0, 0}});
    // An ellipse's parallel at distance t (see ShellsOfRoundAndFlatSolids).
    const double ellipsePerimeter = 31.7309;
    struct Case {
        std::string what;
        json body;
        double thickness;
        bool outward;
        json opened;
        double volume;
        std::string id = "";
    };
    const std::vector<Case> cases = {
        {"dome 2, 0.3 in", domeBody(2), 0.3, false, base(2), domeIn(2, 0.3)},
        {"dome 2, 1 out", domeBody(2), 1, true, base(2), domeOut(2, 1)},
        {"dome 5, 1 in", domeBody(5), 1, false, base(5), domeIn(5, 1)},
        {"dome 5, 2 out", domeBody(5), 2, true, base(5), domeOut(5, 2)},
        {"dome 12.5, 1 in", domeBody(12.5), 1, false, base(12.5), domeIn(12.5, 1)},
        {"dome 12.5, 0.3 out", domeBody(12.5), 0.3, true, base(12.5), domeOut(12.5, 0.3)},
        {"dome 20, 2 in", domeBody(20), 2, false, base(20), domeIn(20, 2)},
        {"dome 20, 0.3 out", domeBody(20), 0.3, true, base(20), domeOut(20, 0.3)},
        {"dome 8 through typed points, 1 in", typed, 1, false, base(8), domeIn(8, 1)},
        {"dome 8 through typed points, 1 out", typed, 1, true, base(8), domeOut(8, 1)},
        {"dome turned and moved, 0.5 in", turned, 0.5, false, json{4, -2, 2}, domeIn(5, 0.5), "$4.id"},
        {"half ball 5, 2 in", cutBall(5, 0, false), 2, false, base(5), domeIn(5, 2)},
        {"half ball 12.5, 0.3 out", cutBall(12.5, 0, false), 0.3, true, base(12.5), domeOut(12.5, 0.3)},
        {"ball 5 below a cut at 2, 1.5 in", cutBall(5, 2, true), 1.5, false, json{0.5, 0.5, 2},
         below(5, 2) - below(3.5, 2)},
        {"ball 5 above a cut at 2, 0.5 out", cutBall(5, 2, false), 0.5, true, json{0.5, 0.5, 2},
         above(5.5, 2) - above(5, 2)},
        {"ball 10 above a cut at -3, 1 in", cutBall(10, -3, false), 1, false, json{1, 1, -3},
         above(10, -3) - above(9, -3)},
        {"box, top and side open, 1 in", boxBody(), 1, false, boxTopAndSide, 1000 - 9 * 9 * 8},
        {"box, top and side open, 2 out", boxBody(), 2, true, boxTopAndSide, 12 * 12 * 14 - 1000},
        {"box, both ends open, 0.5 out", boxBody(), 0.5, true, boxEnds, 11 * 11 * 10 - 1000},
        {"cylinder, both ends open, 1 in", cylinderBody(), 1, false, cylinderEnds, pi * (25 - 16) * 10},
        {"cylinder, both ends open, 0.3 out", cylinderBody(), 0.3, true, cylinderEnds, pi * (5.3 * 5.3 - 25) * 10},
        {"ellipse, both ends open, 1 out", extrudedEllipse(), 1, true, cylinderEnds,
         (ellipsePerimeter + pi) * 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSolid(run(shelled(c.body, c.thickness, c.outward, c.opened, c.id)), c.volume, 0.001 * c.volume);
    }
}

TEST_F(ModelSolids, ShellsThickerThanTheSolidAreRefused) {
    struct Case {
        std::string what;
        json body;
        double thickness;
        json opened;
        std::string message;
    };
    const std::string failed = "command 2 (shell): the shell failed (is the thickness too large?)";
    const std::string unjoined =
        "command 2 (shell): the shell failed: the offset faces could not be joined at their edges (is the thickness "
        "too large?)";
    const std::vector<Case> cases = {
        {"cylinder, wall as thick as its radius", cylinderBody(), 5, json{0, 0, 10}, failed},
        {"cylinder, wall past its radius", cylinderBody(), 6, json{0, 0, 10}, failed},
        {"cylinder, wall well past its radius", cylinderBody(), 8, json{0, 0, 10}, failed},
        {"cylinder sealed, wall past its radius", cylinderBody(), 6, nullptr,
         "command 2 (shell): the wall could not be offset (is the thickness too large?)"},
        {"ellipse, wall past its tightest bend", extrudedEllipse(), 3, json{0, 0, 10},
         "command 3 (shell): the shell failed (is the thickness too large?)"},
        {"box, walls meeting in the middle", boxBody(), 6, json{5, 5, 10}, unjoined},
        {"box opened on two faces, walls meeting in the middle", boxBody(), 5,
         json::array({json{5, 5, 10}, json{10, 5, 5}}), unjoined},
        {"dome, wall as thick as its radius", domeBody(5), 5, json{1, 1, 0},
         "command 5 (shell): the shell failed (is the thickness too large?)"},
        {"dome, wall past its radius", domeBody(20), 21, json{1, 1, 0},
         "command 5 (shell): the shell failed (is the thickness too large?)"},
        {"half ball, wall as thick as its radius", cutBall(5, 0, false), 5, json{1, 1, 0},
         "command 4 (shell): the shell failed (is the thickness too large?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json summary = run(shelled(c.body, c.thickness, false, c.opened));
        EXPECT_EQ(firstError(summary), c.message);
        EXPECT_FALSE(summary.value("ok", true));
    }
}

// Jewellery heads shelled with the top (or the base) opened: outlines from a
// curve boolean with and without rounded inside corners, a half ball drawn
// through points typed to three decimals. Each hand figure comes from
// another road: the outline offset inward by the thickness and extruded, or
// the two hemispheres.
TEST_F(ModelSolids, ShellsOfHeadsAndTypedDomes) {
    const double pi = M_PI;
    const auto hemisphere = [&](double r) { return 2 * pi * r * r * r / 3; };
    const auto heart = [](double round) {
        json outline{{"command", "curve_boolean"}, {"ids", {"$1.id", "$2.id", "$3.id"}}, {"operation", "union"}};
        if (round > 0) outline["round"] = round;
        return json::array({{{"command", "circle"}, {"center", {-3.5, 2, 0}}, {"radius", 4.5}},
                            {{"command", "circle"}, {"center", {3.5, 2, 0}}, {"radius", 4.5}},
                            {{"command", "polyline"}, {"points", {{-7.6, 0.8, 0}, {7.6, 0.8, 0}, {0, -9, 0}, {-7.6, 0.8, 0}}}},
                            outline, {{"command", "extrude"}, {"ids", "$4.id"}, {"distance", 3}}});
    };
    json typed = domeBody(8);
    typed[0]["points"][1] = {5.657, 0, 5.657};
    const json top{0, 0, 3}, base{1.6, 1.6, 0};
    struct Case {
        std::string what;
        json body;
        double thickness;
        bool outward;
        json opened;
        double volume;
    };
    // Hand figures (see above), measured on the other roads.
    const std::vector<Case> cases = {
        {"heart, 0.75 in", heart(0), 0.75, false, top, 197.410},
        {"heart, 0.3 in", heart(0), 0.3, false, top, 86.539},
        {"heart with rounded inside corners, 0.75 in", heart(1), 0.75, false, top, 196.344},
        {"heart with rounded inside corners, 0.5 in", heart(1), 0.5, false, top, 137.852},
        {"heart with rounded inside corners, 0.3 in", heart(1), 0.3, false, top, 86.145},
        {"half ball through typed points, 0.3 in", typed, 0.3, false, base, hemisphere(8) - hemisphere(7.7)},
        {"half ball through typed points, 0.3 out", typed, 0.3, true, base, hemisphere(8.3) - hemisphere(8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSolid(run(shelled(c.body, c.thickness, c.outward, c.opened)), c.volume, 0.001 * c.volume);
    }
}

// Oval signet heads (an ellipse extruded, cut by the finger's cylinder)
// shelled with the top opened. Each hand figure is the head's volume less
// the cavity's: the oval's inner parallel at the thickness, above the
// finger's cylinder grown by the thickness and, where the cylinder leaves a
// flat base, above that base raised by the thickness; summed over the
// parallel at 400000 steps.
TEST_F(ModelSolids, ShellsOfOvalSignetHeads) {
    const auto signet = [](double a, double b) {
        return json::array(
            {{{"command", "ellipse"}, {"center", {0, 0, 0}}, {"x_radius", a}, {"y_radius", b}},
             {{"command", "extrude"}, {"ids", "$1.id"}, {"distance", 5}},
             {{"command", "cylinder"}, {"center", {-15, 0, -7}}, {"axis", {1, 0, 0}}, {"radius", 8.5}, {"height", 30}},
             {{"command", "difference"}, {"ids", "$2.id"}, {"cutters", "$3.id"}}});
    };
    const json top{0, 0, 5};
    struct Case {
        std::string what;
        json body;
        double thickness;
        double volume;
    };
    const std::vector<Case> cases = {
        {"6 x 4.5, 0.3 in", signet(6, 4.5), 0.3, 63.206},
        {"6 x 4.5, 0.8 in", signet(6, 4.5), 0.8, 148.973},
        {"8 x 6, 0.3 in", signet(8, 6), 0.3, 101.453},
        {"8 x 6, 0.5 in", signet(8, 6), 0.5, 163.006},
        {"8 x 6, 0.8 in", signet(8, 6), 0.8, 246.482},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSolid(run(shelled(c.body, c.thickness, false, top)), c.volume, 0.001 * c.volume);
    }
}

// A dome of a quarter ellipse (a across, b high) revolved about Z.
json ellipseDome(double a, double b) {
    return json::array(
        {{{"command", "ellipse"}, {"center", {0, 0, 0}}, {"x_radius", a}, {"y_radius", b}},
         {{"command", "rectangle"}, {"corner", {0, 0, 0}}, {"opposite", {a + 1, b + 1, 0}}},
         {{"command", "curve_boolean"}, {"ids", {"$1.id", "$2.id"}}, {"operation", "intersection"}},
         {{"command", "rotate"}, {"ids", {"$3.id"}}, {"center", {0, 0, 0}}, {"angle", 90}, {"axis", {1, 0, 0}}},
         {{"command", "revolve"}, {"ids", "$3.id"}, {"axis_start", {0, 0, 0}}, {"axis_end", {0, 0, 1}}}});
}

// A dome of a cubic B-spline profile, upright at its base and level at its
// crown, 5 across and 4.5 high, revolved about Z.
json splineDome() {
    return json::array(
        {{{"command", "curve"}, {"points", {{5, 0, 0}, {5, 0, 2}, {4, 0, 4}, {2, 0, 4.5}, {0, 0, 4.5}}}},
         {{"command", "polyline"}, {"points", {{0, 0, 4.5}, {0, 0, 0}, {5, 0, 0}}}},
         {{"command", "join"}, {"ids", {"$1.id", "$2.id"}}},
         {{"command", "revolve"}, {"ids", "$3.id"}, {"axis_start", {0, 0, 0}}, {"axis_end", {0, 0, 1}}}});
}

// Domes whose profile is not an arc, stored as NURBS whose circles are
// joined at doubled knots and which close to a point at the crown: half an
// ellipse and a B-spline profile, opened at the base or sealed. Each hand
// figure is the dome's volume less the cavity's, the cavity being the
// profile's inner parallel at the thickness (outward: the outer one; sealed:
// also above the base raised by the thickness) revolved, its volume the sum
// of pi x^2 dz along that parallel taken at 200000 steps. (Domes of an arc,
// drawn or typed, are shelled in the tables above.)
TEST_F(ModelSolids, ShellsOfRevolvedDomes) {
    const json base{0.8, 0.8, 0};
    struct Case {
        std::string what;
        json body;
        double thickness;
        bool outward;
        json opened;
        double volume;
    };
    const std::vector<Case> cases = {
        {"half ellipse 4 x 3.5, 0.3 in", ellipseDome(4, 3.5), 0.3, false, base, 25.5662},
        {"half ellipse 4 x 3.5, 0.5 in", ellipseDome(4, 3.5), 0.5, false, base, 40.3666},
        {"half ellipse 4 x 3.5, 1 in", ellipseDome(4, 3.5), 1, false, base, 70.2474},
        {"half ellipse 4 x 3.5, 0.3 out", ellipseDome(4, 3.5), 0.3, true, base, 29.9066},
        {"half ellipse 4 x 3.5, sealed, 0.3 in", ellipseDome(4, 3.5), 0.3, false, nullptr, 38.4309},
        {"half ellipse 8 x 3.5, 0.3 in", ellipseDome(8, 3.5), 0.3, false, base, 75.4230},
        {"spline profile, 0.3 in", splineDome(), 0.3, false, base, 46.1951},
        {"spline profile, 0.5 in", splineDome(), 0.5, false, base, 73.9447},
        {"spline profile, 0.3 out", splineDome(), 0.3, true, base, 51.9816},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSolid(run(shelled(c.body, c.thickness, c.outward, c.opened)), c.volume, 0.001 * c.volume);
    }
}

// The measured objects of a batch that ends with `measure`.
json measured(const json& summary) {
    if (firstError(summary) != "") return json::array();
    return summary["results"].back().value("objects", json::array());
}

TEST_F(ModelSolids, SplitShankBuildsAtEveryFlare) {
    const json measure{{"command", "measure"}, {"ids", "$1.ids"}};
    const json whole = measured(run(json::array({{{"command", "ring_shank"}}, measure})));
    ASSERT_EQ(whole.size(), 1u);
    const double band = whole[0]["volume"].get<double>();
    // A wider flare opens the slot further at the top: each degree takes
    // more metal away, and the band stays one piece of two branches.
    double previous = band;
    for (int flare = 0; flare <= 20; ++flare) {
        SCOPED_TRACE("flare " + std::to_string(flare));
        const json split{{"command", "ring_shank"}, {"split", {{"flare", flare}}}};
        const json objects = measured(run(json::array({split, measure})));
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_TRUE(objects[0]["valid"].get<bool>());
        EXPECT_TRUE(objects[0]["closed"].get<bool>());
        const double volume = objects[0]["volume"].get<double>();
        EXPECT_LT(volume, previous);
        EXPECT_GT(volume, 0.5 * band);
        previous = volume;
    }
    const json groove{{"command", "ring_shank"}, {"split", {{"flare", 5}, {"depth", 0.5}}}};
    const json grooved = measured(run(json::array({groove, measure})));
    ASSERT_EQ(grooved.size(), 1u);
    EXPECT_TRUE(grooved[0]["valid"].get<bool>());
    EXPECT_LT(grooved[0]["volume"].get<double>(), band);
    const json tooWide{{"command", "ring_shank"}, {"split", {{"flare", 21}}}};
    EXPECT_EQ(firstError(run(json::array({tooWide}))), "command 1 (ring_shank): split flare must be 0 to 20 degrees");
}

TEST_F(ModelSolids, OffsetsOfABallStopAtItsCentre) {
    const double ball = 4.0 / 3 * M_PI;
    const std::string past =
        "command 2 (offset_surface): the offset could not be built (is the distance larger than a curvature radius?)";
    struct Case {
        double distance;
        double radius;  // of the offset ball; 0 when refused
    };
    const Case cases[] = {{-1, 1}, {-1.9, 0.1}, {1, 3}, {3, 5}, {-2, 0}, {-3, 0}, {-10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("distance " + std::to_string(c.distance));
        const json batch = json::array({{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 2}},
                                        {{"command", "offset_surface"}, {"ids", {"$1.id"}}, {"distance", c.distance}},
                                        {{"command", "measure"}, {"ids", "$2.ids"}}});
        const json summary = run(batch);
        if (c.radius == 0) {
            EXPECT_EQ(firstError(summary), past);
            continue;
        }
        const double volume = ball * c.radius * c.radius * c.radius;
        expectSolid(summary, volume, 0.001 * volume);
    }
}

TEST_F(ModelSolids, RingSizeOnlyWhereAHoleRunsRoundTheAxis) {
    const std::string none = "command 2 (ring_size): no finger hole round the axis (center [0.0,0.0,0.0])";
    struct Case {
        std::string what;
        json piece;
        double inner;  // the measured inner diameter; 0 when refused
    };
    const std::vector<Case> cases = {
        {"a block the axis runs through", {{"command", "box"}, {"corner", {-5, -5, -5}}, {"size", {10, 10, 10}}}, 0},
        {"a block beside the axis", {{"command", "box"}, {"corner", {3, -5, -5}}, {"size", {10, 10, 10}}}, 0},
        {"a ball on the axis", {{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 8}}, 0},
        {"a torus round the axis",
         {{"command", "torus"}, {"center", {0, 0, 0}}, {"major_radius", 10}, {"minor_radius", 1.5}, {"axis", {0, 1, 0}}},
         17},
        {"a US 10 band", {{"command", "ring_shank"}, {"size", 10}}, 19.73},
        {"a split band", {{"command", "ring_shank"}, {"split", true}}, 17.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json summary = run(json::array({c.piece, {{"command", "ring_size"}, {"ids", "$1.ids"}}}));
        if (c.inner == 0) {
            EXPECT_EQ(firstError(summary), none);
            continue;
        }
        ASSERT_EQ(firstError(summary), "");
        EXPECT_NEAR(summary["results"].back()["inner_diameter"].get<double>(), c.inner, 0.05);
    }
}

TEST_F(ModelSolids, ReportSizesThePieceAsShown) {
    struct Case {
        std::string what;
        json piece;
        std::vector<double> size;
    };
    const std::vector<Case> cases = {
        {"a ball", {{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}}, {10, 10, 10}},
        {"a ball off the origin", {{"command", "sphere"}, {"center", {3, -2, 7}}, {"radius", 2.5}}, {5, 5, 5}},
        {"a torus",
         {{"command", "torus"}, {"center", {0, 0, 0}}, {"major_radius", 10}, {"minor_radius", 1.5}, {"axis", {0, 1, 0}}},
         {23, 3, 23}},
        {"a cylinder", {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 4}, {"height", 6}}, {8, 8, 6}},
        {"a box", {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {4, 5, 6}}}, {4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json summary = run(json::array({c.piece, {{"command", "report"}}}));
        ASSERT_EQ(firstError(summary), "");
        const json size = summary["results"].back()["report"]["size_mm"];
        ASSERT_EQ(size.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(size[i].get<double>(), c.size[i], 0.02) << i;
    }
}

TEST_F(ModelSolids, SculptOfAnOpenPieceFailsWithTheHolesWarning) {
    // A box of surfaces without its top.
    const json openBox = json::array({{{"command", "rectangle"}, {"corner", {0, 0, 0}}, {"opposite", {10, 10, 0}}},
                                      {{"command", "extrude"}, {"ids", "$1.id"}, {"distance", 10}, {"cap", false}},
                                      {{"command", "planar_surface"}, {"ids", {"$1.id"}}},
                                      {{"command", "join_surfaces"}, {"ids", {"$2.id", "$3.id"}}}});
    json batch = openBox;
    batch.push_back({{"command", "sculpt"}, {"id", "$4.id"}, {"ops", json::array()}});
    const std::string error = firstError(run(batch));
    EXPECT_EQ(error.rfind("command 5 (sculpt): the object could not be made a closed sculpt: the mesh had holes (", 0), 0u)
        << error;

    // A closed piece still sculpts into a closed mesh of its volume.
    const json closedBox = json::array({{{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 10, 10}}},
                                        {{"command", "sculpt"}, {"id", "$1.id"}, {"ops", json::array()}},
                                        {{"command", "measure"}, {"ids", {"$1.id"}}}});
    const json summary = run(closedBox);
    ASSERT_EQ(firstError(summary), "");
    const json& sculpted = summary["results"][1];
    EXPECT_TRUE(sculpted["closed"].get<bool>());
    EXPECT_FALSE(sculpted.contains("warning"));
    EXPECT_NEAR(summary["results"].back()["objects"][0]["volume"].get<double>(), 1000, 20);
}

TEST_F(ModelSolids, TextureAtASpotOnAFlatFace) {
    // A 30 mm plate, 2 mm thick, whose top is two triangles; a hammered
    // spot of radius 5 sinks at most its depth (0.12 mm) over its disc.
    const double plate = 30 * 30 * 2, mostTaken = M_PI * 25 * 0.12;
    const json spots[] = {{0, 0, 2}, {3, 4, 2}, {-10, 8, 2}, {12, -12, 2}};
    for (const json& at : spots) {
        SCOPED_TRACE(at.dump());
        const json batch = json::array(
            {{{"command", "box"}, {"corner", {-15, -15, 0}}, {"size", {30, 30, 2}}},
             {{"command", "texture"}, {"id", "$1.id"}, {"facing", "direction"}, {"direction", {0, 0, 1}}, {"at", at},
              {"radius", 5}},
             {{"command", "measure"}, {"ids", "$2.ids"}}});
        const json summary = run(batch);
        ASSERT_EQ(firstError(summary), "");
        EXPECT_GT(summary["results"][1]["moved_vertices"].get<int>(), 0);
        const json& objects = summary["results"].back()["objects"];
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_TRUE(objects[0]["valid"].get<bool>());
        EXPECT_TRUE(objects[0]["closed"].get<bool>());
        EXPECT_LT(objects[0]["volume"].get<double>(), plate);
        EXPECT_GT(objects[0]["volume"].get<double>(), plate - mostTaken);
    }
}

}  // namespace

namespace {

// The summary's count of objects in the model after the batch.
std::size_t objectCount(const json& summary) { return summary.value("objects", std::size_t(0)); }

}  // namespace

TEST_F(ModelSolids, GeometryCarriedPastTheBoundIsRefusedByTheKeyThatPlacedIt) {
    const json line = {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {10, 0, 0}}};
    const json upLine = {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {0, 10, 0}}};
    const json circle = {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 5}};
    const json box = {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {1, 1, 1}}};
    const json ball = {{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}};
    struct Case {
        std::string what;
        json batch;
        std::string message;  // "*" stands for the object's id
        std::size_t objects;  // left in the model: the refused step adds nothing
    };
    const std::vector<Case> cases = {
        {"extend", {line, {{"command", "extend"}, {"id", "$1.id"}, {"length", 2e6}}},
         "command 2 (extend): 'length' must keep object * within 1000000 mm", 1},
        {"blend",
         {line, upLine,
          {{"command", "blend"}, {"ids", {"$1.id", "$2.id"}}, {"ends", {"end", "end"}}, {"bulge", 1e300}}},
         "command 3 (blend): 'bulge' must keep object * within 1000000 mm", 2},
        {"offset", {circle, {{"command", "offset"}, {"ids", "$1.id"}, {"distance", 2e6}, {"side", "outward"}}},
         "command 2 (offset): 'distance' must keep object * within 1000000 mm", 1},
        {"array_grid", {box, {{"command", "array_grid"}, {"ids", "$1.id"}, {"counts", {3, 1}}, {"spacing", {9e5, 1}}}},
         "command 2 (array_grid): 'spacing' must keep object * within 1000000 mm", 1},
        {"array_surface",
         {ball, box,
          {{"command", "array_surface"}, {"ids", "$2.id"}, {"surface", "$1.id"}, {"counts", {2, 2}}, {"scale", 1e300}}},
         "command 3 (array_surface): 'scale' must keep object * within 1000000 mm", 2},
        {"text along a curve", {line, {{"command", "text"}, {"text", "A"}, {"along", "$1.id"}, {"offset", 2e6}}},
         "command 2 (text): 'offset' and 'height' must keep object * within 1000000 mm", 1},
        {"scale", {box, {{"command", "scale"}, {"ids", "$1.id"}, {"center", {0, 0, 0}}, {"factor", 2e6}}},
         "command 2 (scale): 'factor' or 'factors' must keep object * within 1000000 mm", 1},
        {"sphere", {{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 2e6}}},
         "command 1 (sphere): 'radius' must keep the sphere within 1000000 mm", 0},
        {"sphere reaching past", {{{"command", "sphere"}, {"center", {9e5, 0, 0}}, {"radius", 2e5}}},
         "command 1 (sphere): 'radius' must keep the sphere within 1000000 mm", 0},
        {"cylinder", {{{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 5}, {"height", 2e6}}},
         "command 1 (cylinder): 'radius' and 'height' must keep the cylinder within 1000000 mm", 0},
        {"cone",
         {{{"command", "cone"}, {"center", {0, 0, 0}}, {"radius", 5}, {"top_radius", 1e300}, {"height", 2}}},
         "command 1 (cone): 'radius', 'top_radius' and 'height' must keep the cone within 1000000 mm", 0},
        {"torus", {{{"command", "torus"}, {"center", {0, 0, 0}}, {"major_radius", 2e6}, {"minor_radius", 1}}},
         "command 1 (torus): 'major_radius' and 'minor_radius' must keep the torus within 1000000 mm", 0},
        {"pipe", {circle, {{"command", "pipe"}, {"ids", "$1.id"}, {"radius", 1}, {"end_radius", 1e300}}},
         "command 2 (pipe): 'radius' and 'end_radius' must keep the pipe within 1000000 mm", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json summary = run(c.batch);
        const std::string error = firstError(summary);
        const std::size_t star = c.message.find('*');
        if (star == std::string::npos) {
            EXPECT_EQ(error, c.message);
        } else {
            const std::string head = c.message.substr(0, star), tail = c.message.substr(star + 1);
            EXPECT_TRUE(error.size() == head.size() + 36 + tail.size() && error.starts_with(head) &&
                        error.ends_with(tail))
                << error;
        }
        EXPECT_EQ(objectCount(summary), c.objects);
    }
    // Within the bound the same keys still build.
    const json near = run({line, {{"command", "extend"}, {"id", "$1.id"}, {"length", 500}},
                           {{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}},
                           {{"command", "measure"}, {"ids", {"$3.id"}}}});
    expectSolid(near, 4.0 / 3 * M_PI * 125, 0.002 * 4.0 / 3 * M_PI * 125);
    EXPECT_EQ(objectCount(near), 2u);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// A revolve with its ends capped is a closed solid of the volume it
// encloses, or its answer says it stayed open; `measure` tells which.
TEST_F(ModelSolids, CappedRevolvesAreClosedOrSayTheyAreOpen) {
    const double s = 5 / std::sqrt(2.0);
    // A quarter arc from the axis out, in the XZ plane.
    const json quarter = {{"command", "arc"}, {"points", {{5, 0, 0}, {s, 0, s}, {0, 0, 5}}}};
    const json line = {{"command", "line"}, {"from", {3, 0, 0}}, {"to", {3, 0, 4}}};
    const json square = {{"command", "polyline"}, {"points", {{2, 0, 0}, {4, 0, 0}, {4, 0, 2}, {2, 0, 2}, {2, 0, 0}}}};
    const json aboutZ = {{"command", "revolve"}, {"ids", "$1.id"}, {"axis_start", {0, 0, 0}}, {"axis_end", {0, 0, 1}}};
    struct Case {
        std::string what;
        json profile;
        json keys;
        bool closed;
        double volume;
        int naked;
    };
    const Case cases[] = {
        {"quarter arc ending on the axis, capped", quarter, json::object(), true, 2.0 / 3.0 * kPi * 125, 0},
        {"quarter arc, cap true", quarter, {{"cap", true}}, true, 2.0 / 3.0 * kPi * 125, 0},
        {"quarter arc, cap false", quarter, {{"cap", false}}, false, 0, 1},
        {"line beside the axis, capped", line, json::object(), true, kPi * 9 * 4, 0},
        {"closed square, a quarter turn", square, {{"angle", 90}}, true, 4 * 3 * kPi / 2, 0},
        {"quarter arc, a quarter turn, capped", quarter, {{"angle", 90}}, false, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json revolve = aboutZ;
        for (const auto& [key, value] : c.keys.items()) revolve[key] = value;
        const json summary = run(json::array({c.profile, revolve, {{"command", "measure"}, {"ids", "$2.ids"}}}));
        ASSERT_EQ(firstError(summary), "");
        const json& reply = summary["results"][1];
        const json objects = measured(summary);
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_EQ(objects[0]["closed"].get<bool>(), c.closed) << objects.dump();
        EXPECT_NEAR(objects[0]["volume"].get<double>(), c.volume, 1e-3 * c.volume + 1e-9);
        EXPECT_EQ(objects[0]["naked_edges"].get<int>(), c.naked);
        // A capped revolve that stays open says so and names its profile.
        const bool capped = c.keys.value("cap", true);
        EXPECT_EQ(reply.contains("open"), capped && !c.closed) << reply.dump();
        if (capped && !c.closed) {
            EXPECT_EQ(reply["open"], json::array({summary["results"][0]["id"]}));
            EXPECT_NE(reply.value("note", "").find("open"), std::string::npos) << reply.dump();
        }
    }
}

// A point on a cylinder's rim picks the rim, wherever round it it lies:
// the seam running down the side through the same point is never picked.
TEST_F(ModelSolids, EdgePointsOnARimPickTheRimNotTheSeam) {
    const json disc = json::array({{{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 7.5}},
                                   {{"command", "extrude"}, {"ids", "$1.id"}, {"distance", 2.2}}});
    const double cylinder = kPi * 7.5 * 7.5 * 2.2;
    // A 0.3 mm chamfer takes a triangle of 0.045 mm² round at 7.4 mm; a
    // 0.3 mm fillet 0.09 (1 - pi / 4) mm² round at about 7.433 mm.
    const double chamfered = cylinder - 2 * kPi * 7.4 * 0.045;
    const double filleted = cylinder - 2 * kPi * (7.5 - 0.3 * (10 - 3 * kPi) / (12 - 3 * kPi)) * 0.09 * (1 - kPi / 4);
    // The chamfer's faces are ruled between its edges on the NURBS faces,
    // which takes a little more than the exact cone would.
    struct Case {
        std::string what;
        json command;
        double volume, tolerance;
    };
    const Case cases[] = {
        {"chamfer on the seam's top", {{"command", "chamfer_edges"}, {"edge_points", {{7.5, 0, 2.2}}}, {"distance", 0.3}},
         chamfered, 0.2},
        {"chamfer a quarter round", {{"command", "chamfer_edges"}, {"edge_points", {{0, 7.5, 2.2}}}, {"distance", 0.3}},
         chamfered, 0.2},
        {"chamfer on the seam's foot", {{"command", "chamfer_edges"}, {"edge_points", {{7.5, 0, 0}}}, {"distance", 0.3}},
         chamfered, 0.2},
        {"fillet on the seam's top", {{"command", "fillet_edges"}, {"edge_points", {{7.5, 0, 2.2}}}, {"radius", 0.3}},
         filleted, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json batch = disc;
        json command = c.command;
        command["id"] = "$2.id";
        batch.push_back(command);
        batch.push_back({{"command", "measure"}, {"ids", "$3.ids"}});
        expectSolid(run(batch), c.volume, c.tolerance);
    }
}

// A paved piece deformed in place keeps its paved area with it: `checks`
// reads the same gold showing after a twist or bend that hardly moves it,
// and reads the area over the deformed face, with all its stones, after a
// taper (whose beads are laid again round stones moved apart) or a real
// bend.
TEST_F(ModelSolids, GoldShowingHoldsThroughDeformsOfAPavedPiece) {
    const json paved = json::array({{{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 6}, {"height", 2}},
                                    {{"command", "pave"}, {"id", "$1.id"}, {"face_points", {{0, 0, 2}}}, {"size", 1.0}},
                                    {{"command", "checks"}}});
    const json axis = {{"axis_start", {0, 0, 0}}, {"axis_end", {0, 0, 2}}};
    const json across = {{"axis_start", {-6, 0, 0}}, {"axis_end", {6, 0, 0}}};
    struct Case {
        std::string what;
        json deform;
        json along;
        bool sameBeads;    // the beads stay with their stones, so the gold showing holds
        double areaSlack;  // of the paved area, as a share of it
    };
    const Case cases[] = {
        {"twist of 0.001 degrees", {{"command", "twist"}, {"angle", 0.001}}, axis, true, 0.001},
        {"bend of 0.001 degrees", {{"command", "bend"}, {"angle", 0.001}}, across, true, 0.001},
        {"taper by 1.0001", {{"command", "taper"}, {"end_factor", 1.0001}}, axis, true, 0.001},
        {"bend of 10 degrees", {{"command", "bend"}, {"angle", 10}}, across, false, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json batch = paved;
        json deform = c.deform;
        for (const auto& [key, value] : c.along.items()) deform[key] = value;
        deform["ids"] = "$1.id";
        batch.push_back(deform);
        batch.push_back({{"command", "checks"}});
        const json summary = run(batch);
        ASSERT_EQ(firstError(summary), "");
        const json& before = vorlik_test::checkRow(summary["results"][2], "gold_showing");
        const json& after = vorlik_test::checkRow(summary["results"][4], "gold_showing");
        ASSERT_TRUE(before.contains("value") && after.contains("value")) << after.dump().substr(0, 400);
        EXPECT_GT(summary["results"][1]["ids"].size(), 40u);
        ASSERT_EQ(after["settings"].size(), 1u);
        EXPECT_EQ(after["settings"][0]["stones"], before["settings"][0]["stones"]);
        const double area = before["settings"][0]["set_area_mm2"].get<double>();
        EXPECT_NEAR(after["settings"][0]["set_area_mm2"].get<double>(), area, c.areaSlack * area);
        if (c.sameBeads) {
            EXPECT_NEAR(after["value"].get<double>(), before["value"].get<double>(), 1e-3);
            const double diamond = before["settings"][0]["diamond_mm2"].get<double>();
            EXPECT_NEAR(after["settings"][0]["diamond_mm2"].get<double>(), diamond, 1e-3 * diamond);
            // Not a bead laid again: the stones moved by far less than the
            // beads' bite.
            const json& follow = summary["results"][3].value("follow", json::object());
            EXPECT_EQ(follow.value("new_prongs", -1), 0) << follow.dump().substr(0, 600);
            EXPECT_EQ(follow.value("removed_prongs", -1), 0);
        }
    }
}
