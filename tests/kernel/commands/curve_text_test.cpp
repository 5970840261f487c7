// Text as curves: glyph contours become closed polylines or cubic curves,
// placed as a block on a plane or letter by letter along a curve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/commands/curve_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/regions/lettering.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// An installed font, so the tests do not depend on which font stands in
// for the default.
constexpr const char* kFont = "DejaVu Sans";

// Failure comes back in the answer's "ok" and "error", so callers have to check "ok" before they
// trust the ids.
json run(Model& m, json request) { return m.command(request); }

// The id is read without looking at "ok". If the line were refused, converting the absent id to a
// string would throw and end the test there.
std::string addLine(Model& m, Point3 a, Point3 b) {
    return run(m, {{"command", "line"}, {"from", {a.x, a.y, a.z}}, {"to", {b.x, b.y, b.z}}})["id"];
}

// The cast result is dereferenced at once, so the id must name a curve that is in the model. The
// reference points at geometry the model holds: keep the model alive while using it, and fetch the
// curve again after a command that may replace its geometry.
const Curve& curveOf(const Model& m, const json& id) {
    return *Curve::cast(m.component(id.get<std::string>())->geometry.get());
}

// One box is passed through all the curves and grows with them, so several contours of a word give
// a single block. An empty list leaves the box as it was constructed.
BoundingBox boxOf(const Model& m, const json& ids) {
    BoundingBox box;
    for (const json& id : ids) curveOf(m, id).tightBoundingBox(box, true);
    return box;
}

// Counting goes through the "list" command. Tests compare a count from before with one from after,
// so objects already in the model do not matter.
std::size_t objectCount(Model& m) { return m.command({{"command", "list"}})["objects"].size(); }

TEST(CurveText, BlockLettersBecomeClosedContours) {
    Model m;
    const json o = run(m, {{"command", "text"}, {"text", "O"}, {"font", kFont}});
    // The assertion stops the test here on failure, before the ids are indexed, and prints the
    // whole answer so the error text can be read.
    ASSERT_TRUE(o["ok"].get<bool>()) << o;
    // The outer contour and the counter, both closed cubic curves.
    ASSERT_EQ(o["ids"].size(), 2u);
    // "id" repeats the first entry of "ids", so a caller that knows only single-object answers
    // still gets a usable id.
    EXPECT_EQ(o["id"], o["ids"][0]);
    for (const json& id : o["ids"]) {
        const auto* nurbs = NurbsCurve::cast(&curveOf(m, id));
        // This has to be an ASSERT: the checks below dereference the pointer, which is null when
        // the curve is of another kind.
        ASSERT_NE(nurbs, nullptr);
        EXPECT_TRUE(nurbs->isClosed());
        EXPECT_EQ(nurbs->degree(), 3);
        EXPECT_FALSE(nurbs->isRational());
        // Cubic spans joined end to end share their joints, so n spans need 3n + 1 control points.
        // Four spans give 13, and (13 - 1) % 3 is 0; a remainder would mean an incomplete span.
        EXPECT_EQ((nurbs->cvCount() - 1) % 3, 0);
        // Without a "name" in the request, both contours get the same default name, made from the
        // command and its text.
        EXPECT_EQ(m.component(id.get<std::string>())->attributes.name, "text O");
    }
    // The expected font is the one textPaths reports for the same letter, not kFont itself. The
    // absent warning on the next line is what shows that no other font was substituted.
    EXPECT_EQ(o["font"], textPaths("O", kFont, 5, 0, 1, "center").font);
    EXPECT_FALSE(o.contains("warning"));

    // A letter of straight strokes only is one closed polyline.
    const json i = run(m, {{"command", "text"}, {"text", "I"}, {"font", kFont}, {"name", "mark"}});
    ASSERT_EQ(i["ids"].size(), 1u);
    const auto* polyline = PolylineCurve::cast(&curveOf(m, i["ids"][0]));
    ASSERT_NE(polyline, nullptr);
    EXPECT_TRUE(polyline->isClosed());
    // The start point is stored again as the last point, and the two are compared exactly, without
    // a tolerance.
    EXPECT_EQ(polyline->points.front(), polyline->points.back());
    // A name in the request replaces the default, which would have been "text I".
    EXPECT_EQ(m.component(i["id"].get<std::string>())->attributes.name, "mark");
}

