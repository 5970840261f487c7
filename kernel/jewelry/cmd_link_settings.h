// What link_settings shares with its tests.
#pragma once

#include <cstddef>
#include <string>

namespace gw::jewelry {

// The text cut to at most `limit` bytes, never inside a UTF-8 character.
std::string cutBetweenCharacters(std::string text, std::size_t limit);

}  // namespace gw::jewelry
