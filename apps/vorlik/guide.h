// The agent guide: one Markdown text built into the program, cut at its
// headings so an agent reads a short core and looks the rest up by topic.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/vorlik/args.h"

namespace vorlik {

namespace guide {

// The whole guide text (line feeds between lines).
std::string_view text();

struct Section {
    std::string title;  // the heading without its hashes, trimmed
    std::string text;   // its own lines from the heading on, each with a line feed
    int level = 2;      // 2 for "## ", 3 for "### "
};

struct Cut {
    std::string preamble;  // the lines before the first heading
    std::vector<Section> sections;
};

// Cuts a Markdown text at its "## " and "### " headings; headings inside
// fenced code blocks are ordinary lines.
Cut cut(std::string_view markdown);

// The guide itself, cut afresh on every call.
Cut sections();

// A section's text; a level-2 section brings the level-3 sections that
// directly follow it.
std::string whole(const std::vector<Section>& sections, std::size_t index);

// Texts of a given cut (the guide's own when not given).
std::string core(const Cut& cut);
std::string contents(const Cut& cut);
std::string lookup(const Cut& cut, const std::vector<std::string>& topics);

std::string core();
std::string contents();
std::string lookup(const std::vector<std::string>& topics);

}  // namespace guide

// `vorlik guide [--core | --contents | <topic>...]`, reading its raw words.
int run_guide(const Args& args);

}  // namespace vorlik
