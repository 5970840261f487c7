// Guards for files this folder writes.
#pragma once

#include <string>
#include <string_view>

namespace gw {

// Whether the two paths name the same file (through links and relative
// parts); false when either is empty.
bool sameFile(const std::string& a, const std::string& b);

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`; false (the old file untouched) when any step fails.
bool writeFileReplacing(const std::string& path, std::string_view bytes);

}  // namespace gw
