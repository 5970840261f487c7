// The one input routine: regular files only, never blocking on a FIFO or
// reading a device without end, and nothing past the caller's cap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "kernel/base/file_input.h"

namespace fs = std::filesystem;

namespace {

class FileInput : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("VORLIK_TEST_TMP");
        std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "file_input_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

TEST_F(FileInput, ReadsRegularFilesAndRefusesEverythingElse) {
    std::ofstream(dir / "ten.txt", std::ios::binary) << "0123456789";
    fs::create_symlink(dir / "ten.txt", dir / "link.txt");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::uint64_t cap;
        bool read;
        std::string text;  // what was read, or the reason
        bool tooLarge;
        bool notAFile;
    };
    const Case cases[] = {
        {(dir / "ten.txt").string(), 10, true, "0123456789", false, false},
        // Through a link, as every input is.
        {(dir / "link.txt").string(), 100, true, "0123456789", false, false},
        {(dir / "ten.txt").string(), 9, false, "it is larger than 9 bytes", true, false},
        // Opening a FIFO for reading would wait for a writer.
        {(dir / "pipe").string(), 100, false, "it names a FIFO (named pipe); give the path of a file", false, true},
        {"/dev/zero", 100, false, "it names a device; give the path of a file", false, true},
        {dir.string(), 100, false, "Is a directory", false, false},
        {(dir / "none").string(), 100, false, "No such file or directory", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        gw::InputFile file;
        std::string error;
        ASSERT_EQ(file.open(c.path, c.cap, error), c.read) << error;
        EXPECT_EQ(file.tooLarge(), c.tooLarge);
        EXPECT_EQ(file.notAFile(), c.notAFile);
        std::string bytes, reason;
        bool tooLarge = !c.tooLarge;
        EXPECT_EQ(gw::readInputFile(c.path, c.cap, bytes, reason, &tooLarge), c.read);
        EXPECT_EQ(c.read ? bytes : reason, c.text);
        EXPECT_EQ(tooLarge, c.tooLarge);
        if (!c.read) { EXPECT_EQ(error, c.text); }
    }
}

// Pieces read at their offsets, in any order, leave the plain reads going
// on from where they were; a piece past the end comes short.
TEST_F(FileInput, PiecesAreReadAtTheirOffsets) {
    std::ofstream(dir / "ten.txt", std::ios::binary) << "0123456789";
    gw::InputFile file;
    std::string error;
    ASSERT_TRUE(file.open((dir / "ten.txt").string(), 100, error)) << error;
    char first[3] = {};
    std::size_t got = 0;
    ASSERT_TRUE(file.read(first, 3, got, error));
    EXPECT_EQ(std::string(first, got), "012");
    struct Case {
        std::uint64_t offset;
        std::size_t count;
        std::string text;
    };
    const Case cases[] = {{7, 3, "789"}, {0, 4, "0123"}, {8, 5, "89"}, {10, 2, ""}, {12, 1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string piece(c.count, '.');
        ASSERT_TRUE(file.readAt(piece.data(), c.count, c.offset, got, error)) << error;
        EXPECT_EQ(piece.substr(0, got), c.text);
    }
    char rest[10] = {};
    ASSERT_TRUE(file.read(rest, sizeof rest, got, error));
    EXPECT_EQ(std::string(rest, got), "3456789");
}

TEST(FileInputSizes, CapsAreWrittenInTheirLargestWholeUnit) {
    EXPECT_EQ(gw::sizeText(std::uint64_t{64} << 20), "64 MB");
    EXPECT_EQ(gw::sizeText(std::uint64_t{1} << 30), "1 GB");
    EXPECT_EQ(gw::sizeText(1536), "1536 bytes");
}

}  // namespace
