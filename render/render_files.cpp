#include "render/render_files.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <tbb/parallel_for.h>

#include "kernel/base/file_output.h"
#include "render/frame.h"
#include "render/picture_names.h"
#include "render/still.h"
#include "render/still_gif.h"
#include "render/still_png.h"
#include "render/still_video.h"

namespace vorlik::render {
namespace {

using vorlik_engine::Error;
using vorlik_engine::Result;

// The fewest frames a turn draws on two lanes: a second renderer and
// scene cost about as much as a few frames.
constexpr std::size_t kFramesForTwoLanes = 8;

constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Encodes and writes a turntable's frames, and adds them to its GIF, in
// order on a thread of its own while the next frame is drawn. The first
// failure is kept and nothing after it is written, as when the frames are
// saved one after another; at most two frames wait.
class FrameSaver {
public:
    FrameSaver(std::uint32_t width, std::uint32_t height, vorlik_render::still::GifWriter* gif)
        : width_(width), height_(height), gif_(gif), worker_([this] { run(); }) {}
    FrameSaver(const FrameSaver&) = delete;
    FrameSaver& operator=(const FrameSaver&) = delete;
    ~FrameSaver() { finish(); }

    // Queues a frame; the first failure of an earlier frame, if any.
    vorlik_engine::Status put(std::vector<std::uint8_t> pixels, std::filesystem::path path) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.size() < 2 || failure_; });
        if (failure_) return *failure_;
        queue_.push_back({std::move(pixels), std::move(path)});
        changed_.notify_all();
        return {};
    }

    // The first failure so far, without waiting.
    vorlik_engine::Status failure() {
        std::lock_guard lock(mutex_);
        if (failure_) return *failure_;
        return {};
    }

    // Waits for every queued frame; the first failure.
    vorlik_engine::Status finish() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            changed_.notify_all();
        }
        if (worker_.joinable()) worker_.join();
        if (failure_) return *failure_;
        return {};
    }

private:
    struct Frame {
        std::vector<std::uint8_t> pixels;
        std::filesystem::path path;
    };

    void run() {
        for (;;) {
            Frame frame;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
                if (queue_.empty()) return;
                frame = std::move(queue_.front());
                queue_.pop_front();
                changed_.notify_all();
            }
            const vorlik_engine::Status saved = save(frame);
            if (!saved) {
                std::lock_guard lock(mutex_);
                failure_ = saved.error();
                queue_.clear();
                changed_.notify_all();
                return;
            }
        }
    }

    vorlik_engine::Status save(const Frame& frame) {
        auto png = vorlik_render::still::encode_png(frame.pixels, width_, height_);
        if (!png) return png.error();
        if (auto put = write_picture(frame.path, png.value()); !put) return put.error();
        if (gif_)
            if (auto added = gif_->add_frame(frame.pixels); !added) return added.error();
        return {};
    }

    std::uint32_t width_, height_;
    vorlik_render::still::GifWriter* gif_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Frame> queue_;
    bool closing_ = false;
    std::optional<Error> failure_;
    std::thread worker_;
};

vorlik_render::DisplayMode frameMode(DisplayMode mode) {
    switch (mode) {
        case DisplayMode::wireframe: return vorlik_render::DisplayMode::Wireframe;
        case DisplayMode::rendered: return vorlik_render::DisplayMode::Rendered;
        case DisplayMode::xray: return vorlik_render::DisplayMode::Xray;
        case DisplayMode::shaded: break;
    }
    return vorlik_render::DisplayMode::Shaded;
}

