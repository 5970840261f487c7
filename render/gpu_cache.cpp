#include "render/gpu_cache.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vorlik_render::gpu_cache {

namespace {

// Entry layout: MAGIC, the 32-digit key, the payload length and its
// checksum (both u64, little-endian), then the payload.
constexpr char MAGIC[8] = {'V', 'R', 'L', 'K', 'G', 'P', 'U', '1'};
constexpr std::size_t KEY_DIGITS = 32;
constexpr std::size_t HEADER = sizeof MAGIC + KEY_DIGITS + 16;
// Nothing the renderer keeps comes near this; a larger file is not read.
constexpr std::uint64_t MAX_PAYLOAD = std::uint64_t(1) << 28;

struct Hash64 {
    std::uint64_t state, multiplier;
    void add(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            state ^= p[i];
            state *= multiplier;
        }
    }
    std::uint64_t done() const {
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

Hash64 fnv() { return {0xcbf29ce484222325ull, 0x100000001b3ull}; }

std::uint64_t checksum(const std::uint8_t* data, std::size_t size) {
    Hash64 h = fnv();
    h.add(data, size);
    return h.done();
}

void put_u64(std::uint8_t* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(v >> (8 * i));
}

std::uint64_t get_u64(const std::uint8_t* in) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(in[i]) << (8 * i);
    return v;
}

bool key_is_sound(const std::string& key) {
    if (key.size() != KEY_DIGITS) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::filesystem::path folder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is invalid by its own rules and is ignored.
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "vorlik" / "shaders";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".cache" / "vorlik" / "shaders";
    return {};
}

std::string key(std::initializer_list<std::string_view> parts) {
    Hash64 a = fnv();
    Hash64 b{0x6a09e667f3bcc908ull, 0x9e3779b97f4a7c15ull};
    for (std::string_view part : parts) {
        std::uint8_t length[8];
        put_u64(length, part.size());
        for (Hash64* h : {&a, &b}) {
            h->add(length, sizeof length);
            h->add(part.data(), part.size());
        }
    }
    char out[KEY_DIGITS + 1];
    std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(a.done()),
                  static_cast<unsigned long long>(b.done()));
    return out;
}

std::optional<std::vector<std::uint8_t>> load(const std::string& key) {
    const std::filesystem::path dir = folder();
    if (dir.empty() || !key_is_sound(key)) return std::nullopt;
    std::ifstream in(dir / key, std::ios::binary);
    if (!in) return std::nullopt;
    std::uint8_t header[HEADER];
    if (!in.read(reinterpret_cast<char*>(header), HEADER)) return std::nullopt;
    if (std::memcmp(header, MAGIC, sizeof MAGIC) != 0) return std::nullopt;
    if (std::memcmp(header + sizeof MAGIC, key.data(), KEY_DIGITS) != 0) return std::nullopt;
    const std::uint64_t size = get_u64(header + sizeof MAGIC + KEY_DIGITS);
    const std::uint64_t sum = get_u64(header + sizeof MAGIC + KEY_DIGITS + 8);
    if (size > MAX_PAYLOAD) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) return std::nullopt;
    // A longer file is as damaged as a shorter one.
    if (in.peek() != std::ifstream::traits_type::eof()) return std::nullopt;
    if (checksum(bytes.data(), bytes.size()) != sum) return std::nullopt;
    return bytes;
}

bool store(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path dir = folder();
    if (dir.empty() || !key_is_sound(key) || bytes.size() > MAX_PAYLOAD) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    // Unique within the folder: other processes differ in id, threads of
    // this one in the counter.
    static std::atomic<std::uint64_t> counter{0};
    const std::filesystem::path temp =
        dir / (key + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++));
    std::uint8_t header[HEADER];
    std::memcpy(header, MAGIC, sizeof MAGIC);
    std::memcpy(header + sizeof MAGIC, key.data(), KEY_DIGITS);
    put_u64(header + sizeof MAGIC + KEY_DIGITS, bytes.size());
    put_u64(header + sizeof MAGIC + KEY_DIGITS + 8, checksum(bytes.data(), bytes.size()));
    bool written = false;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(header), HEADER);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            out.flush();
            written = bool(out);
        }
    }
    if (written) {
        std::filesystem::rename(temp, dir / key, ec);
        if (!ec) return true;
    }
    std::filesystem::remove(temp, ec);
    return false;
}

}  // namespace vorlik_render::gpu_cache
