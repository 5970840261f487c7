// Rows of stones on curved or upright metal: the common back end of the ops
// that set stones along side walls, round a band or a centre stone, and
// round a bail. The op samples its surface into rows of places; setRows turns
// each place into a stone with a seat, drops the ones that would overlap
// stones already in the document, holds every row with shared beads,
// individual prongs, bars or nothing, and logs and warns once per call.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/recipe/build_ctx.h"

namespace gw {

// One stone place: the point on the metal under the stone's centre, the
// outward unit normal there (the stone's axis) and the row's unit direction
// (the stone frame's X axis).
struct SurfacePoint {
    Point3 point;
    Vector3 normal{0, 0, 1};
    Vector3 tangent{1, 0, 0};
};

using SurfaceRow = std::vector<SurfacePoint>;

// What to set; callers overwrite what their op reads.
struct RowSpec {
    std::string cut = "round";
    double ratio = 0;             // 0 or less: the cut's usual ratio
    double size = 1.1;            // stone width, mm
    double gap = 0.15;            // girdle to girdle, mm
    double girdleDepth = 0.12;    // girdle below the surface, fraction of size
    nlohmann::json prongs;        // the row prongs object, null for defaults
    nlohmann::json seat;          // handed unchanged to addSeat
    double seatBottom = std::numeric_limits<double>::quiet_NaN();  // NaN: 0.4 mm below the culet
    bool countAsked = false;      // the caller fixed the number of stones
};

// Keeps (true) or drops a prong; it may move the position and turn the
// direction, and the changed values are the ones stored. It is called for
// many prongs at once on several threads, so it must only read what it shares.
using ProngFilter = std::function<bool(Point3& position, Vector3& direction)>;

// Sets the rows (see above). Each stone's side vector is turned so that its
// dot product with `sideHint` is not negative; `closed` makes the last stone
// of a row of three or more kept stones a neighbour of the first. Never
// throws of its own; always writes one log record for the current op. A size
// that is not above 0, or a gap or girdle depth that is not finite, is the
// op's error and sets nothing; places that are not finite are left out with
// a warning.
void setRows(BuildCtx& ctx, Entity& entity, const std::vector<SurfaceRow>& rows, const RowSpec& spec,
             const Vector3& sideHint, bool closed, const ProngFilter& prongFilter = {});

// The message for a row prongs object setRows cannot honour in full, empty
// when it is fine: `angles` must hold only finite numbers, and no more of
// them than one stone may carry. Ops check it while reading their
// parameters; setRows itself passes over an angle that is not a number.
std::string rowProngsProblem(const nlohmann::json& prongs);

}  // namespace gw
