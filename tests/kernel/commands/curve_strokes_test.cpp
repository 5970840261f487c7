// Stroke outlines and solid strokes: width profiles, end caps, closed
// rings, the census of bends, the messages, and the solid stroke's nested
// steps folded into one undo step (or taken back whole on failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/commands/curve_frame.h"
#include "kernel/commands/curve_strokes.h"
#include "kernel/commands/stroke_outline.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/line_curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

// The overload for plain text parses it first. Without it a char pointer would convert to a JSON
// string value, and the model would be handed quoted text instead of a request object.
json run(Model& m, const json& request) { return m.command(request); }
json run(Model& m, const char* request) { return m.command(json::parse(request)); }

// Runs a request that is expected to work and returns the new object's id. A failed reply is
// recorded with EXPECT because ASSERT only compiles in functions returning void, so the test goes
// on with an empty id when the reply has none.
std::string draw(Model& m, const std::string& request) {
    const json r = run(m, request.c_str());
    EXPECT_EQ(r["ok"], true) << request << " -> " << r.dump();
    return r.value("id", std::string());
}

// Takes the id as JSON so that a field of a reply can be passed straight in. The get throws when
// that field is not text, which ends the test there.
const Curve& curveOf(const Model& m, const json& id) { return curves::curveById(m, id.get<std::string>()); }

// The tight box is what lets the tests compare extremes to 1e-6, such as a round cap reaching x =
// 11. A failure to get a box is reported here, and the box is then returned as it stands.
BoundingBox boxOf(const Curve& c) {
    BoundingBox box;
    EXPECT_TRUE(c.tightBoundingBox(box));
    return box;
}

// Read through the history command, as a client would see it. The tests compare the depth before
// and after a command, so they also rely on asking for the history not being a step itself.
std::size_t undoDepth(Model& m) { return run(m, R"({"command": "history"})")["undo_depth"].get<std::size_t>(); }

// Returned as a set, so two snapshots compare equal whatever order the model lists its objects in.
// Comparing whole sets catches both a leftover helper object and one that was lost, which a count
// alone could not tell apart.
std::set<std::string> objectIds(const Model& m) {
    const std::vector<std::string> ids = m.allObjectIds(true);
    return {ids.begin(), ids.end()};
}

// The counterpart of draw for requests that must be refused: it checks that the reply says so and
// hands back the error text, or empty text when there is none, so the caller can compare the exact
// wording.
std::string failure(Model& m, const json& request) {
    const json r = run(m, request);
    EXPECT_EQ(r["ok"], false) << request.dump() << " -> " << r.dump();
    return r.value("error", std::string());
}

// --- width profiles -------------------------------------------------------------

TEST(CurveStrokes, WidthProfilesAreReadOrRefused) {
    // Three messages cover the profile errors. The first is for something that is not a list of at
    // least two pairs, the second for a list whose pairs are malformed or out of range, the third
    // for when no usable width is given at all.
    const std::string few = "'widths' is [[t, width], ...]: at least two, t from 0 (the start) to 1 (the end)";
    const std::string bad = "'widths' is [[t, width], ...]: t from 0 to 1, each width more than 0";
    const std::string none =
        "give 'width' (mm), 'start_width' and 'end_width' for a taper, or 'widths' [[t, width], ...]";
    // Each row breaks one rule. A width of -2 gets the same answer as no width at all, and a start
    // width without an end width does not count as a taper, while a width given as text is refused
    // for its type, with a message of its own.
    const struct {
        const char* args;
        std::string message;
    } refused[] = {
        {R"({"widths": [[0, 1]]})", few},
        {R"({"widths": "wide"})", few},
        {R"({"widths": [[0, 1], [1.2, 2]]})", bad},
        {R"({"widths": [[-0.1, 1], [1, 2]]})", bad},
        {R"({"widths": [[0, 0], [1, 1]]})", bad},
        {R"({"widths": [[0, 1], [1]]})", bad},
        {R"({"widths": [[0, 1], [1, "2"]]})", bad},
        {R"({})", none},
        {R"({"width": -2})", none},
        {R"({"start_width": 1})", none},
        {R"({"width": 1, "end_width": 0})", none},
        {R"({"width": "2"})", "'width' must be a number"},
    };
    for (const auto& c : refused) {
        try {
            // The profile is thrown away, since only the exception matters. Only CommandError is
            // caught, so an exception of an unrelated type escapes and fails the test instead of
            // passing as a refusal.
            curves::WidthProfile::read(json::parse(c.args));
            ADD_FAILURE() << c.args;
        } catch (const cmd::CommandError& e) {
            EXPECT_EQ(e.what(), c.message) << c.args;
        }
    }

    // What a readable request turns into. Pairs are sorted by t, so [[1, 2], [0, 1]] is reported
    // as [[0, 1], [1, 2]], and they win over a 'width' given beside them. A 'width' with an
    // 'end_width' is a taper starting at that width, here from 3 to 1.
    const struct {
        const char* args;
        const char* reported;
        bool oneWidth;
        double minWidth;
    } read[] = {
        {R"({"width": 2})", "2.0", true, 2},
        {R"({"start_width": 1, "end_width": 1})", "1.0", true, 1},
        {R"({"width": 3, "end_width": 1})", "[3.0,1.0]", false, 1},
        {R"({"widths": [[1, 2], [0, 1]], "width": 9})", "[[0.0,1.0],[1.0,2.0]]", false, 1},
        {R"({"widths": [[0.5, 0.4], [0, 1], [1, 1]]})", "[[0.0,1.0],[0.5,0.4],[1.0,1.0]]", false, 0.4},
        // Constant pairs are still a profile, never "one width".
        {R"({"widths": [[0, 2], [1, 2]]})", "[[0.0,2.0],[1.0,2.0]]", false, 2},
    };
    for (const auto& c : read) {
        const curves::WidthProfile p = curves::WidthProfile::read(json::parse(c.args));
        // Comparing the dumped text also pins the form of the report: a single number for one
        // width, two numbers for a taper, and a list of pairs for a profile. Whole widths appear
        // as 2.0, so they are held as floating point.
        EXPECT_EQ(p.reported().dump(), c.reported) << c.args;
        EXPECT_EQ(p.oneWidth, c.oneWidth) << c.args;
        EXPECT_DOUBLE_EQ(p.minWidth, c.minWidth) << c.args;
    }
}

