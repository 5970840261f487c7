// `vorlik mcp` run as an agent runs it, on files that are not what they
// seem: pipes, devices and huge files named as inputs, outputs named as
// the inputs they come from, links planted where pictures go, a file-size
// limit, windows that answer without end. Each call must answer with a
// clear error, leave every file it was not asked to write as it was, and
// leave the server answering the next call.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/apps/vorlik/run_program.h"
#include "tests/bridge/fake_window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorlik_test::FakeWindow;

struct Call {
    std::string tool;
    json arguments;
};

// What one run of the server said: the result of each call by its place,
// and how the process ended.
struct Served {
    std::vector<json> results;  // null where no answer came
    bool exited = false;        // false when a signal ended it
    int status = -1;
};

struct Setting {
    std::optional<rlim_t> file_size;        // RLIMIT_FSIZE in bytes
    std::optional<fs::path> bridge_folder;  // VORLIK_BRIDGE_DIR
};

// Runs `vorlik mcp` in `dir` with the calls as its standard input.
Served serve(const fs::path& dir, const std::vector<Call>& calls, const Setting& setting = {}) {
    const fs::path in = dir / ".calls";
    {
        std::ofstream lines(in, std::ios::binary);
        int id = 0;
        for (const Call& call : calls)
            lines << json{{"jsonrpc", "2.0"},
                          {"id", ++id},
                          {"method", "tools/call"},
                          {"params", {{"name", call.tool}, {"arguments", call.arguments}}}}
                         .dump()
                  << "\n";
    }
    // Everything the child needs is made before the fork: the test's
    // windows run threads.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("VORLIK_BRIDGE_DIR=", 0) != 0) env_text.emplace_back(*e);
    if (setting.bridge_folder) env_text.push_back("VORLIK_BRIDGE_DIR=" + setting.bridge_folder->string());
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string exe = VORLIK_EXE, word = "mcp";
    char* argv[] = {exe.data(), word.data(), nullptr};
    const std::string where = dir.string();

    // The answers come through a pipe, which no file-size limit touches.
    int answers[2];
    if (pipe(answers) != 0) return {};
    Served served;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(where.c_str()) != 0) _exit(120);
        const int from = open(in.c_str(), O_RDONLY), none = open("/dev/null", O_WRONLY);
        if (from < 0 || none < 0) _exit(121);
        dup2(from, 0), dup2(answers[1], 1), dup2(none, 2);
        close(answers[0]);
        close(answers[1]);
        // The limit's signal as a fresh process has it, whatever this
        // test process does with it.
        signal(SIGXFSZ, SIG_DFL);
        if (setting.file_size) {
            const rlimit limit{*setting.file_size, *setting.file_size};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(argv[0], argv, env.data());
        _exit(122);
    }
    close(answers[1]);
    std::string said;
    char chunk[1 << 16];
    for (ssize_t n; (n = read(answers[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(chunk, static_cast<std::size_t>(n));
    }
    close(answers[0]);
    int raw = 0;
    if (pid > 0 && waitpid(pid, &raw, 0) == pid) {
        served.exited = WIFEXITED(raw);
        served.status = served.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
    }
    served.results.assign(calls.size(), json());
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        const json answer = json::parse(line, nullptr, false);
        if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_number_unsigned()) continue;
        const std::size_t id = answer["id"].get<std::size_t>();
        if (id >= 1 && id <= calls.size() && answer.contains("result")) served.results[id - 1] = answer["result"];
    }
    fs::remove(in);
    return served;
}

// The first text of a result.
std::string text_of(const json& result) {
    if (!result.is_object() || !result.contains("content") || result["content"].empty()) return {};
    return result["content"][0].value("text", std::string());
}

bool is_error(const json& result) { return result.is_object() && result.value("isError", false); }

