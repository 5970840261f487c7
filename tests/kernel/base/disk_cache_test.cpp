/*
 * Exercises an on-disk cache of byte blocks, with one file per entry named by its key. A Hasher
 * turns an ordered list of parts into that key, store writes the bytes and keeps the folder within
 * a size limit, and load returns them or nothing. The fixture gives each of its tests a temporary
 * folder, where tests also damage, copy and age the entry files directly. The folder test changes
 * environment variables of the whole process and puts them back at its end.
 */
#include "kernel/base/disk_cache.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gw::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Repeatable test data. The values wrap at 256, and since 31 is odd, any 256 bytes in a row are
// all different, so shifted or swapped data shows. Seed 3 starts 3, 34, 65.
Bytes bytes(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = std::uint8_t(seed + 31 * i);
    return out;
}

class DiskCache : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "disk_cache_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Taken only now, because mkdtemp replaces the X's inside pattern with the name it really
        // made.
        dir = pattern;
        // Not created here: the first store in a test has to make these levels itself.
        folder = dir / "vorlik" / "meshes";
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string key(std::string_view text) { return diskcache::Hasher().add(text).key(); }
    // Counts every regular file, so a leftover temporary shows up as well. The folder must exist,
    // or the iterator throws.
    std::size_t entryCount() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file();
        return n;
    }

    fs::path dir, folder;
};

TEST(DiskCacheHasher, KeysFollowEveryPartAndItsBounds) {
    const std::string base = diskcache::Hasher().add("metal").add("cutter").key();
    EXPECT_EQ(base.size(), 32u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(base, diskcache::Hasher().add("metal").add("cutter").key());
    EXPECT_NE(base, diskcache::Hasher().add("metal").add("cuttes").key());
    EXPECT_NE(base, diskcache::Hasher().add("cutter").add("metal").key());
    // Both join to "abc"; only the place of the cut differs, so the bounds of the parts must enter
    // the key.
    EXPECT_NE(diskcache::Hasher().add("ab").add("c").key(), diskcache::Hasher().add("a").add("bc").key());
    // An empty part still counts as a part.
    EXPECT_NE(diskcache::Hasher().add("a").add("").key(), diskcache::Hasher().add("a").key());
    // Long parts: a change in any block or in the tail shows.
    const Bytes long1 = bytes(1000, 7);
    // Seen in steps of 16 bytes, 0 and 15 are the ends of the first step, 16 begins the second,
    // 991 ends the last whole one (62 * 16 = 992) and 999 is in the remaining 8.
    for (const std::size_t at : {0u, 15u, 16u, 500u, 991u, 999u}) {
        Bytes changed = long1;
        changed[at] ^= 1;
        EXPECT_NE(diskcache::Hasher().add(long1).key(), diskcache::Hasher().add(changed).key()) << at;
    }
}

TEST(DiskCacheFolder, FollowsTheUsersCacheFolder) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // Copied into strings because the setenv calls below may invalidate the pointers getenv
    // returned.
    const std::optional<std::string> savedXdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    const std::optional<std::string> savedHome = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(diskcache::folder("meshes"), fs::path("/somewhere/cache/vorlik/meshes"));
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // invalid, ignored
    EXPECT_EQ(diskcache::folder("meshes"), fs::path("/home/someone/.cache/vorlik/meshes"));
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("HOME");
    EXPECT_TRUE(diskcache::folder("meshes").empty());
    // Both variables are unset at this point, so one that was not set before the test needs no
    // action.
    if (savedXdg) ::setenv("XDG_CACHE_HOME", savedXdg->c_str(), 1);
    if (savedHome) ::setenv("HOME", savedHome->c_str(), 1);
}

