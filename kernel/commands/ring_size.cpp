// Ring sizes measured and changed.
#include "kernel/commands/ring_size.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "kernel/base/bbox.h"
#include "kernel/commands/deform_frame.h"
#include "kernel/commands/deform_pipeline.h"
#include "kernel/geometry/mesh.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/model.h"
#include "kernel/stones/carat_ring_size.h"

namespace gw::deforming {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kPi = 3.14159265358979323846;

bool has(const json& args, const std::string& key) { return args.is_object() && args.contains(key); }

// A number with six decimals, cut to its first `chars` characters.
std::string cut(double value, std::size_t chars) {
    // The text is cut, not rounded: 17.35 with 6 characters gives 17.350, and 54.5 with 4 gives
    // 54.5. The count includes the point and any sign.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return std::string(buffer).substr(0, chars);
}

// Builds three unit vectors at right angles, which the angle and distance sums below rely on. With
// the defaults the finger runs along Y, the top is +Z and the side is +X.
RingFrame frameOf(const json& args) {
    RingFrame f;
    f.center = has(args, "center") ? cmd::P(args, "center", "center") : Point3{0, 0, 0};
    Vector3 axis = has(args, "axis") ? vec(args, "axis") : Vector3{0, 1, 0};
    if (!(axis.length() > 0) || !axis.unitize()) throw CommandError("the axis has no length");
    Vector3 top = has(args, "top") ? vec(args, "top") : Vector3{0, 0, 1};
    // Only the part of 'top' square to the axis is kept, so it need not be exact: (0,1,1) with the
    // axis along Y becomes (0,0,1). If nothing is left, top and axis are parallel and there is no
    // angle to measure from.
    top = top - axis * dot(top, axis);
    if (!(top.length() > 1e-12) || !top.unitize()) throw CommandError("'top' runs along the axis");
    f.axis = axis;
    f.top = top;
    f.side = cross(axis, top);
    return f;
}

// The metal the ring is made of: the named objects, or every shown brep,
// extrusion, surface or mesh off the stone, prong and cutter layers.
std::vector<std::string> ringObjects(const Model& model, const json& args) {
    // Objects named by the caller are taken without the layer and kind filters below.
    if (has(args, "ids")) return objectIds(model, args);
    std::vector<int> skipped;
    for (const char* layer : {"Gems", "Prongs", "Cutters"}) skipped.push_back(model.layerIndex(json(layer)));
    std::vector<std::string> ids;
    for (const std::string& id : model.allObjectIds(false)) {
        const ModelObject* object = model.component(id);
        if (!object || !object->geometry) continue;
        const int kind = kindOf(object->geometry.get());
        // Kind 5, which ringStones collects, is not among these, so stones are never bent as metal
        // here.
        if (kind != 2 && kind != 3 && kind != 4) continue;
        if (std::find(skipped.begin(), skipped.end(), object->attributes.layerIndex) != skipped.end()) continue;
        ids.push_back(id);
    }
    if (ids.empty()) throw CommandError("no ring here: give 'ids' (the band and what is joined to it)");
    return ids;
}

// The first key found wins, in the order inner diameter, EU, UK, US. A result of 0 means that no
// size was asked for, and runRingSize then only measures.
double targetDiameter(const json& args) {
    if (has(args, "inner_diameter")) return cmd::numReq(args, "inner_diameter");
    if (has(args, "size_eu")) return ringInnerDiameterEU(cmd::numReq(args, "size_eu"));
    if (has(args, "size_uk"))
        return ringInnerDiameterUK(args["size_uk"].is_string() ? args["size_uk"].get<std::string>() : std::string());
    if (has(args, "size")) return ringInnerDiameterUS(cmd::numReq(args, "size"));
    return 0;
}

// The angle each side of the top that the stones take up, plus 10 degrees;
// 0 without stones.
double stonesAngle(const Model& model, const RingFrame& f, const std::vector<std::string>& stones) {
    double widest = 0;
    for (const std::string& id : stones) {
        const ModelObject* object = model.component(id);
        if (!object || !object->geometry) continue;
        const BoundingBox box = objectBox(model.model3dm(), object->geometry.get());
        if (!box.isValid()) continue;
        for (int corner = 0; corner < 8; ++corner) {
            const Point3 p{corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                           corner & 4 ? box.max.z : box.min.z};
            const Vector3 v = p - f.center;
            // The angle is taken from the top direction to either side, and the largest over all
            // box corners counts. A corner 3 to the side and 10 up gives about 16.7 degrees, so
            // 26.7 are kept. Box corners lie at or beyond the stone itself, which errs towards
            // keeping more.
            widest = std::max(widest, std::fabs(std::atan2(dot(v, f.side), dot(v, f.top))));
        }
    }
    return widest > 0 ? widest * 180 / kPi + 10 : 0;
}

}  // namespace

