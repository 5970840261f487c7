/*
 * Checks the conversions from C strings and raw bytes to clean std::string and JSON values. Plain
 * conversions come first, NUL stripping and UTF-8 repair; then the take functions, which are
 * handed a heap buffer from kernelCopy and give back repaired text or parsed JSON. The tests share
 * no state and can run in any order.
 */
#include "engine/text.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace vorlik_engine {
namespace {

using namespace std::string_literals;

// The copy includes the terminating NUL and comes from malloc; the tests pass it straight to take
// or takeJson and do not free it themselves.
char* kernelCopy(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

TEST(EngineText, CstrDropsNulBytes) {
    // The s suffix keeps the embedded NUL, so three bytes go in; a plain literal would stop after
    // the a.
    EXPECT_EQ(cstr("a\0b"s), "ab");
    EXPECT_EQ(cstr("\0\0"s), "");
    EXPECT_EQ(cstr("plain"), "plain");
}

TEST(EngineText, TakeOfNullIsEmpty) { EXPECT_EQ(take(nullptr), ""); }

TEST(EngineText, LossyUtf8ReplacesEachBrokenPiece) {
    const std::string r = "\xEF\xBF\xBD";
    struct Row {
        std::string in, out;
    } rows[] = {
        {"ring \xC3\xA9", "ring \xC3\xA9"},            // valid two-byte
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},              // valid three-byte
        {"\xF0\x9F\x92\x8D", "\xF0\x9F\x92\x8D"},      // valid four-byte
        {"a\xFF" "b", "a" + r + "b"},                  // never a lead byte
        {"\xC3", r},                                   // cut short at the end
        {"\xE2\x82z", r + "z"},                        // a broken three-byte: one replacement
        {"\xED\xA0\x80", r + r + r},                   // surrogates are not UTF-8
        {"\xC0\xAF", r + r},                           // overlong
        {"\x80\x80", r + r},                           // stray continuations
    };
    for (const Row& row : rows) EXPECT_EQ(lossyUtf8(row.in), row.out) << row.in;
}

TEST(EngineText, TakeRepairsAndReleases) {
    EXPECT_EQ(take(kernelCopy("gold \xFF")), "gold \xEF\xBF\xBD");
}

TEST(EngineText, KernelJsonThatDoesNotParseIsAString) {
    EXPECT_EQ(takeJson(kernelCopy("{\"ok\": true}")), nlohmann::json({{"ok", true}}));
    EXPECT_EQ(takeJson(kernelCopy("not json")), nlohmann::json("not json"));
    // Null gives an empty JSON string, not a JSON null.
    EXPECT_EQ(takeJson(nullptr), nlohmann::json(""));
}

TEST(EngineText, VersionIsTheKernels) { EXPECT_EQ(version(), "0.1.0"); }

}  // namespace
}  // namespace vorlik_engine
