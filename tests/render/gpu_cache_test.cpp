// The files of the GPU cache: keys, damaged entries and folders that
// cannot be written.
#include "render/gpu_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/render/cache_folder.h"

namespace {

namespace gpu_cache = vorlik_render::gpu_cache;
namespace fs = std::filesystem;

// Reads the whole file through raw stream buffer iterators, so whitespace and zero bytes come
// through untouched. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's contents. The unnamed stream is closed at the end of the statement, so the
// bytes are in place before the next load.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(GpuCacheKey, ChangesWithEveryPartAndKeepsPartsApart) {
    const std::string base = gpu_cache::key({"program", "driver 1", "void main() {}", "out vec4 c;"});
    // The damage cases further down count on this length: they place the key in an entry's header
    // at bytes 8 to 39.
    EXPECT_EQ(base.size(), 32u);
    EXPECT_EQ(base, gpu_cache::key({"program", "driver 1", "void main() {}", "out vec4 c;"}));
    EXPECT_NE(base, gpu_cache::key({"program", "driver 1", "void main() { }", "out vec4 c;"}));
    EXPECT_NE(base, gpu_cache::key({"program", "driver 1", "void main() {}", "out vec4 d;"}));
    EXPECT_NE(base, gpu_cache::key({"program", "driver 2", "void main() {}", "out vec4 c;"}));
    EXPECT_NE(base, gpu_cache::key({"compute", "driver 1", "void main() {}", "out vec4 c;"}));
    // The same text cut differently between two stages is another program.
    EXPECT_NE(gpu_cache::key({"ab", "c"}), gpu_cache::key({"a", "bc"}));
    // An empty last part still counts as a part, so the number of parts matters as well as their
    // text.
    EXPECT_NE(gpu_cache::key({"a", ""}), gpu_cache::key({"a"}));
}

TEST_F(CacheFolder, FolderFollowsXdgCacheHomeThenHome) {
    EXPECT_EQ(gpu_cache::folder(), entries_folder());
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    const char* home = std::getenv("HOME");
    if (!home || !*home) GTEST_SKIP() << "HOME is not set";
    // A relative XDG_CACHE_HOME is passed over as if it were unset, so this case and the unset one
    // below expect the same folder.
    const fs::path in_home = fs::path(home) / ".cache" / "vorlik" / "shaders";
    EXPECT_EQ(gpu_cache::folder(), in_home);
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(gpu_cache::folder(), in_home);
}

TEST_F(CacheFolder, StoredBytesComeBackAndLeaveNoTemporaryFile) {
    const std::string key = gpu_cache::key({"round trip"});
    EXPECT_FALSE(gpu_cache::load(key).has_value());
    // The 0 in the middle and the 255 would expose code that stops at a terminator or treats bytes
    // as signed text.
    const std::vector<std::uint8_t> bytes{1, 2, 3, 0, 255, 7};
    ASSERT_TRUE(gpu_cache::store(key, bytes));
    EXPECT_EQ(gpu_cache::load(key), bytes);
    // An entry is replaced whole.
    ASSERT_TRUE(gpu_cache::store(key, {9}));
    EXPECT_EQ(gpu_cache::load(key), std::vector<std::uint8_t>{9});
    // Comparing the full list of names, not just looking for the key, is what catches a temporary
    // file left by either of the two stores.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(entries_folder())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{key});
    // Names that are not keys never reach the file system.
    EXPECT_FALSE(gpu_cache::store("../escape", bytes));
    EXPECT_FALSE(gpu_cache::load("../escape").has_value());
}

