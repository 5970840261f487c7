/*
 * Measures a picture of a piece on a plain background and draws the findings on it. spec_json()
 * checks the arguments and calls spec(), which separates the silhouette from the border colour,
 * finds the front face by its most frequent colour, measures the openings of both masks and pairs
 * them up. Masks and rgb share one indexing over the work area, pixel i starting at byte 3 * i,
 * and openings are moved to whole-picture coordinates before they are reported. Drawing comes last
 * because it overwrites the pixels the measuring reads.
 */
#include "render/spec_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/image.h"
#include "engine/text.h"
#include "render/compare_measure.h"
#include "render/spec_openings.h"

namespace vorlik_render::spec {

namespace {

using vorlik_engine::Error;
using nlohmann::json;
using compare::round_to;

const char* const kNote =
    "The silhouette includes the rounded edges and any side wall an angled photo shows; the front face is the flat "
    "face only. A stroke's designed width lies between them: about the face plus its two edge roundings. A hole's "
    "point shows on the face's inner edge (face_edge), the rounded edges filling its corner.";

double squaredDistance(const uint8_t* p, const std::array<double, 3>& c) {
    const double r = p[0] - c[0], g = p[1] - c[1], b = p[2] - c[2];
    return r * r + g * g + b * b;
}

// The mean colour of the most frequent colour, quantised to 5 bits a channel.
std::array<double, 3> faceColour(const compare::Picture& rgb, const Mask& silhouette) {
    std::vector<uint32_t> count(1u << 15, 0);
    std::vector<std::array<uint64_t, 3>> sum(1u << 15, {0, 0, 0});
    for (std::size_t i = 0; i < silhouette.bits.size(); ++i) {
        if (!silhouette.bits[i]) continue;
        const uint8_t* p = &rgb[3 * i];
        // The top five bits of each channel make a 15-bit key: (200, 100, 50) gives 25, 12, 6 and
        // key 25990. Full values are summed beside it, so the mean is not limited to steps of 8.
        const std::size_t key = std::size_t(p[0] >> 3) << 10 | std::size_t(p[1] >> 3) << 5 | std::size_t(p[2] >> 3);
        ++count[key];
        for (int c = 0; c < 3; ++c) sum[key][std::size_t(c)] += p[c];
    }
    // On a tie the lowest key wins. With no pixel set, n becomes 1 and the colour is black instead
    // of a division by zero.
    const std::size_t best = std::size_t(std::max_element(count.begin(), count.end()) - count.begin());
    const double n = std::max<double>(count[best], 1);
    return {double(sum[best][0]) / n, double(sum[best][1]) / n, double(sum[best][2]) / n};
}

// Gives 0 for anything missing or not a number. In faceOpeningAt() a size of 0 then fails the
// strict comparison, so an opening without a size matches nothing.
double numberIn(const json& o, const char* key, std::size_t at) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_array() || it->size() <= at || !(*it)[at].is_number()) return 0;
    return (*it)[at].get<double>();
}

// The face opening whose box holds the silhouette opening's centre, the
// smallest of those that do (the first on equal areas); null when none.
const json* faceOpeningAt(const std::vector<json>& face, double sx, double sy) {
    // The result points into `face`, so it is good only while that vector is left unchanged.
    const json* best = nullptr;
    uint64_t bestArea = 0;
    for (const json& g : face) {
        if (!(std::abs(numberIn(g, "centre_px", 0) - sx) < 0.5 * numberIn(g, "size_px", 0) &&
              std::abs(numberIn(g, "centre_px", 1) - sy) < 0.5 * numberIn(g, "size_px", 1)))
            continue;
        const auto a = g.find("area_px");
        const bool whole = a != g.end() && (a->is_number_unsigned() || a->is_number_integer());
        // An opening without a whole-number area ranks behind those that have one.
        const uint64_t area = whole ? a->get<uint64_t>() : std::numeric_limits<uint64_t>::max();
        if (!best || area < bestArea) {
            best = &g;
            bestArea = area;
        }
    }
    return best;
}

