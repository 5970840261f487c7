// First half of the picture tracer: the picture is loaded and cropped, the
// background decided, small pictures enlarged, and every working pixel
// judged metal or not.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kernel/base/large_buffer.h"
#include "kernel/picture/picture.h"
#include "kernel/regions/image_trace_stages.h"

namespace gw::trace {

// NaN is the one value that differs from itself, so it returns 0 here. Clamping before rounding
// lets infinite or huge input settle on a bound, which is why lo and hi must themselves fit an
// int32_t.
int32_t clampRound(double v, double lo, double hi) {
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::lround(std::clamp(v, lo, hi)));
}

namespace {

struct Colour {
    double r, g, b;
};

double maxOf(const Colour& c) { return std::max({c.r, c.g, c.b}); }
// Zero for a grey of any brightness, so it measures how coloured a pixel is, on the 0 to 255 scale
// of the channels.
double chromaOf(const Colour& c) { return maxOf(c) - std::min({c.r, c.g, c.b}); }

// Hue in degrees from 0 up to 360; grey has none and returns 0. Adding 6 before fmod keeps the red
// sector positive: (200, 0, 100) has chroma 200, giving -0.5 + 6 = 5.5 and so 330 degrees.
double hueOf(const Colour& c) {
    const double chroma = chromaOf(c);
    if (chroma == 0) return 0;
    const double m = maxOf(c);
    if (m == c.r) return 60 * std::fmod((c.g - c.b) / chroma + 6, 6);
    if (m == c.g) return 60 * ((c.b - c.r) / chroma + 2);
    return 60 * ((c.r - c.g) / chroma + 4);
}

// Left squared to save a root per pixel, so tolerances are squared before they are compared with
// it.
double dist2(const Colour& a, const Colour& b) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// Takes pixel positions of the whole picture, not of the crop. Boxes leave out their right and
// bottom edges; circles are tested at the pixel centre and include their rim.
bool erased(const ImageTraceOptions& o, int64_t px, int64_t py) {
    for (const auto& b : o.erase_boxes)
        if (px >= b[0] && px < b[2] && py >= b[1] && py < b[3]) return true;
    for (const auto& c : o.erase_circles) {
        const double dx = px + 0.5 - c[0], dy = py + 0.5 - c[1];
        if (dx * dx + dy * dy <= c[2] * c[2]) return true;
    }
    return false;
}

// Channels must lie within 0 to 255: the buffer holds exactly the hash, six digits and the
// terminator.
std::string hexText(double r, double g, double b) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround(r)),
                  static_cast<int>(std::lround(g)), static_cast<int>(std::lround(b)));
    return text;
}

// The crop's border, clockwise on the screen, each pixel once, erased ones
// skipped.
std::vector<Colour> borderSamples(const ImageTraceOptions& o, const Image& image, const Work& w) {
    // Each side starts one pixel past the corner the previous side ended on. The order matters
    // because detectGrid compares consecutive samples.
    std::vector<std::array<int64_t, 2>> walk;
    for (int64_t x = w.x0; x < w.x1; ++x) walk.push_back({x, w.y0});
    for (int64_t y = w.y0 + 1; y < w.y1; ++y) walk.push_back({w.x1 - 1, y});
    for (int64_t x = w.x1 - 2; x >= w.x0; --x) walk.push_back({x, w.y1 - 1});
    for (int64_t y = w.y1 - 2; y > w.y0; --y) walk.push_back({w.x0, y});
    std::vector<Colour> samples;
    for (const auto& [x, y] : walk) {
        if (erased(o, x, y)) continue;
        const uint8_t* p = &image.pixels[3 * (y * image.width + x)];
        samples.push_back({double(p[0]), double(p[1]), double(p[2])});
    }
    return samples;
}

// Takes a copy because nth_element reorders it. The list must not be empty and numerator is a
// fraction below 1, or the index would run past the end: 400 values at 0.95 read sorted position
// 380.
double percentile(std::vector<double> values, double numerator) {
    const std::size_t i = static_cast<std::size_t>(values.size() * numerator);
    std::nth_element(values.begin(), values.begin() + i, values.end());
    return values[i];
}

