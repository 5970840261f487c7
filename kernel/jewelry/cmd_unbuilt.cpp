// Branches of the jewelry dispatch whose commands are not built yet. Each
// group moves to its own cmd_<name>.cpp file when its command is built.
#include "kernel/jewelry/jewelry_commands.h"

namespace gw::jewelry {

// --- stones one by one, their links, prongs and settings -------------------


// --- settings made for chosen stones ----------------------------------------


// --- rows ----------------------------------------------------------------------


// --- pavé --------------------------------------------------------------------


// --- production, checks, planned stones, earrings, galleries ---------------------


// --- bails ---------------------------------------------------------------------


// --- shoulders -----------------------------------------------------------------


// --- ring shank, cathedral, cluster, halo --------------------------------------


}  // namespace gw::jewelry
