// A model holding every object kind our .3dm writer supports, for tests:
// nested layers (one locked, one hidden), objects in every mode and both
// colour sources, object and document user strings (non-ASCII among them),
// and a block definition with members and two instances. Ids come from a
// counter, so the model always writes the same bytes.
#pragma once

#include <string>

namespace gw {

class Model3dm;

// Fills an empty model; false with `error` set when the model refused a part.
bool buildSampleModel(Model3dm& model, std::string& error);

}  // namespace gw
