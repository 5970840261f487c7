/*
 * Checks how a picture is split into a piece and its background: how the background and ignore
 * options are parsed, and which mask and threshold cut_out returns. The cut-out tests paint a
 * small Canvas, pass its raw rgb with width and height, and mostly probe mask pixels whose place
 * in the drawing is known. A threshold of std::nullopt lets cut_out choose one, which comes back
 * in the result. The last argument asks for the squared paper treatment, in which ruled lines
 * count as paper.
 */
#include "render/compare_cutout.h"

#include <gtest/gtest.h>

#include "tests/render/picture_fixtures.h"

namespace {

using namespace vorlik_render::compare;
using vorlik_test::Canvas;
using vorlik_test::kGold;
using vorlik_test::kWhite;

TEST(CompareOptions, GridOption) {
    EXPECT_EQ(grid_option(std::nullopt).value(), Background::Auto);
    EXPECT_EQ(grid_option("auto").value(), Background::Auto);
    EXPECT_EQ(grid_option("plain").value(), Background::Plain);
    EXPECT_EQ(grid_option("grid").value(), Background::Grid);
    // Matching is case-sensitive, and the message quotes the refused word as given.
    const auto bad = grid_option("Grid");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "background is auto, plain or grid, not Grid");
}

TEST(CompareOptions, IgnoreOption) {
    const std::string bad = "ignore is [[x, y, width, height], ...] in the picture's pixels";
    struct Case {
        nlohmann::json value;
        std::vector<Rect> rects;  // empty with fails set: refused
        bool fails;
    } cases[] = {
        {nullptr, {}, false},
        {"", {}, false},
        {" ; ", {}, false},
        {"10,20,30,40;0,0,5,5", {{10, 20, 30, 40}, {0, 0, 5, 5}}, false},
        {" 1 , 2 ,3,4 ", {{1, 2, 3, 4}}, false},
        {nlohmann::json::array({1, 2, 3, 4}), {{1, 2, 3, 4}}, false},
        {nlohmann::json::parse("[[1,2,3,4],[5,6,7,8]]"), {{1, 2, 3, 4}, {5, 6, 7, 8}}, false},
        {nlohmann::json::parse("[-5, 2.7, 3, 4]"), {{0, 2, 3, 4}}, false},
        {nlohmann::json::parse("[1e12, 0, 1, 1]"), {{4294967295u, 0, 1, 1}}, false},
        {nlohmann::json::parse("[[1,2,3]]"), {}, true},
        {nlohmann::json::parse("[1,2,3]"), {}, true},
        {nlohmann::json::parse("[1,2,\"x\",4]"), {}, true},
        {nlohmann::json::parse("[[1,2,3,4], 5]"), {}, true},
        {"1,2,3", {}, true},
        {"1,2,x,4", {}, true},
        {"1,2,nan,4", {}, true},
        {true, {}, true},
        {7, {}, true},
        {nlohmann::json::object(), {}, true},
    };
    for (const auto& c : cases) {
        // Numbers are fitted into 32-bit pixels, not refused: -5 becomes 0, 2.7 becomes 2 and 1e12
        // becomes 4294967295. A flat list of four counts as one rectangle, while a wrong count or
        // a non-number refuses the whole option.
        const auto got = ignore_option(&c.value);
        if (c.fails) {
            ASSERT_FALSE(got.ok()) << c.value.dump();
            EXPECT_EQ(got.error().message, bad);
        } else {
            ASSERT_TRUE(got.ok()) << c.value.dump();
            EXPECT_EQ(got.value(), c.rects) << c.value.dump();
        }
    }
    // A null pointer, unlike the JSON null in the table, stands for an option that was not given;
    // both yield no rectangles.
    EXPECT_TRUE(ignore_option(nullptr).value().empty());
}