// One frame drawn as the viewport draws it, its pixels read back RGBA, on
// `target` (made again when missing or of another size).
Result<std::vector<std::uint8_t>> viewportPicture(const vorlik_render::Renderer& renderer,
                                                  const vorlik_render::Scene& scene,
                                                  const vorlik_render::camera::Camera& camera, std::uint32_t width,
                                                  std::uint32_t height, vorlik_render::DisplayMode mode,
                                                  float lineWidth, std::optional<vorlik_render::Target>& target) {
    // The target's sides are at least 1, as the renderer makes them.
    if (auto made = vorlik_render::still::ensure_target(renderer, std::max<std::uint32_t>(width, 1),
                                                        std::max<std::uint32_t>(height, 1), target);
        !made)
        return made.error();
    vorlik_render::RenderView view;
    view.camera = camera;
    view.mode = mode;
    view.line_width = lineWidth;
    if (auto drawn = renderer.render(scene, *target, view); !drawn) return drawn.error();
    return renderer.read_rgba(*target);
}

Result<std::vector<std::uint8_t>> viewportPicture(const vorlik_render::Renderer& renderer,
                                                  const vorlik_render::Scene& scene,
                                                  const vorlik_render::camera::Camera& camera, std::uint32_t width,
                                                  std::uint32_t height, vorlik_render::DisplayMode mode,
                                                  float lineWidth) {
    std::optional<vorlik_render::Target> target;
    return viewportPicture(renderer, scene, camera, width, height, mode, lineWidth, target);
}

// One picture's pixels (RGBA; opaque unless a rendered still's background
// is transparent), drawn on `target`, which the pictures of a list share.
Result<std::vector<std::uint8_t>> picturePixels(const vorlik_render::Renderer& renderer,
                                                const vorlik_render::Scene& scene, const std::string& view,
                                                std::uint32_t width, std::uint32_t height, const Options& options,
                                                std::optional<vorlik_render::Target>& target) {
    auto camera = view_camera(scene, view, width, height, options.margin);
    if (!camera) return camera.error();
    if (options.mode == DisplayMode::rendered) {
        Options still = options;
        still.width = width;
        still.height = height;
        return vorlik_render::still::render_still(renderer, scene, camera.value(), still, target);
    }
    auto drawn = viewportPicture(renderer, scene, camera.value(), width, height, frameMode(options.mode), 2, target);
    if (!drawn) return drawn.error();
    // Viewport pictures are opaque: the PNG keeps colour only.
    std::vector<std::uint8_t>& pixels = drawn.value();
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    return drawn;
}

}  // namespace

vorlik_render::RenderView picture_view(const Options& options) {
    vorlik_render::RenderView view;
    view.mode = frameMode(options.mode);
    if (view.mode == vorlik_render::DisplayMode::Rendered) view.look = vorlik_render::still::look_of(options);
    return view;
}

// Puts the PNG bytes on disk whole; "<path>: <reason>" when it cannot.
vorlik_engine::Status write_picture(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::string error;
    if (gw::writeFileReplacing(path.string(),
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error))
        return {};
    const std::string prefix = "cannot write " + path.string() + ": ";
    return Error{path.string() + ": " + (error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error)};
}

vorlik_engine::Status frame_folder_usable(const std::filesystem::path& frameFolder) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(frameFolder, ec)))
        return Error{frameFolder.string() +
                     ": it is a link; turntable frames are never written through a link (remove it or give another "
                     "output folder)"};
    return {};
}

void Bounds::add_box(const std::array<float, 3>& boxMin, const std::array<float, 3>& boxMax,
                     const std::array<float, 16>& m) {
    if (boxMin[0] > boxMax[0]) return;
    for (int corner = 0; corner < 8; ++corner) {
        const double x = (corner & 1) ? boxMax[0] : boxMin[0];
        const double y = (corner & 2) ? boxMax[1] : boxMin[1];
        const double z = (corner & 4) ? boxMax[2] : boxMin[2];
        std::array<double, 3> p;
        for (int r = 0; r < 3; ++r)
            p[r] = double(m[r]) * x + double(m[4 + r]) * y + double(m[8 + r]) * z + double(m[12 + r]);
        if (!present) {
            min = max = p;
            present = true;
            continue;
        }
        for (int r = 0; r < 3; ++r) min[r] = std::min(min[r], p[r]), max[r] = std::max(max[r], p[r]);
    }
}

