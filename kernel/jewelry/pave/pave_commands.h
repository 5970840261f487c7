// The pavé command.
// Branches of the jewelry dispatch (jewelry_commands.h), each in its own
// cmd_<name>.cpp file; names sharing a branch are told apart by `run.name`.
#pragma once

#include <nlohmann/json.hpp>

namespace gw {

class JewelryRun;

namespace jewelry {

nlohmann::json pave(JewelryRun& run);

}  // namespace jewelry
}  // namespace gw
