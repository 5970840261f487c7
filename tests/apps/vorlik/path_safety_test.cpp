// Paths that are not what they seem: named pipes and devices given as
// inputs, outputs that would land on a file a run reads, a turntable folder
// that is a link. Each case runs the program as a user would and must end
// at once with its message, touching nothing but the outputs it names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/apps/vorlik/run_program.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vorlik_test::Outcome;

namespace {

// A refusal is a check before any work; a hang (a FIFO opened for reading
// waits for a writer) is killed well past it.
constexpr double kRefusalSeconds = 2.0;
constexpr int kKillSeconds = 20;

// What a folder holds, without following links: each entry's kind and,
// for files, its bytes; for links, where they lead.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const fs::file_status status = fs::symlink_status(p, ec);
        const std::string key = fs::relative(p, root, ec).string();
        if (fs::is_symlink(status))
            out[key] = "link " + fs::read_symlink(p, ec).string();
        else if (fs::is_regular_file(status))
            out[key] = "file " + vorlik_test::slurp(p);
        else
            out[key] = "other " + std::to_string(int(status.type()));
    }
    return out;
}

const char* const kCubeStl =
    "solid cube\n"
    " facet normal 0 0 -1\n  outer loop\n   vertex 0 0 0\n   vertex 0 1 0\n   vertex 1 0 0\n  endloop\n endfacet\n"
    " facet normal 0 0 -1\n  outer loop\n   vertex 1 0 0\n   vertex 0 1 0\n   vertex 1 1 0\n  endloop\n endfacet\n"
    " facet normal 0 0 1\n  outer loop\n   vertex 0 0 1\n   vertex 1 0 1\n   vertex 0 1 1\n  endloop\n endfacet\n"
    " facet normal 0 0 1\n  outer loop\n   vertex 1 0 1\n   vertex 1 1 1\n   vertex 0 1 1\n  endloop\n endfacet\n"
    " facet normal 0 -1 0\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 0 1\n  endloop\n endfacet\n"
    " facet normal 0 -1 0\n  outer loop\n   vertex 1 0 0\n   vertex 1 0 1\n   vertex 0 0 1\n  endloop\n endfacet\n"
    " facet normal 0 1 0\n  outer loop\n   vertex 0 1 0\n   vertex 0 1 1\n   vertex 1 1 0\n  endloop\n endfacet\n"
    " facet normal 0 1 0\n  outer loop\n   vertex 1 1 0\n   vertex 0 1 1\n   vertex 1 1 1\n  endloop\n endfacet\n"
    " facet normal -1 0 0\n  outer loop\n   vertex 0 0 0\n   vertex 0 0 1\n   vertex 0 1 0\n  endloop\n endfacet\n"
    " facet normal -1 0 0\n  outer loop\n   vertex 0 1 0\n   vertex 0 0 1\n   vertex 0 1 1\n  endloop\n endfacet\n"
    " facet normal 1 0 0\n  outer loop\n   vertex 1 0 0\n   vertex 1 1 0\n   vertex 1 0 1\n  endloop\n endfacet\n"
    " facet normal 1 0 0\n  outer loop\n   vertex 1 1 0\n   vertex 1 1 1\n   vertex 1 0 1\n  endloop\n endfacet\n"
    "endsolid cube\n";

// Public: each case's setup works on the fixture.
class PathSafety : public ::testing::Test {
public:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("path_safety");
        ASSERT_FALSE(dir.empty());
        user = vorlik_test::makeTempFolder("path_safety_user");
        ASSERT_FALSE(user.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::remove_all(user, ignored);
    }

    // The program under a wall-clock limit; the seconds it took.
    Outcome run(const std::vector<std::string>& words, double& seconds) const {
        std::vector<std::string> all = {"-s", "KILL", std::to_string(kKillSeconds), VORLIK_EXE};
        all.insert(all.end(), words.begin(), words.end());
        const auto start = std::chrono::steady_clock::now();
        Outcome o = vorlik_test::runProgram("/usr/bin/timeout", all, dir);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return o;
    }

