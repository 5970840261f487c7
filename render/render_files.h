// Pictures of a scene as files: a named view framed on the scene, one
// picture in any display mode as PNG, one PNG per view into a folder, the
// scene of a built document with its box, and the plain shaded render the
// picture comparison asks for.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/doc.h"
#include "engine/model.h"
#include "engine/result.h"
#include "render/camera.h"
#include "render/frame.h"
#include "render/options.h"
#include "render/renderer.h"

namespace vorlik::render {

// Puts picture file bytes on disk whole, through a temporary file renamed
// over the path; "<path>: <reason>" when that cannot be done.
vorlik_engine::Status write_picture(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// An axis-aligned box, empty until the first box is added.
struct Bounds {
    bool present = false;
    std::array<double, 3> min{}, max{};

    // Grows by the box's eight corners moved by the column-major matrix (the
    // last column the translation). A box whose minimum x exceeds its
    // maximum x is empty and adds nothing.
    void add_box(const std::array<float, 3>& boxMin, const std::array<float, 3>& boxMax,
                 const std::array<float, 16>& transform);
};

// A picture's first frame as these options draw it, for building what it
// draws with ahead (its camera left as it is).
vorlik_render::RenderView picture_view(const Options& options);

// The view framed on the scene's bounds for a width x height picture;
// "unknown view <view>" or "nothing to render".
vorlik_engine::Result<vorlik_render::camera::Camera> view_camera(const vorlik_render::Scene& scene,
                                                                 const std::string& view, std::uint32_t width,
                                                                 std::uint32_t height, double margin);

// One picture as PNG bytes: the Rendered mode as a still of the options'
// passes, every other mode as one frame drawn as the viewport draws it.
vorlik_engine::Result<std::vector<std::uint8_t>> render_png_with(const vorlik_render::Renderer& renderer,
                                                                 const vorlik_render::Scene& scene,
                                                                 const std::string& view, std::uint32_t width,
                                                                 std::uint32_t height, const Options& options);
// The same drawn on `target`, which pictures drawn one after another may
// share (made again when missing or of another size).
vorlik_engine::Result<std::vector<std::uint8_t>> render_png_with(const vorlik_render::Renderer& renderer,
                                                                 const vorlik_render::Scene& scene,
                                                                 const std::string& view, std::uint32_t width,
                                                                 std::uint32_t height, const Options& options,
                                                                 std::optional<vorlik_render::Target>& target);

// One PNG per view, named by view_file, in the folder (made when missing);
// the paths in view order. Files written before a failure stay.
vorlik_engine::Result<std::vector<std::filesystem::path>> render_files_with(
    const vorlik_render::Renderer& renderer, const vorlik_render::Scene& scene, const std::vector<std::string>& views,
    std::uint32_t width, std::uint32_t height, const Options& options, const std::filesystem::path& folder,
    const std::string& name);

// Refuses a turntable's frame folder that is a link: the frames and the
// sweep of old ones stay in the folder the caller named, never in one a
// planted link leads to. A missing folder or a real one is usable.
vorlik_engine::Status frame_folder_usable(const std::filesystem::path& frameFolder);

// A renderer and its scene of a picture, made on the thread that draws
// with them (the scene is let go first).
struct TurntableLane {
    vorlik_render::Renderer renderer;
    vorlik_render::Scene scene;
};

// A turn about the piece in the view: numbered PNG frames in the folder
// <stem>_turntable (never through a link there), then a GIF (video "gif",
// or "auto" without ffmpeg) or an MP4 (video "mp4" or "auto") beside it,
// any other video text giving the frames only. The paths: the video first
// when one was made, then the frames in order. With `lane`, a turn of 8
// frames or more also draws frames on the renderer and scene it makes, on
// a thread of its own, each frame with the next camera no lane has taken.
vorlik_engine::Result<std::vector<std::filesystem::path>> render_turntable(
    const vorlik_render::Renderer& renderer, const vorlik_render::Scene& scene, const std::string& view,
    std::uint32_t width, std::uint32_t height, std::uint32_t frames, std::uint32_t fps, const std::string& video,
    const Options& options, const std::filesystem::path& folder, const std::string& stem,
    const std::function<vorlik_engine::Result<TurntableLane>()>& lane = {});

// The scene of a built document, framed on its display batches.
vorlik_render::Scene doc_scene(const vorlik_render::Renderer& renderer, const vorlik_engine::Doc& document);

// The meshes a model's scene uploads (those of shown objects) by name,
// viewed where the model holds them, with all the scene asks of them
// worked out on all threads (Renderer::SourceMesh::learn); from the display
// list already taken (`objects`). Needs no renderer: made while one is
// being made, they leave the scene little more than the uploads. Good
// while the model does not change.
using MeshesAhead = std::map<std::string, vorlik_render::Renderer::SourceMesh>;
MeshesAhead meshes_ahead(const vorlik_engine::Model& model, const std::vector<vorlik_engine::SceneObject>& objects);

// The scene of an editable model as its display list shows it, reusing
// the previous scene's uploaded meshes, framed on what is drawn: the part
// meshes as placed, the polylines and the point objects. For the
// comparison, a model with anything beyond points and curves hides its
// points and curves (construction geometry).
vorlik_render::Scene model_scene_where(const vorlik_render::Renderer& renderer, const vorlik_engine::Model& model,
                                       std::optional<vorlik_render::Scene> previous, bool for_compare);
// The same with the model's display list already taken (`objects`, as
// `vorlik_engine::Model::display` gives it), and the meshes found in
// `ahead` (meshes_ahead of the same list) taken from there.
vorlik_render::Scene model_scene_where(const vorlik_render::Renderer& renderer, const vorlik_engine::Model& model,
                                       std::vector<vorlik_engine::SceneObject> objects,
                                       std::optional<vorlik_render::Scene> previous, bool for_compare,
                                       MeshesAhead* ahead = nullptr);

// Whether model_scene_where would draw anything of the model, from its
// display list already taken (`objects`): a visible part with triangles, a
// visible wire or point object. Needs no renderer.
bool model_draws_something(const vorlik_engine::Model& model, const std::vector<vorlik_engine::SceneObject>& objects);
// Whether any display batch of the document has triangles and instances.
bool doc_draws_something(const vorlik_engine::Doc& document);

// A plain shaded picture of the scene in a view, RGB, three bytes a pixel,
// rows from the top: what the picture comparison draws the model with.
using CompareRender = std::function<vorlik_engine::Result<std::vector<std::uint8_t>>(
    const std::string& view, std::uint32_t width, std::uint32_t height)>;
CompareRender render_for_compare(const vorlik_render::Renderer& renderer, const vorlik_render::Scene& scene);

}  // namespace vorlik::render
