// Reading the small texts of view and option values: ASCII case folding,
// trimming and strict decimal numbers. Views and options come from users
// and agents, so a number is read whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlik_render::text {

// A-Z become a-z; every other byte (UTF-8 included) is kept.
std::string lower_ascii(std::string_view text);

// Without the ASCII white space at both ends.
std::string_view trim(std::string_view text);

// A decimal floating-point number spanning the whole text: an optional
// sign, digits with an optional point and exponent, or inf, infinity and
// nan in any case. No blanks, no hexadecimal. A magnitude beyond the type
// reads as infinity, one below its smallest as zero.
std::optional<double> parse_f64(std::string_view text);
std::optional<float> parse_f32(std::string_view text);

// Decimal digits with an optional leading '+'; an empty text, a sign alone,
// any other byte or a value above 2^32 - 1 gives nothing.
std::optional<uint32_t> parse_u32(std::string_view text);

}  // namespace vorlik_render::text
