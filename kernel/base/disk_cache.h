// Results of slow geometric work kept between runs, in files under the
// user's cache folder ($XDG_CACHE_HOME/vorlik/<kind>, else
// ~/.cache/vorlik/<kind>). An entry is named by a 128-bit hash of
// everything its bytes depend on, the running program's build among them,
// so a changed input or a rebuilt program never meets an old entry.
//
// The cache only ever saves time: a missing, damaged or unreadable entry
// reads as absent, a folder that cannot be written is left alone, entries
// reach their names whole (written aside and renamed) so runs at the same
// time never see half of one, and the folder is kept under a size by
// dropping the entries used longest ago.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gw::diskcache {

// A 128-bit hash taken over parts added one after another; each part is
// counted with its length, so no two different lists of parts run
// together into the same hash.
class Hasher {
public:
    Hasher& add(const void* data, std::size_t size);
    Hasher& add(std::string_view text) { return add(text.data(), text.size()); }
    template <typename T>
    Hasher& add(const std::vector<T>& values) {
        return add(values.data(), values.size() * sizeof(T));
    }
    Hasher& add(std::uint64_t value);
    // 32 lowercase hex digits.
    std::string key() const;
    std::uint64_t low() const { return a_; }

private:
    std::uint64_t a_ = 0x243f6a8885a308d3ull, b_ = 0x13198a2e03707344ull;
};

// The folder of one kind of entry; empty when neither XDG_CACHE_HOME (an
// absolute path) nor HOME names one, and the cache is then off.
std::filesystem::path folder(std::string_view kind);

// The build of the running program (its linker's build id, in hex); empty
// when it carries none, and entries that depend on the program's code are
// then not kept.
const std::string& programBuild();

// The bytes stored under the key; none when the entry is absent or its
// header, length or checksum is wrong. A hit marks the entry as used now.
std::optional<std::vector<std::uint8_t>> load(const std::filesystem::path& folder, const std::string& key);

// Stores the bytes under the key; then, when the folder's entries take more
// than `folderLimit` bytes, drops the least recently used until they fit.
// False (and nothing left behind) when it cannot be written.
bool store(const std::filesystem::path& folder, const std::string& key, std::span<const std::uint8_t> bytes,
           std::uint64_t folderLimit);

}  // namespace gw::diskcache
