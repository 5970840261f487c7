/*
 * Checks that parseJsonBounded throws JsonTooDeep once brackets nest past kMaxJsonDepth, and
 * otherwise gives the value or the parse error that nlohmann::json::parse would. The plain parser
 * serves as the reference for accepted texts. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "kernel/base/json_depth.h"

namespace gw {
namespace {

// The inner text sits inside the brackets and adds no level while it is a scalar: nested(2, '[',
// ']') gives [[1]].
std::string nested(int levels, char open, char close, const std::string& inner = "1") {
    return std::string(std::size_t(levels), open) + inner + std::string(std::size_t(levels), close);
}

TEST(JsonDepth, RefusesNestingPastTheBoundAndKeepsWhatFits) {
    struct Case {
        std::string text;
        bool refused;
    };
    // An object counts as one level like an array, so only kMaxJsonDepth - 1 arrays fit inside the
    // one under "a".
    const Case cases[] = {
        {nested(kMaxJsonDepth, '[', ']'), false},
        {nested(kMaxJsonDepth + 1, '[', ']'), true},
        {nested(100000, '[', ']'), true},
        // An unclosed deep text is refused for its depth before its end is seen.
        {std::string(100000, '['), true},
        {"{\"a\":" + nested(kMaxJsonDepth - 1, '[', ']') + "}", false},
        {"{\"a\":" + nested(kMaxJsonDepth, '[', ']') + "}", true},
        // Closing brackets give the depth back: siblings do not add up.
        {"[" + nested(kMaxJsonDepth - 1, '[', ']') + "," + nested(kMaxJsonDepth - 1, '[', ']') + "]", false},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters because the longest text here runs to 200001.
        SCOPED_TRACE(c.text.substr(0, 40));
        if (c.refused) {
            EXPECT_THROW(parseJsonBounded(c.text), JsonTooDeep);
        } else {
            EXPECT_NO_THROW(parseJsonBounded(c.text));
        }
    }
}

TEST(JsonDepth, ReadsWhatThePlainReaderReads) {
    const std::string texts[] = {
        R"({"b": [1, 2.5, -3, 18446744073709551615, "x", null, true, {}], "a": {"c": []}})",
        R"([{"id": 1}, {"id": 2, "k": [{"z": false}]}])",
        "7",
        R"("text")",
    };
    for (const std::string& t : texts) {
        const nlohmann::json got = parseJsonBounded(t);
        EXPECT_EQ(got, nlohmann::json::parse(t)) << t;
        // Equality alone would pass 1 against 1.0, since numbers compare by value; the dumped text
        // tells them apart.
        EXPECT_EQ(got.dump(), nlohmann::json::parse(t).dump()) << t;
    }
    // Number kinds stay apart.
    const nlohmann::json n = parseJsonBounded("[1, -1, 1.0]");
    EXPECT_TRUE(n[0].is_number_unsigned());
    EXPECT_TRUE(n[1].is_number_integer());
    EXPECT_TRUE(n[2].is_number_float());
}

TEST(JsonDepth, MalformedTextStillFailsAsAParseError) {
    // Empty text and anything after a complete value are errors too.
    for (const char* t : {"[1, 2", "{\"a\" 1}", "[1] x", "", "[1,]"}) {
        EXPECT_THROW(parseJsonBounded(t), nlohmann::json::parse_error) << t;
    }
}

TEST(JsonDepth, CommentsAreSkippedOnlyWhenAsked) {
    // The newline ends the first comment; without it the object would be skipped as well.
    const std::string t = "// a recipe\n{\"a\": /* one */ 1}";
    EXPECT_EQ(parseJsonBounded(t, true), (nlohmann::json{{"a", 1}}));
    EXPECT_THROW(parseJsonBounded(t, false), nlohmann::json::parse_error);
}

TEST(JsonDepth, LongArrayOfObjectsParsesWhole) {
    constexpr int kCount = 200000;
    std::string text = "[";
    for (int i = 0; i < kCount; ++i) {
        if (i) text += ',';
        // Four levels at the deepest, counting the outer array, so the text grows in length and
        // not in depth.
        text += "{\"i\":" + std::to_string(i) + ",\"p\":[{\"x\":1}]}";
    }
    text += "]";
    const nlohmann::json got = parseJsonBounded(text);
    ASSERT_TRUE(got.is_array());
    // Must stop the test on a mismatch: indexing a const array past its end is undefined.
    ASSERT_EQ(got.size(), std::size_t(kCount));
    EXPECT_EQ(got[0]["i"], 0);
    EXPECT_EQ(got[kCount - 1]["i"], kCount - 1);
    EXPECT_EQ(got[kCount / 2]["p"][0]["x"], 1);
}

}  // namespace
}  // namespace gw
