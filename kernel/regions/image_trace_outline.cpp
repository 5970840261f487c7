// Second half of the picture tracer: the metal mask is tidied, its pieces
// and holes chosen, and its pixel edges followed into smoothed, simplified
// loops in millimetres.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "kernel/base/large_buffer.h"
#include "kernel/regions/image_trace_stages.h"
#include "kernel/regions/region_islands.h"

namespace gw::trace {

namespace {

using Corner = std::array<int32_t, 2>;

struct Piece {
    int32_t id = 0;  // 0: none
    uint64_t size = 0;
};

// The first piece in label order of the greatest size.
Piece largestPiece(const std::vector<uint64_t>& sizes) {
    // Label 0 marks pixels of no piece, so the search starts at 1, and an empty mask gives id 0.
    // The strict comparison keeps the earlier of two equal pieces.
    Piece best;
    for (std::size_t i = 1; i < sizes.size(); ++i)
        if (sizes[i] > best.size) best = {static_cast<int32_t>(i), sizes[i]};
    return best;
}

// Lets the labelling and thin-mark steps, which work on set pixels, be run on the background as
// well.
Mask inverse(const Mask& mask) {
    Mask out;
    reserveLarge(out, mask.size());
    for (const uint8_t m : mask) out.push_back(m ? 0 : 1);
    return out;
}

// Applies to masks made from colours or seeds, or found on a grid background; others are left as
// they are.
void tidy(const ImageTraceOptions& o, Work& w) {
    if (!w.coloursOrSeeds && !w.grid) return;
    // w.up is mask pixels per picture pixel, so the reach is two picture pixels whatever the
    // enlargement.
    const int32_t r = 2 * w.up;
    morphSquare(w.mask, w.W, w.H, r, true);
    morphSquare(w.mask, w.W, w.H, r, false);
    // For a grid, the outermost rows and columns are cleared between the two pairs of passes, so
    // the second pair starts from a mask with an empty rim.
    if (w.grid) {
        for (int64_t x = 0; x < w.W; ++x) w.mask[x] = w.mask[(int64_t{w.H} - 1) * w.W + x] = 0;
        for (int64_t y = 0; y < w.H; ++y) w.mask[y * w.W] = w.mask[y * w.W + w.W - 1] = 0;
    }
    morphSquare(w.mask, w.W, w.H, r, false);
    morphSquare(w.mask, w.W, w.H, r, true);
    (void)o;
}

// A metal pixel stays only if its counterpart across the centre of the metal is metal too, so this
// can remove metal but never add it.
void forceSymmetry(const std::string& axes, Work& w) {
    const int64_t W = w.W, H = w.H;
    double n = 0, sx = 0, sy = 0;
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x)
            if (w.mask[y * W + x]) n += 1, sx += double(x), sy += double(y);
    // Keeps the division valid for an empty mask.
    n = std::max(n, 1.0);
    // Twice the centre is kept, so the axis may fall between two pixels: metal in columns 2 to 5
    // has its mean at 3.5, cx2 is 7, and 7 - x swaps 2 with 5 and 3 with 4.
    const int64_t cx2 = std::lround(2 * sx / n), cy2 = std::lround(2 * sy / n);
    const bool mx = axes.find('x') != std::string::npos, my = axes.find('y') != std::string::npos;
    // Written to a second mask, since clearing pixels in place would change the answer for
    // counterparts visited later.
    Mask out;
    assignLarge(out, w.mask.size(), uint8_t{0});
    for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x) {
            if (!w.mask[y * W + x]) continue;
            const int64_t x2 = mx ? cx2 - x : x, y2 = my ? cy2 - y : y;
            // A counterpart outside the mask counts as background, and the bounds are tested
            // before the mask is read.
            out[y * W + x] = x2 >= 0 && x2 < W && y2 >= 0 && y2 < H && w.mask[y2 * W + x2];
        }
    w.mask = std::move(out);
}

// Positive when o, a, b turn counter-clockwise in x-right, y-up terms, 0 when they lie on a line:
// (0,0), (1,0), (0,1) gives 1. The products are taken in 64 bits, as they can outgrow 32.
int64_t cross(const Corner& o, const Corner& a, const Corner& b) {
    return int64_t{a[0] - o[0]} * (b[1] - o[1]) - int64_t{a[1] - o[1]} * (b[0] - o[0]);
}

