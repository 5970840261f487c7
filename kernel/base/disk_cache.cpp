/*
 * Keeps blocks of bytes as files named by their key and gives them back only when header, length
 * and checksum agree. A caller feeds a Hasher to get the key, takes the directory from folder(),
 * and passes both to load and store. store writes a temporary, renames it into place and then has
 * keepUnder trim the directory; load renews the modification time that keepUnder sorts by, so the
 * two together set the order of dropping. No lock is taken: writers stay apart through unique
 * temporary names.
 */
#include "kernel/base/disk_cache.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/base/file_output.h"

namespace gw::diskcache {

namespace {

// Entry layout: MAGIC, the 32-digit key, the payload length and its
// checksum (both u64, little-endian), then the payload.
constexpr char MAGIC[8] = {'V', 'R', 'L', 'K', 'G', 'E', 'O', '1'};
constexpr std::size_t KEY_DIGITS = 32;
constexpr std::size_t HEADER = sizeof MAGIC + KEY_DIGITS + 16;
// Temporaries older than this belong to runs that ended before renaming.
constexpr auto STALE_TEMPORARY = std::chrono::hours(1);

std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

std::uint64_t finish(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    return k ^ (k >> 33);
}

std::uint64_t read64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

void put_u64(std::uint8_t* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(v >> (8 * i));
}

std::uint64_t get_u64(const std::uint8_t* in) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(in[i]) << (8 * i);
    return v;
}

std::uint64_t checksum(std::span<const std::uint8_t> bytes) { return Hasher().add(bytes.data(), bytes.size()).low(); }

// The key becomes a file name, and these characters admit no slash or dot, so the path stays
// inside the folder. Hasher::key yields this form; uppercase digits are refused.
bool keyIsSound(std::string_view key) {
    if (key.size() != KEY_DIGITS) return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An early end of file (read returns 0) counts as failure; a size of 0 succeeds without reading,
// which lets an empty payload load.
bool readAll(int fd, std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, out, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        size -= std::size_t(got);
    }
    return true;
}

bool writeBytes(int fd, const std::uint8_t* data, std::size_t size) {
    int error = 0;
    return writeAll(fd, reinterpret_cast<const char*>(data), size, error);
}

// Drops temporaries left by runs that ended early, then, while the entries
// take more than `limit` bytes, the entries used longest ago.
void keepUnder(const std::filesystem::path& dir, std::uint64_t limit) {
    struct Entry {
        std::filesystem::path path;
        std::filesystem::file_time_type used;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate from ec, so a file that another process removes during the walk is skipped
        // alone and does not end the loop.
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        const std::string name = it->path().filename().string();
        const auto used = it->last_write_time(e);
        if (e) continue;
        if (name.size() > KEY_DIGITS && keyIsSound(name.substr(0, KEY_DIGITS)) &&
            name.compare(KEY_DIGITS, 5, ".tmp.") == 0) {
            // A younger temporary may still be in the middle of a store, so it stays, and it is
            // not counted in total.
            if (now - used > STALE_TEMPORARY) std::filesystem::remove(it->path(), e);
            continue;
        }
        if (!keyIsSound(name)) continue;
        const std::uint64_t size = it->file_size(e);
        if (e) continue;
        entries.push_back({it->path(), used, size});
        total += size;
    }
    if (total <= limit) return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    // With a limit of 100 and sizes 60, 50 and 30 from oldest to newest, the total of 140 falls to
    // 80 after the first removal and the rest stay.
    for (const Entry& entry : entries) {
        if (total <= limit) break;
        std::error_code e;
        if (std::filesystem::remove(entry.path, e)) total -= entry.size;
    }
}

// Both returns are nonzero, which stops dl_iterate_phdr after the first object; the libraries' ids
// are never looked at, and out stays as it was when the program has none.
int findBuild(dl_phdr_info* info, std::size_t, void* out) {
    // The first object listed is the program itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE) continue;
        const auto* p = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + segment.p_vaddr);
        std::size_t left = segment.p_memsz;
        while (left >= sizeof(ElfW(Nhdr))) {
            ElfW(Nhdr) note;
            std::memcpy(&note, p, sizeof note);
            // Name and descriptor are each padded to a multiple of 4: lengths 4 and 20 make a note
            // of 12 + 4 + 20 = 36 bytes, and a length of 5 would take 8.
            const std::size_t name = (note.n_namesz + 3) & ~std::size_t(3);
            const std::size_t desc = (note.n_descsz + 3) & ~std::size_t(3);
            const std::size_t whole = sizeof note + name + desc;
            if (whole > left) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(p + sizeof note, "GNU", 4) == 0 && note.n_descsz > 0) {
                std::string hex;
                const std::uint8_t* id = p + sizeof note + name;
                for (std::size_t k = 0; k < note.n_descsz; ++k) {
                    char digits[3];
                    std::snprintf(digits, sizeof digits, "%02x", id[k]);
                    hex += digits;
                }
                *static_cast<std::string*>(out) = hex;
                return 1;
            }
            p += whole;
            left -= whole;
        }
    }
    return 1;
}

}  // namespace

