// The image_outline op: a picture traced into a region. The trace options
// are read from the op object itself (every tracing option works here, also
// those the reference does not list); only `path` and `at` go through the
// parameter reader.
#include <cstdlib>
#include <string>

#include "kernel/recipe/region_ops.h"
#include "kernel/regions/image_trace.h"

namespace gw {

namespace {

// Relative paths are from the recipe's folder; "~/" is the home folder, as
// a shell would read it, since nothing else would expand it.
bool resolvePicturePath(BuildCtx& ctx, std::string& path) {
    if (path.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') {
            ctx.error("'path' starts with '~/' but no home folder is known (HOME is not set); give the "
                      "full path of the image");
            return false;
        }
        path = std::string(home) + path.substr(1);
        return true;
    }
    const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '~');
    const bool drive = path.size() >= 2 && path[1] == ':';
    if (!path.empty() && !absolute && !drive && !ctx.baseDir.empty()) path = ctx.baseDir + "/" + path;
    return true;
}

}  // namespace

bool opImageOutline(BuildCtx& ctx, Params& params, Entity& entity) {
    nlohmann::json op = params.op != nullptr ? *params.op : nlohmann::json::object();
    std::string path = params.str("path", "");
    if (!params.ok || !resolvePicturePath(ctx, path)) return false;
    if (!path.empty() && op.is_object()) op["path"] = path;

    ImageTraceOptions options;
    if (const std::string message = imageTraceOptions(op, options); !message.empty()) {
        ctx.error(message);
        return false;
    }
    ImageTraceResult traced = traceImage(options);
    if (!traced.error.empty()) {
        ctx.error(traced.error);
        return false;
    }
    for (const std::string& warning : traced.warnings) ctx.warn(warning);
    nlohmann::json summary = traced.summary();
    summary["op"] = ctx.currentOp;
    ctx.log.push_back(std::move(summary));

    entity.kind = "region";
    const Point2 at = params.point("at");
    double minX, minY, maxX, maxY;
    traced.region.bounds(minX, minY, maxX, maxY);
    entity.region = transformed(traced.region, at.x - (minX + maxX) / 2, at.y - (minY + maxY) / 2, 0, 1, 1,
                                false);
    return true;
}

}  // namespace gw
