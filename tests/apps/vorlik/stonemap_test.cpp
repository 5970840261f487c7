/*
 * Draws small stone layouts in memory, decodes the PNG that comes back, and compares chosen pixels
 * and the accompanying text with exact expectations. A drawing is a grid with one row per layout
 * and one column per view, so a picture is views times tile wide and layouts times tile high.
 * Further tests turn JSON into stones, and the last group runs the built program on files in a
 * temporary folder and checks its exit status and output. The sample stones sit where the pixel
 * they cover can be worked out by hand from the scale.
 */
#include "apps/vorlik/stonemap.h"

#include <gtest/gtest.h>

// stb_image itself is compiled into the picture loader.
#include <stb/stb_image.h>

#include "tests/apps/vorlik/run_program.h"

namespace vorlik::stonemap {
namespace {

using nlohmann::json;

// Pixels run row by row from the top left, three bytes each. at() checks no bounds, so the
// coordinates must lie inside a decoded picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<int, 3> at(int x, int y) const {
        // In a picture 400 wide, pixel (100, 300) starts at byte (300 * 400 + 100) * 3 = 360300.
        // Widening y first makes the whole product a std::size_t.
        const std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Picture decode(const std::vector<std::uint8_t>& png) {
    Picture pic;
    int channels = 0;
    // The last argument makes stb_image deliver three channels whatever the PNG stores; `channels`
    // receives the file's own count and is not used. A null result leaves rgb empty.
    unsigned char* p = stbi_load_from_memory(png.data(), int(png.size()), &pic.width, &pic.height, &channels, 3);
    if (p) {
        pic.rgb.assign(p, p + std::size_t(pic.width) * pic.height * 3);
        stbi_image_free(p);
    }
    return pic;
}

// Leaving out the normal gives a stone facing straight up, which the top view shows and the side
// views do not.
MapStone stone(double x, double y, double z, double size, std::array<double, 3> normal = {0, 0, 1}) {
    return MapStone{{x, y, z}, normal, size};
}

// Whole sizes are written bare here (1, 2), while the counts per view write the same size as
// "1.0".
const std::string kLegend =
    "colours by size (mm): 0.8 rgb(230,0,230), 0.9 rgb(150,90,255), 1 rgb(0,150,255), 1.1 rgb(0,200,220), "
    "1.2 rgb(0,190,120), 1.3 rgb(150,200,0), 1.4 rgb(255,205,0), 1.5 rgb(255,130,0), 1.6 rgb(240,40,30), "
    "1.8 rgb(150,0,20), 2 rgb(110,60,30), 2.5 rgb(60,60,60)\n";

TEST(StoneMap, EmptyLayoutShowsOnlyTileBorders) {
    auto drawn = draw({{"a.json", {}}}, {"top", "front", "right"}, 520);
    ASSERT_TRUE(drawn.ok()) << drawn.error().message;
    // With no stones the scale comes out as if the layout were 1 mm across: 520 - 24 = 496 pixels
    // for 1 mm. The same 24 pixels come off a 200 pixel tile further down, where 176 / 5 = 35.2.
    EXPECT_EQ(drawn.value().text, "row 1: a.json\n  top: 0 stones {}\n  front: 0 stones {}\n  right: 0 stones {}\n" +
                                      kLegend + "scale: 496.0 px per mm, every tile the same\n");
    const Picture pic = decode(drawn.value().png);
    ASSERT_EQ(pic.width, 1560);
    ASSERT_EQ(pic.height, 520);
    int grey = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            const auto c = pic.at(x, y);
            // A tile has a line along its top and left edges and none at the right or bottom, so
            // the picture's last column and last row are white.
            const bool border = y == 0 || x == 0 || x == 520 || x == 1040;
            const std::array<int, 3> want = border ? std::array<int, 3>{215, 215, 215} : std::array<int, 3>{255, 255, 255};
            EXPECT_EQ(c, want) << x << "," << y;
            grey += border;
            // Stops at the first wrong pixel instead of reporting up to 811200 of them. A mismatch
            // in the text above counts as a failure here too and ends the scan after one pixel.
            if (::testing::Test::HasFailure()) return;
        }
    // The top row gives 1560 pixels, and the three left edges give 519 more each, because their
    // topmost pixel is already in that row.
    EXPECT_EQ(grey, 1560 + 3 * 519);
}

// Sizes outside the table take its nearest end: 3.0 gets the colour of 2.5, and 0.5 gets that of
// 0.8.
TEST(StoneMap, SizesTakeTheNearestColourRow) {
    struct Case {
        double size;
        std::array<int, 3> colour;
    } cases[] = {
        {1.25, {0, 190, 120}},  // halfway between 1.2 and 1.3: the smaller wins
        {1.7, {240, 40, 30}},   // halfway between 1.6 and 1.8
        {3.0, {60, 60, 60}},
        {0.5, {230, 0, 230}},
    };
    for (const Case& c : cases) {
        // A lone stone at the origin lands in the middle of its tile, so pixel (100, 100) of a 200
        // pixel tile carries its colour.
        auto drawn = draw({{"one", {stone(0, 0, 0, c.size)}}}, {"top"}, 200);
        ASSERT_TRUE(drawn.ok());
        EXPECT_EQ(decode(drawn.value().png).at(100, 100), c.colour) << c.size;
    }
}

// The tilted normal has 0.5 along the top direction, which is exactly cos 60, and 0.87 along the
// right one, which is 30 degrees off. So the top view counts just the first stone and the right
// view just the second.
TEST(StoneMap, OnlyStonesFacingTheViewAreShown) {
    // Turned 60 degrees from the top toward the right.
    const std::vector<MapStone> stones = {stone(0, 0, 0, 1), stone(3, 0, 0, 1, {std::sqrt(3.0) / 2, 0, 0.5})};
    auto drawn = draw({{"x", stones}}, {"top", "front", "right"}, 200);
    ASSERT_TRUE(drawn.ok());
    // Exactly 60 degrees off is not shown (the test is strict), and a stone
    // facing up shows in no side view.
    EXPECT_NE(drawn.value().text.find("  top: 1 stones {\"1.0\":1}\n  front: 0 stones {}\n  right: 1 stones {\"1.0\":1}\n"),
              std::string::npos)
        << drawn.value().text;
}

TEST(StoneMap, UnknownViewsFailBeforeDrawing) {
    // View names are matched with their case, and an empty name leaves two spaces in the message.
    // The valid "top" in front does not save the call.
    for (const std::string name : {"Top", ""}) {
        auto drawn = draw({{"x", {stone(0, 0, 0, 1)}}}, {"top", name}, 200);
        ASSERT_FALSE(drawn.ok());
        EXPECT_EQ(drawn.error().message, "no view " + name + " (top, bottom, front, back, right, left)");
    }
}

TEST(StoneMap, ComparedLayoutIsDrawnOnTheFirstLayoutsCentres) {
    // Facing both the top and the front.
    const std::vector<MapStone> first = {stone(-2, 0, 0, 1, {0, -0.6, 0.8}), stone(2, 0, 0, 1, {0, -0.6, 0.8})};
    std::vector<MapStone> shifted = first;
    // The shift runs along x, which is horizontal in both views. Were the second layout centred on
    // itself, its row would look the same as the first and the move would be lost.
    for (MapStone& s : shifted) s.at[0] += 1;
    auto drawn = draw({{"a", first}, {"b", shifted}}, {"top", "front"}, 200);
    ASSERT_TRUE(drawn.ok());
    const Picture pic = decode(drawn.value().png);
    ASSERT_EQ(pic.width, 400);
    ASSERT_EQ(pic.height, 400);
    // E = 5 mm, scale 35.2 px per mm: the left stone's centre is 2 mm left of
    // the tile centre in row 1 and 1 mm left in row 2.
    EXPECT_NE(drawn.value().text.find("scale: 35.2 px per mm"), std::string::npos);
    // The colour of the 1 mm row in the legend.
    const int blue[3] = {0, 150, 255};
    for (int view = 0; view < 2; ++view) {
        const int cx = view * 200 + 100;
        // Row 1 has its centre at y = 100 and row 2 at y = 300. In the first view int(70.4) = 70
        // puts the left stone at x = 30, and after the shift int(35.2) = 35 puts it at x = 65. The
        // moved stone covers about x = 47 to 82, so x = 30 in row 2 must be white.
        EXPECT_EQ(pic.at(cx - int(2 * 35.2), 100), (std::array<int, 3>{blue[0], blue[1], blue[2]}));
        EXPECT_EQ(pic.at(cx - int(1 * 35.2), 300), (std::array<int, 3>{blue[0], blue[1], blue[2]}));
        EXPECT_EQ(pic.at(cx - int(2 * 35.2), 300), (std::array<int, 3>{255, 255, 255}));
    }
}

TEST(StoneMap, TilesThatLeaveNoRoomOrOverflowAreRefused) {
    const std::vector<Layout> one = {{"x", {stone(0, 0, 0, 1)}}};
    // At 24 pixels nothing is left to draw in, and 25, accepted below, leaves one pixel.
    EXPECT_EQ(draw(one, {"top"}, 24).error().message, "--tile 24 is too small (at least 25 pixels)");
    // The limit holds for the whole picture, not for a tile: two views of 9000 are 18000 wide
    // although the height would fit.
    EXPECT_EQ(draw(one, {"top", "front"}, 9000).error().message,
              "--tile 9000 makes the map 18000 x 9000 pixels (at most 16384 a side)");
    // The largest 32-bit value has to be refused and printed in full, neither wrapped nor shown as
    // negative.
    EXPECT_EQ(draw(one, {"top"}, 4294967295u).error().message,
              "--tile 4294967295 makes the map 4294967295 x 4294967295 pixels (at most 16384 a side)");
    EXPECT_TRUE(draw(one, {"top"}, 25).ok());
}

TEST(StoneMap, StonesReadFromPlansListsAndTheModelsReply) {
    // Three spellings give the same stone: an object with `stones`, a bare array, and the names
    // center, axis and width. The unknown member `extra` and the fourth coordinate 9 are ignored.
    const json plan = {{"stones", {{{"at", {1, 2, 3}}, {"normal", {0, 1, 0}}, {"size", 1.3}, {"extra", 1}}}}};
    // json::array keeps the outer level an array; a plain brace list becomes an object when its
    // elements are pairs that start with a string.
    const json bare = json::array({{{"at", {1, 2, 3, 9}}, {"normal", {0, 1, 0}}, {"size", 1.3}}});
    const json model = {{"stones", {{{"center", {1, 2, 3}}, {"axis", {0, 1, 0}}, {"width", 1.3}}}}};
    for (const json& value : {plan, bare, model}) {
        const auto stones = from_json(value);
        ASSERT_EQ(stones.size(), 1u) << value;
        EXPECT_EQ(stones[0].at, (std::array<double, 3>{1, 2, 3}));
        EXPECT_EQ(stones[0].normal, (std::array<double, 3>{0, 1, 0}));
        EXPECT_EQ(stones[0].size, 1.3);
    }
    // Unusable entries are dropped one by one without failing the rest. In the third, a `size` of
    // the wrong type is not replaced by the valid `width` beside it.
    const json skipped = json::array({
        {{"at", {1, 2}}, {"size", 1}},                     // too few coordinates
        {{"at", {1, 2, "3"}}, {"size", 1}},                // not a number
        {{"at", {0, 0, 0}}, {"size", "1"}, {"width", 1}},  // a size that is not a number
        {{"at", {0, 0, 0}}},                               // no size at all
        {{"center", {0, 0, 0}}, {"width", 2}},             // kept, facing up
    });
    const auto stones = from_json(skipped);
    ASSERT_EQ(stones.size(), 1u);
    EXPECT_EQ(stones[0].normal, (std::array<double, 3>{0, 0, 1}));
    EXPECT_TRUE(from_json(json{{"stones", 3}}).empty());
}

// Runs the built program in a fresh folder, which is removed with everything the run wrote.
class StoneMapCommand : public ::testing::Test {
protected:
    void SetUp() override { dir_ = vorlik_test::makeTempFolder("stonemap"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    vorlik_test::Outcome run(std::vector<std::string> words) {
        words.insert(words.begin(), "stone-map");
        return vorlik_test::runProgram(VORLIK_EXE, words, dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(StoneMapCommand, PrintsTheTextThenThePath) {
    const auto plan = (dir_ / "plan.JSON").string();
    vorlik_test::writeFile(plan, R"({"stones":[{"at":[0,0,0],"size":1.1}]})");
    const auto out = (dir_ / "map.png").string();
    // Spaces around view names, a plus sign before the tile size and the upper-case extension of
    // the plan are accepted. Two views of 200 pixels give the 400 x 200 picture checked below.
    const auto o = run({plan, "--views", " top ,front", "--tile", "+200", "-o", out});
    ASSERT_EQ(o.status, 0) << o.err;
    // rfind with position 0 tests for a prefix, so the legend and scale that follow are left open.
    EXPECT_EQ(o.out.rfind("row 1: " + plan + "\n  top: 1 stones {\"1.1\":1}\n  front: 0 stones {}\n", 0), 0u) << o.out;
    EXPECT_EQ(o.out.substr(o.out.size() - out.size() - 1), out + "\n");
    const std::string png = vorlik_test::slurp(out);
    const Picture pic = decode(std::vector<std::uint8_t>(png.begin(), png.end()));
    EXPECT_EQ(pic.width, 400);
    EXPECT_EQ(pic.height, 200);
}

TEST_F(StoneMapCommand, FailuresEndWithTheirMessages) {
    const auto plan = (dir_ / "plan.json").string();
    vorlik_test::writeFile(plan, R"({"stones":[]})");
    const auto broken = (dir_ / "broken.json").string();
    vorlik_test::writeFile(broken, "{");
    const auto nothing = (dir_ / "missing.json").string();

    // The empty item between the commas is kept as a view name and refused, not skipped.
    auto o = run({plan, "--views", "top,,front"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "no view  (top, bottom, front, back, right, left)\n");
    o = run({nothing});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, nothing + ": No such file or directory\n");
    o = run({broken});
    EXPECT_EQ(o.status, 1);
    // Just the path in front is compared, as the rest of the message comes from the JSON parser.
    EXPECT_EQ(o.err.rfind(broken + ": ", 0), 0u) << o.err;
    o = run({plan, "--tile", "10", "-o", (dir_ / "x.png").string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "--tile 10 is too small (at least 25 pixels)\n");
    // A refused tile size must not leave a picture behind.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.png"));
}

TEST_F(StoneMapCommand, AModelFileDrawsTheStonesItHolds) {
    // A model file is read through the editable model's stones command.
    const auto batch = (dir_ / "place.json").string();
    // The box is 2 mm high, so the first gem command sets two stones on its top face at z = 2, and
    // the second places one freely at z = 9. Together they make the three stones counted below.
    vorlik_test::writeFile(batch, R"([{"command":"box","corner":[-5,-5,0],"size":[10,10,2]},
        {"command":"gem","on":"$1.added.0","size":1.5,"prongs":false,"stones":[{"at":[0,0,2]},{"at":[2,0,2]}]},
        {"command":"gem","at":[0,0,9],"size":1.1}])");
    const auto model = (dir_ / "m.3dm").string();
    const auto built = vorlik_test::runProgram(VORLIK_EXE, {"model", "--run", batch, "-o", model}, dir_);
    ASSERT_EQ(built.status, 0) << built.err << built.out;
    const auto o = run({model, "--views", "top"});
    ASSERT_EQ(o.status, 0) << o.err;
    // Counts are listed by size, so 1.1 comes before 1.5 although it was placed last.
    EXPECT_EQ(o.out.rfind("row 1: " + model + "\n  top: 3 stones {\"1.1\":1,\"1.5\":2}\n", 0), 0u) << o.out;
}

}  // namespace
}  // namespace vorlik::stonemap
