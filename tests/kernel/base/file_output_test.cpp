// The one output routine: whole files only, nothing planted is followed,
// nothing that is not a regular file is replaced, and the system's reason
// is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "kernel/base/file_output.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeRaw(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A process id that belonged to a process that has ended.
pid_t deadProcessId() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

class FileOutput : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("VORLIK_TEST_TMP");
        std::string pattern = (fs::path(tmp ? tmp : "/tmp") / "file_output_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir;
};

TEST_F(FileOutput, ReplacesTheTargetAndLeavesNothingElse) {
    const fs::path target = dir / "a.stl";
    std::string error;
    ASSERT_TRUE(gw::writeFileReplacing(target.string(), "first", error)) << error;
    ASSERT_TRUE(gw::writeFileReplacing(target.string(), "second", error)) << error;
    EXPECT_EQ(readAll(target), "second");
    EXPECT_EQ(names(), std::vector<std::string>{"a.stl"});
    // The permissions come from the file-creation mask, as for any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0666 & ~mask));
}

TEST_F(FileOutput, LinksPlantedAtTheTemporaryNamesOrTheTargetAreNeverFollowed) {
    const fs::path victim = dir / "victim";
    writeRaw(victim, "precious");
    // Every name this process would try first, and the target itself.
    const std::string prefix = gw::temporaryPrefixFor("p.3dm") + std::to_string(::getpid()) + "-";
    for (int n = 0; n < 10; ++n) fs::create_symlink(victim, dir / (prefix + std::to_string(n)));
    fs::create_symlink(victim, dir / ".p.3dm.vorlik-tmp");
    fs::create_symlink(victim, dir / "p.3dm");

    std::string error;
    ASSERT_TRUE(gw::writeFileReplacing((dir / "p.3dm").string(), "new bytes", error)) << error;
    EXPECT_EQ(readAll(victim), "precious");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "p.3dm")));
    EXPECT_EQ(readAll(dir / "p.3dm"), "new bytes");
    for (int n = 0; n < 10; ++n) EXPECT_TRUE(fs::is_symlink(dir / (prefix + std::to_string(n))));
}

TEST_F(FileOutput, RefusesWhatIsNotARegularFileWithTheReason) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink(dir / "fifo", dir / "to-fifo");
    fs::create_directory(dir / "folder");
    writeRaw(dir / "plain", "keep");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/dev/null", "it names a device; give the path of a file"},
        {(dir / "fifo").string(), "it names a FIFO (named pipe); give the path of a file"},
        {(dir / "to-fifo").string(), "it names a FIFO (named pipe); give the path of a file"},
        {(dir / "folder").string(), "Is a directory"},
        {(dir / "missing" / "x.glb").string(), "No such file or directory"},
        {(dir / "plain" / "x.glb").string(), "Not a directory"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(gw::writeFileReplacing(c.path, "bytes", error)) << c.path;
        EXPECT_EQ(error, "cannot write " + c.path + ": " + c.reason);
    }
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "folder", "plain", "to-fifo"}));
}

TEST_F(FileOutput, AFullDiskReportsItAndKeepsTheOldFile) {
    const fs::path small = dir / "small";
    fs::create_directory(small);
    if (::system(("mount -t tmpfs -o size=64k tmpfs " + small.string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    const fs::path target = small / "big.3dm";
    std::string error;
    EXPECT_TRUE(gw::writeFileReplacing(target.string(), "old", error)) << error;
    EXPECT_FALSE(gw::writeFileReplacing(target.string(), std::string(1 << 20, 'x'), error));
    EXPECT_EQ(error, "cannot write " + target.string() + ": No space left on device");
    EXPECT_EQ(readAll(target), "old");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(small)) ++entries;
    EXPECT_EQ(entries, 1u);
    ::system(("umount -l " + small.string()).c_str());
}

TEST_F(FileOutput, TemporariesOfEndedProcessesAreRemovedAndLiveOnesKept) {
    const std::string prefix = gw::temporaryPrefixFor("r.glb");
    const std::string dead = prefix + std::to_string(deadProcessId()) + "-4";
    const std::string live = prefix + std::to_string(::getppid()) + "-0";
    const std::string other = gw::temporaryPrefixFor("s.glb") + std::to_string(deadProcessId()) + "-1";
    const std::string unlike = prefix + "12x-1";
    for (const std::string& name : {dead, live, other, unlike}) writeRaw(dir / name, "partial");
    // A dead process id whose file someone still holds locked is in use
    // (a writer on another machine sharing the folder).
    const std::string held = prefix + std::to_string(deadProcessId()) + "-7";
    writeRaw(dir / held, "partial");
    const int fd = ::open((dir / held).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // flock locks belong to the open file: a second descriptor of this
    // process cannot take it either.
    std::string error;
    ASSERT_TRUE(gw::writeFileReplacing((dir / "r.glb").string(), "whole", error)) << error;
    ::close(fd);
    std::vector<std::string> expected = {held, live, other, unlike, "r.glb"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
}

TEST_F(FileOutput, WritersRacingForOneTargetEachInstallAWholeFile) {
    const fs::path target = dir / "shared.stl";
    const std::string a(200000, 'a'), b(300000, 'b');
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (const std::string* bytes : {&a, &b, &a, &b})
        writers.emplace_back([&, bytes] {
            for (int i = 0; i < 20; ++i) {
                std::string error;
                if (!gw::writeFileReplacing(target.string(), *bytes, error)) ++failures;
                const std::string now = readAll(target);
                if (now != a && now != b) ++failures;
            }
        });
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"shared.stl"});
}

TEST_F(FileOutput, APieceByPieceFileAppearsOnlyWhenCommitted) {
    const fs::path target = dir / "turn.gif";
    writeRaw(target, "old");
    {
        gw::ReplacingFile file;
        std::string error;
        ASSERT_TRUE(file.open(target.string(), error, ".gif")) << error;
        EXPECT_EQ(fs::path(file.temporaryPath()).extension(), ".gif");
        ASSERT_TRUE(file.write("half", error)) << error;
        EXPECT_EQ(readAll(target), "old");
        // Dropped part way: the earlier file stays whole and nothing is left.
    }
    EXPECT_EQ(readAll(target), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"turn.gif"});

    gw::ReplacingFile file;
    std::string error;
    ASSERT_TRUE(file.open(target.string(), error)) << error;
    ASSERT_TRUE(file.write("new ", error) && file.write("bytes", error)) << error;
    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readAll(target), "new bytes");
    EXPECT_EQ(names(), std::vector<std::string>{"turn.gif"});
    EXPECT_FALSE(file.write("more", error));
}

