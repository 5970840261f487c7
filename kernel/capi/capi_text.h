// What every gw_* function needs to hand things across the C boundary:
// malloc copies, error out-parameters and the one JSON text form.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace gw::capi {

// A fresh malloc copy, NUL-terminated; NULL only when memory ran out.
char* dupText(std::string_view text);

// Hands msg to the caller when it asked for messages (err not NULL).
void setError(char** err, std::string_view msg);

// Indented by two spaces, keys sorted, UTF-8 as is; bytes that are not
// UTF-8 become the replacement character rather than an exception. Should
// even that fail (memory), the text is "{}".
char* jsonText(const nlohmann::json& value) noexcept;

// {"error": msg}, indented: what a JSON function answers when the kernel
// threw underneath it.
char* errorJson(const std::string& msg) noexcept;

// The message of the exception being handled, for catch (...) blocks.
// Never throws itself, so a handler cannot let a second exception out.
std::string currentExceptionMessage() noexcept;

// Starts what documents need before the first one is built, opened or
// round-tripped: the setting and part ops lent to the recipe dispatcher.
// Thread-safe; later calls do nothing.
void ensureInit();

}  // namespace gw::capi
