// The agent server: start-up to the initialize answer, tools/list, pings,
// the result budget on a large result, a skipped oversized line, and
// vorlik_build of the name pendant against `vorlik build --render iso,top`.
// The process runs are timed whole (spawn, pipes, exit), as a client sees.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/vorlik/mcp_budget.h"
#include "apps/vorlik/mcp_server.h"
#include "bridge/client.h"
#include "tests/bridge/fake_window.h"

extern char** environ;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

fs::path work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("vorlik_mcp_bench_" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Runs the words with standard input from `in`; the peak resident memory
// of the child in kilobytes.
long run(std::vector<std::string> words, const fs::path& in, const fs::path& cwd = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all;
    if (!cwd.empty()) all = {"/usr/bin/env", "-C", cwd.string()};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& w : all) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    long peak = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        peak = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    return peak;
}

fs::path input_file(const std::string& name, const std::string& text) {
    const fs::path path = work_dir() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void BM_StartToInitializeAnswer(benchmark::State& state) {
    const fs::path in = input_file(
        "init.jsonl", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"
                      "\n");
    for (auto _ : state) run({VORLIK_EXE, "mcp"}, in);
}
BENCHMARK(BM_StartToInitializeAnswer)->Unit(benchmark::kMillisecond);

// The program's own start and exit, for comparison: loading its libraries.
void BM_VersionStart(benchmark::State& state) {
    const fs::path in = input_file("empty", "");
    for (auto _ : state) run({VORLIK_EXE, "version"}, in);
}
BENCHMARK(BM_VersionStart)->Unit(benchmark::kMillisecond);

void BM_ToolsList(benchmark::State& state) {
    vorlik::mcp::Server server;
    const json request{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}};
    for (auto _ : state) {
        std::string line = server.handle(request)->dump();
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_ToolsList)->Unit(benchmark::kMillisecond);

void BM_TenThousandPings(benchmark::State& state) {
    std::string lines;
    for (int i = 0; i < 10000; ++i)
        lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                 R"(,"method":"ping"})"
                 "\n";
    const fs::path in = input_file("pings.jsonl", lines);
    for (auto _ : state) run({VORLIK_EXE, "mcp"}, in);
}
BENCHMARK(BM_TenThousandPings)->Unit(benchmark::kMillisecond);

void BM_FitTwoMegabyteResult(benchmark::State& state) {
    json stones = json::array();
    json result{{"ok", true}, {"build_ok", true}};
    const json stone{{"at", {1.25, -3.5, 0.75}}, {"normal", {0, 0, 1}}, {"size", 1.3}, {"cut", "round"}};
    const std::size_t each = vorlik::cap::size(stone) + 1;
    for (std::size_t bytes = 0; bytes < (std::size_t{2} << 20); bytes += each) stones.push_back(stone);
    result["report"] = json{{"stones", stones}, {"count", stones.size()}};
    for (auto _ : state) {
        state.PauseTiming();
        json copy = result;
        state.ResumeTiming();
        json fitted = vorlik::cap::fit(std::move(copy), vorlik::cap::kBudget, "hint");
        benchmark::DoNotOptimize(fitted);
        state.PauseTiming();
        fitted = nullptr;  // its release is not the fit's
        state.ResumeTiming();
    }
    state.counters["stones"] = static_cast<double>(stones.size());
}
BENCHMARK(BM_FitTwoMegabyteResult)->Unit(benchmark::kMillisecond);

// The peak resident memory of `vorlik mcp` on the input, in KiB, through
// /usr/bin/time: a child this process spawns directly would report this
// process's own high-water mark at its exec.
long peak_kib(const fs::path& in) {
    const fs::path report = work_dir() / "peak.txt";
    run({"/usr/bin/time", "-f", "%M", "-o", report.string(), VORLIK_EXE, "mcp"}, in);
    std::ifstream text(report);
    long kib = -1;
    text >> kib;
    return kib;
}

void BM_SkippedLineOf64MiB(benchmark::State& state) {
    const fs::path in = [] {
        std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"s":")";
        line.append((std::size_t{64} << 20) - line.size() + 16, 'a');
        line += "\"}}\n";
        line += R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                "\n";
        return input_file("long.jsonl", line);
    }();
    for (auto _ : state) run({VORLIK_EXE, "mcp"}, in);
    // What the line costs beyond the program at rest.
    const double held = static_cast<double>(peak_kib(in) - peak_kib(input_file("empty", ""))) / 1024.0;
    state.counters["held_MiB"] = held;
}
BENCHMARK(BM_SkippedLineOf64MiB)->Unit(benchmark::kMillisecond);

// The name pendant, built and pictured through the agent server and
// through the command line.
fs::path pendant() {
    const fs::path path = work_dir() / "name_pendant.json";
    if (!fs::exists(path)) fs::copy_file(fs::path(VORLIK_EXAMPLES) / "name_pendant.json", path);
    return path;
}

void BM_McpBuildNamePendant(benchmark::State& state) {
    const fs::path recipe = pendant();
    const fs::path in = input_file(
        "build.jsonl",
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vorlik_build","arguments":{"recipe_path":")" +
            recipe.string() +
            R"("}}})"
            "\n");
    for (auto _ : state) run({VORLIK_EXE, "mcp"}, in);
}
BENCHMARK(BM_McpBuildNamePendant)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CliBuildNamePendant(benchmark::State& state) {
    const fs::path recipe = pendant();
    const fs::path in = input_file("empty", "");
    std::vector<std::string> words{VORLIK_EXE, "build",  recipe.string(), "-o", (work_dir() / "cli").string(),
                                   "--render", "iso,top"};
    if (state.range(0) == 1) words.insert(words.end(), {"--size", "640x480"});
    for (auto _ : state) run(words, in);
}
BENCHMARK(BM_CliBuildNamePendant)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// The session tools on the server's own thread, without a process.
namespace {

json points_batch(int n, double y) {
    json batch = json::array();
    for (int i = 0; i < n; ++i) batch.push_back(json{{"command", "point"}, {"at", {i * 0.01, y, 0}}});
    return batch;
}

// A thousand points as one batch through model_command.
void BM_ModelCommandThousandPoints(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        vorlik::mcp::Server server;
        const json arguments{{"batch", points_batch(1000, 0)}, {"group", "points"}};
        state.ResumeTiming();
        benchmark::DoNotOptimize(server.model_tool("model_command", arguments));
    }
}
BENCHMARK(BM_ModelCommandThousandPoints)->Unit(benchmark::kMillisecond);