// Every regular file under `dir` (links not followed) and its bytes; a
// file of more than 16 MB (a sparse one standing for a huge input) by its
// size and time of change instead.
std::map<fs::path, std::string> files_in(const fs::path& dir) {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const fs::path name = fs::relative(entry.path(), dir);
        if (entry.file_size() > (std::uintmax_t{16} << 20))
            files[name] = std::to_string(entry.file_size()) + " bytes, changed " +
                          std::to_string(entry.last_write_time().time_since_epoch().count());
        else
            files[name] = vorlik_test::slurp(entry.path());
    }
    return files;
}

// A small disc, cast in platinum.
std::string disc_recipe() {
    return json{{"name", "disc"},
                {"metal", "platinum_950"},
                {"ops",
                 {{{"id", "d"}, {"op", "shape"}, {"type", "circle"}, {"width", 10}},
                  {{"id", "t"}, {"op", "tier"}, {"profile", "d"}, {"thickness", 1.5}}}}}
        .dump(2);
}

class McpFileSafety : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vorlik_test::makeTempFolder("vorlik_mcp_files");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// A pipe, a device and files past the readers' caps, named as each of the
// inputs the server reads: refused at once (a hang would time the test
// out), said why, and the next call still answered.
TEST_F(McpFileSafety, InputsThatAreNoFileOrTooLargeAreRefused) {
    for (const char* ext : {"json", "stl", "vsculpt", "png"}) {
        const std::string e = ext;
        ASSERT_EQ(mkfifo((dir_ / ("fifo." + e)).c_str(), 0600), 0);
        fs::create_symlink("/dev/zero", dir_ / ("zero." + e));
    }
    // Sparse: their size is all that is read of them.
    const auto sparse = [&](const char* name, std::uintmax_t size) {
        std::ofstream(dir_ / name, std::ios::binary) << "{";
        fs::resize_file(dir_ / name, size);
    };
    sparse("big.json", (std::uintmax_t{64} << 20) + 1);
    sparse("big.stl", (std::uintmax_t{1} << 30) + 1);
    sparse("big.vsculpt", (std::uintmax_t{1} << 30) + 1);
    sparse("big.png", (std::uintmax_t{1} << 30) + 1);
    fs::create_directory(dir_ / "folder.json");

    const std::string fifo = "it names a FIFO (named pipe); give the path of a file";
    const std::string device = "it names a device; give the path of a file";
    const auto sculpt = [](json op) {
        json ops = json::array();
        if (op.contains("image"))
            ops.push_back(json{{"command", "primitive"}, {"shape", "box"}, {"size", {4, 4, 4}}});
        ops.push_back(std::move(op));
        return json{{"command", json{{"command", "sculpt"}, {"voxel", 0.25}, {"ops", ops}}}};
    };
    struct Case {
        Call call;
        std::string said;  // what the answer must hold
    };
    const std::vector<Case> cases = {
        {{"model_open", {{"path", "fifo.json"}}}, "fifo.json: " + fifo},
        {{"model_open", {{"path", "zero.json"}}}, "zero.json: " + device},
        {{"model_open", {{"path", "big.json"}}}, "big.json: larger than 64 MiB, too large for a recipe"},
        {{"model_open", {{"path", "folder.json"}}}, "folder.json: Is a directory"},
        {{"model_insert_recipe", {{"recipe_path", "fifo.json"}}}, "fifo.json: " + fifo},
        {{"model_insert_recipe", {{"recipe_path", "zero.json"}}}, "zero.json: " + device},
        {{"model_insert_recipe", {{"recipe_path", "big.json"}}}, "big.json: larger than 64 MiB, too large for a recipe"},
        {{"model_command", sculpt({{"command", "import"}, {"path", "fifo.stl"}})}, "fifo.stl: " + fifo},
        {{"model_command", sculpt({{"command", "import"}, {"path", "zero.stl"}})}, "zero.stl: " + device},
        {{"model_command", sculpt({{"command", "import"}, {"path", "big.stl"}})}, "big.stl: it is larger than 1 GB"},
        {{"model_command", sculpt({{"command", "open"}, {"path", "fifo.vsculpt"}})}, "fifo.vsculpt: " + fifo},
        {{"model_command", sculpt({{"command", "open"}, {"path", "zero.vsculpt"}})}, "zero.vsculpt: " + device},
        {{"model_command", sculpt({{"command", "open"}, {"path", "big.vsculpt"}})},
         "big.vsculpt: it is larger than 1 GB"},
        {{"model_command", sculpt({{"command", "project"}, {"image", "fifo.png"}})}, "fifo.png: " + fifo},
        {{"model_command", sculpt({{"command", "project"}, {"image", "zero.png"}})}, "zero.png: " + device},
        {{"model_command", sculpt({{"command", "project"}, {"image", "big.png"}})}, "big.png: it is larger than 1 GB"},
        {{"model_command", sculpt({{"command", "outline"}, {"image", "fifo.png"}})}, "fifo.png: " + fifo},
        {{"model_command", sculpt({{"command", "outline"}, {"image", "zero.png"}})}, "zero.png: " + device},
    };
    std::vector<Call> calls;
    for (const Case& c : cases) {
        calls.push_back(c.call);
        calls.push_back({"model_list", json::object()});
    }
    const auto before = files_in(dir_);
    const Served served = serve(dir_, calls);
    EXPECT_TRUE(served.exited) << "signal " << served.status;
    EXPECT_EQ(served.status, 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const json& refused = served.results[2 * i];
        const std::string context = cases[i].call.tool + " " + cases[i].call.arguments.dump();
        EXPECT_TRUE(is_error(refused)) << context << "\n" << refused.dump();
        EXPECT_NE(text_of(refused).find(cases[i].said), std::string::npos) << context << "\n" << text_of(refused);
        // The session goes on.
        const json next = served.results[2 * i + 1];
        EXPECT_FALSE(is_error(next)) << context << "\n" << next.dump();
        EXPECT_NE(text_of(next).find("\"objects\""), std::string::npos) << context;
    }
    EXPECT_EQ(files_in(dir_), before);
}

