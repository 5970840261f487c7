/*
 * Checks the id and colour value types, mainly where their text, memory and file forms differ. Ids
 * are parsed from text, compared with known byte tables and turned back into text or file bytes,
 * so the conversions are held to fixed data as well as to their own inverses. Colours go through
 * the packed file word and through floating-point channels. The tests share only constant data, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "kernel/base/color.h"
#include "kernel/base/uuid.h"

namespace gw {
namespace {

// A class id as it appears in model files, with its known byte layouts.
constexpr const char* kClassIdText = "c3101a1d-f157-11d3-bfe7-0010830122f0";
// Same order as the digits in the text: byte 0 is c3 and byte 15 is f0.
const std::array<std::uint8_t, 16> kClassIdBytes = {0xc3, 0x10, 0x1a, 0x1d, 0xf1, 0x57, 0x11, 0xd3,
                                                    0xbf, 0xe7, 0x00, 0x10, 0x83, 0x01, 0x22, 0xf0};
// The first three fields, of 4, 2 and 2 bytes, are each reversed: c3101a1d becomes 1d 1a 10 c3 and
// f157 becomes 57 f1. The last eight bytes keep text order.
const std::uint8_t kClassIdFileBytes[16] = {0x1d, 0x1a, 0x10, 0xc3, 0x57, 0xf1, 0xd3, 0x11,
                                            0xbf, 0xe7, 0x00, 0x10, 0x83, 0x01, 0x22, 0xf0};

TEST(Uuid, TextRoundTripKeepsBytesInTextOrder) {
    Uuid id;
    ASSERT_TRUE(Uuid::parse(kClassIdText, id));
    EXPECT_EQ(id.bytes, kClassIdBytes);
    EXPECT_EQ(id.toString(), kClassIdText);
    EXPECT_FALSE(id.isNil());
}

TEST(Uuid, NilIsDefaultAndParsesFromZeros) {
    EXPECT_TRUE(Uuid().isNil());
    EXPECT_TRUE(Uuid::nil().isNil());
    EXPECT_EQ(Uuid::nil().toString(), "00000000-0000-0000-0000-000000000000");
    // Start from a random id: a default one is already nil and would pass even if parse wrote
    // nothing.
    Uuid id = Uuid::random();
    ASSERT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000", id));
    EXPECT_TRUE(id.isNil());
}

TEST(Uuid, RandomIdsAreVersionFourDistinctAndRoundTrip) {
    std::unordered_set<Uuid, UuidHash> seen;
    for (int i = 0; i < 2000; ++i) {
        const Uuid id = Uuid::random();
        // The version is the high half of byte 6; the variant is the top two bits of byte 8, which
        // must be 10.
        EXPECT_EQ(id.bytes[6] >> 4, 4);
        EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
        const std::string text = id.toString();
        ASSERT_EQ(text.size(), 36u);
        // Bytes 0 to 5 take twelve digits and two hyphens, so index 14 is the first digit of byte
        // 6.
        EXPECT_EQ(text[14], '4');
        Uuid back;
        ASSERT_TRUE(Uuid::parse(text, back)) << text;
        EXPECT_EQ(back, id);
        EXPECT_TRUE(seen.insert(id).second) << "repeated id " << text;
    }
}

TEST(Uuid, ParseAcceptsCaseBracesAndSurroundingBlanks) {
    const char* accepted[] = {
        "c3101a1d-f157-11d3-bfe7-0010830122f0",
        "C3101A1D-F157-11D3-BFE7-0010830122F0",
        "C3101a1d-F157-11d3-BFE7-0010830122f0",
        "{c3101a1d-f157-11d3-bfe7-0010830122f0}",
        "{C3101A1D-F157-11D3-BFE7-0010830122F0}",
        "  c3101a1d-f157-11d3-bfe7-0010830122f0\t",
        "\t {c3101a1d-f157-11d3-bfe7-0010830122f0}  ",
    };
    for (const char* text : accepted) {
        Uuid id;
        EXPECT_TRUE(Uuid::parse(text, id)) << '"' << text << '"';
        EXPECT_EQ(id.bytes, kClassIdBytes) << '"' << text << '"';
    }
}

TEST(Uuid, ParseRefusesEverythingElseAndLeavesOutputAlone) {
    const char* refused[] = {
        "",
        "   ",
        "{}",
        "c3101a1dF157-11d3-bfe7-0010830122f0",      // hyphen missing
        "c3101a1df15711d3bfe70010830122f0",         // no hyphens at all
        "c3101a1-df157-11d3-bfe7-0010830122f0",     // hyphen misplaced
        "c3101a1d-f157-11d3-bfe7-0010830122f",      // one digit short
        "c3101a1d-f157-11d3-bfe7-0010830122f00",    // one digit long
        "c3101a1d-f157-11d3-bfe7-0010830122g0",     // not a hex digit
        "c3101a1d-f157-11d3-bfe7-0010830122 0",     // blank inside
        "c3101a1d-f157-11d3-bfe7+0010830122f0",     // wrong separator
        "{c3101a1d-f157-11d3-bfe7-0010830122f0",    // unmatched brace
        "c3101a1d-f157-11d3-bfe7-0010830122f0}",    // unmatched brace
        "{{c3101a1d-f157-11d3-bfe7-0010830122f0}}", // braces twice
        "{ c3101a1d-f157-11d3-bfe7-0010830122f0 }", // blanks inside braces
        "(c3101a1d-f157-11d3-bfe7-0010830122f0)",   // other brackets
        "c3101a1d-f157-11d3-bfe7-0010830122f0x",    // trailing text
        "0xc3101a1d-f157-11d3-bfe7-0010830122f0",   // prefix
    };
    // A random starting value exposes a parse that clears or partly fills its output before
    // refusing.
    const Uuid before = Uuid::random();
    for (const char* text : refused) {
        Uuid id = before;
        EXPECT_FALSE(Uuid::parse(text, id)) << '"' << text << '"';
        EXPECT_EQ(id, before) << '"' << text << '"';
    }
}

TEST(Uuid, FileBytesSwapTheFirstThreeFields) {
    Uuid id;
    ASSERT_TRUE(Uuid::parse(kClassIdText, id));
    std::uint8_t file[16] = {};
    id.toFileBytes(file);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(file[i], kClassIdFileBytes[i]) << "byte " << i;
    EXPECT_EQ(Uuid::fromFileBytes(kClassIdFileBytes), id);

    const Uuid r = Uuid::random();
    r.toFileBytes(file);
    EXPECT_EQ(Uuid::fromFileBytes(file), r);
}

TEST(Uuid, OrderFollowsTextAndHashAgreesWithEquality) {
    // Comparing file bytes would swap the last two, since 0000ffff is stored as ff ff 00 00 and
    // ff000000 as 00 00 00 ff. Comparing signed bytes would fail too, with ff sorting below 00.
    const char* sorted[] = {
        "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-0000000000ff",
        "00000000-0000-0000-0100-000000000000", "0000ffff-0000-0000-0000-000000000000",
        "ff000000-0000-0000-0000-000000000000",
    };
    Uuid prev;
    ASSERT_TRUE(Uuid::parse(sorted[0], prev));
    for (std::size_t i = 1; i < std::size(sorted); ++i) {
        Uuid cur;
        ASSERT_TRUE(Uuid::parse(sorted[i], cur));
        EXPECT_LT(prev, cur) << sorted[i - 1] << " vs " << sorted[i];
        EXPECT_FALSE(cur < prev);
        prev = cur;
    }
    Uuid a, b;
    ASSERT_TRUE(Uuid::parse(kClassIdText, a));
    ASSERT_TRUE(Uuid::parse("{C3101A1D-F157-11D3-BFE7-0010830122F0}", b));
    EXPECT_EQ(a, b);
    // Equal ids must hash alike, or the unordered_set in the random id test could miss a repeat.
    EXPECT_EQ(UuidHash{}(a), UuidHash{}(b));
}

TEST(Color, FileWordHoldsRedGreenBlueAlphaInLittleEndianOrder) {
    const Color c(0x11, 0x22, 0x33, 0x44);
    // Red is the lowest byte of the word, so a little-endian file holds 11 22 33 44.
    EXPECT_EQ(c.toFileWord(), 0x44332211u);
    EXPECT_EQ(Color::fromFileWord(0x44332211u), c);
    EXPECT_EQ(Color().toFileWord(), 0u);  // opaque black
    EXPECT_EQ(Color::unset().toFileWord(), 0xFFFFFFFFu);
    EXPECT_TRUE(Color::fromFileWord(0xFFFFFFFFu).isUnset());
    EXPECT_FALSE(Color(255, 255, 255).isUnset());  // opaque white is a colour

    // 0x80FF0001 has the top bit set, and 0xFEFFFFFF is one bit away from the unset word.
    for (std::uint32_t w : {0u, 1u, 0x000000FFu, 0x80FF0001u, 0xFEFFFFFFu, 0x12345678u}) {
        EXPECT_EQ(Color::fromFileWord(w).toFileWord(), w) << std::hex << w;
    }
}

TEST(Color, FloatChannelsTruncateAndClamp) {
    struct Case {
        double in;
        std::uint8_t want;
    };
    // A channel is the value times 255 with the fraction dropped: 0.5 gives 127.5 and so 127,
    // 0.999 gives 254.745 and so 254. Rounding would give 128 and 255. NaN counts as 0.
    const Case cases[] = {
        {0.0, 0},    {1.0, 255},   {0.5, 127},   {0.999, 254}, {0.1, 25}, {-0.2, 0},
        {1.5, 255},  {-1e300, 0},  {1e300, 255},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 255},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const Case& c : cases) {
        // The tested value goes into red and alpha, while green and blue stay at 63.75 and 191.25
        // before truncation.
        const Color got = Color::fromFloat(c.in, 0.25, 0.75, c.in);
        EXPECT_EQ(got.red, c.want) << c.in;
        EXPECT_EQ(got.alpha, c.want) << c.in;
        EXPECT_EQ(got.green, 63);
        EXPECT_EQ(got.blue, 191);
    }
    // Alpha is 0 when the fourth argument is left out.
    EXPECT_EQ(Color::fromFloat(1, 0, 0), Color(255, 0, 0, 0));
}

}  // namespace
}  // namespace gw
