// Reliefs raised from pictures: a slab whose top follows the picture's grey
// levels, cut to the piece's outline (found from the border colour, taken
// from a closed curve, or the whole picture) and, on request, hollowed from
// below into a shell. The solid is an implicit field over a height grid and
// a distance grid, meshed at the relief's resolution and placed on a plane.
#include "kernel/commands/image_relief.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/plane.h"
#include "kernel/base/xform.h"
#include "kernel/commands/image_frame.h"
#include "kernel/commands/image_implicit.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/picture/picture.h"

namespace gw {

// Measures in cells from the outline: negative inside, positive outside. One chamfer sweep pair
// gives each cell's distance to the nearest inside cell, another to the nearest outside cell, and
// the cell keeps the one that leads across the outline. The mask must hold at least nx * ny
// entries, row by row; a grid without cells gives an empty result.
std::vector<double> signedDistance(const std::vector<std::uint8_t>& mask, int nx, int ny) {
    const std::size_t total = std::size_t(std::max(nx, 0)) * std::size_t(std::max(ny, 0));
    std::vector<double> result(total, 0.0);
    if (total == 0) return result;
    // Stands for "no such cell seen yet". With a mask that is all inside or all outside it
    // survives both sweeps, so the result is then about -1e9 or 1e9 everywhere rather than a real
    // distance.
    constexpr double kFar = 1e9;
    constexpr double kDiagonal = 1.4142135623730951;
    const auto chamfer = [&](bool toInside) {
        std::vector<double> d(total);
        for (std::size_t c = 0; c < total; ++c) d[c] = (mask[c] != 0) == toInside ? 0.0 : kFar;
        const auto at = [&](int i, int j) -> double& { return d[std::size_t(j) * std::size_t(nx) + std::size_t(i)]; };
        // The forward sweep carries distances from the left and from the row above, the backward
        // one from the right and from the row below. Both work in place and rely on the neighbours
        // they read being done already, so the loop directions must not change.
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                double v = at(i, j);
                if (i > 0) v = std::min(v, at(i - 1, j) + 1);
                if (j > 0) {
                    v = std::min(v, at(i, j - 1) + 1);
                    if (i > 0) v = std::min(v, at(i - 1, j - 1) + kDiagonal);
                    if (i + 1 < nx) v = std::min(v, at(i + 1, j - 1) + kDiagonal);
                }
                at(i, j) = v;
            }
        for (int j = ny - 1; j >= 0; --j)
            for (int i = nx - 1; i >= 0; --i) {
                double v = at(i, j);
                if (i + 1 < nx) v = std::min(v, at(i + 1, j) + 1);
                if (j + 1 < ny) {
                    v = std::min(v, at(i, j + 1) + 1);
                    if (i > 0) v = std::min(v, at(i - 1, j + 1) + kDiagonal);
                    if (i + 1 < nx) v = std::min(v, at(i + 1, j + 1) + kDiagonal);
                }
                at(i, j) = v;
            }
        return d;
    };
    const std::vector<double> din = chamfer(true), dout = chamfer(false);
    // The outline runs midway between an inside and an outside cell, hence the half cell. A row
    // masked 0 0 1 1 1 gives 1.5, 0.5, -0.5, -1.5, -2.5, so interpolation crosses 0 halfway
    // between the second and third cells.
    for (std::size_t c = 0; c < total; ++c) result[c] = mask[c] ? -(dout[c] - 0.5) : din[c] - 0.5;
    return result;
}