// An output named as the file its work was read from is refused with the
// message the command line gives, and nothing is written.
TEST_F(McpFileSafety, OutputsOverTheirInputsAreRefused) {
    const std::string recipe = disc_recipe();
    vorlik_test::writeFile(dir_ / "r.json", recipe);
    vorlik_test::writeFile(dir_ / "kit" / "r.stl", recipe);  // a recipe named like an output
    vorlik_test::writeFile(dir_ / "twin" / "t.json", recipe);

    // A .3dm to open, and a mesh to import, made by the server first.
    const Served made = serve(dir_, {{"model_open", {{"path", "r.json"}}},
                                     {"model_save", {{"path", "piece.3dm"}}},
                                     {"model_save", {{"path", "piece.stl"}}}});
    ASSERT_FALSE(is_error(made.results[1])) << made.results[1].dump();
    ASSERT_FALSE(is_error(made.results[2])) << made.results[2].dump();
    ASSERT_TRUE(fs::exists(dir_ / "piece.3dm"));
    ASSERT_TRUE(fs::exists(dir_ / "piece.stl"));

    const auto sculpt_ops = [](json ops) {
        return json{{"command", json{{"command", "sculpt"}, {"voxel", 0.25}, {"ops", std::move(ops)}}}};
    };
    const json ball = {{"command", "primitive"}, {"shape", "sphere"}, {"radius", 2}};
    struct Case {
        std::vector<Call> setup;  // calls that must succeed first
        Call call;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{}, {"vorlik_export", {{"path", "r.json"}, {"format", "3dm"}, {"out", "./r.json"}}},
         "cannot write the .3dm over './r.json', the file the document was read from"},
        {{}, {"vorlik_export", {{"path", "r.json"}, {"format", "stl"}, {"out", "r.json"}}},
         "cannot write the STL over 'r.json', the file the document was read from"},
        {{}, {"vorlik_export", {{"path", "twin/t.json"}, {"format", "glb"}, {"out", "twin/../twin/t.json"}}},
         "cannot write the preview over 'twin/../twin/t.json', the file the document was read from"},
        {{}, {"vorlik_export", {{"path", "piece.3dm"}, {"format", "3dm"}, {"out", "./piece.3dm"}}},
         "cannot write the .3dm over './piece.3dm', the file the document was read from"},
        {{}, {"vorlik_build", {{"recipe_path", "kit/r.stl"}, {"out_dir", "kit"}, {"views", json::array()}}},
         "cannot write kit/r.stl: it is the input file; give another output folder with out_dir"},
        {{{"model_open", {{"path", "piece.3dm"}}}},
         {"model_command", sculpt_ops({ball, {{"command", "save"}, {"path", "./piece.3dm"}}})},
         "cannot write over './piece.3dm', the model's own .3dm"},
        {{},
         {"model_command", sculpt_ops({{{"command", "import"}, {"path", "piece.stl"}},
                                       {{"command", "export"}, {"path", "./piece.stl"}}})},
         "cannot write over './piece.stl', the mesh the sculpt imported"},
        {{},
         {"model_command", sculpt_ops({{{"command", "import"}, {"path", "piece.stl"}},
                                       {{"command", "save"}, {"path", "piece.stl"}}})},
         "cannot write over 'piece.stl', the mesh the sculpt imported"},
    };
    const auto before = files_in(dir_);
    for (const Case& c : cases) {
        std::vector<Call> calls = c.setup;
        calls.push_back(c.call);
        calls.push_back({"model_new", json::object()});
        const Served served = serve(dir_, calls);
        const std::string context = c.call.tool + " " + c.call.arguments.dump();
        EXPECT_TRUE(served.exited && served.status == 0) << context;
        for (std::size_t i = 0; i < c.setup.size(); ++i) EXPECT_FALSE(is_error(served.results[i])) << context;
        const json& refused = served.results[c.setup.size()];
        EXPECT_TRUE(is_error(refused)) << context << "\n" << refused.dump();
        EXPECT_NE(text_of(refused).find(c.said), std::string::npos) << context << "\n" << text_of(refused);
        EXPECT_FALSE(is_error(served.results.back())) << context;
        EXPECT_EQ(files_in(dir_), before) << context;
    }
}