TEST_F(FileOutput, FilesOfTurnsLandInTurnOrderWhateverOrderTheyAreWrittenIn) {
    const std::vector<std::string> files = {"a.3dm", "b.stl", "c.glb"};
    for (const std::string& name : files) writeRaw(dir / name, "old");
    gw::RenameOrder order(files.size());
    std::vector<std::string> errors(files.size());
    std::vector<std::thread> later;
    {
        gw::RenameOrder::Turn first(order, 0);
        // The later turns write theirs at once, but may not put them in place.
        for (std::size_t i = 1; i < files.size(); ++i)
            later.emplace_back([&, i] {
                gw::RenameOrder::Turn turn(order, i);
                if (gw::writeFileReplacing((dir / files[i]).string(), "new " + files[i], errors[i])) turn.succeeded();
            });
        // Give them every chance to finish their temporaries.
        const auto written = [&] {
            std::size_t whole = 0;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir, ec))
                if (e.path().filename().string().front() == '.' && fs::file_size(e.path(), ec) == 9) ++whole;
            return whole;
        };
        for (int wait = 0; wait < 500 && written() < 2; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(readAll(dir / "b.stl"), "old");
        EXPECT_EQ(readAll(dir / "c.glb"), "old");
        ASSERT_TRUE(gw::writeFileReplacing((dir / files[0]).string(), "new a", errors[0])) << errors[0];
        first.succeeded();
    }
    for (std::thread& t : later) t.join();
    for (std::size_t i = 1; i < files.size(); ++i) EXPECT_EQ(errors[i], "") << files[i];
    EXPECT_EQ(readAll(dir / "a.3dm"), "new a");
    EXPECT_EQ(readAll(dir / "b.stl"), "new b.stl");
    EXPECT_EQ(readAll(dir / "c.glb"), "new c.glb");
    EXPECT_EQ(names(), files);
    // Each is dated when it took its name, after the ones before it.
    EXPECT_LE(fs::last_write_time(dir / "a.3dm"), fs::last_write_time(dir / "b.stl"));
    EXPECT_LE(fs::last_write_time(dir / "b.stl"), fs::last_write_time(dir / "c.glb"));
}

TEST_F(FileOutput, AFailedTurnKeepsTheLaterTurnsFilesAsTheyWere) {
    writeRaw(dir / "b.stl", "old");
    gw::RenameOrder order(3);
    std::string error;
    {
        gw::RenameOrder::Turn first(order, 0);  // ends without succeeding
    }
    std::thread([&] {
        gw::RenameOrder::Turn third(order, 2);
        EXPECT_FALSE(gw::writeFileReplacing((dir / "c.glb").string(), "new", error));
    }).join();
    {
        gw::RenameOrder::Turn second(order, 1);
        std::string own;
        EXPECT_FALSE(gw::writeFileReplacing((dir / "b.stl").string(), "new", own));
        EXPECT_NE(own.find("cannot write " + (dir / "b.stl").string() + ": "), std::string::npos) << own;
        second.succeeded();
    }
    EXPECT_NE(error.find((dir / "c.glb").string()), std::string::npos) << error;
    EXPECT_EQ(readAll(dir / "b.stl"), "old");
    // No temporary is left, and nothing new took a name.
    EXPECT_EQ(names(), std::vector<std::string>{"b.stl"});
    // A thread outside the turns writes as ever.
    ASSERT_TRUE(gw::writeFileReplacing((dir / "b.stl").string(), "free", error)) << error;
    EXPECT_EQ(readAll(dir / "b.stl"), "free");
}