namespace imaging {

using cmd::CommandError;
using nlohmann::json;

// 'path' is looked at only when the caller allows it and 'image' is absent: an 'image' that is
// present but empty is refused, not replaced by 'path'.
std::string picturePath(const json& args, bool pathToo) {
    std::string path;
    if (args.is_object() && args.contains("image"))
        path = args["image"].get<std::string>();
    else if (pathToo && args.is_object() && args.contains("path") && args["path"].is_string())
        path = args["path"].get<std::string>();
    if (path.empty()) throw CommandError("missing 'image' (the picture's path)");
    return path;
}

PictureRGB readPicture(const std::string& path) {
    PictureRGB picture;
    if (const std::string error = readImageRGB(path, picture.width, picture.height, picture.rgb); !error.empty())
        throw CommandError(error);
    return picture;
}

// Averages blocks of k by k pixels into cells, giving each a mean colour and a grey height from 0
// (black) to 1 (white). k must be at least 1 and the crop must lie inside the picture, as pixels
// are indexed unchecked. Pixels left over at the right and bottom are dropped while the cells
// still span the full width and height: a crop 1003 pixels wide with k = 4 gives 250 cells and
// ignores 3 columns.
CellGrid cellsOf(const std::vector<std::uint8_t>& rgb, std::int32_t pictureWidth, const Crop& crop, std::int64_t k,
                 double width, double height) {
    CellGrid g;
    g.nx = int(crop.width / k);
    g.ny = int(crop.height / k);
    const std::size_t total = std::size_t(g.nx) * std::size_t(g.ny);
    g.colour.resize(total);
    g.h.resize(total);
    // Leaves before the divisions by nx and ny; a k larger than either side of the crop ends here.
    if (total == 0) return g;
    g.cx = width / g.nx;
    g.cy = height / g.ny;
    const double area = double(k) * double(k);
    // One running sum per cell of the current row of cells, so the pixels can be read in memory
    // order, a whole picture row at a time.
    std::vector<std::array<std::uint64_t, 3>> rowSums(std::size_t(g.nx));
    for (int j = 0; j < g.ny; ++j) {
        std::fill(rowSums.begin(), rowSums.end(), std::array<std::uint64_t, 3>{0, 0, 0});
        for (std::int64_t py = 0; py < k; ++py) {
            const std::size_t row = std::size_t(crop.y + std::int64_t(j) * k + py) * std::size_t(pictureWidth);
            for (int i = 0; i < g.nx; ++i) {
                std::array<std::uint64_t, 3>& sum = rowSums[std::size_t(i)];
                const std::uint8_t* p = &rgb[3 * (row + std::size_t(crop.x + std::int64_t(i) * k))];
                for (std::int64_t px = 0; px < k; ++px, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
        }
        for (int i = 0; i < g.nx; ++i) {
            const std::size_t c = std::size_t(j) * std::size_t(g.nx) + std::size_t(i);
            const std::array<std::uint64_t, 3>& sum = rowSums[std::size_t(i)];
            // The mean colour loses its fraction (a sum of 511 over 4 pixels is 127.75 and becomes
            // 127), while the height below is taken from the full sums and keeps its precision.
            for (int ch = 0; ch < 3; ++ch) g.colour[c][std::size_t(ch)] = std::uint8_t(double(sum[std::size_t(ch)]) / area);
            g.h[c] = (0.299 * double(sum[0]) + 0.587 * double(sum[1]) + 0.114 * double(sum[2])) / (255 * area);
        }
    }
    return g;
}

// Cuts the fraction off, so 2.7 gives 2 and 0.5 gives 0; a negative value also means no smoothing
// and is not refused.
std::int64_t smoothSteps(const json& args, double fallback) {
    const double smooth = cmd::num(args, "smooth", fallback);
    if (smooth > 100) throw CommandError("'smooth' must be 0 to 100");
    return smooth > 0 ? std::int64_t(std::trunc(smooth)) : 0;
}

// The test is written as a negation so that a NaN is refused along with 0 and negative values.
double resolutionOf(const json& args, double fallback) {
    const double resolution = cmd::num(args, "resolution", fallback);
    if (!(resolution > 0)) throw CommandError("'resolution' must be above 0");
    return resolution;
}

namespace {

const char* const kCropMessage = "crop is [x, y, width, height] in the picture's pixels";
const char* const kCropOutside = "crop is outside the picture";
const char* const kMaskMessage = "'mask' is auto, none, or the id of a closed curve round the piece";
const char* const kNothingStandsOut =
    "nothing in the picture stands out from its border (mask none relieves the whole picture; a closed curve "
    "round the piece cuts to it)";
const char* const kHollowMessage = "'hollow' (the shell's thickness) and 'rim' must be at least 0.3 mm";

// The crop in whole pixels: each number is cut to an integer and checked as
// a number before it becomes one, so no size of value can wrap.
Crop readCrop(const json& args, std::int32_t pictureWidth, std::int32_t pictureHeight) {
    // Without a 'crop' the whole picture stands, even one pixel wide; the minimum of 2 pixels a
    // side applies only to a crop that is given.
    Crop crop{0, 0, pictureWidth, pictureHeight};
    if (!args.is_object() || !args.contains("crop")) return crop;
    const json& list = args["crop"];
    if (!list.is_array() || list.size() != 4) throw CommandError(kCropMessage);
    std::array<double, 4> v{};
    for (std::size_t n = 0; n < 4; ++n) {
        if (!list[n].is_number()) throw CommandError(kCropMessage);
        v[n] = std::trunc(list[n].get<double>());
    }
    // Fractions are already cut here: on a picture 100 pixels wide, x = 10 with width 90.9 becomes
    // 10 + 90 = 100 and just fits.
    if (!(v[0] >= 0) || !(v[1] >= 0) || !(v[2] >= 2) || !(v[3] >= 2) || !(v[0] + v[2] <= double(pictureWidth)) ||
        !(v[1] + v[3] <= double(pictureHeight)))
        throw CommandError(kCropOutside);
    crop = {std::int64_t(v[0]), std::int64_t(v[1]), std::int64_t(v[2]), std::int64_t(v[3])};
    if (crop.x + crop.width > pictureWidth || crop.y + crop.height > pictureHeight) throw CommandError(kCropOutside);
    return crop;
}

// The closed curve a mask names, or null for "auto" and "none" (told apart
// by `text`).
const Curve* maskCurve(const Model& model, const json& args, std::string& text) {
    text = "auto";
    if (!args.is_object() || !args.contains("mask")) return nullptr;
    const json* value = &args["mask"];
    // A list is accepted when its first entry is a string; that entry is used and the others are
    // ignored.
    if (value->is_array() && !value->empty() && (*value)[0].is_string()) value = &(*value)[0];
    if (!value->is_string()) throw CommandError(kMaskMessage);
    const std::string id = value->get<std::string>();
    if (id == "auto" || id == "none") {
        text = id;
        return nullptr;
    }
    const ModelObject* object = model.component(id);
    const Curve* curve = object && object->geometry ? Curve::cast(object->geometry.get()) : nullptr;
    if (!curve || !curve->isClosed()) throw CommandError(kMaskMessage);
    text = "curve";
    // The curve still belongs to the model's object; the caller only borrows it.
    return curve;
}

// Inside where a cell's colour differs from the border's median colour by
// more than the threshold in some channel.
std::vector<std::uint8_t> autoMask(const CellGrid& g, double threshold) {
    // Collects each border cell once: the columns skip the corners the rows have taken, and a grid
    // one cell high or wide does not add its only row or column twice. Repeats would weigh on the
    // median.
    std::vector<std::size_t> border;
    for (int i = 0; i < g.nx; ++i) {
        border.push_back(std::size_t(i));
        if (g.ny > 1) border.push_back(std::size_t(g.ny - 1) * std::size_t(g.nx) + std::size_t(i));
    }
    for (int j = 1; j + 1 < g.ny; ++j) {
        border.push_back(std::size_t(j) * std::size_t(g.nx));
        if (g.nx > 1) border.push_back(std::size_t(j) * std::size_t(g.nx) + std::size_t(g.nx - 1));
    }
    std::array<int, 3> background{};
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<int> values;
        values.reserve(border.size());
        for (std::size_t c : border) values.push_back(g.colour[c][std::size_t(ch)]);
        std::sort(values.begin(), values.end());
        // The median is taken per channel, so the background may be a colour no single cell has.
        // Unlike a mean it holds while the piece covers less than half of the border. For an even
        // count it is the upper of the two middle values.
        background[std::size_t(ch)] = values.empty() ? 0 : values[values.size() / 2];
    }
    std::vector<std::uint8_t> mask(g.h.size(), 0);
    for (std::size_t c = 0; c < mask.size(); ++c) {
        int largest = 0;
        for (int ch = 0; ch < 3; ++ch)
            largest = std::max(largest, std::abs(int(g.colour[c][std::size_t(ch)]) - background[std::size_t(ch)]));
        // Strictly above: with a background of 250 and a threshold of 24, a channel at 226 still
        // counts as border and one at 225 is inside.
        mask[c] = double(largest) > threshold;
    }
    return mask;
}

// Inside where the cell's centre lies inside the outline (even-odd), filled
// row by row between sorted crossings.
std::vector<std::uint8_t> curveMask(const CellGrid& g, const std::vector<Point2>& outline, double width, double height) {
    std::vector<std::uint8_t> mask(g.h.size(), 0);
    std::vector<double> crossings;
    const std::size_t n = outline.size();
    for (int j = 0; j < g.ny; ++j) {
        // Row 0 is the top of the picture, so y falls as j grows: with height 10 and cells 2 high,
        // the first row's centre is at 5 - 1 = 4.
        const double y = height / 2 - (j + 0.5) * g.cy;
        crossings.clear();
        for (std::size_t a = 0; a < n; ++a) {
            const Point2& p = outline[a];
            const Point2& q = outline[(a + 1) % n];
            // Counting a corner on the row as not above it makes an outline that passes through
            // the corner cross once, not twice. It also skips level edges, so q.y - p.y is never 0
            // here.
            if ((p.y > y) != (q.y > y)) crossings.push_back(p.x + (y - p.y) / (q.y - p.y) * (q.x - p.x));
        }
        std::sort(crossings.begin(), crossings.end());
        // The outline wraps from its last point to its first, so crossings come in pairs; the
        // cells between the two of a pair are inside, and the gap to the next pair is outside.
        for (std::size_t c = 0; c + 1 < crossings.size(); c += 2)
            for (int i = 0; i < g.nx; ++i) {
                const double x = -width / 2 + (i + 0.5) * g.cx;
                if (x > crossings[c] && x < crossings[c + 1]) mask[std::size_t(j) * std::size_t(g.nx) + std::size_t(i)] = 1;
            }
    }
    return mask;
}

// Two passes per unit of `smooth`: each cell with inside cells around it
// (itself included) takes their mean height.
void smoothHeights(CellGrid& g, const std::vector<std::uint8_t>& mask, std::int64_t passes) {
    // Each pass reads this copy, so a cell's mean never mixes in neighbours already smoothed in
    // the same pass. The caller has already doubled 'smooth' into the pass count.
    std::vector<double> before(g.h.size());
    for (std::int64_t pass = 0; pass < passes; ++pass) {
        before = g.h;
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                double sum = 0;
                int count = 0;
                for (int b = std::max(j - 1, 0); b <= std::min(j + 1, g.ny - 1); ++b)
                    for (int a = std::max(i - 1, 0); a <= std::min(i + 1, g.nx - 1); ++a) {
                        const std::size_t c = std::size_t(b) * std::size_t(g.nx) + std::size_t(a);
                        // Outside cells never contribute, so the background's grey cannot pull the
                        // piece's edge up or down. An outside cell touching the piece is
                        // overwritten with the mean of its inside neighbours (0.6 and 0.8 give
                        // 0.7), which keeps interpolation across the outline at the piece's own
                        // height.
                        if (!mask[c]) continue;
                        sum += before[c];
                        ++count;
                    }
                if (count > 0) g.h[std::size_t(j) * std::size_t(g.nx) + std::size_t(i)] = sum / count;
            }
    }
}

// Marks the cells with a distance strictly under the limit. The count is reset on each call, so a
// shared variable holds only the latest call's number.
std::vector<std::uint8_t> below(const std::vector<double>& d, double limit, std::size_t& count) {
    std::vector<std::uint8_t> mask(d.size(), 0);
    count = 0;
    for (std::size_t c = 0; c < d.size(); ++c)
        if (d[c] < limit) {
            mask[c] = 1;
            ++count;
        }
    return mask;
}

// A minimum with its crease rounded off. Where a and b differ by blend or more it is the plain
// minimum; where they are equal it lies blend / 4 lower, so a = b = 0 with blend 0.1 gives -0.025.
// Blend must be above 0, as it is a divisor.
double smoothMin(double a, double b, double blend) {
    const double k = std::max(blend - std::fabs(a - b), 0.0);
    return std::min(a, b) - k * k / (4 * blend);
}

// The relief's field, positive inside; read-only, so the mesher may call it
// from several threads.
struct ReliefField {
    // Both pointers are borrowed, so the grid and the distances must outlive the field. The
    // distances are in cells; the lengths below are in millimetres.
    const CellGrid* grid = nullptr;
    const std::vector<double>* distance = nullptr;  // null: the whole picture
    double width = 0, height = 0, depth = 0, base = 0, blend = 0, hollow = 0, rim = 0;

    // Splits a grid coordinate into a cell and a fraction towards the next. The cell stops at n -
    // 2, so the last centre is reached with f = 1: n = 10 and u = 9 give i = 8, f = 1. A single
    // cell would give -1 there, hence the case for small n. Needs n of at least 1; points beyond
    // the outer centres take the edge value.
    static void locate(double u, int n, int& i, double& f) {
        u = std::clamp(u, 0.0, double(n - 1));
        i = n < 3 ? 0 : std::min(n - 2, int(std::floor(u)));
        f = u - i;
    }

    double sample(const std::vector<double>& values, int i, int j, double fu, double fv) const {
        const int nx = grid->nx, ny = grid->ny;
        // Matters for a grid one cell wide or high, where the next cell does not exist and the
        // same one is read twice.
        const int i1 = std::min(i + 1, nx - 1), j1 = std::min(j + 1, ny - 1);
        const auto at = [&](int a, int b) { return values[std::size_t(b) * std::size_t(nx) + std::size_t(a)]; };
        const double top = at(i, j) + (at(i1, j) - at(i, j)) * fu;
        const double bottom = at(i, j1) + (at(i1, j1) - at(i, j1)) * fu;
        return top + (bottom - top) * fv;
    }

    double operator()(const Point3& p) const {
        int i = 0, j = 0;
        double fu = 0, fv = 0;
        // Values sit at cell centres, hence the half cell: x = -width / 2 + cx / 2 lands exactly
        // on column 0. The row is measured down from the top edge, matching the picture's order.
        locate((width / 2 + p.x) / grid->cx - 0.5, grid->nx, i, fu);
        locate((height / 2 - p.y) / grid->cy - 0.5, grid->ny, j, fv);
        const double t = base + depth * sample(grid->h, i, j, fu, fv);
        // How far the point lies inward of the outline: the signed distance is negated and scaled
        // to millimetres by the smaller cell side. Adding blend moves this wall outward by that
        // much. Without a mask the sides of the width by height rectangle are the wall.
        const double e = distance ? blend - sample(*distance, i, j, fu, fv) * std::min(grid->cx, grid->cy)
                                  : std::min(width / 2 - std::fabs(p.x), height / 2 - std::fabs(p.y));
        // The slab is where the point is under the top, above z = 0 and inward of the wall all at
        // once, so the smallest of the three decides and the edges between them come out rounded.
        double f = smoothMin(t - p.z, smoothMin(p.z, e, blend), blend);
        if (hollow > 0) {
            // Positive in the cavity: deeper than hollow under the top and more than rim inward of
            // the wall. It has no lower limit in z, so the shell opens at the underside. Where the
            // top is no higher than hollow, the cavity would lie below z = 0 and the slab stays
            // solid.
            const double c = std::min(t - hollow - p.z, e - rim);
            f = smoothMin(f, -c, blend);
        }
        return f;
    }
};

}  // namespace

// Arguments are checked, the grid is built, masked and smoothed, the outline is cleaned, and the
// field over both is meshed about the origin and then moved to the plane. The size limit is
// checked before the pixels are decoded, and the mask must exist before smoothing, which averages
// inside cells only.
json runRelief(ImageRun& run) {
    const json& args = run.args;
    const std::string path = picturePath(args, true);
    // A picture whose header tells its size is decoded only once the grid
    // it asks for is known to fit: a huge picture is refused in moments.
    PictureRGB picture;
    if (!peekImageSize(path, picture.width, picture.height)) picture = readPicture(path);
    const std::int32_t pictureWidth = picture.width, pictureHeight = picture.height;
    const Crop crop = readCrop(args, pictureWidth, pictureHeight);

    const double width = cmd::numReq(args, "width");
    if (!(width > 0)) throw CommandError("'width' (mm) must be above 0");
    // By default the pixels stay square: a crop of 400 by 300 at width 40 is 30 high.
    const double height = cmd::num(args, "height", width * double(crop.height) / double(crop.width));
    if (!(height > 0)) throw CommandError("'height' (mm) must be above 0");
    const double depth = cmd::num(args, "depth", 1);
    const double base = cmd::num(args, "base", 0.5);
    if (!(depth > 0) || !(base >= 0)) throw CommandError("'depth' must be above 0 and 'base' at least 0");

    std::string maskText;
    const Curve* curve = maskCurve(run.model, args, maskText);
    const Point3 at = args.is_object() && args.contains("at") ? cmd::P(args["at"], "at") : Point3::origin();
    const Plane plane = cmd::planeOf(args, at);
    std::vector<Point2> outline;
    if (curve) {
        const double length = crv::length(*curve);
        // About one point per 0.05 mm of curve, but at least 64 and at most 20000: 10 mm of curve
        // gives 200 points.
        const int n = int(std::clamp(std::ceil(length / 0.05), 64.0, 20000.0));
        const Xform flatten = Xform::changeOfBasis(plane, Plane::worldXY());
        outline.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            // Points are spaced evenly by length, and i / n stops short of the end, so the closed
            // curve's start is not listed twice. In the plane's own coordinates z is dropped,
            // which projects a curve lying off the plane onto it.
            const Point3 p = flatten * curve->pointAt(crv::paramAtLength(*curve, length * i / n));
            outline.push_back({p.x, p.y});
        }
    }

