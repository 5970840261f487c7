/*
 * Draws stones as coloured discs on a grid of tiles, one row per layout and one column per view,
 * and describes the grid in text. run_stone_map loads one or two layouts through from_path, which
 * reads a JSON file or asks a model for its stones; both answers go through from_json. draw then
 * works in two passes: the first gathers the stones facing each view and measures them, the second
 * paints them at one scale shared by the whole grid. The scale depends on every tile, so nothing
 * can be painted until the first pass ends.
 */
#include "apps/vorlik/stonemap.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "apps/vorlik/args.h"
#include "apps/vorlik/cli.h"
#include "apps/vorlik/ops_views.h"
#include "engine/model.h"
#include "render/decimal_text.h"
#include "render/render_files.h"
#include "render/still_png.h"

namespace vorlik::stonemap {
namespace {

using vorlik_engine::Error;
using vorlik_engine::Result;
using nlohmann::json;

struct SizeColour {
    double size;
    const char* shown;  // the size in shortest decimal form, for the legend
    std::array<std::uint8_t, 3> rgb;
};

// Kept in rising order of size: colourFor relies on it to settle ties, and the legend prints the
// rows as they stand.
constexpr std::array<SizeColour, 12> kSizeColours{{
    {0.8, "0.8", {230, 0, 230}},
    {0.9, "0.9", {150, 90, 255}},
    {1.0, "1", {0, 150, 255}},
    {1.1, "1.1", {0, 200, 220}},
    {1.2, "1.2", {0, 190, 120}},
    {1.3, "1.3", {150, 200, 0}},
    {1.4, "1.4", {255, 205, 0}},
    {1.5, "1.5", {255, 130, 0}},
    {1.6, "1.6", {240, 40, 30}},
    {1.8, "1.8", {150, 0, 20}},
    {2.0, "2", {110, 60, 30}},
    {2.5, "2.5", {60, 60, 60}},
}};

constexpr std::array<std::uint8_t, 3> kBorder{215, 215, 215};
constexpr std::array<std::uint8_t, 3> kOutline{40, 40, 40};
// Tiles this small leave no room round the largest box; pictures larger
// than this a side are beyond what any viewer opens.
constexpr std::uint32_t kMinTile = 25;
// At this limit the RGBA buffer is 16384 x 16384 x 4 bytes, or 1 GiB, and both sides fit the
// 32-bit sizes the PNG encoder is given.
constexpr std::uint64_t kMaxSide = 16384;

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The first three elements as numbers, when the value is such an array.
std::optional<std::array<double, 3>> triple(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->size() < 3) return std::nullopt;
    std::array<double, 3> p{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(*it)[i].is_number()) return std::nullopt;
        p[i] = (*it)[i].get<double>();
    }
    return p;
}

// Takes the nearest row with no cut-off: 1.74 gets the colour of 1.8, 2.25 lies midway and gets
// that of 2.0, and anything above 2.5 gets the last one.
const SizeColour& colourFor(double size) {
    const SizeColour* best = &kSizeColours[0];
    for (const SizeColour& row : kSizeColours)
        if (std::fabs(row.size - size) < std::fabs(best->size - size)) best = &row;  // ties keep the smaller
    return *best;
}

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The extent of a tile's discs in model units, u along the view's right and v along its up. It
// starts inside out, so the first stone sets all four sides; u and v are widened together, so
// testing u alone tells whether a stone came in.
struct Box {
    double u0 = INFINITY, v0 = INFINITY, u1 = -INFINITY, v1 = -INFINITY;
    bool empty() const { return !(u0 <= u1); }
};

struct Canvas {
    std::uint64_t width, height;
    std::vector<std::uint8_t> rgba;

    // Does no bounds check, so callers must keep x and y inside the picture. Alpha is not written
    // and stays at the 255 the buffer is filled with.
    void set(std::uint64_t x, std::uint64_t y, const std::array<std::uint8_t, 3>& c) {
        std::uint8_t* p = &rgba[(y * width + x) * 4];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }

