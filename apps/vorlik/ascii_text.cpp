/*
 * Works on single bytes and ignores the locale, so bytes outside ASCII, such as those of UTF-8
 * letters, stay unchanged and compare by exact value.
 */
#include "apps/vorlik/ascii_text.h"

namespace vorlik {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    // Still a view into the caller's text, which must outlive it; white space alone gives an empty
    // view.
    return s;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) c = lower(c);
    return s;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace vorlik