json ringSizeInfo(double d) {
    // A straight-line scale in millimetres, rounded to quarter sizes only for the answer. A
    // diameter of 17.35 gives 7.04, reported as US 7, and a circumference of 54.5 as the EU size.
    const double us = (d - 11.63) / 0.8128;
    json info{{"inner_diameter", std::round(d * 1000) / 1000},
              {"size_us", std::round(us * 4) / 4},
              {"size_eu", std::round(d * kPi * 10) / 10}};
    // One letter is half a US size, with A at 0.5. The bounds keep the letter within A to Z;
    // outside them the answer has no 'size_uk' key.
    const double b = (us - 0.5) * 2;
    if (b > -0.25 && b < 25.75) {
        // Each letter covers a quarter step below it up to a quarter above, and the rest is its
        // half size: 13.08 gives N, 13.3 gives N 1/2, and 13.8 is already O.
        const int n = std::clamp(int(std::floor(b + 0.25)), 0, 25);
        std::string letter(1, char('A' + n));
        if (b - n >= 0.25) letter += " 1/2";
        info["size_uk"] = letter;
    }
    return info;
}

// Bends a point from the old ring to the new. The place along the axis stays, the distance from
// the axis shifts by the change in radius, and the angle is recomputed from the arc length at the
// finger hole.
Point3 RingMap::operator()(const Point3& p) const {
    const Vector3 v = p - frame.center;
    const double x = dot(v, frame.axis), y = dot(v, frame.side), z = dot(v, frame.top);
    const double rho = std::hypot(y, z);
    // A point on the axis has no angle round it, so it is left alone.
    if (rho < 1e-9) return p;
    const double theta = std::atan2(y, z);
    double arc = std::fabs(theta) * oldRadius;
    const double halfOld = kPi * oldRadius, halfNew = kPi * newRadius;
    // Within the kept arc the length along the hole is unchanged. Beyond it the whole difference
    // in circumference is spread with the square of u, which starts with no slope, so there is no
    // kink where the kept part ends. At the back u is 1 and the arc becomes half the new
    // circumference, so both sides still meet. From radius 8 to 9 with nothing kept, a point at 90
    // degrees moves to 85.
    if (arc > keptArc) {
        const double u = (arc - keptArc) / (halfOld - keptArc);
        arc += (halfNew - halfOld) * u * u;
    }
    const double turned = std::copysign(arc / newRadius, theta);
    // Adding the difference, not scaling, keeps the band's thickness: from radius 8 to 9, metal
    // from 8 to 10 ends up from 9 to 11.
    const double out = rho + newRadius - oldRadius;
    return frame.center + frame.axis * x + (frame.side * std::sin(turned) + frame.top * std::cos(turned)) * out;
}

