#include "kernel/docio/output_file.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace gw {

namespace fs = std::filesystem;

bool sameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    if (fs::equivalent(fs::path(a), fs::path(b), ec) && !ec) return true;
    // equivalent() needs both files to exist; a path that does not yet
    // exist can still only be the input by spelling.
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(fs::path(a), ea);
    const fs::path cb = fs::weakly_canonical(fs::path(b), eb);
    return !ea && !eb && ca == cb;
}

bool writeFileReplacing(const std::string& path, std::string_view bytes) {
    const fs::path target = fs::path(path);
    if (target.filename().empty()) return false;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path temp = folder / ("." + target.filename().string() + ".vorlik-tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

bool writeExport(const std::string& path, const std::string& sourcePath, std::string_view what,
                 std::string& error, const std::function<bool()>& write) {
    try {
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
