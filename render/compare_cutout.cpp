/*
 * Marks which pixels of an RGB picture belong to the piece, judging every pixel against the median
 * colour of the picture's border. cut_out takes that median and a closing radius and hands both to
 * one of two routes: gridPiece tests chroma and darkness, while plainPiece tests the distance from
 * the median and then takes out marker lines and shadows. Both end in a byte mask of the picture's
 * size. looks_like_grid measures whether the first route suits a picture, and the two option
 * readers turn user input into values or an error, touching no pixels.
 */
#include "render/compare_cutout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vorlik_render::compare {

namespace {

int chromaAt(const Picture& rgb, std::size_t i) {
    const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    return std::max({r, g, b}) - std::min({r, g, b});
}

int greyAt(const Picture& rgb, std::size_t i) { return (rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3; }

// A pixel counts when one of three tests holds. With paper at 240, anything whose brightest
// channel is under 156 is dark enough; at brightness 100 a chroma of 16 is enough. The ratio test
// is held back at a brightness of 12 or less, where a step of one or two levels would already pass
// for colour.
Mask gridPiece(const Picture& rgb, std::size_t w, std::size_t h, uint8_t t, const std::array<uint8_t, 3>& median,
               std::size_t rc) {
    const double paper = std::max({median[0], median[1], median[2]});
    Mask m(w, h);
    for (std::size_t i = 0; i < w * h; ++i) {
        const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        const int top = std::max({r, g, b}), chroma = top - std::min({r, g, b});
        // Coloured metal and stones count at any brightness, grey paper and
        // lines do not, dark grey or black parts do.
        m.bits[i] = chroma > t || (top > 12 && chroma > 0.15 * top) || top < 0.65 * paper;
    }
    m = closed(std::move(m), rc);
    // Shrinking treats the outside of the picture as set, so marks touching the frame would
    // outlast the opening below. With the outermost ring cleared they are worn away from that side
    // too, and the ring stays clear in the result.
    for (std::size_t x = 0; x < w; ++x) m.bits[x] = m.bits[(h - 1) * w + x] = 0;
    for (std::size_t y = 0; y < h; ++y) m.bits[y * w] = m.bits[y * w + w - 1] = 0;
    // Shrink, then grow: a pixel stays only where a set 5 x 5 square covers it, which removes
    // leftover lines up to 4 pixels wide.
    return morph(morph(m, 2, false), 2, true);
}

// Thin red or blue lines drawn over the picture (arrows, dimension lines)
// are annotations, not the piece; a large red or blue stone survives the
// opening and stays.
void dropMarkerStrokes(const Picture& rgb, std::size_t w, std::size_t h, Mask& far) {
    // Left without pixels until the first marker colour turns up, so a picture with none returns
    // early and skips the morphology.
    Mask stroke;
    for (std::size_t i = 0; i < w * h; ++i) {
        const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        if (chromaAt(rgb, i) <= 90) continue;
        // The limits keep yellow metal out: (212, 175, 55) has chroma 157, but its green is above
        // 139 and its red is not below 140, so it is neither red nor blue.
        const bool red = r >= g && r >= b && g <= 139 && b <= 139;
        const bool blue = r < 140 && b >= r && b >= g;
        if (!red && !blue) continue;
        if (stroke.bits.empty()) stroke = Mask(w, h);
        stroke.bits[i] = 1;
    }
    if (stroke.bits.empty()) return;
    // What survives holds a 7 x 7 square of marker colour; strokes up to 6 pixels wide vanish here
    // and so count as thin below.
    const Mask opened = morph(morph(stroke, 3, false), 3, true);
    Mask thin(w, h);
    for (std::size_t i = 0; i < w * h; ++i) thin.bits[i] = stroke.bits[i] && !opened.bits[i];
    // Grown by one pixel to take in the blended rim of a stroke, whose colour is too weak for the
    // test above.
    thin = morph(thin, 1, true);
    for (std::size_t i = 0; i < w * h; ++i)
        if (thin.bits[i]) far.bits[i] = 0;
}

// Largest minus smallest grey value over each pixel's 7 x 7 window, or -1
// where the window leaves the picture.
std::vector<int> greyRange7(const Picture& rgb, std::size_t w, std::size_t h) {
    std::vector<int> out(w * h, -1);
    if (w < 7 || h < 7) return out;
    std::vector<uint8_t> grey(w * h), lo(w * h), hi(w * h);
    for (std::size_t i = 0; i < w * h; ++i) grey[i] = uint8_t(greyAt(rgb, i));
    // The window is split into two passes: first the extremes of 7 pixels along each row, then the
    // extremes of those down 7 rows. The second pass must keep to the same columns, as the others
    // are never filled in here.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 3; x + 3 < w; ++x) {
            uint8_t a = 255, b = 0;
            for (std::size_t k = x - 3; k <= x + 3; ++k) {
                a = std::min(a, grey[y * w + k]);
                b = std::max(b, grey[y * w + k]);
            }
            lo[y * w + x] = a;
            hi[y * w + x] = b;
        }
    for (std::size_t y = 3; y + 3 < h; ++y)
        for (std::size_t x = 3; x + 3 < w; ++x) {
            uint8_t a = 255, b = 0;
            for (std::size_t k = y - 3; k <= y + 3; ++k) {
                a = std::min(a, lo[k * w + x]);
                b = std::max(b, hi[k * w + x]);
            }
            out[y * w + x] = b - a;
        }
    return out;
}

// Smooth grey areas that touch the background more than the piece are
// shadows or lighting gradients of a neutral backdrop: cleared.
void dropShadows(const Picture& rgb, std::size_t w, std::size_t h, const std::array<uint8_t, 3>& median, Mask& far) {
    const int grey = (median[0] + median[1] + median[2]) / 3;
    // Candidates are nearly colourless and at most 70 levels darker than the backdrop: with a
    // backdrop of 230, grey 160 passes and 159 does not.
    auto isCandidate = [&](std::size_t i) { return far.bits[i] && chromaAt(rgb, i) <= 10 && greyAt(rgb, i) >= grey - 70; };
    std::size_t first = 0;
    while (first < w * h && !isCandidate(first)) ++first;
    if (first == w * h) return;
    std::vector<uint8_t> candidate(w * h, 0), seen(w * h, 0);
    // A snapshot taken before anything is cleared. Touching candidates always share one area, so
    // clearing an area cannot change the contacts counted for a later one.
    for (std::size_t i = first; i < w * h; ++i) candidate[i] = isCandidate(i);
    std::vector<int> range;
    std::vector<std::size_t> stack, component;
    for (std::size_t start = 0; start < w * h; ++start) {
        if (!candidate[start] || seen[start]) continue;
        component.clear();
        stack.assign(1, start);
        seen[start] = 1;
        std::size_t pieceContacts = 0, backgroundContacts = 0;
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            component.push_back(i);
            const std::size_t x = i % w, y = i / w;
            // Contacts are counted per shared pixel side, so one background pixel can count more
            // than once. The picture's own edge counts for neither side.
            auto visit = [&](std::size_t j) {
                if (candidate[j]) {
                    if (!seen[j]) {
                        seen[j] = 1;
                        stack.push_back(j);
                    }
                } else if (far.bits[j]) {
                    ++pieceContacts;
                } else {
                    ++backgroundContacts;
                }
            };
            if (x > 0) visit(i - 1);
            if (x + 1 < w) visit(i + 1);
            if (y > 0) visit(i - w);
            if (y + 1 < h) visit(i + w);
        }
        // A tie goes on to the smoothness test, as does an area that fills the whole picture and
        // has no contacts.
        if (backgroundContacts < pieceContacts) continue;
        // Made at most once, and only when an area gets this far; it depends on the picture alone,
        // so clearing mask pixels does not make it stale.
        if (range.empty()) range = greyRange7(rgb, w, h);
        std::size_t flat = 0;
        // At least half the area must be smooth: of 100 pixels, 50 clear it and 49 keep it. The -1
        // of pixels within 3 of the frame counts as not smooth, so a picture under 7 pixels wide
        // or high loses nothing.
        for (std::size_t i : component) flat += range[i] >= 0 && range[i] < 11;
        if (2 * flat < component.size()) continue;
        for (std::size_t i : component) far.bits[i] = 0;
    }
}

