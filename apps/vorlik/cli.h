// What every command shares: how it fails, how it prints JSON, how it names
// output files, and the table that picks the command for a word.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/vorlik/args.h"
#include "engine/text.h"

namespace vorlik {

// The usage text: 39 lines, each ended by a line feed.
extern const std::string_view kUsage;

// Writes the message and a line feed to standard error and ends the
// process with status 1.
[[noreturn]] void fail(std::string_view message);

// The status to end a command with once everything it makes is out: its
// files written and closed and its summary printed. The process ends right
// here, without tearing down what the command built (a built piece is
// millions of small blocks, and freeing them only delays the exit the user
// waits for; the system takes the memory back at once). Under a leak
// checker it hands the status back instead, so the command returns and its
// memory is freed and checked the usual way.
int finish(int status);

// A kernel text copied (invalid UTF-8 replaced) and released with gw_free;
// null gives "". The binding layer already does exactly this.
using vorlik_engine::take;

// The value as JSON indented by two blanks, no trailing line feed; "" when
// it cannot be written (a string that is not valid UTF-8).
std::string pretty(const nlohmann::json& value);

// Prints the value as `pretty` does and a line feed on standard output;
// the exit status 0, for commands that end there.
int print_json(const nlohmann::json& value);

// The file name up to its last "." (a leading "." alone does not count),
// or "design" when the path has no file name (empty, a root, or ending in
// ".."). Output files are named after it.
std::string stem(const std::filesystem::path& path);

// Runs the command named by `word` to its end and returns the exit status;
// an unknown word, or too few positional words, fails with the usage.
int dispatch(std::string_view word, const Args& args);

// Whether the command the process arguments name allocates enough for
// huge pages (gw::restartWithHugePages) to pay for starting the program
// again: not for the usage, the version, the guide, the command and
// operation references, nor for the agent server (its client waits on the
// start), nor for a word that is no command; for render, as its options
// ask (render_wants_huge_pages).
bool wants_huge_pages(int argc, char** argv);

// The process entry: the exit status for the given process arguments.
int main(int argc, char** argv);

}  // namespace vorlik
