// The recipe ops that make planar regions: lettering, parametric shapes,
// point lists, SVG path data, side loops for a chain, and the ops that
// reshape earlier regions (offset, boolean, transform). Each reads its
// parameters through gw::Params, records its problems in the build context
// and, on success, leaves an entity of kind "region".
#pragma once

#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/regions/region.h"

namespace gw {

bool opText(BuildCtx& ctx, Params& params, Entity& entity);
bool opShape(BuildCtx& ctx, Params& params, Entity& entity);
bool opPolygon(BuildCtx& ctx, Params& params, Entity& entity);
bool opSvg(BuildCtx& ctx, Params& params, Entity& entity);
bool opImageOutline(BuildCtx& ctx, Params& params, Entity& entity);
bool opSideLoops(BuildCtx& ctx, Params& params, Entity& entity);
bool opOffset(BuildCtx& ctx, Params& params, Entity& entity);
bool opBoolean(BuildCtx& ctx, Params& params, Entity& entity);
bool opTransform(BuildCtx& ctx, Params& params, Entity& entity);

// Warns, for each text op that kept its marks apart, that they would cast
// loose; unless the assembled piece is one piece, so that something (a base
// under the letters, an offset) holds them.
void warnKeptMarks(BuildCtx& ctx);

// The region scaled by (sx, sy), turned counter-clockwise by `rotation`
// degrees and then moved by (dx, dy). Scaling and turning act about the
// middle of the region's bounding box when aboutCentre is set, else about
// the origin. A mirroring scale is fine: the result is cleaned again.
Region transformed(const Region& region, double dx, double dy, double rotation, double sx,
                   double sy, bool aboutCentre);

}  // namespace gw
