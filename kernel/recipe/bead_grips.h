// How bead prongs grip a stone, measured one way for every road that sets
// stones or checks them: the recipe ops as they place beads, the model's
// setting commands and the casting checks of the saved piece.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/vec.h"
#include "kernel/base/xform.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/revolve_profiles.h"

namespace gw {

// A claw's metal grips a stone where it comes inside the girdle outline
// between 0.1 mm under the girdle and this share of the crown's height
// above it; higher up it only touches the crown's slope.
inline constexpr double kClawGripTop = 0.8;

// How far (mm) a prong must reach over a stone's girdle to grip it.
inline constexpr double kGripReach = 0.1;

// How far a bead prong (foot `base`, unit `axis`, the sizes of its block)
// reaches over a stone's girdle, measured on the bead's section at the
// height of the girdle's edge nearest it (on a flat face, the height of the
// stone's centre), and the unit direction across the stone's axis from its
// centre toward the bead. reach is -1 where the bead does not come to that
// height; false (nothing written) when the bead stands on the stone's axis.
bool beadReachOver(const Stone& stone, const Point3& base, const Vector3& axis, double diameter, double height,
                   double embed, double& reach, Vector3& toward);

// How far a prong-like block known only by its box (the box's smallest
// side taken as its thickness, standing at the box's centre) reaches over
// a stone's girdle, and the unit direction across the stone's axis toward
// it; false (nothing written) when the box's centre lies more than 1.5 mm
// above or below the stone's centre along its axis, or on the axis.
bool boxReachOver(const Stone& stone, const BoundingBox& box, double& reach, Vector3& toward);

// How far a box-shaped block (a bar between stones: its centre and its three
// half sides) reaches over a stone's girdle, measured on the block's
// section in the plane of the girdle, and the unit direction across the
// stone's axis from its centre toward the section's nearest point. reach
// is -1 where the block does not come to the girdle's height; false
// (nothing written) when the section covers the stone's centre.
bool boxBlockReachOver(const Stone& stone, const Point3& centre, const Vector3 (&half)[3], double& reach,
                       Vector3& toward);

// How far a prong record reaches over a stone's girdle: a round bead by
// beadReachOver, a bar (a record with a length) by boxBlockReachOver.
bool prongBlockReachOver(const Stone& stone, const Prong& prong, double& reach, Vector3& toward);

// The box a prong of the recipe build, the revolution of `profile` about
// its block's Z, takes in the saved piece: the block's box moved by the
// placement `xform`, as the piece moves it.
BoundingBox placedProfileBox(const Profile& profile, const Xform& xform);

// The directions round a stone (angles in its frame) in which prong-like
// blocks with these boxes grip it: those reaching 0.1 mm or more over its
// girdle by boxReachOver, as the casting checks judge the blocks of a
// piece whose beads do not carry their sizes in their block names.
std::vector<double> boxGripAngles(const Stone& stone, const std::vector<BoundingBox>& boxes);

// The directions round a stone (angles in its frame) in which the document's
// prongs grip it: those reaching 0.1 mm or more over its girdle by
// beadReachOver, as the casting checks judge the beads of a saved piece.
std::vector<double> prongGripAngles(const Stone& stone, const std::vector<Prong>& prongs);

// The widest angle (radians) between neighbouring directions round a
// circle; a full turn when there are none.
double widestOpening(std::vector<double> directions);

// The direction (radians) in the middle of the widest opening between
// neighbouring directions, the first of equally wide ones from the
// smallest direction on; 0 when there are none.
double widestOpeningMiddle(std::vector<double> directions);

// Whether the grip angles (radians) hold a stone: two at least 140° apart,
// or three or more with no opening over 150.5°.
bool gripsHold(std::vector<double> angles);

// The one rule every road that sets stones with beads follows for a stone
// its grips do not hold: while they do not, at most three times, a bead is
// offered in the middle of the widest opening between them. `grips` gives
// the stone's grip angles as they stand; `addBead` gets the direction
// (radians in the stone's frame) and says whether it placed a bead there.
// True when the grips hold the stone at the end: a stone they do not hold
// is to be left out and said, never set loose.
bool holdInWidestOpening(const std::function<std::vector<double>()>& grips,
                         const std::function<bool(double)>& addBead);

// What keeps a stone with these grip angles from being held, in the words
// of the setting commands' failures; empty when they hold it.
std::vector<std::string> gripProblems(const std::vector<double>& angles);

}  // namespace gw
