/*
 * Runs an export's writer behind a check that the target is not the document's own source, and
 * turns exceptions into an error message.
 */
#include "kernel/docio/output_file.h"

#include <exception>

namespace gw {

bool writeExport(const std::string& path, const std::string& sourcePath, std::string_view what,
                 std::string& error, const std::function<bool()>& write) {
    try {
        // Inside the try, so a throw from the comparison is reported too.
        if (sameFile(path, sourcePath)) {
            error = "cannot write " + std::string(what) + " over '" + path +
                    "', the file the document was read from";
            return false;
        }
        return write();
    } catch (const std::exception& e) {
        error = "cannot write " + path + ": " + e.what();
    } catch (...) {
        error = "cannot write " + path;
    }
    return false;
}

}  // namespace gw
