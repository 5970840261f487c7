/*
 * Turns recipe parameters into planar regions and reshapes regions that earlier ops made. Point
 * loops, whether computed or given, pass through regionFromPaths, which fills them into a region;
 * shapes and SVG paths are built wherever is convenient and moved last by centredAt, so rounding
 * and turning come before placement. An op returns false as soon as a parameter or a referenced
 * region fails, and sets the entity's kind and region otherwise. The build context links the
 * steps: opText leaves counts in ctx.keptMarks, and warnKeptMarks reads them once the build knows
 * how many pieces would be cast.
 */
#include "kernel/recipe/region_ops.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include "kernel/recipe/text_marks.h"
#include "kernel/regions/lettering.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/shapes.h"
#include "kernel/regions/svg_path.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kPi = std::numbers::pi;

// This is the middle of the box, not the centre of gravity. Both callers test for an empty region
// first, because an empty one has no box to halve.
Point2 boxMiddle(const Region& region) {
    double minX, minY, maxX, maxY;
    region.bounds(minX, minY, maxX, maxY);
    return {(minX + maxX) / 2, (minY + maxY) / 2};
}

// Moves the region so the middle of its bounding box lies at `at`.
Region centredAt(const Region& region, Point2 at) {
    if (region.empty()) return region;
    const Point2 mid = boxMiddle(region);
    // With no turn, unit scale and aboutCentre off, the offsets act as a plain shift: a box from 2
    // to 6 has its middle at 4, so centring it on 10 moves it by 6.
    return transformed(region, at.x - mid.x, at.y - mid.y, 0, 1, 1, false);
}

// A parameter that is absent is passed on as JSON null, so ctx.region deals with missing and
// malformed references alike. Callers return false on an empty result without adding an error of
// their own.
std::optional<Region> resolve(BuildCtx& ctx, const Params& params, const char* name) {
    const json* value = params.get(name);
    return ctx.region(value != nullptr ? *value : json());
}

// Points run counter-clockwise from the rightmost one, and the first is not repeated at the end
// because loops close implicitly. The points lie on the ellipse, so the polygon is slightly
// smaller than the curve; 96 points give steps of 3.75 degrees.
Loop2 ellipseLoop(Point2 centre, double rx, double ry, int count) {
    Loop2 loop;
    loop.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double a = 2 * kPi * i / count;
        loop.push_back({centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)});
    }
    return loop;
}

// False selects the non-zero fill rule, so a loop that overlaps itself fills without gaps in the
// overlap.
Region loopRegion(Loop2 loop) { return regionFromPaths(Loops2{std::move(loop)}, false); }

// --- text ----------------------------------------------------------------

// --- shape ---------------------------------------------------------------

Region lobedHeart(Params& params, double width, double heightParam) {
    const double w = width;
    const double h = heightParam > 0 ? heightParam : w;
    // The cusp is a fraction of the height, not a length: 0.15 on a 20 mm heart asks for a dip 3
    // mm deep.
    const double cusp = std::clamp(params.has("cusp") ? params.num("cusp") : 0.15, 0.0, 0.45);
    const double aspect =
        std::clamp(params.has("lobe_aspect") ? params.num("lobe_aspect") : 1.0, 0.5, 2.5);
    const double bulge = params.num("bulge");
    const double shoulder = params.num("shoulder");

    // The lobe radius whose dip between the lobes is cusp * h deep.
    double lo = w / 4 + 1e-6, hi = w / 2;
    // Bisection works because a larger radius brings the lobe centres together and makes the dip
    // shallower. For w and h of 20, cusp 0.15 and aspect 1 it settles near r = 5.25 and cx = 4.75.
    // If cusp * h exceeds aspect * w / 4, no radius gives such a dip and the search ends at its
    // lower bound, where the lobes barely meet.
    for (int i = 0; i < 60; ++i) {
        const double r = (lo + hi) / 2;
        const double cx = w / 2 - r;
        // The lobes cross at x = 0, so the dip is the drop from a lobe's top to its height there.
        // Lobes that do not reach the middle count as infinitely deep, which pushes the radius up.
        const double dip =
            cx < r ? aspect * r * (1 - std::sqrt(std::max(0.0, 1 - (cx / r) * (cx / r)))) : 1e9;
        if (dip > cusp * h) {
            lo = r;
        } else {
            hi = r;
        }
    }
    const double r = (lo + hi) / 2;
    const double ry = aspect * r;
    // A cusp of 0 drives r to w / 2, where rounding could make cx slightly negative and swap the
    // lobes.
    const double cx = std::max(w / 2 - r, 0.0);
    // This puts the lobe tops at h / 2, and with the tip at -h / 2 the heart is h tall.
    const double cy = h / 2 - ry;

    const Point2 tip{0, -h / 2};
    Loop2 body{tip};
    lobeSide(1, cx, cy, r, ry, tip, bulge, shoulder, body);
    body.push_back({cx, cy});
    body.push_back({-cx, cy});
    // The left side is collected on its own and appended in reverse, so the loop leaves the tip
    // along one side and returns to it along the other instead of crossing itself.
    Loop2 left;
    lobeSide(-1, cx, cy, r, ry, tip, bulge, shoulder, left);
    body.insert(body.end(), left.rbegin(), left.rend());

    // The body ends at the line through the lobe centres; the two ellipses supply the rounded tops
    // and leave the cusp between them.
    Region region = unionRegions(loopRegion(ellipseLoop({-cx, cy}, r, ry, 240)),
                                 loopRegion(ellipseLoop({cx, cy}, r, ry, 240)));
    return unionRegions(region, loopRegion(std::move(body)));
}

