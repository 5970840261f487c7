// The words after the command word: positional words in order, options by
// name. Every command reads its input through this one value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlik {

struct Args {
    std::vector<std::string> positional;
    // A name given twice keeps its later value.
    std::map<std::string, std::string, std::less<>> options;
    // Every word as given, for commands that read their words themselves.
    std::vector<std::string> words;

    // The option's value, or nothing when it was not given; a given option
    // may hold the empty text.
    std::optional<std::string> opt(std::string_view name) const;
};

// An option's text read as an unsigned 32-bit whole number: decimal digits
// with an optional leading "+", nothing else; anything else, an overflow
// or no text counts as not given.
std::optional<std::uint32_t> whole_number(const std::optional<std::string>& text);

// Reads the words that follow the command word. "--name" and "-o" (the
// option `out`) take the next word as their value whatever it looks like,
// or the empty text at the end; every other word is positional.
Args read_args(std::span<const std::string> words);

}  // namespace vorlik
