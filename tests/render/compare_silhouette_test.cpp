/*
 * Compares pictures of simple blocks with a fake render whose block size is known, so overlaps,
 * aspects and scales can be worked out by hand. A test writes a PNG, sets the fake's block as
 * fractions of the render size, and runs the comparison, which calls the fake back with a view and
 * a size. Assertions then read the JSON result, the PNG sheet, and the views and sizes the fake
 * recorded. Bad input is checked by its exact message.
 */
#include "render/compare_silhouette.h"

#include <gtest/gtest.h>

#include <stb_image.h>

#include "tests/render/picture_fixtures.h"

namespace {

using namespace vorlik_render::compare;
using nlohmann::json;
using vorlik_test::Canvas;

std::string pictureFile(const std::string& name, const Canvas& c) {
    const std::string p = vorlik_test::scratch_dir("silhouette") + "/" + name;
    vorlik_test::write_png(p, c);
    return p;
}

// A gold w x h block centred in a white picture.
std::string blockPicture(std::size_t W, std::size_t H, double bw, double bh, const std::string& name) {
    Canvas c(W, H, vorlik_test::kWhite);
    // Corners are cut to whole pixels: an 80 x 50 block in a 300 x 200 picture starts at 110,75.
    c.rect(long((W - bw) / 2), long((H - bh) / 2), long(bw), long(bh), vorlik_test::kGold);
    return pictureFile(name, c);
}

// Draws a dark block of the given fraction of the render's size, and
// remembers what it was asked for.
struct FakeRender {
    double fw = 0.5, fh = 0.5;
    std::vector<std::string> views;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    int channels = 3;

