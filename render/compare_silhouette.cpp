/*
 * Compares a picture of a piece with renders of a model by silhouette and by inner edges, and
 * returns the figures as JSON with an optional three-panel picture. The reference is cut out and
 * measured once into a Reference, which is then only read, so many renders can be compared with
 * the same one. For each render the model's silhouette is found, mapped onto the reference by a
 * scale, centres and a turn, and counted pixel by pixel. The public entry points differ in how
 * that mapping is chosen: from the bounding boxes, from the moments with a turn search, or fixed
 * by a known scale. A view named "find" goes to the view search, which calls back into the same
 * comparison.
 */
#include "render/compare_silhouette.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/image.h"
#include "kernel/base/large_buffer.h"
#include "render/compare_internal.h"
#include "render/compare_measure.h"
#include "render/picture_header.h"

namespace vorlik_render::compare {

using vorlik_engine::Error;
using nlohmann::json;

namespace {

const char* const kHow =
    "overlap: shared silhouette area over the area of either (1 = the same outline); model_only_pct and "
    "reference_only_pct: area in one but not the other, as % of the reference's. The model is scaled evenly and "
    "centred on the reference's outline, so compare in the reference's own view. detail: how well the edges "
    "inside the outline match (facets, beads, grooves; 1 = all of them): a right outline with the wrong parts "
    "scores low here.";

// The colour a render shows where there is no model. It has to agree with the renderer's
// background, or the empty area would count as model.
constexpr std::array<int, 3> kRenderBackground{246, 246, 247};

double round3(double v) { return round_to(v, 3); }

}  // namespace

// Writes a number for use inside a view string: fixed notation, so 0.0000001 does not turn into an
// exponent, and the shortest digits that read back as the same value. The buffer holds the longest
// double in this form, and negative zero is written as "0".
std::string view_number(double value) {
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    std::string text(buffer, end);
    return text == "-0" ? "0" : text;
}

namespace detail {

// Does the work that depends on the picture alone: crop, reduce, cut out, measure. All later sizes
// and masks are in working pixels, which are f picture pixels wide.
vorlik_engine::Result<Reference> prepare_reference(const std::string& picture, const CompareOptions& o) {
    auto image = vorlik_engine::read_image_rgb(picture);
    if (!image) return image.error();
    const std::size_t W = std::size_t(image.value().width), H = std::size_t(image.value().height);
    const Rect crop = o.crop.value_or(Rect{0, 0, uint32_t(W), uint32_t(H)});
    // Checked before any pixel is read, since the copying below indexes the source by the crop.
    if (auto outside = crop_outside(crop, W, H)) return Error{*outside};

    Reference ref;
    // The longer side is brought down to at most 1200 and small pictures are never enlarged: a
    // 3000 x 1500 crop has f = 2.5 and becomes 1200 x 600.
    const double f = std::max(double(std::max(crop.width, crop.height)) / 1200.0, 1.0);
    // A thin strip could round to nothing, so a side is at least one pixel: 6000 x 2 has f = 5,
    // and 2 / 5 rounds to 0.
    ref.w = std::max<std::size_t>(std::size_t(std::llround(crop.width / f)), 1);
    ref.h = std::max<std::size_t>(std::size_t(std::llround(crop.height / f)), 1);
    const std::size_t w = ref.w, h = ref.h;
    const std::vector<uint8_t>& src = image.value().rgb;
    if (f == 1.0) {
        ref.working = crop_pixels(src, W, crop);
    } else {
        ref.working.resize(w * h * 3);
        std::vector<std::size_t> column(w);
        // Each working pixel takes the source pixel under its centre: with f = 2.5, columns 0 and
        // 1 read source columns 1 and 3, plus the crop's offset. The cap covers a width that was
        // rounded up.
        for (std::size_t i = 0; i < w; ++i)
            column[i] = std::min(std::size_t(std::floor((double(i) + 0.5) * f)) + crop.x, W - 1);
        for (std::size_t j = 0; j < h; ++j) {
            const std::size_t row = std::min(std::size_t(std::floor((double(j) + 0.5) * f)) + crop.y, H - 1);
            for (std::size_t i = 0; i < w; ++i)
                std::memcpy(&ref.working[(j * w + i) * 3], &src[(row * W + column[i]) * 3], 3);
        }
    }
    ref.ignored = Mask(w, h);
    // The ignored rectangles are in the whole picture's pixels, so a working pixel's centre is
    // scaled back and moved by the crop before the test: with f = 2.5 and a crop at x = 100,
    // column 3 is tested at 108.75.
    if (!o.ignore.empty())
        for (std::size_t j = 0; j < h; ++j)
            for (std::size_t i = 0; i < w; ++i)
                ref.ignored.bits[j * w + i] =
                    inside_any(o.ignore, f * (double(i) + 0.5) + crop.x, f * (double(j) + 0.5) + crop.y);

    ref.grid = o.background == Background::Grid ||
               (o.background == Background::Auto && looks_like_grid(ref.working, w, h));
    CutOut cut = cut_out(ref.working, w, h, o.threshold, ref.grid);
    ref.threshold = cut.threshold;
    ref.piece = std::move(cut.mask);
    // Ignored pixels leave the piece before its box, edges and moments are measured, because those
    // set the model's scale and place.
    for (std::size_t k = 0; k < w * h; ++k)
        if (ref.ignored.bits[k]) ref.piece.bits[k] = 0;
    // The caller's amount replaces the default, and 0 turns the filling off. The number of areas
    // filled is kept for the notes.
    const double amount = o.fill_thin.value_or(default_thin_amount(ref.working, w, h, ref.grid));
    if (amount > 0) ref.filled = fill_thin_holes(ref.piece, amount);

    const auto box = ref.piece.bbox();
    // The comparison divides by the box's sides, so a reference without a piece stops here.
    if (!box) return Error{"nothing stands out from the reference's background (try a lower threshold or a crop)"};
    ref.rw = (*box)[2] - (*box)[0];
    ref.rh = (*box)[3] - (*box)[1];
    ref.rcx = ((*box)[0] + (*box)[2]) / 2;
    ref.rcy = ((*box)[1] + (*box)[3]) / 2;
    // The closing radius, also the distance by which edges may miss each other: 4 at a longer side
    // of 1200, and 2 for anything below 900.
    ref.rc = std::max<std::size_t>(std::max(w, h) / 300, 2);
    const std::size_t r2 = std::max<std::size_t>(std::max(w, h) / 200, 2);
    ref.edges = edges(ref.working, w, h, morph(ref.piece, r2, false));
    ref.edgesGrown = morph(ref.edges, ref.rc, true);
    ref.moments = ref.piece.moments();
    return ref;
}

// Measures one render against a prepared reference. The render is asked for at the reference's
// working size, so both share one pixel grid, and the placement decides how model pixels are laid
// on it. Without with_png the returned picture is empty, which spares the search the drawing and
// encoding.
vorlik_engine::Result<Comparison> compare_prepared(const Reference& ref, const std::string& view, Placement placement,
                                                   const SizeCallback& render, bool with_png) {
    const std::size_t w = ref.w, h = ref.h, n = w * h;
    auto drawn = render(uint32_t(w), uint32_t(h));
    if (!drawn) return drawn.error();
    const std::vector<uint8_t>& img = drawn.value();
    // The loops below index the render by the reference's pixel count, so any other size would
    // read out of bounds.
    if (img.size() != n * 3) return Error{"the model's image has the wrong size"};

    // Per channel, whether a value is off the background: a table look-up
    // per channel keeps the pass free of branches.
    std::array<std::array<uint8_t, 256>, 3> off;
    // A difference of up to 6 still counts as background: for the blue channel's 247 that is 241
    // to 253, while 240 and 254 belong to the model.
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) off[std::size_t(c)][std::size_t(v)] = std::abs(v - kRenderBackground[std::size_t(c)]) > 6;
    Mask model(w, h);
    for (std::size_t k = 0; k < n; ++k)
        model.bits[k] = off[0][img[3 * k]] | off[1][img[3 * k + 1]] | off[2][img[3 * k + 2]];
    model = closed(std::move(model), ref.rc);
    const auto box = model.bbox();
    // The box's sides are divisors further down, so an empty model must stop here. The view search
    // skips such a view and goes on.
    if (!box) return Error{"the model drew nothing in this view"};
    const double mw = (*box)[2] - (*box)[0], mh = (*box)[3] - (*box)[1];

