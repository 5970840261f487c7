/*
 * Cuts a piece out of a picture and reports its sizes in millimetres as JSON. measure_json turns
 * loose arguments into MeasureOptions and hands them to measure, which loads the picture, takes
 * the crop, builds the mask, finds the piece's box, settles on one scale and then samples rows and
 * columns through lineJson. The mask and box are in cropped pixels, and the crop's corner is added
 * back only for the reported box. The first problem met ends the work and comes back as an Error.
 */
#include "render/compare_measure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/image.h"
#include "render/compare_args.h"

namespace vorlik_render::compare {

namespace {

using vorlik_engine::Error;
using json = nlohmann::json;
using args::member;
using args::number_at;
using args::numbers_in;
using args::whole_number;

// Returned with each successful measurement under "how", so its wording has to stay in step with
// the keys lineJson writes.
const char* const kHow =
    "rows: across the piece top to bottom (y from its top); width_mm the metal across, span_mm first to last "
    "metal, runs_mm each stretch of metal from the piece's left edge. columns: the same down the piece. A "
    "straight-on view measures true sizes; an angled one is foreshortened.";

uint32_t truncatedPixel(double v) {
    // Written as !(v > 0) so that NaN lands here too. Both bounds are tested before the cast
    // because converting a double outside the uint32_t range is undefined; 3.9 becomes 3.
    if (!(v > 0)) return 0;
    if (v >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return uint32_t(v);
}

double mm3(double v) { return round_to(v, 3); }

// The runs of set pixels along one line, as [start, end) pairs.
std::vector<std::pair<std::size_t, std::size_t>> runsAlong(const Mask& m, std::size_t fixed, bool row) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    const std::size_t n = row ? m.width : m.height;
    std::size_t start = 0;
    bool in = false;
    for (std::size_t k = 0; k < n; ++k) {
        const bool set = row ? m.at(k, fixed) : m.at(fixed, k);
        if (set && !in) start = k;
        if (!set && in) runs.emplace_back(start, k);
        in = set;
    }
    // A run that reaches the end of the line meets no unset pixel to close it, so it is closed
    // here: 0 1 1 0 1 gives [1, 3) and [4, 5).
    if (in) runs.emplace_back(start, n);
    return runs;
}

// `origin` is the piece's start along the line and `from` its start across the lines, both in mask
// pixels; `s` is mm per pixel. Rows pass x0, y0 and columns y0, x0.
json lineJson(const Mask& m, std::size_t at, bool row, double origin, double from, double s) {
    const auto runs = runsAlong(m, at, row);
    std::size_t metal = 0;
    json list = json::array();
    for (const auto& [a, b] : runs) {
        metal += b - a;
        list.push_back(json::array({mm3((double(a) - origin) * s), mm3((double(b) - origin) * s)}));
    }
    // The span keeps the gaps that the metal sum leaves out. Runs [10, 14) and [20, 26) at 0.5 mm
    // a pixel give 5 mm of metal but a span of 8 mm.
    const double span = runs.empty() ? 0 : double(runs.back().second - runs.front().first) * s;
    // The half pixel places the line at its pixel's centre: row 12 of a piece starting at 10, at
    // 0.5 mm a pixel, is at 1.25 mm.
    return json{{row ? "y_mm" : "x_mm", mm3((double(at) + 0.5 - from) * s)},
                {row ? "width_mm" : "height_mm", mm3(double(metal) * s)},
                {"span_mm", mm3(span)},
                {"runs_mm", std::move(list)}};
}

}  // namespace

std::optional<double> number_argument(const json& arguments, const char* key) { return number_at(arguments, key); }

vorlik_engine::Result<std::optional<Rect>> crop_argument(const json& arguments) {
    const json* crop = member(arguments, "crop");
    if (!crop || crop->is_null()) return std::optional<Rect>();
    const auto n = numbers_in(crop);
    if (!crop->is_array() || n.size() != 4) return Error{"crop is [x, y, width, height] in the picture's pixels"};
    // A negative side, or one below 1, truncates to 0 here and is turned down later by
    // crop_outside.
    return std::optional<Rect>(Rect{truncatedPixel(n[0]), truncatedPixel(n[1]), truncatedPixel(n[2]), truncatedPixel(n[3])});
}

// An empty return means the scale is good, so callers treat a value as the failure.
std::optional<std::string> bad_scale(const char* key, double v) {
    if (std::isfinite(v) && v > 0) return std::nullopt;
    return std::string(key) + " must be a number above 0";
}

std::optional<std::string> crop_outside(const Rect& c, uint64_t width, uint64_t height, uint32_t min_side) {
    // A min_side of 0 still counts as 1, so a crop without pixels is refused whatever the caller
    // passes.
    if (c.width >= std::max(min_side, 1u) && c.height >= std::max(min_side, 1u) && uint64_t(c.x) + c.width <= width && uint64_t(c.y) + c.height <= height)
        return std::nullopt;
    return "crop " + std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.width) + "," +
           std::to_string(c.height) + " is outside the " + std::to_string(width) + "\xC3\x97" +
           std::to_string(height) + " picture";
}

