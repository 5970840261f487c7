// The hinged bail: a band loop with a knuckle, cast on its own, pinned
// between two lugs (or round one tab) joined to the piece.
#include "kernel/jewelry/cmd_bail.h"
#include "kernel/jewelry/jewelry_run.h"
#include "kernel/model/command_args.h"

namespace gw::bails {

nlohmann::json hingedBail(JewelryRun&, const BailBase&, BailBand&) {
    throw cmd::CommandError("hinged bails are not built yet");
}

}  // namespace gw::bails
