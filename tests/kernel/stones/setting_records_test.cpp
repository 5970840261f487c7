#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/stones/setting_records.h"

namespace gw {
namespace {

TEST(SettingRecords, BeadDiameterRules) {
    struct Case {
        double ratio, diameter, minDiameter, size, expected;
    };
    const Case cases[] = {
        {0, 0, 0.5, 1.0, 0.61},    // built-in rule 0.38 + 0.23 size
        {0, 0, 0.65, 1.0, 0.65},   // raised to the least diameter
        {-1, 0, 0.5, 2.0, 0.84},   // a negative ratio also selects the rule
        {0.4, 0, 0.3, 2.0, 0.8},   // ratio of the size
        {0.1, 0, 0.5, 1.0, 0.5},   // ratio too small: raised
        {0.4, 0.7, 0.5, 3.0, 0.7}, // fixed diameter wins over the ratio
    };
    for (const Case& c : cases) {
        ProngParams p;
        p.ratio = c.ratio;
        p.diameter = c.diameter;
        p.minDiameter = c.minDiameter;
        EXPECT_NEAR(beadDiameter(p, c.size), c.expected, 1e-12) << c.ratio << " " << c.size;
    }
}

TEST(SettingRecords, BeadHeightRules) {
    ProngParams p;
    Prong2 b;
    EXPECT_DOUBLE_EQ(beadHeight(b, p, 1.5), 0.28 * 1.5);
    p.height = 0.9;
    EXPECT_DOUBLE_EQ(beadHeight(b, p, 1.5), 0.9);
    b.height = 0.4;
    EXPECT_DOUBLE_EQ(beadHeight(b, p, 1.5), 0.4);
}

TEST(SettingRecords, ProfileRadiusAtHeights) {
    // d 1, height 1, embed 0.4: a rod of radius 0.5 from -0.4 to 0.5, then a
    // dome up to 1.0.
    const double s45 = std::sqrt(0.5);
    struct Case {
        double z, r;
    };
    const Case cases[] = {
        {-0.41, -1},           // below the foot
        {1.01, -1},            // above the top
        {-0.4, 0.5},           // flat foot segment: the larger of its radii
        {0.0, 0.5},            // the rod
        {0.5, 0.5},            // where the dome starts
        {0.5 + 0.5 * s45, 0.5 * s45},  // a dome point
        {1.0, 0.0},            // the top
    };
    for (const Case& c : cases) EXPECT_NEAR(beadRadiusAt(1.0, 1.0, 0.4, c.z), c.r, 1e-12) << c.z;
}

TEST(SettingRecords, BiteAndPlacing) {
    ProngParams p;
    const Circle2 stone{1, 2, 0.5};
    Prong2 b;
    b.d = 0.6;
    b.height = 0.3;
    // Placing a bead at a bite and measuring it again gives that bite.
    for (double bite : {0.15, 0.25, 0.35}) {
        const Point2 c = beadCentreAtBite(b, stone, p, bite, 2.0);
        b.x = c.x;
        b.y = c.y;
        EXPECT_NEAR(beadBite(b, stone, p), bite, 1e-12);
        EXPECT_NEAR(std::atan2(c.y - 2, c.x - 1), 2.0, 1e-12);
    }
    // A girdle above the bead's top is out of reach: never a grip.
    p.girdleHeight = 1.0;
    EXPECT_EQ(beadBite(b, stone, p), -1e9);
    // A girdle sunk into the metal is measured on the foot cylinder.
    p.girdleHeight = -0.2;
    b.x = stone.x + 0.6;
    b.y = stone.y;
    EXPECT_NEAR(beadBite(b, stone, p), 0.3 - 0.1, 1e-12);
}

TEST(SettingRecords, ProfileCacheDropsTheOldestShapeFirst) {
    // A fresh thread starts with an empty cache of its own.
    bool firstKept = true, secondKept = false, newestKept = false, hitMoved = true;
    std::thread t([&] {
        for (int i = 0; i < 64; ++i) beadRadiusAt(0.5 + 0.01 * i, 0.3, 0.4, 0);
        // A hit on the first shape does not make it recent.
        beadRadiusAt(0.5, 0.3, 0.4, 0.1);
        hitMoved = !beadProfileCached(0.5, 0.3, 0.4);
        beadRadiusAt(2.0, 0.3, 0.4, 0);  // the 65th shape
        firstKept = beadProfileCached(0.5, 0.3, 0.4);
        secondKept = beadProfileCached(0.51, 0.3, 0.4);
        newestKept = beadProfileCached(2.0, 0.3, 0.4);
    });
    t.join();
    EXPECT_FALSE(hitMoved);
    EXPECT_FALSE(firstKept);
    EXPECT_TRUE(secondKept);
    EXPECT_TRUE(newestKept);
    // Another thread's cache is not this one's.
    EXPECT_FALSE(beadProfileCached(2.0, 0.3, 0.4));
}

TEST(SettingRecords, InputChecks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<Circle2> stones;
        double gap;
        double bite;
        const char* message;
    };
    const Case cases[] = {
        {{{0, 0, 0.5}}, 0.15, 0.25, ""},
        {{{0, 0, 0.5}, {1, 0, 0}}, 0.15, 0.25, "stone 1 must have a finite centre and a radius above 0"},
        {{{nan, 0, 0.5}}, 0.15, 0.25, "stone 0 must have a finite centre and a radius above 0"},
        {{{0, 0, 0.5}}, 0, 0.25, "prong rule 'gap' must be above 0"},
        {{{0, 0, 0.5}}, 0.15, nan, "prong rule 'bite' must be a finite number"},
    };
    for (const Case& c : cases) {
        ProngParams p;
        p.gap = c.gap;
        p.bite = c.bite;
        std::string error;
        const bool ok = checkSettingInput(c.stones, p, &error);
        EXPECT_EQ(ok, error.empty());
        EXPECT_EQ(error, c.message);
    }
}

}  // namespace
}  // namespace gw
