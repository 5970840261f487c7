#include "apps/vorlik/render_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "apps/vorlik/cli.h"
#include "apps/vorlik/doc_commands.h"
#include "apps/vorlik/ops_views.h"
#include "apps/vorlik/picture_commands.h"
#include "kernel/base/freed_memory.h"
#include "render/camera.h"
#include "render/render_files.h"

namespace vorlik {

namespace {

// A .3dm is drawn as the editable model shows it; the document's batches
// serve when the model cannot open it or shows nothing; without a document
// at hand it is loaded from `path` then.
vorlik_render::Scene scene_of(const vorlik_render::Renderer& renderer, const std::optional<vorlik_engine::Model>& model,
                              std::vector<vorlik_engine::SceneObject> shown, const vorlik_engine::Doc* document,
                              const std::filesystem::path& path, bool for_compare,
                              render::MeshesAhead* ahead = nullptr) {
    if (model) {
        vorlik_render::Scene scene =
            render::model_scene_where(renderer, *model, std::move(shown), std::nullopt, for_compare, ahead);
        if (scene.bounds && scene.object_count > 0) return scene;
    }
    if (document) return render::doc_scene(renderer, *document);
    return render::doc_scene(renderer, load_or_fail(path).doc);
}

}  // namespace

vorlik_engine::Result<render::Options> render_options(const Args& args) {
    return render::Options::from_args(render::DisplayMode::rendered,
                                      [&args](std::string_view key) { return args.opt(key); });
}

vorlik_engine::Result<TurntableRequest> turntable_request(const Args& args, const std::string& frames) {
    const auto count = whole_number(frames);
    if (!count) return vorlik_engine::Error{"bad frame count " + frames};
    TurntableRequest t;
    t.frames = std::clamp<std::uint32_t>(*count, 1, 1440);
    t.fps = whole_number(args.opt("fps")).value_or(24);
    // Without --views the piece turns about a raised three-quarter view;
    // with them, about the first one (iso when the list is empty).
    t.view = "az:30,el:25";
    if (const auto views = args.opt("views")) {
        const auto list = vorlik_render::camera::view_list(*views);
        t.view = list.empty() ? "iso" : list.front();
    }
    t.video = args.opt("video").value_or("auto");
    return t;
}

namespace {

// What a render draws from: the editable model of a .3dm, and the loaded
// document where the model cannot show the file (or the input is a recipe).
struct RenderInput {
    std::optional<vorlik_engine::Model> model;
    std::vector<vorlik_engine::SceneObject> shown;  // the model's display list, taken once
    std::optional<Loaded> loaded;
};

// The input read once: a .3dm opens as the editable model, to be looked at
// (the meshes of objects no picture draws are left undecoded), and the
// document is read as well only when that model draws nothing. A file the
// model cannot read fails with the reader's message, as loading it would;
// any other failure is left to loading, so every message stays the one
// loading gives.
vorlik_engine::Result<RenderInput> read_render_input(const std::filesystem::path& input) {
    RenderInput read;
    if (commands::same_ascii_case(input.extension().string(), ".3dm")) {
        auto model = vorlik_engine::Model::open_to_view(input);
        if (!model) {
            const std::string& message = model.error().message;
            if (message == "could not read .3dm file: " + input.string()) return vorlik_engine::Error{message};
        } else {
            read.model = std::move(model).value();
            read.shown = read.model->display();
            if (render::model_draws_something(*read.model, read.shown)) return read;
        }
    }
    auto loaded = load(input);
    if (!loaded) return loaded.error();
    read.loaded = std::move(loaded).value();
    return read;
}

RenderInput read_render_input_or_fail(const std::filesystem::path& input) {
    auto read = read_render_input(input);
    if (!read) fail(read.error().message);
    return std::move(read).value();
}

// Sets up the task scheduler and has each of its threads take a task, so
// that they are all running when this returns: setting the scheduler up
// opens libraries of its own, and its threads are started as work first
// comes. Waits a few milliseconds at most for threads that do not come (a
// busy machine, or fewer threads allowed).
void start_task_threads() {
    const int lanes = tbb::this_task_arena::max_concurrency();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    std::atomic<int> running{0};
    tbb::parallel_for(
        0, lanes,
        [&](int) {
            running.fetch_add(1);
            while (running.load() < lanes && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        },
        tbb::simple_partitioner());
}

// The renderer made on a helper thread while the caller reads its input:
// loading the driver and the cached programs (those of the pictures' mode
// only) and studio takes about as long as reading a large file. It hands
// the context over before it ends. A refusal before the renderer is taken
// does not wait for it: the process ends at once, with the thread still
// loading the driver.
//
// The task threads are started first (start_task_threads): while a library
// is being loaded, the C library's loader holds locks that starting a thread
// and opening another library wait for, so the reading's first parallel
// loop would otherwise stand still until the driver is in.
class RendererStart {
public:
    explicit RendererStart(const vorlik_render::RenderView& first) {
        start_task_threads();
        thread_ = std::thread([this, first] {
            auto made = vorlik_render::Renderer::headless();
            if (made)
                if (auto ready = made.value().prepare(first); !ready) made = ready.error();
            if (made) made.value().device().release_current();
            made_.emplace(std::move(made));
        });
    }
    RendererStart(const RendererStart&) = delete;
    RendererStart& operator=(const RendererStart&) = delete;
    ~RendererStart() {
        if (thread_.joinable()) thread_.join();
    }

    vorlik_engine::Result<vorlik_render::Renderer> take() {
        thread_.join();
        return std::move(*made_);
    }

    // As fail, but without running the exit handlers and destructors that
    // the driver's loading thread may still be using.
    [[noreturn]] void refuse(std::string_view message) {
        std::fflush(stdout);
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        std::quick_exit(1);
    }

private:
    std::optional<vorlik_engine::Result<vorlik_render::Renderer>> made_;
    std::thread thread_;
};

}  // namespace

bool render_wants_huge_pages(const Args& args) {
    const auto options = render_options(args);
    return options && options.value().mode == render::DisplayMode::rendered;
}

int run_render(const Args& args) {
    // Where the process was not started again for huge pages: the drawing's
    // bins and vertex outputs, a few hundred megabytes for a large model,
    // come from the main heap (a no-op after a restart).
    gw::adviseHeapHugePages(std::size_t{384} << 20);
    const std::filesystem::path input = args.positional.at(0);
    // Bad options are reported after the input is read, as ever; here they
    // only pick the programs loaded ahead.
    auto options = render_options(args);
    RendererStart start(render::picture_view(options ? options.value() : render::Options{}));
    auto reading = read_render_input(input);
    if (!reading) start.refuse(reading.error().message);
    RenderInput& read = reading.value();
    const std::vector<std::string> views = vorlik_render::camera::view_list(args.opt("views").value_or("top,front,iso"));
    const auto [width, height] = render::parse_size(args.opt("size"));
    const std::filesystem::path folder = args.opt("out").value_or(".");
    if (!options) start.refuse(options.error().message);
    // A frame folder that is a link is refused before the slow work.
    if (args.opt("turntable"))
        if (auto usable = render::frame_folder_usable(folder / (stem(input) + "_turntable")); !usable)
            start.refuse("render failed: " + usable.error().message);
    // A file whose objects all come out empty (blocks nested deeper than
    // they are expanded) is refused rather than giving blank pictures.
    if (read.loaded && !render::doc_draws_something(read.loaded->doc))
        start.refuse("render failed: nothing to render");
    // What the scene asks of the model's meshes is worked out while the
    // renderer is still being made.
    render::MeshesAhead ahead = read.model ? render::meshes_ahead(*read.model, read.shown) : render::MeshesAhead{};
    auto renderer = start.take();
    if (!renderer) fail("render failed: " + renderer.error().message);
    // A turntable may draw on a second renderer with a scene of its own.
    std::vector<vorlik_engine::SceneObject> shown_again;
    if (args.opt("turntable") && read.model) shown_again = read.shown;
    const vorlik_render::Scene scene = scene_of(renderer.value(), read.model, std::move(read.shown),
                                                read.loaded ? &read.loaded->doc : nullptr, input, false, &ahead);
    vorlik_engine::Result<std::vector<std::filesystem::path>> written = std::vector<std::filesystem::path>{};
    if (const auto frames = args.opt("turntable")) {
        const auto turn = turntable_request(args, *frames);
        if (!turn) fail(turn.error().message);
        const TurntableRequest& t = turn.value();
        // Made once the first scene no longer asks the model.
        std::function<vorlik_engine::Result<render::TurntableLane>()> second_lane;
        if (read.model && scene.bounds && scene.object_count > 0 && std::thread::hardware_concurrency() >= 4)
            second_lane = [&]() -> vorlik_engine::Result<render::TurntableLane> {
                auto made = vorlik_render::Renderer::headless();
                if (!made) return made.error();
                if (auto ready = made.value().prepare(render::picture_view(options.value())); !ready)
                    return ready.error();
                vorlik_render::Scene own =
                    render::model_scene_where(made.value(), *read.model, shown_again, std::nullopt, false, nullptr);
                return render::TurntableLane{std::move(made.value()), std::move(own)};
            };
        written = render::render_turntable(renderer.value(), scene, t.view, width, height, t.frames, t.fps, t.video,
                                           options.value(), folder, stem(input), second_lane);
    } else {
        written = render::render_files_with(renderer.value(), scene, views, width, height, options.value(), folder,
                                            stem(input));
    }
    if (!written) fail("render failed: " + written.error().message);
    for (const std::filesystem::path& path : written.value()) std::printf("%s\n", path.string().c_str());
    // The renderer, the scene on the GPU and the model are left to the
    // system: taking them down only delays the exit.
    return finish(0);
}

int run_compare(const Args& args) {
    return compare_reading(args, [](const std::filesystem::path& input) {
        auto read = std::make_shared<const RenderInput>(read_render_input_or_fail(input));
        return [input, read]() -> vorlik_engine::Result<vorlik_render::compare::RenderCallback> {
            auto renderer = vorlik_render::Renderer::headless();
            if (!renderer) return renderer.error();
            // The callback outlives this call: it owns the renderer and scene.
            struct Drawing {
                vorlik_render::Renderer renderer;
                vorlik_render::Scene scene;
            };
            auto drawing = std::make_shared<Drawing>(Drawing{std::move(renderer.value()), {}});
            drawing->scene = scene_of(drawing->renderer, read->model, read->shown, read->loaded ? &read->loaded->doc : nullptr,
                                      input, true);
            return vorlik_render::compare::RenderCallback(
                [drawing](const std::string& view, std::uint32_t width, std::uint32_t height) {
                    return render::render_for_compare(drawing->renderer, drawing->scene)(view, width, height);
                });
        };
    });
}

}  // namespace vorlik
