// Claw heads. Every part of a head is first a wire (points with a radius at
// each); the wires become hulls of sphere pairs, all united at once, and the
// union must come out closed or the head is rebuilt slightly fatter.
#include "kernel/jewelry/settings/claw_heads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "kernel/base/plane.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/command_args.h"
#include "kernel/regions/region.h"
#include "kernel/stones/gem_model.h"

namespace gw {

namespace {

using cmd::CommandError;
using nlohmann::json;

// Turns a stone and JSON arguments into one closed metal mesh that holds it. The builder first
// settles sizes and limits, then lists the claw angles, draws every claw as a wire, adds the
// rails, and at the end unites the swept wires. The steps share member fields, so the order
// matters: the claw size feeds the base radius, both feed the claw paths, and meshing reads the
// finished wire list. Heights and reaches are worked out in the stone's own frame and carried to
// the model through its frame. Two free functions beside the builder grow or shrink a cut's
// outline and chain capsules along points.
constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180;
constexpr int kSphereSegments = 24;

// Shoelace sum: positive for a counterclockwise loop, negative for a clockwise one, 0 for an empty
// loop. Callers that compare sizes must take the absolute value.
double loopArea(const Loop2& loop) {
    double a = 0;
    for (size_t i = 0, n = loop.size(); i < n; ++i) {
        const Point2& p = loop[i];
        const Point2& q = loop[(i + 1) % n];
        a += p.x * q.y - q.x * p.y;
    }
    return 0.5 * a;
}

// The difference of two angles in degrees reduced to -180 ... 180.
double degreesApart(double a, double b) {
    // fmod leaves a value strictly between -360 and 360, so one correction is enough: 350 against
    // 10 gives 340, which becomes -20.
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

// The list holds radians while the argument is in degrees. The distance wraps at the full turn, so
// 350 and 2 are 12 apart and count as near; exactly 15 apart does not.
bool nearAny(const std::vector<ClawAngle>& list, double degrees) {
    for (const ClawAngle& c : list)
        if (std::fabs(degreesApart(c.angle / kDeg, degrees)) < 15) return true;
    return false;
}


// The swept sphere of a wire: rings of 24 points across the path at every
// sample, each of that sample's radius, turned along the path without
// twisting (a closed wire spreads the leftover turn over its rings), and a
// half sphere beyond each end of an open wire. Along the smooth sampled
// paths of claws and rails this is the union of the hulls of consecutive
// sphere pairs, built directly as one closed shell instead of hundreds of
// hulls united.
Mesh sweptWire(const std::vector<Point3>& pts, const std::vector<double>& radii, bool closed) {
    const size_t n = pts.size();
    constexpr int m = kSphereSegments;
    constexpr int capRings = 6;
    Mesh mesh;
    // A path needs two points to have a direction; a shorter one gives an empty mesh. The radii
    // are indexed by point below, so the caller must pass one for each.
    if (n < 2) return mesh;
    std::vector<Vector3> tangents(n);
    // The direction at a point runs from its previous to its next neighbour. The ends of an open
    // wire use themselves in place of the missing neighbour, and a closed wire wraps round.
    for (size_t i = 0; i < n; ++i) {
        const Point3& a = closed ? pts[(i + n - 1) % n] : pts[i == 0 ? 0 : i - 1];
        const Point3& b = closed ? pts[(i + 1) % n] : pts[i + 1 == n ? n - 1 : i + 1];
        tangents[i] = (b - a).unitized();
    }
    std::vector<Vector3> us(n);
    us[0] = tangents[0].perpendicular();
    for (size_t i = 1; i < n; ++i) {
        // Each ring's reference direction is the previous one with its part along the new tangent
        // removed, which keeps vertex k of neighbouring rings lined up. If nothing remains,
        // because the path turned right onto that direction, a fresh perpendicular is taken.
        Vector3 u = us[i - 1] - tangents[i] * dot(us[i - 1], tangents[i]);
        us[i] = u.unitize() ? u : tangents[i].perpendicular();
    }
    double twist = 0;
    if (closed) {
        // Carrying the last reference direction back to the first point shows how far the frame
        // has turned after a full round. The signed angle is zero for open wires, so their rings
        // are not turned.
        Vector3 back = us[n - 1] - tangents[0] * dot(us[n - 1], tangents[0]);
        if (back.unitize())
            twist = std::atan2(dot(cross(us[0], back), tangents[0]), dot(us[0], back));
    }
    auto ring = [&](const Point3& c, const Vector3& t, const Vector3& u, double r, double turn) {
        const Vector3 v = cross(t, u);
        const uint32_t first = uint32_t(mesh.vertexCount());
        for (int k = 0; k < m; ++k) {
            const double a = turn + 2 * kPi * k / m;
            mesh.addVertex(c + (u * std::cos(a) + v * std::sin(a)) * r);
        }
        return first;
    };
    // Both rings must hold the same number of vertices, stored in one run. The two triangles of
    // each quad share the diagonal from a + k to b + k1, and the modulo closes the band at its
    // last vertex.
    auto joinRings = [&](uint32_t a, uint32_t b) {
        for (uint32_t k = 0; k < uint32_t(m); ++k) {
            const uint32_t k1 = (k + 1) % uint32_t(m);
            mesh.addTri(a + k, b + k, b + k1);
            mesh.addTri(a + k, b + k1, a + k1);
        }
    };
    // The two ends need opposite winding, so that each rim edge runs against the same edge in the
    // adjoining band and the shell is oriented one way throughout.
    auto fan = [&](uint32_t ringStart, uint32_t pole, bool reversed) {
        for (uint32_t k = 0; k < uint32_t(m); ++k) {
            const uint32_t k1 = (k + 1) % uint32_t(m);
            if (reversed)
                mesh.addTri(pole, ringStart + k1, ringStart + k);
            else
                mesh.addTri(pole, ringStart + k, ringStart + k1);
        }
    };
    std::vector<uint32_t> rings;
    uint32_t startPole = 0;
    if (!closed) {
        // Half sphere before the first point, pole first.
        const double r = radii[0];
        startPole = mesh.addVertex(pts[0] - tangents[0] * r);
        // Rings are pushed in path order, since the joins below connect consecutive entries. Here
        // the angle falls 75, 60, 45, 30, 15 degrees: the first ring lies 0.966 r behind the point
        // with radius 0.259 r, and the point's own ring completes the half sphere.
        for (int k = 1; k < capRings; ++k) {
            const double phi = (kPi / 2) * (capRings - k) / capRings;
            rings.push_back(ring(pts[0] - tangents[0] * (r * std::sin(phi)), tangents[0], us[0], r * std::cos(phi), 0));
        }
    }
    // By the end of a closed wire the rings have been turned back by nearly the whole twist, and
    // the step to the first ring covers the rest. With a twist of 12 degrees and 48 points, ring
    // 24 is turned by -6 and the last by -11.75.
    for (size_t i = 0; i < n; ++i) rings.push_back(ring(pts[i], tangents[i], us[i], radii[i], -twist * double(i) / double(n)));
    if (!closed) {
        const double r = radii[n - 1];
        for (int k = 1; k < capRings; ++k) {
            const double phi = (kPi / 2) * k / capRings;
            rings.push_back(ring(pts[n - 1] + tangents[n - 1] * (r * std::sin(phi)), tangents[n - 1], us[n - 1],
                                 r * std::cos(phi), 0));
        }
        const uint32_t endPole = mesh.addVertex(pts[n - 1] + tangents[n - 1] * r);
        fan(rings.front(), startPole, false);
        for (size_t i = 1; i < rings.size(); ++i) joinRings(rings[i - 1], rings[i]);
        fan(rings.back(), endPole, true);
    } else {
        for (size_t i = 1; i < rings.size(); ++i) joinRings(rings[i - 1], rings[i]);
        joinRings(rings.back(), rings.front());
    }
    // The winding used above faces the axis of a straight wire, so the sign of the volume decides
    // whether the whole shell is turned over. This works because the windings already agree with
    // each other.
    if (mesh.signedVolume() < 0) mesh.flip();
    return mesh;
}

// Builds one head and is used once: wires pile up in a member that the build finally moves out. It
// keeps references to the stone and the arguments, so both must outlive it.
class HeadBuilder {
public:
    HeadBuilder(const Stone& stone, const json& args) : stone_(stone), args_(args) {
        std::string error;
        cut_ = gemCut(stone.cut, stone.ratio, &error);
        if (!cut_) throw CommandError(error.empty() ? "unknown cut" : error);
        // The cut's proportions are fractions of the stone's width. Local z is 0 at the top of the
        // girdle, the crown lies above it and the culet at a negative height.
        size_ = stone.width;
        crownH_ = cut_->crown * size_;
        culetZ_ = -(cut_->girdle + cut_->pavilion) * size_;
        frame_ = stone.frame;
        axis_ = (frame_ * Vector3{0, 0, 1}).unitized();
        toLocal_ = frame_.inverse();
    }

    ClawHead build() {
        const std::string style = text(args_, "style", "claws");
        if (style != "claws" && style != "basket" && style != "crossover")
            throw CommandError("'style' must be claws, basket or crossover");
        // Claws fatter than this wrap the stone in sweeps that cross
        // themselves, and uniting those runs without end.
        claw_ = cmd::sizeIn(args_, "claw", std::max(0.11 * size_, 0.45), 1.6 * size_, "1.6 × the stone's width");
        // The foot of the head hangs this far under the culet, so claws and base ring follow the
        // pavilion depth of each cut.
        bottom_ = culetZ_ - cmd::num(args_, "below", 0.5);

        ClawHead head;
        head.clawList = clawList();
        const int count = int(head.clawList.size());
        // Counts list entries, not wires: a V tip lays two wires for one claw, and a crossover
        // lays one wire for two claws.
        head.claws = count;
        if (style == "crossover" && count % 2 != 0)
            throw CommandError("a crossover head pairs opposite claws: give an even number");
        // Evenly spaced claws at this radius stand 1.1 claw thicknesses apart, centre to centre.
        // With four claws of 0.8 it is 0.44 / sin 45° = 0.62, and neighbours are 0.88 apart. A
        // pair of claws is treated as three, which gives it a wider foot.
        baseMin_ = 0.55 * claw_ / std::sin(kPi / std::max(count, 3));

        const bool vTips = cmd::flag(args_, "v_tips", true);
        taper_ = cmd::num(args_, "taper", 0);
        // Written as a negated range so that a NaN, which fails every comparison, is refused too.
        if (!(taper_ >= 0 && taper_ <= 0.7)) throw CommandError("'taper' must be 0 to 0.7");
        tip_ = text(args_, "tip", "round");
        if (tip_ != "round" && tip_ != "ball" && tip_ != "teardrop" && tip_ != "flat")
            throw CommandError("'tip' must be round, ball, teardrop or flat");

        if (style == "crossover") {
            // Claw j is joined to the one half the list further on, running down from the first
            // tip, under the stone and up to the other. The foot point of each path is dropped.
            // Each next pair crosses 1.05 claw thicknesses lower, so the wires pass beneath one
            // another instead of merging at the centre.
            for (int j = 0; j < count / 2; ++j) {
                const std::vector<Point3> a = clawPath(head.clawList[size_t(j)].angle);
                const std::vector<Point3> b = clawPath(head.clawList[size_t(j + count / 2)].angle);
                std::vector<Point3> path{a[4], a[3], a[2], a[1]};
                path.push_back(model({0, 0, bottom_ - 0.15 - 1.05 * j * claw_}));
                path.insert(path.end(), {b[1], b[2], b[3], b[4]});
                addClawWire(path, 0.5 * claw_, false);
            }
        } else {
            for (const ClawAngle& c : head.clawList) {
                if (vTips && c.tip) {
                    // A V tip straddles the cut's point with two thinner wires, each about 0.7
                    // claw thickness to the side. With a radius of 4 and a claw of 1, that is
                    // about 10 degrees either way. Both paths end at the same spot on the point's
                    // own direction, which closes the V.
                    const double R = radiusAt(c.angle);
                    const double h = std::atan2(0.7 * claw_, R);
                    const Point3 meet = model({(R - 0.1 * claw_) * std::cos(c.angle),
                                               (R - 0.1 * claw_) * std::sin(c.angle), 0.6 * crownH_});
                    for (const double a : {c.angle - h, c.angle + h}) {
                        std::vector<Point3> path = clawPath(a);
                        path.back() = meet;
                        addClawWire(path, 0.45 * claw_, true);
                    }
                } else {
                    addClawWire(clawPath(c.angle), 0.5 * claw_, c.tip);
                }
            }
        }

        // A rail fatter than the claws it ties buries them the same way.
        rail_ = cmd::sizeIn(args_, "rail", 0.35 * claw_, claw_, "the claw's thickness");
        const double railsValue = cmd::num(args_, "rails", style == "basket" ? 3 : 1);
        const int rails = int(cmd::wholeIn(railsValue, 0, 3, "'rails' must be 0 to 3"));
        const double girdle = cut_->girdle * size_;
        // The rail value is a radius, so sinking the centre by it plus 0.12 leaves the top of the
        // rail 0.12 below the girdle's lower edge.
        if (rails >= 1) railRing(1.0, 0.05 * claw_, -girdle - rail_ - 0.12);
        if (rails >= 2) railRing(0.62, 0, 0.6 * culetZ_);
        if (rails == 3) railRing(0.82, 0, 0.28 * culetZ_);
        // The base ring is laid even with no rails asked for, since it ties the feet together.
        // Dividing by half the width turns the minimum foot radius into an outline scale; the
        // extra 0.06 and the floor of 0.42 set it slightly outside feet that stand at 0.36 of the
        // radius.
        railRing(std::max(baseMin_ / (0.5 * size_) + 0.06, 0.42), 0, bottom_ + 0.5 * rail_);

        // Meshing reads the wire list, so it must come before the list is moved into the result.
        head.mesh = mesh();
        head.wires = std::move(wires_);
        return head;
    }

private:
    double radiusAt(double angle) const { return outlineRadius(*cut_, angle) * size_; }
    Point3 model(const Point3& local) const { return frame_ * local; }

    // Gathers angles from up to three sources in turn: those given, the cut's points, and an even
    // spread when the list is still empty. Angles are stored in radians, though the arguments are
    // in degrees.
    std::vector<ClawAngle> clawList() {
        std::vector<ClawAngle> list;
        const bool hasAngles = args_.is_object() && args_.contains("angles");
        if (hasAngles && args_["angles"].is_array())
            for (const json& a : args_["angles"]) list.push_back({a.get<double>() * kDeg, false});

        if (cmd::flag(args_, "tips", false)) {
            auto r = [&](int k) { return outlineRadius(*cut_, double(k) * kDeg); };
            double maxR = 0;
            for (int k = 0; k < 360; ++k) maxR = std::max(maxR, r(k));
            int found = 0;
            for (int k = 0; k < 360; ++k) {
                const double rk = r(k);
                // A direction is a point of the cut when its radius is at least 90% of the
                // largest, no smaller than a degree to either side, and drops by at least 6% of
                // the largest within the next 20 degrees. The nearness test keeps a flat peak from
                // being listed twice; a point beside a given angle is not counted as found.
                if (rk >= 0.9 * maxR && rk >= r(k - 1) && rk >= r(k + 1) && rk - r(k + 20) >= 0.06 * maxR &&
                    !nearAny(list, k)) {
                    list.push_back({k * kDeg, true});
                    ++found;
                }
            }
            if (found == 0)
                throw CommandError("'tips': this cut has no points to hold (marquise, pear, heart, trillion have)");
            if (!hasAngles) {
                const std::string message =
                    "'claws' with 'tips' counts them all: " + std::to_string(found) + " to 12";
                // One or two points alone would hold poorly spread, so four more claws are the
                // default: a cut with two points gets 6, one with three keeps 3.
                const double value = cmd::num(args_, "claws", found > 2 ? found : found + 4);
                const int count = int(cmd::wholeIn(value, found, 12, message));
                const double first = list.front().angle / kDeg;
                // Steps round evenly from the first point and passes over spots already taken.
                // With points at 0 and 180 and a count of 6, it adds 60, 120, 240 and 300. The
                // size test stops it when points lying between spots have used up the count.
                for (int l = 1; l < count && int(list.size()) < count; ++l) {
                    const double a = first + l * 360.0 / count;
                    if (!nearAny(list, a)) list.push_back({a * kDeg, false});
                }
            }
        }
        if (list.empty()) {
            const double value = cmd::num(args_, "claws", 4);
            const int count =
                int(cmd::wholeIn(value, 3, 12, "'claws' must be 3 to 12 (2 with 'angles' or 'tips')"));
            // An even count starts half a step off the x axis and an odd one on the y axis: 4
            // gives 45, 135, 225, 315 and 3 gives 90, 210, 330.
            const double first = cmd::num(args_, "angle", count % 2 ? 90.0 : 180.0 / count);
            for (int j = 0; j < count; ++j) list.push_back({(first + j * 360.0 / count) * kDeg, false});
        }
        if (list.size() < 2 || list.size() > 12) throw CommandError("a head has 2 to 12 claws");
        return list;
    }

    // Five points from foot to tip; the crossover and V tip code rely on this order. With a radius
    // of 3, a claw of 0.8 and a minimum foot of 0.62, the reaches are 1.08, 2.25, 3.08, 3.04 and
    // 2.84: out past the girdle, then back in over the crown.
    std::vector<Point3> clawPath(double angle) const {
        const double c = std::cos(angle), s = std::sin(angle);
        const double R = radiusAt(angle);
        const double g = std::max(0.36 * R, baseMin_);
        auto at = [&](double reach, double z) { return model({reach * c, reach * s, z}); };
        return {at(g, bottom_ - 0.15), at(std::max(0.75 * R, g + 0.1 * claw_), 0.55 * culetZ_),
                at(R + 0.1 * claw_, -0.5 * cut_->girdle * size_), at(R + 0.05 * claw_, 0.35 * crownH_),
                at(R - 0.2 * claw_, 0.6 * crownH_)};
    }

    void addClawWire(std::vector<Point3> points, double radius, bool tipped) {
        const bool teardrop = tipped && tip_ == "teardrop";
        // The drop is drawn out toward the stone's axis at the tip's own height, with a slight
        // lift, so it lies over the crown.
        if (teardrop) {
            const Point3 last = points.back();
            const Point3 centre = model({0, 0, (toLocal_ * last).z});
            points.push_back(last + (centre - last).unitized() * (1.3 * radius) + axis_ * (0.15 * radius));
        }
        const std::unique_ptr<NurbsCurve> curve = cmd::interpolate(points, false);
        if (!curve) throw CommandError("could not draw a claw");
        const Interval dom = curve->domain();
        Wire wire;
        wire.radius = radius;
        for (int i = 0; i <= 40; ++i) {
            const double f = i / 40.0;
            wire.points.push_back(curve->pointAt(dom.t0 + f * (dom.t1 - dom.t0)));
            double r = radius * (1 - taper_ * f);
            // The drop swells from 1 at 0.7 of the curve to 1.09 at 0.85, then narrows to 0.46 at
            // the end. Both pieces give 1.09 where they meet, so the surface has no step.
            if (teardrop && f > 0.7) r *= f < 0.85 ? 1 + 0.6 * (f - 0.7) : 1.09 - 4.2 * (f - 0.85);
            wire.radii.push_back(r);
        }
        wire.endRadius = wire.radii.back() * (tipped && tip_ == "ball" ? 1.35 : 1.0);
        wires_.push_back(std::move(wire));
    }

    void railRing(double scale, double offset, double z) {
        Outline2 outline = outlineAt(*cut_, size_, offset);
        // Scaling comes after the offset and would shrink it too; the calls here use an offset
        // only at scale 1.
        for (Point2& p : outline) p = {p.x * scale, p.y * scale};
        const std::unique_ptr<Curve> curve = loopCurve(outline, z, frame_, 16, false, true);
        const Interval dom = curve->domain();
        Wire wire;
        wire.radius = rail_;
        wire.closed = true;
        // The sample at the end of the curve is left out, because a closed wire joins its last
        // point back to the first.
        for (int i = 0; i < 48; ++i) wire.points.push_back(curve->pointAt(dom.t0 + (dom.t1 - dom.t0) * i / 48.0));
        wires_.push_back(std::move(wire));
    }

    std::vector<Solid> solids(double s) const {
        std::vector<Solid> out;
        for (const Wire& w : wires_) {
            if (w.points.size() < 2) {
                if (!w.points.empty()) {
                    const double r = w.radii.empty() ? w.radius : w.radii[0];
                    out.push_back(Solid::sphere(w.points[0], s * std::max(r, w.endRadius), kSphereSegments));
                }
                continue;
            }
            // Works on a copy, so each retry scales the original radii and not those of the try
            // before. Rails carry no radii of their own and get their single radius at every
            // point.
            std::vector<double> radii = w.radii;
            if (radii.size() != w.points.size()) radii.assign(w.points.size(), w.radius);
            for (double& r : radii) r *= s;
            out.push_back(Solid(sweptWire(w.points, radii, w.closed)));
            // A ball larger than the claw's end stands on its last point.
            if (!w.closed && w.endRadius > w.radii.back() + 1e-12)
                out.push_back(Solid::sphere(w.points.back(), s * w.endRadius, kSphereSegments));
        }
        return out;
    }

    Mesh mesh() const {
        for (const double s : {1.0, 1.01, 1.03}) {
            // Each thickness is tried with a fine and then a coarser simplification before the
            // metal is fattened, so the smallest change that closes the mesh wins.
            for (const double t : {0.0001, 0.001}) {
                const std::vector<Solid> parts = solids(s);
                Solid all = unite(parts);
                if (tip_ == "flat") {
                    // One level serves all claws, measured down from the highest tip along the
                    // stone's axis. With a claw of 0.8 and no taper, it lies 0.28 below that top.
                    // Rails have no tip and are left out.
                    double top = -1e300;
                    for (const Wire& w : wires_)
                        if (!w.closed && !w.points.empty())
                            top = std::max(top, dot(w.points.back() - Point3::origin(), axis_) + w.endRadius);
                    const double level = top - 0.35 * claw_ * (1 - taper_);
                    all = all.trimmed(Plane(Point3::origin() + axis_ * level, axis_));
                }
                if (!all.ok()) continue;
                Mesh m = all.simplified(t).mesh();
                // Vertices that coincide must be merged before edges are counted, or a seam
                // between them would show as open edges.
                m.weld(1e-5);
                size_t open = 0, nonManifold = 0;
                m.edgeStats(open, nonManifold);
                if (m.triangleCount() > 0 && open == 0 && nonManifold == 0) return m;
            }
        }
        throw CommandError("could not make the head as one closed solid");
    }

    const Stone& stone_;
    const json& args_;
    const GemCut* cut_ = nullptr;
    double size_ = 0, crownH_ = 0, culetZ_ = 0;
    double claw_ = 0, bottom_ = 0, baseMin_ = 0, taper_ = 0, rail_ = 0;
    std::string tip_ = "round";
    Xform frame_, toLocal_;
    Vector3 axis_{0, 0, 1};
    std::vector<Wire> wires_;
};

}  // namespace

Outline2 outlineAt(const GemCut& cut, double size, double offset) {
    Outline2 scaled;
    scaled.reserve(cut.outline.size());
    for (const Point2& p : cut.outline) scaled.push_back({p.x * size, p.y * size});
    // Without an offset the outline keeps its own points and skips the region step.
    if (std::fabs(offset) < 1e-9) return scaled;
    const Region grown = offsetRegion(regionFromPaths({scaled}, false), offset, "round");
    if (grown.paths.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", offset);
        throw cmd::CommandError(std::string("the outline vanishes when offset by ") + buf + " mm");
    }
    // Shrinking can split an outline into several loops. Sizes are compared without sign, so the
    // direction a loop runs in does not matter.
    size_t best = 0;
    for (size_t i = 1; i < grown.paths.size(); ++i)
        if (std::fabs(loopArea(grown.paths[i])) > std::fabs(loopArea(grown.paths[best]))) best = i;
    return grown.paths[best];
}

Solid capsuleChain(const std::vector<Point3>& points, double radius, bool closed) {
    const size_t n = points.size();
    if (n == 0) return Solid();
    std::vector<Solid> spheres;
    spheres.reserve(n);
    for (const Point3& p : points) spheres.push_back(Solid::sphere(p, radius, kSphereSegments));
    if (n == 1) return spheres[0];
    std::vector<Solid> parts;
    // An open chain has one link fewer than it has points. Neighbouring links are hulls that share
    // a whole sphere, so the joints are round and leave no gap.
    const size_t links = closed ? n : n - 1;
    for (size_t i = 0; i < links; ++i) parts.push_back(hull(spheres[i], spheres[(i + 1) % n]));
    return unite(parts);
}

ClawHead buildClawHead(const Stone& stone, const nlohmann::json& args) { return HeadBuilder(stone, args).build(); }

}  // namespace gw
