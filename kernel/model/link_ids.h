// The ids a jewelry link's text names ("vorlik.holds" and its kin keep
// them joined by ",").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gw {

// The text cut at every ","; empty pieces dropped ("a,,b," names a and b),
// pieces kept as written.
std::vector<std::string> splitIds(std::string_view text);

}  // namespace gw