TEST(CurveStrokes, WidthsFollowTheProfileWithoutOvershoot) {
    // A taper is linear.
    const auto taper = curves::WidthProfile::read(json{{"start_width", 1}, {"end_width", 3}});
    // With widths 1 to 3 the value at t is 1 + 2t, so a quarter of the way along gives 1.5.
    EXPECT_DOUBLE_EQ(taper.widthAt(0), 1);
    EXPECT_DOUBLE_EQ(taper.widthAt(0.25), 1.5);
    EXPECT_DOUBLE_EQ(taper.widthAt(1), 3);

    // Pairs: the given widths are met, flat before the first and after the
    // last, and between two pairs the width never leaves their range, even
    // next to a steep step (a plain cubic through these overshoots).
    const auto p = curves::WidthProfile::read(json::parse(R"({"widths": [[0.2, 1], [0.4, 1.1], [0.5, 4], [1, 4.2]]})"));
    // The first pair sits at t = 0.2, so everything before it takes that pair's width of 1.
    EXPECT_DOUBLE_EQ(p.widthAt(0), 1);
    EXPECT_DOUBLE_EQ(p.widthAt(0.1), 1);
    for (const auto& [t, w] : p.pairs) EXPECT_NEAR(p.widthAt(t), w, 1e-12) << t;
    for (std::size_t k = 0; k + 1 < p.pairs.size(); ++k) {
        const auto [t0, w0] = p.pairs[k];
        const auto [t1, w1] = p.pairs[k + 1];
        // The lower bound for the next sample, restarted at each pair. This works because the four
        // widths of the profile rise throughout; a falling stretch would fail the check below even
        // if its curve were right.
        double previous = w0;
        for (int i = 1; i <= 50; ++i) {
            // Fifty even steps per interval, the last one landing on the next pair. The interval
            // from 0.4 to 0.5 jumps from 1.1 to 4 between two nearly flat neighbours, which is
            // where an unguarded interpolation would dip below 1.1 or rise above 4.
            const double w = p.widthAt(t0 + (t1 - t0) * i / 50.0);
            EXPECT_GE(w, std::min(w0, w1) - 1e-12) << k << " " << i;
            EXPECT_LE(w, std::max(w0, w1) + 1e-12) << k << " " << i;
            EXPECT_GE(w, previous - 1e-12) << "rising widths must not dip: " << k << " " << i;
            previous = w;
        }
    }
    // A peak stays a peak: flat at the turn, never above it.
    const auto peak = curves::WidthProfile::read(json::parse(R"({"widths": [[0, 1], [0.5, 3], [1, 1]]})"));
    for (int i = 0; i <= 100; ++i) EXPECT_LE(peak.widthAt(i / 100.0), 3 + 1e-12) << i;
    // The pairs are symmetric about t = 0.5, so the two flanks must mirror each other. A slope
    // chosen from one side only at the peak would show up here.
    EXPECT_NEAR(peak.widthAt(0.25), peak.widthAt(0.75), 1e-12);
}

// --- flat outlines --------------------------------------------------------------

