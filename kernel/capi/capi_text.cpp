/*
 * Turns kernel strings, JSON values and caught exceptions into text a C caller can own, and runs
 * the kernel's one-time start-up. JSON values are dumped and copied by dupText, with "{}" standing
 * in when dumping throws, so NULL comes back only when malloc fails. errorJson pairs with
 * currentExceptionMessage inside catch blocks.
 */
#include "kernel/capi/capi_text.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"

namespace gw::capi {

char* dupText(std::string_view text) {
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (!p) return nullptr;
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

void setError(char** err, std::string_view msg) {
    if (err) *err = dupText(msg);
}

char* jsonText(const nlohmann::json& value) noexcept {
    try {
        return dupText(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (...) {
        return dupText("{}");
    }
}

char* errorJson(const std::string& msg) noexcept {
    try {
        return jsonText(nlohmann::json{{"error", msg}});
    } catch (...) {
        return dupText("{}");
    }
}

std::string currentExceptionMessage() noexcept {
    // Short literals fit the string's own buffer and cannot fail to copy.
    try {
        // Rethrows the exception being handled, so call this only from a catch block: with none
        // active, a bare throw ends the process.
        throw;
    } catch (const std::exception& e) {
        try {
            return e.what();
        } catch (...) {
            return "out of memory";
        }
    } catch (...) {
        return "kernel failure";
    }
}

void ensureInit() {
    static std::once_flag once;
    // If a step throws, the flag stays unset and the next call runs all four again.
    std::call_once(once, [] {
        gw::lendSettingAndPartOps();
        gw::kernel::lendObjectMeshers();
        gw::lendCommandFamilies();
        gw::lendJewelryCommands();
    });
}

}  // namespace gw::capi
