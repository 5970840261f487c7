/*
 * Turns models and documents into reply content, a JSON list mixing text items and PNG items. The
 * session tools lend the session's kept scene to the scene builder, draw from the scene it returns
 * and store that one back for the next call. Arguments are checked before the scene is taken, so a
 * refused call leaves the session's scene in place. Failures reported by the renderer, the drawing
 * or the comparison come back as text items or error results. The overlay tool differs: it works
 * from the session's model and touches no kept scene.
 */
#include "apps/vorlik/mcp_results.h"
#include "apps/vorlik/mcp_server.h"
#include "apps/vorlik/cli.h"
#include "apps/vorlik/doc_commands.h"
#include "apps/vorlik/mcp_args.h"
#include "render/compare_cutout.h"
#include "render/compare_overlay.h"
#include "render/compare_silhouette.h"
#include "render/render_files.h"

#include <optional>

namespace vorlik::mcp {

using json = nlohmann::json;

namespace {

// Pixels one render of the session's model may draw over all its views:
// eight views of 2048 x 1536.
constexpr std::uint64_t kMostRenderPixels = 8ull * 2048 * 1536;

// Whether the scene has anything to frame and draw.
bool drawable(const vorlik_render::Scene& scene) {
    // Bounds alone are not enough: a scene with bounds but no batches, curves, edges or points is
    // refused, and so is one with content but no bounds to frame.
    return scene.bounds.has_value() && (!scene.batches.empty() || scene.curves || scene.edges || scene.points);
}

}  // namespace

// A drawn view adds two items, its label and then its picture; a failed view adds its error
// message alone and the loop goes on. The list can therefore hold pictures for some views and
// messages for others.
std::vector<json> Server::images_with(const vorlik_render::Renderer& renderer, const vorlik_render::Scene& scene,
                                      const std::vector<std::string>& views, std::uint32_t width,
                                      const render::Options& options) {
    if (!drawable(scene)) return {text("(nothing to render)")};
    std::vector<json> items;
    // The product is taken in 64 bits so a large width cannot wrap before the division. A width of
    // 1000 gives 750, and 1001 gives 750 too, as the division drops the fraction.
    const std::uint32_t height = static_cast<std::uint32_t>(std::uint64_t{width} * 3 / 4);
    std::optional<vorlik_render::Target> target;  // the views' pictures share one
    for (const std::string& view : views) {
        auto png = render::render_png_with(renderer, scene, view, width, height, options, target);
        if (!png) {
            items.push_back(text(png.error().message));
            continue;
        }
        items.push_back(text("view: " + view));
        items.push_back(png_item(png.value()));
    }
    return items;
}

// The scene is built for this call and dropped at its end; no session is read or changed.
std::vector<json> Server::doc_images_with(const vorlik_engine::Doc& document, const std::vector<std::string>& views,
                                          std::uint32_t width, const render::Options& options) {
    auto made = renderer();
    if (!made) return {text("(rendering unavailable: " + made.error().message + ")")};
    const vorlik_render::Scene scene = render::doc_scene(*made.value(), document);
    return images_with(*made.value(), scene, views, width, options);
}

namespace {

// Lets model_render tell a reply with at least one picture from one made up of messages.
bool has_image(const json& content) {
    for (const json& item : content)
        if (item.is_object() && item.value("type", "") == "image") return true;
    return false;
}

// The pointer leads into `arguments`, so it is good only while that value lives unchanged. A
// member that is present but null gives a non-null pointer, so callers still have to test its
// type.
const json* member(const json& arguments, const char* key) {
    if (!arguments.is_object()) return nullptr;
    auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &*found;
}

// An integer of 0 or more.
std::optional<std::uint64_t> whole(const json& v) {
    // The unsigned test comes first because is_number_integer is also true of unsigned numbers,
    // and one above the signed 64-bit range would read as negative below. A float such as 3.0
    // gives nothing.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

// Also serves the model tools that accept `views`, which append these items to their own reply.
// Problems are reported as text items, so the caller has to look for an image item to know whether
// anything was drawn.
std::vector<json> Server::model_images(const std::string& id, const json& arguments) {
    const auto mode_text = str_arg(arguments, "mode");
    auto mode = render::parse_mode(mode_text ? std::optional<std::string>(std::string(*mode_text)) : std::nullopt);
    if (!mode) return {text(mode.error().message)};
    const std::vector<std::string> names = views(arguments, {"iso", "top", "front"});
    const std::uint32_t width = image_width(arguments);
    // The same formula as in images_with, so the pixels counted here are the pixels drawn, and
    // written files match the size of the pictures sent.
    const std::uint32_t height = static_cast<std::uint32_t>(std::uint64_t{width} * 3 / 4);
    // Each view is drawn and sent whole: the pixels of all of them together
    // are bounded, or a long list of large views runs for minutes.
    const std::uint64_t pixels = std::uint64_t{names.size()} * width * height;
    // A request equal to the limit passes: eight views of width 2048 are 8 x 2048 x 1536 =
    // 25165824 pixels. A ninth view makes 28311552 and is refused.
    if (pixels > kMostRenderPixels)
        return {text("'views' and 'image_size' ask for " + std::to_string(pixels) + " pixels, more than " +
                     std::to_string(kMostRenderPixels) + ": give fewer views or a smaller image_size")};
    // Asked for before the session's scene is moved out, so a missing renderer does not cost the
    // session its scene.
    auto made = renderer();
    if (!made) return {text("(rendering unavailable: " + made.error().message + ")")};
    const vorlik_render::Renderer& drawer = *made.value();
    Session& session = sessions_[id];
    std::optional<vorlik_render::Scene> previous = std::move(session.scene);
    // Moving from an optional leaves it engaged with a moved-from scene. The reset empties it, so
    // the session holds no half-valid scene if an exception leaves this function before the new
    // one is stored.
    session.scene.reset();
    vorlik_render::Scene scene = render::model_scene_where(drawer, session.model, std::move(previous), false);
    render::Options options;
    options.mode = mode.value();
    std::vector<json> content = images_with(drawer, scene, names, width, options);
    // An undrawable scene is skipped here, as images_with has already answered with its "(nothing
    // to render)" text.
    if (auto folder = str_arg(arguments, "out_dir"); folder && drawable(scene)) {
        const auto given = str_arg(arguments, "name");
        // The name becomes part of a file name: never a way out of the folder.
        const std::string stem = given ? safe_file_part(*given) : std::string("model");
        // The files are a separate rendering with the same views, size and options. If it fails,
        // its message is added after the pictures, which are still sent.
        auto wrote = render::render_files_with(drawer, scene, names, width, height, options,
                                               std::filesystem::path(std::string(*folder)), stem);
        if (wrote) {
            std::string list;
            for (const auto& path : wrote.value()) list += (list.empty() ? "" : ", ") + path.string();
            content.push_back(text("wrote " + list));
        } else {
            content.push_back(text(wrote.error().message));
        }
    }
    // Stored whatever became of the single views or the files, since the scene itself was built.
    sessions_[id].scene = std::move(scene);
    return content;
}

// The reply is an error only when it holds no picture at all: with three views of which one fails,
// isError stays false and the failure shows as text.
json Server::model_render(const std::string& id, const json& arguments) {
    json content = json::array();
    for (json& item : model_images(id, arguments)) content.push_back(std::move(item));
    const bool images = has_image(content);
    return json{{"content", std::move(content)}, {"isError", !images}};
}

// The options are read and checked first, each bad one returning at once; the renderer and the
// session's scene come after them.
json Server::model_compare(const std::string& id, const json& arguments) {
    namespace cmp = vorlik_render::compare;
    const auto reference = str_arg(arguments, "reference");
    if (!reference) return error_result("reference required (the path of a picture)");
    cmp::CompareOptions options;
    if (const json* crop = member(arguments, "crop"); crop && !crop->is_null()) {
        std::vector<std::uint32_t> kept;
        if (crop->is_array())
            for (const json& v : *crop)
                if (auto n = whole(v)) kept.push_back(static_cast<std::uint32_t>(*n));
        // Entries that are not whole numbers were left out above, so [10, -5, 100, 80] keeps three
        // values and is refused here.
        if (!crop->is_array() || kept.size() != 4)
            return error_result("crop is [x, y, width, height] in the picture's pixels");
        options.crop = cmp::Rect{kept[0], kept[1], kept[2], kept[3]};
    }
    if (auto view = str_arg(arguments, "view")) options.view = std::string(*view);
    // Limited to 255 before the narrowing: 300 becomes 255, where a bare cast to 8 bits would give
    // 44. A value that is not a whole number leaves the default.
    if (const json* threshold = member(arguments, "threshold"))
        if (auto n = whole(*threshold)) options.threshold = static_cast<std::uint8_t>(std::min<std::uint64_t>(*n, 255));
    const auto background_text = str_arg(arguments, "background");
    auto background =
        cmp::grid_option(background_text ? std::optional<std::string>(std::string(*background_text)) : std::nullopt);
    if (!background) return error_result(background.error().message);
    options.background = background.value();
    if (const json* fill = member(arguments, "fill_thin"); fill && fill->is_number()) options.fill_thin = fill->get<double>();
    auto ignore = cmp::ignore_option(member(arguments, "ignore"));
    if (!ignore) return error_result(ignore.error().message);
    options.ignore = ignore.value();
    // A scale is accepted only together with an origin of two entries. An entry that is not a
    // number counts as 0, so [120, null] puts the origin at (120, 0).
    if (const json* scale = member(arguments, "mm_per_px"); scale && scale->is_number()) {
        const json* origin = member(arguments, "origin");
        if (!origin || !origin->is_array() || origin->size() != 2)
            return error_result("mm_per_px needs origin [x, y]: where the model's origin is in the picture (pixels)");
        options.mm_per_px = scale->get<double>();
        options.origin_x = (*origin)[0].is_number() ? (*origin)[0].get<double>() : 0.0;
        options.origin_y = (*origin)[1].is_number() ? (*origin)[1].get<double>() : 0.0;
    }
    auto made = renderer();
    if (!made) return error_result("rendering unavailable: " + made.error().message);
    const vorlik_render::Renderer& drawer = *made.value();
    Session& session = sessions_[id];
    std::optional<vorlik_render::Scene> previous = std::move(session.scene);
    session.scene.reset();
    vorlik_render::Scene scene = render::model_scene_where(drawer, session.model, std::move(previous), true);
    auto compared = cmp::compare_view(std::string(*reference), options, render::render_for_compare(drawer, scene));
    // Put back after the comparison, which draws from this scene, and before the error check, so a
    // failed comparison keeps the scene as well.
    sessions_[id].scene = std::move(scene);
    if (!compared) return error_result(compared.error().message);
    return plain_result(json::array(
        {text(pretty(compared.value().result)),
         text("reference | model over its outline | differences (red: model only, blue: reference only, grey: both)"),
         png_item(compared.value().png)}));
}

json Server::picture_overlay(const std::string& id, const json& arguments) {
    auto drawn = vorlik_render::compare::overlay_json(sessions_[id].model, arguments);
    if (!drawn) return error_result(drawn.error().message);
    return plain_result(json::array({text(pretty(drawn.value().result)),
                                     text("the picture faded; centre lines red, outlines dark blue; red tint: outline "
                                          "over background, blue: picture not covered"),
                                     png_item(drawn.value().png)}));
}

}  // namespace vorlik::mcp