Result<vorlik_render::camera::Camera> view_camera(const vorlik_render::Scene& scene, const std::string& view,
                                                  std::uint32_t width, std::uint32_t height, double margin) {
    auto camera = vorlik_render::camera::Camera::named(view);
    if (!camera) return Error{"unknown view " + view};
    if (!scene.bounds) return Error{"nothing to render"};
    camera->fit(scene.bounds->min, scene.bounds->max, double(width) / double(std::max<std::uint32_t>(height, 1)),
                margin);
    return *camera;
}

Result<std::vector<std::uint8_t>> render_png_with(const vorlik_render::Renderer& renderer,
                                                  const vorlik_render::Scene& scene, const std::string& view,
                                                  std::uint32_t width, std::uint32_t height, const Options& options,
                                                  std::optional<vorlik_render::Target>& target) {
    auto pixels = picturePixels(renderer, scene, view, width, height, options, target);
    if (!pixels) return pixels.error();
    return vorlik_render::still::encode_png(pixels.value(), width, height);
}

Result<std::vector<std::uint8_t>> render_png_with(const vorlik_render::Renderer& renderer,
                                                  const vorlik_render::Scene& scene, const std::string& view,
                                                  std::uint32_t width, std::uint32_t height, const Options& options) {
    std::optional<vorlik_render::Target> target;
    return render_png_with(renderer, scene, view, width, height, options, target);
}

Result<std::vector<std::filesystem::path>> render_files_with(const vorlik_render::Renderer& renderer,
                                                             const vorlik_render::Scene& scene,
                                                             const std::vector<std::string>& views,
                                                             std::uint32_t width, std::uint32_t height,
                                                             const Options& options,
                                                             const std::filesystem::path& folder,
                                                             const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error{folder.string() + ": " + ec.message()};
    std::vector<std::filesystem::path> written;
    // The views share one target, and each picture is encoded and written
    // while the next is drawn. Pictures are written in view order (a view
    // named twice rewrites its file in turn), and nothing after the first
    // failure is written.
    std::optional<vorlik_render::Target> target;
    std::optional<std::future<vorlik_engine::Status>> saving;
    const auto saved = [&]() -> vorlik_engine::Status {
        if (!saving) return {};
        vorlik_engine::Status st = saving->get();
        saving.reset();
        return st;
    };
    for (const std::string& v : views) {
        auto pixels = picturePixels(renderer, scene, v, width, height, options, target);
        if (auto before = saved(); !before) return before.error();
        if (!pixels) return pixels.error();
        const std::filesystem::path path = view_file(folder, name, v);
        saving = std::async(std::launch::async, [path, width, height, pixels = std::move(pixels.value())]() {
            auto png = vorlik_render::still::encode_png(pixels, width, height);
            if (!png) return vorlik_engine::Status{png.error()};
            return write_picture(path, png.value());
        });
        written.push_back(path);
    }
    if (auto last = saved(); !last) return last.error();
    return written;
}

