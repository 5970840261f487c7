// Texts across the C boundary: what we hand the kernel and what we take
// back from it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorlik_engine {

// A C string the kernel can take: NUL bytes dropped, everything else kept
// in order (a path or recipe with an embedded NUL would otherwise be cut
// short without notice).
std::string cstr(std::string_view text);

// Copies a kernel text (invalid UTF-8 becomes U+FFFD) and releases the
// kernel's copy with gw_free. NULL gives "" and releases nothing.
std::string take(char* text);

// Valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossyUtf8(std::string_view bytes);

// A path as the kernel wants it: UTF-8 (lossy), without NUL bytes.
std::string pathText(const std::filesystem::path& path);

// A kernel JSON reply read from its text; text that does not parse comes
// back as a JSON string holding it.
nlohmann::json jsonOf(std::string text);

// A kernel JSON reply, released; text that does not parse comes back as
// a JSON string holding it, never as an error.
nlohmann::json takeJson(char* text);

// The kernel's version text.
std::string version();

}  // namespace vorlik_engine