Region lobedCross(Params& params, double width, double heightParam, const std::string& tips) {
    // Width and height measure the finished cross, tips included. With w = 20 the defaults give b
    // = 6 and t = 3.3, so the right tip's centre lies at x = 6.7 and its edge at 10.
    const double w = width;
    const double h = heightParam > 0 ? heightParam : w;
    const double barParam = params.num("bar_width");
    const double b = barParam > 0 ? barParam : 0.3 * w;
    const double y0 = params.has("arm_y") ? params.num("arm_y") : 0.2 * h;
    const double tipParam = params.num("tip_radius");
    const double t = tipParam > 0 ? tipParam : 0.55 * b;
    const bool clover = tips == "clover";
    const double spread = params.has("tip_spread") ? params.num("tip_spread") : 0.5;
    const double back = params.has("side_lobe_back") ? params.num("side_lobe_back") : 0.85;
    const double sideRadius = params.has("side_lobe_radius") ? params.num("side_lobe_radius") : 0.95;

    Loops2 loops;
    // Both bars stop at the tip centres, t short of the ends, so that their square ends disappear
    // under the round tips as long as t is at least b / 2.
    loops.push_back({{-b / 2, -h / 2 + t}, {b / 2, -h / 2 + t}, {b / 2, h / 2 - t}, {-b / 2, h / 2 - t}});
    loops.push_back({{-w / 2 + t, y0 - b / 2}, {w / 2 - t, y0 - b / 2}, {w / 2 - t, y0 + b / 2},
                     {-w / 2 + t, y0 + b / 2}});
    // Each end is paired with its outward unit direction, which lets one loop body serve all four
    // arms.
    const std::pair<Point2, Vector2> ends[] = {
        {{0, -h / 2}, {0, -1}}, {{0, h / 2}, {0, 1}}, {{-w / 2, y0}, {-1, 0}}, {{w / 2, y0}, {1, 0}}};
    for (const auto& [e, d] : ends) {
        loops.push_back(ellipseLoop({e.x - t * d.x, e.y - t * d.y}, t, t, 96));
        if (!clover) continue;
        for (const double s : {-1.0, 1.0}) {
            // The vector (-d.y, d.x) is the outward direction turned a quarter, so s picks either
            // side of the arm. For a right end at x = 10 with t = 3.3 and the defaults, the side
            // lobes sit at x = 3.895, 1.65 above and below the arm's middle line.
            const Point2 centre{e.x - t * (1 + back) * d.x + s * spread * t * -d.y,
                                e.y - t * (1 + back) * d.y + s * spread * t * d.x};
            loops.push_back(ellipseLoop(centre, sideRadius * t, sideRadius * t, 96));
        }
    }
    Region region;
    for (Loop2& loop : loops) region = unionRegions(region, loopRegion(std::move(loop)));

    const double corner = params.num("corner_radius");
    // Growing and then shrinking by the same radius fills the inner corners with arcs while convex
    // outlines return to where they were. The opposite order would round the outer corners
    // instead.
    if (corner > 0) region = offsetRegion(offsetRegion(region, corner, "round"), -corner, "round");
    return region;
}

}  // namespace