    // The default is a 250th of the longer side, held between 0.02 and 0.2: 20 mm gives 0.08,
    // while 100 mm would give 0.4 and is held at 0.2.
    const double resolution = resolutionOf(args, std::clamp(std::max(width, height) / 250, 0.02, 0.2));

    // Room round the slab for the mesher; the masked wall alone stands half an edge length further
    // out than the outline.
    const double margin = 2 * resolution;
    const BoundingBox box(Point3{-width / 2 - margin, -height / 2 - margin, -margin},
                          Point3{width / 2 + margin, height / 2 + margin, base + depth + margin});
    const std::string hint = "crop the picture or lower 'width'";
    requireLevelSetCells(box, resolution, run.name, hint);
    if (picture.rgb.empty()) {
        picture = readPicture(path);
        // The crop was checked against the size in the header. If decoding gave another size,
        // cellsOf would index the pixels with the wrong row length or past their end.
        if (picture.width != pictureWidth || picture.height != pictureHeight)
            throw CommandError("cannot read the image '" + path + "'");
    }
    std::vector<std::uint8_t>& rgb = picture.rgb;

    const double mmPerPixel = std::max(width / double(crop.width), height / double(crop.height));
    // Blocks are at most half an edge length on the coarser axis: 20 mm over 2000 pixels is 0.01
    // mm a pixel, and a resolution of 0.09 gives 4.5, so k = 4.
    const double blocks = std::floor(0.5 * resolution / mmPerPixel);
    // The cap of one more than the crop's longer side keeps the conversion to an integer in range
    // and still leaves no cells when the resolution is that coarse.
    const std::int64_t k = blocks >= 1 ? std::int64_t(std::min(blocks, double(std::max(crop.width, crop.height)) + 1)) : 1;
    // With an automatic mask an empty grid is refused further down, with the message that nothing
    // stands out.
    if (maskText != "auto" && (crop.width / k == 0 || crop.height / k == 0))
        throw CommandError("relief: 'resolution' is coarser than the whole picture (lower 'resolution')");
    CellGrid grid = cellsOf(rgb, pictureWidth, crop, k, width, height);
    rgb.clear();
    rgb.shrink_to_fit();
    // Only the heights are turned over; the colours stay, so the automatic mask finds the same
    // piece either way.
    if (cmd::flag(args, "invert", false))
        for (double& h : grid.h) h = 1 - h;

