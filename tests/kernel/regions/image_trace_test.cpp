// The tracer on pictures drawn here: what it keeps, what it says, and where
// the outline lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "kernel/regions/image_trace.h"
#include "kernel/regions/region_islands.h"
#include "tests/kernel/regions/drawn_pictures.h"

namespace {

using gw::ImageTraceResult;
using nlohmann::json;

// Sets the path last, so it replaces one already in the options. The options are expected to
// parse, while a failure of the tracing itself stays in the result's `error`. Tests therefore
// assert on that before they measure the region.
ImageTraceResult trace(const std::string& path, json options) {
    options["path"] = path;
    gw::ImageTraceOptions o;
    const std::string message = gw::imageTraceOptions(options, o);
    EXPECT_EQ(message, "");
    return gw::traceImage(o);
}

// A dark ring 300 pixels across with a 180-pixel hole on a white sheet.
const std::string& ringPicture() {
    // The static initialiser draws and writes the file on the first call only. Later callers in
    // the process share it, so a test must not save over this path.
    static const std::string path = [] {
        const std::string p = drawn::tmpPath("ring.png");
        drawn::Picture picture(600, 500);
        picture.ring(300, 250, 150, 90);
        picture.save(p);
        return p;
    }();
    return path;
}

// 1600 x 1600 is enlarged once (up 1), so pixel counts stay exact.
const std::string& piecesPicture() {
    // Drawn once, like the ring. The boxes are 400, 100 and 3 pixels wide, so a width of 40 mm for
    // the largest makes a pixel 0.1 mm.
    static const std::string path = [] {
        const std::string p = drawn::tmpPath("pieces.png");
        drawn::Picture picture(1600, 1600);
        picture.box(200, 200, 600, 600);
        picture.box(1000, 1000, 1100, 1100);
        picture.box(1400, 200, 1403, 203);  // below min_hole: neither kept nor counted
        picture.save(p);
        return p;
    }();
    return path;
}

TEST(ImageTrace, DarkRingOnWhiteTracesToOneIslandWithItsHole) {
    const ImageTraceResult r = trace(ringPicture(), {{"width", 20}});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.pieces, 1);
    EXPECT_EQ(r.holes, 1);
    EXPECT_EQ(r.upscale, 4);  // 600 x 500: the root of 20 is 4.47
    EXPECT_EQ(r.background, "#ffffff");
    EXPECT_EQ(r.image_width, 600);
    EXPECT_EQ(r.image_height, 500);
    EXPECT_NEAR(r.width, 20, 1e-3);
    // The width fixes the scale and is held tightly. The height only follows from the traced
    // outline, so it gets a wider tolerance.
    EXPECT_NEAR(r.height, 20, 0.05);
    double minX, minY, maxX, maxY;
    // With no origin given, the traced piece is centred on (0, 0) although the ring sits at pixel
    // (300, 250).
    r.region.bounds(minX, minY, maxX, maxY);
    EXPECT_NEAR((minX + maxX) / 2, 0, 1e-3);
    EXPECT_NEAR((minY + maxY) / 2, 0, 0.05);
    // The drawn ring: outer radius 10 mm, inner 6 mm.
    const double drawnArea = std::numbers::pi * (100 - 36);
    EXPECT_NEAR(r.region.area(), drawnArea, 0.01 * drawnArea);
    // The scale is per pixel of the original picture, not of the enlarged one: 20 mm over 300
    // pixels is about 0.0667.
    EXPECT_NEAR(r.pixel_mm, 20.0 / 300, 1e-3);
    // White comes first because it covers most of the sheet: the ring takes about 45,000 of the
    // 300,000 pixels.
    ASSERT_FALSE(r.palette.empty());
    EXPECT_EQ(r.palette[0]["color"], "#ffffff");

