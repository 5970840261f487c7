// The three services the stone-setting ops share: a seat cutter under a
// stone, a prong, and the warning about positions lost to stones in the way.
// Seats and prongs are placed copies of one shared part per distinct size,
// so a pave of hundreds of equal stones builds one seat and one prong shape
// (and one block in the file); assembly turns the copies into cuts and metal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/bbox.h"
#include "kernel/base/vec.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/stone_record.h"

namespace gw {

// The golden angle: successive seats and prongs turn by it so that shared
// shapes do not line their facets up, and the same recipe gives the same turns.
inline constexpr double kSeatTurn = 2.39996323;
// Cutters reach this far above the given top so the cut opens cleanly.
inline constexpr double kSeatLift = 0.6;

// Registers the seat cutter under `stone` ("style" none adds nothing);
// `top` and `bottom` are heights in the stone's frame chosen by the op.
void addSeat(BuildCtx& ctx, const Stone& stone, const nlohmann::json& seat, double top,
             double bottom, const std::string& opId);

// Records a prong in the document and places its shared profile.
void addProng(BuildCtx& ctx, const Point3& position, const Vector3& direction, double diameter,
              double height, double embed, const std::string& opId);

// The boxes the prongs placed so far take in the saved piece, each with its
// centre's x, sorted along x: what the casting checks of the saved piece
// measure a prong block by, so an op can tell which of its stones they hold.
std::vector<std::pair<double, BoundingBox>> placedProngBoxes(const BuildCtx& ctx);

// Tells the user why `dropped` of `tried` positions were given up: a warning
// naming other ops' blocking stones, or the op's own rows meeting.
void warnBlocked(BuildCtx& ctx, std::size_t dropped, std::size_t tried,
                 const std::map<std::string, std::int32_t>& blockers);

}  // namespace gw
