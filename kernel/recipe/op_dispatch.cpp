#include "kernel/recipe/op_dispatch.h"

#include <array>
#include <atomic>

#include <exception>
#include <string_view>
#include <utility>

#include "kernel/base/crash_guard.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/recipe/region_ops.h"
#include "kernel/recipe/tier_op.h"

namespace gw {

using nlohmann::json;

namespace {

// The stone depth an op may ask for, per cent of the stone's width.
constexpr double kShallowestStone = 30;
constexpr double kDeepestStone = 120;

const json* paramEntry(const json* entry, const std::string& name) {
    if (entry == nullptr || !entry->is_object()) return nullptr;
    const auto params = entry->find("params");
    if (params == entry->end() || !params->is_object()) return nullptr;
    const auto found = params->find(name);
    return found == params->end() ? nullptr : &*found;
}

// Ops whose builders have not arrived yet fail loudly rather than leave a
// recipe looking built.
bool notBuilt(BuildCtx& ctx, const std::string& name) {
    ctx.error("op '" + name + "' is not built yet");
    return false;
}

// A row without a function is an op whose builder is lent at start-up (or
// not built yet).
struct OpRow {
    std::string_view name;
    OpFunction function;
};

// Compared in this order.
constexpr OpRow kOps[] = {
    {"text", opText},
    {"shape", opShape},
    {"polygon", opPolygon},
    {"svg_path", opSvg},
    {"image_outline", opImageOutline},
    {"side_loops", opSideLoops},
    {"offset", opOffset},
    {"boolean", opBoolean},
    {"transform", opTransform},
    {"tier", opTier},
    {"pave", nullptr},
    {"pave_sides", nullptr},
    {"bail", nullptr},
    {"gallery", nullptr},
    {"post", nullptr},
    {"ring_shank", nullptr},
    {"pave_band", nullptr},
    {"head", nullptr},
    {"halo", nullptr},
    {"stones_along", nullptr},
    {"wire", nullptr},
};

// Builders that live in folders above this one (the setting and part ops)
// are lent here at start-up, one slot per row of kOps.
std::array<std::atomic<OpFunction>, std::size(kOps)>& lentOps() {
    static std::array<std::atomic<OpFunction>, std::size(kOps)> slots{};
    return slots;
}

// Work lent for ops to start ahead of them, one slot per row of kOps.
std::array<std::atomic<AheadFunction>, std::size(kOps)>& lentAheads() {
    static std::array<std::atomic<AheadFunction>, std::size(kOps)> slots{};
    return slots;
}

// Index of the row of kOps named `name`, or the row count.
std::size_t opRow(std::string_view name) {
    std::size_t i = 0;
    while (i < std::size(kOps) && kOps[i].name != name) ++i;
    return i;
}

// Text member of the op; empty when absent or null. A value of another type
// is reported and makes the op fail.
bool textMember(BuildCtx& ctx, const json& op, const char* key, std::string& out) {
    const auto found = op.find(key);
    if (found == op.end() || found->is_null()) return true;
    if (!found->is_string()) {
        ctx.error(std::string("\"") + key + "\" must be a string");
        return false;
    }
    out = found->get<std::string>();
    return true;
}

bool runChecked(BuildCtx& ctx, const json& op) {
    if (!op.is_object()) {
        ctx.error("each op must be an object");
        return false;
    }

    // Read both before judging either, so the record carries the best name
    // the op has.
    std::string id, name;
    const auto idValue = op.find("id");
    const auto nameValue = op.find("op");
    if (idValue != op.end() && idValue->is_string()) id = idValue->get<std::string>();
    if (nameValue != op.end() && nameValue->is_string()) name = nameValue->get<std::string>();
    ctx.currentOp = !id.empty() ? id : name;
    if (!textMember(ctx, op, "op", name) || !textMember(ctx, op, "id", id)) return false;

    if (name.empty()) {
        ctx.error("missing \"op\"");
        return false;
    }
    if (id.empty()) {
        ctx.error("missing \"id\"");
        return false;
    }
    if (ctx.entities.count(id) != 0) {
        ctx.error("duplicate id '" + id + "'");
        return false;
    }

    const json* entry = opEntry(name);
    if (entry == nullptr) {
        std::string list;
        for (const std::string& known : opNames()) {
            if (!list.empty()) list += ", ";
            list += known;
        }
        ctx.error("unknown op '" + name + "' (available: " + list + ")");
        return false;
    }

    for (const auto& [key, value] : op.items()) {
        if (key == "id" || key == "op" || key == "comment") continue;
        if (paramEntry(entry, key) == nullptr) ctx.warn("unknown parameter '" + key + "' ignored");
    }

    bool missing = false;
    if (const auto params = entry->find("params"); params != entry->end() && params->is_object()) {
        for (const auto& [param, spec] : params->items()) {
            const auto required = spec.find("required");
            if (required == spec.end() || *required != true) continue;
            const auto given = op.find(param);
            if (given == op.end() || given->is_null()) {
                ctx.error("missing required parameter '" + param + "'");
                missing = true;
            }
        }
    }
    if (missing) return false;

    ctx.stoneDepth = 0;
    if (name != "halo" && name != "bail" && name != "tier" && name != "gallery") {
        if (const auto depth = op.find("depth"); depth != op.end() && depth->is_number())
            ctx.stoneDepth = depth->get<double>();
    }
    if (name == "halo") {
        if (const auto depth = op.find("stone_depth"); depth != op.end() && depth->is_number())
            ctx.stoneDepth = depth->get<double>();
    }
    // A stone's depth is a share of its width that real cuts keep to; a
    // depth of thousands of per cent makes seats and castings of any size.
    const bool ownDepth = name == "halo" || paramEntry(entry, "depth") != nullptr;
    if (ownDepth && ctx.stoneDepth != 0 && !(ctx.stoneDepth >= kShallowestStone && ctx.stoneDepth <= kDeepestStone)) {
        ctx.error(std::string(name == "halo" ? "'stone_depth'" : "'depth'") + " must be 0 (the cut's own depth) or " +
                  std::to_string(int(kShallowestStone)) + " to " + std::to_string(int(kDeepestStone)) +
                  " (per cent of the stone's width)");
        return false;
    }

    Params params;
    params.op = &op;
    params.entry = entry;
    params.ctx = &ctx;
    Entity entity;
    entity.op = name;

    OpFunction function = nullptr;
    if (const std::size_t row = opRow(name); row < std::size(kOps)) {
        const OpFunction lent = lentOps()[row].load(std::memory_order_acquire);
        function = lent != nullptr ? lent : kOps[row].function;
    }
    // An op the reference lists but this table lacks (or leaves without a
    // function) is not built either.
    const bool built = function != nullptr ? function(ctx, params, entity) : notBuilt(ctx, name);
    if (!built || !params.ok) return false;

    if (entity.kind == "region") {
        if (entity.region.paths.empty()) ctx.warn("region is empty");
        ctx.creationCurves.push_back({id, entity.region.paths});
    }
    ctx.entities.emplace(id, std::move(entity));
    ctx.order.push_back(id);
    return true;
}

}  // namespace

const json* Params::get(const std::string& name) const {
    if (op != nullptr && op->is_object()) {
        const auto own = op->find(name);
        if (own != op->end() && !own->is_null()) return &*own;
    }
    const json* spec = paramEntry(entry, name);
    if (spec != nullptr && spec->is_object()) {
        const auto fallback = spec->find("default");
        if (fallback != spec->end() && !fallback->is_null()) return &*fallback;
    }
    return nullptr;
}

bool Params::has(const std::string& name) const {
    if (op == nullptr || !op->is_object()) return false;
    const auto own = op->find(name);
    return own != op->end() && !own->is_null();
}

double Params::num(const std::string& name) {
    const json* value = get(name);
    if (value == nullptr) return 0;
    if (value->is_number()) return value->get<double>();
    ctx->error("parameter '" + name + "' must be a number");
    ok = false;
    return 0;
}

std::string Params::str(const std::string& name, const std::string& fallback) {
    const json* value = get(name);
    if (value == nullptr) return fallback;
    if (value->is_string()) return value->get<std::string>();
    ctx->error("parameter '" + name + "' must be a string");
    ok = false;
    return fallback;
}

bool Params::flag(const std::string& name) {
    const json* value = get(name);
    if (value == nullptr) return false;
    if (value->is_boolean()) return value->get<bool>();
    ctx->error("parameter '" + name + "' must be true or false");
    ok = false;
    return false;
}

Point2 Params::point(const std::string& name) {
    const json* value = get(name);
    if (value == nullptr) return {0, 0};
    if (value->is_array() && value->size() == 2 && (*value)[0].is_number() && (*value)[1].is_number())
        return {(*value)[0].get<double>(), (*value)[1].get<double>()};
    ctx->error("parameter '" + name + "' must be [x, y]");
    ok = false;
    return {0, 0};
}

json Params::object(const std::string& name) {
    json result = json::object();
    if (const json* spec = paramEntry(entry, name); spec != nullptr && spec->is_object()) {
        const auto fallback = spec->find("default");
        if (fallback != spec->end() && fallback->is_object()) result = *fallback;
    }
    if (!has(name)) return result;
    const json& own = (*op)[name];
    if (!own.is_object()) {
        ctx->error("parameter '" + name + "' must be an object");
        ok = false;
        return result;
    }
    for (const auto& [member, value] : own.items()) result[member] = value;
    return result;
}

double jnum(const json& value, const std::string& member, double fallback) {
    if (!value.is_object()) return fallback;
    const auto found = value.find(member);
    return found != value.end() && found->is_number() ? found->get<double>() : fallback;
}

std::string jstr(const json& value, const std::string& member, const std::string& fallback) {
    if (!value.is_object()) return fallback;
    const auto found = value.find(member);
    return found != value.end() && found->is_string() ? found->get<std::string>() : fallback;
}

bool runOp(BuildCtx& ctx, const json& op) {
    // A recipe is outside input: whatever an op function or the JSON library
    // throws on it becomes an error of that op, and the build goes on.
    try {
        bool done = false;
        runCrashGuarded([&] { done = runChecked(ctx, op); });
        return done;
    } catch (const std::exception& e) {
        ctx.error(std::string("op failed: ") + e.what());
    } catch (...) {
        ctx.error("op failed: unknown error");
    }
    return false;
}

bool lendOpFunction(std::string_view name, OpFunction function) {
    const std::size_t row = opRow(name);
    if (row == std::size(kOps)) return false;
    lentOps()[row].store(function, std::memory_order_release);
    return true;
}

bool lendOpAhead(std::string_view name, AheadFunction function) {
    const std::size_t row = opRow(name);
    if (row == std::size(kOps)) return false;
    lentAheads()[row].store(function, std::memory_order_release);
    return true;
}

void startOpAhead(BuildCtx& ctx, const json& op) {
    if (ctx.ahead || !op.is_object()) return;
    const auto name = op.find("op");
    if (name == op.end() || !name->is_string()) return;
    const std::size_t row = opRow(name->get_ref<const std::string&>());
    if (row == std::size(kOps)) return;
    const AheadFunction function = lentAheads()[row].load(std::memory_order_acquire);
    if (function == nullptr) return;
    try {
        runCrashGuarded([&] { function(ctx, op); });
    } catch (...) {
        ctx.ahead.reset();
    }
}

}  // namespace gw
