// The jewelry command family: stones placed, fitted, slid and resized;
// their beads, claws, seats, heads, bezels and channels; pavé and rows;
// bails, shoulders, clusters, halos and the other metal parts; the
// production mesh and its checks; and "_follow", which the model runs when
// a step may have moved stones or their metal.
//
// `jewelryCommand` is the family's one entry, lent to the model as its
// jewelry slot. It reads what every command shares into a `JewelryRun` and
// branches to one function per command, each in its own cmd_<name>.cpp
// file and declared with the others of its road in the <road>_commands.h
// headers below. A command fails by throwing `cmd::CommandError`; the
// model rolls its open step back.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "kernel/jewelry/parts/part_commands.h"
#include "kernel/jewelry/pave/pave_commands.h"
#include "kernel/jewelry/production/production_commands.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/jewelry/stones/stone_commands.h"

namespace gw {

class Model;
class JewelryRun;

// Sets `handled` to whether `name` is one of the family's (or "_follow")
// and answers the command; null when not handled.
nlohmann::json jewelryCommand(Model& model, const std::string& name, const nlohmann::json& args, bool& handled);

// Lends `jewelryCommand` and the stone hooks to the model (once; start-up
// only).
void lendJewelryCommands();

}  // namespace gw
