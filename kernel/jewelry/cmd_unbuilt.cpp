// Branches of the jewelry dispatch whose commands are not built yet. Each
// group moves to its own cmd_<name>.cpp file when its command is built.
#include "kernel/jewelry/jewelry_commands.h"

namespace gw::jewelry {

// --- stones one by one, their links, prongs and settings -------------------

nlohmann::json gemCuts(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json gemInfo(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json stones(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json gem(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json gemFit(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json slideStones(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json resizeStones(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json follow(JewelryRun& run) { notBuiltYet(run); }

// --- settings made for chosen stones ----------------------------------------

nlohmann::json linkSettings(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json reprong(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json prongs(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json seats(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json headOrBezel(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json channel(JewelryRun& run) { notBuiltYet(run); }

// --- rows ----------------------------------------------------------------------

nlohmann::json gemsAlongCurve(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json setRows(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json rowProngs(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json cupRow(JewelryRun& run) { notBuiltYet(run); }

// --- pavé --------------------------------------------------------------------

nlohmann::json pave(JewelryRun& run) { notBuiltYet(run); }

// --- production, checks, planned stones, earrings, galleries ---------------------

nlohmann::json productionOrChecks(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json setStones(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json earring(JewelryRun& run) { notBuiltYet(run); }
nlohmann::json gallery(JewelryRun& run) { notBuiltYet(run); }

// --- bails ---------------------------------------------------------------------

nlohmann::json bail(JewelryRun& run) { notBuiltYet(run); }

// --- shoulders -----------------------------------------------------------------

nlohmann::json shoulders(JewelryRun& run) { notBuiltYet(run); }

// --- ring shank, cathedral, cluster, halo --------------------------------------


}  // namespace gw::jewelry
