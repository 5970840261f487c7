// Plain ASCII text helpers of the command line and the agent server: white
// space, trimming and case, byte by byte (no Unicode rules; the template
// formulas and the guide's topics have their own).
#pragma once

#include <string>
#include <string_view>

namespace vorlik {

// ' ', tab, newline, carriage return, form feed or vertical tab.
bool is_ascii_space(char c);
// The text without ASCII white space at either end.
std::string_view trimmed_ascii(std::string_view s);
// The text with A-Z turned to a-z.
std::string lower_ascii(std::string s);
// Equal when A-Z and a-z are taken as one.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace vorlik
