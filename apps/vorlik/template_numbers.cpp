#include "apps/vorlik/template_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace vorlik::templates {

namespace {

std::string chars(double x, std::chars_format format) {
    char text[400];  // the longest fixed form of a double is 300-odd digits
    const auto written = std::to_chars(text, text + sizeof text, x, format);
    return std::string(text, written.ptr);
}

// Halves away from zero, as users round by hand.
double round_half_away(double x) { return std::round(x); }

}  // namespace

std::string token_number(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    const double size = std::fabs(x);
    if (size >= 1e16 || (size < 1e-4 && size != 0)) {
        // to_chars writes 2.5e-05 and 1e+16; messages want 2.5e-5 and 1e16.
        std::string text = chars(x, std::chars_format::scientific);
        const std::size_t e = text.find('e');
        std::string exponent = text.substr(e + 1);
        const bool negative = exponent[0] == '-';
        exponent.erase(0, 1);
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
    }
    std::string text = chars(x, std::chars_format::fixed);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string plain_number(double x) {
    if (!std::isfinite(x)) return token_number(x);
    return chars(x, std::chars_format::fixed);
}

nlohmann::json number_value(double x) {
    if (!std::isfinite(x)) return nullptr;
    const double whole = round_half_away(x);
    if (std::fabs(x) < 1e15 && std::fabs(x - whole) < 1e-9) {
        return static_cast<std::int64_t>(whole);  // -0.0 becomes 0
    }
    // Past about 1e302 the scaled value overflows; such a number has no
    // decimals left to round.
    const double rounded = round_half_away(x * 1e6) / 1e6;
    return std::isfinite(rounded) ? rounded : x;
}

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vorlik::templates