Result<std::vector<std::filesystem::path>> render_turntable(
    const vorlik_render::Renderer& renderer, const vorlik_render::Scene& scene, const std::string& view,
    std::uint32_t width, std::uint32_t height, std::uint32_t frames, std::uint32_t fps, const std::string& video,
    const Options& options, const std::filesystem::path& folder, const std::string& stem,
    const std::function<Result<TurntableLane>()>& lane) {
    namespace still = vorlik_render::still;
    auto camera = view_camera(scene, view, width, height, options.margin);
    if (!camera) return camera.error();
    const std::filesystem::path frameFolder = folder / (stem + "_turntable");
    if (auto usable = frame_folder_usable(frameFolder); !usable) return usable.error();
    std::error_code ec;
    std::filesystem::create_directories(frameFolder, ec);
    if (ec) return Error{frameFolder.string() + ": " + ec.message()};
    // Made just now: a link put in its place meanwhile is refused as well.
    if (auto usable = frame_folder_usable(frameFolder); !usable) return usable.error();
    // The folder is reused: frames of an earlier, longer turn would
    // otherwise join this one's video.
    if (auto cleared = still::remove_old_frames(frameFolder, stem); !cleared) return cleared.error();
    Options settings = options;
    settings.width = width;
    settings.height = height;
    const bool gif = video == "gif" || (video == "auto" && !still::ffmpeg());
    // A GIF takes each frame as it is drawn, so a long turn never holds
    // every picture in memory.
    std::optional<still::GifWriter> gifWriter;
    const std::filesystem::path gifPath = folder / (stem + "_turntable.gif");
    if (gif) {
        auto opened = still::GifWriter::open(gifPath, width, height, fps);
        if (!opened) return opened.error();
        gifWriter.emplace(std::move(opened.value()));
    }
    std::vector<std::filesystem::path> written;
    const auto cameras = still::turntable_cameras(scene, camera.value(), frames, width, height, options.margin);
    {
        FrameSaver saver(width, height, gifWriter ? &*gifWriter : nullptr);
        // Frames go to the saver in order, whichever lane drew them; a
        // lane's frame waits here until the frames before it have gone.
        std::mutex order;
        std::map<std::size_t, std::vector<std::uint8_t>> early;
        std::size_t saved_frames = 0;
        std::optional<Error> failed;  // the first failure; no frame is drawn once it is known
        std::atomic<std::size_t> next_frame{0};
        const auto deliver = [&](std::size_t index, std::vector<std::uint8_t> pixels) {
            std::lock_guard lock(order);
            if (failed) return;
            early.emplace(index, std::move(pixels));
            for (auto it = early.find(saved_frames); it != early.end(); it = early.find(saved_frames)) {
                const std::filesystem::path path = still::frame_path(frameFolder, stem, saved_frames);
                if (auto queued = saver.put(std::move(it->second), path); !queued) {
                    failed = queued.error();
                    return;
                }
                early.erase(it);
                written.push_back(path);
                ++saved_frames;
            }
        };
        const auto fail_with = [&](const Error& error) {
            std::lock_guard lock(order);
            if (!failed) failed = error;
        };
        const auto stopped = [&] {
            if (auto saved = saver.failure(); !saved) fail_with(saved.error());
            std::lock_guard lock(order);
            return failed.has_value();
        };
        // A lane draws the next frame no lane has taken, reading each back
        // once its next is drawn, until the frames run out.
        const auto draw_frames = [&](const vorlik_render::Renderer& lane_renderer,
                                     const vorlik_render::Scene& lane_scene) {
            still::StillSequence sequence(lane_renderer, lane_scene, settings);
            std::optional<std::size_t> drawing;
            for (;;) {
                const std::size_t i = stopped() ? cameras.size() : next_frame.fetch_add(1);
                auto pixels = i < cameras.size() ? sequence.draw(cameras[i]) : sequence.finish();
                if (!pixels) {
                    fail_with(pixels.error());
                    return;
                }
                if (pixels.value() && drawing) deliver(*drawing, std::move(*pixels.value()));
                if (i >= cameras.size()) return;
                drawing = i;
            }
        };
        // A second lane, where one is offered, draws on a renderer and scene
        // of its own on its own thread: llvmpipe sets up each draw's
        // triangles on the thread that makes it, and waits within a frame
        // for passes that read the one before, so one lane leaves cores
        // idle. A lane that cannot be made leaves the frames to the first.
        std::thread second;
        if (lane && cameras.size() >= kFramesForTwoLanes)
            second = std::thread([&] {
                try {
                    auto made = lane();
                    if (made) draw_frames(made.value().renderer, made.value().scene);
                } catch (const std::exception& e) {
                    fail_with(Error{std::string("a frame could not be drawn: ") + e.what()});
                }
            });
        draw_frames(renderer, scene);
        if (second.joinable()) second.join();
        if (failed) {
            (void)saver.finish();
            return *failed;
        }
        if (auto saved = saver.finish(); !saved) return saved.error();
    }
    if (gifWriter) {
        if (auto closed = gifWriter->close(); !closed) return closed.error();
        written.insert(written.begin(), gifPath);
    } else if (video == "mp4" || video == "auto") {
        const std::filesystem::path mp4 = folder / (stem + "_turntable.mp4");
        if (auto encoded = still::encode_mp4(frameFolder, stem, fps, mp4); !encoded) return encoded.error();
        written.insert(written.begin(), mp4);
    }
    return written;
}