TEST(CurveText, BlockIsCentredOnItsPointInItsPlane) {
    // In the third case the block's plane is spanned by world x and world z, so the flat direction
    // is world y, axis 1. The first two lie in the xy plane and are flat along z, axis 2.
    struct Case {
        json extra;
        Point3 centre;
        int flatAxis;  // the world axis the block has no extent along
    } cases[] = {
        {json::object(), {0, 0, 0}, 2},
        {{{"at", {10, 0, 0}}}, {10, 0, 0}, 2},
        {{{"at", {1, 2, 3}}, {"plane", {{"x", {1, 0, 0}}, {"y", {0, 0, 1}}}}}, {1, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        Model m;
        json request = {{"command", "text"}, {"text", "Ab"}, {"font", kFont}, {"height", 4}};
        // update() overwrites keys that are already there, so a case can both add to the base
        // request and change it.
        request.update(c.extra);
        const json answer = run(m, request);
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
        const BoundingBox box = boxOf(m, answer["ids"]);
        // The centre is that of the drawn outlines' tight box. Centring by letter advances instead
        // would miss by the blank margins beside the glyphs.
        EXPECT_LT(distance(box.center(), c.centre), 1e-9) << c.extra;
        EXPECT_LT(box.diagonal()[c.flatAxis], 1e-9) << c.extra;
        // Cap height 4: the block is a few millimetres across, not a point.
        EXPECT_GT(box.diagonal().length(), 4) << c.extra;
    }
}

TEST(CurveText, BadRequestsFailAndAddNothing) {
    Model m;
    const std::string shortLine = addLine(m, {0, 0, 0}, {10, 0, 0});
    const std::string missingFile = "/nonexistent/letters.ttf";
    // The expected message is taken from textPaths, so the test checks that the command passes it
    // on unchanged. The assertion below keeps an empty message from counting as a match.
    const std::string fileError = textPaths("A", missingFile, 5, 0, 1, "center").error;
    ASSERT_FALSE(fileError.empty());
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {{{"text", ""}}, "missing 'text'"},
        {json::object(), "missing 'text'"},
        {{{"text", 5}}, "'text' must be text"},
        {{{"text", "A"}, {"height", 0}}, "height must be positive"},
        {{{"text", "A"}, {"height", -2}}, "height must be positive"},
        {{{"text", "A"}, {"font", missingFile}}, fileError},
        {{{"text", "A"}, {"layer", "no such layer"}}, m.noLayer("no such layer")},
        {{{"text", "A"}, {"along", "nothing"}}, "no object nothing"},
        {{{"text", "WIDE WORDS"}, {"along", shortLine}}, "the text is longer than the curve: give fit true, a smaller height or a longer curve"},
        {{{"text", "AB"}, {"along", shortLine}, {"start", 9}}, "the text is longer than the curve: give fit true, a smaller height or a longer curve"},
        {{{"text", "A"}, {"along", shortLine}, {"start", -1}}, "the text is longer than the curve: give fit true, a smaller height or a longer curve"},
        {{{"text", "AB"}, {"along", shortLine}, {"fit", "yes"}}, "'fit' must be true or false"},
        {{{"text", "AB"}, {"along", shortLine}, {"flip", 1}}, "'flip' must be true or false"},
        // Letters too small to keep an outline, in a block and along a curve.
        {{{"text", "AB"}, {"height", 1e-300}}, "the text has no outlines (is the font missing those letters?)"},
        {{{"text", "A B"}, {"along", shortLine}, {"height", 1e-300}},
         "the text has no outlines (is the font missing those letters?)"},
    };
    // Taken after the line is added, so the line belongs to the baseline.
    const std::size_t before = objectCount(m);
    for (const Case& c : cases) {
        json request = c.request;
        request["command"] = "text";
        // The font is filled in only where the case has none; otherwise the missing-file case
        // would lose its path and succeed.
        if (!request.contains("font")) request["font"] = kFont;
        const json answer = run(m, request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << request;
        EXPECT_EQ(answer["error"], c.error) << request;
    }
    // All cases share one model, so this single count catches an object left behind by any of
    // them.
    EXPECT_EQ(objectCount(m), before);
}

TEST(CurveText, AFontThatIsNotInstalledIsNamedInAWarning) {
    Model m;
    const json answer = run(m, {{"command", "text"}, {"text", "A"}, {"font", "Nosuch Typeface Zq"}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
    // Checked first because operator[] on a const json must not be given a key that is absent.
    ASSERT_TRUE(answer.contains("warning"));
    // A font that is not installed does not fail the command. The warning pairs the requested name
    // with the font that was really used, which the answer gives in "font".
    EXPECT_EQ(answer["warning"], fontSubstitutionWarning("Nosuch Typeface Zq", answer["font"]));
}

// Letter centres along a straight line from (0, 0, 0) to (100, 0, 0): the
// box centres of "H" and "I", each one closed contour, in order.
std::vector<Point3> centresAlong(Model& m, const json& extra, json* answerOut = nullptr) {
    const std::string line = addLine(m, {0, 0, 0}, {100, 0, 0});
    json request = {{"command", "text"}, {"text", "HI"}, {"font", kFont}, {"along", line}};
    // The extra keys may replace "text" as well, which is how callers lay out "L" or a single "H"
    // with this helper.
    request.update(extra);
    const json answer = run(m, request);
    // Copied out before the early return, so the caller can print the error of a failed request.
    if (answerOut) *answerOut = answer;
    std::vector<Point3> out;
    if (!answer["ok"].get<bool>()) return out;
    // Each id gets a box of its own, so there is one centre per contour, not per letter. A letter
    // with a counter, such as "O", would add two.
    for (const json& id : answer["ids"]) out.push_back(boxOf(m, json::array({id})).center());
    return out;
}

TEST(CurveText, LettersAlongACurveAreSpacedCentredFittedAndFlipped) {
    // Spacing of "H" then "I" at height 5: half of each advance plus 0.12 of
    // the height between the centres.
    const TextPathsResult h = textPaths("H", kFont, 5, 0, 1, "center");
    ASSERT_TRUE(h.error.empty());
    Model probe;
    const json hBlock = run(probe, {{"command", "text"}, {"text", "H"}, {"font", kFont}});
    const json iBlock = run(probe, {{"command", "text"}, {"text", "I"}, {"font", kFont}});
    // The widths of the two letters as blocks stand in for their advances. At height 5 the fixed
    // part is 0.12 * 5 = 0.6, so the gap is half of both widths plus 0.6.
    const double gap = (boxOf(probe, hBlock["ids"]).diagonal().x + boxOf(probe, iBlock["ids"]).diagonal().x) / 2 +
                       0.12 * 5;

    // Positions are those of letter centres, not edges: start 10 puts the middle of "H" at 10.
    // Tracking 1 widens the gap by 1, giving 11 + gap. Fitting brings the outer centres to the
    // line's ends, so a distance of gap becomes 100 and the scale is 100 / gap.
    struct Case {
        const char* what;
        json extra;
        Point3 first, second;
        double scale;
    } cases[] = {
        {"centred", json::object(), {50 - gap / 2, 0, 0}, {50 + gap / 2, 0, 0}, 1},
        {"from start", {{"start", 10}}, {10, 0, 0}, {10 + gap, 0, 0}, 1},
        {"tracking", {{"start", 10}, {"tracking", 1}}, {10, 0, 0}, {11 + gap, 0, 0}, 1},
        {"fitted", {{"fit", true}}, {0, 0, 0}, {100, 0, 0}, 100 / gap},
        {"lifted", {{"start", 10}, {"offset", 2}}, {10, 2, 0}, {10 + gap, 2, 0}, 1},
        // Flipped letters face back along the line and stand below it, and
        // are laid out from the far end so they still read "HI".
        {"flipped", {{"start", 10}, {"flip", true}, {"offset", 2}}, {10 + gap, -2, 0}, {10, -2, 0}, 1},
        {"flipped and fitted", {{"fit", true}, {"flip", true}}, {100, 0, 0}, {0, 0, 0}, 100 / gap},
    };
    for (const Case& c : cases) {
        Model m;
        json answer;
        const std::vector<Point3> centres = centresAlong(m, c.extra, &answer);
        ASSERT_EQ(centres.size(), 2u) << c.what << answer;
        // The ids follow the order of the text, not the position on the line. The first centre is
        // therefore that of "H" even when flipping puts it at the far end.
        EXPECT_LT(distance(centres[0], c.first), 1e-6) << c.what;
        EXPECT_LT(distance(centres[1], c.second), 1e-6) << c.what;
        EXPECT_EQ(answer["letters"], 2) << c.what;
        EXPECT_NEAR(answer["scale"].get<double>(), c.scale, 1e-9) << c.what;
    }

    // A flipped letter is turned half round: its top is now its bottom.
    Model up, down;
    json a, b;
    centresAlong(up, {{"text", "L"}, {"start", 50}}, &a);
    centresAlong(down, {{"text", "L"}, {"start", 50}, {"flip", true}}, &b);
    // Both references point into the models above. "L" has straight strokes only, so it comes back
    // as a polyline whose vertices can be compared one by one.
    const auto& upright = *PolylineCurve::cast(&curveOf(up, a["ids"][0]));
    const auto& turned = *PolylineCurve::cast(&curveOf(down, b["ids"][0]));
    ASSERT_EQ(upright.points.size(), turned.points.size());
    for (std::size_t k = 0; k < upright.points.size(); ++k) {
        // A half turn about (50, 0) sends x to 100 - x and y to -y. A vertex at (48, 2) lands on
        // (52, -2), and both sides of this check are then -2.
        EXPECT_NEAR(upright.points[k].x - 50, 50 - turned.points[k].x, 1e-9);
        EXPECT_NEAR(upright.points[k].y, -turned.points[k].y, 1e-9);
    }
}

TEST(CurveText, SpacesAndAccentedLettersCountAsOneLetterEach) {
    Model probe;
    // The number of contours per letter is measured from blocks instead of being written down, so
    // the expectations hold whatever the font's outlines look like.
    const std::size_t aCurves = run(probe, {{"command", "text"}, {"text", "A"}, {"font", kFont}})["ids"].size();
    const std::size_t bCurves = run(probe, {{"command", "text"}, {"text", "B"}, {"font", kFont}})["ids"].size();
    // The two bytes are one accented letter in UTF-8. Counting bytes would report two letters
    // where the table expects one.
    const std::size_t eCurves =
        run(probe, {{"command", "text"}, {"text", "\xC3\xA9"}, {"font", kFont}})["ids"].size();
    // A space takes a place in the letter count but adds no curve: "A B" is three letters with the
    // curves of two, and three spaces are three letters with none.
    struct Case {
        std::string text;
        int letters;
        std::size_t curves;
    } cases[] = {
        {"A B", 3, aCurves + bCurves},
        {"\xC3\xA9", 1, eCurves},
        {"A\xC3\xA9", 2, aCurves + eCurves},
        {"   ", 3, 0},
    };
    for (const Case& c : cases) {
        Model m;
        // A half circle of radius 40 is about 126 long, which leaves these short texts room at
        // scale 1.
        const std::string arc =
            run(m, {{"command", "arc"}, {"center", {0, 0}}, {"start", {40, 0}}, {"end", {-40, 0}}})["id"];
        const json answer = run(m, {{"command", "text"}, {"text", c.text}, {"font", kFont}, {"along", arc}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << c.text << answer;
        EXPECT_EQ(answer["letters"], c.letters) << c.text;
        EXPECT_EQ(answer["ids"].size(), c.curves) << c.text;
        EXPECT_EQ(answer["scale"], 1) << c.text;
        if (c.curves == 0) EXPECT_EQ(answer["font"], "");
        // Letters follow the arc: every outline lies in its plane and near it.
        for (const json& id : answer["ids"]) {
            const BoundingBox box = boxOf(m, json::array({id}));
            EXPECT_LT(box.diagonal().z, 1e-9);
            // The arc is centred on the origin, so this is the contour's distance from the arc's
            // centre. The tolerance of 5 leaves room for contours away from the middle of their
            // letter, such as an accent.
            const double r = std::hypot(box.center().x, box.center().y);
            EXPECT_NEAR(r, 40, 5) << c.text;
        }
    }
}

TEST(CurveText, ASingleLetterWithFitSitsAsWithoutIt) {
    Model m;
    json answer;
    const std::vector<Point3> centres = centresAlong(m, {{"text", "H"}, {"fit", true}}, &answer);
    ASSERT_EQ(centres.size(), 1u) << answer;
    // One letter has no gap to stretch, so fitting by the distance between centres would divide by
    // zero. It stays at the middle of the 100 long line with scale 1.
    EXPECT_LT(distance(centres[0], Point3(50, 0, 0)), 1e-6);
    EXPECT_EQ(answer["scale"], 1);
}

TEST(CurveText, OneUndoRemovesAllTheLetters) {
    Model m;
    const std::size_t before = objectCount(m);
    const json answer = run(m, {{"command", "text"}, {"text", "AB"}, {"font", kFont}});
    ASSERT_TRUE(answer["ok"].get<bool>());
    EXPECT_EQ(objectCount(m), before + answer["ids"].size());
    // All the contours of the text share one undo step. With a step for each curve, the single
    // undo below would leave some of them in the model.
    EXPECT_EQ(m.undoStack.size(), 1u);
    m.undo();
    EXPECT_EQ(objectCount(m), before);
}

}  // namespace
}  // namespace gw
