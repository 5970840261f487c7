/*
 * Pins down how free-form object names are read: which cut, gem kind and colour they suggest, and
 * whether they look like a gem, a cutter or a helper. Most tests walk a table of names and
 * expected answers, with the name added to any failure message. Many rows hold words that compete,
 * so the tables fix the order in which words are tried as much as the words themselves.
 */
#include "kernel/stones/name_classifiers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NameClassifiers, Has) {
    EXPECT_TRUE(gw::has("seat cutter", "cut"));
    // An empty word is found in any text, even an empty one.
    EXPECT_TRUE(gw::has("anything", ""));
    EXPECT_TRUE(gw::has("", ""));
    EXPECT_FALSE(gw::has("", "a"));
    EXPECT_FALSE(gw::has("Cutter", "cutter"));  // no lower-casing of its own
}

TEST(NameClassifiers, CutFromName) {
    struct Case {
        const char* name;
        const char* cut;
    };
    // Several rows match more than one cut and show which wins: "Square Emerald" is an asscher
    // although "square" alone gives princess and "Emerald_Cut" gives emerald. A name with no known
    // word gives an empty string.
    const Case cases[] = {
        {"Square Emerald 7x5", "asscher"},
        {"Asscher 6mm", "asscher"},
        {"Emerald_Cut", "emerald"},
        {"OCTAGON", "emerald"},
        {"Tapered Emerald", "baguette"},  // baguette words come before emerald
        {"Baguette", "baguette"},
        {"Princess", "princess"},
        {"square 3mm", "princess"},
        {"Radiant", "radiant"},
        {"Cushion brilliant", "cushion"},  // fancy cuts before the round words
        {"Navette", "marquise"},
        {"Marquise", "marquise"},
        {"Teardrop", "pear"},
        {"Pear Heart", "pear"},
        {"Oval", "oval"},
        {"Heart 5", "heart"},
        {"Trilliant", "trillion"},
        {"triangle", "trillion"},
        {"Trillion", "trillion"},
        {"Brilliant", "round"},
        {"ROUND", "round"},
        {"RB 1.5mm", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gw::cutFromName(c.name), c.cut);
    }
}

TEST(NameClassifiers, LooksLikeGemName) {
    struct Case {
        const char* name;
        bool gem;
    };
    // A cut word such as "Round" or "Oval" counts until a word for a metal part joins it, as in
    // "Round Ring" or "Princess Rail 2". "Diamond" names the stone itself and holds even in
    // "Diamond Ring".
    const Case cases[] = {
        {"Round Ring", false},       {"Oval Rail", false},       {"Round 2mm", true},
        {"Layer 01", false},         {"CZ_3mm", true},           {"Diamond Ring", true},
        {"Pave Stone 12", true},     {"simple_round", true},     {"MELEE", true},
        {"Zirconia", true},          {"Bezel", false},           {"Shank", false},
        {"Princess Rail 2", false},  {"Pear", true},             {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gw::looksLikeGemName(c.name), c.gem);
    }
}

TEST(NameClassifiers, GemKindInName) {
    struct Case {
        const char* name;
        const char* key;  // null: no kind named
    };
    // Spaces, hyphens and underscores read alike, and a coloured sapphire is told apart from the
    // plain one. "Emerald_Cut" speaks of a shape, so it names no kind, while "Emeralds" and
    // "emerald_stone" do.
    const Case cases[] = {
        {"Pink-Sapphire 2mm", "pink_sapphire"},
        {"yellow_sapphire", "yellow_sapphire"},
        {"White Sapphire", "white_sapphire"},
        {"Blue_Sapphire", "sapphire"},
        {"Blue-Topaz", "blue_topaz"},
        {"topaz oval", "blue_topaz"},
        {"Cubic_Zirconia", "cz"},
        {"Moissanite", "moissanite"},
        {"Rubies", "ruby"},
        {"Ruby_Pear_5mm", "ruby"},
        {"Emeralds", "emerald"},
        {"emerald_stone", "emerald"},
        {"Emerald-Gem", "emerald"},
        {"Emerald_Cut 7x5", nullptr},
        {"Tsavorite", "tsavorite"},
        {"AMETHYST", "amethyst"},
        {"citrine", "citrine"},
        {"aquamarine", "aquamarine"},
        {"peridot", "peridot"},
        {"morganite", "morganite"},
        {"garnets", "garnet"},
        {"tanzanite", "tanzanite"},
        {"Diamond", nullptr},
        {"CZ 2mm", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gw::GemKind* g = gw::gemKindInName(c.name);
        if (c.key == nullptr) {
            EXPECT_EQ(g, nullptr);
        } else {
            // Stops this test before the null pointer would be read on the next line.
            ASSERT_NE(g, nullptr);
            EXPECT_STREQ(g->key, c.key);
            // The same record must come back from the lookup by key, not just one with equal text.
            EXPECT_EQ(g, gw::findGemKind(c.key));
        }
    }
}

TEST(NameClassifiers, GemColorFor) {
    // Values outside the colour range, so a channel left unwritten would show.
    float rgba[4] = {-1, -1, -1, -1};
    // No kind is named here, so the fallback colour is expected; the ruby below must then replace
    // it in the same array.
    gw::gemColorFor("Layer 01", rgba);
    EXPECT_EQ(rgba[0], 0.93f);
    EXPECT_EQ(rgba[1], 0.95f);
    EXPECT_EQ(rgba[2], 1.0f);
    EXPECT_EQ(rgba[3], 1.0f);
    gw::gemColorFor("Ruby_Pear_5mm", rgba);
    EXPECT_EQ(rgba[0], 0.80f);
    EXPECT_EQ(rgba[1], 0.05f);
    EXPECT_EQ(rgba[2], 0.12f);
    EXPECT_EQ(rgba[3], 1.0f);
}

TEST(NameClassifiers, CutterAndHelperNames) {
    struct Case {
        const char* name;
        bool cutter, helper;
    };
    // The two answers are independent, and "Reference Cutter" earns both. Near misses mark the
    // limits: "Cut" alone is no cutter but "cut object" is, and "Finger 7" is no helper but
    // "Finger Size 7" is.
    const Case cases[] = {
        {"Seat Cutter 3", true, false},
        {"Cut", false, false},
        {"CUTTING tool", true, false},
        {"Boolean_1", true, false},
        {"cut object", true, false},
        {"Light 1", false, true},
        {"Skylight", false, true},
        {"Curved Band", false, true},
        {"Finger Size 7", false, true},
        {"creation outline", false, true},
        {"Dimension", false, true},
        {"Weight Estimate", false, true},
        {"Guide", false, true},
        {"Construction", false, true},
        {"helper", false, true},
        {"Reference Cutter", true, true},
        {"Shank", false, false},
        {"Finger 7", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gw::looksLikeCutterName(c.name), c.cutter);
        EXPECT_EQ(gw::looksLikeHelperName(c.name), c.helper);
    }
}

}  // namespace