// model_list of 10,000 objects, paged to the budget.
void BM_ModelListTenThousand(benchmark::State& state) {
    vorlik::mcp::Server server;
    server.model_tool("model_command", json{{"batch", points_batch(10000, 0)}});
    for (auto _ : state) benchmark::DoNotOptimize(server.model_tool("model_list", json::object()));
}
BENCHMARK(BM_ModelListTenThousand)->Unit(benchmark::kMillisecond);

// model_render of 200 solids: the first picture (every mesh uploaded, arg
// 0) and the picture after one object moved (its mesh only, arg 1).
void BM_ModelRenderTwoHundred(benchmark::State& state) {
    vorlik::mcp::Server server;
    json batch = json::array();
    for (int i = 0; i < 200; ++i)
        batch.push_back(json{{"command", "box"}, {"corner", {(i % 20) * 3.0, (i / 20) * 3.0, 0}}, {"size", {2, 2, 2}}});
    const json made = server.model_tool("model_command", json{{"batch", batch}, {"full", true}});
    const json first = json::parse(made["content"][0]["text"].get<std::string>())["results"][0];
    const std::string id = first.value("id", "");
    const json picture{{"views", "top"}, {"image_size", 320}};
    const json probe = server.model_tool("model_render", picture);
    if (probe.value("isError", true)) {
        state.SkipWithError(probe["content"][0].value("text", "no picture").c_str());
        return;
    }
    double step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (state.range(0) == 0) {
            // Forget the kept scene: the next picture uploads every mesh.
            auto& sessions = const_cast<std::unordered_map<std::string, vorlik::mcp::Session>&>(server.sessions());
            sessions.at("default").scene.reset();
        } else {
            step = -step + 0.5;
            server.model_tool("model_command",
                              json{{"command", {{"command", "move"}, {"ids", {id}}, {"by", {step, 0, 0}}}}});
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(server.model_tool("model_render", picture));
    }
    // Meshes uploaded by the last picture: all 200, or the moved box's one.
    const auto& scene = server.sessions().at("default").scene;
    state.counters["uploaded"] = scene ? static_cast<double>(scene->uploaded) : -1;
}
BENCHMARK(BM_ModelRenderTwoHundred)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// What model_list of 10,000 objects spends in the model's list command.
void BM_ListCommandTenThousand(benchmark::State& state) {
    vorlik::mcp::Server server;
    server.model_tool("model_command", json{{"batch", points_batch(10000, 0)}});
    auto& model = const_cast<std::unordered_map<std::string, vorlik::mcp::Session>&>(server.sessions()).at("default").model;
    for (auto _ : state) benchmark::DoNotOptimize(model.command(json{{"command", "list"}}));
}
BENCHMARK(BM_ListCommandTenThousand)->Unit(benchmark::kMillisecond);

