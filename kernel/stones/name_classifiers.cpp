/*
 * Sorts free-form object names by the words they contain: gem cut, gem kind and colour, stone,
 * cutter tool or helper. Names are lower-cased before they reach has, which is case-sensitive
 * itself, so the word lists must stay lower-case. looksLikeGemName builds on cutFromName, and
 * gemColorFor on gemKindInName. The yes/no tests know nothing of one another: "Diamond Cutter"
 * passes as both a stone and a cutter, so a caller that needs one answer must choose the
 * precedence.
 */
#include "kernel/stones/name_classifiers.h"

namespace gw {

namespace {

// N is deduced from the array, so a list can grow with no count to update. Entries must not be
// null, since has counts a null word as found and the whole list would then match any name.
template <std::size_t N>
bool hasAny(std::string_view text, const char* const (&words)[N]) {
    for (const char* w : words)
        if (has(text, w)) return true;
    return false;
}

}  // namespace

bool has(std::string_view text, const char* word) {
    if (word == nullptr) return true;
    return text.find(word) != std::string_view::npos;
}

std::string cutFromName(std::string_view name) {
    const std::string n = lower(std::string(name));
    // Order matters: a square emerald is an asscher, a tapered stone a
    // baguette, and the round words come last because "brilliant" also
    // appears in names of fancy cuts.
    if (has(n, "asscher")) return "asscher";
    if (has(n, "emerald") && has(n, "square")) return "asscher";
    if (has(n, "baguette")) return "baguette";
    if (has(n, "tapered")) return "baguette";
    if (has(n, "emerald")) return "emerald";
    if (has(n, "octagon")) return "emerald";
    if (has(n, "princess")) return "princess";
    if (has(n, "square")) return "princess";
    if (has(n, "radiant")) return "radiant";
    if (has(n, "cushion")) return "cushion";
    if (has(n, "marquise") || has(n, "navette")) return "marquise";
    // "drop" also catches "teardrop".
    if (has(n, "pear") || has(n, "drop")) return "pear";
    if (has(n, "oval")) return "oval";
    if (has(n, "heart")) return "heart";
    if (has(n, "trillion") || has(n, "trilliant") || has(n, "triangle")) return "trillion";
    if (has(n, "round") || has(n, "brilliant")) return "round";
    // looksLikeGemName relies on this being empty; a default cut here would make a name with no
    // cut word pass as a stone.
    return {};
}

bool looksLikeGemName(std::string_view name) {
    static const char* const gemWords[] = {
        "gem",     "diamond",    "stone", "brilliant", "ruby",         "sapphire",
        "cz",      "zircon",     "crystal", "moissanite", "topaz",     "amethyst",
        "jewel",   "simple_round", "simple_emerald", "melee",          "pave stone",
    };
    const std::string n = lower(std::string(name));
    // Gem words are tested before the ring and rail exclusion, so "Ruby Ring" is a stone while
    // "Oval Ring" is not.
    if (hasAny(n, gemWords)) return true;
    // A cut word alone is a stone unless the name is of a ring or rail shaped
    // like that cut ("Round Ring", "Oval Rail").
    return !cutFromName(n).empty() && !has(n, "ring") && !has(n, "rail");
}

const GemKind* gemKindInName(std::string_view name) {
    struct Word {
        const char* word;
        const char* key;
    };
    // Coloured sapphires before plain "sapphire"; "emerald" alone names a cut.
    static const Word words[] = {
        {"pink sapphire", "pink_sapphire"},
        {"yellow sapphire", "yellow_sapphire"},
        {"white sapphire", "white_sapphire"},
        {"blue topaz", "blue_topaz"},
        {"cubic zirconia", "cz"},
        {"moissanite", "moissanite"},
        {"rubies", "ruby"},
        {"ruby", "ruby"},
        {"sapphire", "sapphire"},
        {"emeralds", "emerald"},
        {"emerald stone", "emerald"},
        {"emerald gem", "emerald"},
        {"tsavorite", "tsavorite"},
        {"amethyst", "amethyst"},
        {"citrine", "citrine"},
        {"topaz", "blue_topaz"},
        {"aquamarine", "aquamarine"},
        {"peridot", "peridot"},
        {"morganite", "morganite"},
        {"garnet", "garnet"},
        {"tanzanite", "tanzanite"},
    };
    std::string n = lower(std::string(name));
    // Turns "Pink_Sapphire-01" into "pink sapphire 01", which matches the two-word row; otherwise
    // it would fall through to plain "sapphire".
    for (char& c : n)
        if (c == '_' || c == '-') c = ' ';
    // The first matching row ends the search, so a phrase must stand above any shorter word it
    // contains.
    for (const Word& w : words)
        if (has(n, w.word)) return findGemKind(w.key);
    return nullptr;
}

void gemColorFor(std::string_view name, float (&rgba)[4]) {
    const GemKind* kind = gemKindInName(name);
    // The fallback is whichever row comes first in the catalogue, so reordering that table changes
    // it, and the table must not be empty.
    if (kind == nullptr) kind = &gemKinds().front();
    rgba[0] = kind->color[0];
    rgba[1] = kind->color[1];
    rgba[2] = kind->color[2];
    rgba[3] = 1.0f;
}

// Plain "cut" is not listed, so "Princess Cut" is not taken for a tool.
bool looksLikeCutterName(std::string_view name) {
    static const char* const words[] = {"cutter", "cutting", "boolean", "cut obj"};
    return hasAny(lower(std::string(name)), words);
}

bool looksLikeHelperName(std::string_view name) {
    static const char* const words[] = {
        "creation", "curve", "finger size", "light", "dimension",
        "estimate", "guide", "construction", "helper", "reference",
    };
    return hasAny(lower(std::string(name)), words);
}

}  // namespace gw
