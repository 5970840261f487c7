// `vorlik model`: edits one editable model from the terminal or a script.
// Three layers, each usable on its own: reading the command line and the
// commands, running a command list with saving and the summary, and the
// batch loop with references to earlier results.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/args.h"
#include "engine/model.h"

namespace vorlik {

// The whole `model` command; returns its exit status (ends the process
// itself on a failure that prints only a message).
int run_model(const Args& args);

// One command per line: blank lines and lines starting with "//" or "#"
// are skipped; the message names the first line that is not JSON.
std::variant<std::vector<nlohmann::json>, std::string> parse_commands(const std::string& text);

// Runs, saves (-o), renders (--render), prints the summary; exits with
// status 2 when a command or the save failed, else returns 0. The outputs
// list the files the commands' exports wrote, then the save, then the
// pictures. `inputs` as for run_batch.
int run_commands(const Args& args, vorlik_engine::Model& model, std::vector<nlohmann::json> commands,
                 const nlohmann::json& extra, const std::vector<std::string>& inputs = {});

// The batch loop alone: the results of the commands that ran, and whether
// every command ran and succeeded. Each command is let go once it has run:
// a long batch keeps only the results its references and summary need.
// `inputs` are files the caller read the commands from: an export naming
// one of them fails without running. `exported` (when given) gets the paths
// the exports that ran wrote.
std::pair<std::vector<nlohmann::json>, bool> run_batch(vorlik_engine::Model& model,
                                                        std::vector<nlohmann::json> commands,
                                                        const std::vector<std::string>& inputs = {},
                                                        std::vector<nlohmann::json>* exported = nullptr);

}  // namespace vorlik
