// ring_shank: a ring band built by the recipe op of that name in a
// document of its own and copied into the model, its top split into two
// branches on request (right through, or as a groove from the outside).
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/base/plane.h"
#include "kernel/commands/modeling_frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/part_join.h"
#include "kernel/jewelry/parts/part_commands.h"
#include "kernel/jewelry/settings/halo_shank.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/shaping.h"
#include "kernel/solid/sweeps.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

struct Split {
    double angle = 50;  // degrees from the top, each side
    double gap = 0;     // mm
    double flare = 0;   // degrees
    double depth = 0;   // mm; 0 cuts right through
};

// The band's sizes the split reads, each face defaulting to the whole.
struct BandSizes {
    double thicknessTop = 1.7, thicknessBottom = 1.7;
    double widthTop = 2.5, widthBottom = 2.5;
};

BandSizes bandSizes(const json& args) {
    BandSizes b;
    const double thickness = cmd::num(args, "thickness", 1.7);
    const double width = cmd::num(args, "width", 2.5);
    b.thicknessTop = cmd::num(args, "thickness_top", thickness);
    b.thicknessBottom = cmd::num(args, "thickness_bottom", thickness);
    b.widthTop = cmd::num(args, "width_top", width);
    b.widthBottom = cmd::num(args, "width_bottom", width);
    return b;
}

Split readSplit(const json& value, const BandSizes& band) {
    Split s;
    const json keys = value.is_object() ? value : json::object();
    s.flare = cmd::num(keys, "flare", 0);
    if (!(s.flare >= 0 && s.flare <= 20)) throw CommandError("split flare must be 0 to 20 degrees");
    s.angle = cmd::num(keys, "angle", 50);
    if (!(s.angle > 5 && s.angle < 85)) throw CommandError("split angle must be between 5 and 85 degrees from the top");
    s.gap = cmd::num(keys, "gap", 0.45 * band.widthTop);
    if (!(s.gap > 0)) throw CommandError("split gap must be more than 0");
    s.depth = cmd::num(keys, "depth", 0);
    if (!(s.depth >= 0)) throw CommandError("split depth must not be negative");
    return s;
}

// The band's box as it shows (its render meshes), not its surfaces' hulls.
BoundingBox boxOf(const Model& model, const std::vector<std::unique_ptr<Brep>>& breps) {
    BoundingBox box;
    for (const auto& brep : breps) box.grow(objectBox(model.model3dm(), brep.get()));
    return box;
}

// An ellipse in the plane, centred on its origin.
kernel::Shape ellipse(const Plane& plane, double rx, double ry) {
    auto curve = std::make_unique<NurbsCurve>();
    if (!ArcCurve(Circle(plane, 1.0)).nurbsForm(*curve) || !(rx > 0) || !(ry > 0))
        throw CommandError("the split could not be cut cleanly; try another angle or gap");
    curve->transform(Xform::planarScale(plane, rx, ry, 1.0));
    return kernel::fromGeometry(*curve);
}

// The slot's cutter: an ellipse round the top of the finger axis, long
// across the band, pushed up through it. A flared slot is a straight loft
// to the ellipse with both axes grown by the flare's run. (A tapered
// extrusion would end on the ellipse's offset outline instead; the cut
// against that loft came out invalid at flares of a few degrees, and at
// larger ones kept the slot's material as a loose solid or took too little
// away.)
kernel::Shape slotCutter(const BoundingBox& box, const Split& split, const BandSizes& band) {
    const double height = box.max.z + 5;
    const double rx = std::sin(split.angle * std::numbers::pi / 180) * (box.max.x - band.thicknessBottom / 2);
    const double ry = split.gap / 2;
    const kernel::Shape base = ellipse(Plane(), rx, ry);
    if (split.flare == 0) return kernel::extrude(base, Vector3{0, 0, height}, true, 0, false);
    const double run = std::tan(split.flare * std::numbers::pi / 180) * height;
    const Plane top(Point3{0, 0, height}, Vector3{1, 0, 0}, Vector3{0, 1, 0});
    return kernel::loft({base, ellipse(top, rx + run, ry + run)}, false, true, true);
}

}  // namespace