    std::string file(const std::string& name, const std::string& text) const {
        vorlik_test::writeFile(dir / name, text);
        return (dir / name).string();
    }
    std::string fifo(const std::string& name) const {
        const std::string path = (dir / name).string();
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        return path;
    }

    fs::path dir;   // the case's own files
    fs::path user;  // a folder of the user's that only a planted link leads to
};

struct Case {
    std::string name;
    // Makes the case's files in the folder; gives the program's words.
    std::function<std::vector<std::string>(PathSafety&)> setup;
    int status;
    std::string message;  // found in standard error (the summary's results for batches)
    // Files, relative to the case folder, that the run may write.
    std::vector<std::string> outputs;
    // Outputs the summary lists, when the run prints one.
    std::vector<std::string> listed;
};

TEST_F(PathSafety, RefusesWhatIsNotAnInputAndNeverWritesOverOne) {
    const auto path = [](PathSafety& t, const std::string& name) { return (t.dir / name).string(); };
    const auto commands = [](PathSafety& t, const json& list) { return t.file("cmds.json", list.dump()); };
    const std::string fifoReason = "it names a FIFO (named pipe); give the path of a file";
    const std::string deviceReason = "it names a device; give the path of a file";
    // A small .3dm made the way a user makes one.
    const auto saved3dm = [](PathSafety& t, const std::string& name) {
        double seconds = 0;
        const std::string commands = t.file("make.json", R"([{"command": "point", "at": [1, 2, 3]}])");
        const Outcome made = t.run({"model", "--run", commands, "-o", (t.dir / name).string()}, seconds);
        EXPECT_EQ(made.status, 0) << made.err;
        fs::remove(t.dir / "make.json");
        return (t.dir / name).string();
    };

    const std::vector<Case> cases = {
        // Named pipes and devices as inputs: refused at once, never read.
        {"report of a FIFO recipe", [&](PathSafety& t) { return std::vector<std::string>{"report", t.fifo("p.json")}; },
         1, "p.json: " + fifoReason, {}, {}},
        {"validate of a FIFO .3dm",
         [&](PathSafety& t) { return std::vector<std::string>{"validate", t.fifo("p.3dm")}; }, 1,
         "cannot open '" + path(*this, "p.3dm") + "': " + fifoReason, {}, {}},
        {"export of a FIFO .3dm",
         [&](PathSafety& t) {
             return std::vector<std::string>{"export", t.fifo("p.3dm"), "--stl", path(t, "out.stl")};
         },
         1, "could not read .3dm file: " + path(*this, "p.3dm"), {}, {}},
        {"build of a FIFO recipe",
         [&](PathSafety& t) {
             return std::vector<std::string>{"build", t.fifo("p.json"), "-o", path(t, "out")};
         },
         1, "p.json: " + fifoReason, {}, {}},
        {"render of a FIFO recipe",
         [&](PathSafety& t) { return std::vector<std::string>{"render", t.fifo("p.json"), "-o", path(t, "out")}; },
         1, "p.json: " + fifoReason, {}, {}},
        {"round trip of a FIFO .3dm",
         [&](PathSafety& t) {
             return std::vector<std::string>{"roundtrip", t.fifo("p.3dm"), path(t, "copy.3dm")};
         },
         0, "cannot open '" + path(*this, "p.3dm") + "': " + fifoReason, {}, {}},
        {"model --open of a FIFO",
         [&](PathSafety& t) { return std::vector<std::string>{"model", "--open", t.fifo("p.3dm")}; }, 1,
         "could not read .3dm file: " + path(*this, "p.3dm"), {}, {}},
        {"model --run of a FIFO",
         [&](PathSafety& t) { return std::vector<std::string>{"model", "--run", t.fifo("p.json")}; }, 1,
         "p.json: " + fifoReason, {}, {}},
        {"model --run of a device",
         [&](PathSafety&) { return std::vector<std::string>{"model", "--run", "/dev/zero"}; }, 1,
         "/dev/zero: " + deviceReason, {}, {}},
        {"insert_file of a FIFO",
         [&](PathSafety& t) {
             t.fifo("p.3dm");
             return std::vector<std::string>{
                 "model", "--run", commands(t, json::array({{{"command", "insert_file"}, {"path", path(t, "p.3dm")}}}))};
         },
         2, "command 1 (insert_file): could not read " + path(*this, "p.3dm"), {}, {}},
        {"import_mesh of a FIFO",
         [&](PathSafety& t) {
             t.fifo("p.stl");
             return std::vector<std::string>{
                 "model", "--run", commands(t, json::array({{{"command", "import_mesh"}, {"path", path(t, "p.stl")}}}))};
         },
         2, "command 1 (import_mesh): cannot read " + path(*this, "p.stl") + ": " + fifoReason, {}, {}},
        {"import_mesh of a device",
         [&](PathSafety& t) {
             return std::vector<std::string>{
                 "model", "--run", commands(t, json::array({{{"command", "import_mesh"}, {"path", "/dev/zero"}}}))};
         },
         2, "command 1 (import_mesh): cannot read /dev/zero: " + deviceReason, {}, {}},
        {"compare with a FIFO reference",
         [&](PathSafety& t) {
             return std::vector<std::string>{"compare", saved3dm(t, "ring.3dm"), "--reference", t.fifo("p.png"), "-o",
                                             path(t, "cmp.png")};
         },
         1, "cannot read the picture " + path(*this, "p.png") + ": " + fifoReason, {}, {}},

        // Outputs over the files a model run reads.
        {"model -o over its commands file",
         [&](PathSafety& t) {
             const std::string cmds = commands(t, json::array({{{"command", "point"}, {"at", {0, 0, 0}}}}));
             return std::vector<std::string>{"model", "--run", cmds, "-o", cmds};
         },
         1, "cannot write " + path(*this, "cmds.json") + ": it is the commands file; give another path with -o", {},
         {}},
        {"export over the commands file",
         [&](PathSafety& t) {
             return std::vector<std::string>{
                 "model", "--run",
                 commands(t, json::array({{{"command", "point"}, {"at", {0, 0, 0}}},
                                          {{"command", "export_glb"}, {"path", path(t, "./cmds.json")}}}))};
         },
         2, "command 2 (export_glb): cannot write over '" + path(*this, "./cmds.json") +
                "', the file the commands were read from",
         {}, {}},
        {"export over an imported mesh",
         [&](PathSafety& t) {
             const std::string cube = t.file("cube.stl", kCubeStl);
             return std::vector<std::string>{
                 "model", "--run",
                 commands(t, json::array({{{"command", "import_mesh"}, {"path", cube}},
                                          {{"command", "export_stl"}, {"path", cube}}}))};
         },
         2, "command 2 (export_stl): cannot write the STL over '" + path(*this, "cube.stl") +
                "', a file the model read with import_mesh",
         {}, {}},
        {"export over an inserted file",
         [&](PathSafety& t) {
             const std::string source = saved3dm(t, "source.3dm");
             return std::vector<std::string>{
                 "model", "--run",
                 commands(t, json::array({{{"command", "insert_file"}, {"path", source}},
                                          {{"command", "export_glb"}, {"path", source}}}))};
         },
         2, "command 2 (export_glb): cannot write the preview over '" + path(*this, "source.3dm") +
                "', a file the model read with insert_file",
         {}, {}},
        {"-o STL over an imported mesh",
         [&](PathSafety& t) {
             const std::string cube = t.file("cube.stl", kCubeStl);
             return std::vector<std::string>{
                 "model", "--run", commands(t, json::array({{{"command", "import_mesh"}, {"path", cube}}})), "-o",
                 cube};
         },
         2, "save: cannot write the STL over '" + path(*this, "cube.stl") + "', a file the model read with import_mesh",
         {}, {}},
        {"-o .3dm over an inserted file",
         [&](PathSafety& t) {
             const std::string source = saved3dm(t, "source.3dm");
             return std::vector<std::string>{
                 "model", "--run", commands(t, json::array({{{"command", "insert_file"}, {"path", source}}})), "-o",
                 (t.dir / "." / "source.3dm").string()};
         },
         2, "save: cannot write the .3dm over '" + (dir / "." / "source.3dm").string() +
                "', a file the model read with insert_file",
         {}, {}},

        // An export before a failing command stays on disk and is listed.
        {"export of a batch that then fails",
         [&](PathSafety& t) {
             const std::string cube = t.file("cube.stl", kCubeStl);
             return std::vector<std::string>{
                 "model", "--run",
                 commands(t, json::array({{{"command", "import_mesh"}, {"path", cube}},
                                          {{"command", "export_stl"}, {"path", path(t, "cast.stl")}},
                                          {{"command", "delete"}, {"ids", {"no-such-id"}}}})),
                 "-o", path(t, "never.3dm")};
         },
         2, "not saved to " + path(*this, "never.3dm") + ": a command failed", {"cast.stl"},
         {path(*this, "cast.stl")}},

        // A turntable folder that is a planted link.
        {"turntable folder that is a link",
         [&](PathSafety& t) {
             vorlik_test::writeFile(t.user / "ring_0000.png", "the user's own picture");
             vorlik_test::writeFile(t.user / "ring_0001.png", "another of the user's pictures");
             fs::create_directories(t.dir / "out");
             fs::create_symlink(t.user, t.dir / "out" / "ring_turntable");
             return std::vector<std::string>{"render", t.file("ring.json", R"({"ops": []})"), "--turntable", "2",
                                             "-o", path(t, "out")};
         },
         1,
         "render failed: " + path(*this, "out/ring_turntable") +
             ": it is a link; turntable frames are never written through a link (remove it or give another output "
             "folder)",
         {}, {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        for (const fs::directory_entry& entry : fs::directory_iterator(user)) fs::remove_all(entry.path());
        const std::vector<std::string> words = c.setup(*this);
        auto before = snapshot(dir);
        const auto userBefore = snapshot(user);

        double seconds = 0;
        const Outcome o = run(words, seconds);
        EXPECT_EQ(o.status, c.status) << o.err << o.out;
        const json summary = json::parse(o.out, nullptr, false);
        // As the results hold it: the message written as JSON text.
        const std::string quoted = json(c.message).dump();
        const bool inResults = summary.is_object() && summary.contains("results") &&
                               summary["results"].dump().find(quoted.substr(1, quoted.size() - 2)) != std::string::npos;
        EXPECT_TRUE(o.err.find(c.message) != std::string::npos || inResults)
            << "wanted: " << c.message << "\nerr: " << o.err << "\nout: " << o.out;
        if (!vorlik_test::kSanitized) { EXPECT_LT(seconds, kRefusalSeconds); }

        // Nothing changed but the named outputs.
        auto after = snapshot(dir);
        for (const std::string& output : c.outputs) {
            EXPECT_TRUE(fs::exists(dir / output)) << output;
            for (auto* side : {&after, &before})
                for (auto it = side->begin(); it != side->end();)
                    it = it->first.rfind(output, 0) == 0 ? side->erase(it) : std::next(it);
        }
        EXPECT_EQ(after, before);
        EXPECT_EQ(snapshot(user), userBefore);
        if (summary.is_object() && summary.contains("outputs")) {
            EXPECT_EQ(summary["outputs"], json(c.listed)) << o.out;
        }
    }
}

}  // namespace