// Starts from the state the previous part left and ends with a full finish, so the order of parts
// matters as well as the cuts between them. These steps decide both keys and checksums; after a
// change to them, entries already on disk are no longer found.
Hasher& Hasher::add(const void* data, std::size_t size) {
    constexpr std::uint64_t c1 = 0x87c37b91114253d5ull, c2 = 0x4cf5ad432745937full;
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint64_t h1 = a_, h2 = b_;
    const auto mix1 = [&](std::uint64_t k) {
        k *= c1;
        k = rotl(k, 31);
        k *= c2;
        h1 ^= k;
    };
    const auto mix2 = [&](std::uint64_t k) {
        k *= c2;
        k = rotl(k, 33);
        k *= c1;
        h2 ^= k;
    };
    const std::size_t blocks = size / 16;
    for (std::size_t i = 0; i < blocks; ++i, p += 16) {
        mix1(read64(p));
        h1 = rotl(h1, 27) + h2;
        h1 = h1 * 5 + 0x52dce729;
        mix2(read64(p + 8));
        h2 = rotl(h2, 31) + h1;
        h2 = h2 * 5 + 0x38495ab5;
    }
    const std::size_t rest = size % 16;
    // For 37 bytes, two blocks go through the loop and 5 are left, padded here with zeros. The
    // size mixed in below tells such padding from real zero bytes. Skipping mix2 for 8 or fewer
    // loses nothing, as a zero word would leave h2 unchanged.
    if (rest > 0) {
        std::uint8_t tail[16] = {};
        std::memcpy(tail, p, rest);
        mix1(read64(tail));
        if (rest > 8) mix2(read64(tail + 8));
    }
    h1 ^= size;
    h2 ^= size;
    h1 += h2;
    h2 += h1;
    h1 = finish(h1);
    h2 = finish(h2);
    h1 += h2;
    h2 += h1;
    a_ = h1;
    b_ = h2;
    return *this;
}

Hasher& Hasher::add(std::uint64_t value) {
    std::uint8_t bytes[8];
    put_u64(bytes, value);
    return add(bytes, sizeof bytes);
}

// Padding each half to 16 digits keeps the length at 32 even when a half begins with zeros;
// keyIsSound would refuse a shorter key.
std::string Hasher::key() const {
    char out[KEY_DIGITS + 1];
    std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(a_),
                  static_cast<unsigned long long>(b_));
    return out;
}

std::filesystem::path folder(std::string_view kind) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is invalid by its own rules and is ignored.
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "vorlik" / kind;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".cache" / "vorlik" / kind;
    return {};
}

const std::string& programBuild() {
    static const std::string build = [] {
        std::string found;
        dl_iterate_phdr(findBuild, &found);
        return found;
    }();
    return build;
}

std::optional<std::vector<std::uint8_t>> load(const std::filesystem::path& dir, const std::string& key) {
    if (dir.empty() || !keyIsSound(key)) return std::nullopt;
    const int fd = ::open((dir / key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> out;
    struct stat st {};
    std::uint8_t header[HEADER];
    // The size test comes before the read so that a whole header is there to be read; the key
    // inside it turns away a file copied or renamed from another entry.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) >= HEADER &&
        readAll(fd, header, HEADER) && std::memcmp(header, MAGIC, sizeof MAGIC) == 0 &&
        std::memcmp(header + sizeof MAGIC, key.data(), KEY_DIGITS) == 0) {
        const std::uint64_t size = get_u64(header + sizeof MAGIC + KEY_DIGITS);
        const std::uint64_t sum = get_u64(header + sizeof MAGIC + KEY_DIGITS + 8);
        // A longer or shorter file is damaged.
        if (size == std::uint64_t(st.st_size) - HEADER) {
            // Allocated only after the stated length has matched the real file size, so a damaged
            // length field cannot ask for a huge buffer.
            std::vector<std::uint8_t> bytes(size);
            if (readAll(fd, bytes.data(), bytes.size()) && checksum(bytes) == sum) {
                ::futimens(fd, nullptr);  // used now; a read-only entry simply keeps its age
                out = std::move(bytes);
            }
        }
    }
    ::close(fd);
    return out;
}

bool store(const std::filesystem::path& dir, const std::string& key, std::span<const std::uint8_t> bytes,
           std::uint64_t folderLimit) {
    // An entry that alone would exceed the limit is refused here; otherwise keepUnder could empty
    // the folder and then drop it as well.
    if (dir.empty() || !keyIsSound(key) || bytes.size() + HEADER > folderLimit) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    // Unique within the folder: other processes differ in id, threads of
    // this one in the counter.
    static std::atomic<std::uint64_t> counter{0};
    const std::filesystem::path temp =
        dir / (key + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    std::uint8_t header[HEADER];
    std::memcpy(header, MAGIC, sizeof MAGIC);
    std::memcpy(header + sizeof MAGIC, key.data(), KEY_DIGITS);
    put_u64(header + sizeof MAGIC + KEY_DIGITS, bytes.size());
    put_u64(header + sizeof MAGIC + KEY_DIGITS + 8, checksum(bytes));
    bool written = writeBytes(fd, header, HEADER) && writeBytes(fd, bytes.data(), bytes.size());
    // close stands first so that it runs even after a failed write; its own failure may be a late
    // write error and also voids the entry.
    written = ::close(fd) == 0 && written;
    if (written) {
        // Replaces an entry of the same key in one step, while a reader that has the old one open
        // keeps reading it. Nothing is flushed first: an entry cut short by a system crash fails
        // the checks in load.
        std::filesystem::rename(temp, dir / key, ec);
        if (!ec) {
            keepUnder(dir, folderLimit);
            return true;
        }
    }
    std::filesystem::remove(temp, ec);
    return false;
}

}  // namespace gw::diskcache
