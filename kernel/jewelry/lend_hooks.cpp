/*
 * Adds four jewelry functions to the model's lent families, once per process, starting from a copy
 * of the current set so slots already filled are kept.
 */
#include <mutex>

#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/model/model.h"

namespace gw {

void lendJewelryHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        ModelFamilies families = modelFamilies();
        families.relinkCopies = relinkCopies;
        families.cutSeatsForDisplay = cutSeatsForDisplay;
        families.linkBuiltObjects = linkBuiltObjects;
        families.castingVolume = castingVolume;
        lendModelFamilies(std::move(families));
    });
}

}  // namespace gw
