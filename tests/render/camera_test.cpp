/*
 * Pins down how a camera is read from text, how it orients itself and how it fits a box into the
 * picture. The text goes through Camera::named, which yields an angle pair plus options or
 * nothing; fit then sets target, extent and distance, and the view matrix follows from these.
 * view_list works one step earlier, cutting a longer text into pieces that each describe a view.
 */
#include "render/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using vorlik_render::camera::Camera;
using vorlik_render::camera::Vec3;
using vorlik_render::camera::view_list;

constexpr double kDegree = std::numbers::pi / 180.0;

// Options apply from left to right, and fov switches ortho off: "top,fov:40,ortho:1" ends
// orthographic, "top,ortho:1,fov:40" does not. The field of view is clamped to 1 to 120, so 200
// gives 120 and 0.5 gives 1. After an az/el pair unknown items and extra colon parts are ignored.
TEST(CameraNamed, ReadsNamesAndOptions) {
    struct Case {
        const char* text;
        double azimuth, elevation, fov, roll;
        bool ortho;
    } cases[] = {
        {"top", 0, 90, 25, 0, true},
        {"TOP", 0, 90, 25, 0, true},
        {"Iso_Back", 210, 35, 25, 0, false},
        {"perspective", 30, 35, 25, 0, false},
        {"left", -90, 0, 25, 0, true},
        {"top,ortho:0", 0, 90, 25, 0, false},
        {"top,fov:40,ortho:1", 0, 90, 40, 0, true},
        {"top,ortho:1,fov:40", 0, 90, 40, 0, false},
        {"top,fov:200", 0, 90, 120, 0, false},
        {"bottom, roll : 180 ", 0, -90, 25, 180, true},
        {"az:0,el:90,fov:0.5,ortho:1", 0, 90, 1, 0, true},
        {"az:30,el:20", 30, 20, 25, 0, false},
        {"az:30,el:20:5", 30, 20, 25, 0, false},
        {"az:30,el:20,foo:1", 30, 20, 25, 0, false},
        {" az:-45 , el:20,roll:5,fov:60", -45, 20, 60, 5, false},
        {"iso ,roll:1 ", 30, 35, 25, 1, false},
        {"az:0,el:90:/x", 0, 90, 25, 0, false},
    };
    for (const auto& c : cases) {
        const auto cam = Camera::named(c.text);
        ASSERT_TRUE(cam) << c.text;
        EXPECT_EQ(cam->azimuth, c.azimuth) << c.text;
        EXPECT_EQ(cam->elevation, c.elevation) << c.text;
        EXPECT_EQ(cam->fov, c.fov) << c.text;
        EXPECT_EQ(cam->roll, c.roll) << c.text;
        EXPECT_EQ(cam->ortho, c.ortho) << c.text;
        EXPECT_EQ(cam->distance, 100) << c.text;
        EXPECT_EQ(cam->extent, 30) << c.text;
        EXPECT_EQ(cam->target, (Vec3{0, 0, 0})) << c.text;
    }
}

TEST(CameraNamed, RejectsWhatNamesNoView) {
    // An angle pair needs az first and el directly after it, and a named view takes neither of
    // them as an option. Unlike the az/el form, a named view also refuses unknown options and a
    // leading space. Numbers must be finite.
    for (const char* text : {"", "az:30", "el:20,az:30", "az:30,el:20,", "top,foo:1", "top,az:10", "top,el:10",
                             "topp", "top,", "top,roll", "top,roll:x", "az:x,el:2", "az:1,el",
                             "az:nan,el:20", "top,fov:inf", " top"})
        EXPECT_FALSE(Camera::named(text)) << '"' << text << '"';
}

TEST(CameraNamed, FramingItemsMakeOneFraming) {
    const auto cam = Camera::named("az:0,el:90,dx:3,half:10");
    ASSERT_TRUE(cam && cam->framing);
    EXPECT_EQ(cam->framing->half, 10);
    EXPECT_EQ(cam->framing->dx, 3);
    EXPECT_EQ(cam->framing->dy, 0);
    EXPECT_FALSE(Camera::named("top")->framing);
}

void expectNear(const Vec3& a, const Vec3& b, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << what << " [" << i << "]";
}

TEST(CameraUp, StraightDownUsesYWhateverTheAzimuthAndRollTurnsIt) {
    // Looking along Z leaves the usual Z up hint parallel to the view, where it gives no
    // direction, so Y takes its place.
    expectNear(Camera::named("az:45,el:90")->up(), {0, 1, 0}, "from above");
    expectNear(Camera::named("bottom")->up(), {0, -1, 0}, "from below");
    expectNear(Camera::named("front")->up(), {0, 0, 1}, "front");
    expectNear(Camera::named("front,roll:180")->up(), {0, 0, -1}, "front rolled over");
    // From the front (eye at -Y), a quarter roll leans the up hint to -X.
    expectNear(Camera::named("front,roll:90")->up(), {-1, 0, 0}, "front rolled a quarter");
}