// What model_list of 10,000 objects spends reading the list's briefs.
void BM_ListEntriesTenThousand(benchmark::State& state) {
    vorlik::mcp::Server server;
    server.model_tool("model_command", json{{"batch", points_batch(10000, 0)}});
    auto& model = const_cast<std::unordered_map<std::string, vorlik::mcp::Session>&>(server.sessions()).at("default").model;
    for (auto _ : state) benchmark::DoNotOptimize(model.list_entries());
}
BENCHMARK(BM_ListEntriesTenThousand)->Unit(benchmark::kMillisecond);

// model_list paged on: a later page, a layer, a type and a name filter.
void BM_ModelListTenThousandFiltered(benchmark::State& state) {
    vorlik::mcp::Server server;
    json batch = points_batch(10000, 0);
    for (int i = 0; i < 200; ++i) batch.push_back(json{{"command", "circle"}, {"center", {i * 3.0, 5, 0}}, {"radius", 1}});
    server.model_tool("model_command", json{{"batch", batch}});
    const std::vector<json> cases = {json{{"offset", 9000}}, json{{"layer", "0"}}, json{{"type", "curve"}},
                                     json{{"name", "ring"}}};
    const json& arguments = cases[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) benchmark::DoNotOptimize(server.model_tool("model_list", arguments));
}
BENCHMARK(BM_ModelListTenThousandFiltered)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// One request to a window and its answer, on an open connection.
void BM_FakeWindowCall(benchmark::State& state) {
    vorlik_test::FakeWindow window([](const json& r) { return vorlik_test::FakeWindow::ok_reply(r); });
    auto info = vorlik_bridge::Info::from_json(json{{"pid", 1}, {"port", window.port()}, {"token", "T"}});
    auto made = vorlik_bridge::Client::connect(*info);
    if (!std::holds_alternative<vorlik_bridge::Client>(made)) {
        state.SkipWithError(std::get<std::string>(made).c_str());
        return;
    }
    auto& client = std::get<vorlik_bridge::Client>(made);
    const json params{{"command", {{"command", "point"}, {"at", {1, 2, 3}}}}};
    for (auto _ : state) benchmark::DoNotOptimize(client.call("command", params));
}
BENCHMARK(BM_FakeWindowCall)->Unit(benchmark::kMicrosecond);

// Listing a folder of 20 info files: 10 windows that answer and 10 whose
// port refuses and whose process is gone (their files are deleted, so
// they are written again before each listing).
void BM_ListTwentyInfoFiles(benchmark::State& state) {
    const fs::path folder = work_dir() / "bridge";
    fs::create_directories(folder);
    setenv("VORLIK_BRIDGE_DIR", folder.c_str(), 1);
    std::vector<std::unique_ptr<vorlik_test::FakeWindow>> live;
    for (int i = 0; i < 10; ++i) {
        live.push_back(std::make_unique<vorlik_test::FakeWindow>(
            [](const json& r) { return vorlik_test::FakeWindow::ok_reply(r); }));
        vorlik_test::FakeWindow::write_info(folder, "live" + std::to_string(i) + ".json",
                                            json{{"pid", getpid()}, {"port", live.back()->port()}, {"token", "T"},
                                                 {"started", i}});
    }
    std::uint16_t refused;
    {
        vorlik_test::FakeWindow gone([](const json&) { return vorlik_test::FakeWindow::Reply{}; });
        refused = gone.port();
    }
    std::size_t listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 10; ++i)
            vorlik_test::FakeWindow::write_info(folder, "stale" + std::to_string(i) + ".json",
                                                json{{"pid", 0x7FFFFFF0}, {"port", refused}, {"token", "T"}});
        state.ResumeTiming();
        listed = vorlik_bridge::list().size();
    }
    state.counters["listed"] = static_cast<double>(listed);
    unsetenv("VORLIK_BRIDGE_DIR");
}
BENCHMARK(BM_ListTwentyInfoFiles)->Unit(benchmark::kMillisecond);

}  // namespace