// Inside or on the boundary of a convex hull (counter-clockwise, maybe
// degenerate to a segment).
bool inHull(const std::vector<Corner>& hull, const Corner& p) {
    if (hull.size() == 1) return hull[0] == p;
    if (hull.size() == 2) {
        // On a segment the point has to be in line with both ends and within their box; the line
        // test alone would accept points beyond the ends.
        if (cross(hull[0], hull[1], p) != 0) return false;
        return std::min(hull[0][0], hull[1][0]) <= p[0] && p[0] <= std::max(hull[0][0], hull[1][0]) &&
               std::min(hull[0][1], hull[1][1]) <= p[1] && p[1] <= std::max(hull[0][1], hull[1][1]);
    }
    // With counter-clockwise corners, an inside point is never to the right of an edge. A cross
    // product of 0 is on the edge's line and does not rule the point out.
    for (std::size_t i = 0; i < hull.size(); ++i)
        if (cross(hull[i], hull[(i + 1) % hull.size()], p) < 0) return false;
    return true;
}

// Monotone chain: the sorted points are walked forwards for one side and backwards for the other,
// dropping a corner when the path does not turn left. Points along a straight edge go too: (0,0),
// (1,0), (2,0), (0,2) gives (0,0), (2,0), (0,2).
std::vector<Corner> convexHull(std::vector<Corner> pts) {
    std::sort(pts.begin(), pts.end());
    if (pts.size() < 3) return pts;
    std::vector<Corner> hull(2 * pts.size());
    std::size_t k = 0;
    for (const Corner& p : pts) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
        hull[k++] = p;
    }
    // `t` stops the second walk from removing corners of the first. It starts at the last point
    // but one, because the last already ends the first walk.
    for (std::size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    // The second walk ends on the starting point again, so that repeat is cut off.
    hull.resize(k - 1);
    return hull;
}

// Closes the edge where a ring or bail hid it: background that reaches the
// picture's border, lies within the circle and within the hull of the metal
// round it becomes metal. Holes are never filled here.
void mendCircle(const std::array<double, 3>& m, Work& w) {
    const int64_t W = w.W, H = w.H;
    const double side = double(std::max(W, H));
    // Circles are given in pixels of the whole picture; x0, y0 and up turn them into mask pixels.
    // The clamps keep absurdly large input from upsetting the squares below.
    const double cx = std::clamp((m[0] - w.x0) * w.up, -4 * side, 5 * side);
    const double cy = std::clamp((m[1] - w.y0) * w.up, -4 * side, 5 * side);
    const double r = std::min(m[2] * w.up, 4 * side);
    // Gives a half-open span cut to the mask: centre 10, reach 3.5 and n = 100 give lo 6 and hi
    // 15, so columns 6 to 14 are visited.
    const auto range = [&](double c, double reach, int64_t n, int64_t& lo, int64_t& hi) {
        lo = static_cast<int64_t>(std::clamp(std::floor(c - reach), 0.0, double(n)));
        hi = static_cast<int64_t>(std::clamp(std::ceil(c + reach) + 1, 0.0, double(n)));
    };
    int64_t xa, xb, ya, yb;
    // Metal is gathered out to twice the radius though filling stops at one, so that the hull can
    // span the gap from the metal on either side.
    range(cx, 2 * r, W, xa, xb);
    range(cy, 2 * r, H, ya, yb);
    std::vector<Corner> near;
    for (int64_t y = ya; y < yb; ++y)
        for (int64_t x = xa; x < xb; ++x)
            if (w.mask[y * W + x] && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 4 * r * r)
                near.push_back({static_cast<int32_t>(x), static_cast<int32_t>(y)});
    // Fewer than three pixels enclose no area to fill.
    if (near.size() < 3) return;
    const std::vector<Corner> hull = convexHull(std::move(near));
    const Mask open = inverse(w.mask);
    std::vector<uint64_t> sizes;
    std::vector<bool> touches;
    // Labelled afresh for each circle, because an earlier one may have changed the mask.
    const std::vector<int32_t> labels = label(open, w.W, w.H, true, sizes, &touches);
    range(cx, r, W, xa, xb);
    range(cy, r, H, ya, yb);
    for (int64_t y = ya; y < yb; ++y)
        for (int64_t x = xa; x < xb; ++x) {
            const int64_t i = y * W + x;
            // Labels and hull were both taken before any pixel was filled, so the order of the
            // scan does not affect the result. The touches test is what leaves enclosed holes
            // alone.
            if (open[i] && touches[labels[i]] && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r &&
                inHull(hull, {static_cast<int32_t>(x), static_cast<int32_t>(y)}))
                w.mask[i] = 1;
        }
}

