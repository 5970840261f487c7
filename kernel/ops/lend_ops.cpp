/*
 * Registers each op function with the recipe dispatcher under the name given beside it, together
 * with the conform step, which is tied to no op name.
 */
#include "kernel/ops/lend_ops.h"

#include "kernel/ops/bail_op.h"
#include "kernel/ops/conform_tier.h"
#include "kernel/ops/gallery_op.h"
#include "kernel/ops/halo_op.h"
#include "kernel/ops/head_op.h"
#include "kernel/ops/pave_band_op.h"
#include "kernel/ops/pave_op.h"
#include "kernel/ops/pave_sides_op.h"
#include "kernel/ops/post_op.h"
#include "kernel/ops/ring_shank_op.h"
#include "kernel/ops/stones_along_op.h"
#include "kernel/ops/wire_op.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/recipe/tier_op.h"

namespace gw {

void lendSettingAndPartOps() {
    lendOpFunction("bail", opBail);
    lendOpFunction("gallery", opGallery);
    lendOpFunction("halo", opHalo);
    lendOpFunction("head", opHead);
    lendOpFunction("pave", opPave);
    // Pave is registered twice, and both calls must use the same name for the layout and the op to
    // belong together.
    lendOpAhead("pave", layOutPaveAhead);
    lendOpFunction("pave_band", opPaveBand);
    lendOpFunction("pave_sides", opPaveSides);
    lendOpFunction("post", opPost);
    lendOpFunction("ring_shank", opRingShank);
    lendOpFunction("stones_along", opStonesAlong);
    lendOpFunction("wire", opWire);
    lendConformStep(conformTier);
}

}  // namespace gw