    // The hole can be closed in two ways: `fill` drops it outright, and a `min_hole` above its
    // area of 36 pi mm² treats it as too small to keep.
    const ImageTraceResult filled = trace(ringPicture(), {{"width", 20}, {"fill", true}});
    EXPECT_EQ(filled.holes, 0);
    const ImageTraceResult bigHoles = trace(ringPicture(), {{"width", 20}, {"min_hole", 120}});
    EXPECT_EQ(bigHoles.holes, 0);  // the hole is 113 mm²
}

TEST(ImageTrace, PiecesKeptAndReported) {
    // At 0.1 mm a pixel the second box measures 10 x 10 mm, hence the 100.0. The count of 1 shows
    // that the 3-pixel box is not reported.
    const std::string warning =
        "1 smaller piece(s) apart from the main one were left out (the largest 100.0 mm²): erase a chain or "
        "background clutter, or use pieces: all";
    const ImageTraceResult largest = trace(piecesPicture(), {{"width", 40}});
    ASSERT_EQ(largest.error, "");
    EXPECT_EQ(largest.upscale, 1);
    EXPECT_EQ(largest.pieces, 1);
    EXPECT_EQ(largest.warnings, std::vector<std::string>{warning});

    const ImageTraceResult all = trace(piecesPicture(), {{"width", 40}, {"pieces", "all"}});
    ASSERT_EQ(all.error, "");
    // Two and not three: asking for all pieces still leaves out the 3-pixel box.
    EXPECT_EQ(all.pieces, 2);
    EXPECT_TRUE(all.warnings.empty());
}

