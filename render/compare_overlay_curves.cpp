// The overlay's front: reading the tool's arguments and asking the model for
// its curves in one straight-on view.
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/model.h"
#include "render/compare_args.h"
#include "render/compare_overlay.h"

namespace vorlik_render::compare {

using vorlik_engine::Error;
using nlohmann::json;

namespace {

using Vec = std::array<double, 3>;

// A point's picture coordinates are its dot products with u and v, so its depth along the line of
// sight drops out and the drawing has no perspective.
struct ViewBasis {
    const char* name;
    Vec u, v;  // the model directions to the picture's right and up
};

// Opposite views share one axis and flip the other, so they come out mirrored. The model point (2,
// 3, 5) lands at (2, 3) in top, (2, -3) in bottom, (2, 5) in front, (-2, 5) in back, (-3, 5) in
// left and (3, 5) in right.
constexpr std::array<ViewBasis, 6> kViews{{
    {"top", {1, 0, 0}, {0, 1, 0}},
    {"bottom", {1, 0, 0}, {0, -1, 0}},
    {"front", {1, 0, 0}, {0, 0, 1}},
    {"back", {-1, 0, 0}, {0, 0, 1}},
    {"left", {0, -1, 0}, {0, 0, 1}},
    {"right", {0, 1, 0}, {0, 0, 1}},
}};

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A point of a "curve_points" reply: an array whose first three elements
// are finite numbers.
std::optional<Vec> modelPoint(const json& p) {
    if (!p.is_array() || p.size() < 3) return std::nullopt;
    Vec out{};
    for (std::size_t k = 0; k < 3; ++k) {
        if (!p[k].is_number()) return std::nullopt;
        out[k] = p[k].get<double>();
        // Even an infinite depth must be refused: dot() multiplies it by 0, which gives NaN and
        // would spoil both picture coordinates.
        if (!std::isfinite(out[k])) return std::nullopt;
    }
    return out;
}

// Asks the model for its object list and keeps the ids of the curves on show, in the reply's
// order. A reply without an "objects" array gives an empty list, which overlay_curves reports as
// having no curves to draw.
std::vector<std::string> shownCurves(const ModelCommand& model) {
    std::vector<std::string> ids;
    const json reply = model(json{{"command", "list"}});
    const json* objects = args::member(reply, "objects");
    if (!objects || !objects->is_array()) return ids;
    for (const json& o : *objects) {
        const json* id = args::member(o, "id");
        const json* type = args::member(o, "type");
        const json* hidden = args::member(o, "hidden");
        if (!id || !id->is_string() || !type || *type != "curve") continue;
        // Only a literal true hides a curve; an object without the flag counts as shown.
        if (hidden && *hidden == true) continue;
        ids.push_back(id->get<std::string>());
    }
    return ids;
}

// A rectangle's side or corner: a whole number that fits 32 bits.
std::optional<uint32_t> rectNumber(const json& v) {
    const auto n = args::whole_number(&v);
    // The range is checked before the cast, since 4294967296 would otherwise wrap round to 0.
    if (!n || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return uint32_t(*n);
}

// The returned command holds a reference to the model, so it must not outlive it. The callers here
// use it within one call.
ModelCommand bound(vorlik_engine::Model& model) {
    return [&model](const json& command) { return model.command(command); };
}

}  // namespace

vorlik_engine::Result<std::vector<OverlayCurve>> overlay_curves(const ModelCommand& model, const std::string& view,
                                                                const json& ids) {
    const ViewBasis* basis = nullptr;
    for (const ViewBasis& b : kViews)
        if (view == b.name) basis = &b;
    if (!basis)
        return Error{"view " + view +
                     ": picture_overlay draws straight-on views (top, front, right, back, left, bottom)"};

    std::vector<std::string> wanted;
    // An array is taken at its word: entries that are not strings are skipped, a repeated id is
    // fetched again, and an empty array ends in the error below instead of falling back to the
    // shown curves.
    if (ids.is_array()) {
        for (const json& id : ids)
            if (id.is_string()) wanted.push_back(id.get<std::string>());
    } else {
        wanted = shownCurves(model);
    }
    if (wanted.empty())
        return Error{
            "no curves to draw: draw the centre lines (curve_through, line, arc), and stroke them without a "
            "thickness for their outlines"};

    std::vector<OverlayCurve> curves;
    for (const std::string& id : wanted) {
        const json reply = model(json{{"command", "curve_points"}, {"id", id}, {"spacing", 0.05}});
        const json* ok = args::member(reply, "ok");
        // One curve without a true "ok" fails the whole call, so an overlay is not drawn with a
        // requested curve silently absent.
        if (!ok || *ok != true) {
            const json* error = args::member(reply, "error");
            return Error{"curve " + id + ": " + (error && error->is_string() ? error->get<std::string>() : "no points")};
        }
        OverlayCurve curve;
        // Points that modelPoint refuses are left out, which makes the points on either side of
        // them neighbours in the curve.
        if (const json* points = args::member(reply, "points"); points && points->is_array())
            for (const json& p : *points)
                if (const auto q = modelPoint(p)) curve.points.push_back({dot(*q, basis->u), dot(*q, basis->v)});
        const json* closed = args::member(reply, "closed");
        // Anything but a true "closed" leaves the curve open, and it is then treated as a centre
        // line and not as an outline.
        curve.closed = closed && *closed == true;
        curves.push_back(std::move(curve));
    }
    return curves;
}

vorlik_engine::Result<std::vector<OverlayCurve>> overlay_curves(vorlik_engine::Model& model, const std::string& view,
                                                                const json& ids) {
    return overlay_curves(bound(model), view, ids);
}

// Checks the arguments first and sends the model its commands only once they have passed, then
// hands curves and options to overlay(). The first problem found is the one returned.
vorlik_engine::Result<Comparison> overlay_json(const ModelCommand& model, const json& a) {
    const json* reference = args::member(a, "reference");
    if (!reference || !reference->is_string()) return Error{"reference required (the path of a picture)"};

    const json* scale = args::member(a, "mm_per_px");
    const json* origin = args::member(a, "origin");
    if (!scale || !scale->is_number() || !origin || !origin->is_array())
        return Error{
            "mm_per_px and origin [x, y] required: the picture's scale and where the model's origin is in it "
            "(picture_measure)"};
    if (origin->size() != 2) return Error{"origin is [x, y] in the picture's pixels"};

    OverlayOptions o;
    o.mm_per_px = scale->get<double>();
    auto coordinate = [](const json& v) { return v.is_number() ? v.get<double>() : 0.0; };
    o.origin_x = coordinate((*origin)[0]);
    o.origin_y = coordinate((*origin)[1]);

    if (const json* crop = args::member(a, "crop"); crop && !crop->is_null()) {
        // Entries that rectNumber refuses are not stored, so the count shows them up: [10, 20,
        // 5000000000, 100] leaves three numbers and is an error.
        std::vector<uint32_t> n;
        if (crop->is_array())
            for (const json& e : *crop)
                if (const auto v = rectNumber(e)) n.push_back(*v);
        if (!crop->is_array() || n.size() != 4) return Error{"crop is [x, y, width, height] in the picture's pixels"};
        o.crop = Rect{n[0], n[1], n[2], n[3]};
    }
    // Capped before narrowing to 8 bits: 300 becomes 255, where a bare cast would give 44.
    if (const auto t = args::whole_number(args::member(a, "threshold")))
        o.threshold = uint8_t(std::min<uint64_t>(*t, 255));
    const json* background = args::member(a, "background");
    auto kind = grid_option(background && background->is_string() ? std::optional(background->get<std::string>())
                                                                   : std::nullopt);
    if (!kind) return kind.error();
    o.background = kind.value();
    o.fill_thin = args::number_at(a, "fill_thin");
    auto ignore = ignore_option(args::member(a, "ignore"));
    if (!ignore) return ignore.error();
    o.ignore = std::move(ignore.value());

    const json* view = args::member(a, "view");
    const json* ids = args::member(a, "ids");
    // Without a view the curves are seen from the top. Missing ids become a null value, which is
    // not an array and so selects the shown curves.
    auto curves = overlay_curves(model, view && view->is_string() ? view->get<std::string>() : "top",
                                 ids ? *ids : json());
    if (!curves) return curves.error();
    return overlay(reference->get<std::string>(), o, curves.value());
}

vorlik_engine::Result<Comparison> overlay_json(vorlik_engine::Model& model, const json& arguments) {
    return overlay_json(bound(model), arguments);
}

}  // namespace vorlik_render::compare