TEST(DiskCacheProgram, TheBuildIsHexAndStable) {
    const std::string& build = diskcache::programBuild();
    EXPECT_EQ(build.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(build.size() % 2, 0u);
    // The same address both times: callers get a reference to one lasting string.
    EXPECT_EQ(&build, &diskcache::programBuild());
}

TEST_F(DiskCache, WhatIsStoredLoadsBackAndNothingElse) {
    const Bytes stored = bytes(100'000, 3);
    EXPECT_FALSE(diskcache::load(folder, key("a")).has_value());
    ASSERT_TRUE(diskcache::store(folder, key("a"), stored, 1 << 20));
    EXPECT_EQ(diskcache::load(folder, key("a")), stored);
    EXPECT_FALSE(diskcache::load(folder, key("b")).has_value());
    ASSERT_TRUE(diskcache::store(folder, key("empty"), Bytes(), 1 << 20));
    // An entry of no bytes is a hit holding an empty vector, distinct from the nullopt of a
    // missing entry.
    EXPECT_EQ(diskcache::load(folder, key("empty")), Bytes());
    // Keys that are not 32 hex digits name no entry and are never written.
    EXPECT_FALSE(diskcache::store(folder, "../escape", stored, 1 << 20));
    EXPECT_FALSE(diskcache::load(folder, "../escape").has_value());
    EXPECT_FALSE(diskcache::store(folder, key("big"), stored, 50'000));  // larger than the folder may hold
    // Just "a" and "empty": the refused stores left no file behind, not even a temporary.
    EXPECT_EQ(entryCount(), 2u);
}

TEST_F(DiskCache, DamagedEntriesReadAsAbsent) {
    const Bytes stored = bytes(5000, 9);
    const std::string k = key("entry");
    struct Damage {
        const char* what;
        std::function<void(std::string&)> apply;
    };
    // The offsets follow the entry's layout: 8 bytes of magic, the 32 digits of the key, 8 bytes
    // of length, then the checksum at 48. So byte 10 is the key's third digit, a cut at 20 falls
    // inside the key, and the middle of a 5000-byte entry is well within the payload.
    const Damage damages[] = {
        {"cut short", [](std::string& f) { f.resize(f.size() - 1); }},
        {"cut inside the header", [](std::string& f) { f.resize(20); }},
        {"empty", [](std::string& f) { f.clear(); }},
        {"longer", [](std::string& f) { f += 'x'; }},
        {"a payload byte", [](std::string& f) { f[f.size() / 2] ^= 0x40; }},
        {"the magic", [](std::string& f) { f[0] = 'X'; }},
        {"the key inside", [](std::string& f) { f[10] = f[10] == '0' ? '1' : '0'; }},
        {"the length", [](std::string& f) { f[8 + 32] ^= 1; }},
        {"the checksum", [](std::string& f) { f[8 + 32 + 8] ^= 1; }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // Each round begins with a sound entry, so store must also replace the damaged file of the
        // round before.
        ASSERT_TRUE(diskcache::store(folder, k, stored, 1 << 20));
        std::string file;
        {
            std::ifstream in(folder / k, std::ios::binary);
            file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        damage.apply(file);
        // The unnamed stream closes at the end of the statement, so the damage is on disk before
        // load reads it.
        std::ofstream(folder / k, std::ios::binary | std::ios::trunc) << file;
        EXPECT_FALSE(diskcache::load(folder, k).has_value());
    }
    // A sound entry under another key's name is not that key's.
    ASSERT_TRUE(diskcache::store(folder, k, stored, 1 << 20));
    // The copy is whole, but the key written inside it does not match its file name.
    fs::copy_file(folder / k, folder / key("other"));
    EXPECT_FALSE(diskcache::load(folder, key("other")).has_value());
    // A folder in the entry's place reads as absent too.
    fs::create_directories(folder / key("folder"));
    EXPECT_FALSE(diskcache::load(folder, key("folder")).has_value());
}

TEST_F(DiskCache, AFolderThatCannotBeMadeIsLeftAlone) {
    // A plain file in the middle of the path stops the folder from being made even for a user with
    // full rights.
    std::ofstream(dir / "plain") << "a file, not a folder";
    const fs::path blocked = dir / "plain" / "vorlik" / "meshes";
    EXPECT_FALSE(diskcache::store(blocked, key("a"), bytes(10, 1), 1 << 20));
    EXPECT_FALSE(diskcache::load(blocked, key("a")).has_value());
    EXPECT_FALSE(diskcache::store(fs::path(), key("a"), bytes(10, 1), 1 << 20));  // no cache folder at all
    EXPECT_FALSE(diskcache::load(fs::path(), key("a")).has_value());
}

TEST_F(DiskCache, TheFolderKeepsTheEntriesUsedLast) {
    // Four entries of 1000 bytes, made at known times, the first used since.
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(10);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(diskcache::store(folder, key(std::to_string(i)), bytes(1000, std::uint8_t(i)), 1 << 20));
        fs::last_write_time(folder / key(std::to_string(i)), start + std::chrono::minutes(i));
    }
    // Loading counts as use and renews the entry's time, so the order from the longest unused is
    // now 1, 2, 3, 0.
    ASSERT_TRUE(diskcache::load(folder, key("0")).has_value());
    // A temporary left by a run that ended long ago goes; a fresh one stays.
    const fs::path stale = folder / (key("0") + ".tmp.1.0"), fresh = folder / (key("1") + ".tmp.1.1");
    std::ofstream(stale) << "half";
    std::ofstream(fresh) << "half";
    fs::last_write_time(stale, start);
    // Room for three of them (with their headers): the fifth pushes out the
    // two used longest ago.
    ASSERT_TRUE(diskcache::store(folder, key("4"), bytes(1000, 4), 3 * 1100));
    // The limit was 3300 bytes. Five payloads take 5000; without entry 1 they still take 4000, and
    // without entry 2 as well the remaining three fit, headers included.
    EXPECT_TRUE(diskcache::load(folder, key("0")).has_value());
    EXPECT_FALSE(diskcache::load(folder, key("1")).has_value());
    EXPECT_FALSE(diskcache::load(folder, key("2")).has_value());
    EXPECT_TRUE(diskcache::load(folder, key("3")).has_value());
    EXPECT_TRUE(diskcache::load(folder, key("4")).has_value());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
}

// Writers and readers of one entry at the same time: every read sees the
// whole entry or none, and no temporary is left behind.
TEST_F(DiskCache, RunsAtTheSameTimeNeverSeeHalfAnEntry) {
    const Bytes stored = bytes(300'000, 5);
    const std::string k = key("shared");
    std::atomic<int> torn{0}, seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Even threads write and odd ones read, three of each. All writers store the same
                // bytes, so any complete entry equals stored. A read before the first store
                // finishes may find nothing, which is allowed.
                if (t % 2 == 0) {
                    EXPECT_TRUE(diskcache::store(folder, k, stored, 64 << 20));
                } else if (const auto got = diskcache::load(folder, k)) {
                    ++seen;
                    if (*got != stored) ++torn;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(diskcache::load(folder, k), stored);
    EXPECT_EQ(entryCount(), 1u);
}

}  // namespace
}  // namespace gw::testing
