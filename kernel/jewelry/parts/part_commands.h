// The metal part commands: bails, earrings, galleries, shoulders and ring
// shanks.
// Branches of the jewelry dispatch (jewelry_commands.h), each in its own
// cmd_<name>.cpp file; names sharing a branch are told apart by `run.name`.
#pragma once

#include <nlohmann/json.hpp>

namespace gw {

class JewelryRun;

namespace jewelry {

nlohmann::json bail(JewelryRun& run);
nlohmann::json earring(JewelryRun& run);  // "earring_post", "earring_back"
nlohmann::json gallery(JewelryRun& run);
nlohmann::json shoulders(JewelryRun& run);
nlohmann::json ringShank(JewelryRun& run);

}  // namespace jewelry
}  // namespace gw
