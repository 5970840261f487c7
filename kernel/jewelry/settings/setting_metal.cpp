// Setting makers: prongs, channels, heads and bezels for chosen stones.
#include "kernel/jewelry/settings/setting_metal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <unordered_map>

#include "kernel/base/plane.h"
#include "kernel/base/uuid.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/bezel_brep.h"
#include "kernel/jewelry/settings/claw_heads.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/solid/shaping.h"
#include "kernel/solid/sweeps.h"
#include "kernel/stones/gem_model.h"
#include "kernel/threedm/model.h"

namespace gw {

namespace {

using cmd::CommandError;
using nlohmann::json;

constexpr double kDeg = std::numbers::pi / 180;

const GemCut& cutOf(const Stone& stone) {
    std::string error;
    const GemCut* cut = gemCut(stone.cut, stone.ratio, &error);
    if (!cut) throw CommandError(error.empty() ? "unknown cut" : error);
    return *cut;
}

Vector3 axisOf(const Stone& stone) { return (stone.frame * Vector3{0, 0, 1}).unitized(); }

// The corners of a closed polyline in its plane, without the closing one.
std::vector<Point2> flatCorners(const Curve& curve) {
    std::vector<Point2> out;
    if (const auto* polyline = dynamic_cast<const PolylineCurve*>(&curve))
        for (size_t i = 0; i + 1 < polyline->points.size(); ++i)
            out.push_back({polyline->points[i].x, polyline->points[i].y});
    return out;
}

}  // namespace

ChannelSizes channelSizes(const StoneList& stones, const json& args) {
    double widest = 0, narrowest = 1e300;
    for (const auto& [id, s] : stones) widest = std::max(widest, s.width), narrowest = std::min(narrowest, s.width);
    if (stones.empty()) narrowest = 0;
    // A rail is metal beside the stones: one thicker or taller than the
    // stones are wide (or 1 mm on the smallest), or reaching further down
    // than twice that, is no channel and only makes the builders sweep
    // and join pieces of any size. A lip past a quarter of a stone's width
    // covers its table; one below 0 leaves the stones loose between the
    // rails.
    const double most = std::max(widest, 1.0);
    const std::string bound = "the widest stone's width, or 1 mm";
    ChannelSizes c;
    c.wall = cmd::sizeIn(args, "wall", c.wall, most, bound);
    c.height = cmd::sizeIn(args, "height", c.height, most, bound);
    c.lip = cmd::lengthIn(args, "lip", c.lip, 0, narrowest / 4, "a quarter of the narrowest stone's width");
    c.below = cmd::sizeIn(args, "below", c.below, 2 * most, "twice the widest stone's width, or 2 mm");
    return c;
}

ClawSizes clawSizes(const Stone& stone, const json& args) {
    const double size = stone.width;
    // A prong is a bead beside the stone: none of 0 or less, and none
    // wider or taller than the stone (or 1 mm on the smallest), nor sunk
    // deeper than that.
    const double most = std::max(size, 1.0);
    const std::string bound = "the stone's width, or 1 mm";
    ClawSizes c;
    c.diameter = cmd::sizeIn(args, "diameter", std::max(cmd::num(args, "ratio", 0.4) * size, 0.5), most, bound);
    c.height = cmd::sizeIn(args, "height", cmd::num(args, "height_ratio", 0.28) * size, most, bound);
    c.embed = cmd::lengthIn(args, "embed", 0.4, 0, most, bound);
    return c;
}

kernel::Shape buildChannelRails(const StoneList& stones, const json& args) {
    if (stones.size() < 2) throw CommandError("channel: select at least 2 stones in a row");
    const ChannelSizes sizes = channelSizes(stones, args);
    const double wall = sizes.wall, height = sizes.height, lip = sizes.lip, below = sizes.below;

    // The row: from the stone farthest from the middle, always on to the
    // nearest stone not yet taken.
    const size_t n = stones.size();
    std::vector<Point3> centres;
    for (const auto& [id, s] : stones) centres.push_back(s.frame * Point3::origin());
    Vector3 sum;
    for (const Point3& p : centres) sum += p - Point3::origin();
    const Point3 middle = Point3::origin() + sum * (1.0 / double(n));
    std::vector<size_t> order;
    std::vector<bool> taken(n, false);
    size_t first = 0;
    for (size_t i = 1; i < n; ++i)
        if (distance(centres[i], middle) > distance(centres[first], middle)) first = i;
    order.push_back(first);
    taken[first] = true;
    while (order.size() < n) {
        size_t best = n;
        for (size_t i = 0; i < n; ++i)
            if (!taken[i] && (best == n || distance(centres[i], centres[order.back()]) <
                                               distance(centres[best], centres[order.back()])))
                best = i;
        order.push_back(best);
        taken[best] = true;
    }
    std::vector<Point3> P;
    std::vector<Vector3> N;
    std::vector<double> r;
    for (const size_t i : order) {
        P.push_back(centres[i]);
        N.push_back(axisOf(stones[i].second));
        r.push_back(stones[i].second.width / 2);
    }

    std::vector<kernel::Shape> rails;
    for (const double side : {-1.0, 1.0}) {
        std::vector<Vector3> T(n), S(n);
        std::vector<Point3> Q(n);
        for (size_t j = 0; j < n; ++j) {
            T[j] = (P[std::min(j + 1, n - 1)] - P[j == 0 ? 0 : j - 1]).unitized();
            S[j] = cross(N[j], T[j]).unitized();
            Q[j] = P[j] + S[j] * (side * (r[j] - lip + wall / 2)) + N[j] * ((height - below) / 2);
        }
        // The rail runs on past the end stones along the row's own tangent
        // there: along the chord to the next stone instead, a row curving
        // round a ring bends back at its ends, and the swept rail no longer
        // converts to NURBS.
        Vector3 startTangent = T[0], endTangent = T[n - 1];
        if (n > 2) {
            if (const std::unique_ptr<NurbsCurve> row = cmd::interpolate(Q, false)) {
                const Interval d = row->domain();
                const Vector3 a = row->tangentAt(d.t0).unitized(), b = row->tangentAt(d.t1).unitized();
                if (dot(a, T[0]) > 0.5 && dot(b, T[n - 1]) > 0.5) startTangent = a, endTangent = b;
            }
        }
        std::vector<Point3> path{Q[0] - startTangent * r[0]};
        path.insert(path.end(), Q.begin(), Q.end());
        path.push_back(Q[n - 1] + endTangent * r[n - 1]);
        const std::unique_ptr<NurbsCurve> curve = cmd::interpolate(path, false);
        if (!curve) throw CommandError("channel: could not draw a rail");
        const Point3 M = path.front();
        const Vector3 U = S[0] * side;
        const double hw = wall / 2, hh = (height + below) / 2;
        std::vector<Point3> corners{M - U * hw - N[0] * hh, M + U * hw - N[0] * hh, M + U * hw + N[0] * hh,
                                    M - U * hw + N[0] * hh};
        corners.push_back(corners.front());
        const PolylineCurve section(corners);
        rails.push_back(kernel::sweep(kernel::fromGeometry(*curve), {kernel::fromGeometry(section)}, true,
                                      "corrected"));
    }
    return kernel::boolean(kernel::BoolOp::Union, rails, {});
}

std::vector<std::unique_ptr<Geometry>> buildBezel(const Stone& stone, const json& args, BezelPath path) {
    const GemCut& cut = cutOf(stone);
    const double size = stone.width;
    const Vector3 A = axisOf(stone);
    // The wall stands beside the stone: one wider than the stone (or 1 mm
    // on the smallest) is no bezel and reaches past the model's bound. A
    // wall just under 0 still leaves the outer outline outside the seat's
    // clearance (no metal above the ledge), so only the clearance bounds it
    // from below.
    const double wall = cmd::num(args, "wall", std::max(0.08 * size, 0.4));
    const double widest = std::max(size, 1.0);
    if (!(wall > -0.02 && wall <= widest)) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.4g", widest);
        throw CommandError(std::string("'wall' must be more than -0.02 and at most ") + limit +
                           " mm (the stone's width, or 1 mm)");
    }
    const double lip = cmd::num(args, "lip", 0.45 * cut.crown * size);
    const double below = cmd::num(args, "below", 0.75 * (cut.girdle + cut.pavilion) * size);
    const double ledge = cmd::num(args, "ledge", std::min(0.1 * size, 0.6));
    const double zb = -cut.girdle * size - below;

