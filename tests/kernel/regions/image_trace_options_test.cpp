/*
 * Checks how a JSON request becomes the options of the image tracer, without tracing a picture.
 * One table pairs requests with the exact message expected back, where an empty message means the
 * request was accepted. Further tests read accepted requests and look at the stored values after
 * rounding, clamping and sorting into boxes and circles. The last test fills a result by hand and
 * compares its JSON summary as text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/regions/image_trace.h"

namespace {

using gw::ImageTraceOptions;
using nlohmann::json;

// Starts from fresh defaults on each call, so a test can reuse one options object without values
// from the previous read showing through.
std::string readOptions(const json& j, ImageTraceOptions& o) {
    o = ImageTraceOptions{};
    return gw::imageTraceOptions(j, o);
}

// Starts from a request that is valid by itself, so a message can only come from the extra keys.
// An extra key replaces the base one: {"width", -1} overrides the 20.
json withPath(json extra) {
    json j = {{"path", "x.png"}, {"width", 20}};
    for (auto& [k, v] : extra.items()) j[k] = v;
    return j;
}

// Going through a vector gives a JSON array of n equal entries, used to build lists at the cap of
// 64 and one past it.
json repeated(const json& item, std::size_t n) { return json(std::vector<json>(n, item)); }

TEST(ImageTraceOptions, FirstProblemIsTheMessage) {
    // These texts are shared by several rows and compared in full, so a change of wording in the
    // parser has to be repeated here.
    const std::string erase =
        "erase is a list of boxes [x0, y0, x1, y1] (x1 > x0, y1 > y0) and circles [x, y, radius], in image pixels";
    const std::string unwrap =
        "unwrap is {radius (mm, the band's outside in the picture), tilt (degrees, default 0), distance (mm "
        "from the camera to the band's middle; default far)}, with pixel_mm and origin";
    const std::string unwrapNeeds =
        "unwrap needs pixel_mm and origin (the pixel where the ring's axis crosses its middle)";
    // The rows pin the limits from both sides where they can. Threshold excludes both ends: 0 and
    // 255 fail while 254.9 passes. An empty crop is accepted, and so is `symmetric: false`, though
    // `true` is not because it names no axis. The unwrap rows add one key at a time: radius alone
    // and radius with pixel_mm both still lack the origin. With everything present, a distance of
    // 18 for a radius of 9 is refused, and so is a tilt of exactly 80.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"path", "x.png"}},
         "set 'width' (or 'height') in mm, the size of the traced piece, or 'pixel_mm', the picture's scale"},
        {withPath({}), ""},
        {{{"path", ""}, {"width", 20}}, "missing 'path' (the image file)"},
        {{{"path", 3}, {"width", 20}}, "missing 'path' (the image file)"},
        {json("x.png"), "missing 'path' (the image file)"},
        {withPath({{"threshold", 0}}), "threshold must be between 0 and 255"},
        {withPath({{"threshold", 255}}), "threshold must be between 0 and 255"},
        {withPath({{"threshold", 254.9}}), ""},
        {withPath({{"threshold", "40"}}), "'threshold' must be a number"},
        {withPath({{"width", -1}}), "width and height must be positive"},
        {withPath({{"pixel_mm", -0.1}}), "pixel_mm must be positive"},
        {withPath({{"tolerance", 0}}), "tolerance must be positive"},
        {withPath({{"crop", json::array()}}), ""},
        {withPath({{"crop", {20, 0, 10, 5}}}),
         "crop must be [x0, y0, x1, y1] in image pixels, with x1 > x0 and y1 > y0"},
        {withPath({{"erase", {5, 5, 0}}}), erase},
        {withPath({{"erase", json::object()}}), erase},
        {withPath({{"background", "#F4F1EC"}}), ""},
        {withPath({{"background", "#f4f1e"}}), "background must be auto, light, dark, grid or a colour like #f4f1ec"},
        {withPath({{"background", "white"}}), "background must be auto, light, dark, grid or a colour like #f4f1ec"},
        {withPath({{"fill", 1}}), "fill must be true or false"},
        {withPath({{"clean", 2.5}}), "clean is the width (mm, 0 to 2) of drawn lines to take off the outline (0: off)"},
        {withPath({{"color", "gold"}}), "color is a colour (\"#rrggbb\" or [r, g, b]) or a list of them"},
        {withPath({{"color", "#c8a060"}, {"exclude_color", 5}}),
         "exclude_color is a colour (\"#rrggbb\" or [r, g, b]) or a list of them"},
        {withPath({{"exclude_color", 5}}), ""},  // not read without color
        {withPath({{"seed", {1}}}), "seed is an image pixel [x, y] inside the part, or a list of them"},
        {withPath({{"bridge", 4}}), "bridge is a width in mm, 0 to 3"},
        {withPath({{"color_tolerance", 0}}), "color_tolerance must be positive"},
        {withPath({{"origin", {1, 2, 3}}}), "origin is [x, y]: the image pixel placed at `at`"},
        {withPath({{"symmetric", false}}), ""},
        {withPath({{"symmetric", true}}), "symmetric must be x (left and right mirrored), y or xy"},
        {withPath({{"pieces", "most"}}), "pieces must be largest, all or inner (every piece clear of the crop's edge)"},
        {withPath({{"unwrap", {{"radius", 9}}}}), unwrapNeeds},
        {withPath({{"unwrap", {{"radius", 9}}}, {"pixel_mm", 0.02}}), unwrapNeeds},
        {withPath({{"unwrap", {{"radius", 9}, {"distance", 18}}}, {"pixel_mm", 0.02}, {"origin", {1, 1}}}), unwrap},
        {withPath({{"unwrap", {{"radius", 9}, {"tilt", nullptr}}}, {"pixel_mm", 0.02}, {"origin", {1, 1}}}), unwrap},
        {withPath({{"unwrap", {{"radius", 9}, {"tilt", 80}}}, {"pixel_mm", 0.02}, {"origin", {1, 1}}}),
         "unwrap's tilt is under 80 degrees"},
        // Every list entry is a pass over the picture, so the lists are capped.
        {withPath({{"erase", repeated({0, 0, 5, 5}, 65)}}), "erase holds at most 64 boxes and circles"},
        {withPath({{"erase", repeated({0, 0, 5, 5}, 64)}}), ""},
        {withPath({{"color", repeated("#c8a060", 65)}}), "color holds at most 64 colours"},
        {withPath({{"color", "#c8a060"}, {"exclude_color", repeated({1, 2, 3}, 65)}}),
         "exclude_color holds at most 64 colours"},
        {withPath({{"seed", repeated({1, 2}, 65)}}), "seed holds at most 64 points"},
        {withPath({{"mend", repeated({1, 2, 3}, 65)}}), "mend holds at most 64 circles"},
    };
    // A mismatch does not end the loop, so one run reports every failing row, each with its JSON
    // in the trace.
    for (const auto& [j, message] : cases) {
        SCOPED_TRACE(j.dump());
        ImageTraceOptions o;
        EXPECT_EQ(readOptions(j, o), message);
    }
}

TEST(ImageTraceOptions, ValuesAreStoredAsTheTracerUsesThem) {
    ImageTraceOptions o;
    ASSERT_EQ(readOptions(withPath({{"crop", {10.4, 10.6, 20, 30}},
                                    {"erase", {{5, 5, 3}, {0, 0, 10, 10}}},
                                    {"color", {300, -4, 10.5}},
                                    {"fair", 0.2},
                                    {"smooth", false},
                                    {"mend", {1, 2, 3}},
                                    {"origin", {7, 8}}}),
                          o),
              "");
    // Crop edges are rounded to whole pixels: 10.4 becomes 10 and 10.6 becomes 11.
    EXPECT_EQ(o.crop, (std::vector<int32_t>{10, 11, 20, 30}));
    // The number of values decides the shape: three make a circle, four a box. A mixed list is
    // split into two separate lists.
    ASSERT_EQ(o.erase_circles.size(), 1u);
    EXPECT_EQ(o.erase_circles[0], (std::array<double, 3>{5, 5, 3}));
    ASSERT_EQ(o.erase_boxes.size(), 1u);
    EXPECT_EQ(o.erase_boxes[0], (std::array<int32_t, 4>{0, 0, 10, 10}));
    ASSERT_EQ(o.color.size(), 1u);
    // Channels are rounded and held to 0 to 255: 300 becomes 255, -4 becomes 0 and 10.5 becomes
    // 11.
    EXPECT_EQ(o.color[0], (std::array<int32_t, 3>{255, 0, 11}));
    // The request said `smooth: false`, but the `fair` value given with it leaves smoothing on.
    EXPECT_TRUE(o.smooth);
    // A bare triple counts as a list of one circle.
    EXPECT_EQ(o.mend.size(), 1u);
    EXPECT_EQ(o.origin_x, 7);

    // Reads into the same object again: the box stored by the first read must be gone. It also
    // covers a bare erase circle and a colour list that mixes the array and hex forms.
    ASSERT_EQ(readOptions(withPath({{"erase", {5, 5, 3}}, {"color", {{200, 160, 96}, "#ffffff"}}}), o), "");
    EXPECT_EQ(o.erase_circles.size(), 1u);
    EXPECT_TRUE(o.erase_boxes.empty());
    ASSERT_EQ(o.color.size(), 2u);
    EXPECT_EQ(o.color[1], (std::array<int32_t, 3>{255, 255, 255}));

    // Values far past any picture are clamped, not overflowed.
    ASSERT_EQ(readOptions(withPath({{"crop", {-1e30, 0, 1e30, 5}}}), o), "");
    // The bound of 1000000000 fits an int32_t, whereas converting 1e30 directly would be undefined
    // behaviour.
    EXPECT_EQ(o.crop, (std::vector<int32_t>{-1000000000, 0, 1000000000, 5}));
}

// The values sit on either side of a rounding step: 20.0004 is written as 20.0 and 20.0006 as
// 20.001. The text comparison also relies on nlohmann's default object keeping its keys in
// alphabetical order. Members not set here show their defaults, such as an upscale of 1.
TEST(ImageTraceResult, SummaryRoundsAndSortsItsMembers) {
    gw::ImageTraceResult r;
    r.width = 20.0004;
    r.height = 20.0006;
    r.pixel_mm = 0.0123456;
    r.image_width = 640;
    r.image_height = 480;
    r.background = "#ffffff";
    const json s = r.summary();
    EXPECT_EQ(s.dump(),
              R"({"background":"#ffffff","cleaned":0,"height":20.001,"holes":0,"image":[640,480],)"
              R"("palette":[],"pieces":0,"pixel_mm":0.0123,"points":0,"upscale":1,"width":20.0})");
}

}  // namespace
