/*
 * Holds fixed tables of metal alloys and gem kinds, with lookups by key and a gem's weight
 * relative to diamond. The tables are built on first use and do not change afterwards, so the
 * references and pointers handed out stay good until the program ends. The two find functions fold
 * the case of the text they are given, but the weight lookup takes its key as it stands, so free
 * text has to go through findGemKind first and the found entry's key be passed on.
 */
#include "kernel/stones/catalogue.h"

#include <map>

namespace gw {

std::string lower(std::string text) {
    // Only A-Z change, which is the C locale's tolower; doing it by hand keeps
    // keys stable even if the host program calls setlocale.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Keys here must be in lower case: findAlloy folds only the text it is given, so an entry with a
// capital in its key would never be found.
const std::vector<Alloy>& alloys() {
    static const std::vector<Alloy> table = {
        {"24k_yellow", "24k yellow gold", 19.32, {1.0f, 0.71f, 0.29f}},
        {"22k_yellow", "22k yellow gold", 17.8, {1.0f, 0.72f, 0.33f}},
        {"18k_yellow", "18k yellow gold", 15.5, {1.0f, 0.75f, 0.38f}},
        {"18k_white", "18k white gold", 14.7, {0.85f, 0.84f, 0.80f}},
        {"18k_rose", "18k rose gold", 15.1, {0.95f, 0.62f, 0.50f}},
        {"14k_yellow", "14k yellow gold", 13.1, {0.98f, 0.76f, 0.42f}},
        {"14k_white", "14k white gold", 12.6, {0.84f, 0.83f, 0.80f}},
        {"14k_rose", "14k rose gold", 13.0, {0.94f, 0.63f, 0.52f}},
        {"10k_yellow", "10k yellow gold", 11.6, {0.95f, 0.77f, 0.47f}},
        {"10k_white", "10k white gold", 11.1, {0.83f, 0.83f, 0.80f}},
        {"silver_925", "sterling silver 925", 10.36, {0.90f, 0.90f, 0.91f}},
        {"platinum_950", "platinum 950", 20.7, {0.80f, 0.80f, 0.82f}},
        {"palladium_950", "palladium 950", 12.0, {0.80f, 0.79f, 0.78f}},
        {"brass", "brass", 8.5, {0.85f, 0.70f, 0.35f}},
    };
    return table;
}

// Only case is forgiven: "18K_White" finds its entry, while "18k white" with a space gives null.
const Alloy* findAlloy(std::string_view key) {
    const std::string k = lower(std::string(key));
    for (const Alloy& a : alloys())
        if (k == a.key) return &a;
    return nullptr;
}

// A kind added here also needs an entry in the table of gemWeightRatio, or it will weigh the same
// as diamond without any notice.
const std::vector<GemKind>& gemKinds() {
    static const std::vector<GemKind> table = {
        {"diamond", "Diamond", {0.93f, 0.95f, 1.0f}},
        {"moissanite", "Moissanite", {0.94f, 0.95f, 0.93f}},
        {"cz", "Cubic zirconia", {0.95f, 0.95f, 0.98f}},
        {"white_sapphire", "White sapphire", {0.92f, 0.93f, 0.95f}},
        {"ruby", "Ruby", {0.80f, 0.05f, 0.12f}},
        {"sapphire", "Blue sapphire", {0.06f, 0.18f, 0.70f}},
        {"pink_sapphire", "Pink sapphire", {0.95f, 0.45f, 0.65f}},
        {"yellow_sapphire", "Yellow sapphire", {0.98f, 0.82f, 0.22f}},
        {"emerald", "Emerald", {0.06f, 0.60f, 0.32f}},
        {"tsavorite", "Tsavorite", {0.14f, 0.70f, 0.20f}},
        {"amethyst", "Amethyst", {0.56f, 0.24f, 0.78f}},
        {"citrine", "Citrine", {0.98f, 0.64f, 0.16f}},
        {"blue_topaz", "Blue topaz", {0.38f, 0.72f, 0.95f}},
        {"aquamarine", "Aquamarine", {0.60f, 0.84f, 0.92f}},
        {"peridot", "Peridot", {0.62f, 0.80f, 0.16f}},
        {"morganite", "Morganite", {0.97f, 0.74f, 0.70f}},
        {"garnet", "Garnet", {0.52f, 0.05f, 0.08f}},
        {"tanzanite", "Tanzanite", {0.32f, 0.28f, 0.80f}},
    };
    return table;
}

// "Blue Sapphire" becomes "blue_sapphire" and then "sapphire", which is in the table. Separators
// are replaced before the aliases are compared, since those are spelt with underscores. Null when
// nothing matches.
const GemKind* findGemKind(std::string_view key) {
    std::string k = lower(std::string(key));
    for (char& c : k)
        if (c == '-' || c == ' ') c = '_';
    // Display names and common spellings that differ from the key.
    if (k == "blue_sapphire")
        k = "sapphire";
    else if (k == "cubic_zirconia")
        k = "cz";
    else if (k == "topaz")
        k = "blue_topaz";
    for (const GemKind& g : gemKinds())
        if (k == g.key) return &g;
    return nullptr;
}

// Specific gravity over diamond's 3.52: "ruby" gives 4.0 / 3.52, about 1.14. The match is exact,
// so "Ruby" or "topaz" counts as unknown and gives 1.0.
double gemWeightRatio(std::string_view key) {
    // std::less<> lets find compare a string_view with the keys directly, without building a
    // std::string for each call.
    static const std::map<std::string, double, std::less<>> gravity = {
        {"diamond", 3.52},   {"moissanite", 3.21},   {"cz", 5.8},
        {"white_sapphire", 4.0}, {"ruby", 4.0},      {"sapphire", 4.0},
        {"pink_sapphire", 4.0},  {"yellow_sapphire", 4.0}, {"emerald", 2.72},
        {"tsavorite", 3.61}, {"amethyst", 2.65},     {"citrine", 2.65},
        {"blue_topaz", 3.53}, {"aquamarine", 2.7},   {"peridot", 3.34},
        {"morganite", 2.8},  {"garnet", 3.95},       {"tanzanite", 3.35},
    };
    const auto it = gravity.find(key);
    return it == gravity.end() ? 1.0 : it->second / 3.52;
}

}  // namespace gw
