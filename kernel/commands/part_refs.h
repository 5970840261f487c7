// Readers of the edges and faces a command picks on a body: by index in
// the brep the object came from, or by a point near the part.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kernel/solid/kernel.h"

namespace gw {

// The references under key (a list of integer indices, or "all", which
// sets all and adds nothing) followed by those under the key's point
// form (key without its last letter plus "_points": a list of points).
// An index that names no part of any brep (negative, or past 32 bits) is
// refused as "no edge <n>" ("no face <n>" for "faces") rather than read
// as another part.
std::vector<kernel::PartRef> partRefs(const nlohmann::json& args, const std::string& key, bool& all);

// One edge of a surface given as {"id", "edge": n} or {"id", "point": [x,
// y, z]}; name (the key it came under) starts its messages.
kernel::PartRef edgeRef(const nlohmann::json& value, const std::string& name);

}  // namespace gw