// Border pixels farther than this from the border's median colour are
// taken for the piece, not for the background's own variation.
constexpr int kBorderNoise = 40;

// The largest difference in any one channel, so a strong change in a single channel is not
// averaged away.
int distanceAt(const Picture& rgb, std::size_t i, const std::array<uint8_t, 3>& median) {
    return std::max({std::abs(rgb[3 * i] - median[0]), std::abs(rgb[3 * i + 1] - median[1]),
                     std::abs(rgb[3 * i + 2] - median[2])});
}

Mask plainPiece(const Picture& rgb, std::size_t w, std::size_t h, std::optional<uint8_t> option,
                const std::array<uint8_t, 3>& median, std::size_t rc, uint8_t& used) {
    if (option) {
        used = *option;
    } else {
        // How much the background itself varies along the border. Border
        // pixels that stand out from it are the piece reaching the edge:
        // counted in, a piece along a fifth of the border would lift the
        // threshold above its own colour and vanish.
        const auto border = border_pixels(w, h);
        std::vector<uint8_t> values;
        values.reserve(border.size());
        for (const std::size_t i : border)
            if (const int d = distanceAt(rgb, i, median); d <= kBorderNoise) values.push_back(uint8_t(d));
        // The median is taken per channel and may be a colour no border pixel is near, for
        // instance on a border of several colours. The single 0 keeps the index below valid and
        // gives the threshold 6.
        if (values.empty()) values.push_back(0);
        // The value four fifths of the way up the sorted distances. If it is 5, the threshold
        // becomes 2 * 5 + 6 = 16; as no value exceeds kBorderNoise, the result lies between 6 and
        // 86.
        const std::size_t at = 4 * values.size() / 5;
        std::nth_element(values.begin(), values.begin() + at, values.end());
        used = uint8_t(std::min(2 * int(values[at]) + 6, 120));
    }
    Mask far(w, h);
    for (std::size_t i = 0; i < w * h; ++i) far.bits[i] = distanceAt(rgb, i, median) > used;
    // The order matters: strokes go first so that they do not count as piece contacts of a shadow,
    // and closing comes last because it sets pixels by their neighbours, whatever their own
    // colour.
    dropMarkerStrokes(rgb, w, h, far);
    // On a tinted backdrop a shadow is tinted as well, so the grey test is run only when the
    // median's channels lie within 8 levels of each other.
    if (std::max({median[0], median[1], median[2]}) - std::min({median[0], median[1], median[2]}) < 9)
        dropShadows(rgb, w, h, median, far);
    return closed(std::move(far), rc);
}

}  // namespace

