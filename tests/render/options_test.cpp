/*
 * Pins down how text options become render settings: which spellings are accepted, what a missing
 * value falls back to, which numbers are clamped and which are refused, and the exact wording of
 * the errors. The first tests go through Options::from_args, which fetches each option by name
 * from a lookup function, fed here by a map or by JSON. The later ones call the single parsers for
 * modes, sizes, quality, backgrounds and material names directly. Parsers differ in how strict
 * they are about spaces, so the cases for one do not carry over to another.
 */
#include "render/options.h"

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "render/material_names.h"
#include "render/still_options.h"

namespace {

using vorlik::render::DisplayMode;
using vorlik::render::Options;

// Builds a lookup over a fixed set of options. The map is moved into the closure, so the lookup
// stays valid after the argument is gone. An absent key gives nullopt, which is not the same as an
// empty string.
Options::Lookup lookupOf(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view key) -> std::optional<std::string> {
        const auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(RenderOptions, DefaultsWithNoOptions) {
    const auto o = Options::from_args(DisplayMode::rendered, lookupOf({}));
    ASSERT_TRUE(o.ok());
    // With no "mode" option the mode handed to from_args stands; the next test shows the option
    // overriding it.
    EXPECT_EQ(o.value().mode, DisplayMode::rendered);
    EXPECT_EQ(o.value().background.kind, vorlik_render::still::BackgroundKind::solid);
    EXPECT_EQ(o.value().background.colour, (std::array<float, 4>{0.965f, 0.965f, 0.97f, 1.0f}));
    EXPECT_EQ(o.value().exposure, 1.15f);
    EXPECT_EQ(o.value().passes, 1u);
    EXPECT_FALSE(o.value().metal);
    EXPECT_FALSE(o.value().gem);
    EXPECT_EQ(o.value().margin, 1.08);
    EXPECT_EQ(o.value().lights, 32u);
    EXPECT_EQ(o.value().map_size, 512u);
}

// Besides reading each option, this covers the looser spellings: upper case, spaces around the
// background, the short name "gold" for row 2, and a leading plus on the exposure.
TEST(RenderOptions, ReadsEveryOption) {
    const auto o = Options::from_args(DisplayMode::shaded, lookupOf({{"mode", "XRAY"},
                                                                      {"background", " Gradient "},
                                                                      {"metal", "gold"},
                                                                      {"gem", "Cubic-Zirconia"},
                                                                      {"quality", "GOOD"},
                                                                      {"exposure", "+2.5"}}));
    ASSERT_TRUE(o.ok()) << o.error().message;
    EXPECT_EQ(o.value().mode, DisplayMode::xray);
    EXPECT_EQ(o.value().background.kind, vorlik_render::still::BackgroundKind::gradient);
    EXPECT_EQ(o.value().metal, 2u);
    EXPECT_EQ(o.value().gem, 2u);
    EXPECT_EQ(o.value().passes, 16u);
    EXPECT_EQ(o.value().exposure, 2.5f);
}

TEST(RenderOptions, TheFirstBadValueIsReported) {
    // Both lists are in row order, the same numbers the index lookups return: 18k_yellow is metal
    // 2 and tanzanite is gem 17. A new material has to be added here and to the counts in the last
    // test.
    const std::string metals =
        "24k_yellow, 22k_yellow, 18k_yellow, 18k_white, 18k_rose, 14k_yellow, 14k_white, 14k_rose, 10k_yellow, "
        "10k_white, silver_925, platinum_950, palladium_950, brass";
    const std::string gems =
        "diamond, moissanite, cz, white_sapphire, ruby, sapphire, pink_sapphire, yellow_sapphire, emerald, "
        "tsavorite, amethyst, citrine, blue_topaz, aquamarine, peridot, morganite, garnet, tanzanite";
    // A bad mode is echoed in lower case, while the other options are echoed as typed. With both
    // mode and metal bad, only the mode is reported. The double spaces in two of the messages come
    // from the space in the given text, as in "12 ", and must stay.
    struct Case {
        std::map<std::string, std::string> given;
        std::string message;
    } cases[] = {
        {{{"mode", "Foo"}}, "unknown display mode foo (shaded, rendered, wireframe or xray)"},
        {{{"mode", "bad"}, {"metal", "bad"}}, "unknown display mode bad (shaded, rendered, wireframe or xray)"},
        {{{"background", "#FFF"}}, "unknown background #FFF (white, gradient, transparent or #rrggbb)"},
        {{{"metal", "unobtainium"}}, "unknown metal unobtainium (" + metals + ")"},
        {{{"gem", "Glass"}}, "unknown gem Glass (" + gems + ")"},
        {{{"quality", "12 "}}, "unknown quality 12  (draft, good, best or a number of passes)"},
        {{{"exposure", "abc"}}, "bad exposure abc"},
        {{{"exposure", "nan"}}, "bad exposure nan"},
        {{{"exposure", " 1"}}, "bad exposure  1"},
    };
    for (const auto& c : cases) {
        const auto o = Options::from_args(DisplayMode::rendered, lookupOf(c.given));
        // Asserted rather than expected, because the error below can only be read when parsing has
        // failed.
        ASSERT_FALSE(o.ok()) << c.message;
        EXPECT_EQ(o.error().message, c.message);
    }
}

// Numbers outside 0.05 to 20 are clamped, not refused. That includes infinity and values no float
// can hold: -1e60 ends at 0.05 rather than giving an error, and 1e-60 does too. Text that is no
// number, and "nan", are refused as shown above.
TEST(RenderOptions, ExposureIsHeldToItsRange) {
    struct Case {
        const char* text;
        float exposure;
    } cases[] = {{"0", 0.05f}, {"100", 20.0f}, {"1.5", 1.5f}, {"inf", 20.0f}, {"-1e60", 0.05f}, {"1e-60", 0.05f}};
    for (const auto& c : cases) {
        const auto o = Options::from_args(DisplayMode::rendered, lookupOf({{"exposure", c.text}}));
        ASSERT_TRUE(o.ok()) << c.text;
        EXPECT_EQ(o.value().exposure, c.exposure) << c.text;
    }
}

TEST(RenderOptions, AgentArgumentsCountOnlyAsStrings) {
    // A JSON number counts as absent, so the exposure stays at its default of 1.15 and mode 3 does
    // not select xray, whose number is 3.
    const auto number = nlohmann::json::parse(R"({"exposure": 1.5, "mode": 3})");
    const auto o = Options::from_args(DisplayMode::rendered, vorlik::render::json_lookup(number));
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o.value().exposure, 1.15f);
    EXPECT_EQ(o.value().mode, DisplayMode::rendered);
    const auto text = nlohmann::json::parse(R"({"exposure": "1.5", "mode": "wireframe"})");
    const auto t = Options::from_args(DisplayMode::rendered, vorlik::render::json_lookup(text));
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.value().exposure, 1.5f);
    EXPECT_EQ(t.value().mode, DisplayMode::wireframe);
}

