#include "apps/vorlik/mcp_results.h"
#include "apps/vorlik/mcp_server.h"
#include "render/render_files.h"

namespace vorlik::mcp {

using json = nlohmann::json;

namespace {

// Whether the scene has anything to frame and draw.
bool drawable(const vorlik_render::Scene& scene) {
    return scene.bounds.has_value() && (!scene.batches.empty() || scene.curves || scene.edges || scene.points);
}

}  // namespace

std::vector<json> Server::images_with(const vorlik_render::Renderer& renderer, const vorlik_render::Scene& scene,
                                      const std::vector<std::string>& views, std::uint32_t width,
                                      const render::Options& options) {
    if (!drawable(scene)) return {text("(nothing to render)")};
    std::vector<json> items;
    const std::uint32_t height = static_cast<std::uint32_t>(std::uint64_t{width} * 3 / 4);
    for (const std::string& view : views) {
        auto png = render::render_png_with(renderer, scene, view, width, height, options);
        if (!png) {
            items.push_back(text(png.error().message));
            continue;
        }
        items.push_back(text("view: " + view));
        items.push_back(png_item(png.value()));
    }
    return items;
}

std::vector<json> Server::doc_images_with(const vorlik_engine::Doc& document, const std::vector<std::string>& views,
                                          std::uint32_t width, const render::Options& options) {
    auto made = renderer();
    if (!made) return {text("(rendering unavailable: " + made.error().message + ")")};
    const vorlik_render::Scene scene = render::doc_scene(*made.value(), document);
    return images_with(*made.value(), scene, views, width, options);
}

}  // namespace vorlik::mcp
