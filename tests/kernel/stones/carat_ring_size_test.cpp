/*
 * Pins the carat estimate and the ring size conversions to known numbers, largely through tables
 * of cases. Carats are length times width times depth times a factor that depends on the cut, with
 * a rule of its own for round stones. UK sizes are expected as US sizes and sent through the US
 * conversion, so a change there moves both sides; a fixed diameter for N anchors them.
 */
#include "kernel/stones/carat_ring_size.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

TEST(Carats, RoundOneCaratFromTheRuleOfThumb) {
    const double ct = gw::estimateCarats("round", 6.5, 6.5, 3.9);
    EXPECT_DOUBLE_EQ(ct, 42.25 * 3.9 * 0.0061);
    EXPECT_NEAR(ct, 1.005, 5e-4);
    // The round rule squares the mean of length and width, not their product.
    EXPECT_DOUBLE_EQ(gw::estimateCarats("round", 6.0, 7.0, 4.0), 6.5 * 6.5 * 4.0 * 0.0061);
    // For 6 by 7 the squared mean is 42.25 and the product 42, far enough apart to tell the two
    // rules.
    EXPECT_DOUBLE_EQ(gw::estimateCarats("", 6.0, 7.0, 4.0), 6.5 * 6.5 * 4.0 * 0.0061);
}

TEST(Carats, FactorPerCut) {
    struct Case {
        const char* cut;
        double factor;
    };
    const Case cases[] = {
        {"oval", 0.0062},     {"pear", 0.0059},     {"heart", 0.0059},
        {"marquise", 0.00565}, {"princess", 0.0083}, {"asscher", 0.0083},
        {"radiant", 0.0083},  {"cushion", 0.0083},  {"baguette", 0.00915},
        {"trillion", 0.0057},
        // Keys are compared exactly: capitals and unknown cuts take the fallback.
        {"Round", 0.0061},    {"OVAL", 0.0061},     {"rose", 0.0061},
    };
    // Length and width differ on purpose: unknown keys share the round factor but not the round
    // rule, so they must give l * w = 48, not the squared mean 49.
    const double l = 8.0, w = 6.0, d = 3.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        EXPECT_DOUBLE_EQ(gw::estimateCarats(c.cut, l, w, d), l * w * d * c.factor);
    }
}

TEST(Carats, EmeraldFactorFollowsElongation) {
    struct Case {
        double length, width, factor;
    };
    // q is the longer side over the shorter. A zero width makes the expected weight 0 for any
    // factor, so the last row holds that the result stays finite.
    const Case cases[] = {
        {5, 5, 0.008},     {6, 5, 0.008},    // q 1.2
        {7, 5, 0.0092},    {5, 7, 0.0092},   // q 1.4 either way round
        {6.25, 5, 0.0092},                    // q 1.25 starts the next band
        {8.75, 5, 0.01},   {11, 5, 0.01},    // q 1.75 and 2.2
        {10, 4, 0.0106},                      // q 2.5
        {7, 0, 0.0106},                       // q from the 1e-9 floor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " x " << c.width);
        EXPECT_DOUBLE_EQ(gw::estimateCarats("emerald", c.length, c.width, 3.0),
                         c.length * c.width * 3.0 * c.factor);
    }
}

TEST(RingSizes, UsAndEu) {
    // Each US size adds 0.8128 to 11.63: 11.63 + 7 * 0.8128 = 17.3196, and half a size adds
    // 0.4064.
    EXPECT_NEAR(gw::ringInnerDiameterUS(7), 17.3196, 1e-9);
    EXPECT_DOUBLE_EQ(gw::ringInnerDiameterUS(0), 11.63);
    EXPECT_NEAR(gw::ringInnerDiameterUS(7.5) - gw::ringInnerDiameterUS(7), 0.4064, 1e-12);
    // An EU size is the inner circumference in millimetres, hence the division by pi.
    EXPECT_NEAR(gw::ringInnerDiameterEU(54), 17.1887, 1e-4);
    EXPECT_DOUBLE_EQ(gw::ringInnerDiameterEU(54), 54 / std::numbers::pi);
}

TEST(RingSizes, UkLettersAndHalves) {
    struct Case {
        const char* size;
        double us;  // < 0: not a size, diameter 0
    };
    // Letters step by half a US size from A = 0.5, so N, the fourteenth, is 7.0 and Z 13.0. A half
    // mark adds 0.25. The text must begin with a letter, as nothing in front of it is skipped.
    const Case cases[] = {
        {"A", 0.5},         {"a", 0.5},       {"B", 1.0},        {"N", 7.0},
        {"n", 7.0},         {"Z", 13.0},      {"n 1/2", 7.25},   {"N.5", 7.25},
        {"N1/2", 7.25},     {"N 1/2 .5", 7.25},  // both halves: the quarter once
        {"Nonsense", 7.0},  // only the first letter counts
        {"", -1},           {"1/2", -1},      {" N", -1},        {"7", -1},
        {"-N", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const double d = gw::ringInnerDiameterUK(c.size);
        if (c.us < 0)
            EXPECT_EQ(d, 0.0);
        else
            EXPECT_DOUBLE_EQ(d, gw::ringInnerDiameterUS(c.us));
    }
    // Checked against a plain number, since the table would not notice a shift in the US
    // conversion.
    EXPECT_NEAR(gw::ringInnerDiameterUK("N"), 17.3196, 1e-9);
}

}  // namespace