// The command line's own runs: the commands file and the opened .3dm are
// never written by a sculpt's save or export, nor by production.
TEST_F(McpFileSafety, CommandsFileAndOpenedModelAreNotOverwrittenByARun) {
    vorlik_test::writeFile(dir_ / "r.json", disc_recipe());
    const Served made = serve(dir_, {{"model_open", {{"path", "r.json"}}}, {"model_save", {{"path", "m.3dm"}}}});
    ASSERT_FALSE(is_error(made.results[1])) << made.results[1].dump();
    const json ball = {{"command", "primitive"}, {"shape", "sphere"}, {"radius", 2}};
    const json ring = {{"command", "shank_branch"}, {"path", {{-40, -1}, {0, 0}, {40, 1}}}};
    const auto sculpt = [&](json op) { return json{{"command", "sculpt"}, {"voxel", 0.25}, {"ops", {ball, op}}}; };
    struct Case {
        bool open;        // run on m.3dm
        json commands;    // the file's commands; it is saved as cmds.json
        std::string said;
    };
    const std::vector<Case> cases = {
        {false, json::array({sculpt({{"command", "save"}, {"path", "cmds.json"}})}),
         "cannot write over 'cmds.json', the file the commands were read from"},
        {false, json::array({sculpt({{"command", "export"}, {"path", "./cmds.json"}})}),
         "cannot write over './cmds.json', the file the commands were read from"},
        {true, json::array({sculpt({{"command", "save"}, {"path", "m.3dm"}})}),
         "cannot write over 'm.3dm', the model's own .3dm"},
        {false, json::array({ring, {{"command", "production"}, {"path", "cmds.json"}}}),
         "cannot write over 'cmds.json', the file the commands were read from"},
    };
    for (const Case& c : cases) {
        vorlik_test::writeFile(dir_ / "cmds.json", c.commands.dump());
        const auto before = files_in(dir_);
        std::vector<std::string> words = {"model"};
        if (c.open) words.insert(words.end(), {"--open", "m.3dm"});
        words.push_back("cmds.json");
        // Relative paths are read from the run's folder.
        const fs::path here = fs::current_path();
        fs::current_path(dir_);
        const vorlik_test::Outcome run = vorlik_test::runProgram(VORLIK_EXE, words, dir_);
        fs::current_path(here);
        EXPECT_EQ(run.status, 2) << c.commands.dump() << "\n" << run.err;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << c.commands.dump() << "\n" << run.out.substr(0, 3000);
        EXPECT_EQ(files_in(dir_), before) << c.commands.dump();
    }
}

