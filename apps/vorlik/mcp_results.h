// Tool results: the content items a tool answers with (texts and PNG
// pictures), the three result shapes the tools build, the picture width
// an agent asks for, and the finishing every result gets on its way back
// (picture detail, structured content, the one-line summary for codex).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlik::mcp {

// {"type": "text", "text": s}, the text whole.
nlohmann::json text(std::string_view s);

// A failed tool: its message as the one text item, isError true.
nlohmann::json error_result(std::string_view message);

// The value pretty-printed as the one text item; isError true exactly when
// the value is an object whose `ok` is the boolean false.
nlohmann::json json_result(const nlohmann::json& value);

// A result of the given items, without isError.
nlohmann::json plain_result(nlohmann::json items);

// An image item of PNG bytes, base64 with padding.
nlohmann::json png_item(const std::vector<std::uint8_t>& png);

// Standard base64 (+ and /, padded with =, no line breaks).
std::string base64(const std::uint8_t* data, std::size_t size);

// The picture width asked for by `image_size`: a whole number of 0 or more
// written without fraction or exponent, held to 64..4096; else 640.
std::uint32_t image_width(const nlohmann::json& arguments);

// The value as JSON indented by two blanks; text that is not UTF-8 is
// replaced rather than refused.
std::string pretty_text(const nlohmann::json& value);

// The one-line summary of a structured result, for clients that show only
// a line of each result.
std::string summary_line(const nlohmann::json& object);

// Adds to a tool's result what every client gets (picture detail on image
// items, structured content for the tools that give it) and, for codex,
// the summary line in place of the first text.
void finish(std::string_view tool, const nlohmann::json& arguments, nlohmann::json& result, bool codex_client);

}  // namespace vorlik::mcp
