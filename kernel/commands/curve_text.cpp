// Text as curves, on a plane or along a curve. Glyph outlines come from the
// lettering service as move, line, quadratic, cubic and close elements;
// each contour becomes a closed polyline (all straight) or a closed cubic
// NURBS curve, and the curves are placed as one block or letter by letter.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/xform.h"
#include "kernel/commands/curve_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/regions/lettering.h"

namespace gw::curves {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Points no further apart than this count as one point.
constexpr double kSame = 1e-9;

// One contour as cubic Bezier segments of four points each.
struct Contour {
    std::vector<Point3> cvs;  // 3m + 1 points for m segments, ends shared
    // Where the last move put the pen. The contour is closed back to this point, and it survives
    // finish so that drawing can resume from it.
    Point3 start;
    Point3 current;

    // Each segment adds three points to the first one, so 7 points make 2 segments.
    int segments() const { return cvs.empty() ? 0 : int(cvs.size() - 1) / 3; }

    void append(const Point3& c1, const Point3& c2, const Point3& end) {
        // The pen position becomes the first point only when something is drawn, so a move on its
        // own leaves the contour empty.
        if (cvs.empty()) cvs.push_back(current);
        cvs.push_back(c1);
        cvs.push_back(c2);
        cvs.push_back(end);
        current = end;
    }
    void lineTo(const Point3& p) {
        // A line too short to matter adds no segment. Otherwise its inner control points sit at
        // the thirds, so a line from 0 to 9 gets 3 and 6; straightSegment looks for exactly this
        // spacing.
        if (distance(p, current) > kSame) {
            const Vector3 d = p - current;
            append(current + d / 3.0, current + d * (2.0 / 3.0), p);
        }
        current = p;
    }
};

bool straightSegment(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
    const Vector3 chord = d - a;
    // Only evenly spaced control points pass. A cubic that happens to be straight but is spaced
    // unevenly is treated as curved and ends up as NURBS.
    return distance(b, a + chord / 3.0) <= kSame && distance(c, a + chord * (2.0 / 3.0)) <= kSame;
}

Point3 bezierAt(const Point3* p, double t) {
    const double u = 1 - t;
    return p[0] * (u * u * u) + p[1] * (3 * u * u * t) + p[2] * (3 * u * t * t) + p[3] * (t * t * t);
}

// Grows box by a cubic Bezier segment exactly: its ends and the points
// where one coordinate turns.
void growByBezier(BoundingBox& box, const Point3* p) {
    box.grow(p[0]);
    box.grow(p[3]);
    for (int axis = 0; axis < 3; ++axis) {
        // The derivative along one axis, divided by 3, is a*t*t + b*t + c. For coordinates 0, 4,
        // 4, 0 the differences are 4, 0, -4, giving a = 0, b = -8, c = 4 and a turn at t = 0.5.
        // The box grows to 3 there, not to the control points' 4.
        const double d0 = p[1][axis] - p[0][axis], d1 = p[2][axis] - p[1][axis], d2 = p[3][axis] - p[2][axis];
        const double a = d0 - 2 * d1 + d2, b = 2 * (d1 - d0), c = d0;
        double roots[2];
        int count = 0;
        // With a practically zero the quadratic formula would divide by almost nothing, so the
        // linear equation is solved instead. If b vanishes as well, the coordinate has no single
        // turning point.
        if (std::abs(a) < 1e-14) {
            if (std::abs(b) > 1e-14) roots[count++] = -c / b;
        } else {
            const double disc = b * b - 4 * a * c;
            if (disc >= 0) {
                const double q = std::sqrt(disc);
                roots[count++] = (-b + q) / (2 * a);
                roots[count++] = (-b - q) / (2 * a);
            }
        }
        // Roots at or beyond 0 and 1 are skipped: the end points are already in the box and the
        // rest lies off the segment.
        for (int r = 0; r < count; ++r)
            if (roots[r] > 0 && roots[r] < 1) box.grow(bezierAt(p, roots[r]));
    }
}

// Closes the contour and turns it into a curve (none when too small); box
// grows by the curves made.
void finish(Contour& contour, std::vector<std::unique_ptr<Curve>>& out, BoundingBox& box) {
    // This is called on every move, every close and once at the end, so it often meets a contour
    // already finished; with no segments it does nothing.
    if (contour.segments() < 1) {
        contour.cvs.clear();
        return;
    }
    // A contour left open gets a straight closing segment, with its control points at the thirds
    // as in lineTo.
    if (distance(contour.cvs.back(), contour.start) > kSame) {
        const Point3 c = contour.cvs.back();
        const Vector3 d = contour.start - c;
        contour.append(c + d / 3.0, c + d * (2.0 / 3.0), contour.start);
    }
    const std::vector<Point3>& cv = contour.cvs;
    const int m = contour.segments();
    bool allStraight = true;
    for (int s = 0; s < m && allStraight; ++s)
        allStraight = straightSegment(cv[3 * s], cv[3 * s + 1], cv[3 * s + 2], cv[3 * s + 3]);
    if (allStraight) {
        std::vector<Point3> vertices{contour.start};
        for (int s = 0; s < m; ++s)
            if (distance(cv[3 * s + 3], vertices.back()) > kSame) vertices.push_back(cv[3 * s + 3]);
        // A triangle needs four entries, its start being repeated at the end. Fewer entries only
        // run out and back without enclosing anything, so no curve is made.
        if (vertices.size() > 3) {
            // The last vertex may differ from the first by up to kSame, so it is replaced to close
            // the polyline exactly.
            vertices.back() = vertices.front();
            for (const Point3& v : vertices) box.grow(v);
            out.push_back(std::make_unique<PolylineCurve>(std::move(vertices)));
        }
    } else {
        // Three dimensions, not rational, order 4 (cubic), with the 3m + 1 control points of the
        // segments.
        auto nurbs = std::make_unique<NurbsCurve>(3, false, 4, 3 * m + 1);
        for (int i = 0; i <= 3 * m; ++i) nurbs->setCV(i, cv[i]);
        // The first control point is reused as the last so the curve closes exactly; the box loop
        // below makes the same substitution.
        nurbs->setCV(3 * m, cv[0]);
        for (int seg = 0; seg < m; ++seg) {
            Point3 bez[4] = {cv[3 * seg], cv[3 * seg + 1], cv[3 * seg + 2], seg + 1 == m ? cv[0] : cv[3 * seg + 3]};
            growByBezier(box, bez);
        }
        // Each of the m + 1 knot values appears three times, so 2 segments give 0 0 0 1 1 1 2 2 2.
        // Every segment is then a Bezier span of its own, with corners allowed where spans meet.
        std::vector<double>& knots = nurbs->knots();
        for (int k = 0; k <= m; ++k)
            for (int r = 0; r < 3; ++r) knots[3 * k + r] = double(k);
        out.push_back(std::move(nurbs));
    }
    contour.cvs.clear();
}

Point3 at(const Point2& p) { return Point3(p.x, p.y, 0); }

// The box is measured from the curves and not their control points, because it is used to centre
// text and to space letters.
struct Outlines {
    std::vector<std::unique_ptr<Curve>> curves;
    BoundingBox box;  // of the curves themselves
    std::string font;  // the font the service used
};

// The closed outline curves of a string in the text's own XY plane.
Outlines glyphCurves(const json& args, const std::string& text, double height, const std::string& align) {
    const std::string font = str(args, "font", kDefaultFont);
    const double tracking = cmd::num(args, "tracking", 0);
    const double lineSpacing = cmd::num(args, "line_spacing", 1);
    const TextPathsResult paths = textPaths(text, font, height, tracking, lineSpacing, align);
    if (!paths.error.empty()) throw CommandError(paths.error);
    Outlines out;
    out.font = paths.font;
    std::vector<std::unique_ptr<Curve>>& curves = out.curves;
    Contour contour;
    for (const TextElement& e : paths.elements) {
        switch (e.kind) {
            case 0:
                // A move ends the contour before it, even if the service sent no close element.
                finish(contour, curves, out.box);
                contour.current = contour.start = at(e.p0);
                break;
            case 1:
                contour.lineTo(at(e.p0));
                break;
            case 2: {
                // A quadratic is raised to a cubic of the same shape by going two thirds of the
                // way from each end to its control point: 0, 3, 6 becomes 0, 2, 4, 6.
                const Point3 c = contour.current, q = at(e.p0), end = at(e.p1);
                contour.append(c + (q - c) * (2.0 / 3.0), end + (q - end) * (2.0 / 3.0), end);
                break;
            }
            case 3:
                contour.append(at(e.p0), at(e.p1), at(e.p2));
                break;
            case 4:
                finish(contour, curves, out.box);
                // After a close the pen is back at the contour's start, so drawing on without a
                // move begins there.
                contour.current = contour.start;
                break;
            default:
                break;
        }
    }
    // The last contour may have no close element after it; if it had one, this call finds nothing
    // to do.
    finish(contour, curves, out.box);
    return out;
}

// The characters of a UTF-8 text, each as its own bytes.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xC3, which starts an accented e, means 2 bytes. A stray
        // continuation byte below 0xC0 is taken as a single byte, and substr stops at the end of a
        // text cut short.
        const std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

struct Glyph {
    Outlines outlines;
    // The width of the outlines' box, or a third of the text height when the character has no
    // outlines; it is not the font's own spacing.
    double advance = 0;
};

struct TextArgs {
    std::string text;
    double height = 5;
    std::string align;
};

TextArgs readText(const json& args) {
    TextArgs t;
    t.text = str(args, "text", "");
    if (t.text.empty()) throw CommandError("missing 'text'");
    t.height = cmd::num(args, "height", 5);
    // The negated test also refuses NaN.
    if (!(t.height > 0)) throw CommandError("height must be positive");
    t.align = str(args, "align", "center");
    return t;
}

// Adds the placed curves in one transaction and answers with their ids.
json addText(CurveRun& run, const TextArgs& t, std::vector<std::unique_ptr<Curve>> curves, json result,
             const std::string& fontUsed) {
    // Read once before the transaction, then copied for each curve because addObject takes
    // ownership.
    auto attributes = attributesFromArgs(run.model, run.args);
    const bool named = run.args.is_object() && run.args.contains("name") && run.args["name"].is_string();
    // Without a name in the request the curves are named after their text.
    if (!named) attributes->name = "text " + t.text;
    run.model.begin(run.name);
    json ids = json::array();
    for (auto& curve : curves) {
        auto valid = validCurve(std::move(curve), "the text");
        ids.push_back(run.model.addObject(std::move(valid), std::make_unique<ObjectAttributes>(*attributes)));
    }
    result["command"] = run.name;
    if (!ids.empty()) result["id"] = ids[0];
    result["ids"] = ids;
    // The font and the warning are added to the committed answer, not to the result handed to
    // commit.
    json answer = run.model.commit(std::move(result));
    answer["font"] = fontUsed;
    // A font that is not installed is replaced by the service; say so.
    const std::string font = str(run.args, "font", kDefaultFont);
    // No font is reported when nothing was laid out, as with spaces alone, and a font given as a
    // file is not compared by name.
    if (!fontUsed.empty() && !namesFontFile(font)) {
        const std::string warning = fontSubstitutionWarning(font, fontUsed);
        if (!warning.empty()) answer["warning"] = warning;
    }
    return answer;
}

json blockText(CurveRun& run) {
    const TextArgs t = readText(run.args);
    Outlines outlines = glyphCurves(run.args, t.text, t.height, t.align);
    std::vector<std::unique_ptr<Curve>>& curves = outlines.curves;
    if (curves.empty()) throw CommandError("the text has no outlines (is the font missing those letters?)");
    const BoundingBox box = outlines.box;
    const bool hasAt = run.args.is_object() && run.args.contains("at");
    const Point3 origin = hasAt ? cmd::P(run.args["at"], "at") : Point3::origin();
    const Plane target = cmd::planeOf(run.args, origin);
    // The right-hand step runs first, moving the box centre to the origin; a box from (0, 0) to
    // (10, 4) shifts by (-5, -2). The second step carries the world XY plane onto the target, so
    // "at" marks the middle of the text.
    const Xform place = Xform::changeOfBasis(Plane::worldXY(), target) *
                        Xform::translation(Point3::origin() - box.center());
    for (auto& c : curves) c->transform(place);
    return addText(run, t, std::move(curves), json::object(), outlines.font);
}

json textAlong(CurveRun& run) {
    const TextArgs t = readText(run.args);
    // An id given as something other than a string, such as the number 12, is used as its JSON
    // text "12".
    const std::string alongId = run.args["along"].is_string() ? run.args["along"].get<std::string>()
                                                               : run.args["along"].dump();
    const Curve& path = curveById(run.model, alongId);

    const double tracking = cmd::num(run.args, "tracking", 0);
    const std::vector<std::string> chars = characters(t.text);
    std::vector<Glyph> glyphs(chars.size());
    // The index at which each character first appeared, so repeats copy its curves instead of
    // laying it out again. The glyph vector has its full size from the start, so references into
    // it stay valid.
    std::map<std::string, std::size_t> firstSeen;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        Glyph& g = glyphs[k];
        // Spaces skip the service and get their width from the fallback below.
        if (chars[k] != " ") {
            // A character met before is laid out alone just the same.
            const auto [same, isNew] = firstSeen.emplace(chars[k], k);
            if (!isNew) {
                const Outlines& seen = glyphs[same->second].outlines;
                for (const auto& c : seen.curves) g.outlines.curves.push_back(c->duplicateCurve());
                g.outlines.box = seen.box;
                g.outlines.font = seen.font;
            } else {
                g.outlines = glyphCurves(run.args, chars[k], t.height, t.align);
            }
        }
        if (!g.outlines.curves.empty()) {
            g.advance = g.outlines.box.max.x - g.outlines.box.min.x;
        } else {
            g.advance = t.height / 3;
        }
    }

