// The picture commands: measure-picture, picture-spec, and the parts of compare that do
// not need the renderer (its options, its picture name, the comparison and
// the writing of its picture), so the renderer only has to hand over a
// render callback for the loaded input.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/vorlik/args.h"
#include "apps/vorlik/doc_commands.h"
#include "engine/result.h"
#include "render/compare_silhouette.h"

namespace vorlik {

// The picture tools' arguments: "picture" (the first positional word) and
// one key per option of `keys` given, its text read as JSON, else as JSON
// between square brackets (10,20,300,200 is a list), else as a string.
nlohmann::json picture_arguments(const Args& args, std::span<const std::string_view> keys);

// compare's options from its command line, or the message that ends it.
vorlik_engine::Result<vorlik_render::compare::CompareOptions> compare_options(const Args& args);

// <stem>_compare_<view>.png with "," and ":" of the view as "_" and the
// view made fit to stand in a file name.
std::string compare_picture_name(const std::filesystem::path& input, std::string_view view);

// The renderer's side of compare: a render callback drawing the loaded
// input, or the message ("render failed: ..." ends the command).
using RenderMaker = std::function<vorlik_engine::Result<vorlik_render::compare::RenderCallback>(
    const std::filesystem::path& input, const Loaded& loaded)>;

// compare from loading its input to printing its result.
int compare_with(const Args& args, const RenderMaker& make_render);

// compare with its own reading of the input: `read` runs first, in place of
// loading (ending the command when the input cannot be read), and what it
// gives makes the render callback once the options and the reference check.
using ReadRenderMaker = std::function<std::function<vorlik_engine::Result<vorlik_render::compare::RenderCallback>()>(
    const std::filesystem::path& input)>;
int compare_reading(const Args& args, const ReadRenderMaker& read);

int run_measure_picture(const Args& args);

// picture-spec: the JSON printed, the marked-up picture written only to -o.
int run_picture_spec(const Args& args);

}  // namespace vorlik