    // The three outlines as the wall's polylines, in the stone's frame.
    const Xform flat = Xform::identity();
    const std::unique_ptr<Curve> outer = loopCurve(outlineAt(cut, size, wall + 0.02), zb, flat, 96, true, false);
    const std::unique_ptr<Curve> seat =
        loopCurve(outlineAt(cut, size, 0.02), -cut.girdle * size, flat, 96, true, false);
    const std::unique_ptr<Curve> hole = loopCurve(outlineAt(cut, size, -ledge), zb - 1, flat, 96, true, false);

    // Slots are checked before any solid is made.
    const int gaps = int(cmd::wholeIn(cmd::num(args, "gaps", 0), 0, 8, "'gaps' must be 0 to 8"));
    const double gap = cmd::num(args, "gap", std::max(0.2 * size, 0.8));
    const double gapAngle = cmd::num(args, "gap_angle", 0);
    if (gaps > 0 && !(gap > 0 && gap < 0.8 * size))
        throw CommandError("'gap' must be more than 0 and under 80% of the stone's width");
    const double length = 0.5 * size * std::max(stone.ratio, 1.0) + wall + 2;

    std::vector<std::unique_ptr<Geometry>> out;
    if (path != BezelPath::Kernel) {
        // The wall is two stacked prisms with vertical slots: laid out face
        // by face when the outlines and slots allow it.
        BezelLayout layout;
        layout.outer = flatCorners(*outer);
        layout.seat = flatCorners(*seat);
        layout.hole = flatCorners(*hole);
        layout.foot = zb;
        layout.ledge = -cut.girdle * size;
        layout.lip = lip;
        layout.gaps = gaps;
        layout.gap = gap;
        layout.gapAngle = gapAngle * kDeg;
        layout.slotLength = length;
        layout.frame = stone.frame;
        if (auto breps = bezelBreps(layout)) {
            for (std::unique_ptr<Brep>& brep : *breps) out.push_back(std::move(brep));
            return out;
        }
        if (path == BezelPath::Direct) return out;
    }