// The crop must already have passed crop_outside for this picture, as the row copies check no
// bounds. With a width of 100 and a crop at (10, 2), the first row is read from byte (2 * 100 +
// 10) * 3 = 630.
Picture crop_pixels(const Picture& rgb, std::size_t width, const Rect& c) {
    Picture out(std::size_t(c.width) * c.height * 3);
    for (std::size_t y = 0; y < c.height; ++y)
        std::memcpy(out.data() + y * c.width * 3, rgb.data() + ((c.y + y) * width + c.x) * 3, std::size_t(c.width) * 3);
    return out;
}

vorlik_engine::Result<json> measure_json(const json& args) {
    MeasureOptions o;
    const json* picture = member(args, "picture");
    if (!picture || !picture->is_string()) return Error{"picture required (the path of a picture)"};

    auto crop = crop_argument(args);
    // This tests the Result, not the optional within it: an absent crop is a success holding
    // nothing.
    if (!crop) return crop.error();
    o.crop = crop.value();
    // A malformed "known" stops the call, whereas malformed entries of "between" below are passed
    // over.
    if (const json* known = member(args, "known"); known && !known->is_null()) {
        const auto mm = number_argument(*known, "mm");
        if (!mm) return Error{"known needs mm"};
        const auto from = numbers_in(member(*known, "from")), to = numbers_in(member(*known, "to"));
        if (from.size() != 2 || to.size() != 2) return Error{"known is {from: [x, y], to: [x, y], mm}"};
        o.known = KnownDistance{from[0], from[1], to[0], to[1], *mm};
    }
    if (const json* between = member(args, "between"); between && between->is_array())
        for (const auto& segment : *between) {
            if (!segment.is_array()) continue;
            const auto n = numbers_in(&segment);
            if (n.size() == 4) o.between.push_back({n[0], n[1], n[2], n[3]});
        }
    // Capped before narrowing: 300 becomes 255, where a bare cast would wrap to 44.
    if (const auto t = whole_number(member(args, "threshold"))) o.threshold = uint8_t(std::min<uint64_t>(*t, 255));
    if (const json* bg = member(args, "background"); bg && bg->is_string()) {
        auto kind = grid_option(bg->get<std::string>());
        if (!kind) return kind.error();
        o.background = kind.value();
    }
    o.fill_thin = number_at(args, "fill_thin");
    o.mm_per_px = number_at(args, "mm_per_px");
    o.piece_width = number_at(args, "piece_width");
    o.piece_height = number_at(args, "piece_height");
    // This cap only makes the value fit an unsigned; measure applies the working limit of 200.
    if (const auto n = whole_number(member(args, "samples"))) o.samples = unsigned(std::min<uint64_t>(*n, 100000));
    return measure(picture->get<std::string>(), o);
}