    // Distances between letter centres: half of both widths, plus 0.12 of the height, plus
    // tracking. For height 5 and widths 3 and 4 without tracking, the second centre lies at 3.5 +
    // 0.6 = 4.1.
    std::vector<double> centres(glyphs.size(), 0.0);
    for (std::size_t k = 1; k < glyphs.size(); ++k)
        centres[k] =
            centres[k - 1] + (glyphs[k - 1].advance + glyphs[k].advance) / 2 + 0.12 * t.height + tracking;
    // Measured from the first centre to the last, so the outer halves of the end letters are not
    // included. There is at least one entry because readText refuses empty text.
    const double total = centres.back();

    const double L = crv::length(path);
    const bool fit = cmd::flag(run.args, "fit", false);
    double start = 0, scale = 1;
    if (fit && glyphs.size() >= 2) {
        // Fitting stretches the distances between centres and leaves the letters their size. With
        // a curve of 20 and a total of 10 the scale is 2, putting the first centre at the start
        // and the last at the end. A single letter has no spacing to stretch and takes the other
        // branch.
        scale = L / std::max(total, 1e-9);
    } else {
        // By default the text sits in the middle: a length of 20 and a total of 8 start it at 6.
        // The check allows 1e-6 at both ends for rounding.
        start = cmd::num(run.args, "start", (L - total) / 2);
        if (start < -1e-6 || start + total > L + 1e-6)
            throw CommandError("the text is longer than the curve: give fit true, a smaller height or a longer curve");
    }

