// The commands that work on one kernel document (build, report, validate,
// export, roundtrip) and the pieces the agent server shares with them:
// loading an input file, the part STL files and the build summary.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/args.h"
#include "engine/doc.h"
#include "engine/result.h"

namespace vorlik {

// An input file once loaded: a built recipe keeps its build result, an
// opened .3dm has none.
struct Loaded {
    std::optional<nlohmann::json> build;
    vorlik_engine::Doc doc;
};

// A ".json" file (any case) is built as a recipe against its own folder;
// anything else is opened as a .3dm. The message says why it could not be.
vorlik_engine::Result<Loaded> load(const std::filesystem::path& path);

// load, or the message through fail (status 1).
Loaded load_or_fail(const std::filesystem::path& path);

// One STL per separately cast part, named <stem>_part<n>_<name>.stl in
// `folder` (n from 1); the paths in part order, or the first failure.
vorlik_engine::Result<std::vector<std::string>> export_part_stls(const vorlik_engine::Doc& document,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view stem);

// The value as indented JSON with "outputs" (the files written, in order)
// put first and the other keys in their sorted order.
std::string adding_outputs(const nlohmann::json& value, const std::vector<std::string>& outputs);

// A name fit to stand inside one file name: no path separator, no "..",
// no control character, and short enough for any file system.
std::string safe_file_part(std::string_view name);

int run_build(const Args& args);
int run_report(const Args& args);
int run_validate(const Args& args);
int run_export(const Args& args);
int run_roundtrip(const Args& args);

}  // namespace vorlik
