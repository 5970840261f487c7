/*
 * Checks measure_json, which finds the piece in a picture file, settles a scale in millimetres per
 * pixel and reports the piece's box, its rows and columns and chosen distances. Most tests share
 * one generated bar picture and go through measured, which expects success, or refused, which
 * returns the error text. Expected values follow from the drawn pixel sizes times the scale. The
 * message tests also fix which complaint comes first when several would apply, so reordering the
 * checks in measure_json can break them.
 */
#include "render/compare_measure.h"

#include <gtest/gtest.h>

#include "tests/render/picture_fixtures.h"

namespace {

using namespace vorlik_render::compare;
using nlohmann::json;
using vorlik_test::Canvas;

// A gold bar of 200 x 100 pixels at (50, 40) with a ring beside it.
std::string barPicture() {
    // The static is initialised once per process, so the file is written on the first call and
    // later calls reuse its path.
    static const std::string path = [] {
        Canvas c(400, 200, vorlik_test::kWhite);
        c.rect(50, 40, 200, 100, vorlik_test::kGold);
        const std::string p = vorlik_test::scratch_dir("measure") + "/bar.png";
        vorlik_test::write_png(p, c);
        return p;
    }();
    return path;
}

json measured(json args) {
    // The bar picture replaces any picture the caller passed; refused keeps the caller's instead.
    args["picture"] = barPicture();
    auto r = measure_json(args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    // EXPECT_TRUE does not stop the test, so a failure returns null JSON rather than reading the
    // value of a failed result.
    return r.ok() ? r.value() : json{};
}

std::string refused(json args) {
    if (!args.contains("picture")) args["picture"] = barPicture();
    auto r = measure_json(args);
    // An unexpected success returns a marker text, so the caller's comparison fails readably.
    return r.ok() ? std::string("(measured)") : r.error().message;
}

TEST(Measure, ScaleFromThePieceWidth) {
    const json r = measured({{"piece_width", 20}});
    // The piece is 200 pixels wide, so 20 mm / 200 gives 0.1 mm a pixel. The area uses the scale
    // squared: 200 x 100 x 0.01 = 200 square millimetres.
    EXPECT_DOUBLE_EQ(r["mm_per_px"].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(r["piece"]["height_mm"].get<double>(), 10);
    EXPECT_DOUBLE_EQ(r["piece"]["width_mm"].get<double>(), 20);
    EXPECT_DOUBLE_EQ(r["piece"]["area_mm2"].get<double>(), 200);
    EXPECT_EQ(r["piece"]["box_px"], json::parse("[50.0, 40.0, 250.0, 140.0]"));
    EXPECT_EQ(r["background"], "plain");
    ASSERT_EQ(r["rows"].size(), 12u);
    EXPECT_EQ(r["rows"][0]["runs_mm"], json::parse("[[0.0, 20.0]]"));
    // Positions refer to pixel centres and count from the piece's top: (44.5 - 40) x 0.1 = 0.45.
    EXPECT_DOUBLE_EQ(r["rows"][0]["y_mm"].get<double>(), 0.45);  // row 44 of the piece starting at 40
    EXPECT_DOUBLE_EQ(r["columns"][0]["height_mm"].get<double>(), 10);
    EXPECT_TRUE(r["between"].empty());
}

TEST(Measure, ScalePrecedenceAndDistances) {
    // An explicit mm_per_px wins over piece_width, and piece_width wins over piece_height. Alone,
    // the height gives 50 mm / 100 pixels = 0.5.
    EXPECT_DOUBLE_EQ(measured({{"piece_width", 20}, {"mm_per_px", 0.5}})["mm_per_px"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(measured({{"piece_width", 20}, {"piece_height", 50}})["mm_per_px"].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(measured({{"piece_height", 50}})["mm_per_px"].get<double>(), 0.5);
    const json k = measured({{"known", {{"from", {0, 0}}, {"to", {30, 40}}, {"mm", 10}}},
                             {"between", json::parse("[[0, 0, 0, 100], [1, 2, 3], \"x\", [0, 0, \"a\", 3, 4]]")}});
    // The known points are 50 pixels apart (a 30-40-50 triangle), so 10 mm gives 0.2 mm a pixel.
    // The two distances below are then 100 x 0.2 = 20 and 5 x 0.2 = 1.
    EXPECT_DOUBLE_EQ(k["mm_per_px"].get<double>(), 0.2);
    ASSERT_EQ(k["between"].size(), 2u) << "non-numbers are skipped, and [0, 0, 3, 4] remains";
    EXPECT_DOUBLE_EQ(k["between"][0]["mm"].get<double>(), 20);
    EXPECT_DOUBLE_EQ(k["between"][1]["mm"].get<double>(), 1);
    EXPECT_EQ(k["between"][0]["from"], json::parse("[0.0, 0.0]"));
}

TEST(Measure, SamplesAndCropReading) {
    struct Case {
        json samples;
        std::size_t rows;
    } cases[] = {{0, 1}, {1000, 200}, {-3, 12}, {2.5, 12}, {5.0, 5}, {"7", 12}};
    for (const auto& c : cases) {
        const json r = measured({{"mm_per_px", 1}, {"samples", c.samples}});
        // Whole numbers are held between 1 and 200, so 0 gives one row, while negative, fractional
        // and text values fall back to 12. The upper cap ignores the piece's size: 200 rows are
        // reported for a piece 100 pixels high.
        EXPECT_EQ(r["rows"].size(), c.rows) << c.samples.dump();
        EXPECT_EQ(r["columns"].size(), c.rows) << c.samples.dump();
    }
    // The crop [10.7, 20, 300, "x", 200] is (10, 20, 300, 200): it reaches
    // past the 200-pixel picture's bottom, which the message names.
    EXPECT_EQ(refused({{"mm_per_px", 1}, {"crop", json::parse("[10.7, 20, 300, \"x\", 200]")}}),
              "crop 10,20,300,200 is outside the 400\xC3\x97" "200 picture");
    const json cropped = measured({{"mm_per_px", 1}, {"crop", json::parse("[40.9, 30, 300, \"x\", 150]")}});
    // The box stays in whole-picture pixels: the crop starts at (40, 30), yet the corner is still
    // reported as (50, 40).
    EXPECT_EQ(cropped["piece"]["box_px"], json::parse("[50.0, 40.0, 250.0, 140.0]"));
}

TEST(Measure, Messages) {
    const std::string path = barPicture();
    struct Case {
        json args;
        std::string message;
    } cases[] = {
        {json::object(), "picture required (the path of a picture)"},
        {{{"picture", 3}}, "picture required (the path of a picture)"},
        {{{"crop", json::parse("[10, 20, 300]")}}, "crop is [x, y, width, height] in the picture's pixels"},
        {{{"crop", "10,20,30,40"}}, "crop is [x, y, width, height] in the picture's pixels"},
        {{{"known", {{"from", {1, 1}}, {"to", {4, 5}}}}}, "known needs mm"},
        {{{"known", "a text"}}, "known needs mm"},
        {{{"known", {{"from", {1, 2, 3}}, {"to", {4, 5}}, {"mm", 10}}}}, "known is {from: [x, y], to: [x, y], mm}"},
        {{{"known", {{"from", {4, 5}}, {"to", {4, 5}}, {"mm", 10}}}}, "the known distance's two points are the same"},
        {{{"background", "Grid"}}, "background is auto, plain or grid, not Grid"},
        {{{"crop", {0, 0, 0, 10}}, {"mm_per_px", 1}}, "crop 0,0,0,10 is outside the 400\xC3\x97" "200 picture"},
        {{{"crop", {4294967295u, 0, 1, 10}}, {"mm_per_px", 1}},
         "crop 4294967295,0,1,10 is outside the 400\xC3\x97" "200 picture"},
        {json::object(), "give a scale: mm_per_px, piece_width, piece_height or known"},
        {{{"mm_per_px", 0}}, "mm_per_px must be a number above 0"},
        {{{"piece_width", -20}}, "piece_width must be a number above 0"},
        {{{"piece_height", 0.0}}, "piece_height must be a number above 0"},
        {{{"known", {{"from", {0, 0}}, {"to", {4, 5}}, {"mm", -1}}}}, "known mm must be a number above 0"},
    };
    // The first case must run without a picture. The same empty object further down gets one,
    // passes that check and so reaches the request for a scale.
    bool first = true;
    // Each case is copied because the loop adds the picture to its arguments.
    for (auto c : cases) {
        if (!first && !c.args.contains("picture")) c.args["picture"] = path;
        first = false;
        auto r = measure_json(c.args);
        ASSERT_FALSE(r.ok()) << c.args.dump();
        EXPECT_EQ(r.error().message, c.message) << c.args.dump();
    }
    // Only the start of the message is pinned; a find result of 0 means that the text begins with
    // it.
    EXPECT_EQ(refused({{"picture", path + ".missing"}, {"mm_per_px", 1}}).find("cannot read the image"), 0u);
}

TEST(Measure, NothingStandsOutEvenWithoutAScale) {
    Canvas c(50, 40, vorlik_test::kWhite);
    const std::string p = vorlik_test::scratch_dir("measure") + "/blank.png";
    vorlik_test::write_png(p, c);
    auto r = measure_json({{"picture", p}});
    ASSERT_FALSE(r.ok());
    // No scale was given either, so this shows that the search for a piece comes before the demand
    // for a scale.
    EXPECT_EQ(r.error().message, "nothing stands out from the picture's background (try a crop or a threshold)");
}

TEST(Measure, RowsThroughARingAndAGap) {
    Canvas c(300, 200, vorlik_test::kWhite);
    c.disc(100, 100, 60, vorlik_test::kGold).disc(100, 100, 40, vorlik_test::kWhite);
    c.rect(200, 40, 40, 50, vorlik_test::kGold).rect(200, 110, 40, 50, vorlik_test::kGold);
    const std::string p = vorlik_test::scratch_dir("measure") + "/ring.png";
    vorlik_test::write_png(p, c);
    // Zero samples still give one row and one column, and fill_thin 0 turns off the filling of
    // holes.
    auto r = measure_json({{"picture", p}, {"mm_per_px", 1}, {"samples", 0}, {"fill_thin", 0}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    const json row = r.value()["rows"][0];  // through the middle: the ring twice, the gap between the bars
    ASSERT_EQ(row["runs_mm"].size(), 2u);
    // The row at y = 100 crosses the ring at about 40 to 60 and 140 to 160 and passes between the
    // bars. The width adds the two runs, 20 + 20, while the span runs from 40 to 160.
    EXPECT_NEAR(row["width_mm"].get<double>(), 40, 2);
    EXPECT_NEAR(row["span_mm"].get<double>(), 120, 2);
    const json column = r.value()["columns"][0];
    EXPECT_EQ(column["x_mm"].get<double>(), 100.5);  // column 140 of the piece spanning 40 to 240
    const auto [desc, schema] = measure_tool();
    EXPECT_EQ(schema["required"], json::array({"picture"}));
    // The count covers the tool's whole argument list, so adding or removing an argument means
    // updating it.
    EXPECT_EQ(schema["properties"].size(), 11u);
}

}  // namespace