    std::vector<std::uint8_t> mask;
    if (maskText == "none") {
        mask.assign(grid.h.size(), 1);
    } else if (maskText == "auto") {
        const double threshold = std::trunc(cmd::num(args, "threshold", 24));
        if (grid.h.empty()) throw CommandError(kNothingStandsOut);
        mask = autoMask(grid, threshold);
        if (std::count(mask.begin(), mask.end(), std::uint8_t(1)) < 16) throw CommandError(kNothingStandsOut);
    } else {
        mask = curveMask(grid, outline, width, height);
    }

    const std::int64_t s = smoothSteps(args, 2);
    if (s > 0) smoothHeights(grid, mask, 2 * s);

    // The outline's distance, opened by 0.75 r so specks and threads
    // narrower than about 1.5 r go.
    std::vector<double> distance;
    if (maskText != "none") {
        distance = signedDistance(mask, grid.nx, grid.ny);
        // The opening radius in cells. With a resolution of 0.2 and cells of 0.125 it is 1.2: a
        // strip 2 cells wide, at -0.5 throughout, vanishes, while one 3 wide keeps its middle at
        // -1.5 and grows back to 3.
        const double w = 0.75 * resolution / std::min(grid.cx, grid.cy);
        std::size_t count = 0;
        const std::vector<std::uint8_t> eroded = below(distance, -w, count);
        const std::vector<std::uint8_t> opened = below(signedDistance(eroded, grid.nx, grid.ny), w, count);
        // The count is that of the opened mask, as the second call overwrote the first. If 16
        // cells or fewer are left, the unopened outline is kept, so a small piece is not wiped out
        // by its own cleaning.
        if (count > 16) distance = signedDistance(opened, grid.nx, grid.ny);
    }

