#include "render/decimal_text.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>
#include <type_traits>

namespace vorlik_render::text {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// from_chars takes no leading '+'; a '+' followed by another sign is no
// number at all.
std::optional<std::string_view> withoutPlus(std::string_view text) {
    if (text.empty() || text[0] != '+') return text;
    text.remove_prefix(1);
    if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
    return text;
}

// The syntax is checked whole by from_chars; a number too large or too
// small for the type is then read again by strtod, which saturates it to
// infinity or zero as a user would expect of 1e999.
template <class Real>
std::optional<Real> parseReal(std::string_view text) {
    const auto body = withoutPlus(text);
    if (!body || body->empty()) return std::nullopt;
    Real value = 0;
    const char* first = body->data();
    const char* last = first + body->size();
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (end != last) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        const std::string copy(*body);
        if constexpr (std::is_same_v<Real, float>) return std::strtof(copy.c_str(), nullptr);
        else return std::strtod(copy.c_str(), nullptr);
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

}  // namespace

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<double> parse_f64(std::string_view text) { return parseReal<double>(text); }
std::optional<float> parse_f32(std::string_view text) { return parseReal<float>(text); }

std::optional<uint32_t> parse_u32(std::string_view text) {
    const auto body = withoutPlus(text);
    if (!body || body->empty() || (*body)[0] == '-') return std::nullopt;
    uint32_t value = 0;
    const char* first = body->data();
    const char* last = first + body->size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return std::nullopt;
    return value;
}

}  // namespace vorlik_render::text