TEST(ImageTrace, FailuresSayWhy) {
    const std::string speck = drawn::tmpPath("speck.png");
    {
        drawn::Picture picture(1600, 1600);
        picture.box(800, 800, 803, 803);
        picture.save(speck);
    }
    const std::string flat = drawn::tmpPath("flat.png");
    {
        drawn::Picture picture(50, 50);
        // One colour fills the whole sheet. When the background is detected, everything matches it
        // and no metal is left; when it is forced to light, everything counts as metal. The table
        // below uses both outcomes.
        picture.box(0, 0, 50, 50, 0xc8, 0xa0, 0x60);
        picture.save(flat);
    }
    struct Case {
        std::string path;
        json options;
        std::string error;
    };
    // The seed [12.7, 40.2] is cut to whole pixels in its message and lies inside the picture but
    // outside the crop. The seed at 1e30 is clamped to 2000000000, which still fits an int32_t. At
    // 1e5 mm a pixel the 300-pixel ring would be 3e7 mm wide, past the 1000000 mm bound. In the
    // last row the seed lies on the band, 140 pixels from the centre, and a 3 mm bridge at 1e-9 mm
    // a pixel spans 3e9 pixels, more than an int32_t holds.
    const std::vector<Case> cases = {
        {speck, {{"width", 20}}, "the traced outline is empty (the piece is too small at this width?)"},
        {ringPicture(), {{"width", 20}, {"crop", {0, 0, 3, 100}}},
         "the crop [0, 0, 3, 100] is outside the 600 x 500 pixel image"},
        {ringPicture(), {{"width", 20}, {"crop", {100, 100, 500, 400}}, {"seed", {12.7, 40.2}}},
         "seed [12, 40] is outside the picture (or crop)"},
        {ringPicture(), {{"width", 20}, {"seed", {1e30, -1e30}}},
         "seed [2000000000, -2000000000] is outside the picture (or crop)"},
        {flat, {{"width", 20}},
         "no metal found: the whole picture matches the background (#c8a060); lower the threshold or set "
         "background"},
        {flat, {{"width", 20}, {"background", "light"}},
         "almost the whole picture counts as metal, so the background could not be told apart (#ffffff); "
         "crop to the piece, set background, or raise the threshold"},
        // A scale so fine that the piece is nothing, with a gap radius and
        // growth past the picture: an answer, not an overflow.
        {ringPicture(), {{"pixel_mm", 1e-9}, {"mend", {300, 250, 1e12}}},
         "the traced outline is empty (the piece is too small at this width?)"},
        // A scale that carries the piece past the model's bound names the
        // keys that set it, not a piece too small to trace.
        {ringPicture(), {{"pixel_mm", 1e300}},
         "'width', 'height' or 'pixel_mm' must keep the traced piece within 1000000 mm"},
        {ringPicture(), {{"pixel_mm", 1e5}},
         "'width', 'height' or 'pixel_mm' must keep the traced piece within 1000000 mm"},
        {ringPicture(), {{"width", 1e300}},
         "'width', 'height' or 'pixel_mm' must keep the traced piece within 1000000 mm"},
        {ringPicture(), {{"height", 5e6}},
         "'width', 'height' or 'pixel_mm' must keep the traced piece within 1000000 mm"},
        {ringPicture(), {{"pixel_mm", 1e-9}, {"seed", {300, 110}}, {"bridge", 3}},
         "almost the whole picture counts as metal, so the background could not be told apart (#ffffff); "
         "crop to the piece, set background, or raise the threshold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.dump());
        const ImageTraceResult r = trace(c.path, c.options);
        EXPECT_EQ(r.error, c.error);
        // A failed trace must not hand back a partial outline along with its message.
        EXPECT_TRUE(r.region.empty());
    }
    // The palette is filled in even when tracing fails, so the caller can still see which colours
    // the picture holds.
    const ImageTraceResult flatResult = trace(flat, {{"width", 20}});
    EXPECT_EQ(flatResult.palette, json::parse(R"([{"color": "#c8a060", "share": 1.0}])"));
}

TEST(ImageTrace, UpscaleFollowsTheCropSize) {
    const std::string path = drawn::tmpPath("wide.png");
    drawn::Picture picture(3000, 2000);
    // This box lies inside each crop used below, so the traced width is 10 mm every time and only
    // the enlargement changes.
    picture.box(100, 100, 300, 300);
    picture.save(path);
    // The factors agree with the whole part of the root of 6,000,000 over the pixel count, held at
    // 4. For 1000 x 1000 the root is 2.45, giving 2; for 400 x 400 it is 6.12, giving 4; the full
    // 3000 x 2000 gives 1.
    const std::vector<std::pair<json, int32_t>> cases = {
        {{{"crop", {0, 0, 1000, 1000}}}, 2}, {{{"crop", {0, 0, 400, 400}}}, 4}, {json::object(), 1}};
    for (const auto& [crop, up] : cases) {
        json options = crop;
        options["width"] = 10;
        const ImageTraceResult r = trace(path, options);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.upscale, up);
        EXPECT_NEAR(r.width, 10, 1e-3);
    }
}

TEST(ImageTrace, PixelScaleKeepsThePictureCentreAndUnwrapUnrollsTheBand) {
    const std::string path = drawn::tmpPath("band.png");
    drawn::Picture picture(1600, 1600);
    picture.box(350, 700, 1250, 900);  // 9 mm either side of the centre at 0.02 mm a pixel
    picture.save(path);

    // With only a pixel scale given, the picture's centre becomes zero rather than the piece's:
    // the left edge is (350 - 800) * 0.02 = -9 mm.
    const ImageTraceResult flat = trace(path, {{"pixel_mm", 0.02}});
    ASSERT_EQ(flat.error, "");
    EXPECT_NEAR(flat.pixel_mm, 0.02, 1e-9);
    double minX, minY, maxX, maxY;
    flat.region.bounds(minX, minY, maxX, maxY);
    EXPECT_NEAR(minX, -9, 1e-3);
    EXPECT_NEAR(maxX, 9, 1e-3);

    // Seen from far away, a point at angle a on the band appears at radius * sin(a), and unrolling
    // turns that into the arc radius * a. The edge at 9 mm equals the radius, so its angle is a
    // quarter turn and the flat band reaches 9 * pi / 2 on each side.
    const ImageTraceResult unrolled =
        trace(path, {{"pixel_mm", 0.02}, {"origin", {800, 800}}, {"unwrap", {{"radius", 9}}}});
    ASSERT_EQ(unrolled.error, "");
    unrolled.region.bounds(minX, minY, maxX, maxY);
    EXPECT_NEAR(maxX, 9 * std::numbers::pi / 2, 1e-3);  // 14.14
    EXPECT_NEAR(minX, -9 * std::numbers::pi / 2, 1e-3);
}

TEST(ImageTrace, PaleGoldAgainstWhiteCountsAsMetalByItsTint) {
    const std::string path = drawn::tmpPath("pale.png");
    drawn::Picture picture(300, 300);
    // The colour differs from white by 0, 10 and 35 in its three channels, so brightness alone
    // barely separates it from the sheet.
    picture.box(100, 100, 200, 200, 255, 245, 220);
    picture.save(path);
    const ImageTraceResult r = trace(path, {{"width", 10}, {"background", "light"}});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.pieces, 1);
}

}  // namespace