    // A disc of radius r at (px, py) with a dark rim about 1.3 pixels wide,
    // clipped to the picture (not to its tile).
    void disc(double px, double py, double r, const std::array<std::uint8_t, 3>& fill) {
        const double x0 = std::max(0.0, std::floor(px - r)), x1 = std::min(std::ceil(px + r), double(width) - 1);
        const double y0 = std::max(0.0, std::floor(py - r)), y1 = std::min(std::ceil(py + r), double(height) - 1);
        // A disc wholly off the picture leaves an inverted range and stops here, before a negative
        // bound is turned into an unsigned number. The negated form also stops on NaN.
        if (!(x0 <= x1) || !(y0 <= y1)) return;
        for (auto y = std::uint64_t(y0); y <= std::uint64_t(y1); ++y) {
            for (auto x = std::uint64_t(x0); x <= std::uint64_t(x1); ++x) {
                const double d = std::hypot(double(x) - px, double(y) - py);
                // With r = 10 the fill reaches 8.7 pixels from the centre and the rim takes the
                // rest; a disc of radius below 1.3 is all rim.
                if (d <= r) set(x, y, d > r - 1.3 ? kOutline : fill);
            }
        }
    }
};

Result<std::string> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{path + ": " + std::strerror(errno)};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set the bad state, so this reports only a read that
    // broke off.
    if (in.bad()) return Error{path + ": the file could not be read"};
    return text;
}

bool hasJsonExtension(const std::string& path) {
    return vorlik::commands::same_ascii_case(std::filesystem::path(path).extension().string(), ".json");
}

}  // namespace

// Accepts an object with a "stones" list or a bare list; anything else gives no stones. Entries
// without a usable place or size are skipped silently, so the result can be shorter than the list
// or empty without an error.
std::vector<MapStone> from_json(const json& value) {
    const json* list = nullptr;
    // The contains test must come first, because operator[] on a const value requires the key to
    // exist.
    if (value.is_object() && value.contains("stones") && value["stones"].is_array())
        list = &value["stones"];
    else if (value.is_array())
        list = &value;
    std::vector<MapStone> stones;
    if (!list) return stones;
    for (const json& entry : *list) {
        if (!entry.is_object()) continue;
        MapStone stone;
        if (auto at = triple(entry, "at"))
            stone.at = *at;
        else if (auto centre = triple(entry, "center"))
            stone.at = *centre;
        else
            continue;
        // Without either key the stone keeps the normal a MapStone starts with.
        if (auto normal = triple(entry, "normal"))
            stone.normal = *normal;
        else if (auto axis = triple(entry, "axis"))
            stone.normal = *axis;
        const auto size = entry.find("size");
        const auto width = entry.find("width");
        // The width counts only when there is no "size" key: a size that is not a number drops the
        // entry even if its width is good.
        if (size != entry.end()) {
            if (!size->is_number()) continue;
            stone.size = size->get<double>();
        } else if (width != entry.end() && width->is_number()) {
            stone.size = width->get<double>();
        } else {
            continue;
        }
        stones.push_back(stone);
    }
    return stones;
}

Result<std::vector<MapStone>> from_path(const std::string& path) {
    if (hasJsonExtension(path)) {
        auto text = readWhole(path);
        if (!text) return text.error();
        // parse throws on malformed text; the exception becomes an Error here, so callers have one
        // kind of failure to handle.
        try {
            return from_json(json::parse(text.value()));
        } catch (const json::exception& e) {
            return Error{path + ": " + e.what()};
        }
    }
    auto model = vorlik_engine::Model::open(path);
    if (!model) return model.error();
    return from_json(model.value().command(json{{"command", "stones"}}));
}