TEST(CutOut, GoldPieceOnWhiteWithAnnotationsAndShadow) {
    Canvas c(240, 180, kWhite);
    c.rect(80, 60, 80, 50, kGold);
    c.disc(120, 85, 12, {200, 20, 20});                 // a large red stone set in the piece
    // The arrow ends at the piece's lower left corner, so distance from the piece alone cannot
    // tell it apart.
    c.line(10, 170, 80, 110, 3, {220, 30, 30});          // a red arrow pointing at it
    c.line(230, 10, 200, 40, 3, {30, 60, 220});          // a blue dimension line
    // The piece ends at column 159 and the shadow starts at 165, so five columns of white part
    // them.
    c.rect(165, 70, 40, 45, {205, 205, 205});            // a flat grey shadow beside it
    c.disc(100, 70, 5, {150, 150, 152});                 // a grey stone inside the piece
    const CutOut out = cut_out(c.rgb, 240, 180, std::nullopt, false);
    const Mask& m = out.mask;
    EXPECT_TRUE(m.at(90, 65));
    EXPECT_TRUE(m.at(120, 85)) << "the red stone is part of the piece";
    EXPECT_TRUE(m.at(100, 70)) << "the grey stone touches the piece, not the background";
    EXPECT_FALSE(m.at(30, 153)) << "the arrow is an annotation";
    EXPECT_FALSE(m.at(215, 25)) << "the blue line is an annotation";
    EXPECT_FALSE(m.at(190, 100)) << "the grey shadow is background";
    EXPECT_LE(out.threshold, 20) << "white paper: a small automatic threshold";
}

TEST(CutOut, ThresholdZeroTakesEveryDifferingPixel) {
    Canvas c(60, 40, {200, 200, 200});
    c.rect(20, 10, 4, 4, {205, 200, 194});  // too faint for the automatic threshold, too coloured for a shadow
    EXPECT_FALSE(cut_out(c.rgb, 60, 40, std::nullopt, false).mask.at(21, 11));
    // Zero is a real threshold and must not be read as unset. The patch differs from the paper by
    // at most 6 in a channel, which the chosen threshold ignores and zero accepts.
    const CutOut out = cut_out(c.rgb, 60, 40, uint8_t(0), false);
    EXPECT_EQ(out.threshold, 0);
    EXPECT_TRUE(out.mask.at(21, 11));
}

TEST(CutOut, DarkBorderPictures) {
    Canvas c(80, 60, {20, 20, 25});
    c.rect(30, 20, 20, 20, {230, 200, 120});
    const CutOut out = cut_out(c.rgb, 80, 60, std::nullopt, false);
    EXPECT_TRUE(out.mask.at(40, 30));
    EXPECT_FALSE(out.mask.at(5, 5));
    // Filling of thin holes is off by default here because the border is not white.
    EXPECT_EQ(default_thin_amount(c.rgb, 80, 60, false), 0);
}

Canvas squaredPaper() {
    Canvas c(200, 160, {245, 245, 245});
    for (int x = 0; x < 200; x += 10) c.rect(x, 0, 1, 160, {200, 200, 200});
    for (int y = 0; y < 160; y += 10) c.rect(0, y, 200, 1, {200, 200, 200});
    c.rect(60, 40, 70, 60, {230, 190, 40});
    return c;
}

TEST(CutOut, SquaredPaper) {
    Canvas c = squaredPaper();
    EXPECT_TRUE(looks_like_grid(c.rgb, 200, 160));
    Canvas plain(200, 160, kWhite);
    plain.rect(60, 40, 70, 60, kGold);
    EXPECT_FALSE(looks_like_grid(plain.rgb, 200, 160)) << "no lines cross the border";
    c.line(0, 145, 200, 145, 3, {60, 60, 60});  // a dark line thinner than five pixels
    const CutOut out = cut_out(c.rgb, 200, 160, std::nullopt, true);
    EXPECT_EQ(out.threshold, 24);
    EXPECT_TRUE(out.mask.at(90, 70));
    // Two ruled lines cross at (20, 20), so this probes the darkest part of the bare grid.
    EXPECT_FALSE(out.mask.at(20, 20)) << "grid lines are paper";
    EXPECT_FALSE(out.mask.at(100, 145)) << "thin dark lines are opened away";
}

TEST(CutOut, TinyPicturesGiveAMask) {
    Canvas one(1, 1, kGold);
    // Only the size is pinned: a single pixel is all border, with no background around it to
    // compare with.
    EXPECT_EQ(cut_out(one.rgb, 1, 1, std::nullopt, false).mask.bits.size(), 1u);
    Canvas row(9, 1, kWhite);
    EXPECT_EQ(cut_out(row.rgb, 9, 1, std::nullopt, true).mask.count(), 0u);
}

}  // namespace
