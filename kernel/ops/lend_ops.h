// The setting and part ops live above the recipe folder; this lends them to
// the recipe dispatcher. Whoever builds recipes (the engine, tests) calls it
// once before the first build; calling it again does no harm.
#pragma once

namespace gw {

void lendSettingAndPartOps();

}  // namespace gw