// No text at all means shaded. Case is ignored and "x-ray" is a second spelling, but spaces are
// not trimmed, as the last check shows.
TEST(DisplayModes, ReadCaseBlind) {
    struct Case {
        std::optional<std::string> text;
        DisplayMode mode;
    } cases[] = {{std::nullopt, DisplayMode::shaded},     {"wireframe", DisplayMode::wireframe},
                 {"Rendered", DisplayMode::rendered},      {"XRAY", DisplayMode::xray},
                 {"x-ray", DisplayMode::xray},             {"SHADED", DisplayMode::shaded}};
    for (const auto& c : cases) {
        const auto m = vorlik::render::parse_mode(c.text);
        ASSERT_TRUE(m.ok()) << c.text.value_or("(none)");
        EXPECT_EQ(m.value(), c.mode);
        EXPECT_EQ(uint8_t(m.value()), uint8_t(c.mode));
    }
    // Fixes the number itself, so a mode inserted before xray fails here even if every name still
    // reads correctly.
    EXPECT_EQ(uint8_t(DisplayMode::xray), 3);
    EXPECT_FALSE(vorlik::render::parse_mode(std::string(" shaded")).ok());
}

// Each side is clamped to 64 to 4096 on its own, so 9000x100 becomes 4096x100. When the text does
// not yield exactly two numbers, both sides fall back to 1200x900, even if one was readable. A
// part that is not a number is passed over, so "800xabcx600" still gives 800x600, while "-640x480"
// and the overlong number leave only one and fall back.
TEST(PictureSizes, ReadTwoNumbersOrFallBack) {
    struct Case {
        std::optional<std::string> text;
        uint32_t width, height;
    } cases[] = {
        {std::nullopt, 1200, 900}, {"800x600", 800, 600},      {"800X600", 800, 600},   {" 800 x 600 ", 800, 600},
        {"10x10", 64, 64},         {"9000x100", 4096, 100},    {"800", 1200, 900},      {"800xabcx600", 800, 600},
        {"1x2x3", 1200, 900},      {"+640x480", 640, 480},     {"-640x480", 1200, 900}, {"99999999999x480", 1200, 900},
        {"", 1200, 900},
    };
    for (const auto& c : cases) {
        const auto [w, h] = vorlik::render::parse_size(c.text);
        EXPECT_EQ(w, c.width) << c.text.value_or("(none)");
        EXPECT_EQ(h, c.height) << c.text.value_or("(none)");
    }
}