// Tells a patterned grey backdrop from a plain one by three tests in turn: the border is nearly
// colourless, more than 3% of the crop is clearly coloured, and the border's brightness keeps
// changing.
bool detectGrid(const std::vector<Colour>& samples, const Image& crop) {
    const std::size_t n = samples.size();
    if (n < 9) return false;
    std::vector<double> chroma;
    for (const Colour& c : samples) chroma.push_back(chromaOf(c));
    // The 95th percentile rather than the maximum, so a few coloured pixels where the piece
    // touches the border do not rule a grid out.
    if (percentile(chroma, 0.95) > 12) return false;
    const std::size_t count = crop.pixels.size() / 3;
    std::size_t colourful = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* p = &crop.pixels[3 * i];
        colourful += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 24;
    }
    if (!(colourful > 0.03 * static_cast<double>(count))) return false;
    std::size_t changes = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const Colour &a = samples[i], &b = samples[i + 1];
        changes += std::abs(a.r - b.r) > 12 || std::abs(a.g - b.g) > 12 || std::abs(a.b - b.b) > 12;
    }
    // With 400 border samples, 8 jumps of more than 12 in some channel are enough.
    return static_cast<double>(changes) >= 0.02 * static_cast<double>(n);
}

void measurePalette(const Image& crop, ImageTraceResult& result) {
    struct Bin {
        uint64_t r = 0, g = 0, b = 0, count = 0;
    };
    std::vector<Bin> bins(4096);
    const std::size_t count = crop.pixels.size() / 3;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t* p = &crop.pixels[3 * i];
        // The top four bits of each channel form the index, so (200, 100, 50) falls in bin 12 *
        // 256 + 6 * 16 + 3 = 3171. The sums keep full precision for the mean colour reported
        // later.
        Bin& bin = bins[(p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4)];
        bin.r += p[0], bin.g += p[1], bin.b += p[2], ++bin.count;
    }
    // A stable sort leaves equally full bins in index order, which keeps the palette the same from
    // run to run.
    std::stable_sort(bins.begin(), bins.end(), [](const Bin& a, const Bin& b) { return a.count > b.count; });
    result.palette = nlohmann::json::array();
    for (const Bin& bin : bins) {
        // The bins are in falling order, so the first one below 0.2% ends the list. The zero test
        // matters for a crop without pixels, where the share test passes and the mean would divide
        // by zero.
        if (result.palette.size() == 12 || static_cast<double>(bin.count) < 0.002 * count || bin.count == 0) break;
        const double n = static_cast<double>(bin.count);
        result.palette.push_back(
            {{"color", hexText(bin.r / n, bin.g / n, bin.b / n)},
             {"share", std::round(n / static_cast<double>(count) * 1000) / 1000}});
    }
}

Colour pixelOf(const Work& w, int64_t i) {
    return {w.channel(3 * i), w.channel(3 * i + 1), w.channel(3 * i + 2)};
}

