/*
 * Checks the commands that measure a picture or compare a model with one. The measure-picture and
 * picture-spec tests draw a PNG, start the built program on it and compare its exit status, JSON
 * and error text. Option reading and the comparison itself are called directly in the test's
 * process, where the comparison can be handed a maker that paints a plain block instead of
 * rendering the model. The drawn shapes have known pixel boxes, and the expected scales, boxes and
 * ratios follow from those.
 */
#include "apps/vorlik/picture_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

#include "render/compare_mask.h"
#include "tests/apps/vorlik/run_program.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorlik::Args;
using vorlik_test::Outcome;

Args words(std::vector<std::string> w) { return vorlik::read_args(w); }

// SetUp makes the folder before a test body runs, and the pictures, recipes and outputs all go
// into it. One test counts the folder's entries, so a helper that left an extra file there would
// break it.
class PictureCommands : public ::testing::Test {
protected:
    void SetUp() override { dir_ = vorlik_test::makeTempFolder("picture_commands"); }

    // A gold bar of 200 x 100 pixels on white.
    fs::path picture(const std::string& name) const {
        const std::size_t W = 320, H = 240;
        std::vector<uint8_t> rgb(W * H * 3, 255);
        // Both loops stop before their upper bound, so the bar fills columns 40 to 239 and rows 60
        // to 159. Its edges are therefore 40, 60, 240, 160, while its last pixel is 239, 159; the
        // commands below report one form or the other.
        for (std::size_t y = 60; y < 160; ++y)
            for (std::size_t x = 40; x < 240; ++x) {
                rgb[(y * W + x) * 3] = 212;
                rgb[(y * W + x) * 3 + 1] = 175;
                rgb[(y * W + x) * 3 + 2] = 55;
            }
        const auto png = vorlik_render::compare::png(rgb, W, H).value();
        const fs::path path = dir_ / name;
        // The string is built from a range, not a C string, so zero bytes inside the PNG are kept.
        vorlik_test::writeFile(path, std::string(png.begin(), png.end()));
        return path;
    }

    // A light blue disc of radius 140 in the middle of a 320 x 240 white
    // picture: it runs off the top and bottom, along a quarter of the
    // picture's border.
    fs::path blob(const std::string& name) const {
        const std::size_t W = 320, H = 240;
        std::vector<uint8_t> rgb(W * H * 3, 255);
        for (std::size_t y = 0; y < H; ++y)
            for (std::size_t x = 0; x < W; ++x) {
                // Distances are taken from pixel centres. In the middle rows columns 20 to 299 are
                // inside, 280 pixels. In row 0 dy is -119.5, which leaves 146 pixels inside; with
                // the bottom row that is 292 of the 1120 pixels of border length, about a quarter.
                const double dx = double(x) + 0.5 - 160, dy = double(y) + 0.5 - 120;
                if (dx * dx + dy * dy >= 140 * 140) continue;
                rgb[(y * W + x) * 3] = 140;
                rgb[(y * W + x) * 3 + 1] = 170;
                rgb[(y * W + x) * 3 + 2] = 250;
            }
        const auto png = vorlik_render::compare::png(rgb, W, H).value();
        const fs::path path = dir_ / name;
        vorlik_test::writeFile(path, std::string(png.begin(), png.end()));
        return path;
    }

    // Runs the real executable, so status, stdout and stderr are what a user would get. The
    // comparison tests do not use it, because a maker cannot be passed on a command line.
    Outcome run(std::vector<std::string> w) const { return vorlik_test::runProgram(VORLIK_EXE, w, dir_); }

    fs::path dir_;
};