// Background areas that do not touch the border are holes. One is filled when fill is on, when it
// is smaller than min_hole, or when seeds were given and its colours differ too much from the
// background. `s` is mm per mask pixel.
void fillHoles(const ImageTraceOptions& o, double s, Work& w) {
    const int64_t n = int64_t{w.W} * w.H;
    const Mask open = inverse(w.mask);
    std::vector<uint64_t> sizes;
    std::vector<bool> touches;
    const std::vector<int32_t> labels = label(open, w.W, w.H, true, sizes, &touches);
    std::vector<bool> flagged(sizes.size(), false);
    // With seeds, a hole may be a differently coloured part of the piece rather than a real
    // opening, so its pixels are compared with the background colour.
    if (!o.seed.empty()) {
        std::vector<uint64_t> likeBackground(sizes.size(), 0);
        const double tol2 = o.color_tolerance * o.color_tolerance;
        for (int64_t i = 0; i < n; ++i) {
            if (!labels[i]) continue;
            const double dr = w.channel(3 * i) - w.bg[0], dg = w.channel(3 * i + 1) - w.bg[1],
                         db = w.channel(3 * i + 2) - w.bg[2];
            likeBackground[labels[i]] += dr * dr + dg * dg + db * db <= tol2;
        }
        // A hole is flagged when under 40% of it looks like background: of 100 pixels, 39 alike
        // means filled and 40 means kept, unless another rule fills it.
        for (std::size_t p = 1; p < sizes.size(); ++p)
            flagged[p] = 0.4 * double(sizes[p]) > double(likeBackground[p]);
    }
    // Turns mm² into mask pixels: min_hole 0.5 at s = 0.05 is 0.5 / 0.0025 = 200 pixels. A hole of
    // exactly that size is kept.
    const double smallest = o.min_hole / (s * s);
    std::vector<bool> fillIt(sizes.size(), false);
    for (std::size_t p = 1; p < sizes.size(); ++p)
        fillIt[p] = !touches[p] && (o.fill || double(sizes[p]) < smallest || flagged[p]);
    for (int64_t i = 0; i < n; ++i)
        if (labels[i] && fillIt[labels[i]]) w.mask[i] = 1;
}

// Takes thin marks off the metal, then off its inverse, which fills thin background marks. The
// returned count is the sum of both passes.
int32_t cleanLines(const ImageTraceOptions& o, double s, Work& w) {
    // Half the line width in mask pixels: clean 0.4 at s = 0.05 gives a radius of 4.
    const double r = o.clean * 0.5 / s;
    int32_t cleaned = removeThinMarks(w.mask, w.W, w.H, r, true);
    Mask open = inverse(w.mask);
    if (const int32_t filled = removeThinMarks(open, w.W, w.H, r, false); filled > 0) {
        for (std::size_t i = 0; i < open.size(); ++i) w.mask[i] = !open[i];
        cleaned += filled;
    }
    // Taking a thin line away can split the metal, so the choice of one piece made earlier has to
    // be made again.
    if (cleaned > 0 && o.pieces == "largest") {
        std::vector<uint64_t> sizes;
        const std::vector<int32_t> labels = label(w.mask, w.W, w.H, false, sizes);
        // Entry 0 is not a piece, so more than two entries means at least two pieces.
        if (sizes.size() > 2) {
            const int32_t keep = largestPiece(sizes).id;
            for (std::size_t i = 0; i < labels.size(); ++i) w.mask[i] = labels[i] == keep;
        }
    }
    return cleaned;
}

// Rounds off the pixel stairs by averaging each point with its two neighbours, ten times over. The
// number and order of points stay the same.
Loop2 smoothed(const std::vector<Corner>& loop) {
    const std::size_t n = loop.size();
    Loop2 pts(n);
    for (std::size_t i = 0; i < n; ++i) pts[i] = {double(loop[i][0]), double(loop[i][1])};
    Loop2 next(n);
    for (int pass = 0; pass < 10; ++pass) {
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 a = pts[(i + n - 1) % n], p = pts[i], b = pts[(i + 1) % n];
            const double ux = p.x - a.x, uy = p.y - a.y, vx = b.x - p.x, vy = b.y - p.y;
            // The cosine of the turn at p: 1 is straight on, 0 a right angle. The tiny term avoids
            // dividing by zero when neighbours coincide.
            const double c = (ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy) + 1e-12);
            // Turns sharper than about 101 degrees stay put, so spikes survive. A right angle is
            // smoothed: (0,0), (1,0), (1,1) moves the middle point to (0.75, 0.25).
            next[i] = c < -0.2 ? p : Point2{(a.x + 2 * p.x + b.x) / 4, (a.y + 2 * p.y + b.y) / 4};
        }
        // Each pass reads only the previous pass, so the result does not drift with the direction
        // of the loop.
        std::swap(pts, next);
    }
    return pts;
}

