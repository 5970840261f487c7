// Templates: expanding a long parametric piece (1,000 steps, ten formulas
// each; the aim is under 20 ms), 20,000 derived values listed against
// their order, and listing a folder of 500 templates (the aim is under
// 0.2 s).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/vorlik/template_expand.h"
#include "apps/vorlik/template_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Times the expanding of templates and the listing of a folder of them, on templates generated
// here so that the load is known. One builder makes a band of any number of steps, used at 1,000
// steps for expanding and at 20 for each file of the folder. The expanding cases stop at the first
// error, before the result is read, and all set-up stays outside the timed loops.
json long_template(int steps) {
    json tmpl = json::parse(R"J({
      "name": "Long band",
      "params": {"width": {"default": 6, "min": 2, "max": 10}, "size": {"default": 2.5},
                 "style": {"default": 1, "options": [1, 2]}},
      "derived": {"half": "=width / 2", "gap": "=half * 0.1 + size"},
      "steps": []})J");
    for (int i = 0; i < steps; ++i) {
        json step = {{"command", "sphere"},
                     {"step", "s" + std::to_string(i)},
                     {"radius", "=size / 2 + " + std::to_string(i) + " * 0.01"},
                     {"center", {"=cos(" + std::to_string(i) + " * 3) * width", "=sin(" + std::to_string(i) +
                                 " * 3) * width", "=gap"}},
                     {"depth", "=round(half * 1.5, 2)"},
                     {"count", "=max(1, floor(width / size))"},
                     {"angle", "=clamp(" + std::to_string(i) + " * 7 % 360, 0, 359)"},
                     {"flag", "=style == 2 || width > 8"},
                     {"scale", "=if(style == 1, 1.25, 0.75) * sqrt(width)"},
                     {"tilt", "=-(width - 6)^2 / 4"}};
        // Each step refers to the id of the one before, so the steps form one chain; the first has
        // nothing to refer to.
        if (i > 0) step["after"] = "$s" + std::to_string(i - 1) + ".id";
        // Steps 5, 15, 25 and so on carry a condition, 100 of them in 1,000. It holds at the
        // default style of 1, which the settings below leave alone.
        if (i % 10 == 5) step["when"] = "=style == 1";
        tmpl["steps"].push_back(step);
    }
    return tmpl;
}

void BM_ExpandThousandStepsTenFormulas(benchmark::State& state) {
    const json tmpl = long_template(1000);
    // With these settings half is 4, gap is 4 * 0.1 + 2.4 = 2.8, and each step's count is floor(8
    // / 2.4) = 3.
    const json settings = {{"width", 8}, {"size", 2.4}};
    std::size_t commands = 0;
    for (auto _ : state) {
        const auto expanded = vorlik::templates::expand(tmpl, settings);
        if (!expanded.ok()) {
            state.SkipWithError(expanded.error().message.c_str());
            break;
        }
        commands = expanded.value().commands.size();
        benchmark::DoNotOptimize(commands);
    }
    state.counters["commands"] = static_cast<double>(commands);
}
BENCHMARK(BM_ExpandThousandStepsTenFormulas)->Unit(benchmark::kMillisecond);

// 20,000 derived values, each using the next in key order: a chain listed
// against the order it can be computed in.
void BM_ExpandTwentyThousandDerivedAgainstOrder(benchmark::State& state) {
    json derived = json::object();
    const int n = 20000;
    // Starting at 100000 keeps every name at six digits, so the object's sorted keys follow the
    // numbers; plain numbers would put d10 before d2.
    const auto name = [](int i) { return "d" + std::to_string(100000 + i); };
    // Each value needs the one after it, down to the last, which is the width of 2. The first
    // therefore comes to 2 + 19,999 = 20,001.
    for (int i = 0; i + 1 < n; ++i) derived[name(i)] = "=" + name(i + 1) + " + 1";
    derived[name(n - 1)] = "=width";
    const json tmpl{{"params", {{"width", {{"default", 2}}}}}, {"derived", derived}, {"steps", json::array()}};
    for (auto _ : state) {
        const auto expanded = vorlik::templates::expand(tmpl, json::object());
        if (!expanded.ok()) {
            state.SkipWithError(expanded.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(expanded.value().values.size());
    }
}
BENCHMARK(BM_ExpandTwentyThousandDerivedAgainstOrder)->Unit(benchmark::kMillisecond);

void BM_ListFiveHundredTemplates(benchmark::State& state) {
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("vorlik_template_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const json one = long_template(20);
    for (int i = 0; i < 500; ++i) {
        json copy = one;
        copy["name"] = "Template " + std::to_string(i);
        // The stream is a temporary, so each file is flushed and closed at the end of this
        // statement, before the listing starts.
        std::ofstream(folder / ("t" + std::to_string(i) + ".json")) << copy.dump(2);
    }
    // list() takes no folder, so it is passed through the environment. The variable is unset
    // before the folder is removed, so it does not outlive the files.
    setenv("VORLIK_TEMPLATES", folder.c_str(), 1);
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = vorlik::templates::list().size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["templates"] = static_cast<double>(listed);
    unsetenv("VORLIK_TEMPLATES");
    fs::remove_all(folder);
}
BENCHMARK(BM_ListFiveHundredTemplates)->Unit(benchmark::kMillisecond);

}  // namespace
