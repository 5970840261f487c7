// Adding a metal part to the model or fusing it to the piece it belongs
// to, the bail records a piece keeps, and two small blocks the part
// commands add objects with.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/solid/kernel.h"

namespace gw {

class Brep;
class JewelryRun;
struct ObjectAttributes;

// Appends the record to the attributes' "vorlik.bails" array (a fresh one
// when it is missing, not JSON or not an array); a null record does nothing.
void appendBailRecord(const nlohmann::json& record, ObjectAttributes& attributes);

// New attributes on the layer, named when the name is not empty.
std::unique_ptr<ObjectAttributes> namedAttributes(JewelryRun& run, int layer, const std::string& name);

// The shape's breps, closed ones turned to face outwards; none fails with
// "<what> produced nothing".
std::vector<std::unique_ptr<Brep>> solidBrepOf(const kernel::Shape& shape, const std::string& what);

// Fuses the part to the piece (when join is set and a piece is given), the
// cutters then taken out, the result taking the piece's place and
// attributes under new ids; otherwise adds the part's breps on the run's
// metal layer named `name`. Either way the bail record (when not null) is
// appended to the new objects' "vorlik.bails". Opens the run's transaction
// itself, after every piece of geometry has been made, so nothing changes
// on a failure. Returns the new ids in order.
std::vector<std::string> joinPartToPiece(JewelryRun& run, const kernel::Shape& part, const std::string& pieceId,
                                         bool join, const std::string& name, const nlohmann::json& bailRecord,
                                         const std::vector<kernel::Shape>& cutters);

}  // namespace gw
