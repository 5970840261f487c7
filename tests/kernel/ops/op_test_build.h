// A recipe build for op tests: ops run through the dispatcher exactly as a
// recipe runs them, with the setting ops lent first.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kernel/ops/lend_ops.h"
#include "tests/kernel/recipe/build_fixture.h"

namespace gw::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

struct OpBuild : fixtures::RecipeBuild {
    OpBuild() { lendSettingAndPartOps(); }

    // The build log's records of one op.
    std::vector<nlohmann::json> logOf(const std::string& id) const {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& r : ctx.log)
            if (r.value("op", "") == id) out.push_back(r);
        return out;
    }
};

// `op` with the members of `extra` set over its own.
inline nlohmann::json withMembers(nlohmann::json op, const nlohmann::json& extra) {
    for (const auto& [k, v] : extra.items()) op[k] = v;
    return op;
}

// Expects a build's validation to hold the named check, and that it passed.
inline void expectCheckPassed(const nlohmann::json& result, const std::string& name) {
    bool found = false;
    for (const nlohmann::json& check : result.at("validation").at("checks"))
        if (check.at("check") == name) {
            found = true;
            EXPECT_TRUE(check.at("ok").get<bool>()) << check.dump();
        }
    EXPECT_TRUE(found) << "no " << name << " check";
}

}  // namespace gw::testing
