// What the stone-setting ops share: the face they set on, the seat and prong
// parameters, the clash scan against the stones already in the document and
// the checks of the numbers they read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/setting_records.h"

namespace gw {

struct GemCut;

// Reports `message` as the op's error; false, so a reader can return it.
bool failOp(BuildCtx& ctx, const std::string& message);

// The stones' cut ("cut", round by default, a cut the catalogue knows) and
// its "ratio", checked and made; null when the op's error was reported.
const GemCut* readGemCut(BuildCtx& ctx, Params& params, std::string& cut, double& ratio);

// The face named by `on` (a region op's id reads as its "pave" face), when
// it looks up and its heights are finite; otherwise the error is reported
// (`notUpward` when it looks down) and none is returned. The build's
// casting part becomes the face's.
std::optional<Face> upwardFace(BuildCtx& ctx, const std::string& on, const std::string& notUpward);

// The seat and prong parameters every stone-setting op reads.
struct SettingInputs {
    double girdleDepth = 0;
    nlohmann::json seat;
    std::string seatStyle;
    nlohmann::json prongs;
    std::string prongStyle;
};

// Reads and checks them, in this order: girdle_depth, the op's depth, seat,
// prongs. Members of prongs named in `prongNumbers` must be 0 or more, those
// in `prongHeights` only finite.
bool readSetting(BuildCtx& ctx, Params& params, SettingInputs& in,
                 const std::vector<std::string>& prongNumbers,
                 const std::vector<std::string>& prongHeights);

// The rules of the beads over a set of flat-laid stones, read from the
// op's prongs object: bead diameter by ratio or given, height (by default a
// share of the stones' mean diameter), embedding, the layout's gap and the
// girdle's height over the metal as a fraction of a stone's size.
// `meanDiameter`, when given, receives the stones' mean diameter.
ProngParams beadRules(const nlohmann::json& prongs, const std::vector<Circle2>& stones, double gap,
                      double girdleHeight, double* meanDiameter = nullptr);

// Depth below the girdle at `girdleZ` that a seat cuts to: through the
// metal under `face` for "through" seats, else just past the pavilion of a
// stone `width` wide.
double seatBottom(const Face& face, const GemCut& gem, const std::string& seatStyle, double girdleZ,
                  double width);

// Index of the first stone of `placed` (in document order) that `stone`
// comes into, or none; the first one decides which op the drop is booked to.
std::optional<std::size_t> firstClash(const std::vector<Stone>& placed, const Stone& stone);

// The message for a number an op cannot use, empty when it is fine: not
// finite, or below `least` (or at it, when `above` is set). `name` is
// quoted as the user wrote it ("gap", "prongs.embed").
std::string numberProblem(const std::string& name, double value, double least, bool above);
// Only finiteness: lengths that may be negative (margins, offsets).
std::string numberProblem(const std::string& name, double value);

// The same for every member of `object` in `members` that the user gave as
// a number, named "<object name>.<member>".
std::string objectNumberProblem(const std::string& objectName, const nlohmann::json& object,
                                const std::vector<std::string>& members, double least);

}  // namespace gw