void matchFaceEdges(std::vector<json>& silhouette, const std::vector<json>& face) {
    static constexpr const char* kCopied[] = {"size_px",        "roundness", "shape",        "apex_px",
                                              "apex_angle_deg", "narrowing", "points_to_deg"};
    for (json& s : silhouette) {
        const json* g = faceOpeningAt(face, numberIn(s, "centre_px", 0), numberIn(s, "centre_px", 1));
        if (!g) continue;
        // Read without a check, which relies on openings() passing on only results that have a
        // shape. The silhouette's own shape is overwritten here; its other figures stay beside
        // face_edge.
        s["shape"] = (*g)["shape"];
        json edge = json::object();
        // The apex keys exist only for pointed openings, hence the test.
        for (const char* key : kCopied)
            if (g->contains(key)) edge[key] = (*g)[key];
        s["face_edge"] = std::move(edge);
    }
}

void paint(compare::Picture& rgb, const Mask& mask, std::array<uint8_t, 3> colour) {
    for (std::size_t i = 0; i < mask.bits.size(); ++i)
        if (mask.bits[i]) std::copy(colour.begin(), colour.end(), rgb.begin() + std::ptrdiff_t(3 * i));
}

void ringPoints(compare::Picture& rgb, std::size_t w, std::size_t h, const json& openings, double x0, double y0) {
    for (const json& o : openings) {
        const json* point = nullptr;
        if (const auto fe = o.find("face_edge"); fe != o.end() && fe->is_object()) {
            const auto a = fe->find("apex_px");
            // apex_px can be present but null, so its type is tested too; the silhouette's own
            // apex is then tried instead.
            if (a != fe->end() && a->is_array()) point = &*a;
        }
        if (!point) {
            const auto a = o.find("apex_px");
            if (a == o.end()) continue;
            point = &*a;
        }
        if (!point->is_array() || point->size() < 2 || !(*point)[0].is_number() || !(*point)[1].is_number()) continue;
        const double ax = (*point)[0].get<double>(), ay = (*point)[1].get<double>();
        for (const double rho : {5.0, 6.0})
            for (int k = 0; k < 64; ++k) {
                const double a = 2 * 3.141592653589793 * k / 64;
                // The point is in whole-picture coordinates, so the work area's corner is taken
                // off again before indexing.
                const double c = std::trunc(ax - x0 + rho * std::cos(a)), r = std::trunc(ay - y0 + rho * std::sin(a));
                if (c < 0 || r < 0 || c >= double(w) || r >= double(h)) continue;
                const std::size_t i = 3 * (std::size_t(r) * w + std::size_t(c));
                rgb[i] = 0;
                rgb[i + 1] = 160;
                rgb[i + 2] = 0;
            }
    }
}

}  // namespace

vorlik_engine::Result<Spec> spec_json(const json& args) {
    const auto picture = args.is_object() ? args.find("picture") : args.end();
    if (!args.is_object() || picture == args.end() || !picture->is_string())
        return Error{"picture required (the path of a picture)"};
    SpecOptions o;
    auto crop = compare::crop_argument(args);
    if (!crop) return crop.error();
    o.crop = crop.value();
    o.piece_height = compare::number_argument(args, "piece_height");
    o.piece_width = compare::number_argument(args, "piece_width");
    o.mm_per_px = compare::number_argument(args, "mm_per_px");
    return spec(picture->get<std::string>(), o);
}

