// The names of picture files: one PNG per view, numbered turntable frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorlik::render {

// The view part of a picture's file name: ':' dropped, ',' as '_'
// (az:30,el:25 gives az30_el25). The azimuth form ignores what follows a
// second ':' of an item, so a valid view can still hold a path separator
// (az:0,el:90:/x); '/' and '\' become '_' so the name never leaves the
// output folder.
std::string view_file_part(std::string_view view);

// folder / (name + "_" + view_file_part(view) + ".png").
std::filesystem::path view_file(const std::filesystem::path& folder, std::string_view name, std::string_view view);

}  // namespace vorlik::render

namespace vorlik_render::still {

// folder / (prefix + "_" + index with at least four digits + ".png"):
// ring_0007.png, ring_12345.png.
std::filesystem::path frame_path(const std::filesystem::path& folder, std::string_view prefix, uint64_t index);

}  // namespace vorlik_render::still