// Works on the display meshes of the named objects and returns the distance from the axis to the
// nearest vertex, so the result is as fine as those meshes. It returns 0 when there is no hole,
// including when no mesh was found.
double fingerHoleRadius(Model& model, const RingFrame& f, const std::vector<std::string>& ids) {
    // A hole runs round the axis when metal lies in every direction round
    // it and none lies on it: a block the axis goes through, or a piece to
    // one side of it, has no finger hole to measure.
    constexpr int kSectors = 8;
    bool around[kSectors] = {};
    bool onAxis = false;
    // Where a point lies across the axis, in the frame's top and side.
    const auto across = [&](const Point3& p) {
        const Vector3 v = p - f.center;
        return std::pair<double, double>{dot(v, f.top), dot(v, f.side)};
    };
    double nearest = 1e18;
    for (const DisplayObject& row : model.display()) {
        if (std::find(ids.begin(), ids.end(), row.id) == ids.end()) continue;
        for (const DisplayObject::Part& part : row.parts) {
            const Mesh* mesh = model.mesh(part.key);
            if (!mesh) continue;
            const std::vector<float>& xyz = mesh->positions;
            for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) {
                const Vector3 v = Point3{xyz[i], xyz[i + 1], xyz[i + 2]} - f.center;
                const Vector3 off = v - f.axis * dot(v, f.axis);
                nearest = std::min(nearest, off.length());
                const double turn = std::atan2(dot(off, f.side), dot(off, f.top));
                // The turn runs from -pi to pi, which gives 0 to 8; exactly pi would fall in a
                // ninth sector, and the clamp below puts it in the last one.
                const int sector = int(std::floor((turn + M_PI) / (2 * M_PI) * kSectors));
                around[std::clamp(sector, 0, kSectors - 1)] = true;
            }
            for (std::size_t t = 0; !onAxis && t + 2 < mesh->indices.size(); t += 3) {
                const auto [ax, ay] = across(mesh->vertex(mesh->indices[t]));
                const auto [bx, by] = across(mesh->vertex(mesh->indices[t + 1]));
                const auto [cx, cy] = across(mesh->vertex(mesh->indices[t + 2]));
                // The axis meets the triangle where the frame's origin lies
                // inside the triangle seen along the axis.
                const double ab = ax * by - ay * bx, bc = bx * cy - by * cx, ca = cx * ay - cy * ax;
                // The sum is twice the triangle's area as seen along the axis. A triangle seen
                // edge-on is skipped, because three zeros would otherwise pass the sign test.
                if (ab + bc + ca == 0) continue;
                // Equal signs in either direction count, so the winding does not matter, and an
                // axis through an edge or corner is also a hit.
                onAxis = (ab >= 0 && bc >= 0 && ca >= 0) || (ab <= 0 && bc <= 0 && ca <= 0);
            }
        }
    }
    if (onAxis || !std::all_of(std::begin(around), std::end(around), [](bool b) { return b; })) return 0;
    return nearest;
}

// A stone belongs to the ring when its box meets the common box of the ring's objects, widened by
// 1 on every side so that stones sitting just above the metal are caught. This is a box test only,
// so a loose stone lying in the finger hole is taken too.
std::vector<std::string> ringStones(const Model& model, const std::vector<std::string>& ringIds) {
    BoundingBox ring;
    for (const std::string& id : ringIds)
        if (const ModelObject* object = model.component(id); object && object->geometry) {
            const BoundingBox b = objectBox(model.model3dm(), object->geometry.get());
            if (b.isValid()) ring.grow(b);
        }
    std::vector<std::string> stones;
    if (!ring.isValid()) return stones;
    ring.min = ring.min - Vector3{1, 1, 1};
    ring.max = ring.max + Vector3{1, 1, 1};
    for (const std::string& id : model.allObjectIds(true)) {
        const ModelObject* object = model.component(id);
        if (!object || !object->geometry || kindOf(object->geometry.get()) != 5) continue;
        const BoundingBox b = objectBox(model.model3dm(), object->geometry.get());
        if (!b.isValid()) continue;
        const bool meets = b.min.x <= ring.max.x && b.max.x >= ring.min.x && b.min.y <= ring.max.y &&
                           b.max.y >= ring.min.y && b.min.z <= ring.max.z && b.max.z >= ring.min.z;
        if (meets) stones.push_back(id);
    }
    return stones;
}

// Moves each stone as a rigid piece, so that its shape is not bent. The map is tried at the
// stone's origin and a hundredth of a unit along its x and z axes, and the frame found there gives
// the move. The returned ids are those of new copies, so the list is empty when the stones are
// moved in place.
std::vector<std::string> carryStones(Model& model, const std::vector<std::string>& stones, const RingMap& map,
                                     bool copy) {
    std::vector<std::string> added;
    std::map<std::string, std::string> copies;
    for (const std::string& id : stones) {
        const ModelObject* object = model.component(id);
        const InstanceRef* stone = object ? dynamic_cast<const InstanceRef*>(object->geometry.get()) : nullptr;
        if (!stone) continue;
        const Point3 o = stone->xform * Point3{0, 0, 0};
        Vector3 x = stone->xform * Vector3{1, 0, 0}, z = stone->xform * Vector3{0, 0, 1};
        if (!x.unitize() || !z.unitize()) continue;
        const Point3 o2 = map(o);
        Vector3 x2 = map(o + x * 0.01) - o2, z2 = map(o + z * 0.01) - o2;
        if (!z2.unitize()) continue;
        // The mapped axes need not be at right angles. z is kept as it came out and x is
        // straightened against it, so the new frame is square and unscaled and the stone keeps its
        // size.
        x2 = x2 - z2 * dot(x2, z2);
        if (!x2.unitize()) continue;
        const Xform move = Xform::changeOfBasis(Plane(o, x, cross(z, x)), Plane(o2, x2, cross(z2, x2)));
        // The transform works on a copy, so a stone whose move fails stays in the model unchanged.
        std::unique_ptr<Geometry> carried = stone->duplicate();
        if (!carried->transform(move)) continue;
        if (copy) {
            const std::string made = model.addObject(std::move(carried), copiedAttributes(model, id));
            copies.emplace(id, made);
            added.push_back(made);
        } else {
            model.replaceGeometry(id, std::move(carried));
        }
    }
    // Done after the loop, when the table from old to new ids is complete.
    if (!copies.empty()) model.relinkCopies(copies);
    return added;
}

