// `vorlik render`: pictures of a recipe or a .3dm, one PNG per view, and
// the scene every picture command draws for an input file.
#pragma once

#include <filesystem>

#include "apps/vorlik/args.h"
#include "engine/doc.h"
#include "render/options.h"
#include "render/renderer.h"

namespace vorlik {

// The scene to draw for an input file: the loaded document's display
// batches, framed on their box. `for_compare` is the comparison's request.
vorlik_render::Scene file_scene(const vorlik_render::Renderer& renderer, const std::filesystem::path& path,
                                const vorlik_engine::Doc& document, bool for_compare);

// The render options of the command line (--mode, --background, --metal,
// --gem, --quality, --exposure), with the Rendered mode as the default.
vorlik_engine::Result<render::Options> render_options(const Args& args);

int run_render(const Args& args);

// `vorlik compare`: the input drawn as file_scene shows it for comparison.
int run_compare(const Args& args);

}  // namespace vorlik
