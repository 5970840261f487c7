// A recipe build for op tests: ops run through the dispatcher exactly as a
// recipe runs them, with the setting ops lent first.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/op_dispatch.h"

namespace gw::testing {

struct OpBuild {
    Document doc;
    BuildCtx ctx{doc};

    OpBuild() { lendSettingAndPartOps(); }

    bool run(const nlohmann::json& op) { return runOp(ctx, op); }
    bool run(const char* text) { return runOp(ctx, nlohmann::json::parse(text)); }

    std::vector<std::string> texts(const nlohmann::json& list, const char* key) const {
        std::vector<std::string> out;
        for (const nlohmann::json& r : list) out.push_back(r.at(key).get<std::string>());
        return out;
    }
    std::vector<std::string> errors() const { return texts(ctx.errors, "error"); }
    std::vector<std::string> warnings() const { return texts(ctx.warnings, "warning"); }
    // The build log's records of one op.
    std::vector<nlohmann::json> logOf(const std::string& id) const {
        std::vector<nlohmann::json> out;
        for (const nlohmann::json& r : ctx.log)
            if (r.value("op", "") == id) out.push_back(r);
        return out;
    }
};

}  // namespace gw::testing
