#include "render/gpu_cache.h"

#include "kernel/base/disk_cache.h"

namespace vorlik_render::gpu_cache {

namespace {

// Programs and the baked studio take a few megabytes per driver; the folder
// is kept under this by dropping the entries used longest ago.
constexpr std::uint64_t FOLDER_LIMIT = std::uint64_t(1) << 28;

}  // namespace

std::filesystem::path folder() { return gw::diskcache::folder("shaders"); }

std::string key(std::initializer_list<std::string_view> parts) {
    gw::diskcache::Hasher hasher;
    for (std::string_view part : parts) hasher.add(part);
    return hasher.key();
}

std::optional<std::vector<std::uint8_t>> load(const std::string& key) {
    return gw::diskcache::load(folder(), key);
}

bool store(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    return gw::diskcache::store(folder(), key, bytes, FOLDER_LIMIT);
}

}  // namespace vorlik_render::gpu_cache