// Judges each working pixel by one of three rules: nearness to given colours, the grid rule, or
// difference from a plain background. Needs the background, the grid flag and the working size to
// be set already.
void metalTest(const ImageTraceOptions& o, Work& w) {
    const int64_t n = int64_t{w.W} * w.H;
    assignLarge(w.mask, static_cast<std::size_t>(n), uint8_t{0});
    const Colour bg{w.bg[0], w.bg[1], w.bg[2]};
    const double bgMax = maxOf(bg);
    const double t = o.threshold;
    for (int64_t i = 0; i < n; ++i) {
        const Colour c = pixelOf(w, i);
        bool metal = false;
        if (!o.color.empty()) {
            // 1e18 stands for no colour given; real squared distances stay below 200000, so an
            // empty exclude list never wins.
            double dc = 1e18, dx = 1e18;
            for (const auto& m : o.color) dc = std::min(dc, dist2(c, {double(m[0]), double(m[1]), double(m[2])}));
            for (const auto& m : o.exclude_color)
                dx = std::min(dx, dist2(c, {double(m[0]), double(m[1]), double(m[2])}));
            const double db = std::min(dist2(c, bg), 1e18);
            // A pixel as near to the background or an excluded colour as to a wanted one is not
            // metal, since the comparison is strict.
            metal = dc <= o.color_tolerance * o.color_tolerance && dc < std::min(db, dx);
        } else if (w.grid) {
            const double mx = maxOf(c), chroma = chromaOf(c);
            // At a threshold of 40, chroma above 24 is metal outright. The relative test catches
            // darker coloured pixels, and the last one catches anything well below the
            // background's brightness, such as under 165.75 against 255.
            metal = chroma > 0.6 * t || (chroma > 0.15 * mx && mx > 12) || mx < 0.65 * bgMax;
        } else {
            const double diff = std::max({std::abs(c.r - bg.r), std::abs(c.g - bg.g), std::abs(c.b - bg.b)});
            // The second test catches pale warm tones. On white with a threshold of 40, (250, 240,
            // 218) differs by only 37, but its red exceeds its blue by 32, more than 30, so it is
            // metal.
            metal = diff > t || (c.r - c.b) - (bg.r - bg.b) > 0.75 * t;
        }
        w.mask[i] = metal;
    }
}

