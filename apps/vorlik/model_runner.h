// `vorlik model`: edits one editable model from the terminal or a script.
// Three layers, each usable on its own: reading the command line and the
// commands, running a command list with saving and the summary, and the
// batch loop with references to earlier results.
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/args.h"
#include "bridge/refs.h"
#include "engine/model.h"

namespace vorlik {

// The results of a batch as the batch keeps them: each as its compact JSON
// text. A parsed reply costs several times its text (a point's reply took
// about 800 bytes parsed, 130 as text), and a batch of a few hundred
// thousand commands keeps every reply for its summary and references. A
// reply that cannot be written as text (a string that is not UTF-8) is
// kept as it came.
class BatchResults {
public:
    void push_back(nlohmann::json result);
    // A reply as the engine gave it: compact JSON text, valid UTF-8.
    void push_text(std::string reply);
    std::size_t size() const { return kept_.size(); }
    bool empty() const { return kept_.empty(); }
    // The reply at position i (from 0), read again.
    nlohmann::json at(std::size_t i) const;
    // The replies as references see them; each one a reference names is
    // read once and kept until forget_read.
    vorlik_bridge::Results for_references() const;
    void forget_read() const { read_.clear(); }
    // Whether every reply can be written as text.
    bool printable() const { return unprintable_ == 0; }
    // Writes reply i laid out as a pretty print with two-space steps would
    // lay it out nested `indent` spaces deep (its first line unindented).
    void write_pretty(std::ostream& out, std::size_t i, int indent) const;

private:
    std::vector<std::variant<std::string, nlohmann::json>> kept_;
    std::size_t unprintable_ = 0;
    mutable std::map<std::size_t, nlohmann::json> read_;
};

// The most commands one batch runs: that many of the cheapest commands (a
// point each) take about a second of processor time, well inside the two
// a call may hold. A longer batch is refused before any command runs, so
// one call cannot hold the agent server's only thread, or a script's run,
// for as long as its caller cares to make it.
inline constexpr std::size_t kMaxBatchCommands = 50000;

// Why a batch of `count` commands is refused ("" when it may run): `what`
// names the key or source that gave them, `rest` says where the others go.
std::string batch_too_long(std::size_t count, const std::string& what, const std::string& rest);

// Whether a reply's JSON text is an object whose member "ok" is true, read
// off the text without parsing it: only the outer object's members count.
// A text it cannot be sure of (a key written with escapes, text that is
// cut short) gives false, and the caller reads the reply whole.
bool reply_text_ok(std::string_view text);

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
std::pair<BatchResults, bool> run_batch(vorlik_engine::Model& model, std::vector<nlohmann::json> commands,
                                        const std::vector<std::string>& inputs = {},
                                        std::vector<nlohmann::json>* exported = nullptr);

}  // namespace vorlik