json runRingSize(DeformRun& run) {
    Model& model = run.model;
    const json& args = run.args;
    const RingFrame f = frameOf(args);
    const std::vector<std::string> ids = ringObjects(model, args);
    const double r = fingerHoleRadius(model, f, ids);
    // A radius of 1 or less counts as no finger hole, which also covers the 0 that
    // fingerHoleRadius returns.
    if (!(r > 1 && r < 1e17))
        throw CommandError("no finger hole round the axis (center " + cmd::pointJ(f.center).dump() + ")");
    const json was = ringSizeInfo(2 * r);
    const double d = targetDiameter(args);
    // Without a target size the command is a measurement: it answers here and changes nothing.
    if (d == 0) {
        json answer = was;
        answer["ok"] = true;
        answer["command"] = "ring_size";
        answer["summary"] = "inner diameter " + cut(was["inner_diameter"].get<double>(), 6) + " mm: US " +
                            cut(was["size_us"].get<double>(), 5) + ", EU " + cut(was["size_eu"].get<double>(), 4);
        return answer;
    }
    if (!(d > 5 && d < 40)) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.6f", d);
        throw CommandError(std::string("that ring size gives no finger (inner diameter ") + buffer + " mm)");
    }
    // Found before the metal is bent, while the ring's boxes still show which stones sit on it.
    const std::vector<std::string> stones = ringStones(model, ids);
    const double keepDegrees = has(args, "keep") ? cmd::numReq(args, "keep") : stonesAngle(model, f, stones);
    // The limit of 150 degrees each side leaves at least 30 at the back to take up the change, and
    // keeps the divisor in RingMap above zero.
    const double kept = std::clamp(std::isfinite(keepDegrees) ? keepDegrees : 0.0, 0.0, 150.0) * kPi / 180;
    const double R = d / 2;
    // Half the new circumference must be more than 0.5 longer than the kept arc. With an old
    // radius of 8 and 150 degrees kept the arc is 20.94, so the new radius must be above about
    // 6.83.
    if (kPi * R - 0.5 <= r * kept)
        throw CommandError("the kept top goes all the way round at that size: give a smaller 'keep'");
    RingMap map;
    map.frame = f;
    map.oldRadius = r;
    map.newRadius = R;
    // Kept as a length along the old hole, not as an angle, so the same stretch of metal covers a
    // smaller angle on a larger ring.
    map.keptArc = r * kept;

    const json now = ringSizeInfo(d);
    // Rounded down to a tenth; the tiny addition stops a value such as 30 from dropping to 29.9
    // through the conversion to radians and back.
    const double keptDegrees = std::floor(kept * 180 / kPi * 10 + 1e-9) / 10;
    const bool copy = cmd::flag(args, "copy", false);
    DeformExtras extras;
    extras.keys = json{{"was", was},
                       {"now", now},
                       {"kept_deg", keptDegrees},
                       {"summary", "resized from US " + cut(was["size_us"].get<double>(), 5) + " to US " +
                                       cut(now["size_us"].get<double>(), 5) + " (inner diameter " +
                                       cut(now["inner_diameter"].get<double>(), 6) + " mm), the top kept over " +
                                       cut(keptDegrees, 5) + "° each side"}};
    // The metal goes through the shared pipeline; the ring's stones are then
    // carried rigidly with the metal under them (or copied with it).
    extras.afterObjects = [&](Model& target, const dfm::PointMap&) {
        const std::vector<std::string> carried = carryStones(target, stones, map, copy);
        (void)carried;
    };
    // The point map holds its own copy of the ring map, but the stones callback refers to this
    // function's locals, so it must run before this call returns.
    return deformObjects(run, ids, [map](const Point3& p) { return map(p); }, extras);
}

}  // namespace gw::deforming