    auto placed = [&](const Curve& curve) {
        std::unique_ptr<Geometry> moved = curve.duplicate();
        moved->transform(stone.frame);
        return kernel::fromGeometry(*moved);
    };
    const kernel::Shape outerShape = placed(*outer), seatShape = placed(*seat), holeShape = placed(*hole);
    const kernel::Shape wallSolid = kernel::extrude(outerShape, A * (lip - zb), true, 0, false);
    std::vector<kernel::Shape> cutters{kernel::extrude(seatShape, A * (cut.girdle * size + lip + 1), true, 0, false),
                                       kernel::extrude(holeShape, A * (lip - zb + 2), true, 0, false)};
    for (int j = 0; j < gaps; ++j) {
        const double theta = (gapAngle + j * 360.0 / gaps) * kDeg;
        const Vector3 d{std::cos(theta), std::sin(theta), 0}, s{-std::sin(theta), std::cos(theta), 0};
        const Point3 origin = stone.frame * (Point3{0, 0, zb - 1} - s * (gap / 2));
        const Plane plane(origin, (stone.frame * d).unitized(), (stone.frame * s).unitized());
        cutters.push_back(kernel::box(plane, length, gap, lip - zb + 2));
    }
    const kernel::Shape bezel = kernel::boolean(kernel::BoolOp::Difference, {wallSolid}, cutters);
    for (std::unique_ptr<Brep>& brep : kernel::toBreps(bezel)) out.push_back(std::move(brep));
    return out;
}