vorlik_engine::Result<json> measure(const std::string& path, const MeasureOptions& o) {
    auto image = vorlik_engine::read_image_rgb(path);
    if (!image) return image.error();
    const auto W = std::size_t(image.value().width), H = std::size_t(image.value().height);
    const Rect crop = o.crop.value_or(Rect{0, 0, uint32_t(W), uint32_t(H)});
    if (auto outside = crop_outside(crop, W, H)) return Error{*outside};
    const std::size_t cw = crop.width, ch = crop.height;
    // Without a crop the pixels are moved out of `image`, so its rgb must not be read after this.
    const Picture pixels = o.crop ? crop_pixels(image.value().rgb, W, crop) : std::move(image.value().rgb);

    const bool grid = o.background == Background::Grid ||
                      (o.background == Background::Auto && looks_like_grid(pixels, cw, ch));
    Mask piece = cut_out(pixels, cw, ch, o.threshold, grid).mask;
    // A given fill_thin wins even when it is 0, which turns filling off. Filling comes before the
    // sampling and the pixel count, so filled gaps count as metal in both.
    const double amount = o.fill_thin.value_or(default_thin_amount(pixels, cw, ch, grid));
    if (amount > 0) fill_thin_holes(piece, amount);
    const auto box = piece.bbox();
    if (!box) return Error{"nothing stands out from the picture's background (try a crop or a threshold)"};
    const double x0 = (*box)[0], y0 = (*box)[1], x1 = (*box)[2], y1 = (*box)[3];
    // A box exists only when some pixel is set, so both sides are at least 1 and can divide below.
    const double pw = x1 - x0, ph = y1 - y0;

    double s = 0;
    // The first scale present in this order wins, and a bad one is an error rather than a step to
    // the next. A piece_width of 50 mm over 200 pixels gives 0.25.
    if (o.mm_per_px) {
        if (auto bad = bad_scale("mm_per_px", *o.mm_per_px)) return Error{*bad};
        s = *o.mm_per_px;
    } else if (o.piece_width) {
        if (auto bad = bad_scale("piece_width", *o.piece_width)) return Error{*bad};
        s = *o.piece_width / pw;
    } else if (o.piece_height) {
        if (auto bad = bad_scale("piece_height", *o.piece_height)) return Error{*bad};
        s = *o.piece_height / ph;
    } else if (o.known) {
        const KnownDistance& k = *o.known;
        // Only differences between the points count, so the crop's offset plays no part. From (10,
        // 10) to (40, 50) is 50 pixels; 25 mm then gives 0.5.
        const double d = std::hypot(k.to_x - k.from_x, k.to_y - k.from_y);
        if (!std::isfinite(d) || !std::isfinite(k.from_x + k.from_y + k.to_x + k.to_y))
            return Error{"known is {from: [x, y], to: [x, y], mm}"};
        if (d == 0) return Error{"the known distance's two points are the same"};
        if (auto bad = bad_scale("known mm", k.mm)) return Error{*bad};
        s = k.mm / d;
    } else {
        return Error{"give a scale: mm_per_px, piece_width, piece_height or known"};
    }

    const std::size_t n = std::clamp<std::size_t>(o.samples, 1, 200);
    json rows = json::array(), columns = json::array();
    for (std::size_t k = 0; k < n; ++k) {
        // Takes the middle of n equal bands: a height of 100 from y0 = 20 with n = 4 gives rows
        // 32, 57, 82 and 107. The fraction stays below 1, keeping the row inside the box; with
        // more samples than pixels, rows repeat.
        const auto y = std::size_t(std::floor(ph * (double(k) + 0.5) / double(n) + y0));
        rows.push_back(lineJson(piece, y, true, x0, y0, s));
    }
    for (std::size_t k = 0; k < n; ++k) {
        const auto x = std::size_t(std::floor(pw * (double(k) + 0.5) / double(n) + x0));
        columns.push_back(lineJson(piece, x, false, y0, x0, s));
    }
    json between = json::array();
    for (const auto& b : o.between)
        between.push_back(json{{"from", json::array({b[0], b[1]})},
                               {"to", json::array({b[2], b[3]})},
                               {"mm", mm3(s * std::hypot(b[2] - b[0], b[3] - b[1]))}});
    const double cx = crop.x, cy = crop.y;
    // Only the reported scale is rounded to 6 decimals; the lengths and the area use the unrounded
    // s.
    return json{{"mm_per_px", round_to(s, 6)},
                {"background", grid ? "grid" : "plain"},
                {"piece",
                 {{"box_px", json::array({x0 + cx, y0 + cy, x1 + cx, y1 + cy})},
                  {"width_mm", mm3(pw * s)},
                  {"height_mm", mm3(ph * s)},
                  {"area_mm2", mm3(double(piece.count()) * s * s)}}},
                {"rows", std::move(rows)},
                {"columns", std::move(columns)},
                {"between", std::move(between)},
                {"how", kHow}};
}

// Only "picture" is required in the schema because any one of four arguments can set the scale;
// measure reports when none does.
std::pair<std::string, json> measure_tool() {
    json properties = {
        {"picture", {{"type", "string"}, {"description", "Path of the picture."}}},
        {"crop",
         {{"type", "array"},
          {"items", {{"type", "integer"}}},
          {"minItems", 4},
          {"maxItems", 4},
          {"description", "[x, y, width, height] in the picture's pixels: one view."}}},
        {"piece_width", {{"type", "number"}, {"description", "The piece's width in this view, mm (sets the scale)."}}},
        {"piece_height", {{"type", "number"}, {"description", "Or its height, mm."}}},
        {"known", {{"type", "object"}, {"description", "Or a known distance: {from: [x, y], to: [x, y], mm}."}}},
        {"mm_per_px", {{"type", "number"}, {"description", "Or the scale itself."}}},
        {"samples",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", 200},
          {"description", "Rows and columns to measure (default 12)."}}},
        {"between",
         {{"type", "array"},
          {"items", {{"type", "array"}, {"items", {{"type", "number"}}}}},
          {"description", "Distances to measure: [[x0, y0, x1, y1], ...] in the picture's pixels."}}},
        {"background", {{"type", "string"}, {"enum", {"auto", "plain", "grid"}}}},
        {"threshold", {{"type", "integer"}, {"minimum", 1}, {"maximum", 255}}},
        {"fill_thin", {{"type", "number"}}},
    };
    return {"Measure a picture in mm, scaled by one size you know: the piece's width and height, widths across rows, "
            "heights down columns and distances between points. A straight-on view, cropped to one view.",
            json{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"picture"}}}};
}

}  // namespace vorlik_render::compare