// Each seed adds the piece of like colour around it and, for a clearly
// coloured seed, grows a little into neighbouring pixels of its hue.
bool growSeeds(const ImageTraceOptions& o, ImageTraceResult& result, Work& w) {
    const int64_t W = w.W, H = w.H, n = W * H;
    // Seeds replace what metalTest found, even when colours were given too.
    std::fill(w.mask.begin(), w.mask.end(), 0);
    const Colour bg{w.bg[0], w.bg[1], w.bg[2]};
    const double side = std::max(W, H);
    // A gap radius or step count beyond the picture acts as the picture.
    int32_t gap = 2 * w.up;
    // Millimetres become working pixels: a bridge of 0.5 at 0.05 mm per pixel and an enlargement
    // of 2 gives 20.
    if (o.bridge > 0 && o.pixel_mm > 0) gap = std::max(gap, clampRound(o.bridge / o.pixel_mm * w.up, 0, side));
    int64_t steps = 6 * w.up;
    if (o.pixel_mm > 0) steps = std::max<int64_t>(w.up, clampRound(0.3 / o.pixel_mm * w.up, 0, double(n)));
    const double tol2 = o.color_tolerance * o.color_tolerance;
    for (const Point2& seed : o.seed) {
        // Seeds are given in picture pixels, so the crop's corner comes off before the
        // enlargement: x = 110 with x0 = 100 and up = 2 lands on column 20.
        const double fx = std::round((seed.x - w.x0) * w.up), fy = std::round((seed.y - w.y0) * w.up);
        // Written as a negation so that a NaN coordinate is refused too.
        if (!(fx >= 0 && fy >= 0 && fx < W && fy < H)) {
            result.error = "seed [" + std::to_string(clampRound(std::trunc(seed.x), -2e9, 2e9)) + ", " +
                           std::to_string(clampRound(std::trunc(seed.y), -2e9, 2e9)) +
                           "] is outside the picture (or crop)";
            return false;
        }
        const int64_t sx = static_cast<int64_t>(fx), sy = static_cast<int64_t>(fy);
        Colour sc{0, 0, 0};
        double count = 0;
        // Averaging a small window, 5 by 5 at an enlargement of 2, keeps one noisy pixel from
        // deciding the seed's colour. The window is cut at the picture's edge but always holds the
        // seed itself.
        for (int64_t y = std::max<int64_t>(0, sy - w.up); y <= std::min(H - 1, sy + w.up); ++y)
            for (int64_t x = std::max<int64_t>(0, sx - w.up); x <= std::min(W - 1, sx + w.up); ++x) {
                const Colour c = pixelOf(w, y * W + x);
                sc.r += c.r, sc.g += c.g, sc.b += c.b, ++count;
            }
        sc = {sc.r / count, sc.g / count, sc.b / count};

        Mask selected(static_cast<std::size_t>(n));
        for (int64_t i = 0; i < n; ++i) selected[i] = dist2(pixelOf(w, i), sc) <= tol2;
        morphSquare(selected, w.W, w.H, gap, true);
        morphSquare(selected, w.W, w.H, gap, false);
        const int64_t start = sy * W + sx;
        // The seed's own pixel may differ from the window's mean by more than the tolerance; if it
        // is still unselected here, the seed adds nothing and raises no error.
        if (!selected[start]) continue;
        std::vector<uint64_t> sizes;
        const std::vector<int32_t> labels = label(selected, w.W, w.H, false, sizes);
        // Selection ran over the whole picture, so only the piece holding the seed is kept, not
        // like colours elsewhere.
        const int32_t piece = labels[start];
        std::vector<int64_t> frontier;
        // Steps from the piece, 0 inside it and -1 where this seed has not been. It starts afresh
        // for each seed, while w.mask gathers the pieces of all of them.
        std::vector<int32_t> reached(static_cast<std::size_t>(n), -1);
        for (int64_t i = 0; i < n; ++i) {
            if (labels[i] == piece) {
                w.mask[i] = 1;
                reached[i] = 0;
                frontier.push_back(i);
            }
        }
        const double seedMax = maxOf(sc);
        // Below a fifth of saturation the hue is too unsteady to follow, so such a seed keeps just
        // its piece: (200, 190, 180) gives 0.1 and stops, (200, 170, 150) gives 0.25 and grows.
        if (!(seedMax > 0 && chromaOf(sc) / seedMax >= 0.2)) continue;
        const double seedHue = hueOf(sc);
        const double seedFar = std::sqrt(dist2(sc, bg));
        // Breadth first, so each pixel gets its smallest step count. The loop goes by index
        // because visit appends to the vector while it runs.
        for (std::size_t head = 0; head < frontier.size(); ++head) {
            const int64_t i = frontier[head];
            if (reached[i] >= steps) continue;
            const int64_t x = i % W, y = i / W;
            const auto visit = [&](int64_t j) {
                if (reached[j] >= 0) return;
                const Colour c = pixelOf(w, j);
                const double mx = maxOf(c);
                if (!(mx > 0) || chromaOf(c) / mx < 0.15) return;
                // Wraps the difference into -180 to 180, so hues 350 and 5 count as 15 apart, not
                // 345.
                if (std::abs(std::fmod(hueOf(c) - seedHue + 540, 360) - 180) > 20) return;
                // Stops the growth where colours fade towards the background. Real distances are
                // needed here, as the factor would mean something else on squares.
                if (std::sqrt(dist2(c, bg)) < 0.75 * seedFar) return;
                reached[j] = reached[i] + 1;
                w.mask[j] = 1;
                frontier.push_back(j);
            };
            // Without the column checks, i - 1 and i + 1 would step onto the neighbouring row.
            if (x > 0) visit(i - 1);
            if (x < W - 1) visit(i + 1);
            if (y > 0) visit(i - W);
            if (y < H - 1) visit(i + W);
        }
    }
    return true;
}

}  // namespace

