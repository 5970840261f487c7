// A hinged bail seated in a notch of the pendant's top edge.
#include "kernel/jewelry/cmd_bail.h"
#include "kernel/jewelry/jewelry_run.h"
#include "kernel/model/command_args.h"

namespace gw::bails {

nlohmann::json notchSeat(JewelryRun&) { throw cmd::CommandError("notch seats are not built yet"); }

}  // namespace gw::bails
