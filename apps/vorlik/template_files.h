// Template files and the folders they are found in. A template is a JSON
// file of model commands whose fields may be formulas over its settings;
// the program ships none, so every template is a file a user put in a
// template folder. Everything is read afresh on each call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/result.h"

namespace vorlik::templates {

// The folders that hold templates, in the order they are searched: the
// folder named by VORLIK_TEMPLATES (one path, as set), then "templates",
// "../Resources/templates" and "../../templates" beside the executable.
// Only those that exist and are folders; a folder named twice stays twice.
std::vector<std::filesystem::path> dirs();

// The whole template document, or why it cannot be one: the file cannot
// be read, is not JSON, or has no array "steps".
vorlik_engine::Result<nlohmann::json> read(const std::filesystem::path& path);

// A summary of every readable template, by listing name (its "name", else
// its file name); the first of a name wins, in folder and file order.
std::vector<nlohmann::json> list();

// The template a user names: a path to a .json file, or a file name
// without ".json" looked up in the folders. Names that would climb out of
// a folder (absolute, or with a ".." step) are not looked up there.
vorlik_engine::Result<std::pair<std::filesystem::path, nlohmann::json>> find(const std::string& name);

// Copying, printing and substituting a JSON value recurse once per level;
// deeper documents are refused before they are parsed.
inline constexpr int kMaxJsonNesting = 256;

// Whether the JSON text opens no more than `limit` arrays and objects
// inside each other (strings are passed over).
bool nesting_within(std::string_view text, int limit);

// A path as text for JSON output (invalid UTF-8 replaced).
std::string path_text(const std::filesystem::path& path);

}  // namespace vorlik::templates