CutOut cut_out(const Picture& rgb, std::size_t w, std::size_t h, std::optional<uint8_t> threshold, bool grid) {
    CutOut out;
    // An empty picture or a buffer too short for its size gives an all-clear mask, not an error.
    if (w == 0 || h == 0 || rgb.size() < w * h * 3) {
        out.mask = Mask(w, h);
        out.threshold = threshold.value_or(grid ? 24 : 0);
        return out;
    }
    const auto median = border_median(rgb, w, h);
    // The radius grows with the longer side: 2 up to 899 pixels, 3 from 900, 4 at 1200.
    const std::size_t rc = std::max<std::size_t>(std::max(w, h) / 300, 2);
    if (grid) {
        out.threshold = threshold.value_or(24);
        out.mask = gridPiece(rgb, w, h, out.threshold, median, rc);
    } else {
        out.mask = plainPiece(rgb, w, h, threshold, median, rc, out.threshold);
    }
    return out;
}

bool looks_like_grid(const Picture& rgb, std::size_t w, std::size_t h) {
    if (w == 0 || h == 0 || rgb.size() < w * h * 3) return false;
    const auto border = border_pixels(w, h);
    std::vector<int> chroma(border.size());
    for (std::size_t i = 0; i < border.size(); ++i) chroma[i] = chromaAt(rgb, border[i]);
    // Lets about 5% of the border be coloured, so a piece that just reaches the edge does not rule
    // out squared paper.
    const std::size_t at = 95 * chroma.size() / 100;
    std::nth_element(chroma.begin(), chroma.begin() + at, chroma.end());
    if (chroma[at] > 12) return false;

    auto differ = [&](std::size_t a, std::size_t b) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(rgb[3 * a + c] - rgb[3 * b + c]) > 12) return true;
        return false;
    };
    std::size_t crossings = 0;
    for (std::size_t x = 0; x + 1 < w; ++x) {
        crossings += differ(x, x + 1);
        crossings += differ((h - 1) * w + x, (h - 1) * w + x + 1);
    }
    for (std::size_t y = 0; y + 1 < h; ++y) {
        crossings += differ(y * w, (y + 1) * w);
        crossings += differ(y * w + w - 1, (y + 1) * w + w - 1);
    }
    // A sharp line usually counts twice, once on each of its sides. A 1000 x 1000 picture needs 80
    // steps, or about 40 such line crossings around the border.
    if (double(crossings) < 0.02 * double(2 * w + 2 * h)) return false;

    std::size_t coloured = 0;
    for (std::size_t i = 0; i < w * h; ++i) coloured += chromaAt(rgb, i) > 24;
    return double(coloured) / double(w * h) > 0.03;
}