// Fills the work state in a fixed order: crop, background, grid decision, erasing, palette,
// enlargement, then the mask. Returns false only with result.error set.
bool findMetal(const ImageTraceOptions& o, ImageTraceResult& result, Work& w) {
    Image image;
    if (std::string error = loadImage(o.path, image); !error.empty()) {
        result.error = std::move(error);
        return false;
    }
    // Kept apart because the image may be moved from below.
    const int32_t iw = image.width, ih = image.height;
    result.image_width = iw;
    result.image_height = ih;

    w.x0 = 0, w.y0 = 0, w.x1 = iw, w.y1 = ih;
    if (o.crop.size() == 4) {
        w.x0 = std::clamp(o.crop[0], 0, iw);
        w.x1 = std::clamp(o.crop[2], 0, iw);
        w.y0 = std::clamp(o.crop[1], 0, ih);
        w.y1 = std::clamp(o.crop[3], 0, ih);
        // Each side needs at least 4 pixels. A reversed crop has a negative size and is refused
        // here as well.
        if (!(w.x1 - w.x0 > 3 && w.y1 - w.y0 > 3)) {
            result.error = "the crop [" + std::to_string(o.crop[0]) + ", " + std::to_string(o.crop[1]) + ", " +
                           std::to_string(o.crop[2]) + ", " + std::to_string(o.crop[3]) + "] is outside the " +
                           std::to_string(iw) + " x " + std::to_string(ih) + " pixel image";
            return false;
        }
    }

    if (o.background == "dark") {
        w.bg = {0, 0, 0};
    } else if (!o.background.empty() && o.background[0] == '#') {
        for (int i = 0; i < 3; ++i) w.bg[i] = std::stoi(o.background.substr(1 + 2 * i, 2), nullptr, 16);
    }
    w.coloursOrSeeds = !o.color.empty() || !o.seed.empty();

    std::vector<Colour> samples;
    if (o.background == "auto" || o.background == "grid") {
        // Reads the source in picture coordinates, so it must run before the image is moved or
        // released.
        samples = borderSamples(o, image, w);
        if (!samples.empty()) {
            for (int c = 0; c < 3; ++c) {
                std::vector<double> values;
                for (const Colour& s : samples) values.push_back(c == 0 ? s.r : c == 1 ? s.g : s.b);
                // The median of each channel on its own, so a piece covering less than half of the
                // border does not shift it. If the whole border is erased, the background stays as
                // it was.
                w.bg[c] = percentile(std::move(values), 0.5);
            }
        }
    }

    // The source is not needed past the working crop; a crop of the whole
    // picture takes it over rather than copying it.
    const int32_t cw = w.x1 - w.x0, ch = w.y1 - w.y0;
    Image crop;
    if (cw == iw && ch == ih) {
        crop = std::move(image);
    } else {
        crop.width = cw;
        crop.height = ch;
        assignLarge(crop.pixels, static_cast<std::size_t>(cw) * ch * 3, uint8_t{0});
        for (int64_t y = 0; y < ch; ++y)
            std::copy_n(&image.pixels[3 * ((w.y0 + y) * int64_t{iw} + w.x0)], 3 * cw, &crop.pixels[3 * y * cw]);
    }
    image = Image{};

    // Given colours or seeds switch the grid rule off, even when the grid background was asked
    // for.
    w.grid = !w.coloursOrSeeds && (o.background == "grid" || (o.background == "auto" && detectGrid(samples, crop)));
    result.background = w.grid ? "grid" : hexText(w.bg[0], w.bg[1], w.bg[2]);

    // Painting comes before the palette is measured, so erased areas count there as background.
    if (!o.erase_boxes.empty() || !o.erase_circles.empty()) {
        const uint8_t paint[3] = {static_cast<uint8_t>(w.bg[0]), static_cast<uint8_t>(w.bg[1]),
                                  static_cast<uint8_t>(w.bg[2])};
        for (int64_t y = 0; y < ch; ++y)
            for (int64_t x = 0; x < cw; ++x)
                if (erased(o, w.x0 + x, w.y0 + y)) std::copy_n(paint, 3, &crop.pixels[3 * (y * cw + x)]);
    }
    measurePalette(crop, result);

    const double pixels = double(cw) * double(ch);
    // Aims at no more than 6 million working pixels: 1000 by 1000 gives a root of 2.449 and so a
    // factor of 2, while pictures above 1.5 million pixels stay at 1.
    w.up = std::clamp(static_cast<int32_t>(std::floor(std::sqrt(6'000'000.0 / pixels))), 1, 4);
    result.upscale = w.up;
    if (w.up == 1) {
        w.W = cw, w.H = ch;
        w.bytes = std::move(crop.pixels);
    } else {
        w.picture = enlarge(crop, w.up, w.W, w.H);
    }
    crop = Image{};

    metalTest(o, w);
    if (!o.seed.empty() && !growSeeds(o, result, w)) return false;
    return true;
}

}  // namespace gw::trace