// In each frame right x up equals toward, as for top, where x cross y is z. A new view must keep
// this or its picture comes out mirrored. Names are matched exactly, case included.
std::optional<ViewFrame> view(const std::string& name) {
    if (name == "top") return ViewFrame{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    if (name == "bottom") return ViewFrame{{0, 0, -1}, {1, 0, 0}, {0, -1, 0}};
    if (name == "front") return ViewFrame{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    if (name == "back") return ViewFrame{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    if (name == "right") return ViewFrame{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (name == "left") return ViewFrame{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    return std::nullopt;
}

Result<Drawing> draw(const std::vector<Layout>& layouts, const std::vector<std::string>& views, std::uint32_t tile) {
    std::vector<ViewFrame> frames;
    for (const std::string& name : views) {
        auto frame = view(name);
        if (!frame) return Error{"no view " + name + " (top, bottom, front, back, right, left)"};
        frames.push_back(*frame);
    }
    // Worked out in 64 bits, so a huge --tile cannot wrap round and slip under the limit below.
    const std::uint64_t width = std::uint64_t(tile) * frames.size(), height = std::uint64_t(tile) * layouts.size();
    if (tile < kMinTile) return Error{"--tile " + std::to_string(tile) + " is too small (at least 25 pixels)"};
    if (width > kMaxSide || height > kMaxSide)
        return Error{"--tile " + std::to_string(tile) + " makes the map " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels (at most 16384 a side)"};

    // Facing stones per tile, and each tile's box of discs.
    const std::size_t nv = frames.size();
    // Both lists are indexed by row * nv + column. The pointers refer to stones inside `layouts`,
    // which must not change while drawing.
    std::vector<std::vector<const MapStone*>> facing(layouts.size() * nv);
    std::vector<Box> boxes(facing.size());
    for (std::size_t r = 0; r < layouts.size(); ++r) {
        for (std::size_t c = 0; c < nv; ++c) {
            const ViewFrame& f = frames[c];
            Box& box = boxes[r * nv + c];
            for (const MapStone& s : layouts[r].second) {
                // For a unit normal this means less than 60 degrees from the view's direction, so
                // a stone tilted 45 degrees between front and top (0.71 to each) shows in both.
                if (!(dot(s.normal, f.toward) > 0.5)) continue;
                facing[r * nv + c].push_back(&s);
                // Half the size is added on each side so that the box holds whole discs, not just
                // their centres.
                const double u = dot(s.at, f.right), v = dot(s.at, f.up), h = s.size / 2;
                box.u0 = std::min(box.u0, u - h), box.u1 = std::max(box.u1, u + h);
                box.v0 = std::min(box.v0, v - h), box.v1 = std::max(box.v1, v + h);
            }
        }
    }
    // Compared layouts are drawn on the first layout's centres, all at one scale.
    std::vector<std::array<double, 2>> centres(nv, {0, 0});
    // The floor of 1 keeps the division below away from zero when no stone faces any view, and
    // stops a single tiny stone from filling its tile.
    double extent = 1.0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        if (b.empty()) continue;
        // The first nv boxes are the first layout's row. A view in which that layout shows nothing
        // keeps the centre 0,0.
        if (i < nv) centres[i] = {(b.u0 + b.u1) / 2, (b.v0 + b.v1) / 2};
        extent = std::max({extent, b.u1 - b.u0, b.v1 - b.v0});
    }
    // Leaves 12 pixels on each side of the largest box once centred: a tile of 520 and an extent
    // of 31 give 496 / 31 = 16 pixels per unit. The smallest tile, 25, still gives a scale above
    // zero.
    const double scale = (double(tile) - 24) / extent;

    Canvas canvas{width, height, std::vector<std::uint8_t>(width * height * 4, 255)};
    std::string text;
    for (std::size_t r = 0; r < layouts.size(); ++r) {
        text += "row " + std::to_string(r + 1) + ": " + layouts[r].first + "\n";
        for (std::size_t c = 0; c < nv; ++c) {
            const ViewFrame& f = frames[c];
            const std::uint64_t tx = c * std::uint64_t(tile), ty = r * std::uint64_t(tile);
            // Draws the top and left edges only; the neighbouring tiles' lines close the other
            // two.
            for (std::uint64_t i = 0; i < tile; ++i) canvas.set(tx + i, ty, kBorder), canvas.set(tx, ty + i, kBorder);

            std::vector<const MapStone*>& stones = facing[r * nv + c];
            // Farthest first, so nearer stones are painted over those behind them; stones at equal
            // depth keep their order in the layout.
            std::stable_sort(stones.begin(), stones.end(), [&](const MapStone* a, const MapStone* b) {
                return dot(a->at, f.toward) < dot(b->at, f.toward);
            });
            json counts = json::object();
            for (const MapStone* s : stones) {
                const double px = double(tx) + double(tile) / 2 + (dot(s->at, f.right) - centres[c][0]) * scale;
                // Subtracted because picture rows run downwards: at scale 16 in the first row of
                // 520-pixel tiles, a stone 2 above the centre lands at 260 - 32 = 228.
                const double py = double(ty) + double(tile) / 2 - (dot(s->at, f.up) - centres[c][1]) * scale;
                canvas.disc(px, py, s->size / 2 * scale, colourFor(s->size).rgb);
                // Counts go by the size rounded to one decimal, so 0.98 and 1.02 share "1.0",
                // while the colour is chosen from the unrounded size. A new key starts as null,
                // hence the test below.
                json& count = counts[oneDecimal(s->size)];
                count = count.is_null() ? 1 : count.get<int>() + 1;
            }
            text += "  " + views[c] + ": " + std::to_string(stones.size()) + " stones " + counts.dump() + "\n";
        }
    }
    text += "colours by size (mm): ";
    for (std::size_t i = 0; i < kSizeColours.size(); ++i) {
        const SizeColour& row = kSizeColours[i];
        text += std::string(i ? ", " : "") + row.shown + " rgb(" + std::to_string(row.rgb[0]) + "," +
                std::to_string(row.rgb[1]) + "," + std::to_string(row.rgb[2]) + ")";
    }
    text += "\nscale: " + oneDecimal(scale) + " px per mm, every tile the same\n";

    auto png = vorlik_render::still::encode_png(canvas.rgba, std::uint32_t(width), std::uint32_t(height));
    if (!png) return png.error();
    return Drawing{std::move(png.value()), std::move(text)};
}

}  // namespace vorlik::stonemap

namespace vorlik {
namespace {


}  // namespace

// Expects at least one positional word. The first file becomes row 1, and its centres also place
// the stones of the --compare file.
int run_stone_map(const Args& args) {
    using namespace stonemap;
    std::vector<Layout> layouts;
    const std::string& first = args.positional[0];
    auto stones = from_path(first);
    if (!stones) fail(stones.error().message);
    layouts.emplace_back(first, std::move(stones.value()));
    if (auto other = args.opt("compare")) {
        auto compared = from_path(*other);
        if (!compared) fail(compared.error().message);
        layouts.emplace_back(*other, std::move(compared.value()));
    }
    std::vector<std::string> views;
    const std::string list = args.opt("views").value_or("top,front,right");
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        // After the last comma the length is npos - start, which substr cuts to the end of the
        // text. An empty name, as after a trailing comma, is kept and makes draw refuse the list.
        views.emplace_back(vorlik_render::text::trim(std::string_view(list).substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const std::uint32_t tile = whole_number(args.opt("tile")).value_or(520);
    auto drawing = draw(layouts, views, tile);
    if (!drawing) fail(drawing.error().message);

    const std::string out = args.opt("out").value_or("stone-map.png");
    // The picture is written before anything is printed, so a failed write leaves no legend or
    // path on stdout.
    if (auto written = render::write_picture(out, drawing.value().png); !written) fail(written.error().message);
    std::fwrite(drawing.value().text.data(), 1, drawing.value().text.size(), stdout);
    std::printf("%s\n", out.c_str());
    return 0;
}

}  // namespace vorlik