    const double hollow = cmd::num(args, "hollow", 0);
    // The rim is as thick as the shell but at least 0.8 by default: hollow 0.5 gives 0.8 and
    // hollow 1.2 gives 1.2. A given 'rim' is checked only when 'hollow' is above 0.
    const double rim = cmd::num(args, "rim", std::max(hollow, 0.8));
    if (!(hollow >= 0) || (hollow > 0 && (hollow < 0.3 || !(rim >= 0.3)))) throw CommandError(kHollowMessage);
    if (hollow > 0 && maskText == "none") throw CommandError("'hollow' needs the piece's outline (mask auto or a curve)");

    ReliefField field;
    field.grid = &grid;
    field.distance = maskText == "none" ? nullptr : &distance;
    field.width = width;
    field.height = height;
    field.depth = depth;
    field.base = base;
    // Above 0 because the resolution is, which smoothMin needs for its division.
    field.blend = resolution / 2;
    field.hollow = hollow;
    field.rim = rim;
    std::size_t open = 0;
    // Holds the field by reference, and the field points to the grid and the distances; all are
    // locals here and must stay unchanged until meshing ends.
    const ScalarField f = [&field](const Point3& p) { return field(p); };
    std::unique_ptr<MeshRecord> mesh =
        levelSetMesh(f, box, resolution, run.name, hint, open);
    // The mesh is null when the field is nowhere positive, so there may be nothing to move.
    if (mesh) mesh->transform(Xform::changeOfBasis(Plane::worldXY(), plane));

    // Reports the values used, defaults included; the height is rounded to two decimals, as it
    // often comes from a ratio: 33.3333 is shown as 33.33.
    json result{{"width", width},
                {"height", std::round(height * 100) / 100},
                {"depth", depth},
                {"base", base},
                {"resolution", resolution},
                {"hollow", hollow}};
    warnWhenOpen(result, open);
    return addMeshResult(run, std::move(mesh), "relief " + cmd::fileStem(path), std::move(result), "");
}

}  // namespace imaging
}  // namespace gw
