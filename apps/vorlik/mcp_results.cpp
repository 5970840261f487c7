/*
 * Builds the answers the tools return, as JSON objects with a content list of text and image items
 * and sometimes an isError flag. Small builders make the items and wrap them, and the wrapper
 * chosen decides whether the flag is set, clear or absent. finish is the last step on a complete
 * answer: it marks the detail of images and, for some tools, parses the first text item back into
 * structuredContent. That step depends on the first text being the result, and it leaves errors
 * without structured content. Nothing is kept between calls.
 */
#include "apps/vorlik/mcp_results.h"

#include <exception>
#include <string>

#include "kernel/base/json_depth.h"

namespace vorlik::mcp {

using json = nlohmann::json;

namespace {

// Summaries show this many characters of a long string.
constexpr std::size_t kSummaryChars = 80;

// A missing or non-boolean "ok" is not false, so a value that says nothing about success is not
// flagged as an error.
bool ok_is_false(const json& value) {
    if (!value.is_object()) return false;
    const auto ok = value.find("ok");
    return ok != value.end() && ok->is_boolean() && !ok->get<bool>();
}

// An absent flag means success, which is how answers from plain_result are read.
bool is_error(const json& result) {
    const auto flag = result.find("isError");
    return flag != result.end() && flag->is_boolean() && flag->get<bool>();
}

// The number of code points of valid UTF-8 text (continuation bytes are
// not counted).
std::size_t code_points(std::string_view s) {
    std::size_t count = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// The first `n` code points of the text.
std::string_view first_code_points(std::string_view s, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Counting happens at the first byte of a character, so a cut cannot split one. For "éa"
        // and n = 1, byte 0 is counted, byte 1 is skipped, and at byte 2 the first two bytes are
        // returned.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (seen == n) return s.substr(0, i);
        ++seen;
    }
    return s;
}

// With the replace handler, invalid UTF-8 becomes the replacement character; the default handler
// would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The tools whose result is also given as structured content.
bool has_structured_content(std::string_view tool) {
    for (const std::string_view name : {"model_info", "model_list", "picture_measure", "picture_overlay",
                                        "model_command", "model_compare", "vorlik_build"})
        if (tool == name) return true;
    return false;
}

}  // namespace

json text(std::string_view s) { return json{{"type", "text"}, {"text", std::string(s)}}; }

json error_result(std::string_view message) {
    return json{{"content", json::array({text(message)})}, {"isError", true}};
}

std::string pretty_text(const json& value) {
    try {
        // Bad bytes are replaced and do not throw; any other exception gives an empty string, so
        // callers need no handling of their own.
        return value.dump(2, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception&) {
        return {};
    }
}

json json_result(const json& value) {
    // The flag follows the value: "ok": false makes an error whose text is still the whole value.
    return json{{"content", json::array({text(pretty_text(value))})}, {"isError", ok_is_false(value)}};
}

json plain_result(json items) { return json{{"content", std::move(items)}}; }

std::string base64(const std::uint8_t* data, std::size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes form a 24-bit number that is read as four groups of 6 bits: 0x4D 0x61 0x6E
        // gives "TWFu".
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    // One or two bytes are left over and padded to four characters: 0x4D alone gives "TQ==", 0x4D
    // 0x61 gives "TWE=".
    if (const std::size_t rest = size - i; rest > 0) {
        std::uint32_t n = std::uint32_t{data[i]} << 16;
        if (rest == 2) n |= std::uint32_t{data[i + 1]} << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

json png_item(const std::vector<std::uint8_t>& png) {
    return json{{"type", "image"}, {"data", base64(png.data(), png.size())}, {"mimeType", "image/png"}};
}

// Whole numbers are clamped to 64 to 4096, so 50 gives 64 and 5000 gives 4096. A negative number,
// a fraction or another type gives 640.
std::uint32_t image_width(const json& arguments) {
    if (!arguments.is_object()) return 640;
    const auto size = arguments.find("image_size");
    if (size == arguments.end()) return 640;
    if (size->is_number_unsigned()) {
        const std::uint64_t n = size->get<std::uint64_t>();
        return n < 64 ? 64 : n > 4096 ? 4096 : static_cast<std::uint32_t>(n);
    }
    if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
        const std::int64_t n = size->get<std::int64_t>();
        return n < 64 ? 64 : n > 4096 ? 4096 : static_cast<std::uint32_t>(n);
    }
    return 640;
}

std::string summary_line(const json& object) {
    std::string joined;
    if (object.is_object()) {
        bool first = true;
        for (const auto& [key, value] : object.items()) {
            if (!first) joined += ", ";
            first = false;
            joined += key;
            joined += ": ";
            if (value.is_string()) {
                const std::string& s = value.get_ref<const std::string&>();
                // Up to 80 characters a string is shown as JSON, quoted and escaped. From 81 on,
                // its first 80 are shown bare with an ellipsis.
                if (code_points(s) > kSummaryChars) {
                    joined += first_code_points(s, kSummaryChars);
                    joined += "\u2026";
                } else {
                    joined += compact(value);
                }
            } else if (value.is_array()) {
                // Nested values are shown by size only, which keeps the line short: an "ok" of
                // true and three stones read "ok: true, stones: 3 items".
                joined += std::to_string(value.size()) + " items";
            } else if (value.is_object()) {
                joined += "{" + std::to_string(value.size()) + " fields}";
            } else {
                joined += compact(value);
            }
        }
    }
    return joined + " (the whole result is in structuredContent)";
}

void finish(std::string_view tool, const json& arguments, json& result, bool codex_client) {
    if (!result.is_object()) return;
    // The mere presence of image_size asks for high detail, whatever its value.
    const bool high = tool == "stone_map" || tool == "picture_overlay" || tool == "model_compare" ||
                      (arguments.is_object() && arguments.contains("image_size"));
    const auto content = result.find("content");
    if (content != result.end() && content->is_array())
        for (json& item : *content)
            if (item.is_object() && item.contains("type") && item["type"] == "image")
                item["_meta"] = json{{"codex/imageDetail", high ? "high" : "low"}};

    // Stands after the image loop, so pictures in an error or from an unlisted tool still get
    // their detail mark.
    if (!has_structured_content(tool) || is_error(result)) return;
    if (content == result.end() || !content->is_array()) return;
    json* first = nullptr;
    for (json& item : *content)
        if (item.is_object() && item.contains("type") && item["type"] == "text") {
            first = &item;
            break;
        }
    if (!first) return;
    const auto text_member = first->find("text");
    const std::string body =
        text_member != first->end() && text_member->is_string() ? text_member->get<std::string>() : std::string();
    json structured;
    try {
        // The text is parsed with a depth limit, and a failure is expected here: plain prose
        // simply becomes null and is wrapped below.
        structured = gw::parseJsonBounded(body);
    } catch (const std::exception&) {
        structured = nullptr;
    }
    // Structured content has to be an object, so an array such as [1,2] or plain prose is put
    // under "text" beside "ok": true.
    if (!structured.is_object()) structured = json{{"ok", true}, {"text", body}};
    // The summary replaces the text for this client only; others get the whole result in both
    // places. It must be made before the next line moves the structure away.
    if (codex_client) (*first)["text"] = summary_line(structured);
    result["structuredContent"] = std::move(structured);
}

}  // namespace vorlik::mcp
