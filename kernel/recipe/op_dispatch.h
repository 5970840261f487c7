// The op dispatcher and the parameter reader every op function receives.
//
// gw::runOp checks one recipe op against the ops reference (id, name,
// parameters), runs its op function and stores the entity it made under the
// op's id. gw::Params is the one way an op reads its parameters: the op's own
// value, else the reference's default, type-checked, with a wrongly typed
// value turned into an error of the op that does not stop it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/recipe/build_ctx.h"

namespace gw {

struct Params {
    const nlohmann::json* op = nullptr;     // the op as written in the recipe
    const nlohmann::json* entry = nullptr;  // the op's entry in the ops reference
    BuildCtx* ctx = nullptr;
    bool ok = true;  // cleared by a reader that met a wrongly typed value

    // The op's own non-null value, else the reference's non-null default,
    // else null.
    const nlohmann::json* get(const std::string& name) const;
    // The op itself gives a non-null value (defaults do not count).
    bool has(const std::string& name) const;

    double num(const std::string& name);
    std::string str(const std::string& name, const std::string& fallback);
    bool flag(const std::string& name);
    Point2 point(const std::string& name);
    // The default object with the op's object laid over it member by member.
    nlohmann::json object(const std::string& name);
};

// A member of an object, or the fallback when it is missing or of another
// type; never an error.
double jnum(const nlohmann::json& value, const std::string& member, double fallback);
std::string jstr(const nlohmann::json& value, const std::string& member,
                 const std::string& fallback);

using OpFunction = bool (*)(BuildCtx&, Params&, Entity&);

// Runs one op; true when it succeeded and its entity was stored.
bool runOp(BuildCtx& ctx, const nlohmann::json& op);

// The setting and part ops are built in a folder above this one, so they
// lend their functions to the dispatcher once at start-up; until then those
// ops answer "op '<name>' is not built yet". False for a name the
// dispatcher does not know. Null puts the not-built answer back.
bool lendOpFunction(std::string_view name, OpFunction function);

// Starts work of the op `op` on a thread of its own, before the op ahead of
// it runs, from what the build holds then; it waits in ctx.ahead for the op
// to take (an op takes only work made from its own inputs). Lent as the op
// functions are; null takes it back.
using AheadFunction = void (*)(BuildCtx&, const nlohmann::json& op);
bool lendOpAhead(std::string_view name, AheadFunction function);

// Starts the work lent for `op`, if any and if no work started before
// still waits for its op. Never fails: the op then does its work itself.
void startOpAhead(BuildCtx& ctx, const nlohmann::json& op);

}  // namespace gw
