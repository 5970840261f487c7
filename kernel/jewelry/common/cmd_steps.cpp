// Taking back the steps of a nested command that failed half way.
#include "kernel/jewelry/common/cmd_steps.h"

#include <cmath>

#include "kernel/model/model.h"

namespace gw::jewelry {

using nlohmann::json;

// Marks a place in the undo history by its newest step number, so that a failed command's later
// steps can be folded into one and undone.
std::uint64_t undoMark(const Model& model) { return model.undoStack.empty() ? 0 : model.undoStack.back().step; }

void takeBackSince(Model& model, std::uint64_t mark, const std::string& name) {
    if (undoMark(model) <= mark) return;
    model.command(json{{"command", "merge_undo"}, {"since", mark}, {"name", name}});
    // Undone only if a step newer than the mark remains, so work from before it stays; the pop
    // then drops the step from redo.
    if (undoMark(model) > mark && model.undo() && !model.redoStack.empty()) model.redoStack.pop_back();
}

bool stepOk(const json& result) {
    if (!result.is_object()) return false;
    const auto ok = result.find("ok");
    return ok != result.end() && ok->is_boolean() && ok->get<bool>();
}

double rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

}  // namespace gw::jewelry