namespace {

TEST(ImageTrace, MendClosesTheEdgeWhereSomethingHidIt) {
    const std::string path = drawn::tmpPath("slotted.png");
    drawn::Picture picture(800, 800);
    picture.ring(400, 400, 250, 150);
    // The band on the right runs from x = 550 to 650, so a slot from 540 to 660 cuts right through
    // it.
    picture.box(540, 380, 660, 420, 255, 255, 255);  // a slot through the band opens the hole
    picture.save(path);
    const ImageTraceResult open = trace(path, {{"width", 20}});
    ASSERT_EQ(open.error, "");
    // The slot joins the inside of the ring to the outside, so there is one open outline and no
    // hole until the mend closes it.
    EXPECT_EQ(open.holes, 0);
    const ImageTraceResult mended = trace(path, {{"width", 20}, {"mend", {600, 400, 40}}});
    ASSERT_EQ(mended.error, "");
    EXPECT_EQ(mended.holes, 1);
    // Fewer than 3 metal pixels within twice the radius: nothing changes.
    const ImageTraceResult away = trace(path, {{"width", 20}, {"mend", {30, 30, 5}}});
    // The ring's nearest edge is about 273 pixels from (30, 30), far beyond the 10 pixels
    // searched.
    EXPECT_EQ(away.holes, 0);
}

TEST(ImageTrace, SymmetryKeepsWhatOverlapsTheMirrorImage) {
    const std::string path = drawn::tmpPath("tabbed.png");
    drawn::Picture picture(800, 600);
    picture.box(100, 100, 500, 300);
    picture.box(500, 100, 600, 150);  // a tab on one side only
    picture.save(path);
    const ImageTraceResult r = trace(path, {{"pixel_mm", 0.1}, {"symmetric", "x"}});
    ASSERT_EQ(r.error, "");
    double minX, minY, maxX, maxY;
    r.region.bounds(minX, minY, maxX, maxY);
    // Builds the mirror image about the middle of the bounds. If the region is symmetric the two
    // coincide, so the area of their exclusive-or is close to zero.
    const gw::Region mirrored = gw::regionFromPaths(
        [&] {
            // Works on a copy, because the original region is still needed for the comparison.
            gw::Loops2 loops = r.region.paths;
            for (gw::Loop2& loop : loops) {
                for (gw::Point2& p : loop) p.x = minX + maxX - p.x;
                // Mirroring flips the direction of each loop. Reversing the points restores it, so
                // outlines and holes keep their roles.
                std::reverse(loop.begin(), loop.end());
            }
            return loops;
        }(),
        false);
    EXPECT_LT(gw::xorRegions(r.region, mirrored).area(), 0.01 * r.region.area());
    // The centroid lies at 315 pixels: the tab's rows keep 100 to 530, the
    // body's other rows 130 to 500.
    EXPECT_NEAR(maxX - minX, 43, 0.2);
    // The kept rows make 43 x 5 + 37 x 15 = 770 mm², less than the 800 mm² of the body alone:
    // symmetry trims the body too, not just the tab.
    EXPECT_LT(r.region.area(), 40 * 20);
    EXPECT_NEAR(maxY - minY, 20, 0.1);
}

TEST(ImageTrace, CleanTakesOffDrawnLinesButNotThePiece) {
    const std::string path = drawn::tmpPath("leader.png");
    drawn::Picture picture(800, 600);
    // An inner radius of 0 gives a disc 400 pixels across, which is 20 mm at 0.05 mm a pixel.
    picture.ring(300, 300, 200, 0);
    // Starts inside the disc, whose edge is at x = 500, so the line and the disc form one
    // connected piece.
    picture.box(480, 299, 800, 301);  // a leader line 0.1 mm wide running off the picture
    picture.save(path);
    const ImageTraceResult drawnAsIs = trace(path, {{"pixel_mm", 0.05}});
    ASSERT_EQ(drawnAsIs.error, "");
    // The line stretches the piece from x = 100 to 800, and 700 pixels make 35 mm.
    EXPECT_NEAR(drawnAsIs.width, 35, 0.2);
    // The limit of 0.2 mm is wider than the 0.1 mm line but far below the disc's 20 mm, so only
    // the line goes.
    const ImageTraceResult cleaned = trace(path, {{"pixel_mm", 0.05}, {"clean", 0.2}});
    ASSERT_EQ(cleaned.error, "");
    EXPECT_GE(cleaned.cleaned, 1);
    EXPECT_NEAR(cleaned.width, 20, 0.1);
    EXPECT_NEAR(cleaned.region.area(), std::numbers::pi * 100, 0.01 * std::numbers::pi * 100);
}

}  // namespace

