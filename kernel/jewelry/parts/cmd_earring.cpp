// earring_post and earring_back: a stud's post with its notch and pad, and
// the butterfly or push back that slides onto it as a casting of its own.
#include <cmath>
#include <numbers>

#include "kernel/base/frame.h"
#include "kernel/base/plane.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/part_join.h"
#include "kernel/jewelry/parts/part_commands.h"
#include "kernel/jewelry/settings/loop_outlines.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/shaping.h"

namespace gw::jewelry {

using nlohmann::json;

namespace {

// Builds two separate castings along one shared axis: a round stud post, revolved from a half
// profile, and the back that slides onto it. The entry function at the end reads that axis once
// and passes it to one of two builders, chosen by the command's name. A finished post carries its
// axis as JSON text in a user string, and a back given the post's id reads its place and sizes
// from there. Both builders shape the solid first, then open a model step to add the objects, and
// close it themselves with commit.
constexpr double kPi = std::numbers::pi;

// Lengths are in mm. The direction runs from the base at `at` toward the tip, and `notchAt` is
// measured back from the tip, so the notch's centre stands at length - notchAt above the base.
// `side` is a unit vector square to the direction. A layer of -1 means none was asked for, and
// addObjects then picks one.
struct PostAxis {
    Point3 at;
    Vector3 direction{0, 0, -1};
    double diameter = 0.9, length = 10, notchAt = 1.6;
    Vector3 side;
    int layer = -1;
};

// The reads both commands share, in their order.
PostAxis readPostAxis(JewelryRun& run, bool back) {
    const json& args = run.args;
    if (!args.contains("at") && !args.contains("post"))
        throw cmd::CommandError(back ? "missing 'post' (an earring_post's id) or 'at'"
                                     : "missing 'at' (where the post stands on the piece)");
    PostAxis p;
    p.at = args.contains("at") ? cmd::P(args, "at", "at") : Point3(0, 0, 0);
    p.direction = vec(args, "direction", Vector3(0, 0, -1));
    p.diameter = cmd::num(args, "diameter", 0.9);
    p.length = cmd::num(args, "length", 10);
    p.notchAt = cmd::num(args, "notch_at", 1.6);
    // A record on the post replaces the position, direction, diameter and length read from the
    // arguments above, so the back follows the post as it was made.
    if (back && args.contains("post")) {
        const std::string id = args["post"].is_string() ? args["post"].get<std::string>() : std::string();
        const ModelObject* object = run.model.component(id);
        if (!object) throw cmd::CommandError("no object " + id);
        // With exceptions turned off, text that does not parse gives a discarded value, which is
        // not an object and so ends in the readable error below.
        const json record = json::parse(object->attributes.userStrings.get("vorlik.post"), nullptr, false);
        if (!record.is_object())
            throw cmd::CommandError(id + " is not an earring post (earring_post makes one); give 'at', 'direction' "
                                         "and 'diameter' instead");
        p.at = cmd::P(record, "at", "at");
        p.direction = Vector3(cmd::P(record, "direction", "direction") - Point3(0, 0, 0));
        p.diameter = record.at("diameter").get<double>();
        p.length = record.at("length").get<double>();
        // Optional, unlike the four values above: a record without it keeps the argument or the
        // 1.6 default.
        if (record.contains("notch_at")) p.notchAt = record["notch_at"].get<double>();
    }
    // Later code multiplies the direction by lengths in mm, so it must be a unit vector. This and
    // the range checks come after the record is read, so recorded values are held to the same
    // limits.
    if (!p.direction.unitize()) throw cmd::CommandError("'direction' has no length");
    if (p.diameter < 0.6 || p.diameter > 1.5) throw cmd::CommandError("'diameter' must be 0.6-1.5 mm (posts are 0.76-1.0)");
    if (p.length < 3 || p.length > 20) throw cmd::CommandError("'length' must be 3-20 mm (posts are about 10)");
    // The cross product vanishes when the two vectors are parallel, so a post close to vertical
    // uses y as its reference instead of z. The default direction (0, 0, -1) gives the side (1, 0,
    // 0).
    const Vector3 reference = std::fabs(p.direction.z) < 0.9 ? Vector3(0, 0, 1) : Vector3(0, 1, 0);
    p.side = cross(p.direction, reference).unitized();
    // An unknown layer fails here; "Metal" is made inside the step.
    if (args.contains("layer")) p.layer = run.targetLayer("Metal", kMetalColour);
    return p;
}

kernel::Shape cylinderOn(const Point3& base, const Vector3& normal, double radius, double height) {
    return kernel::cylinder(Plane(base, normal), radius, height);
}

// Adds the breps as objects named `name`, each with the user string, in a
// step named after the command; returns the ids.
json addObjects(JewelryRun& run, const kernel::Shape& solid, const std::string& label, const std::string& name,
                const char* key, const std::string& value, int layer) {
    // Conversion comes before begin, so an exception here leaves no step open.
    std::vector<std::unique_ptr<Brep>> breps = solidBrepOf(solid, label);
    Model& model = run.model;
    // The step stays open on return: the caller must commit once it has built its result.
    model.begin(run.name);
    if (layer < 0) layer = run.targetLayer("Metal", kMetalColour);
    json ids = json::array();
    for (std::unique_ptr<Brep>& brep : breps) {
        std::unique_ptr<ObjectAttributes> attributes = namedAttributes(run, layer, name);
        attributes->userStrings.set(key, value);
        ids.push_back(model.addObject(std::move(brep), std::move(attributes)));
    }
    return ids;
}

json post(JewelryRun& run, const PostAxis& p) {
    const json& args = run.args;
    const double embed = cmd::num(args, "embed", 0.3);
    const double pad = cmd::num(args, "pad", 0);
    const double padThickness = cmd::num(args, "pad_thickness", 0.4);
    const bool notch = cmd::flag(args, "notch", true);
    const double notchWidth = cmd::num(args, "notch_width", 0.3);
    const double notchDepth = cmd::num(args, "notch_depth", 0.12);
    const double r = p.diameter / 2;
    // r / 2 is the height of the domed tip, so the lower limit keeps the whole notch below the
    // dome. With the defaults, notch_at may run from 0.525 to 9 and the depth may reach 0.27.
    if (notch && (notchDepth <= 0 || notchDepth > 0.3 * p.diameter || notchWidth <= 0.1 ||
                  p.notchAt < r / 2 + notchWidth || p.notchAt > p.length - 1))
        throw cmd::CommandError(
            "the notch must fit the post: notch_depth up to 0.3 x the diameter, notch_at between the tip and 1 mm "
            "from the base");

    // Pairs of radius and height above `at`, running from the axis at the base up to the axis at
    // the tip. The start at -embed sinks the post below `at`.
    std::vector<std::pair<double, double>> profile{{0, -embed}, {r, -embed}};
    if (notch) {
        // With the defaults the centre is at 8.4 and the edges at 8.25 and 8.55.
        const double z0 = p.length - p.notchAt, a = z0 - notchWidth / 2, b = z0 + notchWidth / 2;
        // Height of each sloping wall of the notch. The two take at most 0.6 of the width, so a
        // flat floor remains: 0.3 - 2 x 0.08 = 0.14 by default.
        const double c = std::min(0.3 * notchWidth, 0.08);
        profile.insert(profile.end(), {{r, a}, {r - notchDepth, a + c}, {r - notchDepth, b - c}, {r, b}});
    }
    for (int k = 0; k <= 8; ++k) {
        const double t = k * 11.25 * kPi / 180;
        // A quarter ellipse, r wide and r / 2 high, in steps of 11.25 degrees. The last radius is
        // written as an exact zero because the computed cosine of 90 degrees leaves a tiny
        // remainder, which would put the end off the axis.
        profile.emplace_back(k == 8 ? 0.0 : r * std::cos(t), p.length - r / 2 + (r / 2) * std::sin(t));
    }
    std::vector<Point3> points;
    for (const auto& [radius, height] : profile) points.push_back(p.at + p.side * radius + p.direction * height);
    const PolylineCurve curve(points);
    kernel::Shape solid = kernel::revolve(kernel::fromGeometry(curve), p.at, p.direction, 0, 360, true);
    if (pad > 0) {
        if (pad < p.diameter + 0.4) throw cmd::CommandError("'pad' (its diameter) must be at least the post's diameter + 0.4");
        // Starts level with the sunken end of the post, so the thickness adds embed and
        // pad_thickness_: 0.3 + 0.4 = 0.7 by default, of which 0.4 stands above `at`.
        const kernel::Shape disc = cylinderOn(p.at - p.direction * embed, p.direction, pad / 2, embed + padThickness);
        solid = kernel::boolean(kernel::BoolOp::Union, {solid, disc}, {});
    }
    // readPostAxis reads these same keys back, so a renamed key must change in both places.
    // notch_at is written even when the notch is turned off, and a back still takes its default
    // position from it.
    const json record{{"at", cmd::pointJ(p.at)},
                      {"direction", json::array({p.direction.x, p.direction.y, p.direction.z})},
                      {"diameter", p.diameter},
                      {"length", p.length},
                      {"notch_at", p.notchAt}};
    const json ids = addObjects(run, solid, "the post", "Earring post", "vorlik.post", record.dump(), p.layer);
    const Point3 tip = p.at + p.direction * p.length;
    json result{{"command", run.name},
                {"id", ids.empty() ? json("") : ids[0]},
                {"ids", ids},
                {"diameter", p.diameter},
                {"length", p.length},
                {"tip", cmd::pointJ(tip)},
                {"notch", notch ? cmd::pointJ(p.at + p.direction * (p.length - p.notchAt)) : json(nullptr)}};
    return run.model.commit(result);
}

// The butterfly strip's centreline in its own plane (x across the post,
// y from the back's face toward the post's base).
std::vector<Point2> butterflyCentreline(double X, double x0, double c, double t) {
    // The line starts beside the post at -x0, runs out to -X, turns down a half circle of radius
    // c, crosses under at t / 2, and mirrors that on the other side to end at x0. Loops after the
    // first start at k = 1 because the previous one already placed the joint point.
    const double D = X - x0;
    std::vector<Point2> line;
    const double d = kPi / 180;
    for (int k = 0; k <= 12; ++k) line.emplace_back(-x0 - k * D / 12, 2 * c + t / 2);
    for (int k = 1; k <= 24; ++k) {
        const double phi = (90 + k * 7.5) * d;
        line.emplace_back(-X + c * std::cos(phi), t / 2 + c + c * std::sin(phi));
    }
    for (int k = 1; k <= 24; ++k) line.emplace_back(-X + k * 2 * X / 24, t / 2);
    for (int k = 1; k <= 24; ++k) {
        const double phi = (-90 + k * 7.5) * d;
        line.emplace_back(X + c * std::cos(phi), t / 2 + c + c * std::sin(phi));
    }
    for (int k = 1; k <= 12; ++k) line.emplace_back(X - k * D / 12, 2 * c + t / 2);
    return line;
}

json back(JewelryRun& run, const PostAxis& p) {
    const json& args = run.args;
    const std::string style = text(args, "style", "butterfly");
    if (style != "butterfly" && style != "push") throw cmd::CommandError("'style' must be butterfly or push");
    const bool butterfly = style == "butterfly";
    const double clearance = cmd::num(args, "clearance", 0.05);
    const double t = cmd::num(args, "thickness", butterfly ? 0.35 : 0.6);
    // Defaults for a 10 mm post with its notch at 1.6 from the tip: 7.8 for the butterfly and 6.9
    // for the push back.
    const double position = cmd::num(args, "position", (p.length - p.notchAt) - (butterfly ? 0.6 : 1.5));
    if (position < 0.5 || position > p.length - 0.5)
        throw cmd::CommandError("'position' must be on the post (0.5 to its length - 0.5)");
    const Point3 C = p.at + p.direction * position;
    const double h = p.diameter / 2 + clearance;
    json sizes;
    kernel::Shape solid;
    if (butterfly) {
        const double W = cmd::num(args, "width", 5.6), H = cmd::num(args, "height", 4.2), c = cmd::num(args, "curl", 0.85);
        // c >= t keeps the inner radius of a curl, c - t / 2, at half the thickness or more. The
        // width limit makes X exceed x0 by at least c - t / 2, so the straight ends never run
        // backwards. The defaults need a width of 4.75 or more.
        if (c < t || W < 2 * (2 * c + h + t / 2) || H < 2 * p.diameter)
            throw cmd::CommandError("the butterfly is too small for its curls and the post");
        // X places the curl centres so that the strip's outer faces reach exactly W / 2. x0 stops
        // the centreline half a thickness outside the hole's radius.
        const double X = W / 2 - c - t / 2, x0 = h + t / 2;
        const std::vector<Point2> line = butterflyCentreline(X, x0, c, t);
        Outline2 first, second;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // The tangent is taken across both neighbours; at the two ends the index is clamped,
            // so it uses the one segment there.
            const Point2 a = line[i == 0 ? 0 : i - 1], b = line[std::min(i + 1, line.size() - 1)];
            Vector2 tangent = (b - a).unitized();
            const Vector2 left(-tangent.y, tangent.x);
            first.push_back(line[i] + left * (t / 2));
            second.push_back(line[i] - left * (t / 2));
        }
        Outline2 outline = first;
        // The second side goes in backwards so that the two offsets form one ring around the strip
        // instead of crossing over.
        outline.insert(outline.end(), second.rbegin(), second.rend());
        const Vector3 w = cross(p.direction, p.side);
        // Set back by half the height, so that extruding by H along w leaves the strip centred on
        // the post.
        const Xform frame = frameXform(C - w * (H / 2), w, p.side);
        const std::unique_ptr<Curve> curve = loopCurve(outline, 0, frame, int(outline.size()) + 1, true, false);
        const kernel::Shape face = kernel::planarSurface({kernel::fromGeometry(*curve)});
        const kernel::Shape strip = kernel::extrude(face, w * H, true, 0, false);
        const kernel::Shape hole = cylinderOn(C - p.direction * 1.0, p.direction, h, t + 2);
        solid = kernel::boolean(kernel::BoolOp::Difference, {strip}, {hole});
        sizes = {{"width", W}, {"height", H}, {"curl", c}};
    } else {
        const double disc = cmd::num(args, "disc", 5.8), tube = cmd::num(args, "tube", 1.6);
        const double tubeLength = cmd::num(args, "tube_length", 1.2);
        // With a 0.9 post and 0.05 clearance the tube must be at least 1.4, which leaves a 0.2
        // wall around the 1.0 hole.
        if (disc < tube + 1 || tube < p.diameter + 2 * clearance + 0.4)
            throw cmd::CommandError("the disc must be wider than the tube, and the tube's wall at least 0.2");
        const kernel::Shape plate = cylinderOn(C, p.direction, disc / 2, t);
        // Begins 0.05 inside the plate so the union has volume in common, not just a touching
        // face; the added length keeps the far end at t + tube_length.
        const kernel::Shape pipe = cylinderOn(C + p.direction * (t - 0.05), p.direction, tube / 2, tubeLength + 0.05);
        // Runs 1 mm past the part at both ends, so no cutter face coincides with a face of the
        // plate or tube.
        const kernel::Shape hole = cylinderOn(C - p.direction * 1.0, p.direction, h, t + tubeLength + 2);
        solid = kernel::boolean(kernel::BoolOp::Difference, {kernel::boolean(kernel::BoolOp::Union, {plate, pipe}, {})},
                                {hole});
        sizes = {{"disc", disc}, {"tube", tube}, {"tube_length", tubeLength}};
    }
    const json ids = addObjects(run, solid, "the back", "Earring back", "vorlik.part", "earring back", p.layer);
    json result{{"command", run.name},
                {"id", ids.empty() ? json("") : ids[0]},
                {"ids", ids},
                {"style", style},
                {"at", cmd::pointJ(C)},
                {"hole_mm", p.diameter + 2 * clearance},
                {"note", "a part of its own: checks and production count it as a separate casting"}};
    result.update(sizes);
    return run.model.commit(result);
}

}  // namespace

json earring(JewelryRun& run) {
    // Arguments that are not an object become an empty one, so the reader reports the missing 'at'
    // or 'post' in its own words.
    if (!run.args.is_object()) run.args = json::object();
    const bool isBack = run.name == "earring_back";
    const PostAxis axis = readPostAxis(run, isBack);
    return isBack ? back(run, axis) : post(run, axis);
}

}  // namespace gw::jewelry
