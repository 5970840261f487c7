/*
 * Checks the tables and the light geometry that the shaders depend on: looking up metals and gems
 * by name or colour, the bytes of the packed material block, and the directions and matrices of
 * the shadow maps. The block is read back through a small helper and compared with values worked
 * out from the source tables, so a changed offset or formula shows up as a wrong number. The
 * matrix checks send known points through the matrix and compare where they land. The tests share
 * no state and can run in any order.
 */
#include "render/materials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

namespace mat = vorlik_render::materials;
namespace light = vorlik_render::lighting;

// Case and outer spaces are ignored and a hyphen stands for a space, but a double space inside a
// name is not folded and a plural is not accepted. The numbers are table rows, so reordering the
// tables breaks these cases.
TEST(Materials, NamesAndAliases) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> metal;
    } metals[] = {{"18K Yellow", 2},   {"  rose-gold  ", 4}, {"White Gold", 3}, {"pink", std::nullopt},
                  {"yellow  gold", std::nullopt}, {"STERLING silver", 10}, {"brass", 13}, {"", std::nullopt}};
    for (const auto& c : metals) EXPECT_EQ(mat::metal_index(c.text), c.metal) << c.text;
    struct GemCase {
        const char* text;
        std::optional<std::uint32_t> gem;
    } gems[] = {{"TOPAZ", 12},         {"Sapphire", 5},    {"cubic zirconia", 2}, {"Cubic-Zirconia", 2},
                {"diamonds", std::nullopt}, {"tanzanite", 17}};
    for (const auto& c : gems) EXPECT_EQ(mat::gem_index(c.text), c.gem) << c.text;
}

TEST(Materials, NearestRowToAColour) {
    struct Case {
        std::array<float, 3> rgb;
        std::uint32_t metal, gem;
    } cases[] = {
        {{1, 0.71f, 0.29f}, 0, 7},
        {{0.93f, 0.95f, 1}, 10, 0},
        {{1, 1, 1}, 10, 2},
        {{0, 0, 0}, 13, 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mat::metal_for_color(c.rgb), c.metal) << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
        EXPECT_EQ(mat::gem_for_color(c.rgb), c.gem);
    }
    // A NaN colour still names a row instead of failing.
    EXPECT_LT(mat::metal_for_color({NAN, 0, 0}), mat::METAL_COUNT);
}

// Reads four floats at a byte offset. Copying avoids casting a byte pointer to a float pointer,
// and the offset must leave 16 bytes inside the block.
std::array<float, 4> entry(const std::vector<std::uint8_t>& block, std::size_t offset) {
    std::array<float, 4> v;
    std::memcpy(v.data(), block.data() + offset, 16);
    return v;
}

TEST(Materials, BlockLayout) {
    const auto block = mat::materials_table();
    // Metals take 48 bytes each from byte 0, with room for 16 rows (768 bytes). Gems take 32 bytes
    // each from byte 768, with room for 24 rows, which ends at 1536.
    ASSERT_EQ(block.size(), 1536u);
    // Gold's edge tint gives a real index below 1 and a large extinction;
    // the exact Fresnel at normal incidence then gives back F0.
    const auto n = entry(block, 0), k = entry(block, 16), f0 = entry(block, 32);
    for (int c = 0; c < 3; ++c) {
        const float r = ((n[c] - 1) * (n[c] - 1) + k[c] * k[c]) / ((n[c] + 1) * (n[c] + 1) + k[c] * k[c]);
        // F0 is capped at 0.99 in the expected value, so a channel of 1 in the table comes back as
        // 0.99.
        EXPECT_NEAR(r, std::min(mat::metals()[0].f0[c], 0.99f), 1e-4) << c;
    }
    EXPECT_FLOAT_EQ(k[3], 0.05f);
    EXPECT_FLOAT_EQ(f0[3], 1.f);
    EXPECT_FLOAT_EQ(entry(block, 11 * 48 + 16)[3], 0.06f);
    // The 14 metals end at byte 672 and the 18 gems at 1344; the spare rows after each must stay
    // zero.
    for (std::size_t off = 14 * 48; off < 768; ++off) ASSERT_EQ(block[off], 0) << off;
    for (std::size_t off = 768 + 18 * 32; off < 1536; ++off) ASSERT_EQ(block[off], 0) << off;
    // Colourless stones: diamond, cz and white sapphire; moissanite's blue
    // channel is 0.97, not above.
    for (std::uint32_t g = 0; g < mat::GEM_COUNT; ++g) {
        const auto optics = entry(block, 768 + g * 32 + 16);
        EXPECT_FLOAT_EQ(optics[0], mat::gems()[g].ior);
        EXPECT_EQ(optics[2], (g == 0 || g == 2 || g == 3) ? 1.f : 0.f) << mat::gems()[g].key;
    }
    const auto ruby = entry(block, 768 + 4 * 32);
    // Absorption is set so that 0.03 of the light is left after a path of 0.8: -ln(0.03) / 0.8 is
    // about 4.38. A channel that loses nothing gives 0, as diamond's red does below.
    EXPECT_NEAR(ruby[1], -std::log(0.03f) / 0.8f, 1e-5);
    EXPECT_FLOAT_EQ(entry(block, 768)[0], 0.f);
}