vorlik_render::Scene doc_scene(const vorlik_render::Renderer& renderer, const vorlik_engine::Doc& document) {
    vorlik_render::Scene scene = renderer.doc_scene(document);
    Bounds bounds;
    for (const vorlik_engine::Batch& batch : document.batches())
        for (const auto& transform : batch.instances) bounds.add_box(batch.mesh.min, batch.mesh.max, transform);
    // Framed on what is drawn only: a document whose batches came out
    // empty (blocks nested past what is expanded) has nothing to render,
    // rather than a blank picture framed on its objects' boxes.
    if (bounds.present)
        scene.bounds = vorlik_render::Box{bounds.min, bounds.max};
    else
        scene.bounds.reset();
    return scene;
}

vorlik_render::Scene model_scene_where(const vorlik_render::Renderer& renderer, const vorlik_engine::Model& model,
                                       std::optional<vorlik_render::Scene> previous, bool for_compare) {
    return model_scene_where(renderer, model, model.display(), std::move(previous), for_compare);
}

MeshesAhead meshes_ahead(const vorlik_engine::Model& model, const std::vector<vorlik_engine::SceneObject>& objects) {
    // As the scene takes them: a mesh is a stone's when any part of that
    // name is a gem, shown or not.
    std::set<std::string> stones, shown;
    for (const vorlik_engine::SceneObject& o : objects)
        for (const vorlik_engine::Part& part : o.parts) {
            if (part.kind == vorlik_engine::MaterialKind::Gem) stones.insert(part.name);
            if (!o.hidden) shown.insert(part.name);
        }
    // Looked up in turn (the model is not asked from several threads),
    // then learnt about on all.
    std::vector<std::pair<std::string, vorlik_render::Renderer::SourceMesh>> found;
    for (const std::string& name : shown)
        if (std::optional<vorlik_engine::MeshView> mesh = model.mesh_view(name))
            found.emplace_back(name, vorlik_render::Renderer::SourceMesh(*mesh));
    tbb::parallel_for(std::size_t(0), found.size(),
                      [&](std::size_t i) { found[i].second.learn(stones.count(found[i].first) > 0); });
    MeshesAhead out;
    for (auto& [name, mesh] : found) out.emplace(name, std::move(mesh));
    return out;
}

