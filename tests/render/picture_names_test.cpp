/*
 * Checks the file names given to pictures of a view and to numbered turntable frames, comparing
 * whole paths as text.
 */
#include "render/picture_names.h"

#include <gtest/gtest.h>

#include "render/camera.h"

namespace {

TEST(PictureNames, ViewFilesStayInTheirFolder) {
    struct Case {
        const char* view;
        // Colons vanish, while a comma, slash or backslash becomes an underscore, so `el:90:\..\x`
        // ends as `el90_.._x`.
        const char* file;
    } cases[] = {
        {"az:30,el:25", "out/name_az30_el25.png"},
        {"bottom,roll:180", "out/name_bottom_roll180.png"},
        {"Top", "out/name_Top.png"},
        {"az:0,el:90:/x", "out/name_az0_el90_x.png"},
        {"az:0,el:90:\\..\\x", "out/name_az0_el90_.._x.png"},
    };
    for (const auto& c : cases) {
        const auto path = vorlik::render::view_file("out", "name", c.view);
        EXPECT_EQ(path.string(), c.file) << c.view;
        // A separator left in the name would make the parent `out/name_az0_el90` instead of `out`.
        EXPECT_EQ(path.parent_path().string(), "out") << c.view;
    }
    // The view whose text holds a separator is one the camera reads.
    EXPECT_TRUE(vorlik_render::camera::Camera::named("az:0,el:90:/x"));
}

TEST(PictureNames, FramesHaveAtLeastFourDigits) {
    using vorlik_render::still::frame_path;
    EXPECT_EQ(frame_path("turn", "ring", 7).string(), "turn/ring_0007.png");
    // Four is a minimum width: a fifth digit is kept, not cut.
    EXPECT_EQ(frame_path("turn", "ring", 12345).string(), "turn/ring_12345.png");
    EXPECT_EQ(frame_path("turn", "ring", 0).string(), "turn/ring_0000.png");
}

}  // namespace