std::vector<std::unique_ptr<Geometry>> buildSettingMetal(const std::string& kind, const Stone& stone,
                                                         const json& args, int& clawCount) {
    if (kind != "head") return buildBezel(stone, args);
    ClawHead head = buildClawHead(stone, args);
    clawCount = head.claws;
    std::vector<std::unique_ptr<Geometry>> out;
    out.push_back(std::make_unique<MeshRecord>(toMeshRecord(head.mesh)));
    return out;
}

std::vector<SettingProng> settingProngs(const StoneList& stones, const json& args, JewelryRun* run) {
    const int count = int(cmd::wholeIn(cmd::num(args, "count", 4), 2, 12, "'count' must be 2 to 12"));
    const double angle0 = cmd::num(args, "angle", count == 4 ? 45 : count == 2 ? 90 : 0);
    const std::string on = text(args, "on", "");
    const bool onObject = run && !on.empty() && run->model.component(on) != nullptr;
    std::vector<SettingProng> prongs;
    for (const auto& [id, stone] : stones) {
        const GemCut& cut = cutOf(stone);
        const double size = stone.width;
        const ClawSizes claw = clawSizes(stone, args);
        const double diameter = claw.diameter, height = claw.height, embed = claw.embed;
        const double girdleDepth = cmd::num(args, "girdle_depth", 0.12);
        for (int i = 0; i < count; ++i) {
            const double a = (angle0 + i * 360.0 / count) * kDeg;
            const double w = outlineRadius(cut, a) * size + 0.3 * diameter;
            SettingProng p;
            p.at = stone.frame * Point3{w * std::cos(a), w * std::sin(a), girdleDepth * size};
            p.axis = axisOf(stone);
            p.xAxis = stone.frame * Vector3{1, 0, 0};
            if (onObject) {
                const SurfaceHit hit = requirePlaceSurface(*run, on, p.at);
                p.at = hit.point;
                p.axis = hit.normal;
            }
            p.diameter = diameter;
            p.height = height;
            // The claw's wire goes down past the girdle's edge beside it: a
            // foot set high above a large stone's girdle, or on a face that
            // falls away from the stone, would otherwise end above the girdle
            // and hold nothing.
            const double edge = outlineRadius(cut, a) * size;
            const Point3 girdle = stone.frame * Point3{edge * std::cos(a), edge * std::sin(a), 0};
            p.embed = std::max(embed, dot(p.at - girdle, p.axis) + 0.03);
            p.holds = {id};
            prongs.push_back(std::move(p));
        }
    }
    const bool share = !(args.is_object() && args.contains("share") && args["share"].is_boolean() &&
                         !args["share"].get<bool>());
    if (!share) return prongs;
    // Whether a claw reaches far enough over each stone it holds to grip it,
    // by the measure the casting checks use.
    std::unordered_map<std::string, const Stone*> stoneById;
    for (const auto& [stoneId, stone] : stones) stoneById.emplace(stoneId, &stone);
    const auto grips = [&](const SettingProng& p, const std::string& id) {
        const auto found = stoneById.find(id);
        if (found == stoneById.end()) return false;
        double reach = -1;
        Vector3 toward;
        return beadReachOver(*found->second, p.at, p.axis, p.diameter, p.height, p.embed, reach, toward) &&
               reach >= kGripReach;
    };
    std::vector<SettingProng> merged;
    std::vector<bool> taken(prongs.size(), false);
    std::vector<size_t> group;
    for (size_t i = 0; i < prongs.size(); ++i) {
        if (taken[i]) continue;
        taken[i] = true;
        const SettingProng& start = prongs[i];
        SettingProng out = start;
        Vector3 feet = start.at - Point3::origin(), axes = start.axis;
        group.assign(1, i);
        for (size_t j = i + 1; j < prongs.size(); ++j) {
            if (taken[j]) continue;
            if (distance(prongs[j].at, start.at) >= 0.75 * std::max(prongs[j].diameter, start.diameter)) continue;
            taken[j] = true;
            group.push_back(j);
            feet += prongs[j].at - Point3::origin();
            axes += prongs[j].axis;
            out.diameter = std::max(out.diameter, prongs[j].diameter);
            for (const std::string& id : prongs[j].holds)
                if (std::find(out.holds.begin(), out.holds.end(), id) == out.holds.end()) out.holds.push_back(id);
        }
        if (group.size() == 1) {
            merged.push_back(std::move(out));
            continue;
        }
        out.at = Point3::origin() + feet * (1.0 / double(group.size()));
        out.axis = axes.unitized();
        // Claws of neighbours close together become one only where that one
        // still grips every stone its claws gripped: between stones set
        // close in a row, the mean of two claws stands back from both
        // girdles and would hold neither.
        bool keeps = true;
        for (const size_t j : group)
            for (const std::string& id : prongs[j].holds)
                if (grips(prongs[j], id) && !grips(out, id)) keeps = false;
        if (keeps) {
            merged.push_back(std::move(out));
        } else {
            for (const size_t j : group) merged.push_back(prongs[j]);
        }
    }
    return merged;
}

