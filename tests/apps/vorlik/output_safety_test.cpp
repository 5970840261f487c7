// What build and export do to the files around them, run as a user (or an
// attacker sharing the folder) would run them: planted links, racing
// writers, folders that cannot take a file, outputs that are the input,
// devices, a failing build after a sound one, and a sound build that casts
// fewer parts than the one before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/apps/vorlik/run_program.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vorlik_test::Outcome;
using vorlik_test::slurp;

namespace {

constexpr const char* kDisc = R"({"ops":[
  {"id":"disc","op":"shape","type":"circle","width":10},
  {"id":"body","op":"tier","profile":"disc","thickness":1.0}]})";

constexpr const char* kWideDisc = R"({"ops":[
  {"id":"disc","op":"shape","type":"circle","width":16},
  {"id":"body","op":"tier","profile":"disc","thickness":1.5}]})";

constexpr const char* kTwoParts = R"({"ops":[
  {"id":"disc","op":"shape","type":"circle","width":12},
  {"id":"shank","op":"tier","profile":"disc","thickness":1.0},
  {"id":"head","op":"tier","profile":"disc","offset":-2,"on":"shank","thickness":1.0,"mount":"posts"}]})";

constexpr const char* kThreeParts = R"({"ops":[
  {"id":"disc","op":"shape","type":"circle","width":12},
  {"id":"shank","op":"tier","profile":"disc","thickness":1.0},
  {"id":"head","op":"tier","profile":"disc","offset":-2,"on":"shank","thickness":1.0,"mount":"posts"},
  {"id":"crown","op":"tier","profile":"disc","offset":-2,"on":"head","thickness":1.0,"mount":"posts"}]})";

// Starts the program without waiting; output goes nowhere.
pid_t start(const std::vector<std::string>& words) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> text = {VORLIK_EXE};
    text.insert(text.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& w : text) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, VORLIK_EXE, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int finish(pid_t pid) {
    int raw = 0;
    if (pid <= 0 || waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw)) return -1;
    return WEXITSTATUS(raw);
}

