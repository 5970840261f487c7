// Results of slow GPU work kept between runs: linked program binaries and
// the baked studio environment, in files under the user's cache folder
// ($XDG_CACHE_HOME/vorlik/shaders, else ~/.cache/vorlik/shaders). An entry
// is named by a key made from the driver's identity and everything the
// work depends on, so a new driver or a changed shader never meets an old
// entry. The cache only ever saves time: a missing, damaged or unreadable
// entry reads as absent, and a folder that cannot be written is left alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlik_render::gpu_cache {

// The folder entries live in; empty when neither XDG_CACHE_HOME nor HOME
// names one (the cache is then off).
std::filesystem::path folder();

// 32 hex digits: a 128-bit hash of the parts, each counted with its length
// so that no two different lists of parts run together into the same text.
std::string key(std::initializer_list<std::string_view> parts);

// The bytes stored under the key; none when the entry is absent, its
// header does not match the key, or its length or checksum is wrong.
std::optional<std::vector<std::uint8_t>> load(const std::string& key);

// Stores the bytes under the key through a temporary file in the same
// folder renamed over the entry, so that runs at the same time never see
// half an entry; the folder is kept under a size by dropping the entries
// used longest ago. False (and nothing left behind) when it cannot be
// written.
bool store(const std::string& key, const std::vector<std::uint8_t>& bytes);

}  // namespace vorlik_render::gpu_cache