// Writes that pass a file-size limit fail the call, not the server: the
// target keeps what it held, no temporary is left, the session answers on.
TEST_F(McpFileSafety, FileSizeLimitFailsTheWriteAndTheServerGoesOn) {
    vorlik_test::writeFile(dir_ / "r.json", disc_recipe());
    vorlik_test::writeFile(dir_ / "kept.stl", "earlier casting");
    const json ball = {{"command", "primitive"}, {"shape", "sphere"}, {"radius", 3}};
    const std::vector<std::pair<Call, std::string>> cases = {
        {{"model_save", {{"path", "kept.stl"}}}, "kept.stl"},
        {{"model_save", {{"path", "new.stl"}}}, "new.stl"},
        {{"model_command",
          {{"command", {{"command", "sculpt"}, {"voxel", 0.1}, {"ops", {ball, {{"command", "export"}, {"path", "kept.stl"}}}}}}}},
         "kept.stl"},
        {{"model_command",
          {{"command", {{"command", "sculpt"}, {"voxel", 0.1}, {"ops", {ball, {{"command", "export"}, {"path", "s.obj"}}}}}}}},
         "s.obj"},
    };
    for (const auto& [call, target] : cases) {
        const auto before = files_in(dir_);
        const Served served = serve(dir_, {{"model_open", {{"path", "r.json"}}}, call, {"model_list", json::object()}},
                                    Setting{rlim_t{4096}, std::nullopt});
        const std::string context = call.arguments.dump();
        ASSERT_TRUE(served.exited) << context << ": ended by signal " << served.status;
        EXPECT_EQ(served.status, 0) << context;
        EXPECT_TRUE(is_error(served.results[1])) << context << "\n" << served.results[1].dump();
        EXPECT_NE(text_of(served.results[1]).find("File too large"), std::string::npos) << text_of(served.results[1]);
        EXPECT_FALSE(is_error(served.results[2])) << context;
        EXPECT_NE(text_of(served.results[2]).find("\"objects\""), std::string::npos) << context;
        EXPECT_EQ(files_in(dir_), before) << context;
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

// The bridge and the windows it reaches through a server an agent talks to.
class McpWindowSafety : public McpFileSafety {
protected:
    void announce(const FakeWindow& w, std::uint32_t pid, const std::string& title, std::uint64_t started,
                  const std::string& file) {
        FakeWindow::write_info(dir_ / "bridge", file,
                               json{{"pid", pid}, {"port", w.port()}, {"token", "T"}, {"title", title},
                                    {"started", started}});
    }
    Setting bridge() const { return Setting{std::nullopt, dir_ / "bridge"}; }
};

FakeWindow::Reply plain_window(const json& r) {
    const std::string method = r.value("method", "");
    if (method == "render") {
        // A one-pixel PNG for every view asked.
        const char* pixel =
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
        json pictures = json::array();
        for (const json& v : r["params"]["views"]) pictures.push_back(json{{"view", v}, {"data", pixel}});
        return FakeWindow::ok_reply(r, json{{"images", pictures}});
    }
    return FakeWindow::ok_reply(r, json{{"ok", true}, {"title", "w"}});
}

// Titles are matched as Unicode folds case and spaces: a selector in
// another case, or with other spaces, names the same window.
TEST_F(McpWindowSafety, WindowsAreChosenByTitleInAnyCase) {
    FakeWindow a(plain_window), b(plain_window), c(plain_window), d(plain_window), e(plain_window);
    announce(a, 101, "ÉTOILE pendant", 5, "a.json");
    announce(b, 102, "Кольцо с РУБИНОМ", 4, "b.json");
    announce(c, 103, "ΔΑΧΤΥΛΊΔΙ ΣΟΦΊΑΣ", 3, "c.json");
    announce(d, 104, "Große\u00a0\u00a0Brosche", 2, "d.json");
    announce(e, 105, "Ŀight Ωmega ŒUVRE", 1, "e.json");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"étoile", "ÉTOILE pendant"},
        {"Étoile PENDANT", "ÉTOILE pendant"},
        {"\u2003étoile\u00a0", "ÉTOILE pendant"},
        {"рубином", "Кольцо с РУБИНОМ"},
        {"кольцо С", "Кольцо с РУБИНОМ"},
        {"δαχτυλίδι σοφίας", "ΔΑΧΤΥΛΊΔΙ ΣΟΦΊΑΣ"},
        {"GROSSE brosche", "Große\u00a0\u00a0Brosche"},
        {"große\u2009brosche", "Große\u00a0\u00a0Brosche"},
        {"ŀIGHT ωMEGA œuvre", "Ŀight Ωmega ŒUVRE"},
    };
    std::vector<Call> calls;
    // Detached after each: a stand-in window serves one connection at a time.
    for (const auto& [selector, _] : cases) {
        calls.push_back({"model_attach", {{"app", selector}}});
        calls.push_back({"model_detach", json::object()});
    }
    calls.push_back({"model_attach", {{"app", "émeraude"}}});
    const Served served = serve(dir_, calls, bridge());
    EXPECT_TRUE(served.exited && served.status == 0);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const json value = json::parse(text_of(served.results[2 * i]), nullptr, false);
        ASSERT_TRUE(value.is_object()) << cases[i].first << ": " << served.results[2 * i].dump();
        EXPECT_EQ(value.value("attached", json::object()).value("title", ""), cases[i].second) << cases[i].first;
        EXPECT_FALSE(is_error(served.results[2 * i + 1])) << cases[i].first;
    }
    EXPECT_TRUE(is_error(served.results.back()));
    EXPECT_NE(text_of(served.results.back()).find("no Vorlik window matches"), std::string::npos)
        << text_of(served.results.back());
}

