// What the jewelry command tests share: the command families lent once for
// the test program, a model with a metal plate, and short readers of
// command answers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/solid/kernel.h"

namespace gw::testing {

class JewelryCommandsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        kernel::lendObjectMeshers();
        lendCommandFamilies();
        lendJewelryCommands();
    }
};
inline const ::testing::Environment* const kJewelryCommandsEnvironment =
    ::testing::AddGlobalTestEnvironment(new JewelryCommandsEnvironment);

// Runs a command that must succeed.
inline nlohmann::json must(Model& model, const nlohmann::json& request) {
    nlohmann::json result = model.command(request);
    EXPECT_TRUE(result.value("ok", false)) << request.dump() << " -> " << result.dump();
    return result;
}

// Runs a command that must fail and gives its message.
inline std::string failure(Model& model, const nlohmann::json& request) {
    const nlohmann::json result = model.command(request);
    EXPECT_FALSE(result.value("ok", true)) << request.dump() << " -> " << result.dump();
    return result.value("error", std::string());
}

// A 20 x 20 mm plate 2 mm thick, its top at z = 2, centred on the origin.
inline std::string addPlate(Model& model, double side = 20, double thickness = 2) {
    const nlohmann::json r = must(model, {{"command", "box"},
                                          {"corner", {-side / 2, -side / 2, 0}},
                                          {"size", {side, side, thickness}}});
    return r.contains("id") ? r["id"].get<std::string>() : r["added"][0].get<std::string>();
}

inline std::vector<double> point(const nlohmann::json& value) { return value.get<std::vector<double>>(); }

}  // namespace gw::testing
