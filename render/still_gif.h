// Animated GIF, written frame by frame: a turntable adds each frame as it
// is rendered and never holds the whole animation in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/result.h"

namespace vorlik_render::still {

// An animation that loops forever, every frame full size at (0, 0) with
// its own palette. The file appears at its path only when close()
// succeeds; a failure or a writer dropped before then leaves any earlier
// file there whole.
class GifWriter {
public:
    // Fails with "<path>: <reason>" when the file cannot be made, and with
    // "gif: frame size" for a size GIF cannot hold (0 or over 65535).
    static vorlik_engine::Result<GifWriter> open(const std::filesystem::path& path, uint32_t width, uint32_t height,
                                                 uint32_t fps);

    GifWriter(GifWriter&&) noexcept;
    GifWriter& operator=(GifWriter&&) noexcept;
    ~GifWriter();

    // `rgba`: width x height x 4 bytes, rows from the top. Alpha 128 or
    // more is opaque, less is transparent. A shorter picture fails with
    // "gif: frame size"; after any failure the writer takes nothing more.
    vorlik_engine::Status add_frame(const std::vector<uint8_t>& rgba);

    // Ends the animation and puts the file in place.
    vorlik_engine::Status close();

private:
    struct Impl;
    explicit GifWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The whole list at once through a GifWriter. The delay of every frame is
// 1000 / max(fps, 1) ms, stored in whole hundredths of a second.
vorlik_engine::Status write_gif(const std::vector<std::vector<uint8_t>>& frames, uint32_t width, uint32_t height,
                                uint32_t fps, const std::filesystem::path& path);

}  // namespace vorlik_render::still