std::vector<std::string> makeSettingFor(JewelryRun& run, const std::string& kind, const StoneList& stones, json args,
                                        int layer, std::string group, int* clawCount) {
    if (group.empty()) group = Uuid::random().toString();
    if (!args.is_object()) args = json::object();
    for (const char* key : {"command", "ids", "id", "layer", "join", "preview", "dry_run"}) args.erase(key);
    args["kind"] = kind;
    args["group"] = group;
    const std::string parameters = args.dump();  // compact, keys sorted

    auto attributesFor = [&](const std::string& name, const std::vector<std::string>& holds) {
        auto attributes = std::make_unique<ObjectAttributes>(run.model.newAttributes());
        attributes->layerIndex = layer;
        if (!name.empty()) attributes->name = name;
        attributes->userStrings.set("vorlik.holds", joinIds(holds));
        attributes->userStrings.set("vorlik.setting", parameters);
        return attributes;
    };

    std::vector<std::string> added;
    if (kind == "prongs") {
        for (const SettingProng& p : settingProngs(stones, args, &run)) {
            JewelryRun::Bead bead;
            bead.at = p.at;
            bead.axis = p.axis;
            bead.xAxis = p.xAxis;
            bead.diameter = p.diameter;
            bead.height = p.height;
            bead.embed = p.embed;
            bead.holds = p.holds;
            added.push_back(run.addBeadProng(bead, layer, {"vorlik.setting", parameters}));
        }
    } else if (kind == "channel") {
        std::vector<std::string> ids;
        for (const auto& [id, stone] : stones) ids.push_back(id);
        const kernel::Shape rails = buildChannelRails(stones, args);
        std::vector<std::unique_ptr<Brep>> breps = kernel::toBreps(rails);
        if (breps.empty()) throw CommandError("channel produced nothing");
        for (std::unique_ptr<Brep>& brep : breps) {
            added.push_back(run.model.addObject(std::move(brep), attributesFor("Channel", ids)));
            run.takeAlloyUnder(added.back(), ids);
        }
    } else {
        int claws = 0;
        const std::string name = kind == "head" ? "Head" : "Bezel";
        for (const auto& [id, stone] : stones)
            for (std::unique_ptr<Geometry>& g : buildSettingMetal(kind, stone, args, claws)) {
                added.push_back(run.model.addObject(std::move(g), attributesFor(name, {id})));
                run.takeAlloyUnder(added.back(), {id});
            }
        if (clawCount) *clawCount = claws;
    }
    if (added.empty()) throw CommandError(kind + " produced nothing");
    if (kind != "prongs")
        for (const auto& [id, stone] : stones) run.writeUserString(id, "vorlik.holder", kind);
    return added;
}

}  // namespace gw
