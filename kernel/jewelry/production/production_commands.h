// The casting commands: the production mesh and its checks.
// Branches of the jewelry dispatch (jewelry_commands.h), each in its own
// cmd_<name>.cpp file; names sharing a branch are told apart by `run.name`.
#pragma once

#include <nlohmann/json.hpp>

namespace gw {

class JewelryRun;

namespace jewelry {

nlohmann::json productionOrChecks(JewelryRun& run);  // "production", "checks"

}  // namespace jewelry
}  // namespace gw