// A missing option means the same as "auto". The match is exact, so "Grid" is an error.
vorlik_engine::Result<Background> grid_option(const std::optional<std::string>& text) {
    if (!text || *text == "auto") return Background::Auto;
    if (*text == "plain") return Background::Plain;
    if (*text == "grid") return Background::Grid;
    return vorlik_engine::Error{"background is auto, plain or grid, not " + *text};
}

namespace {

const char* const kIgnoreMessage = "ignore is [[x, y, width, height], ...] in the picture's pixels";

// Cuts off the fraction (12.9 gives 12) and clamps at both ends before the cast, since converting
// a double outside the target's range is undefined. Writing the test as !(v > 0) sends NaN to 0 as
// well.
uint32_t toPixel(double v) {
    if (!(v > 0)) return 0;
    if (v >= double(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return uint32_t(v);
}

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// A whole text as one number; "nan" is not a pixel position.
std::optional<double> numberIn(std::string_view s) {
    s = trimmed(s);
    // from_chars accepts neither a leading plus nor leading blanks, so both are removed first. It
    // must then consume the whole text: "12px" is refused.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || std::isnan(v)) return std::nullopt;
    return v;
}

std::optional<Rect> rectOf(const nlohmann::json& array) {
    if (!array.is_array() || array.size() != 4) return std::nullopt;
    uint32_t v[4];
    for (int k = 0; k < 4; ++k) {
        if (!array[k].is_number()) return std::nullopt;
        v[k] = toPixel(array[k].get<double>());
    }
    return Rect{v[0], v[1], v[2], v[3]};
}

}  // namespace

// The first malformed rectangle turns the whole option into an error; those already read are
// dropped.
vorlik_engine::Result<std::vector<Rect>> ignore_option(const nlohmann::json* value) {
    std::vector<Rect> out;
    if (!value || value->is_null()) return out;
    const vorlik_engine::Error bad{kIgnoreMessage};
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        std::size_t start = 0;
        // The loop ends once start has passed the end of the text. Blank parts are skipped, so
        // "1,2,3,4; ;5,6,7,8;" gives two rectangles.
        while (start <= text.size()) {
            std::size_t end = text.find(';', start);
            if (end == std::string::npos) end = text.size();
            const std::string_view part = std::string_view(text).substr(start, end - start);
            start = end + 1;
            if (trimmed(part).empty()) continue;
            std::vector<uint32_t> numbers;
            std::size_t from = 0;
            // Unlike blank parts, a blank number is refused: the <= makes "1,2,3," yield an empty
            // fourth item, which numberIn rejects.
            while (from <= part.size()) {
                std::size_t comma = part.find(',', from);
                if (comma == std::string_view::npos) comma = part.size();
                const auto n = numberIn(part.substr(from, comma - from));
                if (!n) return bad;
                numbers.push_back(toPixel(*n));
                from = comma + 1;
            }
            if (numbers.size() != 4) return bad;
            out.push_back({numbers[0], numbers[1], numbers[2], numbers[3]});
        }
        return out;
    }
    if (!value->is_array()) return bad;
    // The first element alone decides the form: a number means the array is itself one rectangle.
    // An empty array falls through to the loop and gives no rectangles.
    if (!value->empty() && (*value)[0].is_number()) {
        const auto rect = rectOf(*value);
        if (!rect) return bad;
        out.push_back(*rect);
        return out;
    }
    for (const auto& element : *value) {
        const auto rect = rectOf(element);
        if (!rect) return bad;
        out.push_back(*rect);
    }
    return out;
}

}  // namespace vorlik_render::compare