    RenderCallback callback() {
        // The lambda keeps `this`, so the fake must outlive the callback, and a copied fake needs
        // a callback of its own.
        return [this](const std::string& view, uint32_t w, uint32_t h) -> Render {
            views.push_back(view);
            sizes.emplace_back(w, h);
            Canvas c(w, h, vorlik_test::kRenderBackground);
            c.rect(std::lround(w * (1 - fw) / 2), std::lround(h * (1 - fh) / 2), std::lround(w * fw), std::lround(h * fh),
                   {90, 80, 60});
            // With 4 channels the buffer holds w * h * 4 bytes instead of w * h * 3, which brings
            // out the wrong-size message.
            if (channels == 3) return c.rgb;
            std::vector<uint8_t> rgba;
            for (std::size_t i = 0; i < c.rgb.size(); i += 3) rgba.insert(rgba.end(), {c.rgb[i], c.rgb[i + 1], c.rgb[i + 2], 255});
            return rgba;
        };
    }
};

std::pair<int, int> pngSize(const std::vector<uint8_t>& png) {
    int w = 0, h = 0, n = 0;
    stbi_info_from_memory(png.data(), int(png.size()), &w, &h, &n);
    return {w, h};
}

Comparison compared(const std::string& path, const CompareOptions& o, FakeRender& fake) {
    auto r = compare_view(path, o, fake.callback());
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // an empty Comparison goes back.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : Comparison{};
}

TEST(Silhouette, WorkingSizeAndSheet) {
    // The larger picture is halved to 1200 x 900, the smaller keeps its size. The sheet is three
    // panels wide with two 8-pixel gaps: 3 * 1200 + 16 = 3616 and 3 * 300 + 16 = 916.
    struct Case {
        std::size_t W, H;
        uint32_t w, h;
        int sheetW;
    } cases[] = {{2400, 1800, 1200, 900, 3616}, {300, 200, 300, 200, 916}};
    for (const auto& c : cases) {
        const auto path = blockPicture(c.W, c.H, c.W / 2.0, c.H / 2.0, "size.png");
        FakeRender fake;
        const Comparison r = compared(path, {}, fake);
        ASSERT_EQ(fake.sizes.size(), 1u);
        EXPECT_EQ(fake.sizes[0], std::make_pair(c.w, c.h));
        EXPECT_EQ(fake.views[0], "top");
        EXPECT_EQ(pngSize(r.png), std::make_pair(c.sheetW, int(c.h)));
        EXPECT_GT(r.result["overlap"].get<double>(), 0.97);
    }
}

TEST(Silhouette, ModelTwiceTheSizeLiesOnTheReference) {
    const auto path = blockPicture(300, 200, 80, 50, "small.png");
    FakeRender fake;
    // The model's block is 160 x 100 pixels. With no scale given its size must be fitted first:
    // laid on the 80 x 50 block as it is, the overlap would be only 4000 / 16000 = 0.25.
    fake.fw = 160.0 / 300;
    fake.fh = 100.0 / 200;
    const json r = compared(path, {}, fake).result;
    EXPECT_GT(r["overlap"].get<double>(), 0.97);
    EXPECT_LT(r["model_only_pct"].get<double>(), 2);
    EXPECT_LT(r["reference_only_pct"].get<double>(), 2);
    EXPECT_EQ(r["view"], "top");
    EXPECT_EQ(r["background"], "plain");
    EXPECT_FALSE(r.contains("fixed_scale"));
    EXPECT_FALSE(r.contains("image_turn_deg"));
}

TEST(Silhouette, AspectNotes) {
    const auto path = blockPicture(300, 200, 100, 100, "square.png");
    // The reference is square and the model 100 pixels high: a width of 110 is 10% wider, 90 is
    // 10% narrower, and 101 is only 1% off, which earns no note.
    struct Case {
        double fw;
        std::string note;  // empty: no aspect note
    } cases[] = {{110.0 / 300, "wider"}, {90.0 / 300, "narrower"}, {101.0 / 300, ""}};
    for (const auto& c : cases) {
        FakeRender fake;
        fake.fw = c.fw;
        fake.fh = 0.5;
        const json r = compared(path, {}, fake).result;
        const std::string first = r["notes"].empty() ? "" : r["notes"][0].get<std::string>();
        if (c.note.empty()) {
            EXPECT_EQ(first.find("for its height"), std::string::npos) << first;
            continue;
        }
        EXPECT_NE(first.find("% " + c.note + " for its height than the reference"), std::string::npos) << first;
        // stoi stops at the percent sign, so only the number after the fixed opening words is
        // read.
        const int percent = std::stoi(first.substr(std::string("the model is ").size()));
        EXPECT_NEAR(percent, 10, 1) << first;
        EXPECT_NEAR(r["aspect_model"].get<double>() / r["aspect_reference"].get<double>(), c.fw * 3, 0.02);
    }
}

TEST(Silhouette, Messages) {
    const auto path = blockPicture(300, 200, 80, 50, "msg.png");
    const auto blank = pictureFile("blank.png", Canvas(60, 40, vorlik_test::kWhite));
    // The crops probe the edges of the 300 x 200 picture: zero width, one pixel too far (250 + 51
    // = 301), and an x whose sum with the width, 4294967295 + 1, would wrap to 0 in 32 bits and
    // seem to fit.
    struct Case {
        std::string picture;
        CompareOptions options;
        int variant;  // 0 plain fake, 1 RGBA, 2 empty render, 3 failing render
        std::string message;
    } cases[] = {
        {path + ".none", {}, 0, "cannot read the picture " + path + ".none: No such file or directory"},
        {path, {.crop = Rect{0, 0, 0, 10}}, 0, "crop 0,0,0,10 is outside the 300\xC3\x97" "200 picture"},
        {path, {.crop = Rect{250, 0, 51, 10}}, 0, "crop 250,0,51,10 is outside the 300\xC3\x97" "200 picture"},
        {path, {.crop = Rect{4294967295u, 0, 1, 10}}, 0,
         "crop 4294967295,0,1,10 is outside the 300\xC3\x97" "200 picture"},
        {blank, {}, 0, "nothing stands out from the reference's background (try a lower threshold or a crop)"},
        {path, {}, 1, "the model's image has the wrong size"},
        {path, {}, 2, "the model drew nothing in this view"},
        {path, {}, 3, "no such view"},
        {path, {.mm_per_px = 0.0}, 0, "mm_per_px must be a number above 0"},
        {path, {.mm_per_px = std::nan("")}, 0, "mm_per_px must be a number above 0"},
        {path, {.mm_per_px = 0.1, .origin_x = INFINITY}, 0,
         "origin must be two finite numbers: where the model's origin is in the picture (pixels)"},
    };
    for (const auto& c : cases) {
        FakeRender fake;
        if (c.variant == 1) fake.channels = 4;
        if (c.variant == 2) fake.fw = 0;
        RenderCallback cb = fake.callback();
        if (c.variant == 3) cb = [](const std::string&, uint32_t, uint32_t) -> Render { return vorlik_engine::Error{"no such view"}; };
        auto r = compare_view(c.picture, c.options, cb);
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        if (c.variant == 0 && c.message.rfind("crop", 0) == 0) {
            EXPECT_TRUE(fake.views.empty()) << "no render for a bad crop";
        }
    }
}

TEST(Silhouette, FixedScaleRendersTheViewAtThePicturesScale) {
    const auto path = blockPicture(300, 200, 80, 50, "fixed.png");
    FakeRender fake;
    CompareOptions o;
    // A given scale rules out the search: even with FIND, the top view is rendered, and only once.
    o.view = "FIND";
    o.mm_per_px = 0.02;
    o.origin_x = 150;
    o.origin_y = 100;
    const json r = compared(path, o, fake).result;
    EXPECT_EQ(r["view"], "top");
    EXPECT_EQ(r["fixed_scale"], true);
    ASSERT_EQ(fake.views.size(), 1u);
    // 200 pixels of 0.02 mm make the picture 4 mm high, so half is 2. The origin is at the
    // picture's centre, so both shifts are 0.
    EXPECT_EQ(fake.views[0], "top,half:2,dx:0,dy:0");
    // 80 x 50 pixels against the fake's 150 x 100 at the same scale.
    EXPECT_NEAR(r["overlap"].get<double>(), 4000.0 / 15000, 0.01);

    o.view = "front";
    o.crop = Rect{10, 20, 200, 100};
    o.mm_per_px = 0.25;
    o.origin_x = 60.5;
    FakeRender moved;
    compared(path, o, moved);
    // Half is 100 * 0.25 / 2 = 12.5. The origin counts in pixels of the whole picture, where the
    // crop's centre is 110,70, and origin_y is still 100. So dx is (60.5 - 110) * 0.25 = -12.375
    // and dy is (70 - 100) * 0.25 = -7.5; the differences run opposite ways because picture rows
    // count downwards.
    EXPECT_EQ(moved.views[0], "front,half:12.5,dx:-12.375,dy:-7.5");
}

TEST(Silhouette, IgnoredAreasAreGreyAndUncounted) {
    Canvas c(300, 200, vorlik_test::kWhite);
    c.rect(110, 75, 80, 50, vorlik_test::kGold);
    c.rect(10, 170, 280, 10, {40, 40, 40});  // a ruler
    const auto path = pictureFile("ruler.png", c);
    FakeRender fake;
    fake.fw = 80.0 / 300;
    fake.fh = 50.0 / 200;
    CompareOptions o;
    // Rows 160 to 189 cover the whole ruler. The fake draws the gold block alone, so a counted
    // ruler would pull the overlap down.
    o.ignore = {Rect{0, 160, 300, 30}};
    const Comparison r = compared(path, o, fake);
    EXPECT_GT(r.result["overlap"].get<double>(), 0.97);
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(r.png.data(), int(r.png.size()), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    // Row 175 crosses the ruler. Column 2 * 300 + 16 + 150 is the middle of the third panel, and
    // 300 + 8 + 150 below is the middle of the second.
    const std::size_t diffAt = (std::size_t(175) * w + 2 * 300 + 16 + 150) * 3;
    EXPECT_EQ(px[diffAt], 235);
    EXPECT_EQ(px[(std::size_t(175) * w + 300 + 8 + 150) * 3], 235);
    stbi_image_free(px);
}

TEST(Silhouette, ThinEnclosedGapsOfWhiteMetal) {
    // Two silver wires joined at their ends with an 8-pixel gap between them.
    Canvas c(300, 200, vorlik_test::kWhite);
    c.rect(50, 80, 200, 40, {170, 170, 175}).rect(60, 96, 180, 8, vorlik_test::kWhite);
    const auto path = pictureFile("wires.png", c);
    FakeRender fake;
    fake.fw = 200.0 / 300;
    fake.fh = 40.0 / 200;
    const json r = compared(path, {}, fake).result;
    ASSERT_FALSE(r["notes"].empty());
    EXPECT_EQ(r["notes"].back(), "1 thin enclosed area(s) of the picture counted as the piece (white metal on white)");
    CompareOptions none;
    // Zero turns the filling off, so the gap stays background and the note must be gone.
    none.fill_thin = 0.0;
    FakeRender again = fake;
    const json kept = compared(path, none, again).result;
    for (const auto& note : kept["notes"]) EXPECT_EQ(note.get<std::string>().find("thin enclosed"), std::string::npos);
}

TEST(Silhouette, ViewNumbersAreShortAndNeverExponents) {
    EXPECT_EQ(view_number(15), "15");
    EXPECT_EQ(view_number(-180), "-180");
    EXPECT_EQ(view_number(0.1), "0.1");
    // Plain stream output would give 1e-07 here, and -0 for the negative zero below.
    EXPECT_EQ(view_number(1e-7), "0.0000001");
    EXPECT_EQ(view_number(-0.0), "0");
}

}  // namespace
