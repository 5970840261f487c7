// The stone commands: stones placed, listed, fitted, slid, resized and
// laid along curves, and the links between stones and their settings.
// Branches of the jewelry dispatch (jewelry_commands.h), each in its own
// cmd_<name>.cpp file; names sharing a branch are told apart by `run.name`.
#pragma once

#include <nlohmann/json.hpp>

namespace gw {

class JewelryRun;

namespace jewelry {

nlohmann::json gemCuts(JewelryRun& run);
nlohmann::json gemInfo(JewelryRun& run);
nlohmann::json stones(JewelryRun& run);
nlohmann::json gem(JewelryRun& run);
nlohmann::json gemsAlongCurve(JewelryRun& run);
nlohmann::json gemFit(JewelryRun& run);
nlohmann::json slideStones(JewelryRun& run);
nlohmann::json resizeStones(JewelryRun& run);
nlohmann::json linkSettings(JewelryRun& run);

}  // namespace jewelry
}  // namespace gw
