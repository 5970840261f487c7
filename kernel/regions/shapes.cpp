/*
 * Builds filled regions from plain dimensions. The region builders first refuse sizes that are too
 * large or not a number, then sample an outline into loops of points and pass them to
 * regionFromPaths; only the named rectangle becomes a region directly. Named shapes may then have
 * their corners rounded by an inward offset followed by an outward one. The side curve of the
 * lobed heart stands apart: it makes no region and appends points to the caller's loop.
 */
#include "kernel/regions/shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gw {

namespace {

constexpr double kPi = std::numbers::pi;
// Beyond this the integer grid of the polygon engine no longer holds the
// coordinates; sizes are refused before any loop is built.
constexpr double kMaxSize = 1e9;

// The negated comparison makes NaN count as too large, which a plain > would let through.
bool tooLarge(double v) { return !(std::fabs(v) <= kMaxSize); }

std::string tooLargeMessage(const char* key) {
    return std::string("'") + key + "' is too large (at most 1e9 mm)";
}

Loop2 rectangleLoop(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

Loop2 ellipseLoop(double rx, double ry, int n) {
    Loop2 loop;
    loop.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double a = 2 * kPi * i / n;
        loop.push_back({rx * std::cos(a), ry * std::sin(a)});
    }
    return loop;
}

// Samples the curve first and measures it, then fits it to the requested box. It starts at the top
// notch, where t = 0 gives y = 13 - 5 - 2 - 1 = 5, and runs clockwise because x grows first.
Loop2 heartLoop(double width, double height) {
    constexpr int kSamples = 720;
    Loop2 loop;
    loop.reserve(kSamples);
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (int i = 0; i < kSamples; ++i) {
        const double t = 2 * kPi * i / kSamples;
        const double s = std::sin(t);
        const double x = 16 * s * s * s;
        const double y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
        loop.push_back({x, y});
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    const double mx = (minX + maxX) / 2, my = (minY + maxY) / 2;
    for (Point2& p : loop) {
        p.x = width * (p.x - mx) / (maxX - minX);
        p.y = height * (p.y - my) / (maxY - minY);
    }
    return loop;
}

// Star points or polygon sides from the `sides` key.
int pointCount(int sides, int fallback) {
    if (sides >= 4) return sides;
    if (sides >= 1) return 3;
    return fallback;
}

}  // namespace

int curveVertexCount(double r) {
    // A chord strays r * (1 - cos(pi / n)) from the arc, so 0.003 is solved for pi / n. For r =
    // 10, c = acos(0.9997) = 0.0245 and pi / c = 128.3, giving 129 vertices. The floor on r keeps
    // the division finite at zero.
    const double c = std::acos(std::max(1 - 0.003 / std::max(r, 0.01), 0.0));
    const double n = std::ceil(kPi / c);
    // A huge radius gives c = 0 and n = infinity: the cap takes it.
    if (!(n < 720)) return 720;
    return n < 24 ? 24 : static_cast<int>(n);
}

Region shapeRegion(const std::string& type, double width, double height, double cornerRadius,
                   int sides, double innerRatio, double barWidth, std::string& error) {
    if (!(width > 0)) {
        error = "width must be > 0";
        return {};
    }
    if (tooLarge(width)) {
        error = tooLargeMessage("width");
        return {};
    }
    // A height that is zero, negative or NaN means as tall as wide.
    if (!(height > 0)) height = width;
    if (tooLarge(height)) {
        error = tooLargeMessage("height");
        return {};
    }
    if (cornerRadius > 0 && tooLarge(cornerRadius)) {
        error = tooLargeMessage("corner_radius");
        return {};
    }

    const bool rectangle = type == "rect" || type == "rectangle" || type == "square";
    Loops2 loops;
    if (rectangle) {
        loops.push_back(rectangleLoop(-width / 2, -height / 2, width / 2, height / 2));
    } else if (type == "circle") {
        loops.push_back(ellipseLoop(width / 2, width / 2, curveVertexCount(width / 2)));
    } else if (type == "ellipse" || type == "oval") {
        const int n = curveVertexCount(std::max(width, height) / 2);
        loops.push_back(ellipseLoop(width / 2, height / 2, n));
    } else if (type == "heart") {
        loops.push_back(heartLoop(width, height));
    } else if (type == "star" || type == "polygon") {
        const bool star = type == "star";
        const int n = pointCount(sides, star ? 5 : 6);
        if (n > kMaxShapeSides) {
            error = "'sides' is too large (at most " + std::to_string(kMaxShapeSides) + ")";
            return {};
        }
        const double outer = width / 2;
        const double inner = outer * (innerRatio > 0 ? innerRatio : 0.45);
        // The ratio has no upper limit of its own, so a huge one has to be caught here although
        // width has already passed.
        if (star && tooLarge(inner)) {
            error = tooLargeMessage("inner_ratio");
            return {};
        }
        Loop2 loop;
        const int count = star ? 2 * n : n;
        loop.reserve(count);
        for (int i = 0; i < count; ++i) {
            // The added quarter turn puts the first vertex straight up. Star vertices alternate:
            // with width 10 and the default ratio, even ones lie at 5 and odd ones at 2.25.
            const double a = star ? i * kPi / n + kPi / 2 : 2 * kPi * i / n + kPi / 2;
            const double r = star && i % 2 == 1 ? inner : outer;
            loop.push_back({r * std::cos(a), r * std::sin(a)});
        }
        loops.push_back(std::move(loop));
    } else if (type == "cross") {
        const double b = barWidth > 0 ? barWidth : 0.3 * width;
        if (tooLarge(b)) {
            error = tooLargeMessage("bar_width");
            return {};
        }
        // The crossbar sits above the middle. With width and height 10 and no bar width, b = 3 and
        // c = 2, so it spans y from 0.5 to 3.5.
        const double c = 0.2 * height;
        loops.push_back(rectangleLoop(-b / 2, -height / 2, b / 2, height / 2));
        loops.push_back(rectangleLoop(-width / 2, c - b / 2, width / 2, c + b / 2));
    } else {
        error = "unknown shape type '" + type +
                "' (circle, ellipse, rect, heart, star, polygon, cross)";
        return {};
    }

    // The rectangle is already clean and counter-clockwise; everything else
    // goes through the engine, which merges the cross's bars and turns the
    // clockwise heart round.
    Region region;
    if (rectangle) {
        region.paths = std::move(loops);
    } else {
        region = regionFromPaths(loops, false);
    }

    if (cornerRadius > 0) {
        if (rectangle) {
            // Capped just below half the short side so the rectangle never
            // vanishes under the inward offset.
            const double t = std::min(0.999 * std::min(width, height) / 2, cornerRadius);
            // Mitred shrinking keeps the corners square, so growing back by the same t turns each
            // into an arc of radius t. A 10 by 4 rectangle with radius 3 uses t = 1.998.
            region = offsetRegion(offsetRegion(region, -t, "miter"), t, "round");
        } else {
            // Not capped as for the rectangle: parts thinner than twice the radius vanish in the
            // inward step and do not grow back, which can leave the region empty without an error.
            region = offsetRegion(offsetRegion(region, -cornerRadius, "round"), cornerRadius, "round");
        }
    }
    return region;
}

Region boxRegion(double x0, double y0, double x1, double y1) {
    if (tooLarge(x0) || tooLarge(y0) || tooLarge(x1) || tooLarge(y1)) return {};
    const double lo = std::min(x0, x1), hi = std::max(x0, x1);
    return regionFromPaths({{{lo, y0}, {hi, y0}, {hi, y1}, {lo, y1}}}, false);
}

Region discRegion(Point2 centre, double radius, int /*sides*/) {
    if (tooLarge(centre.x) || tooLarge(centre.y) || tooLarge(radius)) return {};
    constexpr int kSides = 72;
    Loop2 loop;
    loop.reserve(kSides);
    for (int i = 0; i < kSides; ++i) {
        const double a = 2 * kPi * i / kSides;
        loop.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
    return regionFromPaths({loop}, false);
}

// Finds where a line from the tip touches the lobe, slides that point along the lobe, and joins it
// to the tip with one cubic Bezier. With bulge and shoulder both 0 the handles lie on the chord
// and the result is a straight line.
void lobeSide(double side, double cx, double cy, double rx, double ry, Point2 tip, double bulge,
              double shoulder, Loop2& out) {
    const double s = side;
    auto lobePoint = [&](double g) { return Point2{s * cx + rx * std::cos(g), cy + ry * std::sin(g)}; };

    // Where a line from the tip touches the lobe from outside: the lobe
    // point seen from the tip furthest from straight up, towards the outside.
    constexpr int kParams = 7200;
    double best = -1e300, g = 0;
    for (int k = 0; k < kParams; ++k) {
        const double gk = 2 * kPi * k / kParams;
        const Point2 p = lobePoint(gk);
        // The angle is measured from straight up, and s makes the outside positive on either side,
        // so one search for the maximum serves both.
        const double a = std::atan2(s * (p.x - tip.x), p.y - tip.y);
        if (a > best) best = a, g = gk;
    }

    // Only the lobe's centre is mirrored, so angles run counter-clockwise on both sides; s flips
    // the shift to keep the two sides mirror images.
    const double theta = g + s * (2.5 * bulge - 1.5 * shoulder);
    const Point2 end = lobePoint(theta);
    const Vector2 tangent = (s * Vector2{-rx * std::sin(theta), ry * std::cos(theta)}).unitized();

    const Vector2 chord = end - tip;
    const double d = chord.length();
    const Vector2 u = chord.unitized();
    const double turn = -2 * s * bulge;
    const Vector2 ut{u.x * std::cos(turn) - u.y * std::sin(turn), u.x * std::sin(turn) + u.y * std::cos(turn)};
    const Point2 c1 = tip + ut * (d / 3);
    const Point2 c2 = end - tangent * (d / 3);

    // k starts at 1 because the tip is left to the caller; at k = 32, r is 0 and the point is
    // `end`.
    for (int k = 1; k <= 32; ++k) {
        const double t = k / 32.0, r = 1 - t;
        const double a = r * r * r, b = 3 * r * r * t, c = 3 * r * t * t, e = t * t * t;
        out.push_back({a * tip.x + b * c1.x + c * c2.x + e * end.x, a * tip.y + b * c1.y + c * c2.y + e * end.y});
    }
}

}  // namespace gw
