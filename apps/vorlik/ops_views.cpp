/*
 * Prints the kernel's op schema, raw or cut down to the words given. run_ops prints the kernel's
 * text untouched when no words follow the command; otherwise it parses the text and hands it with
 * the words to recipe_ops, which returns the whole schema or a selection. The short index
 * recipe_ops builds for an empty list is not reached from run_ops.
 */
#include "apps/vorlik/ops_views.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "apps/vorlik/cli.h"
#include "kernel/capi/gw.h"

namespace vorlik {

namespace commands {

bool same_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // Bytes outside A to Z pass unchanged, so the result does not depend on the locale and
        // accented letters must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

namespace {

constexpr std::size_t kSentenceChars = 220;

// The description up to and including its first ". ", cut to 220
// characters (not bytes) and an ellipsis so the overview stays one line
// per op.
std::string first_sentence(const nlohmann::json& op) {
    std::string text;
    if (op.is_object()) {
        const auto it = op.find("description");
        if (it != op.end() && it->is_string()) text = it->get<std::string>();
    }
    const std::size_t stop = text.find(". ");
    // Keeps the full stop and drops the space: in "Cut a box. Then fill." the match is at 9, so 10
    // characters stay.
    if (stop != std::string::npos) text.resize(stop + 1);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Reached at the first byte of character 221, so a text of exactly 220 stays whole and the
        // cut falls between UTF-8 characters.
        if (chars == kSentenceChars) {
            text.resize(i);
            return text + "\u2026";
        }
        ++chars;
    }
    return text;
}

}  // namespace

nlohmann::json recipe_ops(const nlohmann::json& schema, const std::vector<std::string>& names) {
    static const nlohmann::json kNoOps = nlohmann::json::object();
    // Returns a reference into the schema or to a static null, so nothing is copied and a schema
    // that is not an object reads as having no keys.
    const auto field = [&](const char* key) -> const nlohmann::json& {
        static const nlohmann::json kNull;
        if (!schema.is_object()) return kNull;
        const auto it = schema.find(key);
        return it == schema.end() ? kNull : *it;
    };
    const nlohmann::json& ops = field("ops").is_object() ? field("ops") : kNoOps;

    if (names.empty()) {
        nlohmann::json lines = nlohmann::json::object();
        for (const auto& [name, op] : ops.items()) lines[name] = first_sentence(op);
        return {
            {"example", field("example")},
            {"format", field("format")},
            {"ops", std::move(lines)},
            {"parameters",
             "Each op's parameters, defaults and outputs: ops [\"<op>\", ...] (e.g. [\"tier\", "
             "\"pave\"]); ops [\"all\"] gives every op (about 40 KB)."},
        };
    }
    if (std::ranges::any_of(names, [](const std::string& n) { return same_ascii_case(n, "all"); }))
        return schema;

    nlohmann::json picked = nlohmann::json::object();
    nlohmann::json unknown = nlohmann::json::array();
    for (const std::string& asked : names) {
        bool found = false;
        for (const auto& [name, op] : ops.items()) {
            // The search goes on after a match, so ops whose names differ only in case are all
            // picked; an op asked for twice is stored once, under the schema's spelling.
            if (!same_ascii_case(name, asked)) continue;
            picked[name] = op;
            found = true;
        }
        if (!found) unknown.push_back(asked);
    }
    nlohmann::json out = {{"ops", std::move(picked)}};
    if (!unknown.empty()) {
        nlohmann::json known = nlohmann::json::array();
        for (const auto& [name, op] : ops.items()) known.push_back(name);
        out["unknown"] = std::move(unknown);
        out["known"] = std::move(known);
    }
    return out;
}

}  // namespace commands

int run_ops(const Args& args) {
    const std::string text = take(gw_ops_schema_json());
    if (args.positional.empty()) {
        std::printf("%s\n", text.c_str());
        return 0;
    }
    const nlohmann::json schema = nlohmann::json::parse(text, nullptr, false);
    if (schema.is_discarded()) fail("the kernel's op reference is not valid JSON");
    std::printf("%s\n", pretty(commands::recipe_ops(schema, args.positional)).c_str());
    return 0;
}

}  // namespace vorlik
