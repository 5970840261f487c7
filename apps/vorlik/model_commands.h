// The model command reference: what the editable model understands, its
// shared conventions and an example batch, as constant tables of the
// program (the kernel is not asked).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/args.h"

namespace vorlik {

namespace commands {

struct CommandRow {
    std::string_view name;
    std::string_view group;
    std::string_view parameters;
};

struct ConventionRow {
    std::string_view topic;
    std::string_view text;
};

// Every command in table order (groups are not kept together), and the
// conventions in order; defined beside the texts they hold.
std::span<const CommandRow> command_rows();
std::span<const ConventionRow> convention_rows();

// {conventions, example, groups}: everything, grouped.
nlohmann::json reference();

// One {group, commands: [names]} per group, in group order.
nlohmann::json index();

// The rows whose name equals a requested text exactly or whose group equals
// it ignoring ASCII case, in table order, each once, with the conventions;
// with `unknown` and the whole index when a request matches nothing.
nlohmann::json lookup(const std::vector<std::string>& names);

}  // namespace commands

// `vorlik commands`: the whole reference as indented JSON.
int run_commands(const Args& args);

}  // namespace vorlik
