// Branches of the jewelry dispatch whose commands are not built yet. Each
// group moves to its own cmd_<name>.cpp file when its command is built.
#include "kernel/jewelry/jewelry_commands.h"

namespace gw::jewelry {

// --- stones one by one, their links, prongs and settings -------------------

nlohmann::json gemFit(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json slideStones(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json resizeStones(JewelryRun& run) { notBuiltYet(run); }

// --- settings made for chosen stones ----------------------------------------

nlohmann::json linkSettings(JewelryRun& run) { notBuiltYet(run); }

// --- rows ----------------------------------------------------------------------

nlohmann::json setRows(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json rowProngs(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json cupRow(JewelryRun& run) { notBuiltYet(run); }

// --- pavé --------------------------------------------------------------------


// --- production, checks, planned stones, earrings, galleries ---------------------

nlohmann::json setStones(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json earring(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json gallery(JewelryRun& run) { notBuiltYet(run); }

// --- bails ---------------------------------------------------------------------


// --- shoulders -----------------------------------------------------------------

nlohmann::json shoulders(JewelryRun& run) { notBuiltYet(run); }

// --- ring shank, cathedral, cluster, halo --------------------------------------

nlohmann::json cluster(JewelryRun& run) { notBuiltYet(run); }

}  // namespace gw::jewelry
