// The jewelry command family: stones placed, fitted, slid and resized;
// their beads, claws, seats, heads, bezels and channels; pavé and rows;
// bails, shoulders, clusters, halos and the other metal parts; the
// production mesh and its checks; and "_follow", which the model runs when
// a step may have moved stones or their metal.
//
// `jewelryCommand` is the family's one entry, lent to the model as its
// jewelry slot. It reads what every command shares into a `JewelryRun` and
// branches to one function per command below, each in its own
// cmd_<name>.cpp file. A command fails by throwing `cmd::CommandError`;
// the model rolls its open step back.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace gw {

class Model;
class JewelryRun;

// Sets `handled` to whether `name` is one of the family's (or "_follow")
// and answers the command; null when not handled.
nlohmann::json jewelryCommand(Model& model, const std::string& name, const nlohmann::json& args, bool& handled);

// Lends `jewelryCommand` and the stone hooks to the model (once; start-up
// only).
void lendJewelryCommands();

namespace jewelry {

// The branches of the dispatch. Names sharing a branch are told apart by
// `run.name`.
nlohmann::json gemCuts(JewelryRun& run);
nlohmann::json gemInfo(JewelryRun& run);
nlohmann::json stones(JewelryRun& run);
nlohmann::json gem(JewelryRun& run);
nlohmann::json gemsAlongCurve(JewelryRun& run);
nlohmann::json setRows(JewelryRun& run);
nlohmann::json gemFit(JewelryRun& run);
nlohmann::json slideStones(JewelryRun& run);
nlohmann::json resizeStones(JewelryRun& run);
nlohmann::json follow(JewelryRun& run);
nlohmann::json linkSettings(JewelryRun& run);
nlohmann::json reprong(JewelryRun& run);
nlohmann::json pave(JewelryRun& run);
nlohmann::json rowProngs(JewelryRun& run);
nlohmann::json prongs(JewelryRun& run);
nlohmann::json seats(JewelryRun& run);
nlohmann::json headOrBezel(JewelryRun& run);  // "head", "bezel"
nlohmann::json bail(JewelryRun& run);
nlohmann::json earring(JewelryRun& run);  // "earring_post", "earring_back"
nlohmann::json gallery(JewelryRun& run);
nlohmann::json channel(JewelryRun& run);
nlohmann::json cupRow(JewelryRun& run);
nlohmann::json setStones(JewelryRun& run);
nlohmann::json shoulders(JewelryRun& run);
nlohmann::json cathedral(JewelryRun& run);
nlohmann::json cluster(JewelryRun& run);
nlohmann::json halo(JewelryRun& run);
nlohmann::json ringShank(JewelryRun& run);
nlohmann::json productionOrChecks(JewelryRun& run);  // "production", "checks"

}  // namespace jewelry
}  // namespace gw