    // A fixed placement leaves this default mapping alone, because its render was already drawn at
    // the picture's scale and place.
    Mapping map;
    if (placement == Placement::Boxes) {
        // The geometric mean of the width and height ratios gives one even scale, so a wrong
        // proportion stays visible: 400 x 300 against 200 x 100 gives the root of 2 x 3, about
        // 2.45.
        map = {std::sqrt((ref.rw / mw) * (ref.rh / mh)), ref.rcx, ref.rcy, ((*box)[0] + (*box)[2]) / 2,
               ((*box)[1] + (*box)[3]) / 2, 0};
    } else if (placement == Placement::Moments) {
        const Moments mm = model.moments();
        // The root of the area ratio is the scale in length: 40000 pixels against 10000 gives 2.
        // Scale and centres must be set before find_turn, which scores its turns with them.
        map = {std::sqrt(ref.moments.area / mm.area), ref.moments.cx, ref.moments.cy, mm.cx, mm.cy, 0};
        map.angle = find_turn(ref, model, *box, map, mm.angle);
    }

    // The render's inner edges, carried to the working pixels in the same
    // pass that counts the areas: each working pixel's render pixel is
    // looked up once.
    const std::size_t r2 = std::max<std::size_t>(std::max(w, h) / 200, 2);
    const Mask renderEdges = edges(img, w, h, morph(model, r2, false));
    Mask mapped(w, h);
    std::size_t both = 0, modelOnly = 0, referenceOnly = 0;
    Picture sheet;
    // Three panels w wide with two gaps of 8 pixels: reference, model, difference. The white fill
    // is what shows in the gaps.
    const std::size_t sheetW = 3 * w + 16;
    if (with_png) gw::assignLarge(sheet, sheetW * h * 3, uint8_t{255});
    uint8_t* sheetAt = sheet.data();
    std::size_t column = 0;
    map_pixels(map, w, h, 1, *box, [&](std::size_t k, int32_t t) {
        const bool m = t >= 0 && model.bits[std::size_t(t)];
        mapped.bits[k] = t >= 0 && renderEdges.bits[std::size_t(t)];
        const bool r = ref.piece.bits[k];
        // Ignored pixels keep this light grey in both panels and are left out of the three area
        // counts.
        std::array<uint8_t, 3> modelPanel{235, 235, 235}, diff{235, 235, 235};
        if (!ref.ignored.bits[k]) {
            // The counts and the tints go together: grey where both have the piece, red for the
            // model alone, blue for the reference alone. The notes name these colours.
            if (m && r) {
                ++both;
                diff = {150, 150, 150};
            } else if (m) {
                ++modelOnly;
                diff = {220, 40, 40};
            } else if (r) {
                ++referenceOnly;
                diff = {40, 90, 230};
            } else {
                diff = {255, 255, 255};
            }
            if (with_png) {
                if (m) {
                    std::memcpy(modelPanel.data(), &img[std::size_t(t) * 3], 3);
                } else {
                    // Where the model is absent its panel shows the reference as a pale grey, with
                    // a third of its darkness: black becomes 170 and a grey of 105 becomes 205.
                    const int g = (ref.working[3 * k] + ref.working[3 * k + 1] + ref.working[3 * k + 2]) / 3;
                    modelPanel.fill(uint8_t(255 - (255 - g) / 3));
                }
            }
        }
        if (with_png) {
            // The pixels come row by row: the sheet's place follows along.
            std::memcpy(sheetAt, &ref.working[3 * k], 3);
            std::memcpy(sheetAt + (w + 8) * 3, modelPanel.data(), 3);
            std::memcpy(sheetAt + (2 * w + 16) * 3, diff.data(), 3);
            sheetAt += 3;
            // After w pixels the pointer skips the other two panels and both gaps, 2w + 16 pixels,
            // to the start of the next row. This relies on step 1 visiting the pixels in row order
            // without leaving any out.
            if (++column == w) {
                column = 0;
                sheetAt += (2 * w + 16) * 3;
            }
        }
    });
    std::vector<uint8_t> pngBytes;
    if (with_png) {
        auto encoded = png(sheet, sheetW, h);
        if (!encoded) return encoded.error();
        pngBytes = std::move(encoded.value());
    }

