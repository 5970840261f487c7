// Guards for files this folder writes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace gw {

// Whether the two paths name the same file (through links and relative
// parts); false when either is empty.
bool sameFile(const std::string& a, const std::string& b);

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`; false (the old file untouched) when any step fails.
bool writeFileReplacing(const std::string& path, std::string_view bytes);

// An export of the document read from `sourcePath` to `path`: refuses to
// write `what` over that source, then runs `write`, which sets `error` when
// it fails; whatever it throws becomes an error naming `path`.
bool writeExport(const std::string& path, const std::string& sourcePath, std::string_view what,
                 std::string& error, const std::function<bool()>& write);

}  // namespace gw