TEST_F(PictureCommands, MeasurePictureReadsItsOptionsAsJson) {
    const fs::path bar = picture("bar.png");
    // The bar is 200 pixels wide and given as 20 mm, hence 0.1 mm a pixel, and the 50 pixels of
    // the between pair make 5 mm. The unknown option is there to show that it does not fail the
    // run.
    const Outcome o = run({"measure-picture", bar.string(), "--piece_width", "20", "--crop", "10,20,300,200",
                           "--samples", "3", "--between", "[[0,0,0,50]]", "--unknown", "x"});
    ASSERT_EQ(o.status, 0) << o.err;
    const json r = json::parse(o.out);
    EXPECT_DOUBLE_EQ(r["mm_per_px"].get<double>(), 0.1);
    // The box is in the whole picture's pixels, not counted from the crop's corner at 10,20, and
    // its right and bottom are edges, one past the last pixel.
    EXPECT_EQ(r["piece"]["box_px"], json::parse("[40.0, 60.0, 240.0, 160.0]"));
    EXPECT_EQ(r["rows"].size(), 3u);
    EXPECT_DOUBLE_EQ(r["between"][0]["mm"].get<double>(), 5);

    // Each case adds its words to a bare measure-picture call. The empty one shows that a scale is
    // required, and "Grid" that the background names are case sensitive.
    struct Case {
        std::vector<std::string> extra;
        std::string message;
    } cases[] = {
        {{}, "measure-picture: give a scale: mm_per_px, piece_width, piece_height or known"},
        {{"--known", "from 1,1 to 2,2"}, "measure-picture: known needs mm"},
        {{"--background", "Grid"}, "measure-picture: background is auto, plain or grid, not Grid"},
        {{"--crop", "10,20,300"}, "measure-picture: crop is [x, y, width, height] in the picture's pixels"},
        {{"--mm_per_px", "-1"}, "measure-picture: mm_per_px must be a number above 0"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> w{"measure-picture", bar.string()};
        w.insert(w.end(), c.extra.begin(), c.extra.end());
        const Outcome bad = run(w);
        EXPECT_EQ(bad.status, 1);
        // The whole of stderr is compared, so a further warning would fail this too. Stdout stays
        // empty, so a reader of the JSON never gets half a result.
        EXPECT_EQ(bad.err, c.message + "\n");
        EXPECT_EQ(bad.out, "");
    }
}

TEST_F(PictureCommands, PictureSpecPrintsAndWritesOnlyWhenAsked) {
    const fs::path bar = picture("bar.png");
    const Outcome o = run({"picture-spec", bar.string(), "--crop", "10,20,300,200", "--piece_width", "20",
                           "--samples", "3"});
    ASSERT_EQ(o.status, 0) << o.err;
    const json r = json::parse(o.out);
    EXPECT_DOUBLE_EQ(r["mm_per_px"].get<double>(), 0.1);
    // Here the right and bottom are the last pixels inside the piece, 239 and 159, where
    // measure-picture gives the edges 240 and 160.
    EXPECT_EQ(r["piece_box_px"], json::parse("[40, 60, 239, 159]"));
    EXPECT_EQ(r["picture"], bar.string());
    EXPECT_FALSE(r.contains("image"));
    EXPECT_EQ(r["openings"], json::array());
    // Only bar.png may be in the folder. This has to be counted before the next run, which writes
    // spec.png.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no picture written";

    const Outcome written = run({"picture-spec", bar.string(), "--mm_per_px", "0.5", "-o", (dir_ / "spec.png").string()});
    ASSERT_EQ(written.status, 0) << written.err;
    // Asking for a picture with -o must not change the printed spec, so the same call without it
    // is run and compared.
    EXPECT_EQ(json::parse(written.out), json::parse(run({"picture-spec", bar.string(), "--mm_per_px", "0.5"}).out));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "spec.png"));

    // The bytes are read before the failing runs because one of them names the measured picture as
    // its own output. Binary mode keeps the comparison exact.
    std::ifstream read(bar, std::ios::binary);
    const std::string before(std::istreambuf_iterator<char>(read), {});
    // The multiplication sign is spelled as its two UTF-8 bytes, and the literal is split after it
    // because a hex escape would otherwise take in the digits of 240.
    struct Case {
        std::vector<std::string> extra;
        std::string message;
    } cases[] = {
        {{"--crop", "10,20,300"}, "picture-spec: crop is [x, y, width, height] in the picture's pixels"},
        {{"--crop", "10,20,7,40"}, "picture-spec: crop 10,20,7,40 is outside the 320\xC3\x97" "240 picture"},
        {{"--piece_height", "0"}, "picture-spec: piece_height must be a number above 0"},
        {{"-o", bar.string()}, bar.string() + ": it is the picture being measured; give another -o"},
        {{"-o", (dir_ / "missing/spec.png").string()}, (dir_ / "missing/spec.png").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> w{"picture-spec", bar.string()};
        w.insert(w.end(), c.extra.begin(), c.extra.end());
        const Outcome bad = run(w);
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err, c.message + "\n");
        EXPECT_EQ(bad.out, "");
    }
    std::ifstream again(bar, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), before) << "the picture read is left as it was";
}