// Info files that are no file, or no sound one, are passed over at once;
// the window beside them is found.
TEST_F(McpWindowSafety, BridgeFolderEntriesThatAreNoFileArePassedOver) {
    FakeWindow w(plain_window);
    announce(w, 201, "Ring", 1, "ring.json");
    const fs::path folder = dir_ / "bridge";
    ASSERT_EQ(mkfifo((folder / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero.json");
    fs::create_symlink(folder / "ring.json", folder / "link.json");
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(100000, '}');
    vorlik_test::writeFile(folder / "deep.json", deep);
    vorlik_test::writeFile(folder / "big.json", std::string(2 << 20, ' ') + "{}");
    const Served served = serve(dir_, {{"model_attach", json::object()}, {"model_state", json::object()}}, bridge());
    EXPECT_TRUE(served.exited && served.status == 0);
    const json value = json::parse(text_of(served.results[0]), nullptr, false);
    ASSERT_TRUE(value.is_object()) << served.results[0].dump();
    EXPECT_EQ(value.value("attached", json::object()).value("title", ""), "Ring");
    EXPECT_EQ(value.value("windows", json::array()).size(), 1u) << value.dump();
    EXPECT_FALSE(is_error(served.results[1])) << served.results[1].dump();
}

// A window whose answer is nested without end gets an error, not a crash,
// and the server goes on with its sessions.
TEST_F(McpWindowSafety, AnswersNestedWithoutEndAreRefused) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const auto answer = [](const json& r, const std::string& result) {
        return FakeWindow::Reply{"{\"id\":" + r["id"].dump() + ",\"jsonrpc\":\"2.0\",\"result\":" + result + "}\n"};
    };
    // The state that attaching asks for is sound; every later one is
    // nested without end.
    FakeWindow w([&, states = 0](const json& r) mutable -> FakeWindow::Reply {
        const std::string method = r.value("method", "");
        if (method == "state" && ++states > 1) return answer(r, deep);
        return FakeWindow::ok_reply(r, json{{"ok", true}, {"title", "Deep"}});
    });
    announce(w, 301, "Deep", 1, "deep.json");
    const Served served = serve(dir_,
                                {{"model_attach", json::object()},
                                 {"model_state", json::object()},
                                 {"model_list", {{"session", "other"}}},
                                 {"model_new", {{"session", "third"}}}},
                                bridge());
    ASSERT_TRUE(served.exited) << "ended by signal " << served.status;
    EXPECT_EQ(served.status, 0);
    EXPECT_FALSE(is_error(served.results[0])) << served.results[0].dump();
    EXPECT_TRUE(is_error(served.results[1])) << served.results[1].dump().substr(0, 500);
    EXPECT_NE(text_of(served.results[1]).find("the answer is nested more than 512 levels deep"), std::string::npos)
        << served.results[1].dump().substr(0, 500);
    EXPECT_FALSE(is_error(served.results[2])) << served.results[2].dump();
    EXPECT_FALSE(is_error(served.results[3])) << served.results[3].dump();
}

// A window's pictures are written as every output is: a link planted at a
// picture's name is replaced, and the file it led to stays as it was.
TEST_F(McpWindowSafety, WindowPicturesNeverFollowAPlantedLink) {
    FakeWindow w(plain_window);
    announce(w, 401, "Pictures", 1, "p.json");
    vorlik_test::writeFile(dir_ / "victim.txt", "not a picture");
    fs::create_directories(dir_ / "out");
    fs::create_symlink(dir_ / "victim.txt", dir_ / "out" / "ring_top.png");
    fs::create_symlink(dir_ / "nowhere.txt", dir_ / "out" / "ring_front.png");
    const Served served = serve(dir_,
                                {{"model_attach", json::object()},
                                 {"model_render", {{"views", "top,front"}, {"out_dir", "out"}, {"name", "ring"}}},
                                 {"model_state", json::object()}},
                                bridge());
    EXPECT_TRUE(served.exited && served.status == 0);
    const json& rendered = served.results[1];
    EXPECT_FALSE(is_error(rendered)) << rendered.dump();
    EXPECT_NE(rendered.dump().find("wrote out/ring_top.png, out/ring_front.png"), std::string::npos) << rendered.dump();
    EXPECT_EQ(vorlik_test::slurp(dir_ / "victim.txt"), "not a picture");
    EXPECT_FALSE(fs::exists(dir_ / "nowhere.txt"));
    for (const char* name : {"ring_top.png", "ring_front.png"}) {
        EXPECT_FALSE(fs::is_symlink(dir_ / "out" / name)) << name;
        EXPECT_EQ(vorlik_test::slurp(dir_ / "out" / name).substr(1, 3), "PNG") << name;
    }
    EXPECT_FALSE(is_error(served.results[2]));
}

}  // namespace
