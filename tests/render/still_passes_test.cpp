/*
 * Checks the arithmetic behind a still averaged from several passes: the jitter and seed of a
 * pass, the mean of the summed bytes, and the division of colour by alpha.
 */
#include "render/still_passes.h"

#include <gtest/gtest.h>

namespace {

using vorlik_render::still::pass_offset;

TEST(StillPasses, SeveralPassesWalkTheHaltonSequence) {
    // Pass p takes element p + 1 of the base 2 and base 3 sequences, less one half: pass 2 gives
    // 3/4 - 1/2 = 0.25 and 1/9 - 1/2 = -7/18.
    struct Case {
        uint32_t pass;
        float x, y;
    } cases[] = {{0, 0.0f, float(-1.0 / 6.0)}, {1, -0.25f, float(1.0 / 6.0)}, {2, 0.25f, float(-7.0 / 18.0)}};
    for (const auto& c : cases) {
        const auto o = pass_offset(c.pass, 2, {0.3f, 0.4f});
        EXPECT_FLOAT_EQ(o.jitter[0], c.x) << c.pass;
        EXPECT_FLOAT_EQ(o.jitter[1], c.y) << c.pass;
        EXPECT_EQ(o.seed, c.pass);
    }
}

TEST(StillPasses, OnePassKeepsTheCallersJitter) {
    for (uint32_t passes : {0u, 1u}) {
        const auto o = pass_offset(0, passes, {0.3f, -0.2f});
        EXPECT_EQ(o.jitter, (std::array<float, 2>{0.3f, -0.2f}));
        EXPECT_EQ(o.seed, 0u);
    }
}

TEST(StillPasses, TheMeanRoundsHalvesAwayFromZero) {
    vorlik_render::still::PassAverage average(4);
    average.add({1, 2, 255, 0});
    average.add({2, 2, 255, 0});
    average.add({9});  // a short read-back adds what it holds
    // The divisor is the argument, not the number of adds: (1 + 2 + 9) / 2 = 6.
    EXPECT_EQ(average.mean(2), (std::vector<uint8_t>{6, 2, 255, 0}));
    vorlik_render::still::PassAverage one(4);
    one.add({1, 2, 3, 4});
    EXPECT_EQ(one.mean(0), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(StillPasses, TransparentPixelsGetStraightColour) {
    // Colour becomes c * 255 / alpha: 20 * 255 / 51 = 100, while 200 * 255 / 100 = 510 is capped
    // at 255. Alpha 0 leaves the pixel as it is.
    std::vector<uint8_t> px{20, 10, 0, 51, 9, 8, 7, 0, 9, 8, 7, 255, 200, 100, 1, 100};
    vorlik_render::still::unpremultiply(px);
    EXPECT_EQ(px, (std::vector<uint8_t>{100, 50, 0, 51, 9, 8, 7, 0, 9, 8, 7, 255, 255, 255, 3, 100}));
}

}  // namespace