json ringShank(JewelryRun& run) {
    const json args = run.args.is_object() ? run.args : json::object();

    // The op: every key but the command's own.
    json op{{"id", "shank"}, {"op", "ring_shank"}};
    for (auto it = args.begin(); it != args.end(); ++it) {
        const std::string& key = it.key();
        if (key == "command" || key == "preview" || key == "layer" || key == "name" || key == "toward" ||
            key == "plane" || key == "split")
            continue;
        op[key] = it.value();
    }
    if (!args.contains("size") && !args.contains("size_eu") && !args.contains("size_uk") &&
        !args.contains("inner_diameter"))
        op["size"] = 7;

    const json splitValue = args.contains("split") ? args["split"] : json();
    const bool splitting = !(splitValue.is_null() || splitValue == json(false));
    BandSizes band;
    Split split;
    if (splitting) {
        band = bandSizes(args);
        split = readSplit(splitValue, band);
    }

    json build;
    std::vector<std::unique_ptr<Brep>> breps = buildRingShank(op, run.model.doc.metal, build);
    if (breps.empty()) throw CommandError("the ring shank came out empty");

    if (splitting) {
        const BoundingBox box = boxOf(run.model, breps);
        if (split.gap >= box.max.y - box.min.y) throw CommandError("split gap is as wide as the shank's top");
        kernel::Shape cutter = slotCutter(box, split, band);
        if (split.depth > 0) {
            if (split.depth > std::min(band.thicknessBottom, band.thicknessTop) - 0.5)
                throw CommandError("split depth must leave at least 0.5 mm of band under the groove");
            // What stays under the groove: a thinner, wider band and the
            // finger's side of the ring, both kept out of the cutter.
            json thinner = op;
            thinner["thickness_top"] = band.thicknessTop - split.depth;
            thinner["thickness_bottom"] = band.thicknessBottom - split.depth;
            thinner["width_top"] = band.widthTop + 3;
            thinner["width_bottom"] = band.widthBottom + 3;
            thinner["edge"] = 0.05;
            json thinBuild;
            std::vector<kernel::Shape> keep;
            for (const auto& brep : buildRingShank(thinner, run.model.doc.metal, thinBuild))
                keep.push_back(kernel::fromGeometry(*brep));
            const Plane axis(Point3{0, -20, 0}, Vector3{0, 0, 1}, Vector3{1, 0, 0});
            keep.push_back(kernel::cylinder(axis, box.max.x - band.thicknessBottom + 0.3, 40));
            cutter = kernel::boolean(kernel::BoolOp::Difference, {cutter}, keep);
        }
        std::vector<std::unique_ptr<Brep>> cut;
        for (const auto& brep : breps) {
            const kernel::Shape rest = kernel::boolean(kernel::BoolOp::Difference, {kernel::fromGeometry(*brep)}, {cutter});
            for (auto& piece : kernel::toBreps(rest)) {
                if (!convertedWatertight(*piece)) throw CommandError("the split could not be cut cleanly; try another angle or gap");
                cut.push_back(std::move(piece));
            }
        }
        if (cut.empty()) throw CommandError("the split could not be cut cleanly; try another angle or gap");
        breps = std::move(cut);
    }

    run.model.begin(run.name);
    const int layer = run.targetLayer("Metal", kMetalColour);
    const std::string objectName = text(args, "name", "Ring shank");
    json ids = json::array();
    for (auto& brep : breps) {
        const std::string id = run.model.addObject(std::move(brep), namedAttributes(run, layer, objectName));
        if (id.empty()) throw CommandError("the model refused the new object");
        ids.push_back(id);
    }
    json result = run.model.commit(json{{"command", run.name}, {"id", ids.front()}, {"ids", ids}});
    if (build.is_object() && build.contains("report")) result["build"] = build["report"];
    return result;
}

}  // namespace gw::jewelry
