/*
 * Answers requests for the agent guide by cutting one Markdown text into titled sections and
 * putting chosen sections back together as plain text. The three text stretches are joined once
 * and kept for the life of the program; that joined string is the only state the calls share. From
 * there cut() makes the section list, and core(), contents() and lookup() each read it without
 * changing it, relying on whole() to bring a level-2 section together with its level-3 ones.
 * Section order carries the hierarchy, since a level-3 section belongs to the nearest level-2
 * section before it. run_guide() picks one of the three answers from its first word and writes it
 * to standard output.
 */
#include "apps/vorlik/guide.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/vorlik/ascii_text.h"

namespace vorlik {

namespace guide {

// The guide's text in three stretches, each its own file so no literal
// grows past what compilers take.
extern const std::string_view kGuideStart;
extern const std::string_view kGuideRecipes;
// These constants need external linkage in the files that define them; a plain const at namespace
// scope would be local to its own file and the link would fail.
extern const std::string_view kGuideModelling;

// The returned view points into a function-local static, so it stays valid after the call. The
// string is built on the first call, and the language makes that initialisation happen once even
// when threads race to it.
std::string_view text() {
    // Nothing is put between the stretches, so a heading at the start of one is recognised only if
    // a line feed comes before it. The order matters too: a level-3 section that opened a stretch
    // would belong to the last level-2 section of the stretch before.
    static const std::string joined = std::string(kGuideStart) + std::string(kGuideRecipes) + std::string(kGuideModelling);
    return joined;
}

namespace {

// Lower-cases by Unicode rules, so accented letters in titles and topics compare equal whatever
// their case, which a byte-wise tolower would not manage for UTF-8.
std::string lower(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Words of a lower-cased topic: runs of Unicode letters and digits, at
// least three bytes long.
std::vector<std::string> words_of(const std::string& topic) {
    std::vector<std::string> words;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(topic);
    icu::UnicodeString word;
    // Ends the current word and clears the buffer. Consecutive separators flush an empty word,
    // which the length test drops.
    const auto flush = [&] {
        std::string w;
        word.toUTF8String(w);
        // The length is in UTF-8 bytes, not letters: "pavé 3d of ring" gives "pavé" and "ring",
        // while "3d" and "of" are dropped. The floor also guarantees that occurrences() never gets
        // an empty word.
        if (w.size() >= 3) words.push_back(std::move(w));
        word.remove();
    };
    // Steps by code point rather than by UTF-16 unit, so a character stored as a surrogate pair is
    // read once and whole.
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        if (u_isalpha(c) || u_isdigit(c))
            word.append(c);
        else
            flush();
        i = u.moveIndex32(i, 1);
    }
    // A word that runs to the end of the topic has no separator after it, so it is stored here.
    flush();
    return words;
}

// Counts matches that do not overlap, anywhere in the text and not just at word boundaries: "ring"
// is also counted inside "string". The word must not be empty, because the search would then never
// move forward.
std::size_t occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
    return count;
}

// The requested topics as a bracketed list of quoted strings, as they were
// passed, so the asker recognises what found nothing.
std::string quoted_list(const std::vector<std::string>& topics) {
    std::string out = "[";
    for (std::size_t i = 0; i < topics.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (const char c : topics[i]) {
            // Where char is signed, bytes of a multi-byte UTF-8 character are negative and would
            // pass the test for control characters below; as unsigned values they are copied
            // through unchanged.
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c == '\r') {
                out += "\\r";
            } else if (u < 0x20 || u == 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", u);
                out += hex;
            } else {
                out += c;
            }
        }
        out += '"';
    }
    return out + "]";
}

// The test is a case-sensitive prefix match on level-2 titles, so renaming such a heading in the
// guide moves its section out of core() and into the list made by contents().
bool is_core(const Section& s) {
    return s.level == 2 && (s.title.starts_with("Tools") || s.title.starts_with("The loop"));
}

// The index of the level-2 section a level-3 section belongs to, or npos.
std::size_t parent_of(const std::vector<Section>& sections, std::size_t index) {
    // The test compares before it decrements, so the walk starts at index - 1 and stops after 0
    // without the unsigned counter wrapping into the body. For index 0 the body never runs and
    // npos is returned.
    for (std::size_t i = index; i-- > 0;)
        if (sections[i].level == 2) return i;
    return std::string::npos;
}

}  // namespace