Region transformed(const Region& region, double dx, double dy, double rotation, double sx,
                   double sy, bool aboutCentre) {
    // An empty region falls back to the origin, since it has no box middle to turn about.
    const Point2 c = aboutCentre && !region.empty() ? boxMiddle(region) : Point2{0, 0};
    const double theta = rotation * kPi / 180;
    const double cosT = std::cos(theta), sinT = std::sin(theta);
    Loops2 loops = region.paths;
    for (Loop2& loop : loops) {
        for (Point2& p : loop) {
            // Scaling comes before turning, so sx and sy act along the region's own axes. The
            // centre is subtracted here and added back with the move, so a region turned about its
            // centre stays in place when dx and dy are zero.
            const double u = sx * (p.x - c.x), v = sy * (p.y - c.y);
            p = {dx + c.x + u * cosT - v * sinT, dy + c.y + u * sinT + v * cosT};
        }
    }
    // Mirroring reverses the winding of the loops, outer ones and holes alike. Non-zero filling
    // still gives the right area: the metal winds to minus one and the holes to zero.
    return regionFromPaths(loops, false);
}

bool opText(BuildCtx& ctx, Params& params, Entity& entity) {
    const Point2 at = params.point("at");
    const std::string text = params.str("text", "");
    const std::string font = params.str("font", "");
    const double height = params.num("height");
    const double tracking = params.num("tracking");
    const double lineSpacing = params.num("line_spacing");
    const std::string align = params.str("align", "");

    // The outliner receives the anchor itself, so `align` works relative to `at`; the result is
    // not centred on it afterwards as shapes are.
    TextOutlineResult outline =
        textOutline(text, font, height, tracking, lineSpacing, align, at.x, at.y);
    if (!outline.error.empty()) {
        ctx.error(outline.error);
        return false;
    }
    entity.kind = "region";
    entity.region = std::move(outline.region);

    // Dots, full stops and accents that stand apart would cast loose.
    const std::vector<Island> parts = islands(entity.region);
    // Sizes are compared by outer loop, ignoring holes, so a letter with a large counter still
    // counts as large.
    double largest = 0;
    for (const Island& island : parts) largest = std::max(largest, std::fabs(loopArea(island.outer)));
    std::vector<Region> marks;
    std::vector<Region> letters;
    for (const Island& island : parts) {
        Region own;
        own.paths.push_back(island.outer);
        own.paths.insert(own.paths.end(), island.holes.begin(), island.holes.end());
        double minX, minY, maxX, maxY;
        own.bounds(minX, minY, maxX, maxY);
        // Both tests must pass. At height 10 a mark's box is under 3.3 on its longer side and its
        // area under half the largest island's. The area test keeps a text that is only a full
        // stop: its single island is also the largest, so it stays a letter.
        const bool mark = std::max(maxX - minX, maxY - minY) < 0.33 * height &&
                          own.area() < 0.5 * largest;
        if (mark) {
            marks.push_back(std::move(own));
        } else {
            letters.push_back(std::move(own));
        }
    }

    if (!marks.empty()) {
        const std::string dots = params.str("dots", "");
        if (dots == "keep") {
            // Whether they cast loose shows only in the finished piece: a
            // base under the letters may hold them. The build warns then.
            ctx.keptMarks.push_back({ctx.currentOp, marks.size()});
        } else {
            // Any value other than "keep" and "drop", the empty string included, joins the marks.
            // Dropping uses the same call with no marks, which leaves the letters alone.
            const bool drop = dots == "drop";
            entity.region = drop ? joinMarks(letters, {}, {}) : joinMarks(letters, marks, outline.clusters);
            ctx.log.push_back({{"op", ctx.currentOp},
                               {"dots", drop ? "dropped" : "joined to their letters"},
                               {"count", marks.size()}});
        }
    }

    ctx.log.push_back({{"op", ctx.currentOp}, {"font_used", outline.font}});
    // A font file that outlined at all is the font that was used, whatever
    // its file name says.
    if (!namesFontFile(font)) {
        const std::string warning = fontSubstitutionWarning(font, outline.font);
        if (!warning.empty()) ctx.warn(warning);
    }
    return true;
}

