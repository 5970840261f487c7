// pave: the roads that run further pave commands and fold their steps.
#include "kernel/jewelry/cmd_pave.h"
#include "kernel/model/command_args.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

json PaveCommand::autoRoad() { throw CommandError("pave: layout 'auto' is not built yet"); }
json PaveCommand::floodedRoad() { throw CommandError("pave: layout 'flooded' is not built yet"); }
json PaveCommand::meshFaceRoad() { throw CommandError("pave: paving a mesh's flat face is not built yet"); }

}  // namespace gw::jewelry
