// An object's own alloy: the "vorlik.metal" user string and the alloy's
// colour, shown instead of the layer's.
#pragma once

namespace gw {

struct Alloy;
struct ObjectAttributes;

void giveAlloy(ObjectAttributes& attributes, const Alloy& alloy);

}  // namespace gw
