/*
 * Turns two constant tables, the command rows and the convention rows, into JSON in three shapes:
 * everything grouped, names by group, and the rows that match a request. The two grouped shapes
 * take their group sequence from group_order and then rescan the whole table for each group, so
 * rows of one group need not be adjacent. No state is kept here between calls: each answer is
 * built afresh from the tables.
 */
#include "apps/vorlik/model_commands.h"

#include <algorithm>

#include "apps/vorlik/cli.h"
#include "apps/vorlik/ops_views.h"

namespace vorlik {

namespace commands {

namespace {

// Group titles in the order of their first row in the table.
std::vector<std::string_view> group_order() {
    // Views into the rows' own text, not copies. Rows grouped A, B, A give A, B.
    std::vector<std::string_view> groups;
    for (const CommandRow& row : command_rows())
        if (std::ranges::find(groups, row.group) == groups.end()) groups.push_back(row.group);
    return groups;
}

nlohmann::json conventions() {
    // Starts as an array so that an empty table gives [] and not null.
    nlohmann::json out = nlohmann::json::array();
    for (const ConventionRow& row : convention_rows())
        out.push_back({{"topic", std::string(row.topic)}, {"text", std::string(row.text)}});
    return out;
}

// The batch an agent can copy: a disc extruded, a bar boxed beside it, the
// two united. The ids are placeholders the reader fills in.
nlohmann::json example() {
    return nlohmann::json::array({
        {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 4}},
        {{"command", "extrude"}, {"ids", "<circle id>"}, {"distance", 3}},
        {{"command", "box"}, {"corner", {-2, -2, 0}}, {"size", {8, 4, 2}}},
        {{"command", "union"}, {"ids", {"<extrusion id>", "<box id>"}}},
    });
}

}  // namespace

nlohmann::json reference() {
    nlohmann::json groups = nlohmann::json::array();
    for (std::string_view group : group_order()) {
        nlohmann::json rows = nlohmann::json::array();
        for (const CommandRow& row : command_rows())
            if (row.group == group)
                rows.push_back({{"command", std::string(row.name)}, {"parameters", std::string(row.parameters)}});
        groups.push_back({{"group", std::string(group)}, {"commands", std::move(rows)}});
    }
    return {{"conventions", conventions()}, {"example", example()}, {"groups", std::move(groups)}};
}

nlohmann::json index() {
    nlohmann::json out = nlohmann::json::array();
    for (std::string_view group : group_order()) {
        nlohmann::json names = nlohmann::json::array();
        for (const CommandRow& row : command_rows())
            if (row.group == group) names.push_back(std::string(row.name));
        out.push_back({{"group", std::string(group)}, {"commands", std::move(names)}});
    }
    return out;
}

nlohmann::json lookup(const std::vector<std::string>& names) {
    // One request can match as a name and as a group at once, so it may select both.
    const auto asks_for = [](const std::string& asked, const CommandRow& row) {
        return row.name == asked || same_ascii_case(row.group, asked);
    };
    nlohmann::json rows = nlohmann::json::array();
    for (const CommandRow& row : command_rows()) {
        // Walking the rows, not the requests, keeps table order and stops repeats: asking for
        // "circle" and for its group lists circle once.
        if (std::ranges::none_of(names, [&](const std::string& asked) { return asks_for(asked, row); })) continue;
        rows.push_back({{"command", std::string(row.name)},
                        {"group", std::string(row.group)},
                        {"parameters", std::string(row.parameters)}});
    }
    nlohmann::json unknown = nlohmann::json::array();
    // Walks the requests this time, so an unmatched text asked for twice is listed twice. With no
    // requests both lists stay empty and only the conventions carry content.
    for (const std::string& asked : names)
        if (std::ranges::none_of(command_rows(), [&](const CommandRow& row) { return asks_for(asked, row); }))
            unknown.push_back(asked);
    nlohmann::json out = {{"commands", std::move(rows)}, {"conventions", conventions()}};
    if (!unknown.empty()) {
        out["unknown"] = std::move(unknown);
        out["index"] = index();
    }
    return out;
}

}  // namespace commands

// Ignores its arguments; an overload of the batch runner's run_commands, told apart by its single
// parameter.
int run_commands(const Args&) { return print_json(commands::reference()); }

}  // namespace vorlik
