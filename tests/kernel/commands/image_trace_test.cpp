// Pictures traced into curves, and traced loops made fair: names, holes,
// placement, refusals, corners kept sharp, straight runs pulled straight.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/commands/image_smooth.h"
#include "kernel/commands/image_trace.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "tests/kernel/commands/commands_env.h"
#include "tests/kernel/regions/drawn_pictures.h"

namespace gw {
namespace {

using nlohmann::json;

// A dark ring 300 pixels across with a 180-pixel hole: traced 15 mm wide it
// is a ring 15 mm across with a 9 mm hole.
const std::string& ringPicture() {
    // The lambda runs on the first call only, so the picture is drawn and saved once and every
    // later call gets the same path. Tests therefore share the file and must not write to it; the
    // naming test works on a copy.
    static const std::string path = [] {
        const std::string p = drawn::tmpPath("trace_ring.png");
        drawn::Picture picture(600, 500);
        picture.ring(300, 250, 150, 90);
        picture.save(p);
        return p;
    }();
    return path;
}

// A dark square 400 pixels on a side.
const std::string& squarePicture() {
    // Drawn once and shared, like the ring. The square fills 400 of the 600 pixels, and a
    // requested width of 10 applies to the traced square, not the whole image, so one pixel comes
    // to 0.025 mm.
    static const std::string path = [] {
        const std::string p = drawn::tmpPath("trace_square.png");
        drawn::Picture picture(600, 600);
        picture.box(100, 100, 500, 500);
        picture.save(p);
        return p;
    }();
    return path;
}

// The reference points at geometry held by the object in m, so it is good only while the model
// lives and keeps that object.
const Curve& curveOf(Model& m, const json& id) {
    const ModelObject* object = m.component(id.get<std::string>());
    EXPECT_NE(object, nullptr);
    const Curve* curve = Curve::cast(object->geometry.get());
    EXPECT_NE(curve, nullptr);
    return *curve;
}

// Asks through the public history command, so a test can compare the depth before and after a
// command and see how many undo steps it left.
std::size_t undoDepth(Model& m) { return m.command(json{{"command", "history"}})["undo_depth"]; }

// Points round a regular polygon of radius r, starting at angle 0.
std::vector<Point2> polygon(int count, double r) {
    // The first point is not repeated at the end; the closing side is implied, as in the other
    // loops handed to smoothLoop. With 4 and 5 the points are (5, 0), (0, 5), (-5, 0) and (0, -5),
    // with sides of about 7.07.
    std::vector<Point2> loop;
    for (int i = 0; i < count; ++i) {
        const double a = 2 * std::numbers::pi * i / count;
        loop.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return loop;
}

// The farthest any point of the curve strays from the sides of [0, 10]².
double offSquare(const Curve& curve) {
    // Here the first corner is repeated, so that the side from (0, 10) back to (0, 0) counts too.
    // The measure runs one way, from curve to square: a curve covering just part of the outline
    // would also score near 0, which is why the test using it checks the length as well.
    const std::vector<Point2> corners = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    double worst = 0;
    for (const crv::Sample& s : crv::sample(curve, 1e-4, 8))
        worst = std::max(worst, crv::distanceToPolygon(corners, {s.point.x, s.point.y}));
    return worst;
}

// Counts turns sharper than 30 degrees. A kink where the closed curve starts and ends is reported
// through the flag and not in the list, so it is added by hand: a square whose seam sits on a
// corner gives 3 + 1 = 4.
int cornerCount(const Curve& curve) {
    bool seam = false;
    const std::size_t inner = crv::kinks(curve, 30 * std::numbers::pi / 180, &seam).size();
    return int(inner) + (seam ? 1 : 0);
}

TEST(ImageTrace, NamesHolesAndOneUndoStep) {
    const std::filesystem::path folder = std::filesystem::path(drawn::tmpPath("art"));
    std::filesystem::create_directories(folder);
    const std::string leaf = (folder / "oak.leaf.png").string();
    // The extra dot in the name shows that only the last extension is dropped. Overwriting is
    // needed because a copy left by an earlier run would otherwise make copy_file throw.
    std::filesystem::copy_file(ringPicture(), leaf, std::filesystem::copy_options::overwrite_existing);

    struct Case {
        json extra;
        std::string outline, hole;
    };
    // Without a name the curves take the file's stem and the hole gets a suffix; a given name goes
    // to both curves unchanged. The smooth row shows that fitting does not alter the naming.
    const std::vector<Case> cases = {
        {json::object(), "traced oak.leaf", "traced oak.leaf (hole)"},
        {{{"name", "band"}}, "band", "band"},
        {{{"smooth", true}}, "traced oak.leaf", "traced oak.leaf (hole)"},
    };
    for (const Case& c : cases) {
        // A fresh model for each case keeps the undo depth and the objects of one case out of the
        // next.
        Model m;
        const std::size_t depth = undoDepth(m);
        json request = {{"command", "trace_image"}, {"path", leaf}, {"width", 15}};
        request.update(c.extra);
        const json answer = m.command(request);
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        ASSERT_EQ(answer["ids"].size(), 2u) << c.extra.dump();
        // The outline comes first in the ids and the hole second; the single id repeats the
        // outline's. The name checks below rely on this order.
        EXPECT_EQ(answer["id"], answer["ids"][0]);
        EXPECT_EQ(answer["holes"], 1);
        EXPECT_EQ(answer["image"], json::array({600, 500}));
        EXPECT_NEAR(answer["width"].get<double>(), 15, 1e-3);
        EXPECT_EQ(answer.contains("smooth_deviation"), c.extra.contains("smooth")) << c.extra.dump();
        EXPECT_EQ(m.component(answer["ids"][0].get<std::string>())->attributes.name, c.outline);
        EXPECT_EQ(m.component(answer["ids"][1].get<std::string>())->attributes.name, c.hole);
        EXPECT_TRUE(curveOf(m, answer["ids"][0]).isClosed());
        // Two curves were added, yet the depth grows by one, so a single undo takes back the whole
        // trace.
        EXPECT_EQ(undoDepth(m), depth + 1);
    }
}

TEST(ImageTrace, SmoothRingMeasuresAsDrawn) {
    Model m;
    const json answer =
        m.command(json{{"command", "trace_image"}, {"path", ringPicture()}, {"width", 15}, {"smooth", true}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    ASSERT_EQ(answer["ids"].size(), 2u);
    const Curve& outer = curveOf(m, answer["ids"][0]);
    const Curve& inner = curveOf(m, answer["ids"][1]);
    ASSERT_NE(NurbsCurve::cast(&outer), nullptr) << "a fair curve, not the traced polyline";
    // The expected lengths are the circumferences pi x 15 = 47.12 and pi x 9 = 28.27, each allowed
    // one percent.
    EXPECT_NEAR(crv::length(outer), 47.12, 0.01 * 47.12);
    EXPECT_NEAR(crv::length(inner), 28.27, 0.01 * 28.27);
    EXPECT_EQ(cornerCount(outer), 0);
    EXPECT_EQ(cornerCount(inner), 0);
    const double deviation = answer["smooth_deviation"].get<double>();
    // A deviation above 0 shows that a fit took place, since loops left as polylines report
    // exactly 0. With 300 pixels over 15 mm a pixel is about 0.05 mm, so the upper bound comes to
    // about 0.125 mm; the 0.05 floor matters only for pixels finer than 0.02 mm.
    EXPECT_GT(deviation, 0);
    EXPECT_LE(deviation, std::max(2.5 * answer["pixel_mm"].get<double>(), 0.05) + 5e-4);
}

TEST(ImageTrace, PlacedOnTheGivenPlaneAndLayer) {
    Model m;
    ASSERT_TRUE(m.command(json{{"command", "layer_add"}, {"name", "Art"}})["ok"].get<bool>());
    const json answer = m.command(json{{"command", "trace_image"},
                                       {"path", squarePicture()},
                                       {"width", 10},
                                       {"at", {100, 0, 5}},
                                       {"plane", {{"x", {0, 1, 0}}, {"y", {0, 0, 1}}}},
                                       {"layer", "Art"}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    ASSERT_EQ(answer["ids"].size(), 1u);
    EXPECT_EQ(answer["holes"], 0);
    const ModelObject* made = m.component(answer["id"].get<std::string>());
    EXPECT_EQ(made->attributes.layerIndex, m.layerIndex(json("Art")));
    // The traced square, centred on the origin, stands in the YZ plane at x 100.
    const BoundingBox box = made->geometry->boundingBox();
    // The picture's x runs along world Y and its y along world Z, so nothing leaves the plane and
    // x must match to 1e-9. The other sides come from pixels and may be off by 0.05, which is two
    // pixels at this scale.
    EXPECT_NEAR(box.min.x, 100, 1e-9);
    EXPECT_NEAR(box.max.x, 100, 1e-9);
    EXPECT_NEAR(box.min.y, -5, 0.05);
    EXPECT_NEAR(box.max.y, 5, 0.05);
    EXPECT_NEAR(box.min.z, 0, 0.05);
    EXPECT_NEAR(box.max.z, 10, 0.05);
}

TEST(ImageTrace, RefusalsChangeNothing) {
    Model m;
    struct Case {
        json args;
        std::string error;
    };
    // Each row has one thing wrong and expects the exact message. The huge crop values do not fit
    // an int, and the message shows them limited to -1000000000. The unknown layer's text is taken
    // from the model itself, so the row follows any rewording there.
    const std::vector<Case> cases = {
        {json::object(), "missing 'path' (the image file)"},
        {{{"path", squarePicture()}, {"width", 10}, {"threshold", 1e20}}, "threshold must be between 0 and 255"},
        {{{"path", squarePicture()}, {"width", 10}, {"crop", {-1e20, -1e20, 2, 2}}},
         "the crop [-1000000000, -1000000000, 2, 2] is outside the 600 x 600 pixel image"},
        {{{"path", squarePicture()}, {"width", 10}, {"at", "here"}}, "at must be [x, y] or [x, y, z]"},
        {{{"path", squarePicture()}, {"width", 10}, {"plane", {{"x", {1, 0, 0}}, {"y", {2, 0, 0}}}}},
         "plane axes must not be parallel"},
        {{{"path", squarePicture()}, {"width", 10}, {"layer", "Nowhere"}}, m.noLayer(json("Nowhere"))},
    };
    const std::size_t depth = undoDepth(m);
    for (const Case& c : cases) {
        json request = c.args;
        request["command"] = "trace_image";
        const json answer = m.command(request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << c.args.dump();
        EXPECT_EQ(answer.value("error", ""), c.error) << c.args.dump();
    }
    // Checked after all the refusals have run on the same model, so a stray object or undo step
    // left by any one of them shows here.
    EXPECT_TRUE(m.allObjectIds(true).empty());
    EXPECT_EQ(undoDepth(m), depth);

    // A crop reaching past the picture, however far, keeps the whole picture.
    const json whole = m.command(json{
        {"command", "trace_image"}, {"path", squarePicture()}, {"width", 10}, {"crop", {0, 0, 1e20, 1e20}}});
    ASSERT_TRUE(whole["ok"].get<bool>()) << whole.dump();
    EXPECT_EQ(whole["ids"].size(), 1u);
}

// A traced region handed straight to the step that adds its curves.
json addTraced(Model& m, const json& args, const Loops2& loops, bool smooth) {
    // Fills in the trace result by hand, so that loops no picture would readily give can reach the
    // step that adds curves.
    ImageTraceOptions options;
    options.smooth = smooth;
    ImageTraceResult traced;
    traced.region.paths = loops;
    traced.pixel_mm = 0.01;
    traced.warnings = {"1 smaller piece(s) apart from the main one were left out"};
    const std::string name = "trace_image";
    imaging::ImageRun run{m, name, args};
    try {
        return imaging::addTracedCurves(run, options, traced);
    } catch (const cmd::CommandError& e) {
        // The step is called directly here, so the helper itself undoes a partial change and turns
        // the exception into an answer. That answer holds the error alone, without an ok field, so
        // callers read ok with a default.
        m.rollback();
        return json{{"error", e.what()}};
    }
}

TEST(ImageTrace, NoLoopsNoCurves) {
    Model m;
    EXPECT_EQ(addTraced(m, json::object(), {}, true), json({{"error", "the trace gave no curves"}}));
    EXPECT_TRUE(m.allObjectIds(true).empty());
    EXPECT_EQ(undoDepth(m), 0u);
}

// A loop too small to fit (7 working points) is added as the traced
// polyline even when smooth; with nothing fitted the deviation is 0.
TEST(ImageTrace, UnfittableLoopsStayPolylines) {
    Model m;
    const json answer = addTraced(m, json::object(), {{{0, 0}, {2, 0}, {3, 1}, {3, 3}, {1, 4}, {0, 3}, {-1, 1}}}, true);
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    const Curve& curve = curveOf(m, answer["id"]);
    const PolylineCurve* polyline = PolylineCurve::cast(&curve);
    ASSERT_NE(polyline, nullptr);
    // Seven traced points plus the first one repeated to close the polyline make 8.
    EXPECT_EQ(polyline->points.size(), 8u);
    EXPECT_TRUE(polyline->isClosed());
    EXPECT_EQ(answer["smooth_deviation"], 0.0);
    // The warning placed in the trace result must come through to the answer unchanged.
    EXPECT_EQ(answer["warnings"], json::array({"1 smaller piece(s) apart from the main one were left out"}));
}

TEST(ImageTrace, StraightSquareKeepsFourSharpCorners) {
    Model m;
    const json answer = m.command(
        json{{"command", "trace_image"}, {"path", squarePicture()}, {"width", 10}, {"smooth", true}, {"straight", 0.05}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const Curve& square = curveOf(m, answer["id"]);
    // The 0.05 passed as straight is two pixels of 0.025 mm. The corners must survive smoothing,
    // and four sides of 10 give the length of 40 checked next.
    EXPECT_EQ(cornerCount(square), 4);
    EXPECT_NEAR(crv::length(square), 40, 0.2);
}

// --- the smoothing itself ---

TEST(SmoothLoop, TooFewWorkingPointsGiveNoCurve) {
    struct Case {
        std::vector<Point2> loop;
        double straight;
        bool curve;
    };
    // Without straightening (-1) the loop's own points count, and 8 is the fewest that give a
    // curve. With it the split edges count: sides of 7.07 give about 141 steps each, while the
    // square of radius 0.04 has sides of 0.057, about one step each, and stays below 8.
    const std::vector<Case> cases = {
        {polygon(7, 5), -1, false},
        {polygon(8, 5), -1, true},
        // Straightening splits the edges into 0.05 mm steps: 4 points are plenty.
        {polygon(4, 5), 0.05, true},
        {polygon(4, 0.04), 0.05, false},
    };
    for (const Case& c : cases) {
        double deviation = -1;
        const auto curve = smoothLoop(c.loop, 0.05, deviation, 0, c.straight);
        EXPECT_EQ(curve != nullptr, c.curve) << c.loop.size() << " points, straight " << c.straight;
        if (curve) EXPECT_TRUE(curve->isClosed());
    }
}

TEST(SmoothLoop, ExactSquareKeepsCornersAndStraightSides) {
    const std::vector<Point2> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    double deviation = -1;
    const auto curve = smoothLoop(square, 0.05, deviation, 0, 0.05);
    ASSERT_NE(curve, nullptr);
    EXPECT_TRUE(curve->isClosed());
    EXPECT_EQ(cornerCount(*curve), 4);
    // Closeness and length work together: the first keeps the curve on the sides, the second makes
    // sure that it goes round all of them once.
    EXPECT_LE(offSquare(*curve), 0.02);
    EXPECT_LE(deviation, 0.02);
    EXPECT_NEAR(crv::length(*curve), 40, 0.05);
}

TEST(SmoothLoop, CircleIsOneClosedFitWithoutCorners) {
    // A circle of radius 5 as a traced loop: 0.1 mm pixel steps.
    std::vector<Point2> loop;
    for (int i = 0; i < 400; ++i) {
        const double a = 2 * std::numbers::pi * i / 400;
        loop.push_back({std::round(50 * std::cos(a)) / 10, std::round(50 * std::sin(a)) / 10});
    }
    // Points on the circle lie 0.079 apart, closer than the 0.1 grid, so neighbours can round to
    // the same place: i = 2 and i = 3 both give (5, 0.2). unique drops such repeats inside the
    // list but cannot compare the last point with the first, hence the next line.
    loop.erase(std::unique(loop.begin(), loop.end()), loop.end());
    if (loop.front() == loop.back()) loop.pop_back();
    // Both values of fair are run with the same tolerance, as max(fair, 0.25) is 0.25 either way,
    // so only the fairing differs.
    for (double fair : {0.0, 0.2}) {
        double deviation = -1;
        const auto curve = smoothLoop(loop, std::max(fair, 0.25), deviation, fair, -1);
        ASSERT_NE(curve, nullptr) << fair;
        const NurbsCurve* nurbs = NurbsCurve::cast(curve.get());
        ASSERT_NE(nurbs, nullptr);
        EXPECT_TRUE(nurbs->isClosed());
        EXPECT_GE(nurbs->cvCount(), 8);
        EXPECT_LE(nurbs->cvCount(), 400 + 3);
        EXPECT_EQ(cornerCount(*curve), 0) << fair;
        EXPECT_LE(deviation, 0.25) << fair;
        EXPECT_NEAR(crv::length(*curve), 2 * std::numbers::pi * 5, 0.01 * 2 * std::numbers::pi * 5);
    }
}

TEST(StraightRun, LinesPassBowsAndShortRangesFail) {
    // 41 points over 4 mm, offset by a shape of the given height.
    auto run = [](double bow, double wiggle) {
        std::vector<Point2> p;
        std::vector<double> s;
        for (int k = 0; k <= 40; ++k) {
            // The factor 4f(1 - f) is 0 at both ends and 1 in the middle, so bow is the height at
            // x = 2. The wiggle changes sign from point to point.
            const double x = 0.1 * k, f = x / 4;
            p.push_back({x, bow * 4 * f * (1 - f) + ((k % 2) ? wiggle : -wiggle)});
            // Running length along the points, starting at 0. It reads p.back(), so the point must
            // be pushed first.
            s.push_back(k == 0 ? 0 : s.back() + distance(p[std::size_t(k - 1)], p.back()));
        }
        return std::make_pair(p, s);
    };
    struct Case {
        double bow, wiggle;
        int first, last;
        double tolerance, minLength;
        bool straight;
    };
    // The bow of 0.04 and the wiggle of 0.02 both stay within 0.05 of a line, yet only the wiggle
    // passes: noise that swaps sides is accepted, a steady drift to one side is not. The
    // three-point row sets the least length to 0, so that its refusal rests on the count of points
    // alone.
    const std::vector<Case> cases = {
        {0, 0, 0, 40, 0.05, 1.2, true},
        {0, 0.02, 0, 40, 0.05, 1.2, true},   // pixel noise within the tolerance
        {0.04, 0, 0, 40, 0.05, 1.2, false},  // every point within 0.05 of a line, but bowed
        {0.3, 0, 0, 40, 0.05, 1.2, false},   // far off any line
        {0, 0, 0, 2, 0.05, 0, false},        // three points are no run
        {0, 0, 0, 10, 0.05, 1.2, false},     // 1 mm is shorter than asked
    };
    for (const Case& c : cases) {
        const auto [p, s] = run(c.bow, c.wiggle);
        Point2 a, b;
        EXPECT_EQ(straightRun(p, s, c.first, c.last, c.tolerance, c.minLength, a, b), c.straight)
            << "bow " << c.bow << " wiggle " << c.wiggle << " last " << c.last;
        if (c.straight) {
            EXPECT_LT(a.x, b.x) << "a lies on the side of the first point";
            // The noise mirrors itself about the middle point, so it does not tilt a fitted line,
            // and the ends land on 0 and 4 in the noisy row too.
            EXPECT_NEAR(a.x, 0, 1e-6);
            EXPECT_NEAR(b.x, 4, 1e-6);
        }
    }
}

TEST(SnapStraight, NoisySidesArePulledOntoTheirLines) {
    // An L: 3 mm along x then 3 mm up, 0.05 mm apart, with 0.015 mm noise.
    std::vector<Point2> q;
    for (int k = 0; k <= 60; ++k) q.push_back({0.05 * k, (k % 2) ? 0.015 : -0.015});
    // Starts at 1 because q[60], the end of the first side, is already the corner. That makes 61 +
    // 60 = 121 points.
    for (int k = 1; k <= 60; ++k) q.push_back({3 + ((k % 2) ? 0.015 : -0.015), 0.05 * k});
    std::vector<uint8_t> flags;
    // Moves the points of q in place and fills one flag per point, nonzero where the point was
    // pulled onto a line.
    snapStraight(q, 0.05, flags);
    ASSERT_EQ(flags.size(), q.size());
    int flagged = 0;
    for (std::size_t k = 0; k < q.size(); ++k) {
        if (!flags[k]) continue;
        ++flagged;
        // Distance to the nearer of the two ideal lines, y = 0 and x = 3, so the loop need not
        // know which side a point belongs to.
        const double off = std::min(std::fabs(q[k].y), std::fabs(q[k].x - 3));
        EXPECT_LE(off, 0.005) << k;  // the noise was 0.015
    }
    // Without this count the loop above would pass even if nothing had been flagged. The two ends
    // of the open run must stay unflagged.
    EXPECT_GT(flagged, 100);
    EXPECT_FALSE(flags.front());
    EXPECT_FALSE(flags.back());
    // The two sides meet at a sharp corner.
    EXPECT_NEAR(q[60].x, 3, 0.01);
    // The corner point started at y = -0.015, outside this limit, so the check holds only if
    // snapping moved it.
    EXPECT_NEAR(q[60].y, 0, 0.01);
}

}  // namespace
}  // namespace gw