class OutputSafety : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("out_safety");
        ASSERT_FALSE(dir.empty());
        logs = dir / "logs";
        fs::create_directory(logs);
    }
    void TearDown() override {
        if (mounted) ::umount2(mounted->c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    Outcome run(const std::vector<std::string>& words) const { return vorlik_test::runProgram(VORLIK_EXE, words, logs); }
    fs::path recipe(const std::string& name, const char* text) const {
        vorlik_test::writeFile(dir / name, text);
        return dir / name;
    }
    // A small file system of its own at `where`, or false where none can be
    // mounted (no privilege).
    bool mount_small(const fs::path& where, unsigned long flags, const char* size) {
        fs::create_directories(where);
        if (::mount("tmpfs", where.c_str(), "tmpfs", flags, size) != 0) return false;
        mounted = where;
        return true;
    }
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir, logs;
    std::optional<fs::path> mounted;
};

TEST_F(OutputSafety, LinksPlantedInTheOutputFolderAreReplacedNeverFollowed) {
    const fs::path input = recipe("disc.json", kDisc);
    const fs::path out = dir / "out", victim = dir / "victim.txt";
    vorlik_test::writeFile(victim, "precious");
    fs::create_directories(out);
    // The temporary names older versions used, and the targets themselves.
    for (const char* name : {".disc.3dm.vorlik-tmp", ".disc.glb.vorlik-tmp", "disc.3dm", "disc.stl", "disc.glb"})
        fs::create_symlink(victim, out / name);
    const Outcome o = run({"build", input.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(slurp(victim), "precious");
    for (const char* name : {"disc.3dm", "disc.stl", "disc.glb"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / name))) << name;
}

TEST_F(OutputSafety, TemporariesOfAKilledRunGoWhenTheSameOutputIsWrittenAgain) {
    const fs::path input = recipe("disc.json", kDisc);
    const fs::path out = dir / "out";
    // A process that has ended, as a killed build has.
    const pid_t dead = start({"version"});
    ASSERT_EQ(finish(dead), 0);
    const std::string pid = std::to_string(dead);
    const std::vector<std::string> left = {".disc.3dm.tmp-" + pid + "-0", ".disc.stl.tmp-" + pid + "-3",
                                           "disc.stl.tmp-" + pid + "-1", ".disc.glb.tmp-" + pid + "-2"};
    for (const std::string& name : left) vorlik_test::writeFile(out / name, "half a file");
    vorlik_test::writeFile(out / ".other.stl.tmp-1-0", "not ours to judge");
    ASSERT_EQ(run({"build", input.string()}).status, 0);
    for (const std::string& name : left) EXPECT_FALSE(fs::exists(out / name)) << name;
    EXPECT_TRUE(fs::exists(out / ".other.stl.tmp-1-0"));
}

TEST_F(OutputSafety, TwoProgramsExportingToOnePathLeaveOneWholeFile) {
    const fs::path a = recipe("a.json", kDisc), b = recipe("b.json", kWideDisc);
    const fs::path alone_a = dir / "alone_a.stl", alone_b = dir / "alone_b.stl", shared = dir / "shared" / "p.stl";
    ASSERT_EQ(run({"export", a.string(), "--stl", alone_a.string()}).status, 0);
    ASSERT_EQ(run({"export", b.string(), "--stl", alone_b.string()}).status, 0);
    const std::string bytes_a = slurp(alone_a), bytes_b = slurp(alone_b);
    ASSERT_NE(bytes_a, bytes_b);
    fs::create_directories(shared.parent_path());
    for (int round = 0; round < 8; ++round) {
        const pid_t pa = start({"export", a.string(), "--stl", shared.string()});
        const pid_t pb = start({"export", b.string(), "--stl", shared.string()});
        EXPECT_EQ(finish(pa), 0) << round;
        EXPECT_EQ(finish(pb), 0) << round;
        const std::string now = slurp(shared);
        EXPECT_TRUE(now == bytes_a || now == bytes_b) << "round " << round << ": a file of " << now.size() << " bytes";
    }
    EXPECT_EQ(names_in(shared.parent_path()), std::vector<std::string>{"p.stl"});
}

TEST_F(OutputSafety, AnOutputThatCannotBeWrittenFailsWithTheSystemsReason) {
    const fs::path input = recipe("disc.json", kDisc);
    vorlik_test::writeFile(dir / "plain", "a file");
    // -o naming a file: nothing can go below it.
    Outcome o = run({"build", input.string(), "-o", (dir / "plain").string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("export: write failed: cannot write " + (dir / "plain" / "disc.3dm").string() +
                         ": Not a directory"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(json::parse(o.out)["outputs"], json::array());

    o = run({"export", input.string(), "--glb", (dir / "plain" / "x.glb").string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "export failed: cannot write " + (dir / "plain" / "x.glb").string() + ": Not a directory\n");
}

TEST_F(OutputSafety, AReadOnlyFolderOrAFullDiskFailsTheBuild) {
    const fs::path input = recipe("disc.json", kDisc);
    const fs::path ro = dir / "ro";
    if (!mount_small(ro, MS_RDONLY, "size=1m")) GTEST_SKIP() << "no file system can be mounted here";
    Outcome o = run({"build", input.string(), "-o", ro.string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(": Read-only file system"), std::string::npos) << o.err;
    ::umount2(ro.c_str(), MNT_DETACH);
    mounted.reset();

    const fs::path full = dir / "full";
    ASSERT_TRUE(mount_small(full, 0, "size=16k"));
    o = run({"build", recipe("parts.json", kTwoParts).string(), "-o", full.string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(": No space left on device"), std::string::npos) << o.err;
    // Nothing half written, no temporary left behind.
    for (const std::string& name : names_in(full)) EXPECT_NE(name.front(), '.') << name;
}

// The summary is the last thing a build writes: when it cannot be printed
// (standard output on a full device) the build fails and says why, its
// files written all the same.
TEST_F(OutputSafety, ASummaryThatCannotBePrintedFailsTheBuild) {
    const fs::path input = recipe("disc.json", kDisc);
    const fs::path out = dir / "summary";
    const std::string line = "'" + std::string(VORLIK_EXE) + "' build '" + input.string() + "' -o '" + out.string() +
                             "' > /dev/full";
    const Outcome full = vorlik_test::runProgram("sh", {"-c", line}, logs);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("cannot write the standard output: No space left on device"), std::string::npos)
        << full.err;
    EXPECT_GT(fs::file_size(out / "disc.stl"), 0u);

    const Outcome printed = run({"build", input.string(), "-o", out.string()});
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(json::parse(printed.out).at("outputs").size(), 3u) << printed.out;
}

// A render likewise: its pictures are written, and a list of them that
// cannot be printed fails the command rather than passing for success.
TEST_F(OutputSafety, PicturePathsThatCannotBePrintedFailTheRender) {
    const fs::path input = recipe("disc.json", kDisc);
    const fs::path out = dir / "pictures";
    const Outcome printed =
        run({"render", input.string(), "--views", "top", "--size", "64x48", "--mode", "shaded", "-o", out.string()});
    if (printed.err.find("no GPU") != std::string::npos) GTEST_SKIP() << printed.err;
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, (out / "disc_top.png").string() + "\n");
    fs::remove(out / "disc_top.png");

    const std::string line = "'" + std::string(VORLIK_EXE) + "' render '" + input.string() +
                             "' --views top --size 64x48 --mode shaded -o '" + out.string() + "' > /dev/full";
    const Outcome full = vorlik_test::runProgram("sh", {"-c", line}, logs);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("cannot write the standard output: No space left on device"), std::string::npos)
        << full.err;
    EXPECT_GT(fs::file_size(out / "disc_top.png"), 0u);
}

TEST_F(OutputSafety, NoOutputIsEverTheInputWhateverItsSpelling) {
    const fs::path input = recipe("r.json", kDisc);
    fs::create_directories(dir / "sub");
    fs::create_symlink(input, dir / "link.json");
    const std::string recipe_text = slurp(input);
    for (const fs::path& spelled : {input, dir / "." / "r.json", dir / "sub" / ".." / "r.json", dir / "link.json"}) {
        const Outcome o = run({"export", input.string(), "--stl", spelled.string()});
        EXPECT_EQ(o.status, 1) << spelled;
        EXPECT_EQ(o.out, "") << spelled;
        EXPECT_EQ(o.err, "export failed: cannot write the STL over '" + spelled.string() +
                             "', the file the document was read from\n");
        EXPECT_EQ(slurp(input), recipe_text);
    }

    // An opened .3dm, by export and by a build into its own folder.
    ASSERT_EQ(run({"export", input.string(), "--3dm", (dir / "f.3dm").string()}).status, 0);
    const std::string model = slurp(dir / "f.3dm");
    Outcome o = run({"export", (dir / "f.3dm").string(), "--3dm", (dir / "sub" / ".." / "f.3dm").string()});
    EXPECT_EQ(o.status, 1);
    o = run({"build", (dir / "f.3dm").string(), "-o", (dir / ".").string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("it is the input file; give another output folder with -o"), std::string::npos) << o.err;
    EXPECT_EQ(json::parse(o.out)["outputs"], json::array());
    EXPECT_EQ(slurp(dir / "f.3dm"), model);
}

TEST_F(OutputSafety, DevicesAndPipesAreRefusedAndStayWhatTheyAre) {
    const fs::path input = recipe("disc.json", kDisc);
    ASSERT_EQ(::mkfifo((dir / "pipe.glb").c_str(), 0644), 0);
    std::vector<std::pair<fs::path, std::string>> cases = {
        {"/dev/null", "it names a device"}, {dir / "pipe.glb", "it names a FIFO (named pipe)"}};
    if (::mknod((dir / "dev.stl").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0)
        cases.push_back({dir / "dev.stl", "it names a device"});
    for (const auto& [path, reason] : cases) {
        const Outcome o = run({"export", input.string(), "--glb", path.string()});
        EXPECT_EQ(o.status, 1) << path;
        EXPECT_EQ(o.err, "export failed: cannot write " + path.string() + ": " + reason + "; give the path of a file\n");
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << path;
    }
}

TEST_F(OutputSafety, AFailingBuildAfterASoundOneLeavesNoMixOfTheTwo) {
    const fs::path input = recipe("ring.json", kTwoParts);
    const fs::path out = dir / "out";
    ASSERT_EQ(run({"build", input.string()}).status, 0);
    vorlik_test::writeFile(out / "ring_part7_old.stl", "from a build with more parts");
    const std::string earlier_3dm = slurp(out / "ring.3dm");
    // The casting STL cannot be written: a folder stands where it goes.
    fs::remove(out / "ring.stl");
    fs::create_directories(out / "ring.stl");

    vorlik_test::writeFile(input, kDisc);
    const Outcome o = run({"build", input.string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(json::parse(o.out)["outputs"], json::array({(out / "ring.3dm").string()}));
    EXPECT_NE(slurp(out / "ring.3dm"), earlier_3dm);
    // Only this run's file and the folder in the way are left.
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"ring.3dm", "ring.stl"}));
}

// The files are written at once, but take their names in order: when the
// first cannot be written, the later ones, although made, never replace
// the earlier build's, and no temporary is left behind.
TEST_F(OutputSafety, AFirstOutputThatFailsLeavesTheEarlierBuildsFilesAsTheyWere) {
    const fs::path input = recipe("ring.json", kTwoParts);
    const fs::path out = dir / "out";
    ASSERT_EQ(run({"build", input.string()}).status, 0);
    const std::vector<std::string> later = {"ring.glb", "ring.stl", "ring_part1_shank.stl", "ring_part2_head.stl"};
    std::vector<std::string> earlier;
    for (const std::string& name : later) earlier.push_back(slurp(out / name));
    fs::remove(out / "ring.3dm");
    fs::create_directories(out / "ring.3dm");

    vorlik_test::writeFile(input, kWideDisc);
    const Outcome o = run({"build", input.string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(json::parse(o.out)["outputs"], json::array());
    EXPECT_EQ(o.err.rfind("export: write failed: cannot write " + (out / "ring.3dm").string() + ": ", 0), 0u) << o.err;
    for (std::size_t i = 0; i < later.size(); ++i) EXPECT_TRUE(slurp(out / later[i]) == earlier[i]) << later[i];
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"ring.3dm", "ring.glb", "ring.stl", "ring_part1_shank.stl",
                                                       "ring_part2_head.stl"}));
}

TEST_F(OutputSafety, ASoundBuildWithFewerPartsRemovesTheEarlierPartFiles) {
    const fs::path input = recipe("ring.json", kThreeParts);
    const fs::path out = dir / "out";
    const auto removed = [&](std::initializer_list<const char*> names) {
        std::string text;
        for (const char* name : names) text += "removed " + (out / name).string() + ", left from an earlier build\n";
        return text;
    };
    Outcome o = run({"build", input.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"ring.3dm", "ring.glb", "ring.stl", "ring_part1_shank.stl",
                                                       "ring_part2_head.stl", "ring_part3_crown.stl"}));
    // Another stem's part files and a file that only looks like one stay.
    vorlik_test::writeFile(out / "band_part2_head.stl", "another piece");
    vorlik_test::writeFile(out / "ring_partx_head.stl", "not a part file");

    // Two parts: the third one's file goes, the others are written anew.
    vorlik_test::writeFile(input, kTwoParts);
    o = run({"build", input.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, removed({"ring_part3_crown.stl"}));
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"band_part2_head.stl", "ring.3dm", "ring.glb", "ring.stl",
                                                       "ring_part1_shank.stl", "ring_part2_head.stl",
                                                       "ring_partx_head.stl"}));

    // One piece cast whole, first without STL files: the part files stay.
    vorlik_test::writeFile(input, kDisc);
    o = run({"build", input.string(), "--formats", "glb"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(fs::exists(out / "ring_part1_shank.stl"));

    o = run({"build", input.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(json::parse(o.out)["outputs"],
              json::array({(out / "ring.3dm").string(), (out / "ring.stl").string(), (out / "ring.glb").string()}));
    EXPECT_EQ(o.err, removed({"ring_part1_shank.stl", "ring_part2_head.stl"}));
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"band_part2_head.stl", "ring.3dm", "ring.glb", "ring.stl",
                                                       "ring_partx_head.stl"}));
}

}  // namespace