TEST_F(CacheFolder, DamagedEntriesReadAsAbsent) {
    const std::string key = gpu_cache::key({"damaged"});
    const std::vector<std::uint8_t> payload(300, 0x5a);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // Each change works on the whole file, header and payload together. The offsets put the key at
    // byte 8 and the length after it, from byte 40; 0x7f in byte 47 makes the stored length
    // enormous, which load must refuse rather than try to read.
    const Case cases[] = {
        {"a payload byte changed", [](auto& b) { b[b.size() - 10] ^= 0x01; }},
        {"cut short", [](auto& b) { b.resize(b.size() - 1); }},
        {"cut inside the header", [](auto& b) { b.resize(20); }},
        {"empty", [](auto& b) { b.clear(); }},
        {"longer than its header says", [](auto& b) { b.push_back(0); }},
        {"another magic", [](auto& b) { b[0] = 'X'; }},
        {"another key in the header", [](auto& b) { b[8] = b[8] == 'a' ? 'b' : 'a'; }},
        {"a huge length", [](auto& b) { b[8 + 32 + 7] = 0x7f; }},
    };
    for (const Case& c : cases) {
        // A fresh store starts each round, so one kind of damage is never mixed with the one
        // before.
        ASSERT_TRUE(gpu_cache::store(key, payload));
        std::vector<std::uint8_t> bytes = file_bytes(entries_folder() / key);
        c.damage(bytes);
        write_bytes(entries_folder() / key, bytes);
        EXPECT_FALSE(gpu_cache::load(key).has_value()) << c.what;
        // The next store mends it.
        ASSERT_TRUE(gpu_cache::store(key, payload)) << c.what;
        EXPECT_EQ(gpu_cache::load(key), payload) << c.what;
    }
    // An entry of another key copied over this one's name.
    const std::string other = gpu_cache::key({"other"});
    // This file is intact in itself, so only comparing the key in its header with the key asked
    // for can reject it.
    ASSERT_TRUE(gpu_cache::store(other, payload));
    fs::copy_file(entries_folder() / other, entries_folder() / key, fs::copy_options::overwrite_existing);
    EXPECT_FALSE(gpu_cache::load(key).has_value());
}

TEST_F(CacheFolder, FolderThatCannotBeMadeIsLeftAlone) {
    // A file where the cache's folders would go: nothing can be made under
    // it, whoever runs the test.
    write_bytes(dir / "blocked", {1});
    ::setenv("XDG_CACHE_HOME", (dir / "blocked").c_str(), 1);
    const std::string key = gpu_cache::key({"unwritable"});
    EXPECT_FALSE(gpu_cache::store(key, {1, 2, 3}));
    EXPECT_FALSE(gpu_cache::load(key).has_value());
    EXPECT_EQ(entries(), 1u);
    // An entry name taken by a folder cannot be replaced or read.
    ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    // The inner folder keeps the entry's folder from being empty, so simply removing it could not
    // clear the way for a file.
    fs::create_directories(entries_folder() / key / "inside");
    EXPECT_FALSE(gpu_cache::store(key, {1, 2, 3}));
    EXPECT_FALSE(gpu_cache::load(key).has_value());
    // The count of one shows that the failed store left no temporary file beside the blocked name.
    EXPECT_EQ(std::distance(fs::directory_iterator(entries_folder()), fs::directory_iterator()), 1);
}

TEST_F(CacheFolder, RunsStoringTheSameEntryAtOnceLeaveOneSoundEntry) {
    const std::string key = gpu_cache::key({"concurrent"});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&key, t] {
            // Length and fill both depend on t, so a mix of two threads' writes cannot pass for a
            // whole entry. Single results are ignored; what counts is the state after all the
            // threads are joined.
            for (int i = 0; i < 20; ++i) gpu_cache::store(key, std::vector<std::uint8_t>(4096 + 64 * t, std::uint8_t(t)));
        });
    for (std::thread& t : threads) t.join();
    const auto loaded = gpu_cache::load(key);
    ASSERT_TRUE(loaded.has_value());
    // Which thread stores last is not fixed, so the first byte names the winner and the whole
    // entry is rebuilt from it: a 3 means 4096 + 192 = 4288 bytes of 3.
    const std::uint8_t t = loaded->front();
    EXPECT_EQ(*loaded, std::vector<std::uint8_t>(4096 + 64 * t, t));
    EXPECT_EQ(std::distance(fs::directory_iterator(entries_folder()), fs::directory_iterator()), 1);
}

}  // namespace