// Bytes that differ along the string, so that a piece sent in slices
// shows any slice out of place.
std::string patterned(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = char((i * 2654435761u + seed) >> 13);
    return s;
}

TEST_F(FileOutput, AStreamedFileIsItsPiecesInOrderAndAppearsOnlyWhole) {
    const fs::path target = dir / "scene.glb";
    writeRaw(target, "old");
    // Small pieces gathered, pieces larger than the gathering buffer sent
    // straight (the kernel gets them a slice at a time), and empty ones
    // between them.
    std::vector<std::string> pieces = {"head",      patterned((3 << 20) + 17, 1), "", "mid", std::string(1 << 20, 'b'),
                                       std::string(1000, 'c'), patterned(5 << 20, 2), "tail"};
    std::string expected;
    for (const std::string& p : pieces) expected += p;
    std::string error;
    ASSERT_TRUE(gw::writeFileReplacing(
        target.string(),
        [&](gw::FileSink& sink) {
            for (const std::string& p : pieces)
                if (!sink.write(p)) return false;
            return readAll(target) == "old";  // nothing shows before the end
        },
        error))
        << error;
    EXPECT_TRUE(readAll(target) == expected);
    EXPECT_EQ(names(), std::vector<std::string>{"scene.glb"});

    // Given up part way, with or without a reason: the old file stays whole,
    // nothing is left, and the reason is reported.
    struct Case {
        std::string reason;
        std::string error;
    } cases[] = {{"more triangles than an STL can hold", "more triangles than an STL can hold"},
                 {"", "Input/output error"}};
    for (const Case& c : cases) {
        EXPECT_FALSE(gw::writeFileReplacing(
            target.string(),
            [&](gw::FileSink& sink) {
                sink.write(std::string(2 << 20, 'x'));
                if (!c.reason.empty()) sink.fail(c.reason);
                EXPECT_EQ(sink.write("more"), c.reason.empty());
                return false;
            },
            error));
        EXPECT_EQ(error, "cannot write " + target.string() + ": " + c.error);
        EXPECT_TRUE(readAll(target) == expected);
        EXPECT_EQ(names(), std::vector<std::string>{"scene.glb"});
    }
}

// A head known only at the end is written over bytes reserved for it, also
// while later bytes still wait in the sink's buffer, and after the disk was
// asked for the bytes it goes over (a body of several such requests); a
// write that would reach past what was written gives the file up, keeping
// the old one.
TEST_F(FileOutput, AStreamedFileTakesItsHeadLast) {
    const fs::path target = dir / "scene.glb";
    writeRaw(target, "old");
    const std::string body = patterned(20 << 20, 3);
    std::string error;
    ASSERT_TRUE(gw::writeFileReplacing(
        target.string(),
        [&](gw::FileSink& sink) {
            EXPECT_TRUE(sink.write("........"));
            EXPECT_TRUE(sink.write(body));
            EXPECT_TRUE(sink.write("tail"));
            EXPECT_EQ(sink.size(), 8 + body.size() + 4);
            // Over the end of the buffered tail, then the head: the file
            // goes on at its end afterwards.
            EXPECT_TRUE(sink.writeAt(8 + body.size() + 2, "IL"));
            EXPECT_TRUE(sink.writeAt(0, "HEAD"));
            EXPECT_TRUE(sink.write("!"));
            return true;
        },
        error))
        << error;
    EXPECT_TRUE(readAll(target) == "HEAD...." + body + "taIL!");
    EXPECT_EQ(names(), std::vector<std::string>{"scene.glb"});

    const std::string before = readAll(target);
    for (const std::uint64_t offset : {std::uint64_t(4), std::uint64_t(6), std::uint64_t(1) << 40}) {
        EXPECT_FALSE(gw::writeFileReplacing(
            target.string(),
            [&](gw::FileSink& sink) {
                sink.write("12345");
                EXPECT_FALSE(sink.writeAt(offset, "xy"));
                EXPECT_FALSE(sink.write("more"));
                return true;
            },
            error));
        EXPECT_EQ(error, "cannot write " + target.string() + ": a write beyond the bytes written so far");
        EXPECT_TRUE(readAll(target) == before);
        EXPECT_EQ(names(), std::vector<std::string>{"scene.glb"});
    }
}

TEST_F(FileOutput, SameFileSeesThroughSpellingsAndLinks) {
    writeRaw(dir / "r.json", "{}");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "r.json", dir / "link.json");
    const std::string r = (dir / "r.json").string();
    EXPECT_TRUE(gw::sameFile(r, (dir / "." / "r.json").string()));
    EXPECT_TRUE(gw::sameFile(r, (dir / "sub" / ".." / "r.json").string()));
    EXPECT_TRUE(gw::sameFile(r, (dir / "link.json").string()));
    EXPECT_TRUE(gw::sameFile((dir / "new.3dm").string(), (dir / "sub" / ".." / "new.3dm").string()));
    EXPECT_FALSE(gw::sameFile(r, (dir / "r.stl").string()));
    EXPECT_FALSE(gw::sameFile(r, ""));
}

}  // namespace
