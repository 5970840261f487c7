// Re-pronging: the shared bead prongs and seat cutters of stones set on
// one surface made again after the stones were edited by hand, face by
// face, keeping beads elsewhere as fixed neighbours. Stones never move.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/stones/setting_records.h"

namespace gw {

class JewelryRun;

// The stone ids a bead of a face holds now: its earlier ids that are not
// ids of the face's members, in their earlier order, then the ids of the
// members it grips (`memberIds` indexed by its circles).
std::vector<std::string> beadHoldsFor(const Prong2& bead, const std::vector<std::string>& memberIds,
                                      const std::vector<std::string>& earlier);

// Re-prongs the stones on `surfaceId` inside the running command; returns
// the result record (ids, prongs, seats, support, summary...).
nlohmann::json reprongStones(JewelryRun& run, const std::string& surfaceId, std::set<std::string> stoneIds,
                             const std::optional<std::set<std::string>>& reseat, bool allOnSurface, bool strict,
                             bool replaceOld, const nlohmann::json& prongOptions);

}  // namespace gw
