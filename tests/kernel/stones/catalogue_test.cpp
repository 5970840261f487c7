/*
 * Compares the alloy and gem tables with a second copy kept here, row by row, so a changed value,
 * name or order has to be entered in both. Lookups return pointers into those same tables, or null
 * when no row matches, and the tests compare addresses to prove it. The three ways in differ in
 * tolerance: alloy keys are lower-cased, gem keys are also normalised and aliased, and the weight
 * ratio takes its key as written.
 */
#include "kernel/stones/catalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

struct AlloyRow {
    const char* key;
    const char* name;
    double density;
    // Float like the literals in the rows: colours are compared for exact equality, and 0.71 as a
    // double is not 0.71f.
    std::array<float, 3> color;
};

const AlloyRow kAlloys[] = {
    {"24k_yellow", "24k yellow gold", 19.32, {1.0f, 0.71f, 0.29f}},
    {"22k_yellow", "22k yellow gold", 17.8, {1.0f, 0.72f, 0.33f}},
    {"18k_yellow", "18k yellow gold", 15.5, {1.0f, 0.75f, 0.38f}},
    {"18k_white", "18k white gold", 14.7, {0.85f, 0.84f, 0.80f}},
    {"18k_rose", "18k rose gold", 15.1, {0.95f, 0.62f, 0.50f}},
    {"14k_yellow", "14k yellow gold", 13.1, {0.98f, 0.76f, 0.42f}},
    {"14k_white", "14k white gold", 12.6, {0.84f, 0.83f, 0.80f}},
    {"14k_rose", "14k rose gold", 13.0, {0.94f, 0.63f, 0.52f}},
    {"10k_yellow", "10k yellow gold", 11.6, {0.95f, 0.77f, 0.47f}},
    {"10k_white", "10k white gold", 11.1, {0.83f, 0.83f, 0.80f}},
    {"silver_925", "sterling silver 925", 10.36, {0.90f, 0.90f, 0.91f}},
    {"platinum_950", "platinum 950", 20.7, {0.80f, 0.80f, 0.82f}},
    {"palladium_950", "palladium 950", 12.0, {0.80f, 0.79f, 0.78f}},
    {"brass", "brass", 8.5, {0.85f, 0.70f, 0.35f}},
};

struct GemRow {
    const char* key;
    const char* name;
    std::array<float, 3> color;
    // Not compared directly; it enters through the weight ratio, divided by diamond's 3.52.
    double gravity;
};

const GemRow kGems[] = {
    {"diamond", "Diamond", {0.93f, 0.95f, 1.0f}, 3.52},
    {"moissanite", "Moissanite", {0.94f, 0.95f, 0.93f}, 3.21},
    {"cz", "Cubic zirconia", {0.95f, 0.95f, 0.98f}, 5.8},
    {"white_sapphire", "White sapphire", {0.92f, 0.93f, 0.95f}, 4.0},
    {"ruby", "Ruby", {0.80f, 0.05f, 0.12f}, 4.0},
    {"sapphire", "Blue sapphire", {0.06f, 0.18f, 0.70f}, 4.0},
    {"pink_sapphire", "Pink sapphire", {0.95f, 0.45f, 0.65f}, 4.0},
    {"yellow_sapphire", "Yellow sapphire", {0.98f, 0.82f, 0.22f}, 4.0},
    {"emerald", "Emerald", {0.06f, 0.60f, 0.32f}, 2.72},
    {"tsavorite", "Tsavorite", {0.14f, 0.70f, 0.20f}, 3.61},
    {"amethyst", "Amethyst", {0.56f, 0.24f, 0.78f}, 2.65},
    {"citrine", "Citrine", {0.98f, 0.64f, 0.16f}, 2.65},
    {"blue_topaz", "Blue topaz", {0.38f, 0.72f, 0.95f}, 3.53},
    {"aquamarine", "Aquamarine", {0.60f, 0.84f, 0.92f}, 2.7},
    {"peridot", "Peridot", {0.62f, 0.80f, 0.16f}, 3.34},
    {"morganite", "Morganite", {0.97f, 0.74f, 0.70f}, 2.8},
    {"garnet", "Garnet", {0.52f, 0.05f, 0.08f}, 3.95},
    {"tanzanite", "Tanzanite", {0.32f, 0.28f, 0.80f}, 3.35},
};

TEST(Catalogue, AlloyTableInOrderWithDensityAndColour) {
    const auto& list = gw::alloys();
    // Asserted because the loop indexes the expected rows by the catalogue's length.
    ASSERT_EQ(list.size(), std::size(kAlloys));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(kAlloys[i].key);
        // Keys and names are C strings, so the text has to be compared; == would compare pointers.
        EXPECT_STREQ(list[i].key, kAlloys[i].key);
        EXPECT_STREQ(list[i].name, kAlloys[i].name);
        EXPECT_EQ(list[i].density, kAlloys[i].density);
        EXPECT_EQ(list[i].color, kAlloys[i].color);
        // Comparing addresses rules out a copy of the row, and also a key that occurs twice, where
        // the lookup could not return both rows.
        EXPECT_EQ(gw::findAlloy(kAlloys[i].key), &list[i]);
    }
    // A second call must give the same list, so that rows found earlier still belong to it.
    EXPECT_EQ(&gw::alloys(), &list);
    EXPECT_STREQ(list.front().key, "24k_yellow");
    EXPECT_STREQ(list.back().key, "brass");
}