void warnKeptMarks(BuildCtx& ctx) {
    if (ctx.keptMarks.empty() || (ctx.doc.productionOk && ctx.castPieces == 1)) return;
    // The op id comes from the stored entry, because ctx.currentOp need not be that text op by the
    // time this runs.
    for (const auto& [op, count] : ctx.keptMarks)
        ctx.warnings.push_back(
            {{"op", op},
             {"warning", op + ": " + std::to_string(count) +
                             " dot(s) stand apart from the letters and would cast loose; use \"dots\": \"join\""}});
}

bool opShape(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string type = params.str("type", "");
    const double width = params.num("width");
    const double height = params.num("height");

    Region region;
    // Giving any one of these four parameters selects the lobed construction; a heart without them
    // comes from shapeRegion.
    const bool lobed = type == "heart" && (params.has("cusp") || params.has("bulge") ||
                                           params.has("shoulder") || params.has("lobe_aspect"));
    const std::string tips = type == "cross" ? params.str("tips", "square") : std::string("square");
    if (lobed) {
        region = lobedHeart(params, width, height);
    } else if (type == "cross" && tips != "square") {
        region = lobedCross(params, width, height, tips);
    } else {
        // Clamped before the cast: the shapes code bounds the point count
        // itself and names the limit in its message.
        const double sidesValue = params.num("sides");
        // Converting a double outside int's range is undefined, so 1e12 becomes one past the
        // limit, which is enough to trigger the limit message. Fractions are cut off: 5.9 gives 5
        // sides.
        const int sides = sidesValue > kMaxShapeSides ? kMaxShapeSides + 1
                          : sidesValue < 0        ? 0
                                                  : static_cast<int>(sidesValue);
        std::string error;
        region = shapeRegion(type, width, height, params.num("corner_radius"), sides,
                             params.num("inner_ratio"), params.num("bar_width"), error);
        if (!error.empty()) {
            ctx.error(error);
            return false;
        }
    }

    if (type == "heart") {
        const double point = params.num("point_radius");
        // Shrinking first rounds the convex tip, and growing first, as for the dip below, rounds
        // the concave notch between the lobes. Detail narrower than twice the point radius does
        // not survive the shrinking.
        if (point > 0) region = offsetRegion(offsetRegion(region, -point, "round"), point, "round");
        const double dip = params.num("dip_radius");
        if (dip > 0) region = offsetRegion(offsetRegion(region, dip, "round"), -dip, "round");
    }
    const double rotate = params.num("rotate");
    // The turn must come before centredAt, because it changes the bounding box whose middle is
    // placed at `at`.
    if (rotate != 0) region = transformed(region, 0, 0, rotate, 1, 1, true);

    entity.kind = "region";
    entity.region = centredAt(region, params.point("at"));
    return true;
}

bool opPolygon(BuildCtx& ctx, Params& params, Entity& entity) {
    const json* points = params.get("points");
    if (points == nullptr || !points->is_array() || points->size() < 3) {
        ctx.error("points needs at least 3 [x, y] pairs");
        return false;
    }
    Loop2 loop;
    loop.reserve(points->size());
    for (const json& p : *points) {
        // The types are checked before the values are read, since get<double>() throws on anything
        // that is not a number.
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) {
            ctx.error("points must be [x, y] pairs");
            return false;
        }
        loop.push_back({p[0].get<double>(), p[1].get<double>()});
    }
    entity.kind = "region";
    // The points are absolute coordinates, so nothing is centred here.
    entity.region = loopRegion(std::move(loop));
    return true;
}

bool opSvg(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::string d = params.str("d", "");
    const bool flipY = params.flag("flip_y");
    const bool evenOdd = params.flag("even_odd");

    std::string error;
    // This first reading at scale 1 finds path errors and measures the path's own width, which the
    // final scale depends on.
    const Region unit = svgPathRegion(d, 1.0, flipY, evenOdd, error);
    if (!error.empty()) {
        ctx.error(error);
        return false;
    }
    if (unit.empty()) {
        ctx.error("path produced an empty region");
        return false;
    }
    double minX, minY, maxX, maxY;
    unit.bounds(minX, minY, maxX, maxY);
    const double width = params.num("width");
    // A positive width takes precedence over `scale`: a path 24 units wide with width 12 is scaled
    // by 0.5.
    const double s = width > 0 ? width / (maxX - minX) : params.num("scale");

    Region region;
    if (s > 0 && std::isfinite(s)) {
        // Read again at the final scale so curves are flattened to 0.004 mm
        // of the scaled outline, not of the path's own units: a logo drawn
        // in small units and scaled up stays smooth.
        region = svgPathRegion(d, s, flipY, evenOdd, error);
        if (!error.empty()) {
            ctx.error(error);
            return false;
        }
        if (width > 0 && !region.empty()) {
            // The finer flattening reaches a little further out on curves.
            region.bounds(minX, minY, maxX, maxY);
            if (maxX > minX) {
                // The same factor on both axes restores the exact width without distorting the
                // outline; a measured 12.01 for a wanted 12 gives about 0.9992.
                const double f = width / (maxX - minX);
                region = transformed(region, 0, 0, 0, f, f, false);
            }
        }
    } else {
        // Zero and negative scales multiply the unit outline instead of reading the path again. A
        // scale of -1 negates both axes, which is a half turn.
        region = transformed(unit, 0, 0, 0, s, s, false);
    }

    entity.kind = "region";
    entity.region = centredAt(region, params.point("at"));
    return true;
}