namespace {

TEST(ImageTrace, GoldOnAGridMatIsFoundByItsColour) {
    const std::string path = drawn::tmpPath("mat.png");
    drawn::Picture picture(600, 500, 128);
    for (int32_t x = 0; x < 600; x += 20) picture.box(x, 0, x + 2, 500, 100, 100, 100);
    for (int32_t y = 0; y < 500; y += 20) picture.box(0, y, 600, y + 2, 100, 100, 100);
    picture.ring(300, 250, 150, 90);
    for (int32_t y = 0; y < 500; ++y)  // recolour the ring gold
        for (int32_t x = 0; x < 600; ++x) {
            uint8_t* p = &picture.rgb[3 * (static_cast<std::size_t>(y) * 600 + x)];
            // Mat and lines are 128 and 100, so a red value below 90 occurs only where the ring of
            // grey 30 was painted. Faintly covered edge pixels stay grey.
            if (p[0] < 90) p[0] = 200, p[1] = 160, p[2] = 60;
        }
    picture.save(path);
    const ImageTraceResult r = trace(path, {{"width", 20}});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.background, "grid");
    EXPECT_EQ(r.pieces, 1);
    EXPECT_EQ(r.holes, 1);
}

// A grey disc exactly as far from the metal colour as from an excluded one
// is not metal: the test is strict. The picture is large enough not to be
// enlarged, so its colours stay exact.
TEST(ImageTrace, ExcludedColoursWinTies) {
    const std::string path = drawn::tmpPath("grey_disc.png");
    drawn::Picture picture(1600, 1600);
    picture.ring(800, 800, 400, 0, 100);
    picture.save(path);
    // Grey 100 differs by 10 in the red channel from both 110 and 90, and by nothing in the other
    // two. That exact tie must leave no metal at all.
    const ImageTraceResult tie =
        trace(path, {{"width", 10}, {"color", {110, 100, 100}}, {"exclude_color", {90, 100, 100}}});
    EXPECT_EQ(tie.error,
              "no metal found: the whole picture matches the background (#ffffff); lower the threshold or set "
              "background");
    // Moving the excluded colour to 80 puts it 20 away against 10 for the metal colour, so the
    // same disc is now kept.
    const ImageTraceResult nearer =
        trace(path, {{"width", 10}, {"color", {110, 100, 100}}, {"exclude_color", {80, 100, 100}}});
    ASSERT_EQ(nearer.error, "");
    EXPECT_EQ(nearer.pieces, 1);
}

}  // namespace