vorlik_render::Scene model_scene_where(const vorlik_render::Renderer& renderer, const vorlik_engine::Model& model,
                                       std::vector<vorlik_engine::SceneObject> objects,
                                       std::optional<vorlik_render::Scene> previous, bool for_compare,
                                       MeshesAhead* ahead) {
    if (for_compare) {
        const bool solid = std::any_of(objects.begin(), objects.end(),
                                       [](const vorlik_engine::SceneObject& o) { return !o.hidden && o.kind >= 2; });
        if (solid)
            for (vorlik_engine::SceneObject& o : objects)
                if (o.kind <= 1) o.hidden = true;
    }
    std::map<std::string, std::pair<std::array<float, 3>, std::array<float, 3>>> boxes;
    // The meshes are viewed where the model holds them: it does not change
    // while the scene is made.
    auto fetch = [&](const std::string& name) -> std::optional<vorlik_render::Renderer::SourceMesh> {
        if (ahead)
            if (auto known = ahead->find(name); known != ahead->end()) {
                vorlik_render::Renderer::SourceMesh mesh = std::move(known->second);
                ahead->erase(known);
                const vorlik_engine::MeshView view = mesh.view();
                boxes[name] = {view.min, view.max};
                return mesh;
            }
        std::optional<vorlik_engine::MeshView> mesh = model.mesh_view(name);
        if (!mesh) return std::nullopt;
        boxes[name] = {mesh->min, mesh->max};
        return vorlik_render::Renderer::SourceMesh(*mesh);
    };
    vorlik_render::Scene scene = renderer.update_scene(std::move(previous), objects, fetch);
    // A mesh the scene kept from the previous one has its box with it: the
    // model is asked only for meshes that are not on the GPU.
    for (const auto& [name, mesh] : scene.meshes) boxes.try_emplace(name, mesh.min, mesh.max);
    Bounds bounds;
    for (const vorlik_engine::SceneObject& o : objects) {
        if (o.hidden) continue;
        for (const vorlik_engine::Part& part : o.parts) {
            auto it = boxes.find(part.name);
            if (it == boxes.end()) {
                if (!fetch(part.name)) continue;
                it = boxes.find(part.name);
            }
            bounds.add_box(it->second.first, it->second.second, o.transform);
        }
        for (const auto& wire : o.wires)
            for (const auto& p : wire) bounds.add_box(p, p, kIdentity);
        if (o.kind == 0) {
            const std::array<float, 3> lo{float(o.bounds[0]), float(o.bounds[1]), float(o.bounds[2])};
            const std::array<float, 3> hi{float(o.bounds[3]), float(o.bounds[4]), float(o.bounds[5])};
            bounds.add_box(lo, hi, kIdentity);
        }
    }
    // Rows that draw nothing (a block instance with no mesh) do not frame
    // the view: with nothing drawn there is nothing to render.
    if (bounds.present)
        scene.bounds = vorlik_render::Box{bounds.min, bounds.max};
    else
        scene.bounds.reset();
    return scene;
}

bool model_draws_something(const vorlik_engine::Model& model, const std::vector<vorlik_engine::SceneObject>& objects) {
    for (const vorlik_engine::SceneObject& o : objects) {
        if (o.hidden) continue;
        if (o.kind == 0) return true;
        for (const auto& wire : o.wires)
            if (!wire.empty()) return true;
        for (const vorlik_engine::Part& part : o.parts)
            if (model.has_mesh(part.name)) return true;
    }
    return false;
}

bool doc_draws_something(const vorlik_engine::Doc& document) {
    // The box is all zeros when nothing is shown; any other box answers
    // without copying the batches.
    const std::array<double, 6> box = document.bbox();
    if (std::any_of(box.begin(), box.end(), [](double v) { return v != 0; })) return true;
    for (const vorlik_engine::Batch& batch : document.batches())
        if (!batch.instances.empty() && !batch.mesh.indices.empty()) return true;
    return false;
}

CompareRender render_for_compare(const vorlik_render::Renderer& renderer, const vorlik_render::Scene& scene) {
    return [&renderer, &scene](const std::string& view, std::uint32_t width,
                               std::uint32_t height) -> Result<std::vector<std::uint8_t>> {
        auto camera = view_camera(scene, view, width, height, 1.08);
        if (!camera) return camera.error();
        auto rgba =
            viewportPicture(renderer, scene, camera.value(), width, height, vorlik_render::DisplayMode::Shaded, 1);
        if (!rgba) return rgba.error();
        std::vector<std::uint8_t> rgb;
        rgb.reserve(rgba.value().size() / 4 * 3);
        for (std::size_t i = 0; i + 3 < rgba.value().size(); i += 4)
            rgb.insert(rgb.end(), rgba.value().begin() + std::ptrdiff_t(i), rgba.value().begin() + std::ptrdiff_t(i + 3));
        return rgb;
    };
}

}  // namespace vorlik::render