    const Plane cplane = cplaneOf(run.args);
    Plane plane;
    // A path that is not flat uses the construction plane instead. The normal is then turned to
    // the construction plane's side, so a path's own plane cannot mirror the letters as seen from
    // there.
    if (!crv::planeOfCurves({&path}, run.tolerance, cplane, plane)) plane = cplane;
    if (dot(plane.zaxis, cplane.zaxis) < 0) plane.flip();
    const Vector3 Z = plane.zaxis;

    const bool flip = cmd::flag(run.args, "flip", false);
    const double offset = cmd::num(run.args, "offset", 0);

    std::vector<std::unique_ptr<Curve>> placed;
    std::string fontUsed;
    for (std::size_t k = 0; k < glyphs.size(); ++k) {
        Glyph& g = glyphs[k];
        if (g.outlines.curves.empty()) continue;
        fontUsed = g.outlines.font;
        // Flipped letters face the other way, so they are laid out from the
        // other end of the same stretch and still read in order.
        const double along = flip ? total - centres[k] : centres[k];
        // The clamp absorbs the rounding allowed above, so the length lookup stays on the curve.
        const double d = std::clamp(start + scale * along, 0.0, L);
        const double tp = crv::paramAtLength(path, d);
        const Point3 p = path.pointAt(tp);
        Vector3 T = path.tangentAt(tp);
        // The tangent is flattened into the letter plane. Where the path runs straight along the
        // normal nothing is left of it, and the plane's x axis stands in.
        T = (T - Z * dot(T, Z)).unitized();
        if (T.isZero()) T = plane.xaxis;
        if (flip) T = -T;
        // The letters' up direction. It is computed after T is reversed, so flipping also moves
        // the letters' top and the offset to the other side of the path.
        const Vector3 U = cross(Z, T).unitized();
        Plane frame;
        frame.origin = p + U * offset;
        frame.xaxis = T;
        frame.yaxis = U;
        frame.zaxis = Z;
        // Each letter is centred by its own box, so with no offset the middle of the letter lies
        // on the path.
        const Xform place =
            Xform::changeOfBasis(Plane::worldXY(), frame) * Xform::translation(Point3::origin() - g.outlines.box.center());
        for (auto& c : g.outlines.curves) {
            c->transform(place);
            placed.push_back(std::move(c));
        }
    }
    // Letters that all came out without outlines (too small a height, or a
    // font without them) add nothing: that is no text to answer with ok.
    // Spaces alone are laid out as the nothing they are.
    const bool onlySpaces = std::all_of(chars.begin(), chars.end(), [](const std::string& c) { return c == " "; });
    if (placed.empty() && !onlySpaces)
        throw CommandError("the text has no outlines (is the font missing those letters?)");
    json result = json::object();
    // Every character is counted here, including spaces and those without outlines.
    result["letters"] = glyphs.size();
    result["scale"] = scale;
    return addText(run, t, std::move(placed), std::move(result), fontUsed);
}

}  // namespace

json runTextCommand(CurveRun& run) {
    // The key's presence alone selects this path; its value is read as an id in textAlong.
    if (run.args.is_object() && run.args.contains("along")) return textAlong(run);
    return blockText(run);
}

}  // namespace gw::curves
