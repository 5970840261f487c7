// Commands that run other commands step by step:
// the mark they start from, and taking every step since it back when a
// later step fails, so a failed command leaves the model as it was.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace gw {

class Model;

namespace jewelry {

// The newest undo step's number, 0 when there is none.
std::uint64_t undoMark(const Model& model);

// Folds the steps made since the mark into one under `name` and takes it
// back; the step is not kept for redo either.
void takeBackSince(Model& model, std::uint64_t mark, const std::string& name);

// Whether a sub-command's result says "ok": true.
bool stepOk(const nlohmann::json& result);

// The value to `decimals` places, as close as a double gets to it.
double rounded(double value, int decimals);

}  // namespace jewelry
}  // namespace gw