TEST(CurveStrokes, OutlinesOfOpenLinesTakeTheirEnds) {
    // A square end adds a straight edge of the full width, 2, and does not go past the line's end.
    // A round one adds a half circle of length pi and reaches 1 beyond it. One of each gives 20 +
    // 2 + pi = 22 + pi, and the box shows which end got which.
    const struct {
        const char* extra;
        double length;  // of the outline
        double xmin, xmax;
        const char* ends;
    } cases[] = {
        // Two half circles of radius 1 and two sides of 10.
        {R"("width": 2, "ends": "round")", 20 + 2 * kPi, -1, 11, R"(["round","round"])"},
        {R"("width": 2)", 24, 0, 10, R"(["square","square"])"},
        {R"("width": 2, "ends": ["square", "round"])", 22 + kPi, 0, 11, R"(["square","round"])"},
        {R"("width": 2, "ends": ["round", "square"])", 22 + kPi, -1, 10, R"(["round","square"])"},
    };
    for (const auto& c : cases) {
        // Each case has a model of its own, so no outline from an earlier case can be mistaken for
        // this one's.
        Model m;
        const std::string line = draw(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
        // The request is put together as text because 'extra' holds JSON members without their
        // braces. It is spliced in after the id and the whole is then parsed.
        const json r = run(m, json::parse(std::string(R"({"command": "stroke", "id": ")") + line + "\", " + c.extra + "}"));
        ASSERT_EQ(r["ok"], true) << c.extra << " " << r.dump();
        ASSERT_EQ(r["ids"].size(), 1u) << c.extra;
        EXPECT_EQ(r["id"], r["ids"][0]);
        // The 'strokes' field keeps one inner list of outlines for each centre line, while 'ids'
        // is flat. One open line makes one outline, so here the only inner list equals 'ids'.
        EXPECT_EQ(r["strokes"], json::array({r["ids"]}));
        EXPECT_EQ(r["width"], 2.0);
        EXPECT_EQ(r["ends"].dump(), c.ends);
        EXPECT_EQ(r["normal"], json::array({0.0, 0.0, 1.0}));
        const Curve& outline = curveOf(m, r["id"]);
        EXPECT_TRUE(outline.isClosed()) << c.extra;
        EXPECT_NEAR(crv::length(outline), c.length, 1e-3) << c.extra;
        const BoundingBox box = boxOf(outline);
        EXPECT_NEAR(box.min.x, c.xmin, 1e-6) << c.extra;
        EXPECT_NEAR(box.max.x, c.xmax, 1e-6) << c.extra;
        EXPECT_NEAR(box.min.y, -1, 1e-6) << c.extra;
        EXPECT_NEAR(box.max.y, 1, 1e-6) << c.extra;
        // The census is reported for each centre line, not for its outline: a straight line has no
        // bends, even when its outline ends in half circles.
        EXPECT_EQ(r["lines"], json::array({json{{"id", line}, {"inflections", 0}, {"curvature_peaks", 0}}}));
    }
}

TEST(CurveStrokes, ClosedCentreLinesGiveTwoLoopsLongerFirst) {
    // Three ways to ask for a ring 2 wide: one width, a taper whose ends differ by 1e-10, and a
    // constant profile. The difference is far below the tolerances used here, so each must give
    // the same pair of loops.
    const char* widths[] = {R"("width": 2)", R"("start_width": 2, "end_width": 2.0000000001)",
                            R"("widths": [[0, 2], [1, 2]])"};
    for (const char* w : widths) {
        Model m;
        const std::string circle = draw(m, R"({"command": "circle", "center": [0, 0], "radius": 10})");
        const json r = run(m, json::parse(std::string(R"({"command": "stroke", "ids": [")") + circle + "\"], " + w + "}"));
        ASSERT_EQ(r["ok"], true) << w << " " << r.dump();
        ASSERT_EQ(r["ids"].size(), 2u) << w;
        // A single 'id' is given only when there is a single result. With two loops, callers have
        // to read 'ids' or 'strokes'.
        EXPECT_FALSE(r.contains("id")) << w;
        EXPECT_EQ(r["ends"], json::array({"square", "square"})) << w;
        // Half the width to either side of radius 10, with the longer loop first. The order
        // matters to callers that take the first loop as the outer edge and the second as the
        // hole.
        const double radii[] = {11, 9};
        for (int k = 0; k < 2; ++k) {
            const Curve& loop = curveOf(m, r["strokes"][0][k]);
            EXPECT_TRUE(loop.isClosed()) << w;
            EXPECT_NEAR(crv::length(loop), 2 * kPi * radii[k], 2e-3) << w << " loop " << k;
            // Length alone could match a loop of the wrong shape, so points are sampled too. The
            // circle is centred on the origin, which makes a point's distance from the origin its
            // radius. The last step is left out because on a closed curve it would repeat the
            // first.
            for (int i = 0; i < 16; ++i) {
                const Interval d = loop.domain();
                const Point3 p = loop.pointAt(d.t0 + d.length() * i / 16.0);
                EXPECT_NEAR(p.asVector().length(), radii[k], 1e-3) << w << " loop " << k << " at " << i;
            }
        }
    }
}

TEST(CurveStrokes, ChangingWidthsNeedASmoothCentreLine) {
    Model m;
    const std::string kinked = draw(m, R"({"command": "polyline", "points": [[0, 0], [10, 0], [10, 10]]})");
    // Each call strokes the same bent centre line, which works because a flat stroke leaves its
    // centre line in the model.
    const auto stroke = [&](const char* extra) {
        return run(m, json::parse(std::string(R"({"command": "stroke", "id": ")") + kinked + "\", " + extra + "}"));
    };
    const json taper = stroke(R"("start_width": 1, "end_width": 2)");
    EXPECT_EQ(taper["ok"], false);
    EXPECT_EQ(taper["error"], "curve " + kinked +
                                  " has corners: a stroke whose width changes needs a smooth centre line (or one width)");
    // Equal start and end widths are one width: offsets, corners allowed.
    const json same = stroke(R"("start_width": 1, "end_width": 1)");
    // A corner is only an obstacle when the width changes along the line. This request names a
    // start and an end width, but both are 1, so it is reported as the single number 1.0 and goes
    // through.
    ASSERT_EQ(same["ok"], true) << same.dump();
    EXPECT_EQ(same["width"], 1.0);
    // Sharp corners stay mitred; round ones are arcs of half the width
    // round the outer corner.
    const json sharp = stroke(R"("width": 2)");
    const json rounded = stroke(R"("width": 2, "corners": "round")");
    ASSERT_EQ(rounded["ok"], true) << rounded.dump();
    const BoundingBox sharpBox = boxOf(curveOf(m, sharp["id"]));
    const BoundingBox roundBox = boxOf(curveOf(m, rounded["id"]));
    // The outer side of the upright leg runs along x = 10 + 1, so both boxes reach 11. The box
    // cannot tell the two corner styles apart in this direction; the lengths below do.
    EXPECT_NEAR(sharpBox.max.x, 11, 1e-6);
    EXPECT_NEAR(roundBox.max.x, 11, 1e-6);
    // Inner side 9 + 9, outer 11 + 11 (or 10 + 10 and a quarter circle),
    // two square ends of 2.
    EXPECT_NEAR(crv::length(curveOf(m, sharp["id"])), 44, 1e-3);
    EXPECT_NEAR(crv::length(curveOf(m, rounded["id"])), 42 + kPi / 2, 1e-3);
}

TEST(CurveStrokes, TaperedOutlinesFollowTheWidths) {
    Model m;
    // A quarter circle of radius 20 about the origin, so the distance of a point from the origin
    // gives the local half width directly, and its angle gives how far along the line it is.
    const std::string arc = draw(m, R"({"command": "arc", "center": [0, 0], "start": [20, 0], "end": [0, 20]})");
    const json r =
        run(m, json::parse(R"({"command": "stroke", "ends": "round", "start_width": 1, "end_width": 3, "id": ")" +
                           arc + "\"}"));
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["width"], json::array({1.0, 3.0}));
    const Curve& outline = curveOf(m, r["id"]);
    ASSERT_TRUE(outline.isClosed());
    // Along the quarter circle the band spans radius 20 -/+ w/2 with w
    // growing linearly with the angle; the round caps bulge past the ends.
    for (int i = 1; i < 200; ++i) {
        const Interval d = outline.domain();
        const Point3 p = outline.pointAt(d.t0 + d.length() * i / 200.0);
        const double angle = std::atan2(p.y, p.x);
        // The caps bulge past both ends of the arc, to angles below 0 and above a right angle,
        // where the width formula does not hold. The margin of 0.02 also drops the samples right
        // at the joints between cap and side.
        if (angle < 0.02 || angle > kPi / 2 - 0.02) continue;
        // Angle and distance along an arc are proportional, so a linear taper is linear in the
        // angle. Halfway, at 45 degrees, the width is 2 and the outline lies at radius 19 or 21;
        // the absolute value below accepts either side.
        const double w = 1 + 2 * angle / (kPi / 2);
        EXPECT_NEAR(std::abs(p.asVector().length() - 20), w / 2, 2e-3) << i;
    }
    const BoundingBox box = boxOf(outline);
    EXPECT_NEAR(box.min.y, -0.5, 1e-3);  // the start cap, radius 0.5
    EXPECT_NEAR(box.min.x, -1.5, 1e-3);  // the end cap, radius 1.5
}