TEST(PictureArguments, OptionTextsBecomeJsonValues) {
    // Only options listed here reach the JSON: threshold is given below but not listed, so it is
    // dropped, and samples is listed but not given, so it is absent rather than null.
    static constexpr std::array<std::string_view, 5> keys{"crop", "piece_width", "background", "known", "samples"};
    const json a = vorlik::picture_arguments(
        words({"p.png", "--crop", "10,20,300,200", "--piece_width", "18.5", "--background", "grid", "--known",
               "{from: [1, 2]}", "--threshold", "9"}),
        keys);
    // A comma list becomes an array and a number a number. The known text is not valid JSON, as
    // its key has no quotes, so it stays a string. Comparing whole objects also catches a key too
    // many.
    EXPECT_EQ(a, json({{"picture", "p.png"},
                       {"crop", {10, 20, 300, 200}},
                       {"piece_width", 18.5},
                       {"background", "grid"},
                       {"known", "{from: [1, 2]}"}}));
}

TEST(CompareCommandOptions, MessagesAndReadings) {
    // Each case must come back as an error value with this exact text, not end the process. The
    // background with a trailing space shows that names are not trimmed, and an origin of
    // "512,nan" counts as no origin at all.
    struct Case {
        std::vector<std::string> w;
        std::string message;
    } bad[] = {
        {{"r.json"}, "compare needs --reference <picture>"},
        {{"r.json", "--reference", "a.png", "--crop", "10,20,300"}, "--crop is x,y,width,height in the picture's pixels"},
        {{"r.json", "--reference", "a.png", "--background", "grid "}, "background is auto, plain or grid, not grid "},
        {{"r.json", "--reference", "a.png", "--ignore", "1,2,3"},
         "ignore is [[x, y, width, height], ...] in the picture's pixels"},
        {{"r.json", "--reference", "a.png", "--mm_per_px", "fine"}, "--mm_per_px is a number"},
        {{"r.json", "--reference", "a.png", "--mm_per_px", "0"}, "--mm_per_px is a number above 0"},
        {{"r.json", "--reference", "a.png", "--mm_per_px", "0.02"},
         "--mm_per_px needs --origin x,y: where the model's origin is in the picture (pixels)"},
        {{"r.json", "--reference", "a.png", "--mm_per_px", "0.02", "--origin", "512,nan"},
         "--mm_per_px needs --origin x,y: where the model's origin is in the picture (pixels)"},
    };
    for (const auto& c : bad) {
        const auto o = vorlik::compare_options(words(c.w));
        ASSERT_FALSE(o.ok()) << c.message;
        EXPECT_EQ(o.error().message, c.message);
    }
    // These readings are lenient: the x in the crop is skipped and four numbers remain, and a
    // threshold of 300 is left unset without an error. Semicolons separate the ignored rectangles.
    const auto o = vorlik::compare_options(words({"r.json", "--reference", "a.png", "--crop", "10, 20, x, 300, 200",
                                                  "--threshold", "300", "--mm_per_px", "0.02", "--origin",
                                                  "512,384", "--ignore", "0,0,5,5;1,1,2,2", "--fill_thin", "0"}));
    ASSERT_TRUE(o.ok()) << o.error().message;
    EXPECT_EQ(o.value().crop, (vorlik_render::compare::Rect{10, 20, 300, 200}));
    EXPECT_FALSE(o.value().threshold.has_value());
    EXPECT_EQ(o.value().view, "top");
    EXPECT_EQ(*o.value().mm_per_px, 0.02);
    EXPECT_EQ(o.value().origin_x, 512);
    EXPECT_EQ(o.value().origin_y, 384);
    EXPECT_EQ(o.value().ignore.size(), 2u);
    // Zero is a given value, distinct from the option being left out.
    EXPECT_EQ(*o.value().fill_thin, 0);
    EXPECT_EQ(*vorlik::compare_options(words({"r", "--reference", "a", "--threshold", "+40"})).value().threshold, 40);
    EXPECT_FALSE(vorlik::compare_options(words({"r", "--reference", "a", "--threshold", "auto"})).value().threshold);
}

