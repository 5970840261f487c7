// `vorlik render`: pictures of a recipe or a .3dm, one PNG per view, and
// the scene every picture command draws for an input file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "apps/vorlik/args.h"
#include "engine/doc.h"
#include "render/options.h"
#include "render/renderer.h"

namespace vorlik {

// The render options of the command line (--mode, --background, --metal,
// --gem, --quality, --exposure), with the Rendered mode as the default.
vorlik_engine::Result<render::Options> render_options(const Args& args);

// What `render --turntable` asks for: the frame count (1 to 1440), frames
// per second, the view the piece turns about and the video kind; the
// message "bad frame count <text>" when the count does not read.
struct TurntableRequest {
    std::uint32_t frames = 1;
    std::uint32_t fps = 24;
    std::string view;
    std::string video;
};
vorlik_engine::Result<TurntableRequest> turntable_request(const Args& args, const std::string& frames);

int run_render(const Args& args);

// Whether a render is started a second time for huge pages: a still in the
// Rendered mode (the default) fills its lighting textures on the driver's
// threads, whose memory the main heap's advice does not reach; the other
// modes draw on the main thread, whose heap is advised instead, and a
// second start would cost more than it wins (mostly the loader binding the
// libraries). False for options that fail to read (the command fails).
bool render_wants_huge_pages(const Args& args);

// `vorlik compare`: the input drawn as `render` draws it, for comparison.
int run_compare(const Args& args);

}  // namespace vorlik