TEST(CurveStrokes, CentreLinesShareTheFirstLinesNormal) {
    Model m;
    // Two arcs in upright planes, bowing opposite ways: their planes face
    // -y and +y.
    const std::string front = draw(m, R"({"command": "arc", "points": [[0, 0, 0], [5, 0, 3], [10, 0, 0]]})");
    const std::string back = draw(m, R"({"command": "arc", "points": [[0, 5, 0], [5, 5, -3], [10, 5, 0]]})");
    // The same two arcs in both orders. If each arc used its own normal, or if some fixed rule
    // chose one, swapping them would not flip the sign of the reported normal.
    const struct {
        std::vector<std::string> ids;
        double normalY;
    } cases[] = {{{front, back}, -1}, {{back, front}, 1}};
    for (const auto& c : cases) {
        const json r = run(m, json{{"command", "stroke"}, {"ids", c.ids}, {"width", 1}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_NEAR(r["normal"][1].get<double>(), c.normalY, 1e-9);
        ASSERT_EQ(r["strokes"].size(), 2u);
        const double ys[] = {0, 5};
        for (int k = 0; k < 2; ++k) {
            const Curve& outline = curveOf(m, r["strokes"][k][0]);
            EXPECT_TRUE(outline.isClosed());
            // Each outline lies in its own line's plane, a band 1 wide.
            const BoundingBox box = boxOf(outline);
            // The strokes follow the order of the requested ids, so the plane to expect depends on
            // which arc is at place k, not on k itself. Equal lowest and highest y then prove that
            // sharing a normal did not move an outline out of its own plane.
            const double y = c.ids[k] == front ? ys[0] : ys[1];
            EXPECT_NEAR(box.min.y, y, 1e-6);
            EXPECT_NEAR(box.max.y, y, 1e-6);
        }
    }
}

TEST(CurveStrokes, BendsAreCounted) {
    Model m;
    // An S: one inflection and one peak in each bow.
    const std::string s =
        draw(m, R"({"command": "curve_through", "points": [[0, 0], [5, 4], [10, 0], [15, -4], [20, 0]]})");
    const std::string line = draw(m, R"({"command": "line", "from": [0, 20], "to": [20, 20]})");
    // A gentle arc (radius 50) bends less than the census counts.
    const std::string gentle = draw(m, R"({"command": "arc", "center": [0, -50], "start": [0, 0], "end": [10, -1.0102]})");
    // Straight and curved lines go in one request, so the counts also show that the results are
    // kept apart and come back in the order of the ids.
    const json r = run(m, json{{"command", "stroke"}, {"ids", {s, line, gentle}}, {"width", 0.5}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The extra parentheses round the expected object keep its commas from being taken as separate
    // macro arguments.
    EXPECT_EQ(r["lines"][0], (json{{"id", s}, {"inflections", 1}, {"curvature_peaks", 2}}));
    EXPECT_EQ(r["lines"][1], (json{{"id", line}, {"inflections", 0}, {"curvature_peaks", 0}}));
    EXPECT_EQ(r["lines"][2], (json{{"id", gentle}, {"inflections", 0}, {"curvature_peaks", 0}}));
}

TEST(CurveStrokes, RefusalsNameTheirCauseAndChangeNothing) {
    Model m;
    const std::string line = draw(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    const std::string small = draw(m, R"({"command": "circle", "center": [0, 20], "radius": 1})");
    const std::string bent = draw(m, R"({"command": "curve_through", "points": [[0, 0, 0], [5, 5, 3], [10, 0, 0], [15, -5, 3]]})");
    const std::string point = draw(m, R"({"command": "point", "at": [1, 2, 3]})");
    const std::string ends = "'ends' is square or round, or [first, last]";
    // The circle has radius 1. A stroke 3 wide needs 1.5 on its inner side, and a taper starting
    // at 2.5 needs 1.25 right at the start, so both are refused. The two kinds of stroke word the
    // rest of the message differently.
    const std::string tight = "curve " + small + " bends tighter than half the stroke's width";
    // Rows hold the arguments only, and the command name is added in the loop. An empty list is
    // written as json::array() because empty braces would make a null instead. Each row names the
    // exact text, except where 'prefix' limits the check to its beginning.
    const struct {
        json request;
        std::string message;
        bool prefix = false;
    } cases[] = {
        {{{"ids", json::array()}, {"width", 1}}, "give the centre lines in 'ids' (or 'id')"},
        {{{"width", 1}}, "missing 'id' (an object id)"},
        {{{"id", line}, {"ends", {"round"}}, {"width", 1}}, ends},
        {{{"id", line}, {"ends", {"round", 3}}, {"width", 1}}, ends},
        {{{"id", line}, {"ends", {"round", "round", "round"}}, {"width", 1}}, ends},
        {{{"id", line}, {"ends", "flat"}, {"width", 1}}, ends},
        {{{"id", line}, {"ends", 3}, {"width", 1}}, "'ends' must be text"},
        {{{"id", line}, {"corners", 1}, {"width", 1}}, "'corners' must be text"},
        {{{"id", line}, {"width", 0}}, "give 'width' (mm), 'start_width' and 'end_width' for a taper, or 'widths' [[t, width], ...]"},
        {{{"id", point}, {"width", 1}}, "object " + point + " is not a curve"},
        {{{"id", "nothing"}, {"width", 1}}, "no object nothing"},
        {{{"id", bent}, {"width", 1}}, "curve " + bent + " is not flat; a stroke is drawn in its plane"},
        // The first failing line names itself.
        {{{"ids", {line, small}}, {"width", 3}}, tight + " (1.50 mm): a narrower stroke or a gentler bend", true},
        {{{"ids", {small, line}}, {"start_width", 2.5}, {"end_width", 3}},
         tight + " (radius 1.00 mm at 0.00 mm along it): a narrower stroke or a gentler bend"},
        {{{"id", line}, {"width", 1}, {"layer", "Nowhere"}}, m.noLayer("Nowhere")},
    };
    // Taken once for the whole table, since no refused request may add an object or a step. If one
    // did, the rows after it would fail as well, so the first failure is the one to look at.
    const std::set<std::string> before = objectIds(m);
    const std::size_t depth = undoDepth(m);
    for (const auto& c : cases) {
        json request = c.request;
        request["command"] = "stroke";
        const std::string error = failure(m, request);
        if (c.prefix)
            EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        else
            EXPECT_EQ(error, c.message) << request.dump();
        EXPECT_EQ(objectIds(m), before) << request.dump();
        EXPECT_EQ(undoDepth(m), depth) << request.dump();
    }
}

TEST(CurveStrokes, OutlinesTakeTheirLinesAttributesOrTheirOwn) {
    Model m;
    ASSERT_EQ(run(m, R"({"command": "layer_add", "name": "Wires"})")["ok"], true);
    ASSERT_EQ(run(m, R"({"command": "layer_add", "name": "Metal parts"})")["ok"], true);
    // The line gets a layer and a name that differ from a fresh object's, so an outline carrying
    // them can only have taken them from its centre line.
    const std::string line =
        draw(m, R"({"command": "line", "from": [0, 0], "to": [10, 0], "layer": "Wires", "name": "centre"})");
    const int wires = m.component(line)->attributes.layerIndex;
    const json inherited = run(m, json{{"command", "stroke"}, {"id", line}, {"width", 1}});
    const ModelObject* a = m.component(inherited["id"].get<std::string>());
    EXPECT_EQ(a->attributes.layerIndex, wires);
    EXPECT_EQ(a->attributes.name, "centre");
    // Layer and name given in the request win over those of the centre line, and they go to the
    // outline. The same line is used again to show that both results come from one source.
    const json own =
        run(m, json{{"command", "stroke"}, {"id", line}, {"width", 1}, {"layer", "Metal parts"}, {"name", "band"}});
    const ModelObject* b = m.component(own["id"].get<std::string>());
    EXPECT_EQ(b->attributes.layerIndex, m.layerIndex("Metal parts"));
    EXPECT_EQ(b->attributes.name, "band");
}

// --- solid strokes --------------------------------------------------------------

struct Solid {
    // The defaults are failing values: when measuring does not work, the caller's checks on
    // closed, valid and volume fail too instead of passing on leftovers.
    bool closed = false;
    bool valid = false;
    double volume = 0;
    BoundingBox box;
};

// Closedness, validity and volume come from the measure command, while the box is read from the
// object's geometry. The tests thus check the finished object in the model and not what the stroke
// command says about it.
Solid measured(Model& m, const json& id) {
    const json r = run(m, json{{"command", "measure"}, {"ids", id}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    Solid s;
    // Must come before the objects are read: a failed reply need not have that field, and indexing
    // a const JSON object with an absent key is undefined.
    if (r["ok"] != true) return s;
    const json& o = r["objects"][0];
    s.closed = o.value("closed", false);
    s.valid = o.value("valid", false);
    s.volume = o.value("volume", 0.0);
    s.box = m.component(id.get<std::string>())->geometry->boundingBox();
    return s;
}

TEST(CurveStrokes, ASolidStrokeIsOneUndoStep) {
    Model m;
    const std::string line = draw(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    const std::size_t depth = undoDepth(m);
    const json r = run(m, json{{"command", "stroke"}, {"id", line}, {"width", 2}, {"thickness", 1}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 1u);
    EXPECT_EQ(r["id"], r["ids"][0]);
    EXPECT_EQ(r["thickness"], 1.0);
    EXPECT_EQ(r["width"], 2.0);
    EXPECT_EQ(r["ends"], json::array({"square", "square"}));
    EXPECT_EQ(r["lines"][0]["id"], line);
    EXPECT_FALSE(r.contains("round"));  // one line: no union
    // The solid is a closed, valid 10 x 2 x 1 block; the outline is gone.
    const Solid s = measured(m, r["id"]);
    EXPECT_TRUE(s.closed);
    EXPECT_TRUE(s.valid);
    EXPECT_NEAR(s.volume, 20, 1e-6);
    EXPECT_NEAR(s.box.min.z, 0, 1e-9);
    EXPECT_NEAR(s.box.max.z, 1, 1e-9);
    // The full set of objects is compared, so the outline and the face made on the way must both
    // be gone, while the centre line must still be there.
    EXPECT_EQ(objectIds(m), (std::set<std::string>{line, r["id"].get<std::string>()}));
    const json history = run(m, R"({"command": "history"})");
    // The outline, face, extrusion and cleanup are steps of their own while they run. A depth of
    // just one more shows that they were folded together, and the newest entry, which is listed
    // first, carries the stroke's name.
    EXPECT_EQ(history["undo_depth"], depth + 1);
    EXPECT_EQ(history["undo"][0], "Stroke");
    // One undo takes all of it back, one redo brings the solid again.
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(objectIds(m), (std::set<std::string>{line}));
    EXPECT_EQ(undoDepth(m), depth);
    ASSERT_TRUE(m.redo());
    EXPECT_EQ(objectIds(m), (std::set<std::string>{line, r["id"].get<std::string>()}));
}

TEST(CurveStrokes, SolidStrokeOptions) {
    const struct {
        json extra;
        // Expected results per row: how many solids are made, how many outlines stay beside them,
        // and between which heights the solids lie. With 'union' off, the two crossing lines stay
        // two separate solids.
        std::size_t solids;
        std::size_t outlinesKept;
        double zmin, zmax;
    } cases[] = {
        {{{"union", false}}, 2, 0, 0, 1},
        {{{"union", false}, {"keep_outline", true}}, 2, 2, 0, 1},
        {{{"union", false}, {"direction", {0, 0, -1}}}, 2, 0, -1, 0},
        {{{"union", false}, {"direction", {0, 0, -7}}, {"thickness", 0.5}}, 2, 0, -0.5, 0},
    };
    for (const auto& c : cases) {
        Model m;
        const std::string a = draw(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
        const std::string b = draw(m, R"({"command": "line", "from": [5, -5], "to": [5, 5]})");
        json request{{"command", "stroke"}, {"ids", {a, b}}, {"width", 1}, {"thickness", 1}};
        // The update replaces members that are already there, so a row can override the thickness
        // of 1. The direction only sets which way to go: (0, 0, -7) with thickness 0.5 ends at z =
        // -0.5, not at -7.
        request.update(c.extra);
        const json r = run(m, request);
        ASSERT_EQ(r["ok"], true) << r.dump();
        ASSERT_EQ(r["ids"].size(), c.solids) << request.dump();
        EXPECT_FALSE(r.contains("id"));
        for (const json& id : r["ids"]) {
            const Solid s = measured(m, id);
            EXPECT_TRUE(s.closed && s.valid) << request.dump();
            // Each line is 10 long and its stroke 1 wide, so the volume is ten times the height:
            // 10 for most rows and 5 for the thinner one.
            EXPECT_NEAR(s.volume, 10 * (c.zmax - c.zmin), 1e-6) << request.dump();
            EXPECT_NEAR(s.box.min.z, c.zmin, 1e-9) << request.dump();
            EXPECT_NEAR(s.box.max.z, c.zmax, 1e-9) << request.dump();
        }
        // The two centre lines, the solids and any outlines asked for: 2 + 2 + 2 = 6 in the row
        // that keeps them. A face left behind would raise the count.
        EXPECT_EQ(objectIds(m).size(), 2 + c.solids + c.outlinesKept) << request.dump();
        // Two steps for drawing the lines and one for the stroke, however many solids it made.
        EXPECT_EQ(undoDepth(m), 3u) << request.dump();
    }
}

TEST(CurveStrokes, AFailedSolidStrokeLeavesTheModelAsItWas) {
    Model m;
    const std::string line = draw(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    const std::string ring = draw(m, R"({"command": "circle", "center": [0, 20], "radius": 1})");
    // A step to redo, which a failed command must not lose.
    draw(m, R"({"command": "point", "at": [0, 0, 0]})");
    // Undoing the point leaves exactly one step to redo. New steps normally clear the redo list,
    // so a solid stroke that fails midway has to put this back as well as remove its own objects.
    ASSERT_TRUE(m.undo());
    const std::set<std::string> before = objectIds(m);
    const std::size_t depth = undoDepth(m);
    // The first rows fail on the arguments themselves. Later ones fail inside a nested step, and
    // the error then names that step, as in 'stroke: the outline: ...', so the user can tell which
    // part went wrong.
    const struct {
        json request;
        std::string message;
        bool prefix = false;
    } cases[] = {
        {{{"id", line}, {"width", 1}, {"thickness", 0}}, "'thickness' must be more than 0"},
        {{{"id", line}, {"width", 1}, {"thickness", -1}}, "'thickness' must be more than 0"},
        {{{"id", line}, {"width", 1}, {"thickness", "1"}}, "'thickness' must be a number"},
        {{{"id", line}, {"width", 1}, {"thickness", 1}, {"union", "yes"}}, "'union' must be true or false"},
        {{{"id", line}, {"width", 1}, {"thickness", 1}, {"round", "x"}}, "'round' must be a number"},
        {{{"id", ring}, {"width", 3}, {"thickness", 1}}, "stroke: the outline: curve " + ring + " bends tighter", true},
        // These fail after the outline and the face were made.
        {{{"id", line}, {"width", 1}, {"thickness", 1}, {"direction", {0, 0, 0}}},
         "stroke: the extrusion: the direction has no length"},
        {{{"id", line}, {"width", 1}, {"thickness", 1}, {"direction", "up"}}, "stroke: the extrusion: ", true},
    };
    for (const auto& c : cases) {
        json request = c.request;
        request["command"] = "stroke";
        const std::string error = failure(m, request);
        if (c.prefix)
            EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        else
            EXPECT_EQ(error, c.message) << request.dump();
        EXPECT_EQ(objectIds(m), before) << request.dump();
        EXPECT_EQ(undoDepth(m), depth) << request.dump();
        // The depth of the redo list must still be 1 after every row. Steps that were merely
        // undone would otherwise show up here as something to redo.
        EXPECT_EQ(run(m, R"({"command": "history"})")["redo_depth"], 1) << request.dump();
    }
}

TEST(CurveStrokes, ASolidStrokeInsideAnOpenStepStaysFlatAndJoinsIt) {
    Model m;
    const std::string line = draw(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    // An open step like this is what a caller has when it groups several changes. The nested steps
    // of a solid stroke need undo steps of their own and cannot be opened inside it, so the stroke
    // falls back to the flat outline.
    m.begin("outer");
    const std::string other = m.addObject(std::make_unique<LineCurve>(Point3(0, 5, 0), Point3(10, 5, 0)),
                                          std::make_unique<ObjectAttributes>(m.newAttributes()));
    // Starts as false, so the later check proves that the call itself claimed the command.
    bool handled = false;
    // Called directly, not through the model's command entry, so that it runs within the step
    // opened above.
    const json r = curveCommand(m, "stroke", json{{"command", "stroke"}, {"id", line}, {"width", 1}, {"thickness", 1}},
                                handled);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(r.contains("strokes")) << r.dump();
    // The reply leaves out the thickness that was asked for, which is how a caller can tell that
    // it got an outline and no solid.
    EXPECT_FALSE(r.contains("thickness"));
    EXPECT_TRUE(curveOf(m, r["id"]).isClosed());
    // The outer step is still open and holds both its own line and the
    // outline: one undo takes both.
    ASSERT_TRUE(m.openTxn);
    m.commit(json::object());
    EXPECT_EQ(objectIds(m), (std::set<std::string>{line, other, r["id"].get<std::string>()}));
    // One step for the line drawn first and one for the outer step, with the stroke adding none of
    // its own.
    EXPECT_EQ(undoDepth(m), 2u);
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(objectIds(m), (std::set<std::string>{line}));
}

TEST(CurveStrokes, APreviewOfASolidStrokeChangesNothing) {
    Model m;
    const std::string line = draw(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    const json r = run(m, json{{"command", "stroke"}, {"id", line}, {"width", 1}, {"thickness", 1}, {"preview", true}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["preview"], true);
    // The preview still goes through the whole command and reports the id the solid had, but that
    // object no longer exists afterwards; the checks below find only the line and its one step.
    EXPECT_EQ(r["ids"].size(), 1u) << r.dump();
    EXPECT_EQ(objectIds(m), (std::set<std::string>{line}));
    EXPECT_EQ(undoDepth(m), 1u);
}

// The nested steps seen from a stand-in: every request is recorded and
// passed to the model, except those the test answers itself.
struct Recorder {
    // Kept in call order across every run made with the same recorder, so a test that counts
    // requests needs a fresh recorder or must count before the next run.
    std::vector<json> requests;
    std::function<json(Model&, const json&)> answer;  // null to pass on

    // The request is stored before the answer is asked for, so requests answered by the test are
    // recorded too. A null answer means the test has no opinion, and the request then goes to the
    // model and really changes it.
    json operator()(Model& m, const json& request) {
        requests.push_back(request);
        if (answer) {
            json a = answer(m, request);
            if (!a.is_null()) return a;
        }
        return m.command(request);
    }
    std::vector<json> named(const std::string& name) const {
        std::vector<json> out;
        for (const json& r : requests)
            if (r["command"] == name) out.push_back(r);
        return out;
    }
};

// Runs the stroke command with its nested steps routed through the recorder. The name is taken
// with get_ref, so it refers to the string inside 'args' and not to a temporary that would be gone
// after this statement.
json strokeWith(Model& m, Recorder& recorder, const json& args) {
    curves::CurveRun run{m, args["command"].get_ref<const std::string&>(), args, 0.001};
    const curves::NestedCommand nested = [&](Model& model, const json& request) { return recorder(model, request); };
    try {
        return curves::strokeCommand(run, nested);
    } catch (const cmd::CommandError& e) {
        // Command errors become a reply like the model's own, so tests can read 'error' the same
        // way. Exceptions of other types pass through to the caller.
        return json{{"ok", false}, {"error", e.what()}};
    }
}

TEST(CurveStrokes, AFailedMergeTakesEveryStepBack) {
    Model m;
    const std::string line = draw(m, R"({"command": "line", "from": [0, 0], "to": [10, 0]})");
    const std::set<std::string> before = objectIds(m);
    const std::size_t depth = undoDepth(m);
    Recorder recorder;
    recorder.answer = [](Model&, const json& request) -> json {
        // Only the last step, folding everything together, is made to fail. All the steps before
        // it run for real, so there is something to take back.
        if (request["command"] == "merge_undo") return json{{"ok", false}, {"error", "the steps are gone"}};
        return nullptr;
    };
    const json r = strokeWith(m, recorder, json{{"command", "stroke"}, {"id", line}, {"width", 1}, {"thickness", 1}});
    // The text is built from the command, the step that failed and that step's own error, in this
    // order.
    EXPECT_EQ(r["error"], "stroke: merging the steps: the steps are gone");
    // The outline, face and extrusion steps ran, and are all undone.
    EXPECT_EQ(recorder.named("extrude").size(), 1u);
    // Also what makes the next two runs possible: each starts again from the same line in an
    // unchanged model.
    EXPECT_EQ(objectIds(m), before);
    EXPECT_EQ(undoDepth(m), depth);

    // A reply without an error text is quoted whole.
    recorder.answer = [](Model&, const json& request) -> json {
        if (request["command"] == "merge_undo") return json{{"ok", false}};
        return nullptr;
    };
    const json quoted =
        strokeWith(m, recorder, json{{"command", "stroke"}, {"id", line}, {"width", 1}, {"thickness", 1}});
    EXPECT_EQ(quoted["error"], "stroke: merging the steps: {\"ok\":false}");
    EXPECT_EQ(objectIds(m), before);

    // A step that throws instead of answering is taken back the same way.
    recorder.answer = [](Model&, const json& request) -> json {
        // The throw comes at the cleanup step, when the solid already exists and the helper
        // objects are still there. The exception must reach the caller unchanged, and only after
        // the model has been restored.
        if (request["command"] == "delete") throw std::runtime_error("the model went away");
        return nullptr;
    };
    // Name and arguments are held in locals that outlive the run, whichever way the run holds on
    // to them.
    const std::string name = "stroke";
    const json args{{"command", "stroke"}, {"id", line}, {"width", 1}, {"thickness", 1}};
    curves::CurveRun throwing{m, name, args, 0.001};
    const curves::NestedCommand nested = [&](Model& model, const json& request) { return recorder(model, request); };
    EXPECT_THROW(curves::strokeCommand(throwing, nested), std::runtime_error);
    EXPECT_EQ(objectIds(m), before);
    EXPECT_EQ(undoDepth(m), depth);
}

// Crossing strokes joined by a stand-in curve union: a 20 x 20 square that
// reports its joins as the union would.
json squareUnion(Model& m, const json& request) {
    // Everything but a union is passed on with a null. The command is tested first, so 'operation'
    // is only looked up in requests that have one.
    if (request["command"] != "curve_boolean" || request["operation"] != "union") return nullptr;
    // Drawn through the model directly, so the rectangle is a real object that the later steps can
    // fill, yet it does not appear among the recorded requests.
    json r = m.command(json::parse(R"({"command": "rectangle", "corner": [-10, -10], "opposite": [10, 10]})"));
    json reply{{"ok", true}, {"command", "curve_boolean"}, {"ids", {r["id"]}}};
    // The counts are only reported when rounding was asked for. The stroke must therefore cope
    // with a reply that has neither of them, as happens for sharp joins.
    if (request.contains("round")) {
        reply["rounded"] = 3;
        reply["left_sharp"] = 1;
    }
    return reply;
}

TEST(CurveStrokes, CrossingStrokesAreJoinedBeforeFilling) {
    Model m;
    const std::string a = draw(m, R"({"command": "line", "from": [-5, 0], "to": [5, 0]})");
    const std::string b = draw(m, R"({"command": "line", "from": [0, -5], "to": [0, 5]})");
    // The strokes taper from 1 to 2, so without a 'round' of its own the request uses 1 / 4 =
    // 0.25. An explicit 0 is a choice and must not be replaced by that default.
    const struct {
        json extra;
        double round;
        bool noted;
    } cases[] = {
        {json::object(), 0.25, true},  // a quarter of the narrower width
        {{{"round", 0.4}}, 0.4, true},
        {{{"round", 0}}, 0, false},     // sharp joins: none rounded, none noted
    };
    for (const auto& c : cases) {
        // The three cases share one model and each leaves a solid in it, so the state to compare
        // with is taken afresh each time.
        const std::set<std::string> before = objectIds(m);
        const std::size_t depth = undoDepth(m);
        Recorder recorder;
        recorder.answer = squareUnion;
        json request{{"command", "stroke"}, {"ids", {a, b}}, {"start_width", 1}, {"end_width", 2}, {"thickness", 1}};
        request.update(c.extra);
        const json r = strokeWith(m, recorder, request);
        ASSERT_EQ(r["ok"], true) << r.dump();
        const std::vector<json> unions = recorder.named("curve_boolean");
        ASSERT_EQ(unions.size(), 1u);  // open lines: no holes to cut
        const json& u = unions[0];
        EXPECT_EQ(u["operation"], "union");
        EXPECT_EQ(u["keep"], true);
        EXPECT_EQ(u["ids"].size(), 2u);
        // For sharp joins the radius is left out of the union request altogether and not sent as
        // 0, though the reply of the stroke still reports a round of 0.
        if (c.round > 0)
            EXPECT_EQ(u["round"], c.round);
        else
            EXPECT_FALSE(u.contains("round"));
        EXPECT_EQ(r["round"], c.round);
        EXPECT_EQ(r["joins_rounded"], c.noted ? 3 : 0);
        // The union says that one join stayed sharp, and the stroke turns this into a note with
        // the radius it tried. With nothing left sharp there is no note at all.
        if (c.noted)
            EXPECT_EQ(r["note"], "1 join(s) too tight to round at " + curves::fmt2(c.round) + " mm: left sharp");
        else
            EXPECT_FALSE(r.contains("note"));
        // One solid from the square; outlines, square and faces all gone.
        ASSERT_EQ(r["ids"].size(), 1u);
        const Solid s = measured(m, r["id"]);
        // The area of the 20 by 20 square times the thickness of 1. Two crossing strokes could
        // never come to 400, so the solid must have been made from the union's result and not from
        // the outlines.
        EXPECT_NEAR(s.volume, 400, 1e-6);
        std::set<std::string> after = before;
        after.insert(r["id"].get<std::string>());
        EXPECT_EQ(objectIds(m), after);
        EXPECT_EQ(undoDepth(m), depth + 1);
    }
}

TEST(CurveStrokes, RingHolesAreCutByTheOtherStrokes) {
    // A ring crossed by a bar: the ring's inner loop minus the bar becomes
    // the holes; a difference that comes out empty drops the hole, any other
    // failure keeps the whole inner loop as the hole.
    const struct {
        const char* difference;  // "cut", or the error text of a failed difference
        std::size_t holes;       // outlines given to the face beside the union's
        // True when the ring's own inner loop is handed to the face. The count of holes alone
        // would not show whether a hole is that loop or a piece made by the difference.
        bool innerKept;
    } cases[] = {
        {"cut", 2, false},
        {"the result is empty (the curves do not overlap)", 0, false},
        {"the curves are not all in one plane", 1, true},
    };
    for (const auto& c : cases) {
        Model m;
        const std::string ring = draw(m, R"({"command": "circle", "center": [0, 0], "radius": 6})");
        const std::string bar = draw(m, R"({"command": "line", "from": [-9, 0], "to": [9, 0]})");
        Recorder recorder;
        // Declared outside the answer function, which fills it by reference, so the ids live on
        // after each call.
        std::vector<std::string> pieces;
        recorder.answer = [&](Model& model, const json& request) -> json {
            if (request["command"] != "curve_boolean") return nullptr;
            if (request["operation"] == "union") return squareUnion(model, request);
            // A failed difference is not a failure of the stroke. The answer's text decides what
            // happens to the hole, so these strings have to match the wording the command looks
            // for.
            if (std::string(c.difference) != "cut") return json{{"ok", false}, {"error", c.difference}};
            // Two half discs standing in for the hole cut by the bar.
            for (const char* half : {R"({"command": "rectangle", "corner": [-4, 1], "opposite": [4, 4]})",
                                     R"({"command": "rectangle", "corner": [-4, -4], "opposite": [4, -1]})"})
                pieces.push_back(model.command(json::parse(half))["id"].get<std::string>());
            return json{{"ok", true}, {"ids", pieces}};
        };
        const json r = strokeWith(m, recorder,
                                  json{{"command", "stroke"}, {"ids", {ring, bar}}, {"width", 2}, {"thickness", 1}});
        ASSERT_EQ(r["ok"], true) << c.difference << " " << r.dump();
        const std::vector<json> booleans = recorder.named("curve_boolean");
        // One difference for the ring's only inner loop and one union for the outlines. The
        // difference is made first, which is why it is read at index 0.
        ASSERT_EQ(booleans.size(), 2u);
        const json& cut = booleans[0];
        EXPECT_EQ(cut["operation"], "difference");
        // A quarter of the width of 2, the same rule as for the joins of the union, so the corners
        // of the holes match those outside.
        EXPECT_EQ(cut["round"], 0.5);
        EXPECT_EQ(cut["round_corners"], "outside");
        EXPECT_EQ(cut["keep"], true);
        ASSERT_EQ(cut["ids"].size(), 2u);  // the inner loop, then the bar's outline
        const std::vector<json> faces = recorder.named("planar_surface");
        ASSERT_EQ(faces.size(), 1u);
        // One outline from the union plus the holes: three curves when the hole was cut in two,
        // one when it vanished and two when the inner loop stayed whole.
        EXPECT_EQ(faces[0]["ids"].size(), 1 + c.holes) << c.difference;
        const bool innerGiven =
            std::find(faces[0]["ids"].begin(), faces[0]["ids"].end(), cut["ids"][0]) != faces[0]["ids"].end();
        EXPECT_EQ(innerGiven, c.innerKept) << c.difference;
        // The square with its holes: 400 less 2 x 24 for the cut halves, less
        // the disc of radius 5 when the inner loop stays whole.
        const double area = 400 - (c.holes == 2 ? 48 : 0) - (c.innerKept ? kPi * 25 : 0);
        ASSERT_EQ(r["ids"].size(), 1u);
        EXPECT_NEAR(measured(m, r["id"]).volume, area, 0.05) << c.difference;
        EXPECT_EQ(objectIds(m).size(), 3u) << c.difference;  // the ring, the bar, the solid
    }
}

// With the real curve union: two crossing strokes tapering from 1 to 2.
TEST(CurveStrokes, CrossingStrokesOfTwoWidthsMakeOneSolid) {
    Model m;
    // Sent without arguments, so the reply is expected to be an error either way. Only its text
    // matters: it tells a command that is not built from one that merely lacks its input.
    const json probe = run(m, R"({"command": "curve_boolean"})");
    if (probe.value("error", std::string()).find("not built yet") != std::string::npos)
        GTEST_SKIP() << "the curve union is not built in this tree";
    const std::string a = draw(m, R"({"command": "line", "from": [-5, 0], "to": [5, 0]})");
    const std::string b = draw(m, R"({"command": "line", "from": [0, -5], "to": [0, 5]})");
    const std::size_t depth = undoDepth(m);
    const json r =
        run(m, json{{"command", "stroke"}, {"ids", {a, b}}, {"start_width", 1}, {"end_width", 2}, {"thickness", 1}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["round"], 0.25);
    // Only that some joins were rounded is checked, since how the real union counts them is its
    // own affair. The radius of 0.25 again comes from the narrower width of 1.
    EXPECT_GT(r["joins_rounded"].get<int>(), 0);
    ASSERT_EQ(r["ids"].size(), 1u);
    const Solid s = measured(m, r["id"]);
    EXPECT_TRUE(s.closed && s.valid);
    // With the real union there are more helper curves on the way, and none of them may stay: only
    // the two lines and the solid are left, in one added undo step.
    EXPECT_EQ(objectIds(m), (std::set<std::string>{a, b, r["id"].get<std::string>()}));
    EXPECT_EQ(undoDepth(m), depth + 1);
}

}  // namespace
}  // namespace gw