// Words ignore case, and whole numbers are clamped to 1 to 256. 4294967296 is 2^32, one more than
// 32 bits hold, and is refused instead of clamped. Signs other than a leading plus, fractions and
// stray spaces are refused as well.
TEST(Quality, PassesFromWordsAndNumbers) {
    struct Case {
        const char* text;
        std::optional<uint32_t> passes;
    } cases[] = {
        {"Draft", 1}, {"GOOD", 16},          {"best", 48},          {"0", 1},         {"300", 256},
        {"+12", 12},  {"256", 256},          {"12 ", std::nullopt}, {"-3", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"4294967296", std::nullopt}, {"1.5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(vorlik_render::still::passes_for(c.text), c.passes) << '"' << c.text << '"';
}

TEST(Background, WordsAndHexColours) {
    using vorlik_render::still::BackgroundKind;
    using vorlik_render::still::parse_background;
    const auto white = parse_background("white");
    ASSERT_TRUE(white.ok());
    EXPECT_EQ(white.value().kind, BackgroundKind::solid);
    EXPECT_EQ(white.value().colour, (std::array<float, 4>{1, 1, 1, 1}));
    // Words are trimmed of spaces and tabs and read without regard to case.
    const auto gradient = parse_background("  Gradient\t");
    ASSERT_TRUE(gradient.ok());
    EXPECT_EQ(gradient.value().kind, BackgroundKind::gradient);
    EXPECT_EQ(gradient.value().top, (std::array<float, 3>{0.97f, 0.97f, 0.975f}));
    EXPECT_EQ(gradient.value().bottom, (std::array<float, 3>{0.8f, 0.81f, 0.83f}));
    for (const char* t : {"transparent", "NONE"}) {
        const auto b = parse_background(t);
        ASSERT_TRUE(b.ok()) << t;
        EXPECT_EQ(b.value().kind, BackgroundKind::transparent) << t;
    }
    // The hash is optional and may be repeated. Each pair of digits is divided by 255, so 80 (128)
    // gives about 0.502, and alpha is 1.
    for (const char* t : {"#ff8000", "ff8000", "##FF8000"}) {
        const auto b = parse_background(t);
        ASSERT_TRUE(b.ok()) << t;
        EXPECT_EQ(b.value().kind, BackgroundKind::solid);
        EXPECT_EQ(b.value().colour, (std::array<float, 4>{1.0f, 128.0f / 255.0f, 0.0f, 1.0f})) << t;
    }
    // Exactly six hex digits are needed: the three-digit short form, seven digits and non-hex
    // letters all fail. White is a known word but black is not.
    for (const char* t : {"#FFF", "#ff80001", "#gg8000", "black", ""}) {
        const auto b = parse_background(t);
        ASSERT_FALSE(b.ok()) << t;
        EXPECT_EQ(b.error().message, std::string("unknown background ") + t +
                                         " (white, gradient, transparent or #rrggbb)");
    }
}

TEST(MaterialNames, KeysAndAliases) {
    using vorlik_render::materials::gem_index;
    using vorlik_render::materials::metal_index;
    struct Case {
        const char* text;
        std::optional<uint32_t> row;
    } metals[] = {{"18K Yellow", 2}, {" rose-gold ", 4}, {"White Gold", 3}, {"white", 3}, {"sterling", 10},
                  {"brass", 13},     {"24k_yellow", 0},  {"pink", std::nullopt}, {"yellow  gold", std::nullopt}},
      gems[] = {{"Topaz", 12},  {"sapphire", 5},      {"cubic zirconia", 2}, {"Cubic-Zirconia", 2},
                {"tanzanite", 17}, {"diamond", 0}, {"glass", std::nullopt}};
    for (const auto& c : metals) EXPECT_EQ(metal_index(c.text), c.row) << c.text;
    for (const auto& c : gems) EXPECT_EQ(gem_index(c.text), c.row) << c.text;
    // The counts agree with the highest rows used above, 13 for brass and 17 for tanzanite.
    EXPECT_EQ(vorlik_render::materials::metal_keys().size(), 14u);
    EXPECT_EQ(vorlik_render::materials::gem_keys().size(), 18u);
}

}  // namespace
