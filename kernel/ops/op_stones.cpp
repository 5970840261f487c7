#include "kernel/ops/op_stones.h"

#include <cmath>

#include "kernel/recipe/build_ctx.h"

namespace gw {

std::optional<std::size_t> firstClash(const std::vector<Stone>& placed, const Stone& stone) {
    for (std::size_t i = 0; i < placed.size(); ++i)
        if (stonesClash(stone, placed[i], 0)) return i;
    return std::nullopt;
}

std::string numberProblem(const std::string& name, double value, double least, bool above) {
    if (!std::isfinite(value)) return "'" + name + "' must be a finite number";
    if (above && !(value > least)) return "'" + name + "' must be above " + fmt(least);
    if (!above && value < least) return "'" + name + "' must be " + fmt(least) + " or more";
    return {};
}

std::string numberProblem(const std::string& name, double value) {
    return std::isfinite(value) ? std::string() : "'" + name + "' must be a finite number";
}

std::string objectNumberProblem(const std::string& objectName, const nlohmann::json& object,
                                const std::vector<std::string>& members, double least) {
    if (!object.is_object()) return {};
    for (const std::string& member : members) {
        const auto found = object.find(member);
        if (found == object.end() || !found->is_number()) continue;
        std::string problem =
            numberProblem(objectName + "." + member, found->get<double>(), least, false);
        if (!problem.empty()) return problem;
    }
    return {};
}

}  // namespace gw
