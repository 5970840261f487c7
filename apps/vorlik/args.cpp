/*
 * Sorts the words after the command word into one Args value in a single pass of read_args; a
 * command then looks an option up with opt, whose result whole_number takes directly when a number
 * is wanted.
 */
#include "apps/vorlik/args.h"

namespace vorlik {

std::optional<std::string> Args::opt(std::string_view name) const {
    const auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> whole_number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
        // Checked after each digit, so value is at most 4294967295 before the next step and value
        // * 10 + 9 cannot wrap in 64 bits.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return std::uint32_t(value);
}

Args read_args(std::span<const std::string> words) {
    Args args;
    args.words.assign(words.begin(), words.end());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        std::string name;
        // A bare "--" passes too: it becomes an option with the empty name and takes the next
        // word.
        if (word.size() >= 2 && word.starts_with("--")) {
            name = word.substr(2);
        } else if (word == "-o") {
            name = "out";
        } else {
            args.positional.push_back(word);
            continue;
        }
        // The value is consumed with its option so that "-o --views" keeps
        // "--views" as a file name instead of starting another option.
        std::string value;
        if (i + 1 < words.size()) value = words[++i];
        args.options[std::move(name)] = std::move(value);
    }
    return args;
}

}  // namespace vorlik
