/*
 * Turns path text into a filled region in two passes. readPath takes one command at a time, pulls
 * its numbers through Reader and draws into a PathBuilder, whose pen and start carry the position
 * from command to command; arcs are cut into line segments here, while Bezier curves go to the
 * builder. svgPathRegion sets the builder's tolerance before that pass, and afterwards scales the
 * loops, checks their reach and fills them. The first error ends the work and gives an empty
 * region.
 */
#include "kernel/regions/svg_path.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

#include "kernel/regions/path_builder.h"

namespace gw {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMaxCoordinate = 1e9;

// A cursor over the path text, which it only refers to, so the string must outlive it. number and
// flag skip separators first and return nothing when the next characters do not fit; peek needs
// atEnd to be ruled out before it.
struct Reader {
    const std::string& text;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return text[pos]; }

    void skipSeparators() {
        while (pos < text.size() &&
               (std::isspace(static_cast<unsigned char>(text[pos])) || text[pos] == ',')) {
            ++pos;
        }
    }

    // A number as the C library reads one (sign, optional leading digits,
    // exponent; "10-5" is two numbers), but independent of the locale.
    // Non-finite values count as unreadable: they would poison the loops.
    std::optional<double> number() {
        skipSeparators();
        if (atEnd()) return std::nullopt;
        std::size_t at = pos;
        // from_chars takes no leading plus, so it is stepped over here. A second sign is refused,
        // or "+-5" would read as -5.
        if (text[at] == '+') {
            ++at;
            if (at >= text.size() || text[at] == '-' || text[at] == '+') return std::nullopt;
        }
        double value = 0;
        const char* first = text.data() + at;
        const char* last = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(first, last, value);
        // from_chars also accepts words such as inf and nan, hence the finite test. On failure pos
        // stays in front of the unread number.
        if (ec != std::errc() || ptr == first || !std::isfinite(value)) return std::nullopt;
        pos = static_cast<std::size_t>(ptr - text.data());
        return value;
    }

    // An arc flag: the single character 0 or 1, no separator needed after.
    std::optional<int> flag() {
        skipSeparators();
        if (atEnd() || (peek() != '0' && peek() != '1')) return std::nullopt;
        // In "0110,5" the two flags take 0 and 1 and leave 10 and 5 for the end point.
        return text[pos++] - '0';
    }
};

// Appends the elliptical arc from the pen to `end`, converting the endpoint
// form to centre form as the SVG implementation notes describe.
void arcTo(PathBuilder& b, double rx, double ry, double rotationDeg, int largeArc, int sweep,
           Point2 end) {
    if (rx == 0 || ry == 0) {
        b.lineTo(end);
        return;
    }
    const Point2 p1 = b.pen;
    if (end == p1) return;  // the standard omits an arc to its own start

    const double phi = rotationDeg * kPi / 180;
    const double cp = std::cos(phi), sp = std::sin(phi);
    // Half the chord, turned into the ellipse's own axes so that the equations below need no
    // rotation.
    const double hx = (p1.x - end.x) / 2, hy = (p1.y - end.y) / 2;
    const double x1 = cp * hx + sp * hy;
    const double y1 = -sp * hx + cp * hy;

    rx = std::fabs(rx), ry = std::fabs(ry);
    // Above 1, the chord is too long for the ellipse. From (0, 0) to (10, 0) with both radii 2, x1
    // is -5, lambda is 25 / 4 = 6.25, and the radii grow by 2.5 to 5.
    const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (lambda > 1) {
        // Radii too small to reach the end point grow until they just do.
        const double f = std::sqrt(lambda);
        rx *= f, ry *= f;
    }

    const double rx2 = rx * rx, ry2 = ry * ry;
    const double denominator = rx2 * y1 * y1 + ry2 * x1 * x1;
    // When the radii only just reach, rounding can push the numerator slightly below zero; max
    // then puts the centre at mid-chord instead of giving NaN.
    double c = std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / denominator));
    // Two centres fit, one on each side of the chord; the flags together pick which.
    if (largeArc == sweep) c = -c;
    const double cx1 = c * rx * y1 / ry, cy1 = -c * ry * x1 / rx;
    const double cx = cp * cx1 - sp * cy1 + (p1.x + end.x) / 2;
    const double cy = sp * cx1 + cp * cy1 + (p1.y + end.y) / 2;

    const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
    const double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
    const double theta1 = std::atan2(uy, ux);
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    // atan2 gives the shorter way round, so a full turn is added or taken off when its sign
    // disagrees with sweep: 90 degrees with sweep 0 becomes -270.
    if (sweep == 0 && delta > 0) delta -= 2 * kPi;
    if (sweep == 1 && delta < 0) delta += 2 * kPi;

    constexpr double kStep = 0.08726646259971647;  // 5 degrees
    double steps = std::ceil(std::fabs(delta) / kStep);
    // One segment per 5 degrees, so a half turn takes about 36 and a full one stays well below
    // 128. The negated test sends NaN to 128, keeping it out of the integer cast.
    int n = !(steps < 128) ? 128 : (steps < 3 ? 2 : static_cast<int>(steps));
    for (int k = 1; k <= n; ++k) {
        const double t = theta1 + delta * k / n;
        const double ex = rx * std::cos(t), ey = ry * std::sin(t);
        b.lineTo({cx + cp * ex - sp * ey, cy + sp * ex + cp * ey});
    }
}

std::string badNumber(char command) { return std::string("bad number after '") + command + "'"; }

