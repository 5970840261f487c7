// What the name of an imported object, layer or block suggests: a gem cut, a
// gem kind and its colour, a stone, a seat cutter or a construction object.
//
// Every test is a substring test on a lower-cased copy of the name, in a fixed
// order; the first match wins. No state of their own: safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "kernel/stones/catalogue.h"

namespace gw {

// True when `word` occurs in `text`; an empty (or null) word always does.
bool has(std::string_view text, const char* word);

// The cut key the name suggests ("round", "emerald", ...), or "" when none.
std::string cutFromName(std::string_view name);

// Whether the name reads as a stone: a gem word, or a cut word on something
// that is not a ring or a rail.
bool looksLikeGemName(std::string_view name);

// The gem-kind row named in the name, or null. Plain "emerald", "diamond" and
// "cz" are not gem-kind words here.
const GemKind* gemKindInName(std::string_view name);

// Writes red, green, blue and 1 for the gem kind named in the name, diamond's
// colour when none is named.
void gemColorFor(std::string_view name, float (&rgba)[4]);

// Whether the name marks a seat cutter or other boolean tool.
bool looksLikeCutterName(std::string_view name);

// Whether the name marks a construction object that is neither metal nor stone.
bool looksLikeHelperName(std::string_view name);

}  // namespace gw
