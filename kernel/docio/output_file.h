// Guards for files this folder writes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "kernel/base/file_output.h"

namespace gw {

// An export of the document read from `sourcePath` to `path`: refuses to
// write `what` over that source, then runs `write`, which sets `error` when
// it fails; whatever it throws becomes an error naming `path`.
bool writeExport(const std::string& path, const std::string& sourcePath, std::string_view what,
                 std::string& error, const std::function<bool()>& write);

}  // namespace gw