// Douglas-Peucker on a closed loop, split at its first and middle points.
Loop2 simplified(const Loop2& pts, double tolerance) {
    const std::size_t n = pts.size();
    std::vector<bool> keep(n, false);
    // A closed loop has no ends to measure from, so these two points are always kept and serve as
    // ends for both halves.
    keep[0] = keep[n / 2] = true;
    // An end index of n means point 0 again, which closes the loop; pts[j % n] does the wrapping.
    // A stack in place of recursion keeps long outlines off the call stack.
    std::vector<std::pair<std::size_t, std::size_t>> stack = {{0, n / 2}, {n / 2, n}};
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        if (j <= i + 1) continue;
        const Point2 a = pts[i], b = pts[j % n];
        const double len = std::max(std::hypot(b.x - a.x, b.y - a.y), 1e-12);
        double far = -1;
        std::size_t k = i;
        for (std::size_t m = i + 1; m < j; ++m) {
            const double d = std::abs((b.x - a.x) * (pts[m].y - a.y) - (b.y - a.y) * (pts[m].x - a.x)) / len;
            if (d > far) far = d, k = m;
        }
        // The farthest point is kept and splits the stretch when it strays beyond the tolerance:
        // from (0,0) to (10,0), a point at (5,1) is 1 away, kept at tolerance 0.5 and dropped at
        // 1.
        if (far > tolerance) {
            keep[k] = true;
            stack.push_back({i, k});
            stack.push_back({k, j});
        }
    }
    Loop2 out;
    for (std::size_t i = 0; i < n; ++i)
        if (keep[i]) out.push_back(pts[i]);
    return out;
}

// Maps a point of the picture, in mm from the origin pixel, onto a cylinder of radius R laid flat:
// x becomes length along the curve and y the position along the axis.
Point2 unwrapPoint(const ImageTraceOptions& o, Point2 p) {
    const double R = o.unwrap_radius, t = o.unwrap_tilt * std::numbers::pi / 180, D = o.unwrap_distance;
    // With a distance, a ray runs from the camera through the picture plane at the cylinder's
    // middle. `e` is the ray's depth component in the cylinder's own frame, and lambda says how
    // far along it the surface lies.
    if (D > 0) {
        const double e = -D * std::cos(t) - p.y * std::sin(t);
        const double a = p.x * p.x + e * e;
        const double b = 2 * D * std::cos(t) * e;
        const double c = R * R - D * D * std::cos(t) * std::cos(t);
        // The smaller root is the side facing the camera. For R = 10, D = 100, no tilt and p = (0,
        // 0), lambda is (20000 - 2000) / 20000 = 0.9, which ends at depth 10, the front of the
        // band. A ray that misses has its root clamped to 0.
        const double lambda = (-b - std::sqrt(std::max(b * b + 4 * a * c, 0.0))) / (2 * a);
        return {R * std::atan2(lambda * p.x, D * std::cos(t) + lambda * e),
                lambda * (p.y * std::cos(t) - D * std::sin(t)) + D * std::sin(t)};
    }
    // Without a distance the rays are parallel. Points beyond the band's side are held at its
    // edge, a quarter turn round. With R = 10 and no tilt, x = 5 becomes 10 * asin(0.5), about
    // 5.24.
    const double xc = std::clamp(p.x, -R, R);
    const double z = std::sqrt(std::max(R * R - xc * xc, 0.0));
    return {R * std::atan2(xc, z), (p.y + z * std::sin(t)) / std::cos(t)};
}

// The most pieces one trace gives.
constexpr std::int64_t kMaxTracePieces = 2000;
// The farthest a traced point may lie from the origin, in mm: twice the
// model's bound, past which no outline can be kept. Nearer, the outline
// is traced and the model's own check names the object.
constexpr double kFarthestTrace = 2000000;

std::string areaText(double mm2) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", mm2);
    return text;
}

}  // namespace