TEST(Lighting, DirectionsCountAndFirstAboveThePiece) {
    struct Case {
        std::uint32_t lights, seed;
        std::size_t count;
    } cases[] = {{0, 3, 2}, {1, 0, 2}, {2, 7, 2}, {24, 5, 24}, {100, 1, 64}};
    // The count is held to 2 to 64, so 0 and 1 both give 2 and 100 gives 64. The first direction
    // is straight up whatever the seed, and every direction has unit length.
    for (const auto& c : cases) {
        const auto d = light::directions(c.lights, c.seed);
        ASSERT_EQ(d.size(), c.count) << c.lights;
        EXPECT_EQ(d[0], (std::array<double, 3>{0, 0, 1}));
        for (const auto& v : d) EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1, 1e-12);
    }
    // Seed 0: no shift, so the pattern starts straight above as well.
    const auto d0 = light::directions(16, 0);
    EXPECT_NEAR(d0[1][2], 1, 1e-12);
    EXPECT_NE(light::directions(16, 1)[3], d0[3]);
}

// The matrix is stored column by column: elements 12 to 15 are the translation column, and the
// point's fourth coordinate is taken as 1. The result is not divided by w.
std::array<double, 4> apply(const std::array<double, 16>& m, std::array<double, 3> p) {
    std::array<double, 4> r{};
    for (int row = 0; row < 4; ++row)
        r[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
    return r;
}

TEST(Lighting, MapMatrixFramesThePiece) {
    const std::array<double, 3> centre{1, 2, 3};
    const double radius = 2;
    // Light from straight above, at a slant and level. In the first case the direction is parallel
    // to world z, where side axes built from z alone would collapse.
    for (const auto& dir : {std::array<double, 3>{0, 0, 1}, std::array<double, 3>{0.6, 0, 0.8},
                            std::array<double, 3>{0, -1, 0}}) {
        const auto m = light::map_matrix(dir, centre, radius);
        const auto c = apply(m, centre);
        EXPECT_NEAR(c[0], 0, 1e-12);
        EXPECT_NEAR(c[1], 0, 1e-12);
        EXPECT_NEAR(c[2], 0.5, 1e-12);
        EXPECT_NEAR(c[3], 1, 1e-12);
        // Towards the light is nearer (smaller depth).
        const auto near = apply(m, {centre[0] + dir[0] * radius, centre[1] + dir[1] * radius,
                                    centre[2] + dir[2] * radius});
        // The depth range spans six radii with the centre at 0.5, so one radius towards the light
        // takes off 1/6 and gives about 0.333.
        EXPECT_NEAR(near[2], 0.5 - 1.0 / 6, 1e-12);
    }
    // Straight down: x across the map is world x, 1.6 radius to the edge.
    const auto m = light::map_matrix({0, 0, 1}, centre, radius);
    const auto edge = apply(m, {centre[0] + 1.6 * radius, centre[1], centre[2]});
    // The edge lies 1.6 * 2 = 3.2 from the centre. Only the size is checked, since the map's x
    // axis may point either way.
    EXPECT_NEAR(std::fabs(edge[0]), 1, 1e-12);
}

}  // namespace
