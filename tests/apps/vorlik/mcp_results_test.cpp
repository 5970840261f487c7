/*
 * Checks the helpers that shape a tool's outcome into an MCP result. Results are made by
 * json_result, plain_result or error_result, and finish then changes them in place, given the
 * tool's name, its arguments and whether the client is Codex. Depending on these, finish sets the
 * detail of pictures, adds structuredContent and shortens the first text.
 */
#include "apps/vorlik/mcp_results.h"

#include <gtest/gtest.h>

namespace vorlik::mcp {
namespace {

using nlohmann::json;

TEST(McpResults, ImageWidthIsClampedOrDefault) {
    // Non-negative integers are clamped to 64..4096, so 0 gives 64. Anything else falls back to
    // 640: negative numbers, text, null, and also 800.0 and 8e2, which the JSON library reads as
    // floating point although their value is whole.
    const std::vector<std::pair<json, std::uint32_t>> cases = {{json(10), 64},
                                                               {json(5000), 4096},
                                                               {json(800), 800},
                                                               {json(0), 64},
                                                               {json(-1), 640},
                                                               {json(512.5), 640},
                                                               {json::parse("800.0"), 640},
                                                               {json::parse("8e2"), 640},
                                                               {json("800"), 640},
                                                               {json(nullptr), 640}};
    for (const auto& [given, width] : cases) EXPECT_EQ(image_width(json{{"image_size", given}}), width) << given;
    EXPECT_EQ(image_width(json::object()), 640u);
}

TEST(McpResults, JsonResultIsAnErrorOnlyForOkFalse) {
    EXPECT_EQ(json_result(json{{"ok", false}, {"error", "bad"}})["isError"], true);
    // Only the boolean false under "ok" makes an error; null, a missing key and a value that is no
    // object do not.
    for (const json& value : {json{{"ok", nullptr}}, json{{"a", 1}}, json::array({1}), json{{"ok", true}}})
        EXPECT_EQ(json_result(value)["isError"], false) << value;
    // The keys come out sorted, whatever order they were given in, and empty containers stay on
    // one line.
    EXPECT_EQ(json_result(json{{"b", json::array()}, {"a", json::object()}})["content"][0]["text"],
              "{\n  \"a\": {},\n  \"b\": []\n}");
}

TEST(McpResults, Base64IsStandardAndPadded) {
    const auto encode = [](std::string_view s) {
        return base64(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    // One, two and three bytes need two, one and no padding signs. The last case reaches the two
    // signs beyond letters and digits: fb ff splits into 62, 63 and 60, which are "+", "/" and
    // "8".
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(encode("M"), "TQ==");
    EXPECT_EQ(encode("Ma"), "TWE=");
    EXPECT_EQ(encode("Man"), "TWFu");
    EXPECT_EQ(encode("\xfb\xff"), "+/8=");
}

// The label comes first and the picture second, the place detail reads from. The "old" entry shows
// whether finish replaces _meta or adds to it.
json with_image() {
    return json{{"content",
                 {text("view: iso"),
                  json{{"type", "image"}, {"data", "AA=="}, {"mimeType", "image/png"}, {"_meta", {{"old", 1}}}}}}};
}

std::string detail(const json& result) { return result["content"][1]["_meta"]["codex/imageDetail"]; }

TEST(McpResults, PictureDetailFollowsToolAndImageSize) {
    json plain = with_image();
    finish("vorlik_render", json::object(), plain, false);
    EXPECT_EQ(detail(plain), "low");
    // A size of one means the old entry is gone: _meta is replaced, not merged.
    EXPECT_EQ(plain["content"][1]["_meta"].size(), 1u);
    json sized = with_image();
    // The key's presence counts, not its value: an image_size of null still asks for high detail,
    // while stone_map gets it without the key.
    finish("vorlik_render", json{{"image_size", nullptr}}, sized, true);
    EXPECT_EQ(detail(sized), "high");
    json map = with_image();
    finish("stone_map", json::object(), map, false);
    EXPECT_EQ(detail(map), "high");
    EXPECT_FALSE(map.contains("structuredContent"));
}

TEST(McpResults, StructuredContentOnlyForItsToolsAndSuccesses) {
    json failed = error_result("nope");
    finish("model_list", json::object(), failed, false);
    EXPECT_FALSE(failed.contains("structuredContent"));

    // Only the first text is looked at. It is not JSON, so it is wrapped as {"ok": true, "text":
    // ...}, and the valid JSON in the second text is not used instead.
    json build = plain_result(json::array({text("not json"), text("{}")}));
    finish("vorlik_build", json::object(), build, false);
    EXPECT_EQ(build["structuredContent"], (json{{"ok", true}, {"text", "not json"}}));
    EXPECT_EQ(build["content"][0]["text"], "not json");

    // The text is a JSON object and the client is Codex, yet this tool gets no structuredContent.
    json ops = plain_result(json::array({text("{\"a\": 1}")}));
    finish("vorlik_ops", json::object(), ops, true);
    EXPECT_FALSE(ops.contains("structuredContent"));
}

TEST(McpResults, CodexGetsOneSummaryLineInPlaceOfTheFirstText) {
    const std::string ascii80(80, 'a');
    const std::string ascii81(81, 'a');
    std::string wide81;
    // Each "é" is two bytes in UTF-8, so a cut counted in bytes would keep 40 of them where 80 are
    // expected.
    for (int i = 0; i < 81; ++i) wide81 += "é";
    // Covers the forms of the summary: strings up to 80 characters stay quoted, longer ones are
    // cut to 80 with an ellipsis and no quotes, and lists and objects are given by their count.
    // Keys follow in sorted order, so q comes before report.
    const json value{{"a80", ascii80},    {"b81", ascii81}, {"c", wide81},
                     {"list", {1, 2, 3}}, {"ok", true},     {"report", {{"x", 1}, {"y", 2}}},
                     {"q", "say \"hi\""}};
    json result = plain_result(json::array({text(value.dump(2)), text("second")}));
    finish("model_command", json::object(), result, true);
    std::string wide80;
    for (int i = 0; i < 80; ++i) wide80 += "é";
    EXPECT_EQ(result["content"][0]["text"],
              "a80: \"" + ascii80 + "\", b81: " + std::string(80, 'a') + "\u2026, c: " + wide80 +
                  "\u2026, list: 3 items, ok: true, q: \"say \\\"hi\\\"\", report: {2 fields} (the whole result is "
                  "in structuredContent)");
    EXPECT_EQ(result["content"][1]["text"], "second");
    EXPECT_EQ(result["structuredContent"], value);

    json empty = plain_result(json::array({text("{}")}));
    finish("model_command", json::object(), empty, true);
    // With no fields the closing remark is all that remains, including its leading space.
    EXPECT_EQ(empty["content"][0]["text"], " (the whole result is in structuredContent)");

    // Other clients keep the full text and get the structured value beside it.
    json other = plain_result(json::array({text(value.dump(2))}));
    finish("model_command", json::object(), other, false);
    EXPECT_EQ(other["content"][0]["text"], value.dump(2));
    EXPECT_EQ(other["structuredContent"], value);
}

}  // namespace
}  // namespace vorlik::mcp