// Goes through the text line by line and appends each line to the newest section, or to the
// preamble while there is none. No line is dropped: headings and fence markers stay in the text
// they belong to.
Cut cut(std::string_view markdown) {
    Cut out;
    bool fenced = false;
    std::size_t start = 0;
    while (start < markdown.size()) {
        std::size_t end = markdown.find('\n', start);
        // A last line without a line feed is still taken, and gets one below like the others. A
        // text that ends in a line feed does not produce an extra empty line, since start then
        // equals the size.
        if (end == std::string_view::npos) end = markdown.size();
        std::string_view line = markdown.substr(start, end - start);
        start = end + 1;
        // Removes the carriage return of a CRLF ending, so stored lines end in a bare line feed.
        if (line.ends_with('\r')) line.remove_suffix(1);

        // Leading blanks are skipped for the fence test alone, so an indented fence counts.
        // Headings are tested on the untrimmed line and must start in its first column.
        std::string_view bare = line;
        while (!bare.empty() && is_ascii_space(bare.front())) bare.remove_prefix(1);
        if (bare.size() >= 3 && bare.starts_with("```")) {
            // Opening and closing markers both flip the flag, with or without a language name
            // after the backticks. A fence left open would turn the headings after it into
            // ordinary lines until the next marker.
            fenced = !fenced;
        } else if (!fenced && (line.starts_with("## ") || line.starts_with("### "))) {
            // A line starting with "#### " matches neither prefix, because both need a space
            // straight after their hashes, so deeper headings stay inside the current section.
            const int level = line.starts_with("### ") ? 3 : 2;
            // level + 1 skips the hashes and the space: for "### Worked example" the level is 3
            // and the title starts at offset 4. The section's text starts empty, since the heading
            // line itself is appended just below.
            out.sections.push_back({std::string(trimmed_ascii(line.substr(level + 1))), {}, level});
        }
        // Chosen after the push above, so a heading lands in its own section; a reference taken
        // earlier could also dangle once the vector grows.
        std::string& into = out.sections.empty() ? out.preamble : out.sections.back().text;
        into.append(line);
        into.push_back('\n');
    }
    return out;
}

Cut sections() { return cut(text()); }

// The index must be within the list, as it is not checked. With levels 2, 3, 3, 2, index 0 gives
// the first three texts, while index 1 gives just its own.
std::string whole(const std::vector<Section>& sections, std::size_t index) {
    std::string out = sections[index].text;
    if (sections[index].level != 2) return out;
    for (std::size_t i = index + 1; i < sections.size() && sections[i].level == 3; ++i) out += sections[i].text;
    return out;
}

std::string contents(const Cut& cut) {
    std::string out = "The guide's other parts (look one up with vorlik_guide, topics [\"<title or words>\"]):\n";
    for (std::size_t i = 0; i < cut.sections.size(); ++i) {
        const Section& s = cut.sections[i];
        if (is_core(s)) continue;
        // A level-2 entry is measured with its level-3 sections, because that is what lookup()
        // returns for it; the size shown tells the asker how much text to expect.
        const std::size_t bytes = s.level == 2 ? whole(cut.sections, i).size() : s.text.size();
        // Rounds to the nearest KB but shows at least 1: 300 bytes would round to 0 and is listed
        // as 1, while 2600 bytes (about 2.54) is listed as 3.
        const long kb = std::max(1L, std::lround(static_cast<double>(bytes) / 1024.0));
        out += (s.level == 3 ? "  - " : "- ") + s.title + " (" + std::to_string(kb) + " KB)\n";
    }
    return out;
}

