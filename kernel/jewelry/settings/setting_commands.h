// The setting commands: beads, seats, heads, bezels, claws, channels, cup
// rows, halos, clusters and cathedrals, stones set with their beads, rows of
// prongs and their jobs, re-pronging, and "_follow", which remakes the
// settings of stones a step moved.
// Branches of the jewelry dispatch (jewelry_commands.h), each in its own
// cmd_<name>.cpp file; names sharing a branch are told apart by `run.name`.
#pragma once

#include <nlohmann/json.hpp>

namespace gw {

class JewelryRun;

namespace jewelry {

nlohmann::json setRows(JewelryRun& run);
nlohmann::json follow(JewelryRun& run);
nlohmann::json reprong(JewelryRun& run);
nlohmann::json rowProngs(JewelryRun& run);
nlohmann::json prongs(JewelryRun& run);
nlohmann::json seats(JewelryRun& run);
nlohmann::json headOrBezel(JewelryRun& run);  // "head", "bezel"
nlohmann::json channel(JewelryRun& run);
nlohmann::json cupRow(JewelryRun& run);
nlohmann::json setStones(JewelryRun& run);
nlohmann::json cathedral(JewelryRun& run);
nlohmann::json cluster(JewelryRun& run);
nlohmann::json halo(JewelryRun& run);

}  // namespace jewelry
}  // namespace gw
