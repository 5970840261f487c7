// A document and the build context over it, for tests that run ops or
// build steps by hand and read back what the build reported.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/op_dispatch.h"

namespace gw::fixtures {

struct RecipeBuild {
    Document doc;
    BuildCtx ctx{doc};

    bool run(const nlohmann::json& op) { return runOp(ctx, op); }
    bool run(const char* text) { return runOp(ctx, nlohmann::json::parse(text)); }
    bool run(const std::string& text) { return runOp(ctx, nlohmann::json::parse(text)); }

    std::vector<std::string> errorTexts() const { return texts(ctx.errors, "error"); }
    std::vector<std::string> warningTexts() const { return texts(ctx.warnings, "warning"); }

private:
    static std::vector<std::string> texts(const nlohmann::json& list, const char* key) {
        std::vector<std::string> out;
        for (const nlohmann::json& r : list) out.push_back(r.at(key).get<std::string>());
        return out;
    }
};

}  // namespace gw::fixtures