TEST(Catalogue, FindAlloyLowerCasesOnly) {
    struct Case {
        const char* key;
        const char* found;  // null: no row
    };
    // Case is the one thing forgiven. A shortened key, a space or hyphen for the underscore and a
    // leading space all miss, though gem lookup accepts spaces and hyphens.
    const Case cases[] = {
        {"PLATINUM_950", "platinum_950"},
        {"14K_Rose", "14k_rose"},
        {"platinum", nullptr},
        {"14k yellow", nullptr},
        {"14k-yellow", nullptr},
        {" brass", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const gw::Alloy* a = gw::findAlloy(c.key);
        if (c.found == nullptr) {
            EXPECT_EQ(a, nullptr);
        } else {
            // Stops the test before the null pointer would be read.
            ASSERT_NE(a, nullptr);
            EXPECT_STREQ(a->key, c.found);
        }
    }
}

TEST(Catalogue, GemKindTableInOrderWithColourAndGravity) {
    const auto& list = gw::gemKinds();
    ASSERT_EQ(list.size(), std::size(kGems));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(kGems[i].key);
        EXPECT_STREQ(list[i].key, kGems[i].key);
        EXPECT_STREQ(list[i].name, kGems[i].name);
        EXPECT_EQ(list[i].color, kGems[i].color);
        EXPECT_EQ(gw::findGemKind(kGems[i].key), &list[i]);
        // Every display name resolves back to its own row.
        EXPECT_EQ(gw::findGemKind(kGems[i].name), &list[i]);
        // Weight relative to a diamond of the same volume: ruby is 4.0 / 3.52, about 1.136.
        EXPECT_DOUBLE_EQ(gw::gemWeightRatio(kGems[i].key), kGems[i].gravity / 3.52);
    }
    EXPECT_EQ(&gw::gemKinds(), &list);
}

TEST(Catalogue, FindGemKindNormalisesAndAliases) {
    struct Case {
        const char* key;
        const char* found;  // null: no row
    };
    // Lower-casing and turning spaces and hyphens into underscores settles "Blue-Topaz" and "PINK
    // SAPPHIRE". That is not enough for "blue sapphire" or "cubic zirconia", whose keys are
    // sapphire and cz, nor for plain "topaz". "zircon" must not be taken for zirconia.
    const Case cases[] = {
        {"topaz", "blue_topaz"},
        {"Blue-Topaz", "blue_topaz"},
        {"blue sapphire", "sapphire"},
        {"cubic zirconia", "cz"},
        {"cubic-zirconia", "cz"},
        {"PINK SAPPHIRE", "pink_sapphire"},
        {"zircon", nullptr},
        {"blue topaz stone", nullptr},  // aliases and keys match the whole text
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const gw::GemKind* g = gw::findGemKind(c.key);
        if (c.found == nullptr) {
            EXPECT_EQ(g, nullptr);
        } else {
            ASSERT_NE(g, nullptr);
            EXPECT_STREQ(g->key, c.found);
        }
    }
}

TEST(Catalogue, GemWeightRatioTakesTheKeyVerbatim) {
    EXPECT_EQ(gw::gemWeightRatio("diamond"), 1.0);
    EXPECT_DOUBLE_EQ(gw::gemWeightRatio("cz"), 5.8 / 3.52);
    // findGemKind would resolve both "Ruby" and "topaz", but here they count as unknown and weigh
    // as much as diamond. A caller holding a display name has to look up its key first.
    EXPECT_EQ(gw::gemWeightRatio("Ruby"), 1.0);
    EXPECT_EQ(gw::gemWeightRatio("topaz"), 1.0);
    EXPECT_EQ(gw::gemWeightRatio(""), 1.0);
}

TEST(Catalogue, LowerChangesOnlyAsciiCapitals) {
    EXPECT_EQ(gw::lower("Blue-Topaz_14K 1/2"), "blue-topaz_14k 1/2");
    // The first two bytes are one UTF-8 letter, the last a lone high byte. Where char is signed
    // these are negative, and passing them to the C library's tolower would be undefined.
    const std::string high = "\xC3\x89t\xC9";  // bytes above 127 stay as they are
    EXPECT_EQ(gw::lower(high), "\xC3\x89t\xC9");
    // The length is given because a string built from the bare literal would end at the zero byte;
    // the letter after it must be lowered too.
    EXPECT_EQ(gw::lower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

}  // namespace