// Puts the preamble first, then the core sections in guide order with their level-3 sections, then
// the list of parts to look up, so a reader who starts here learns which titles can be asked for.
std::string core(const Cut& cut) {
    std::string out = cut.preamble;
    for (std::size_t i = 0; i < cut.sections.size(); ++i)
        if (is_core(cut.sections[i])) out += whole(cut.sections, i);
    out += '\n';
    out += contents(cut);
    out +=
        "Before a kind of work you have not read about here (a picture to recreate, lettering, pav\u00e9, a ring, "
        "a bail, direct modelling commands), look up its part: the rules there (prongs, setting, sizes) are the "
        "owner's and are checked.\n";
    return out;
}

// Handles each topic in two stages: sections whose title contains the whole topic, and only when
// there are none, the sections whose text uses its words most. The hits of all topics are then
// merged, so a section found by several topics is printed once.
std::string lookup(const Cut& cut, const std::vector<std::string>& topics) {
    const std::vector<Section>& all = cut.sections;
    std::vector<std::size_t> hits;
    for (const std::string& asked : topics) {
        const std::string topic = lower(trimmed_ascii(asked));
        // An empty string is found in every title, so a blank topic would otherwise return the
        // whole guide.
        if (topic.empty()) continue;
        bool titled = false;
        for (std::size_t i = 0; i < all.size(); ++i) {
            // A plain substring test on both lower-cased sides, so part of a title is enough, and
            // so is part of a word: "ring" also finds a title containing "Rendering". There is no
            // limit on the number of title hits.
            if (lower(all[i].title).find(topic) == std::string::npos) continue;
            hits.push_back(i);
            titled = true;
        }
        // One title hit is enough to skip the text search for this topic; other topics still get
        // their own.
        if (titled) continue;
        const std::vector<std::string> words = words_of(topic);
        std::vector<std::pair<std::size_t, std::size_t>> scored;  // (score, index)
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::string own = lower(all[i].text);
            std::size_t score = 0;
            // Adds up the counts of the topic's words, so a section need not contain all of them.
            // A topic without a word of three bytes or more scores nothing anywhere and adds no
            // hit.
            for (const std::string& w : words) score += occurrences(own, w);
            if (score > 0) scored.emplace_back(score, i);
        }
        // The stable sort leaves equal scores in guide order. With scores 3, 5, 5 for sections 0,
        // 1, 2 the order becomes 1, 2, 0, and the next line keeps 1 and 2.
        std::ranges::stable_sort(scored, [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t k = 0; k < scored.size() && k < 2; ++k) hits.push_back(scored[k].second);
    }
    // Sorting restores guide order and is needed twice more: unique() removes only neighbouring
    // duplicates, and the binary search below requires a sorted list.
    std::ranges::sort(hits);
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());

    std::string out;
    for (const std::size_t i : hits) {
        if (all[i].level == 3) {
            const std::size_t parent = parent_of(all, i);
            // whole() already prints this section as part of its parent, so it is skipped when the
            // parent is a hit too; otherwise its text would appear twice.
            if (parent != std::string::npos && std::ranges::binary_search(hits, parent)) continue;
        }
        out += whole(all, i);
        out += '\n';
    }
    // Also reached when the topic list is empty or holds only blanks. The contents follow the
    // message, so the asker can choose a real title for the next try.
    if (out.empty()) out = "Nothing in the guide matches " + quoted_list(topics) + ".\n\n" + contents(cut);
    return out;
}

// The temporary cut lives until the inner call has returned, and the result is a string of its
// own, so nothing refers back to the cut.
std::string core() { return core(sections()); }
std::string contents() { return contents(sections()); }
std::string lookup(const std::vector<std::string>& topics) { return lookup(sections(), topics); }

}  // namespace guide

int run_guide(const Args& args) {
    const std::vector<std::string>& words = args.words;
    std::string out;
    // Only the first word is tested for an option: words after "--core" or "--contents" are
    // ignored, and either one placed after a topic is looked up as a topic itself.
    if (words.empty() || words.front() == "--core")
        out = guide::core();
    else if (words.front() == "--contents")
        out = guide::contents();
    else
        out = guide::lookup(words);
    // Written by length, so the output is exactly the built text with no line feed added. The exit
    // code is 0 even when a lookup matched nothing, as that answer is an ordinary text.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace vorlik