TEST(CameraViewMatrix, PutsTheTargetOnTheAxisAndTheEyeAtTheOrigin) {
    Camera cam = *Camera::named("iso");
    cam.target = {1, 2, 3};
    cam.distance = 50;
    const auto m = cam.view_matrix();
    auto apply = [&](const Vec3& p) {
        // The matrix is column-major, with the translation in m[12] to m[14]. The fourth row is
        // left out here, so two of its entries are checked separately below.
        return Vec3{m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                    m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
    };
    expectNear(apply(cam.eye()), {0, 0, 0}, "eye");
    const Vec3 t = apply(cam.target);
    EXPECT_NEAR(t[0], 0, 1e-12);
    EXPECT_NEAR(t[1], 0, 1e-12);
    // The camera looks along its own negative Z, so a target 50 away lands at -50.
    EXPECT_NEAR(t[2], -50, 1e-12);
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(m[15], 1);
    // The top view shows +X to the right and +Y up.
    const auto top = Camera::named("top")->view_matrix();
    EXPECT_NEAR(top[0], 1, 1e-12);  // world x -> camera x
    EXPECT_NEAR(top[5], 1, 1e-12);  // world y -> camera y
}

TEST(CameraFit, APointIsFramedAsAMillimetreSquare) {
    struct Case {
        // The extent is half the picture's height. A half-width of 0.5 needs 0.5 / aspect: 0.375
        // at 4:3, where the half-height of 0.5 wins, but 1.0 at aspect 0.5. The 1.08 margin is not
        // applied to a point.
        double aspect, extent;
    } cases[] = {{4.0 / 3.0, 0.5}, {0.5, 1.0}};
    for (const auto& c : cases) {
        Camera cam = *Camera::named("iso");
        cam.fit({2, 3, 4}, {2, 3, 4}, c.aspect, 1.08);
        EXPECT_DOUBLE_EQ(cam.extent, c.extent) << c.aspect;
        EXPECT_NEAR(cam.distance, c.extent / std::tan(12.5 * kDegree), 1e-12) << c.aspect;
        EXPECT_EQ(cam.target, (Vec3{2, 3, 4}));
    }
    Camera cam = *Camera::named("iso");
    cam.fit({0, 0, 0}, {0, 0, 0}, 4.0 / 3.0, 1.08);
    EXPECT_NEAR(cam.distance, 2.255, 5e-4);
}

TEST(CameraFit, ABoxFillsTheLongerWayAndKeepsTheAngles) {
    Camera cam = *Camera::named("top,roll:10");
    cam.fit({-10, -5, -1}, {10, 5, 1}, 1.0, 1.0);
    // From above with roll 10 the box's half-extents project onto rotated axes.
    const double c = std::cos(10 * kDegree), s = std::sin(10 * kDegree);
    // With half-sizes 10 and 5, hx is about 10.72 and hy about 6.66, so the width decides. The
    // distance adds the box's half-depth of 1, which frames the nearer face: about 1 + 48.34.
    const double hx = 10 * c + 5 * s, hy = 10 * s + 5 * c;
    EXPECT_NEAR(cam.extent, std::max(hx, hy), 1e-9);
    EXPECT_NEAR(cam.distance, 1 + std::max(hx, hy) / std::tan(12.5 * kDegree), 1e-9);
    EXPECT_EQ(cam.azimuth, 0);
    EXPECT_EQ(cam.elevation, 90);
    EXPECT_EQ(cam.roll, 10);
    EXPECT_TRUE(cam.ortho);
}

TEST(CameraFit, AFixedFramingSetsScaleAndOrigin) {
    Camera cam = *Camera::named("top,half:10,dx:0,dy:0");
    // The box centre (6, 7, 1) and the margin have no effect here: the framing alone gives the
    // scale and keeps the world origin in the middle.
    cam.fit({5, 5, 0}, {7, 9, 2}, 4.0 / 3.0, 1.08);
    EXPECT_EQ(cam.extent, 10);
    EXPECT_TRUE(cam.ortho);
    expectNear(cam.target, {0, 0, 0}, "origin at the centre");

    Camera shifted = *Camera::named("front,ortho:0,half:10,dx:2,dy:3");
    shifted.fit({-1, -1, -1}, {1, 1, 1}, 1.0, 1.0);
    // A fixed framing turns ortho on even though the text asked for ortho:0.
    EXPECT_TRUE(shifted.ortho);
    // Front: right is +X, up is +Z; the origin is drawn 2 right, 3 up.
    expectNear(shifted.target, {-2, 0, -3}, "shifted target");

    // A half of zero counts as no framing, so the fit must match the plain view's exactly.
    Camera none = *Camera::named("top,half:0");
    Camera plain = *Camera::named("top");
    none.fit({0, 0, 0}, {4, 2, 1}, 2.0, 1.08);
    plain.fit({0, 0, 0}, {4, 2, 1}, 2.0, 1.08);
    EXPECT_EQ(none.extent, plain.extent);
    EXPECT_EQ(none.distance, plain.distance);
    EXPECT_EQ(none.target, plain.target);
}

// An item that cannot join the view before it starts its own: el after "top", or a second roll.
// Blank items vanish and outer spaces are trimmed, but letter case is kept.
TEST(ViewList, KeepsOptionsWithTheirViews) {
    struct Case {
        const char* text;
        std::vector<std::string> views;
    } cases[] = {
        {"top, front,,iso ,az:30,el:20,roll:5", {"top", "front", "iso", "az:30,el:20,roll:5"}},
        {"bottom,roll:180,iso", {"bottom,roll:180", "iso"}},
        {"top,el:30", {"top", "el:30"}},
        {"top,roll:10,roll:20", {"top,roll:10", "roll:20"}},
        {"roll:5,top", {"roll:5", "top"}},
        {"AZ:30,EL:20,Fov:10", {"AZ:30,EL:20,Fov:10"}},
        {"", {}},
        {" , ,, ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(view_list(c.text), c.views) << c.text;
    // Every view the list keeps together is one the camera reads.
    for (const auto& v : view_list("top, front,,iso ,az:30,el:20,roll:5")) EXPECT_TRUE(Camera::named(v)) << v;
}

}  // namespace