    // Edges inside the outline: the picture's against the model's, each
    // allowed to miss the other by the closing radius.
    const Mask mappedGrown = morph(mapped, ref.rc, true);
    std::size_t p = 0, pHit = 0, q = 0, qHit = 0;
    for (std::size_t k = 0; k < n; ++k) {
        p += ref.edges.bits[k];
        pHit += ref.edges.bits[k] & mappedGrown.bits[k];
        q += mapped.bits[k];
        qHit += mapped.bits[k] & ref.edgesGrown.bits[k];
    }
    // A side without inner edges gives 0 here instead of a division by zero.
    const double recall = p ? double(pHit) / double(p) : 0, precision = q ? double(qHit) / double(q) : 0;
    // The harmonic mean stays near the weaker of the two: recall 0.8 with precision 0.4 gives
    // about 0.53, so a model cannot score well by having edges everywhere.
    const double detailScore = recall + precision > 0 ? 2 * recall * precision / (recall + precision) : 0;

    const double area = double(both + referenceOnly);
    // Scaling by 1000 and dividing by 10 keeps one decimal: 123 pixels against an area of 4000
    // give 30.75, then 31, then 3.1 percent.
    const double modelPct = area > 0 ? round_to(double(modelOnly) * 1000 / area, 0) / 10 : 0;
    const double referencePct = area > 0 ? round_to(double(referenceOnly) * 1000 / area, 0) / 10 : 0;
    const double either = double(both + modelOnly + referenceOnly);

