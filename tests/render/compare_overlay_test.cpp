/*
 * Checks the overlay of model curves on a reference picture: overlay_curves fetches points from
 * the model and projects them to a view, overlay compares them with the piece and draws a PNG, and
 * overlay_json reads the arguments and joins the two. Closed curves are scored as outlines by area
 * and edge distance, open ones as lines by their points. Most tests share a frame picture at 0.1
 * mm a pixel, so expected numbers can be worked out from its pixel coordinates. A fake model
 * supplies curves and records the commands it gets, and one test runs against the engine's own
 * model.
 */
#include "render/compare_overlay.h"

#include <chrono>
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/image.h"
#include "engine/model.h"
#include "tests/render/picture_fixtures.h"

namespace {

using namespace vorlik_render::compare;
using nlohmann::json;
using vorlik_test::Canvas;

// A stand-in model: "list" answers the objects given, "curve_points" the
// points stored per id; every command sent is kept.
struct FakeModel {
    json objects = json::array();
    std::map<std::string, json> replies;
    // Kept in the order of arrival; tests clear it before a call to see just that call's commands.
    std::vector<json> sent;

    ModelCommand commands() {
        // The lambda holds a bare pointer to this object, so the FakeModel has to outlive the
        // function it hands out.
        return [this](const json& c) {
            sent.push_back(c);
            if (c["command"] == "list") return json{{"ok", true}, {"objects", objects}};
            const auto it = replies.find(c["id"].get<std::string>());
            // An id without a stored reply answers with an error, so a test notices when a curve
            // that should be left out is asked for.
            return it != replies.end() ? it->second : json{{"ok", false}, {"error", "no such object"}};
        };
    }
    void curve(const std::string& id, json points, bool closed) {
        // The listing and the reply are filled together, so a curve added here can be found both
        // through the list and by its id.
        objects.push_back({{"id", id}, {"type", "curve"}, {"hidden", false}});
        replies[id] = {{"ok", true}, {"points", std::move(points)}, {"closed", closed}};
    }
};

std::string picture(const std::string& name, const Canvas& c) {
    const std::string p = vorlik_test::scratch_dir("overlay") + "/" + name + ".png";
    vorlik_test::write_png(p, c);
    return p;
}

// 200 x 200 pixels: a gold square frame, outside 40..160, its opening 80..120.
const std::string& framePicture() {
    static const std::string path = [] {
        Canvas c(200, 200, vorlik_test::kWhite);
        c.rect(40, 40, 120, 120, vorlik_test::kGold).rect(80, 80, 40, 40, vorlik_test::kWhite);
        return picture("frame", c);
    }();
    return path;
}

// At 0.1 mm a pixel with the model's origin at the picture's bottom-left,
// a picture pixel (px, py) is the view point (px / 10, (200 - py) / 10).
OverlayOptions atTenthMm() {
    OverlayOptions o;
    // The picture's y runs down and the view's y runs up, so the origin at pixel (0, 200) puts
    // view (5, 10) at pixel (50, 100).
    o.mm_per_px = 0.1;
    o.origin_x = 0;
    o.origin_y = 200;
    return o;
}

OverlayCurve square(double x0, double y0, double x1, double y1) {
    // Takes corners in picture pixels and converts them to view millimetres, the inverse of the
    // mapping atTenthMm sets up. The result is only right together with those options.
    return {{{x0 / 10, (200 - y0) / 10}, {x1 / 10, (200 - y0) / 10}, {x1 / 10, (200 - y1) / 10},
             {x0 / 10, (200 - y1) / 10}},
            true};
}

Comparison overlaid(const std::string& path, const OverlayOptions& o, const std::vector<OverlayCurve>& curves) {
    auto r = overlay(path, o, curves);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    // A failure has already been recorded by EXPECT_TRUE; the empty Comparison lets the test go on
    // without reading the value of a failed result.
    return r.ok() ? std::move(r.value()) : Comparison{};
}

std::pair<uint32_t, uint32_t> pngSize(const std::vector<uint8_t>& png) {
    auto be = [&](std::size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    // In a PNG the 8-byte signature and the 8 bytes of chunk length and type come before the IHDR
    // data, so the big-endian width and height sit at offsets 16 and 20. Shorter data yields 0 x 0
    // and is not read.
    return png.size() < 24 ? std::pair<uint32_t, uint32_t>{0, 0} : std::pair{be(16), be(20)};
}

TEST(Overlay, GridFollowsTheWorkAreasLongSide) {
    const std::string large = picture("large", Canvas(4000, 3000, vorlik_test::kWhite));
    const std::string small = picture("small", Canvas(300, 300, vorlik_test::kWhite));
    struct Case {
        std::string path;
        std::optional<Rect> crop;
        double mmPerImagePx;  // mm_per_px 0.01 times the cell size in pixels
        uint32_t u, v;
    } cases[] = {
        {large, std::nullopt, 0.04, 1000, 750},
        {small, Rect{100, 100, 100, 100}, 0.002, 500, 500},
        {small, Rect{0, 0, 300, 7}, 0.003, 1000, 23},
    };
    const OverlayCurve line{{{0, 0}, {1, 1}}, false};
    for (const Case& c : cases) {
        OverlayOptions o;
        o.mm_per_px = 0.01;
        o.crop = c.crop;
        const Comparison r = overlaid(c.path, o, {line});
        // The long side gets five cells a pixel, up to 1000 cells. 4000 pixels give 1000 cells of
        // 4 pixels, 100 give 500 cells of 0.2, and 300 stop at 1000 cells of 0.3. In the last case
        // the short side is 7 / 0.3 = 23.3, rounded to 23.
        EXPECT_DOUBLE_EQ(r.result["mm_per_image_px"].get<double>(), c.mmPerImagePx) << c.u;
        EXPECT_EQ(pngSize(r.png), std::pair(c.u, c.v));
    }
}

TEST(Overlay, NestedOutlinesAlternateBetweenHoleAndSolid) {
    const OverlayCurve outer = square(40, 40, 160, 160), opening = square(80, 80, 120, 120);
    // The opening is passed before the outer square on purpose: nesting has to come from the
    // geometry, not from the order of the curves.
    const Comparison two = overlaid(framePicture(), atTenthMm(), {opening, outer});
    EXPECT_GE(two.result["overlap"].get<double>(), 0.97);
    EXPECT_EQ(two.result["outline_only_pct"], 0.0);
    EXPECT_EQ(two.result["picture_only_pct"], 0.0);
    // Each outline is scored over all the area it encloses, with no holes taken out. The outer one
    // holds 14400 pixels, 12800 of them metal, which gives 88.9 percent; the opening holds none.
    EXPECT_EQ(two.result["outlines"], json::parse(R"([{"curve": 0, "on_piece_pct": 0.0},
                                                      {"curve": 1, "on_piece_pct": 88.9}])"));
    EXPECT_LE(two.result["outline_to_picture_edge"]["p95_mm"].get<double>(), 0.03);
    EXPECT_LE(two.result["picture_to_outline_edge"]["p95_mm"].get<double>(), 0.03);
    EXPECT_EQ(two.result["note"], "");
    // The 200-pixel picture is drawn 1000 cells wide, so a cell is 0.1 / 5 = 0.02 mm.
    EXPECT_DOUBLE_EQ(two.result["mm_per_image_px"].get<double>(), 0.02);
    EXPECT_DOUBLE_EQ(two.result["edge_tolerance_mm"].get<double>(), 0.1);  // 5 cells

    // An island inside the opening is solid again, and the picture has no
    // metal there: its 20 x 20 pixels lie clear of the piece's tolerance
    // band, against 12800 pixels of piece.
    const Comparison three = overlaid(framePicture(), atTenthMm(), {outer, opening, square(90, 90, 110, 110)});
    // The percentage is relative to the piece's area, not to the outline's: 400 / 12800 = 3.125
    // percent.
    EXPECT_NEAR(three.result["outline_only_pct"].get<double>(), 400.0 / 128, 0.06);
    EXPECT_EQ(three.result["outlines"][2]["on_piece_pct"], 0.0);
}

TEST(Overlay, LinesReportTheirPointsOnAndOffThePiece) {
    // Points of the frame picture in view mm: the metal spans 4..16 except 8..12.
    struct Case {
        const char* what;
        std::vector<std::array<double, 2>> points;
        double onPiecePct, worstOffMm;
    } cases[] = {
        {"across the opening", {{5, 10}, {10, 10}, {15, 10}}, 66.7, 2},
        {"beside the frame", {{5, 17}, {5, 5}}, 50, 1},
        {"no metal within 3 mm", {{10, 5}, {19.9, 19.9}}, 50, 3},
        {"outside the picture", {{-1, 10}, {25, 10}}, 0, 0},
    };
    for (const Case& c : cases) {
        const Comparison r = overlaid(framePicture(), atTenthMm(), {OverlayCurve{c.points, false}});
        ASSERT_EQ(r.result["lines"].size(), 1u) << c.what;
        EXPECT_EQ(r.result["lines"][0]["on_piece_pct"].get<double>(), c.onPiecePct) << c.what;
        // The middle point at pixel (100, 100) is 20 pixels from metal, hence 2 mm, and (5, 17) is
        // 10 pixels above the frame, hence 1 mm. The point (19.9, 19.9) is about 5.5 mm away, but
        // the search ends at 3 mm and reports that. Points off the picture count neither as on the
        // piece nor as a distance.
        EXPECT_NEAR(r.result["lines"][0]["worst_off_mm"].get<double>(), c.worstOffMm, 0.011) << c.what;
    }
}

TEST(Overlay, OpenLinesAloneAndAPictureWithoutAPiece) {
    const Comparison lines = overlaid(framePicture(), atTenthMm(), {OverlayCurve{{{5, 10}, {15, 10}}, false}});
    EXPECT_EQ(lines.result["outlines"], json::array());
    EXPECT_EQ(lines.result["overlap"], 0.0);
    // With no closed outline there is no edge to measure from or to, so both distances are null
    // rather than 0, which would read as a perfect fit.
    EXPECT_TRUE(lines.result["outline_to_picture_edge"].is_null());
    EXPECT_TRUE(lines.result["picture_to_outline_edge"].is_null());
    EXPECT_EQ(lines.result["note"],
              "no closed outlines: only the centre lines are drawn (stroke them without a thickness to see the "
              "strokes' outlines)");

    const std::string blank = picture("blank", Canvas(200, 200, vorlik_test::kWhite));
    const Comparison empty = overlaid(blank, atTenthMm(), {square(40, 40, 160, 160), OverlayCurve{{{1, 1}}, true}});
    // The outline covers 14400 pixels of bare paper, yet the share is 0: the percentages are
    // relative to the piece, and this picture has none to divide by.
    EXPECT_EQ(empty.result["outline_only_pct"], 0.0);
    EXPECT_EQ(empty.result["picture_only_pct"], 0.0);
    EXPECT_TRUE(empty.result["outline_to_picture_edge"].is_null());
    EXPECT_EQ(empty.result["outlines"], json::parse(R"([{"curve": 0, "on_piece_pct": 0.0}])"))
        << "a closed curve of fewer than three points is no outline";
}

TEST(Overlay, PictureIsFadedTintedAndDrawnOn) {
    const Comparison r = overlaid(framePicture(), atTenthMm(),
                                  {square(20, 20, 100, 180), OverlayCurve{{{10, 1}, {10, 3}}, false}});
    const std::string path = vorlik_test::scratch_dir("overlay") + "/drawn.png";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(r.png.data()), std::streamsize(r.png.size()));
    auto image = vorlik_engine::read_image_rgb(path);
    ASSERT_TRUE(image.ok());
    const auto& px = image.value();
    ASSERT_EQ(px.width, 1000);
    auto at = [&](int x, int y) {
        // Probes use cells of the drawn image, five to a picture pixel, so at(150, 500) looks at
        // pixel (30, 100).
        const std::size_t i = std::size_t(y * px.width + x) * 3;
        return std::array<int, 3>{px.rgb[i], px.rgb[i + 1], px.rgb[i + 2]};
    };
    EXPECT_EQ(at(150, 500), (std::array<int, 3>{245, 158, 158})) << "outline only: white, faded, red";
    EXPECT_EQ(at(10, 10), (std::array<int, 3>{255, 255, 255})) << "white stays white when faded";
    // Cell (750, 500) is pixel (150, 100), which is metal to the right of the square's edge at
    // 100, so only the picture covers it.
    const auto blue = at(750, 500);  // gold (212, 175, 55), faded, blue
    EXPECT_NEAR(blue[0], 157, 1);
    EXPECT_NEAR(blue[1], 174, 1);
    EXPECT_NEAR(blue[2], 197, 1) << "picture only";
    // Cell (100, 300) is pixel (20, 60), on the square's left edge.
    EXPECT_EQ(at(100, 300), (std::array<int, 3>{20, 40, 160})) << "the outline's own colour";
    // The open line starts at view (10, 1), which is pixel (100, 190) and so cell (500, 950).
    EXPECT_EQ(at(500, 950), (std::array<int, 3>{210, 20, 20})) << "an open line's colour";
}

TEST(Overlay, ScalesAndCropsThatCannotWorkAreRefused) {
    const OverlayCurve line{{{5, 10}, {15, 10}}, false};
    // NaN compares false with everything, so a plain test for zero or less would let it through,
    // and infinity would pass as being above 0.
    for (const double scale : {0.0, -1.0, std::nan(""), double(INFINITY)}) {
        OverlayOptions o = atTenthMm();
        o.mm_per_px = scale;
        // The path names no picture, so getting the scale message shows that the scale is checked
        // before the file is opened.
        const auto r = overlay("/no/such/picture.png", o, {line});
        ASSERT_FALSE(r.ok()) << scale;
        EXPECT_EQ(r.error().message, "mm_per_px must be more than 0 (picture_measure gives it)") << scale;
    }
    OverlayOptions o = atTenthMm();
    o.origin_y = INFINITY;
    EXPECT_EQ(overlay(framePicture(), o, {line}).error().message, "origin is [x, y] in the picture's pixels");

    // 4294967295 + 1 wraps to 0 in 32 bits and would pass a 32-bit test.
    for (const Rect crop : {Rect{4294967295u, 0, 1, 10}, Rect{0, 0, 201, 10}, Rect{0, 0, 0, 10}}) {
        // Starting from fresh options also drops the infinite origin set above, which would be
        // refused on its own account.
        o = atTenthMm();
        o.crop = crop;
        // The second crop is one pixel wider than the picture and the third has no width; both get
        // the same message as the one that wraps.
        const auto r = overlay(framePicture(), o, {line});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "crop " + std::to_string(crop.x) + ",0," + std::to_string(crop.width) +
                                         ",10 is outside the 200\xC3\x97" "200 picture");
    }
}

