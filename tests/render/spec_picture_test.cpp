/*
 * Checks the whole measuring path, from a picture file and JSON arguments to the reported sizes,
 * openings, scale and drawing. One synthetic plate is drawn once and shared, so the expected
 * numbers follow from its drawing calls. The helpers add that picture when a test names none, then
 * unwrap either the result or the error message. Further tests cover the scale's precedence, the
 * refusals and the schema of the agent tool.
 */
#include "render/spec_picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/image.h"
#include "tests/render/picture_fixtures.h"

namespace {

using namespace vorlik_render::spec;
using nlohmann::json;
using vorlik_test::Canvas;

// Darker than the plate's face, so that the rims belong to the silhouette but not to the front
// face.
constexpr vorlik_test::Colour kEdgeGold{150, 120, 30};

// A gold plate of 200 x 100 at (50, 40) on white with a darker rim of 3
// pixels, a square hole of 30 (its rim in the plate around it), a round
// hole of radius 15 and a speck of paper of 10 x 10 (under 0.4 % of the
// picture, so metal for the spec).
std::string platePicture() {
    // The static is initialised on the first call only; later calls return the same path without
    // drawing again.
    static const std::string path = [] {
        Canvas c(320, 200, vorlik_test::kWhite);
        // Later shapes paint over earlier ones, so each rim is drawn first and its inside on top.
        // The inner rectangle starts 3 pixels in and is 6 smaller each way, which leaves a rim of
        // 3.
        c.rect(50, 40, 200, 100, kEdgeGold).rect(53, 43, 194, 94, vorlik_test::kGold);
        c.rect(77, 67, 36, 36, kEdgeGold).rect(80, 70, 30, 30, vorlik_test::kWhite);
        c.disc(190, 90, 18, kEdgeGold).disc(190, 90, 15, vorlik_test::kWhite);
        // 100 of the 64000 pixels is 0.16 %, below the share at which paper counts as an opening.
        c.rect(140, 60, 10, 10, vorlik_test::kWhite);
        const std::string p = vorlik_test::scratch_dir("spec") + "/plate.png";
        vorlik_test::write_png(p, c);
        return p;
    }();
    return path;
}

vorlik_engine::Result<Spec> run(json args) {
    // Only an absent key is filled in, so a test can still pass a picture of the wrong type.
    if (!args.contains("picture")) args["picture"] = platePicture();
    return spec_json(args);
}

json measured(json args) {
    auto r = run(std::move(args));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value().result : json{};
}

std::string refused(json args) {
    auto r = run(std::move(args));
    // The marker cannot be mistaken for an error message, so an unexpected success shows up as a
    // plain mismatch.
    return r.ok() ? std::string("(measured)") : r.error().message;
}

TEST(PictureSpec, PlateWithTwoOpenings) {
    const json r = measured({{"piece_width", 20}});
    // Both corners are inside the box: 50 + 200 - 1 = 249 and 40 + 100 - 1 = 139.
    EXPECT_EQ(r["piece_box_px"], json::parse("[50, 40, 249, 139]"));
    EXPECT_EQ(r["piece_px"], json::parse("[200.0, 100.0]"));
    EXPECT_DOUBLE_EQ(r["px_error"].get<double>(), 0.01);
    EXPECT_EQ(r["face_colour"], json::parse("[212.0, 175.0, 55.0]"));
    // 20 mm over 200 pixels is 0.1 mm per pixel, which also turns the height of 100 pixels into 10
    // mm.
    EXPECT_DOUBLE_EQ(r["mm_per_px"].get<double>(), 0.1);
    EXPECT_EQ(r["piece_mm"], json::parse("[20.0, 10.0]"));
    // The rims are metal outside the face, so the face covers less than all the metal and its
    // strokes are thinner.
    EXPECT_LT(r["face_share_of_metal"].get<double>(), 1);
    EXPECT_GT(r["stroke_px"]["silhouette"].get<double>(), r["stroke_px"]["front_face"].get<double>());
    ASSERT_EQ(r["openings"].size(), 2u) << "the speck of paper counts as metal";
    const json& square = r["openings"][0];
    EXPECT_EQ(square["centre_px"], json::parse("[94.5, 84.5]"));
    EXPECT_EQ(square["shape"], "pointed");
    EXPECT_EQ(square["apex_px"], json::parse("[80.0, 70.0]"));
    // The face stops where the hole's rim begins, 3 pixels before the hole: 80 - 3 = 77, and the
    // size grows to 30 + 2 * 3 = 36.
    EXPECT_EQ(square["face_edge"]["apex_px"], json::parse("[77.0, 67.0]")) << "the point on the face's inner edge";
    EXPECT_EQ(square["face_edge"]["size_px"], json::parse("[36, 36]"));
    const json& round = r["openings"][1];
    EXPECT_EQ(round["shape"], "round");
    // The key has to be present and hold null, since looking up a missing key in a const json is
    // undefined.
    EXPECT_TRUE(round["apex_px"].is_null());
    EXPECT_TRUE(round["face_edge"]["apex_px"].is_null());
}

TEST(PictureSpec, CropMovesPointsToWholePictureAndTheDrawingIsTheWorkArea) {
    // The "x" is passed over, leaving 40, 30, 260 and 130 as x, y, width and height.
    auto r = run({{"crop", json::parse("[40, 30, 260, \"x\", 130]")}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    const json& result = r.value().result;
    EXPECT_FALSE(result.contains("mm_per_px"));
    EXPECT_FALSE(result.contains("stroke_mm"));
    // Within the crop the box starts at (10, 10); adding the crop's origin (40, 30) gives the same
    // numbers as without a crop.
    EXPECT_EQ(result["piece_box_px"], json::parse("[50, 40, 249, 139]"));
    EXPECT_EQ(result["openings"][0]["apex_px"], json::parse("[80.0, 70.0]"));

    const std::string png = vorlik_test::scratch_dir("spec") + "/drawn.png";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(png, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.value().png.data()), std::streamsize(r.value().png.size()));
    auto image = vorlik_engine::read_image_rgb(png);
    ASSERT_TRUE(image.ok());
    ASSERT_EQ(image.value().width, 260u);
    ASSERT_EQ(image.value().height, 130u);
    // Takes whole-picture coordinates and subtracts the crop's origin. The point must lie inside
    // the crop, because the unsigned differences would wrap below it.
    const auto at = [&](std::size_t x, std::size_t y) {
        const uint8_t* p = &image.value().rgb[3 * ((y - 30) * 260 + (x - 40))];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(50, 90), (std::array<int, 3>{60, 60, 220})) << "the silhouette's outline";
    EXPECT_EQ(at(53, 90), (std::array<int, 3>{220, 20, 20})) << "the front face's outline";
    // The ring is centred on (77, 67), so a pixel 5 to the right of it lies on its line.
    EXPECT_EQ(at(77 + 5, 67), (std::array<int, 3>{0, 160, 0})) << "the ring round the face edge's point";
}

// The order is mm_per_px, then piece_height, then piece_width. A height of 5 over 100 pixels gives
// 0.05 and a width of 40 over 200 gives 0.2, so the winner shows in the result. A width that is
// text is ignored, not refused.
TEST(PictureSpec, ScalesAndTheirPrecedence) {
    struct Case {
        json args;
        double scale;
    } cases[] = {
        {{{"piece_height", 5}, {"mm_per_px", 0.2}}, 0.2},
        {{{"piece_height", 5}, {"piece_width", 40}}, 0.05},
        {{{"piece_width", 40}}, 0.2},
        {{{"mm_per_px", 0.3}, {"piece_width", "x"}}, 0.3},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(measured(c.args)["mm_per_px"].get<double>(), c.scale) << c.args.dump();
}

TEST(PictureSpec, Refusals) {
    // The UTF-8 multiplication sign, kept apart because a hex escape swallows following hex
    // digits: "\x97200" would be read as one escape.
    const std::string times = "\xC3\x97";
    // The large crops guard the bounds check against 32-bit wrapping: 4294967290 + 100 would
    // become 94 and seem to fit. A negative origin is reported as 0. A bad piece_width is refused
    // even beside a usable mm_per_px, so each value is checked whether or not it would decide the
    // scale.
    struct Case {
        json args;
        std::string message;
    } cases[] = {
        {{{"picture", 3}}, "picture required (the path of a picture)"},
        {{{"crop", json::parse("[10, 20, 30]")}}, "crop is [x, y, width, height] in the picture's pixels"},
        {{{"crop", "10,20,30,40"}}, "crop is [x, y, width, height] in the picture's pixels"},
        {{{"crop", json::parse("[10, 20, 7, 40]")}}, "crop 10,20,7,40 is outside the 320" + times + "200 picture"},
        {{{"crop", json::parse("[-5, 20, 40, 7]")}}, "crop 0,20,40,7 is outside the 320" + times + "200 picture"},
        {{{"crop", json::parse("[4294967295, 0, 1, 10]")}},
         "crop 4294967295,0,1,10 is outside the 320" + times + "200 picture"},
        {{{"crop", json::parse("[4294967290, 0, 100, 100]")}},
         "crop 4294967290,0,100,100 is outside the 320" + times + "200 picture"},
        {{{"crop", json::parse("[0, 0, 40, 30]")}},
         "no piece found: the picture needs a plain background around the piece (crop to one view)"},
        {{{"mm_per_px", 0}}, "mm_per_px must be a number above 0"},
        {{{"piece_width", -2}, {"mm_per_px", 0.1}}, "piece_width must be a number above 0"},
        {{{"piece_height", -1e-300}}, "piece_height must be a number above 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(refused(c.args), c.message) << c.args.dump();
    EXPECT_EQ(refused({{"crop", json::parse("[0, 0, 320, 200]")}}), "(measured)") << "a crop to the picture's edges";
    // Infinity has no form in JSON text, so the options are filled directly; a bare test for above
    // 0 would let it pass.
    SpecOptions infinite;
    infinite.mm_per_px = std::numeric_limits<double>::infinity();
    EXPECT_EQ(spec(platePicture(), infinite).error().message, "mm_per_px must be a number above 0");
}

TEST(PictureSpec, AgentToolSchema) {
    const auto [description, schema] = spec_tool();
    // An rfind limited to position 0 tests for a prefix, leaving the rest of the description free
    // to change.
    EXPECT_EQ(description.rfind("Measure a picture of a flat piece by code before building from it", 0), 0u);
    EXPECT_EQ(schema["required"], json::array({"picture"}));
    EXPECT_EQ(schema["properties"]["crop"]["maxItems"], 4);
    EXPECT_EQ(schema["properties"]["mm_per_px"]["description"], "Or the scale itself.");
}

}  // namespace