    json notes = json::array();
    const double d = ((mw / mh) / (ref.rw / ref.rh) - 1) * 100;
    // The boxes' proportions can be compared only while the model is not turned. A ratio of 1.1
    // against 1.0 gives d = 10, so "10% wider".
    if (std::abs(d) >= 3 && map.angle == 0)
        notes.push_back("the model is " + std::to_string(int64_t(round_to(std::abs(d), 0))) + "% " +
                        (d > 0 ? "wider" : "narrower") + " for its height than the reference");
    if (area > 0 && modelPct >= 5)
        notes.push_back(
            "red: the model has metal or stones where the reference shows background (an area that should be "
            "open, or a part too big)");
    if (area > 0 && referencePct >= 5)
        notes.push_back("blue: the reference has parts the model lacks (or the model's are too small)");
    // Tested after rounding, so the note agrees with the figure in the result: 0.4996 is shown as
    // 0.5 and brings no note.
    if (round3(detailScore) < 0.5) {
        auto text = [](double v) { return view_number(round3(v)); };
        notes.push_back("detail " + text(detailScore) + ": the inner edges differ (recall " + text(recall) +
                        ": the picture's edges the model has; precision " + text(precision) +
                        ": the model's edges the picture has). Look at the parts, not only the outline");
    }
    if (ref.filled > 0)
        notes.push_back(std::to_string(ref.filled) +
                        " thin enclosed area(s) of the picture counted as the piece (white metal on white)");

    // The view search reads "overlap", "detail" and "image_turn_deg" back from this object, so
    // these keys cannot be renamed here alone.
    json result{{"view", view},
                {"threshold", ref.threshold},
                {"background", ref.grid ? "grid" : "plain"},
                {"overlap", either > 0 ? round3(double(both) / either) : 0.0},
                {"model_only_pct", modelPct},
                {"reference_only_pct", referencePct},
                {"aspect_reference", round3(ref.rw / ref.rh)},
                {"aspect_model", round3(mw / mh)},
                {"detail", round3(detailScore)},
                {"detail_recall", round3(recall)},
                {"detail_precision", round3(precision)},
                {"notes", std::move(notes)},
                {"how", kHow}};
    if (placement == Placement::Fixed) result["fixed_scale"] = true;
    if (placement == Placement::Moments) result["image_turn_deg"] = round_to(map.angle * 180 / M_PI, 1);
    return Comparison{std::move(result), std::move(pngBytes)};
}

}  // namespace detail

