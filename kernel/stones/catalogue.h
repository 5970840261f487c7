// The compiled-in catalogue of alloys and gem kinds.
//
// Rows are static and live until the process ends; callers hold references or
// pointers into the lists and never copy or free them. Every lookup is safe
// from any thread: the lists are function-local statics built on first use.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct Alloy {
    const char* key;               // lower case with underscores, e.g. "14k_yellow"
    const char* name;              // display name
    double density;                // g/cm^3
    std::array<float, 3> color;    // display colour of metal, red, green, blue in 0..1
};

struct GemKind {
    const char* key;               // lower case with underscores, e.g. "pink_sapphire"
    const char* name;              // display name
    std::array<float, 3> color;    // display colour of a stone, red, green, blue in 0..1
};

// The 14 alloys, from "24k_yellow" to "brass".
const std::vector<Alloy>& alloys();

// The row whose key equals `key` lower-cased; null when none. No other
// normalisation: "14k yellow" with a blank finds nothing.
const Alloy* findAlloy(std::string_view key);

// The 18 gem kinds, from "diamond" to "tanzanite".
const std::vector<GemKind>& gemKinds();

// The row for `key` after lower-casing, turning '-' and ' ' into '_' and the
// aliases blue_sapphire -> sapphire, cubic_zirconia -> cz, topaz -> blue_topaz;
// null when none.
const GemKind* findGemKind(std::string_view key);

// Specific gravity of the gem kind over diamond's (3.52); 1 for a key not in
// the table. The key is taken exactly as given (no lower-casing or aliasing).
double gemWeightRatio(std::string_view key);

// `text` with every byte lower-cased as the C locale does (only A-Z change).
std::string lower(std::string text);

}  // namespace gw
