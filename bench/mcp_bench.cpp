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