// The callback is already tied to its view; options.view serves only as the name in the result.
vorlik_engine::Result<Comparison> compare_turning(const std::string& picture, const CompareOptions& options,
                                                  bool turn_search, const SizeCallback& render) {
    auto ref = detail::prepare_reference(picture, options);
    if (!ref) return ref.error();
    return detail::compare_prepared(ref.value(), options.view,
                                    turn_search ? detail::Placement::Moments : detail::Placement::Boxes, render, true);
}

namespace {

bool isFind(const std::string& view) {
    // Accepts any mix of cases. The cast matters because tolower is undefined for negative char
    // values.
    return view.size() == 4 && std::tolower(static_cast<unsigned char>(view[0])) == 'f' &&
           std::tolower(static_cast<unsigned char>(view[1])) == 'i' &&
           std::tolower(static_cast<unsigned char>(view[2])) == 'n' &&
           std::tolower(static_cast<unsigned char>(view[3])) == 'd';
}

}  // namespace

// A known scale takes precedence over everything else, then comes the view search, then a plain
// comparison by boxes.
vorlik_engine::Result<Comparison> compare_view(const std::string& picture, const CompareOptions& options,
                                               const RenderCallback& render) {
    auto size = picture_size(picture);
    if (!size) return Error{"cannot read the picture " + picture + ": " + size.error().message};

    if (options.mm_per_px) {
        const double mmPerPx = *options.mm_per_px;
        if (!std::isfinite(mmPerPx) || mmPerPx <= 0) return Error{"mm_per_px must be a number above 0"};
        if (!std::isfinite(options.origin_x) || !std::isfinite(options.origin_y))
            return Error{"origin must be two finite numbers: where the model's origin is in the picture (pixels)"};
        // At a fixed scale there is no search, so "find" means the top view.
        const std::string view = isFind(options.view) ? "top" : options.view;
        const double cropX = options.crop ? options.crop->x : 0, cropY = options.crop ? options.crop->y : 0;
        const double cw = options.crop ? options.crop->width : double(size.value().width);
        const double ch = options.crop ? options.crop->height : double(size.value().height);
        // f must match the one in prepare_reference, because m is the size in mm of a working
        // pixel: 3000 pixels at 0.02 mm give f = 2.5 and m = 0.05.
        const double f = std::max(std::max(cw, ch) / 1200.0, 1.0), m = mmPerPx * f;
        auto ref = detail::prepare_reference(picture, options);
        if (!ref) return ref.error();
        // Turns the origin's place in the picture into the view's extent and shift in mm. With m =
        // 0.05, f = 2.5, a 1200 x 600 working size and no crop, half is 15, and an origin at
        // (1750, 500) gives dx = 0.05 x (700 - 600) = 5 and dy = 0.05 x (300 - 200) = 5. The
        // subtraction is reversed for dy because picture rows run downward.
        const SizeCallback atScale = [&](uint32_t w, uint32_t h) {
            const double half = (double(h) / 2) * m;
            const double dx = m * ((options.origin_x - cropX) / f - double(w) / 2);
            const double dy = m * (double(h) / 2 - (options.origin_y - cropY) / f);
            return render(view + ",half:" + view_number(half) + ",dx:" + view_number(dx) + ",dy:" + view_number(dy),
                          w, h);
        };
        return detail::compare_prepared(ref.value(), view, detail::Placement::Fixed, atScale, true);
    }
    if (isFind(options.view)) return detail::view_search(picture, options, render);
    const SizeCallback bound = [&](uint32_t w, uint32_t h) { return render(options.view, w, h); };
    return compare_turning(picture, options, false, bound);
}

}  // namespace vorlik_render::compare
