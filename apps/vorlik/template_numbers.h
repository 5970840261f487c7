// How template numbers are written: in formula messages, in range messages
// and as the JSON a formula field becomes. Each form has exactly one writer
// so the same number never reads two ways.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vorlik::templates {

// A number token as messages show it: whole numbers keep ".0" (3.0), the
// very large and very small switch to shortest exponent form (1e16, 2.5e-5).
std::string token_number(double x);

// Shortest plain decimal that reads back to x: no exponent ever, no point
// for whole numbers (12, 12.00001, 100000000000000000000).
std::string plain_number(double x);

// A formula's result as a field value: null when not finite, a JSON integer
// within 1e-9 of a whole number (below 1e15), else rounded to 6 decimals.
nlohmann::json number_value(double x);

// Compact JSON, never throwing: text that is not valid UTF-8 is replaced.
std::string compact(const nlohmann::json& value);

}  // namespace vorlik::templates
