// Turntable frames on disk made into an H.264 MP4 by the ffmpeg program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result.h"

namespace vorlik_render::still {

// The first regular file (through links) called `name` in the folders of
// `path_variable` (':'-separated, empty entries skipped; none when null),
// then in `more_folders`. Whether it may be run is not checked.
std::optional<std::filesystem::path> find_program(std::string_view name, const char* path_variable,
                                                  std::span<const std::filesystem::path> more_folders);

// ffmpeg on PATH, else in /opt/homebrew/bin, /usr/local/bin or /usr/bin.
std::optional<std::filesystem::path> ffmpeg();

// The input pattern ffmpeg reads the frames of frame_path with: folder /
// prefix + "_%04d.png", every '%' of folder and prefix written "%%".
std::string frame_pattern(const std::filesystem::path& folder, std::string_view prefix);

// ffmpeg's arguments after the program: overwrite, errors only, the
// frames at max(fps, 1) per second, H.264 at quality 16 in 4:2:0, odd
// sizes padded to even, then the output.
std::vector<std::string> mp4_arguments(const std::string& pattern, uint32_t fps, const std::string& output);

// Removes the frames an earlier turntable of the same prefix left in the
// folder (files named prefix + "_" + digits + ".png", nothing else), so
// ffmpeg, which reads every consecutive number, takes only the new ones.
vorlik_engine::Status remove_old_frames(const std::filesystem::path& folder, std::string_view prefix);

// Runs ffmpeg on the frames. ffmpeg reads nothing from our standard input
// and writes its output to our standard error (standard output carries
// results). The video is written under a temporary name and renamed over
// `output` only when ffmpeg succeeds. Fails with "ffmpeg is not installed
// (frames were saved as PNG)", "ffmpeg: <reason>" when it cannot be
// started, "ffmpeg failed (<exit status>)", or "<output>: <reason>".
vorlik_engine::Status encode_mp4(const std::filesystem::path& folder, std::string_view prefix, uint32_t fps,
                                 const std::filesystem::path& output);

// The same with the program given (nothing: not installed).
vorlik_engine::Status encode_mp4_with(const std::optional<std::filesystem::path>& program,
                                      const std::filesystem::path& folder, std::string_view prefix, uint32_t fps,
                                      const std::filesystem::path& output);

}  // namespace vorlik_render::still
