/*
 * Joins folder, name and view or frame number into PNG paths; only the view is cleaned, the name
 * and prefix go in as given.
 */
#include "render/picture_names.h"

#include <cstdio>

namespace vorlik::render {

std::string view_file_part(std::string_view view) {
    std::string part;
    part.reserve(view.size());
    for (char c : view) {
        // Different views can share a name: az:30 and az30 both give az30.
        if (c == ':') continue;
        part += (c == ',' || c == '/' || c == '\\') ? '_' : c;
    }
    return part;
}

std::filesystem::path view_file(const std::filesystem::path& folder, std::string_view name, std::string_view view) {
    return folder / (std::string(name) + "_" + view_file_part(view) + ".png");
}

}  // namespace vorlik::render

namespace vorlik_render::still {

std::filesystem::path frame_path(const std::filesystem::path& folder, std::string_view prefix, uint64_t index) {
    char digits[32];
    // Padding keeps names in frame order up to 9999.
    std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(index));
    return folder / (std::string(prefix) + "_" + digits + ".png");
}

}  // namespace vorlik_render::still
