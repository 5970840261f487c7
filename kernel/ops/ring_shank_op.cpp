/*
 * Turns a recipe's ring size and band measurements into a finger ring's band. One diameter is
 * settled from whichever size key is given, the remaining numbers are read and checked singly and
 * then against one another, and only then is the surface built. Every refusal comes before the
 * first change to the bodies or the entity, so a false return leaves both as they were. The
 * finished shank is shared with the entity, while the build receives a metal body made from it.
 */
#include "kernel/ops/ring_shank_op.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "kernel/nurbs/brep.h"
#include "kernel/ops/op_stones.h"
#include "kernel/ops/ring_shank.h"
#include "kernel/stones/carat_ring_size.h"

namespace gw {

namespace {

double round2(double x) { return std::round(x * 100) / 100; }

// A number whose own key wins over the shared one (width_top over width).
double endValue(Params& params, const std::string& own, double shared) {
    // Presence decides, not the value: knife_top 0 beside knife 0.4 leaves a ridge at the bottom
    // only.
    return params.has(own) ? params.num(own) : shared;
}

// The checks the band's numbers need beyond the ring size's: every length
// finite and within reach of a finger ring, widths above 0, roundings not
// negative, the taper above 0.
std::string shapeProblem(const ShankParams& p) {
    const double size = p.innerDiameter;
    // The taper is absent because it is an exponent, not a length; it gets its own range below.
    const std::pair<const char*, double> lengths[] = {
        {"width_bottom", p.widthBottom}, {"width_top", p.widthTop}, {"thickness_bottom", p.thicknessBottom},
        {"thickness_top", p.thicknessTop}, {"comfort", p.comfort}, {"dome", p.dome},
        {"edge", p.edge}, {"center_top", p.centerTop}, {"knife_top", p.knifeTop},
        {"knife_bottom", p.knifeBottom}, {"step", p.step}, {"step_width", p.stepWidth}};
    for (const auto& [name, value] : lengths)
        if (std::string why = lengthProblem(name, value, size, "the ring"); !why.empty()) return why;
    for (const auto& [name, value] : {std::pair<const char*, double>{"width_bottom", p.widthBottom}, {"width_top", p.widthTop}})
        if (std::string why = numberProblem(name, value, 0, true); !why.empty()) return why;
    for (const auto& [name, value] : {std::pair<const char*, double>{"comfort", p.comfort}, {"edge", p.edge}})
        if (std::string why = numberProblem(name, value, 0, false); !why.empty()) return why;
    if (std::string why = numberProblem("taper", p.taper, 0, true); !why.empty()) return why;
    // A far larger exponent only pins every section at its bottom values.
    if (p.taper > 1000) return "'taper' must be at most 1000";
    // An empty string means no problem was found, which is what the caller tests.
    return {};
}

}  // namespace

bool opRingShank(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string id = ctx.currentOp;

    double d = 0;
    // The first key found in this order wins and the others are ignored, so inner_diameter
    // overrides any size.
    if (params.has("inner_diameter"))
        d = params.num("inner_diameter");
    else if (params.has("size_eu"))
        d = ringInnerDiameterEU(params.num("size_eu"));
    else if (params.has("size_uk"))
        d = ringInnerDiameterUK(params.str("size_uk", ""));
    else if (params.has("size"))
        d = ringInnerDiameterUS(params.num("size"));
    else
        return failOp(ctx, "give size, size_eu, size_uk or inner_diameter");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too; 10 and
    // 30 themselves pass.
    if (!(d >= 10 && d <= 30)) return failOp(ctx, "inner diameter " + fmt(d) + " mm is not a ring size");

    ShankParams p;
    p.innerDiameter = d;
    const double width = params.num("width");
    const double thickness = params.num("thickness");
    p.widthTop = endValue(params, "width_top", width);
    p.widthBottom = endValue(params, "width_bottom", width);
    p.thicknessTop = endValue(params, "thickness_top", thickness);
    p.thicknessBottom = endValue(params, "thickness_bottom", thickness);
    p.comfort = params.num("comfort");
    p.dome = params.num("dome");
    p.edge = params.num("edge");
    p.taper = params.num("taper");
    p.centerTop = params.num("center_top");
    const double knife = params.num("knife");
    p.knifeTop = endValue(params, "knife_top", knife);
    p.knifeBottom = endValue(params, "knife_bottom", knife);
    p.step = params.num("step");
    p.stepWidth = params.num("step_width");
    // A wrongly typed parameter was reported by the reader; the op adds
    // nothing rather than a band of numbers the recipe did not give.
    if (!params.ok) return false;
    // Has to precede the comparisons below: they use plain < and a NaN would pass through them.
    if (std::string why = shapeProblem(p); !why.empty()) return failOp(ctx, why);

    if (p.knifeTop < 0 || p.knifeBottom < 0) return failOp(ctx, "knife must not be negative");
    // Applies at each end separately, and to plain bands too: thickness 1.7 with knife 1.0 leaves
    // 0.7 and passes, 1.2 leaves 0.5 and is refused.
    if (p.thicknessTop - p.knifeTop < 0.6 || p.thicknessBottom - p.knifeBottom < 0.6)
        return failOp(ctx, "a knife edge needs at least 0.6 mm of band under its ridge: lower knife or raise thickness");
    if (p.step < 0 || p.stepWidth < 0) return failOp(ctx, "step and step_width must not be negative");
    if (p.step > 0 && p.stepWidth <= 0) return failOp(ctx, "a stepped band needs step_width (the raised middle's width)");
    const double thinnest = std::min(p.thicknessBottom, p.thicknessTop);
    // The step is taken off the thinner end, the worst case: 1.7 less 0.8 leaves 0.9 and passes,
    // less 1.0 leaves 0.7 and fails.
    if (p.step > 0 && thinnest - p.step < 0.8)
        return failOp(ctx, "a stepped band needs at least 0.8 mm of band under its sides: lower step or raise thickness");
    // Only a warning, reached by unstepped bands from 0.6 up to 0.8 mm; a stepped one that thin
    // was refused above.
    if (thinnest < 0.8) ctx.warn("shank thinner than 0.8 mm will be weak");

    auto shank = std::make_shared<Shank>(buildShank(p));

    MetalBody body;
    body.name = id;
    body.op = id;
    body.part = 0;
    // Copied rather than moved, since the entity goes on holding the same shank with its mesh.
    body.mesh = shank->mesh;
    if (shank->brep)
        body.breps.push_back(shank->brep);
    else
        ctx.warn("NURBS shank could not be built; the .3dm gets a mesh");
    ctx.bodies.push_back(std::move(body));
    // The band belongs to part 0, which takes this op's id as its name only if no part has been
    // named yet.
    if (ctx.partNames.empty()) ctx.partNames.push_back(id);

    entity.kind = "solid";
    entity.shank = shank;
    entity.part = 0;
    entity.z0 = -shank->topRadius;
    entity.z1 = shank->topRadius;
    // The US size is worked back from the diameter whichever key gave it, to the nearest quarter:
    // 17.5 mm gives 7.22, logged as 7.25.
    ctx.log.push_back({{"op", id},
                       {"inner_diameter_mm", round2(d)},
                       {"us_size", std::round((d - 11.63) / 0.8128 * 4) * 0.25},
                       {"outer_top_z", round2(shank->topRadius)}});
    return true;
}

}  // namespace gw