vorlik_engine::Result<Spec> spec(const std::string& path, const SpecOptions& o) {
    // A size or scale given wrongly is refused, not quietly dropped for the
    // pixel figures alone.
    for (const auto& [key, value] : {std::pair{"piece_height", o.piece_height}, std::pair{"piece_width", o.piece_width},
                                     std::pair{"mm_per_px", o.mm_per_px}})
        if (value)
            if (auto bad = compare::bad_scale(key, *value)) return Error{*bad};

    auto image = vorlik_engine::read_image_rgb(path);
    if (!image) return image.error();
    const std::size_t W = image.value().width, H = image.value().height;
    const compare::Rect area = o.crop.value_or(compare::Rect{0, 0, uint32_t(W), uint32_t(H)});
    if (auto outside = compare::crop_outside(area, W, H, 8)) return Error{*outside};
    const std::size_t w = area.width, h = area.height, n = w * h;
    // Without a crop the pixels are moved out, so the image's rgb must not be read after this; W
    // and H were taken before.
    compare::Picture rgb = o.crop ? compare::crop_pixels(image.value().rgb, W, area) : std::move(image.value().rgb);
    const double x0 = area.x, y0 = area.y;

    const auto bg = compare::border_median(rgb, w, h);
    Mask silhouette(w, h);
    for (std::size_t i = 0; i < n; ++i) {
        // Farther than 40 from the background, in whole numbers squared.
        const int r = rgb[3 * i] - bg[0], g = rgb[3 * i + 1] - bg[1], b = rgb[3 * i + 2] - bg[2];
        // A difference of (24, 32, 0) gives 576 + 1024 = 1600 and still counts as background.
        silhouette.bits[i] = r * r + g * g + b * b > 1600;
    }
    // One labelling buffer serves the run. The background's labels serve
    // both its specks and the openings: filling a speck leaves every other
    // region as it was.
    Labelled labels;
    label_regions(silhouette, false, labels);
    fill_specks(silhouette, 0.004, labels);
    const std::size_t A = silhouette.count();
    // The box is dereferenced below without a check, which relies on this return having ruled out
    // an empty mask.
    if (A < 50) return Error{"no piece found: the picture needs a plain background around the piece (crop to one view)"};
    const auto box = silhouette.bbox();  // right and bottom one past the last pixel
    const double pw = (*box)[2] - (*box)[0], ph = (*box)[3] - (*box)[1];
    // Has to come before `labels` is reused for the face. A piece of 10000 pixels gives a minimum
    // of 20, raised to 30; one of 100000 gives 200.
    std::vector<json> found = openings(silhouette, labels, std::max(0.002 * double(A), 30.0));

    const auto colour = faceColour(rgb, silhouette);
    Mask face(w, h), scratch(w, h);  // sized now, so it comes in huge pages too
    for (std::size_t i = 0; i < n; ++i) face.bits[i] = silhouette.bits[i] && squaredDistance(&rgb[3 * i], colour) < 26 * 26;
    // A closing, then an opening, with a 3 x 3 square.
    face.filter_into(scratch, true);
    scratch.filter_into(face, false);
    face.filter_into(scratch, false);
    scratch.filter_into(face, true);
    label_regions(face, false, labels);
    fill_specks(face, 0.002, labels);
    const double F = double(face.count());

    // From here the labels number the set regions, and keep[0] stays 0 for the unset pixels.
    label_regions(face, true, labels);
    std::vector<uint8_t> keep(labels.regions.size() + 1, 0);
    // With F = 50000, parts of the face below 500 pixels are dropped.
    for (std::size_t k = 0; k < labels.regions.size(); ++k) keep[k + 1] = double(labels.regions[k].count) >= 0.01 * F;
    // Takes over the buffer of `scratch`, which is not used again; its old contents do not matter,
    // as the loop writes each pixel.
    Mask kept(std::move(scratch));
    for (std::size_t i = 0; i < n; ++i) kept.bits[i] = keep[labels.label[i]];
    const std::size_t K = kept.count();
    label_regions(kept, false, labels);
    matchFaceEdges(found, openings(kept, labels, std::max(0.002 * double(K), 30.0)));
    for (json& s : found) {
        // Indexing a json object inserts null for a missing key, so an unmatched opening gains a
        // face_edge here, and one without a point gains a null apex_px. shift() leaves null as it
        // is, and ringPoints() tests for it.
        shift(s["centre_px"], x0, y0);
        shift(s["face_edge"]["centre_px"], x0, y0);
        shift(s["apex_px"], x0, y0);
        shift(s["face_edge"]["apex_px"], x0, y0);
    }

    const Mask edge = silhouette.edge(), keptEdge = kept.edge();
    // A band of width t and length L has about t x L pixels and 2 x L edge pixels, so twice the
    // area over the edge count gives t. A 200 x 10 bar has 2000 and 416, which gives 9.6.
    const double stroke = 2 * double(A) / std::max<double>(double(edge.count()), 1);
    const double faceStroke = 2 * double(K) / std::max<double>(double(keptEdge.count()), 1);
    // Rounds to four decimals: 7 of 300 pixels is 0.02333, rounded as 233 and returned as 0.0233.
    const auto share = [&](double v) { return std::round(v / ph * 10 * 1000) / 1000 / 10; };

    // The scale given wins over a size; the height over the width. 0: none.
    double scale = 0;
    // A piece_height of 60 over 300 pixels, for example, gives 0.2 mm a pixel.
    if (o.mm_per_px) scale = *o.mm_per_px;
    else if (o.piece_height) scale = *o.piece_height / ph;
    else if (o.piece_width) scale = *o.piece_width / pw;

    // piece_box_px names the last pixel inside, so 1 comes off the box's right and bottom, while
    // piece_px keeps the full extents. px_error is one pixel as a share of the height: 0.0033 at
    // 300 pixels.
    json result{
        {"picture", vorlik_engine::lossyUtf8(path)},
        {"piece_px", json::array({pw, ph})},
        {"piece_box_px", json::array({uint64_t(x0 + (*box)[0]), uint64_t(y0 + (*box)[1]), uint64_t(x0 + (*box)[2] - 1),
                                      uint64_t(y0 + (*box)[3] - 1)})},
        {"px_error", std::round(10 / ph * 1000) / 1000 / 10},
        {"stroke_px", {{"silhouette", round_to(stroke, 1)}, {"front_face", round_to(faceStroke, 1)}}},
        {"stroke_share_of_height", {{"silhouette", share(stroke)}, {"front_face", share(faceStroke)}}},
        {"face_colour", json::array({std::round(colour[0]), std::round(colour[1]), std::round(colour[2])})},
        {"face_share_of_metal", round_to(double(K) / double(A), 3)},
        {"openings", found},
        {"note", kNote}};
    if (scale > 0) {
        result["mm_per_px"] = scale;
        result["piece_mm"] = json::array({round_to(scale * pw, 3), round_to(scale * ph, 3)});
        result["stroke_mm"] = {{"silhouette", round_to(stroke * scale, 3)}, {"front_face", round_to(faceStroke * scale, 3)}};
    }

    // Later paint covers earlier: the face's edge wins where both outlines coincide, and the rings
    // lie on top.
    paint(rgb, edge, {60, 60, 220});
    paint(rgb, keptEdge, {220, 20, 20});
    ringPoints(rgb, w, h, result["openings"], x0, y0);
    auto png = compare::png(rgb, w, h);
    if (!png) return png.error();
    return Spec{std::move(result), std::move(png.value())};
}

std::pair<std::string, json> spec_tool() {
    // These names must match the keys that spec_json() and its helpers look up; only the picture
    // is required.
    json properties = {
        {"picture", {{"type", "string"}, {"description", "Path of the picture."}}},
        {"crop",
         {{"type", "array"},
          {"items", {{"type", "integer"}}},
          {"minItems", 4},
          {"maxItems", 4},
          {"description", "[x, y, width, height]: one view."}}},
        {"piece_height",
         {{"type", "number"}, {"description", "The whole piece's height in this view, mm (for mm figures)."}}},
        {"piece_width", {{"type", "number"}, {"description", "Or its width, mm."}}},
        {"mm_per_px", {{"type", "number"}, {"description", "Or the scale itself."}}},
    };
    return {"Measure a picture of a flat piece by code before building from it: its outline and flat front face, "
            "their stroke widths, and each opening's place, size, roundness and point (a teardrop's apex). Returns "
            "the numbers and the picture with the outline (blue), face (red) and points (green) drawn on it.",
            json{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"picture"}}}};
}

}  // namespace vorlik_render::spec