// Reads the whole path into the builder; returns the error text or empty.
std::string readPath(const std::string& data, PathBuilder& b) {
    Reader r{data};
    char command = 0, previous = 0;
    Point2 lastControl{0, 0};

    while (true) {
        r.skipSeparators();
        if (r.atEnd()) return {};
        // Without a new letter the last command stays in force, so "L 1 1 2 2" draws two lines.
        if (std::isalpha(static_cast<unsigned char>(r.peek()))) {
            command = r.peek();
            ++r.pos;
        } else if (command == 0) {
            return "path data must start with a command";
        }

        const bool relative = std::islower(static_cast<unsigned char>(command));
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
        // Fixed before any number is read, so all points of a relative curve count from where the
        // pen stood when the command began.
        const Point2 origin = relative ? b.pen : Point2{0, 0};
        auto point = [&]() -> std::optional<Point2> {
            const auto x = r.number();
            if (!x) return std::nullopt;
            const auto y = r.number();
            if (!y) return std::nullopt;
            return Point2{origin.x + *x, origin.y + *y};
        };

        switch (upper) {
            case 'M': {
                const auto p = point();
                if (!p) return badNumber(command);
                b.moveTo(*p);
                // Further pairs after a move are lines, in the same relative or absolute form.
                command = relative ? 'l' : 'L';
                break;
            }
            case 'L': {
                const auto p = point();
                if (!p) return badNumber(command);
                b.lineTo(*p);
                break;
            }
            case 'H': {
                const auto x = r.number();
                if (!x) return badNumber(command);
                b.lineTo({origin.x + *x, b.pen.y});
                break;
            }
            case 'V': {
                const auto y = r.number();
                if (!y) return badNumber(command);
                b.lineTo({b.pen.x, origin.y + *y});
                break;
            }
            case 'C': {
                const auto c1 = point();
                // Each read depends on the one before, so a set `e` proves that the earlier points
                // are set too.
                const auto c2 = c1 ? point() : std::nullopt;
                const auto e = c2 ? point() : std::nullopt;
                if (!e) return badNumber(command);
                b.cubicTo(*c1, *c2, *e);
                lastControl = *c2;
                break;
            }
            case 'S': {
                const auto c2 = point();
                const auto e = c2 ? point() : std::nullopt;
                if (!e) return badNumber(command);
                const bool follows = previous == 'C' || previous == 'c' || previous == 'S' || previous == 's';
                // Mirrors the last control point through the pen: pen (10, 0) and control (8, 3)
                // give (12, -3). After anything but a cubic, lastControl may be old or belong to a
                // quadratic, so the pen itself is used.
                const Point2 c1 = follows ? Point2{2 * b.pen.x - lastControl.x, 2 * b.pen.y - lastControl.y} : b.pen;
                b.cubicTo(c1, *c2, *e);
                lastControl = *c2;
                break;
            }
            case 'Q': {
                const auto c = point();
                const auto e = c ? point() : std::nullopt;
                if (!e) return badNumber(command);
                b.quadTo(*c, *e);
                lastControl = *c;
                break;
            }
            case 'T': {
                const auto e = point();
                if (!e) return badNumber(command);
                const bool follows = previous == 'Q' || previous == 'q' || previous == 'T' || previous == 't';
                const Point2 c = follows ? Point2{2 * b.pen.x - lastControl.x, 2 * b.pen.y - lastControl.y} : b.pen;
                b.quadTo(c, *e);
                // Keeps the computed control point so that a chain goes on mirroring: "Q 5 5 10 0
                // T 20 0 T 30 0" uses (15, -5) and then (25, 5).
                lastControl = c;
                break;
            }
            case 'A': {
                const auto rx = r.number();
                const auto ry = rx ? r.number() : std::nullopt;
                const auto rotation = ry ? r.number() : std::nullopt;
                const auto largeArc = rotation ? r.flag() : std::nullopt;
                const auto sweep = largeArc ? r.flag() : std::nullopt;
                const auto e = sweep ? point() : std::nullopt;
                if (!e) return "bad arc command";
                arcTo(b, *rx, *ry, *rotation, *largeArc, *sweep, *e);
                break;
            }
            case 'Z': {
                b.close();
                b.pen = b.start;
                r.skipSeparators();
                // Z reads no numbers, so staying in force before one would consume nothing and
                // loop for ever.
                if (!r.atEnd() && !std::isalpha(static_cast<unsigned char>(r.peek()))) {
                    return "numbers after Z";
                }
                break;
            }
            default:
                return std::string("unsupported path command '") + command + "'";
        }
        if (b.overflow) {
            return "path data makes more than " + std::to_string(PathBuilder::kMaxPoints) + " points";
        }
        previous = command;
    }
}

}  // namespace

Region svgPathRegion(const std::string& data, double scale, bool flipY, bool evenOdd,
                     std::string& error) {
    if (!std::isfinite(scale)) {
        error = "'scale' must be a finite number";
        return {};
    }
    PathBuilder b;
    // Curves are flattened in path units and scaled later, so the tolerance is divided by the
    // scale: at scale 2, 0.002 units become 0.004 mm. The lower bound avoids dividing by a zero
    // scale.
    b.tolerance = 0.004 / std::max(scale, 1e-6);
    b.scale = 1;
    if (std::string message = readPath(data, b); !message.empty()) {
        error = std::move(message);
        return {};
    }
    // Data may end without a Z; the last sub-path is closed here, before the loops are read.
    b.close();

    const double sy = flipY ? -scale : scale;
    for (Loop2& loop : b.loops) {
        for (Point2& p : loop) {
            p.x *= scale;
            p.y *= sy;
            // Relative commands can walk a path far away even from small
            // numbers; the polygon engine's grid ends here.
            if (!(std::fabs(p.x) <= kMaxCoordinate && std::fabs(p.y) <= kMaxCoordinate)) {
                error = "path data reaches beyond 1e9 mm";
                return {};
            }
        }
    }
    return regionFromPaths(b.loops, evenOdd);
}

}  // namespace gw
