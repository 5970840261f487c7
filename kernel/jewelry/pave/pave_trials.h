// Pavé trials: a version of a pavé run for real on the model with
// "_trial" set, measured from its answer and undone, and the choice of the
// best of a list of measured versions; the automatic-size trials and the
// scale fitting of "fit_size".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"

namespace gw {

class Model;

struct PaveTrials {
    // One automatic-size trial.
    struct Trial {
        double size = 0;
        bool fitRows = true;
        std::vector<double> fillSizes;
        double coverage = 0;
        double smallShare = 0;
    };

    Model* model = nullptr;
    std::string pieceId;
    Point3 centre;          // of the piece's bounding box
    double bareLimit = 1.0;

    // Runs the version (scaled by `scale` when it is not 1), measures it and
    // undoes every step it made; the model's redo list is left as it was.
    nlohmann::json paveTrial(nlohmann::json args, double scale) const;
    // The index of the best measured record, -1 when none qualifies.
    static int trialScore(const nlohmann::json& trials);
    // The automatic-size choice among the trials; -1 for an empty list.
    static int chooseTrial(const std::vector<Trial>& trials);
    // The scale factors of "fit_size" [lo, hi] in whole per cent, 1.00
    // left out; empty when `fit` is not an array of two. Fails with
    // "'fit_size' takes [smallest, biggest] factors between 0.7 and 1.3,
    // e.g. [0.96, 1.04]" outside the limits.
    static std::vector<double> fitScales(const nlohmann::json& fit);
    // The chosen record (with "scale" 1.0) and a trial of the chosen
    // version at every factor of `fit`; the factor of the best, 1 when the
    // unscaled record stays best.
    double fitScale(const nlohmann::json& chosenArgs, const nlohmann::json& chosenRecord, const nlohmann::json& fit,
                    nlohmann::json& tried) const;
};

}  // namespace gw