// Turns the mask into the finished region: tidy, choose pieces, repair and clean the mask, trace
// its edges, then fit to the asked size and unwrap. A failure sets result.error and returns at
// once; warnings do not stop the trace.
void outlineMetal(const ImageTraceOptions& o, ImageTraceResult& result, Work& w) {
    tidy(o, w);
    const int64_t W = w.W, H = w.H, n = W * H;

    std::vector<uint64_t> sizes;
    std::vector<bool> touches;
    std::vector<int32_t> labels = label(w.mask, w.W, w.H, false, sizes, &touches);
    const Piece largest = largestPiece(sizes);
    if (largest.id == 0) {
        result.error = "no metal found: the whole picture matches the background (" + result.background +
                       "); lower the threshold or set background";
        return;
    }
    if (double(largest.size) > 0.97 * double(n)) {
        result.error = "almost the whole picture counts as metal, so the background could not be told apart (" +
                       result.background + "); crop to the piece, set background, or raise the threshold";
        return;
    }
    // The box of the largest piece alone, with bx1 and by1 one past its last pixel so that the
    // differences are its size in pixels.
    int64_t bx0 = W, by0 = H, bx1 = 0, by1 = 0;
    for (int64_t i = 0; i < n; ++i)
        if (labels[i] == largest.id) {
            const int64_t x = i % W, y = i / W;
            bx0 = std::min(bx0, x), bx1 = std::max(bx1, x + 1);
            by0 = std::min(by0, y), by1 = std::max(by1, y + 1);
        }
    // mm per mask pixel: pixel_mm 0.1 with up = 2 gives 0.05. From width or height it is
    // provisional, since the steps below can change the piece's extent; it is corrected by `k`
    // once the outline exists.
    const double s = o.pixel_mm > 0 ? o.pixel_mm / w.up
                     : o.width > 0  ? o.width / double(bx1 - bx0)
                                    : o.height / double(by1 - by0);
    // The least area of a piece, in mask pixels, never below 0.05 mm² even when min_hole is 0.
    const double A = std::max(o.min_hole, 0.05) / (s * s);

    std::vector<bool> keep(sizes.size(), false);
    int64_t others = 0;
    uint64_t biggestOther = 0;
    for (std::size_t p = 1; p < sizes.size(); ++p) {
        const bool big = double(sizes[p]) >= A;
        // Inner makes no exception for the largest piece, which is dropped like any other if it
        // touches the edge. The other modes always keep it.
        if (o.pieces == "inner") {
            keep[p] = !touches[p] && big;
        } else {
            keep[p] = int32_t(p) == largest.id || (o.pieces == "all" && big);
        }
        if (int32_t(p) != largest.id && big) ++others, biggestOther = std::max(biggestOther, sizes[p]);
    }
    // Every piece kept becomes curves of its own; a picture of noise or
    // texture would otherwise make tens of thousands of them. Pieces below
    // 'min_hole' (at least 0.05 mm²) at the traced scale were dropped above,
    // however few pixels the others have: a dot of a few pixels is a piece
    // when the scale makes it one.
    const auto kept = std::count(keep.begin(), keep.end(), true);
    if (kept > kMaxTracePieces) {
        const double smallest = A * s * s;
        result.error = "the picture traces into " + std::to_string(kept) + " pieces, more than " +
                       std::to_string(kMaxTracePieces) + " (each at least " + areaText(smallest) +
                       " mm²): give 'pieces' largest, a larger 'min_hole', or erase the clutter";
        return;
    }
    bool anyLeft = false;
    for (int64_t i = 0; i < n; ++i) {
        w.mask[i] = labels[i] != 0 && keep[labels[i]];
        anyLeft = anyLeft || w.mask[i];
    }
    labels = {};
    // Can only happen with inner, as the other modes keep at least the largest piece.
    if (o.pieces == "inner" && !anyLeft) {
        result.error = "no piece lies clear of the crop's edge (pieces: inner keeps only those)";
        return;
    }
    if (o.pieces == "largest" && others > 0) {
        result.warnings.push_back(std::to_string(others) +
                                  " smaller piece(s) apart from the main one were left out (the largest " +
                                  areaText(double(biggestOther) * s * s) +
                                  " mm²): erase a chain or background clutter, or use pieces: all");
    }
    // With inner, pieces at the edge have been dropped already, so the warning would not apply.
    if (touches[largest.id] && o.pieces != "inner") {
        result.warnings.push_back(
            "the piece touches the edge of the picture (or crop): part of it may be cut off, or the "
            "background is not told apart there; crop with a margin or erase what touches the edge");
    }

    if (!o.symmetric.empty()) forceSymmetry(o.symmetric, w);
    // Mending comes before the holes are judged: closing a gap in the edge can turn open
    // background into a hole, which fillHoles then fills or keeps by its own rules.
    for (const auto& m : o.mend) mendCircle(m, w);
    fillHoles(o, s, w);
    if (o.clean > 0) result.cleaned = cleanLines(o, s, w);
    // Must stay after fillHoles, which still reads picture colours through channel; the steps
    // below need the mask alone.
    w.picture = {};
    w.bytes = {};

    // The point that becomes (0, 0), in mask pixels: the middle of the largest piece, or with
    // pixel_mm the origin pixel. A negative origin falls back to the picture's middle. Origin 120
    // with x0 = 100 and up = 2 gives 40.
    double ox = (bx0 + bx1) / 2.0, oy = (by0 + by1) / 2.0;
    if (o.pixel_mm > 0) {
        ox = ((o.origin_x >= 0 ? o.origin_x : result.image_width / 2.0) - w.x0) * w.up;
        oy = ((o.origin_y >= 0 ? o.origin_y : result.image_height / 2.0) - w.y0) * w.up;
    }
    Loops2 loops;
    for (const auto& pixels : boundaryLoops(w.mask, w.W, w.H)) {
        // Very short loops, a few pixels round, are dropped before any smoothing.
        if (pixels.size() < 13) continue;
        Loop2 pts = smoothed(pixels);
        // Picture rows count downwards while the model's y goes up, hence the minus. With ox = oy
        // = 40 and s = 0.05, pixel (60, 20) lands at (1, 1) mm.
        for (Point2& p : pts) p = {(p.x - ox) * s, -(p.y - oy) * s};
        // At a scale that carries the outline past where a model may reach,
        // its areas overflow and it would come out empty, as if too small.
        for (const Point2& p : pts)
            if (!(std::fabs(p.x) <= kFarthestTrace) || !(std::fabs(p.y) <= kFarthestTrace)) {
                result.error = "'width', 'height' or 'pixel_mm' must keep the traced piece within 1000000 mm";
                return;
            }
        // Runs after the change to mm, because the tolerance is in mm.
        Loop2 kept = simplified(pts, o.tolerance);
        if (kept.size() < 4 || std::abs(loopArea(kept)) <= 0.05) continue;
        loops.push_back(std::move(kept));
    }
    Region region = regionFromPaths(loops, false);
    if (region.empty()) {
        result.error = "the traced outline is empty (the piece is too small at this width?)";
        return;
    }

    // Without pixel_mm the outline is measured and scaled to exactly the asked width, or height if
    // there is no width: asked for 20 mm and measured at 19.6, k is about 1.02. It is centred on
    // its own box as well.
    double k = 1;
    if (o.pixel_mm <= 0) {
        double minX, minY, maxX, maxY;
        region.bounds(minX, minY, maxX, maxY);
        k = o.width > 0 ? o.width / (maxX - minX) : o.height / (maxY - minY);
        const double mx = (minX + maxX) / 2, my = (minY + maxY) / 2;
        for (Loop2& loop : region.paths)
            for (Point2& p : loop) p = {(p.x - mx) * k, (p.y - my) * k};
    }
    // Comes after scaling, since the radius and distance are in mm and the points must be measured
    // from the origin pixel.
    if (o.unwrap_radius > 0) {
        for (Loop2& loop : region.paths)
            for (Point2& p : loop) p = unwrapPoint(o, p);
    }
    // Built again from the moved points, so that size, pieces and point count below describe the
    // final shape.
    result.region = regionFromPaths(region.paths, false);
    double minX, minY, maxX, maxY;
    result.region.bounds(minX, minY, maxX, maxY);
    // An empty region reports size 0 instead of relying on its bounds.
    result.width = result.region.empty() ? 0 : maxX - minX;
    result.height = result.region.empty() ? 0 : maxY - minY;
    // Back to mm per picture pixel: s is per mask pixel, k the size correction and up the
    // enlargement, so 0.05 * 1.02 * 2 = 0.102.
    result.pixel_mm = s * k * w.up;
    result.pieces = 0;
    result.holes = 0;
    for (const Island& island : islands(result.region)) {
        ++result.pieces;
        result.holes += static_cast<int32_t>(island.holes.size());
    }
    result.points = 0;
    for (const Loop2& loop : result.region.paths) result.points += static_cast<int32_t>(loop.size());
}

}  // namespace gw::trace