TEST(CompareCommandOptions, PictureNames) {
    // The name is the recipe's stem, _compare_ and the view, without the recipe's folder. Colons
    // and commas in the view become underscores.
    EXPECT_EQ(vorlik::compare_picture_name("rings/ring.json", "az:30,el:25"), "ring_compare_az_30_el_25.png");
    // Slashes become underscores, and so does the second dot of a pair, so "../" turns into ".__"
    // and the view cannot lead out of the output's folder.
    EXPECT_EQ(vorlik::compare_picture_name("ring.json", "../../etc/x"), "ring_compare_.__.__etc_x.png");
}

constexpr const char* kDisc = R"({"ops":[
  {"id":"disc","op":"shape","type":"circle","width":10},
  {"id":"body","op":"tier","profile":"disc","thickness":1.0}]})";

// The model drawn as a fixed block in the middle of the render.
vorlik::RenderMaker fakeMaker(bool fails = false) {
    // The path and the loaded model are ignored, so the result depends on the asked size alone.
    // The flag is captured by value because the maker outlives this call.
    return [fails](const fs::path&, const vorlik::Loaded&)
               -> vorlik_engine::Result<vorlik_render::compare::RenderCallback> {
        if (fails) return vorlik_engine::Error{"no GPU here"};
        return vorlik_render::compare::RenderCallback(
            [](const std::string&, uint32_t w, uint32_t h) -> vorlik_render::compare::Render {
                // The product is taken in size_t, since two uint32_t factors could overflow before
                // the result is widened.
                std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
                for (std::size_t k = 0; k < std::size_t(w) * h; ++k) {
                    const std::size_t x = k % w, y = k / w;
                    // The block covers the middle three quarters of the width and half of the
                    // height. At 320 x 240 that is 240 x 120 pixels, two to one like the gold bar,
                    // which is why the overlap can be high.
                    const bool in = x >= w / 8 && x < w * 7 / 8 && y >= h / 4 && y < h * 3 / 4;
                    rgb[3 * k] = in ? 90 : 246;
                    rgb[3 * k + 1] = in ? 80 : 246;
                    rgb[3 * k + 2] = in ? 60 : 247;
                }
                return rgb;
            });
    };
}