bool opOffset(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::optional<Region> of = resolve(ctx, params, "of");
    if (!of) return false;
    const double distance = params.num("distance");
    if (std::string bad = lengthProblem("distance", distance, regionSize(*of), "the region"); !bad.empty()) {
        ctx.error(bad);
        return false;
    }
    const std::string join = params.str("join", "");
    entity.kind = "region";
    entity.region = offsetRegion(*of, distance, join);
    // An inward offset of more than half the region's thickness leaves nothing. That is only a
    // warning, so the op still succeeds with an empty region.
    if (entity.region.empty()) ctx.warn("offset produced an empty region");
    return true;
}

bool opBoolean(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::optional<Region> a = resolve(ctx, params, "a");
    if (!a) return false;

    // `b` may be one reference or a list. An empty list leaves it empty, so a union or difference
    // returns `a` and an intersection returns nothing.
    Region b;
    const json* bValue = params.get("b");
    if (bValue != nullptr && bValue->is_array()) {
        // Clean regions fill to winding one, so all their loops filled
        // together by the non-zero rule are their union: one pass however
        // many regions are listed.
        Loops2 loops;
        for (const json& ref : *bValue) {
            std::optional<Region> one = ctx.region(ref);
            if (!one) return false;
            loops.insert(loops.end(), one->paths.begin(), one->paths.end());
        }
        b = regionFromPaths(loops, false);
    } else {
        std::optional<Region> one = ctx.region(bValue != nullptr ? *bValue : json());
        if (!one) return false;
        b = std::move(*one);
    }

    // The operation is checked after both operands have resolved, so a bad reference fails the op
    // first.
    const std::string operation = params.str("operation", "");
    if (operation == "union") {
        entity.region = unionRegions(*a, b);
    } else if (operation == "difference") {
        entity.region = differenceRegions(*a, b);
    } else if (operation == "intersection") {
        entity.region = intersectRegions(*a, b);
    } else if (operation == "xor") {
        entity.region = xorRegions(*a, b);
    } else {
        ctx.error("operation must be union, difference, intersection or xor");
        return false;
    }
    entity.kind = "region";
    return true;
}

bool opTransform(BuildCtx& ctx, Params& params, Entity& entity) {
    const std::optional<Region> of = resolve(ctx, params, "of");
    if (!of) return false;

    double sx = 1, sy = 1;
    if (const json* scale = params.get("scale"); scale != nullptr) {
        if (scale->is_number()) {
            sx = sy = scale->get<double>();
        } else if (scale->is_array() && scale->size() == 2) {
            if (!(*scale)[0].is_number() || !(*scale)[1].is_number()) {
                ctx.error("parameter 'scale' must be a number or [sx, sy]");
                return false;
            }
            sx = (*scale)[0].get<double>();
            sy = (*scale)[1].get<double>();
        }
    }
    const std::string mirror = params.str("mirror", "");
    // Mirroring "x" negates x and so swaps left and right. It combines with the sign of the scale:
    // a scale of -2 with mirror "x" ends as +2 across.
    if (mirror == "x") sx = -sx;
    if (mirror == "y") sy = -sy;
    const Point2 move = params.point("move");
    const double rotate = params.num("rotate");

    entity.kind = "region";
    // Acting about the box middle keeps a scaled, mirrored or turned region where it was, so
    // `move` alone decides the displacement.
    entity.region = transformed(*of, move.x, move.y, rotate, sx, sy, true);
    return true;
}

}  // namespace gw
