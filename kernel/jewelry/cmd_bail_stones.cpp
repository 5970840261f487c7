// Stones set on a bail's band.
#include "kernel/jewelry/cmd_bail.h"
#include "kernel/jewelry/jewelry_run.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::bails {

void setBailStones(JewelryRun& run, const BailBase&, const BailBand&, nlohmann::json&, std::uint64_t mark) {
    failBack(run.model, mark, "stones on bails are not built yet");
}

}  // namespace gw::bails