TEST_F(PictureCommands, CompareWritesItsPictureAndPrintsTheComparison) {
    const fs::path bar = picture("bar.png");
    const fs::path recipe = dir_ / "disc.json";
    vorlik_test::writeFile(recipe, kDisc);
    const fs::path out = dir_ / "sheet.png";
    // The comparison prints from this process, so its stdout has to be captured around the call
    // and collected before it is parsed.
    testing::internal::CaptureStdout();
    const int status = vorlik::compare_with(
        words({recipe.string(), "--reference", bar.string(), "-o", out.string(), "--view", "front"}), fakeMaker());
    const json printed = json::parse(testing::internal::GetCapturedStdout());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed["image"], out.string());
    EXPECT_EQ(printed["view"], "front");
    EXPECT_GT(printed["overlap"].get<double>(), 0.95);
    EXPECT_TRUE(fs::exists(out));

    // The comparison above has started the thread pool: each failing run
    // below goes to a fresh copy of this program (which runs the test up to
    // it again) rather than to a fork of a process with threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failing comparison exits with status 1 instead of returning, so it needs a child process.
    // The message is a regular expression searched for in the child's stderr; the patterns leave
    // folders as .* because the child runs SetUp again and may get another folder.
    const auto dies = [&](std::vector<std::string> w, bool failing, const std::string& message) {
        EXPECT_EXIT(vorlik::compare_with(words(w), fakeMaker(failing)), testing::ExitedWithCode(1), message)
            << message;
    };
    dies({recipe.string(), "--reference", bar.string(), "-o", bar.string()}, false,
         "cannot write .*: it is the reference picture");
    // The output path is valid here, so the maker's own error is what ends the run, with "render
    // failed: " put before it.
    dies({recipe.string(), "--reference", bar.string(), "-o", out.string()}, true, "render failed: no GPU here");
    dies({recipe.string(), "--reference", (dir_ / "none.png").string(), "-o", out.string()}, false,
         "compare failed: cannot read the picture .*none.png: No such file or directory");
    dies({recipe.string(), "--reference", bar.string(), "-o", (dir_ / "no" / "dir.png").string()}, false,
         "cannot write .*dir.png: ");
}

// A piece that reaches the picture's border is the piece for every picture
// command, not part of how much the background varies.
TEST_F(PictureCommands, ALargeBlobOnWhiteIsThePieceForEveryCommand) {
    const fs::path picture = blob("blob.png");
    // The disc spans x 20 to 300 and the picture's whole height.
    const Outcome measured = run({"measure-picture", picture.string(), "--piece_width", "28"});
    ASSERT_EQ(measured.status, 0) << measured.err;
    const json box = json::parse(measured.out)["piece"]["box_px"];
    // The sides may be a pixel off. The top and bottom are cut by the picture's border, so they
    // must be exactly 0 and 240.
    EXPECT_NEAR(box[0].get<double>(), 20, 1);
    EXPECT_NEAR(box[1].get<double>(), 0, 1e-9);
    EXPECT_NEAR(box[2].get<double>(), 300, 1);
    EXPECT_NEAR(box[3].get<double>(), 240, 1e-9);

    const Outcome spec = run({"picture-spec", picture.string()});
    ASSERT_EQ(spec.status, 0) << spec.err;
    const json specBox = json::parse(spec.out)["piece_box_px"];
    // picture-spec gives the last pixel and measure-picture the edge, so 1 is added to the right
    // and bottom before comparing: a last column of 299 matches an edge of 300.
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(specBox[k].get<double>() + (k >= 2 ? 1 : 0), box[k].get<double>(), 1) << k;

    const fs::path recipe = dir_ / "disc.json";
    vorlik_test::writeFile(recipe, kDisc);
    testing::internal::CaptureStdout();
    const int status = vorlik::compare_with(
        words({recipe.string(), "--reference", picture.string(), "-o", (dir_ / "blob_sheet.png").string()}),
        fakeMaker());
    const json compared = json::parse(testing::internal::GetCapturedStdout());
    ASSERT_EQ(status, 0);
    // The disc is 280 pixels wide and cut to 240 high, a ratio of about 1.167. It comes from the
    // reference alone, so the shape of the painted block does not matter.
    EXPECT_NEAR(compared["aspect_reference"].get<double>(), 280.0 / 240.0, 0.01);
}

}  // namespace