TEST(Overlay, TinyScaleSearchesNoFurtherThanTheGrid) {
    // 3 mm at 1e-12 mm a cell would be 3e12 rings; the grid is 1000 cells.
    const std::string blank = picture("blank-tiny", Canvas(200, 200, vorlik_test::kWhite));
    OverlayOptions o;
    o.mm_per_px = 5e-13;
    o.origin_x = 100;
    o.origin_y = 100;
    const auto start = std::chrono::steady_clock::now();
    // The third point lies 1 / 5e-13 = 2e12 pixels off the picture, far beyond what a 32-bit index
    // holds, so it has to be dropped before it becomes a cell position. The first two land on
    // blank paper.
    const Comparison r = overlaid(blank, o, {OverlayCurve{{{0, 0}, {1e-12, 0}, {1, 1}}, false}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "a bounded search";
    // With no metal anywhere the distance is the 3 mm limit, even though the search ends at the
    // grid's edge long before that.
    EXPECT_EQ(r.result["lines"], json::parse(R"([{"curve": 0, "on_piece_pct": 0.0, "worst_off_mm": 3.0}])"));

    // A point on the frame's far side still finds the metal, at a tiny distance.
    o.origin_x = 20;
    const Comparison near = overlaid(framePicture(), o, {OverlayCurve{{{0, 0}}, false}});
    // The point is at pixel (20, 100), 20 pixels left of the frame. That is 1e-11 mm, which rounds
    // to 0.0, whereas finding nothing would have given 3.0.
    EXPECT_EQ(near.result["lines"][0]["worst_off_mm"], 0.0);
}

TEST(OverlayCurves, ViewsIdsAndReplies) {
    FakeModel m;
    // Only the first two entries survive: an entry needs at least three numbers, and a fourth
    // value is ignored.
    m.curve("a", json::parse("[[1, 2, 3], [4, 5, 6, 7], [1, 2], \"x\", [1, \"y\", 3]]"), false);
    m.curve("b", json::parse("[[0, 0, 0], [1, 0, 0], [0, 1, 1]]"), true);
    // Neither this curve nor the brep below has a stored reply, so asking for its points would
    // fail the call.
    m.objects.push_back({{"id", "hidden"}, {"type", "curve"}, {"hidden", true}});
    m.objects.push_back({{"id", "box"}, {"type", "brep"}, {"hidden", false}});

    struct Case {
        const char* view;
        std::array<double, 2> first;  // of curve "a"
    } cases[] = {{"top", {1, 2}}, {"bottom", {1, -2}}, {"front", {1, 3}},
                 {"back", {-1, 3}}, {"left", {-2, 3}}, {"right", {2, 3}}};
    for (const Case& c : cases) {
        m.sent.clear();
        const auto r = overlay_curves(m.commands(), c.view, json());
        ASSERT_TRUE(r.ok()) << c.view;
        ASSERT_EQ(r.value().size(), 2u) << "hidden curves and other objects are left out";
        EXPECT_EQ(r.value()[0].points.size(), 2u) << "points need three numbers";
        // The point (1, 2, 3) keeps x and y from the top and x and z from the front. Opposite
        // views mirror the horizontal axis, except that bottom flips y instead, which gives (1,
        // -2).
        EXPECT_EQ(r.value()[0].points[0], c.first) << c.view;
        EXPECT_FALSE(r.value()[0].closed);
        EXPECT_TRUE(r.value()[1].closed);
        EXPECT_EQ(m.sent.front(), json::parse(R"({"command": "list"})"));
        EXPECT_EQ(m.sent.back(), json::parse(R"({"command": "curve_points", "id": "b", "spacing": 0.05})"));
    }

    m.sent.clear();
    // The number 5 is no id and is skipped without an error, so one curve remains.
    const auto chosen = overlay_curves(m.commands(), "top", json::parse(R"(["b", 5])"));
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen.value().size(), 1u);
    EXPECT_EQ(json(m.sent), json::parse(R"([{"command": "curve_points", "id": "b", "spacing": 0.05}])"))
        << "given ids ask only for those, never for the list";
}

TEST(OverlayCurves, Messages) {
    FakeModel none, failing;
    // These objects carry no hidden flag and are still drawn, so an absent flag means visible.
    failing.objects = json::parse(R"([{"id": "c", "type": "curve"}, {"id": "d", "type": "curve"}])");
    // The error is a number, not text, so it cannot be quoted and the message falls back to "no
    // points".
    failing.replies["c"] = {{"ok", false}, {"error", 7}};
    struct Case {
        FakeModel* model;
        const char* view;
        json ids;
        const char* message;
    } cases[] = {
        {&none, "iso", json(), "view iso: picture_overlay draws straight-on views (top, front, right, back, left, bottom)"},
        {&none, "Top", json(), "view Top: picture_overlay draws straight-on views (top, front, right, back, left, bottom)"},
        {&none, "top", json(),
         "no curves to draw: draw the centre lines (curve_through, line, arc), and stroke them without a thickness "
         "for their outlines"},
        {&none, "top", json::parse("[1, 2]"),
         "no curves to draw: draw the centre lines (curve_through, line, arc), and stroke them without a thickness "
         "for their outlines"},
        {&failing, "top", json(), "curve c: no points"},
        {&failing, "top", json::parse(R"(["d"])"), "curve d: no such object"},
    };
    for (const Case& c : cases) {
        // The first two cases have a wrong view and an empty model, and the view is what gets
        // reported. An id list without a single text is treated as nothing to draw and does not
        // fall back to all curves.
        const auto r = overlay_curves(c.model->commands(), c.view, c.ids);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(OverlayCurves, AskTheEditableModelItself) {
    vorlik_engine::Model model;
    const auto empty = overlay_curves(model, "top", json());
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message.rfind("no curves to draw", 0), 0u) << empty.error().message;

    const auto hidden = model.command(json::parse(R"({"command": "line", "from": [0, 0], "to": [0, 1]})"));
    // Hiding uses the id the model returned for the first line, so that line exists but must not
    // turn up below.
    ASSERT_EQ(model.command(json{{"command", "hide"}, {"ids", {hidden["id"]}}})["ok"], true);
    const json drawn = model.command(json::parse(R"({"command": "line", "from": [0, 0], "to": [1, 0]})"));
    const std::string id = drawn["id"];
    // Read after the last edit, so that any change made by overlay_curves itself shows up in the
    // comparison at the end.
    const uint64_t revision = model.revision();
    const auto curves = overlay_curves(model, "top", json());
    ASSERT_TRUE(curves.ok()) << curves.error().message;
    ASSERT_EQ(curves.value().size(), 1u) << "the hidden line is left out";
    // The line from (0, 0) to (1, 0) seen from the top, sampled every 0.05 mm.
    const OverlayCurve& line = curves.value().front();
    EXPECT_FALSE(line.closed);
    // A length of 1 mm in steps of 0.05 mm makes 20 intervals; the lower bound leaves the exact
    // number of points to the model.
    ASSERT_GE(line.points.size(), 20u);
    for (const auto& p : line.points) {
        EXPECT_NEAR(p[1], 0, 1e-9);
        EXPECT_GE(p[0], -1e-9);
        EXPECT_LE(p[0], 1 + 1e-9);
    }
    EXPECT_EQ(model.revision(), revision) << "the overlay only reads the model";
}

TEST(OverlayJson, ReadsItsArgumentsInOrder) {
    FakeModel m;
    m.curve("a", json::parse("[[5, 10, 0], [10, 10, 0], [15, 10, 0]]"), false);
    const json good = {{"reference", framePicture()}, {"mm_per_px", 0.1}, {"origin", {0, 200}}};
    auto with = [&](json change) {
        json a = good;
        // A null removes the key instead of storing a null, which is how the table expresses an
        // argument that was not given. Both branches are cast to void because the two expressions
        // have different types.
        for (auto& [k, v] : change.items()) v.is_null() ? void(a.erase(k)) : void(a[k] = v);
        return a;
    };
    const std::string scale =
        "mm_per_px and origin [x, y] required: the picture's scale and where the model's origin is in it "
        "(picture_measure)";
    const std::string crop = "crop is [x, y, width, height] in the picture's pixels";
    struct Case {
        json args;
        std::string message;
    } cases[] = {
        {with({{"reference", nullptr}}), "reference required (the path of a picture)"},
        {with({{"reference", 3}}), "reference required (the path of a picture)"},
        {with({{"mm_per_px", nullptr}}), scale},
        {with({{"mm_per_px", "0.1"}}), scale},
        {with({{"origin", "0,200"}}), scale},
        {with({{"origin", {1, 2, 3}}}), "origin is [x, y] in the picture's pixels"},
        {with({{"crop", {10.5, 20, 30, 40}}}), crop},
        {with({{"crop", {10, 20, 30, 4294967296.0}}}), crop},
        {with({{"crop", "10,20,30,40"}}), crop},
        {with({{"crop", {0, 0, 300, 40}}}), "crop 0,0,300,40 is outside the 200\xC3\x97" "200 picture"},
        {with({{"view", "iso"}}),
         "view iso: picture_overlay draws straight-on views (top, front, right, back, left, bottom)"},
        {with({{"ids", {"zz"}}}), "curve zz: no such object"},
        {with({{"mm_per_px", 0}}), "mm_per_px must be more than 0 (picture_measure gives it)"},
    };
    for (const Case& c : cases) {
        // The good arguments would succeed, so each message comes from the one changed key. Crops
        // are read more strictly than by measure_json: 10.5 is refused here, not cut to 10, and so
        // is 4294967296, one past the 32-bit range.
        const auto r = overlay_json(m.commands(), c.args);
        ASSERT_FALSE(r.ok()) << c.args.dump();
        EXPECT_EQ(r.error().message, c.message) << c.args.dump();
    }

    const auto r = overlay_json(m.commands(), with({{"origin", {"x", 200}}, {"crop", {0, 0, 200, 200, -1, "a"}},
                                                     {"threshold", 40.5}, {"ids", {"a", 5}}}));
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The odd values are tolerated: the text in the origin counts as 0, crop entries after the
    // fourth are ignored, and the number among the ids is skipped. The result is therefore that of
    // the plain line across the opening, with two of three points on metal and the middle one 2 mm
    // away.
    EXPECT_EQ(r.value().result["lines"], json::parse(R"([{"curve": 0, "on_piece_pct": 66.7, "worst_off_mm": 2.0}])"))
        << r.value().result.dump();
}

}  // namespace
