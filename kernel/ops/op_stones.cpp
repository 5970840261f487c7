/*
 * Shared groundwork for ops that set stones: reading the cut and setting parameters, finding an
 * upward face, and working out bead sizes, seat depths and clashes. The number checks return a
 * message, empty when all is well, and leave the reporting to the caller; the readers report
 * through the build context and return false or null, so a caller need only stop.
 */
#include "kernel/ops/op_stones.h"

#include <cmath>

#include "kernel/recipe/build_ctx.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/single_prongs.h"

namespace gw {

ProngParams beadRules(const nlohmann::json& prongs, const std::vector<Circle2>& stones, double gap,
                      double girdleHeight, double* meanDiameter) {
    double mean = 0;
    for (const Circle2& c : stones) mean += 2 * c.r;
    // With no stones the mean stays 0, which also makes the default bead height 0.
    if (!stones.empty()) mean /= static_cast<double>(stones.size());
    if (meanDiameter != nullptr) *meanDiameter = mean;
    ProngParams rules;
    rules.ratio = jnum(prongs, "ratio", 0.5);
    rules.diameter = jnum(prongs, "diameter", 0);
    rules.gap = gap;
    // An explicit height wins over the ratio. Stones of 1.5 and 2.5 mm have a mean of 2, so the
    // default ratio gives beads 0.56 mm high.
    rules.height = jnum(prongs, "height", jnum(prongs, "height_ratio", 0.28) * mean);
    rules.embed = jnum(prongs, "embed", 0.4);
    rules.girdleHeight = girdleHeight;
    rules.outlineFactor = 1.02;
    return rules;
}

bool failOp(BuildCtx& ctx, const std::string& message) {
    ctx.error(message);
    return false;
}

const GemCut* readGemCut(BuildCtx& ctx, Params& params, std::string& cut, double& ratio) {
    cut = params.str("cut", "round");
    // The comma reports the error and then yields the null pointer, since failOp itself returns a
    // bool.
    if (!isKnownCut(cut)) return failOp(ctx, "unknown cut '" + cut + "'"), nullptr;
    ratio = params.num("ratio");
    if (std::string e = numberProblem("ratio", ratio); !e.empty()) return failOp(ctx, e), nullptr;
    std::string why;
    const GemCut* gem = gemCut(cut, ratio, &why);
    if (gem == nullptr) failOp(ctx, why);
    return gem;
}

std::optional<Face> upwardFace(BuildCtx& ctx, const std::string& on, const std::string& notUpward) {
    std::optional<Face> found = ctx.face(on, "pave");
    if (!found) return std::nullopt;
    if (found->facing != 1) {
        ctx.error(notUpward);
        return std::nullopt;
    }
    if (!std::isfinite(found->z) || !std::isfinite(found->base)) {
        ctx.error("the face's height is not a finite number");
        return std::nullopt;
    }
    // Set only after the face has passed its checks, so a refused face leaves the current part
    // alone.
    ctx.part = found->part;
    return found;
}

// Stops at the first problem, leaving later fields of in unset.
bool readSetting(BuildCtx& ctx, Params& params, SettingInputs& in,
                 const std::vector<std::string>& prongNumbers,
                 const std::vector<std::string>& prongHeights) {
    in.girdleDepth = params.num("girdle_depth");
    if (std::string e = numberProblem("girdle_depth", in.girdleDepth); !e.empty()) return failOp(ctx, e);
    if (!std::isfinite(ctx.stoneDepth)) return failOp(ctx, "'depth' must be a finite number");

    in.seat = params.object("seat");
    in.seatStyle = jstr(in.seat, "style", "through");
    if (std::string e = objectNumberProblem("seat", in.seat, {"hole_ratio"}, 0); !e.empty())
        return failOp(ctx, e);

    in.prongs = params.object("prongs");
    in.prongStyle = jstr(in.prongs, "style", "shared");
    if (std::string e = objectNumberProblem("prongs", in.prongs, prongNumbers, 0); !e.empty())
        return failOp(ctx, e);
    // A least of minus infinity leaves only the finite check, so these members may be negative,
    // unlike those above.
    if (std::string e = objectNumberProblem("prongs", in.prongs, prongHeights, -INFINITY); !e.empty())
        return failOp(ctx, e);
    if (jnum(in.prongs, "count", 2) > kMaxProngsPerStone)
        return failOp(ctx, "'prongs.count' must be " + std::to_string(kMaxProngsPerStone) + " or less");
    return true;
}

double seatBottom(const Face& face, const GemCut& gem, const std::string& seatStyle, double girdleZ,
                  double width) {
    // Measured from the girdle, so downwards is negative. A through hole passes the face's base by
    // 0.5 mm, or 0.15 on a numbered part: base 0 and girdle 1.8 give -2.3 or -1.95.
    if (seatStyle == "through") return face.base - (face.part > 0 ? 0.15 : 0.5) - girdleZ;
    // Other styles stop 0.3 mm past the culet, whatever the metal's thickness.
    return -(gem.girdle + gem.pavilion) * width - 0.3;
}

std::optional<std::size_t> firstClash(const std::vector<Stone>& placed, const Stone& stone) {
    for (std::size_t i = 0; i < placed.size(); ++i)
        if (stonesClash(stone, placed[i], 0)) return i;
    return std::nullopt;
}

std::string numberProblem(const std::string& name, double value, double least, bool above) {
    // Must come first: a NaN compares false with everything and would slip past the lower bound
    // below.
    if (!std::isfinite(value)) return "'" + name + "' must be a finite number";
    if (above && !(value > least)) return "'" + name + "' must be above " + fmt(least);
    if (!above && value < least) return "'" + name + "' must be " + fmt(least) + " or more";
    return {};
}

std::string numberProblem(const std::string& name, double value) {
    return std::isfinite(value) ? std::string() : "'" + name + "' must be a finite number";
}

std::string objectNumberProblem(const std::string& objectName, const nlohmann::json& object,
                                const std::vector<std::string>& members, double least) {
    if (!object.is_object()) return {};
    for (const std::string& member : members) {
        const auto found = object.find(member);
        // Missing members and those that are not numbers pass without a message.
        if (found == object.end() || !found->is_number()) continue;
        std::string problem =
            numberProblem(objectName + "." + member, found->get<double>(), least, false);
        if (!problem.empty()) return problem;
    }
    return {};
}

}  // namespace gw
