#include "kernel/recipe/stone_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "kernel/recipe/assembly.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/stones/catalogue.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"

namespace gw {

namespace {

// The cut record a stone of `cut` is measured against. The catalogue refuses
// ratios its models cannot be built at (and non-finite ones); a stone read
// back from a stretched block can carry such a ratio, so it is measured with
// the nearest ratio the cut accepts rather than not at all.
const GemCut& lookUpCutRecord(const std::string& cut, double ratio) {
    if (const GemCut* record = gemCut(cut, ratio)) return *record;
    const std::string name = gemCutName(cut);
    double nearest = 0;  // not finite: the cut's default
    if (std::isfinite(ratio)) nearest = std::clamp(ratio, minCutRatio(name), maxCutRatio(name));
    if (const GemCut* record = gemCut(name, nearest)) return *record;
    return *gemCut("round", 1.0);
}

// The checks measure every stone against its neighbours many times over, and
// a build's stones share a few cuts: each thread remembers its last answers,
// which saves the catalogue's lookup and lock. The catalogue keeps its
// records for the life of the program, so the references stay good.
const GemCut& cutRecord(const std::string& cut, double ratio) {
    struct Remembered {
        std::string cut;
        std::uint64_t ratioBits = 0;
        const GemCut* record = nullptr;
    };
    constexpr std::size_t kRemembered = 4;
    thread_local std::array<Remembered, kRemembered> remembered;
    thread_local std::size_t nextSlot = 0;
    const auto bits = std::bit_cast<std::uint64_t>(ratio);
    for (const Remembered& r : remembered)
        if (r.record && r.ratioBits == bits && r.cut == cut) return *r.record;
    const GemCut& record = lookUpCutRecord(cut, ratio);
    remembered[nextSlot] = {cut, bits, &record};
    nextSlot = (nextSlot + 1) % kRemembered;
    return record;
}

// The simplified solid of one stone in its own frame.
struct StoneShape {
    const GemCut& cut;
    double w;

    explicit StoneShape(const Stone& s)
        : cut(cutRecord(s.cut, s.length / std::max(s.width, 1e-9))), w(s.width) {}

    double crownTop() const { return cut.crown * w; }
    double girdleBottom() const { return -cut.girdle * w; }
    double culet() const { return -(cut.girdle + cut.pavilion) * w; }
    double radius(double angle) const { return w * outlineRadius(cut, angle); }
};

Vector3 frameAxis(const Xform& frame, const Vector3& local) {
    Vector3 v = frame.apply(local);
    const double len = v.length();
    if (len > 0) v /= len;
    return v;
}

Point3 centreOf(const Stone& s) { return s.frame.apply(Point3::origin()); }

}  // namespace

double Stone::extentToward(const Vector3& direction) const {
    const Vector3 x = frameAxis(frame, Vector3{1, 0, 0});
    const Vector3 y = frameAxis(frame, Vector3{0, 1, 0});
    const double a = dot(direction, x);
    const double b = dot(direction, y);
    const double h = std::hypot(a, b);
    if (h < 1e-12) return 0;
    return h * StoneShape(*this).radius(std::atan2(b, a));
}

double Stone::bodyShareAt(double h) const {
    const StoneShape shape(*this);
    if (!(h <= shape.crownTop() && h >= shape.culet())) return 0;
    if (h >= shape.girdleBottom()) return 1;
    const double pavilion = shape.girdleBottom() - shape.culet();
    return pavilion > 0 ? (h - shape.culet()) / pavilion : 0;
}

namespace {

// Whether a point, given in the stone's own frame, lies inside the stone's
// shape grown by tol.
bool shapeContains(const StoneShape& shape, double width, const Point3& p, double tol) {
    if (p.z > shape.crownTop() + tol || p.z < shape.culet() - tol) return false;

    const double radius = shape.radius(std::atan2(p.y, p.x));
    double s = 1;
    if (p.z >= 0) {
        const double crown = width * shape.cut.crown;
        const double t = crown > 0 ? p.z / crown : 1.0;
        s = t < 0 ? 1 : 1 - 0.44 * std::min(t, 1.0);
    } else if (p.z < shape.girdleBottom()) {
        const double pavilion = width * shape.cut.pavilion;
        const double t = pavilion > 0 ? (-p.z - shape.cut.girdle * width) / pavilion : 1.0;
        s = std::clamp(1 - t, 0.0, 1.0);
    }
    return std::hypot(p.x, p.y) <= s * radius + tol;
}

// Whether any of the points lies inside the stone grown by tol; the shape
// and the frame's inverse are made once for all of them.
bool containsAny(const Stone& stone, const std::vector<Point3>& points, double tol) {
    Xform toLocal = stone.frame;
    if (!toLocal.invert()) return false;
    const StoneShape shape(stone);
    for (const Point3& point : points)
        if (shapeContains(shape, stone.width, toLocal.apply(point), tol)) return true;
    return false;
}

}  // namespace

bool Stone::contains(const Point3& point, double tol) const {
    Xform toLocal = frame;
    if (!toLocal.invert()) return false;
    return shapeContains(StoneShape(*this), width, toLocal.apply(point), tol);
}

std::vector<Point3> Stone::surfaceSamples() const {
    const StoneShape shape(*this);
    const double top = shape.crownTop();
    const double girdle = shape.girdleBottom();
    const double pavilionMiddle = -(shape.cut.girdle + 0.5 * shape.cut.pavilion) * width;
    std::vector<Point3> samples;
    samples.reserve(74);
    for (int i = 0; i < 24; ++i) {
        const double theta = i * 2 * std::numbers::pi / 24;
        const double r = shape.radius(theta);
        const double cx = r * std::cos(theta);
        const double cy = r * std::sin(theta);
        samples.push_back(frame.apply(Point3{cx, cy, 0}));
        samples.push_back(frame.apply(Point3{cx, cy, girdle}));
        if (i % 2 == 0) {
            samples.push_back(frame.apply(Point3{0.56 * cx, 0.56 * cy, top}));
            samples.push_back(frame.apply(Point3{0.5 * cx, 0.5 * cy, pavilionMiddle}));
        }
    }
    samples.push_back(frame.apply(Point3{0, 0, shape.culet()}));
    samples.push_back(frame.apply(Point3{0, 0, top}));
    return samples;
}

Stone makeStone(std::string_view cut, double ratio, double size, const Xform& frame,
                const std::string& op) {
    const GemCut& record = cutRecord(std::string(cut), ratio);
    Stone stone;
    stone.cut = record.name;
    stone.ratio = record.ratio;
    stone.key = record.key;
    stone.width = size;
    stone.length = size * record.ratio;
    stone.depth = size * (record.crown + record.girdle + record.pavilion);
    stone.frame = frame;
    stone.op = op;
    return stone;
}

void addStone(BuildCtx& ctx, Entity& entity, const Stone& stone) {
    entity.stones.push_back(ctx.doc.stones.size());
    ctx.doc.stones.push_back(stone);
    // The recipe's "gems" decide the kind; the report weighs and labels
    // the stone by it, so it is settled once here for every op.
    if (Stone& stored = ctx.doc.stones.back(); stored.kind.empty()) {
        const GemKind& gem = stoneGem(ctx.recipe, stored);
        if (std::string_view(gem.key) != "diamond") stored.kind = gem.key;
    }
    if (ctx.stoneDepth > 0) {
        Stone& stored = ctx.doc.stones.back();
        const double d = ctx.stoneDepth / 100;
        const GemCut& record = cutRecord(stored.cut, stored.ratio);
        stored.depthScale = d / (record.crown + record.girdle + record.pavilion);
        stored.depth = d * stored.width;
    }
}

bool stonesClash(const Stone& a, const Stone& b, double clearance) {
    const Point3 ca = centreOf(a);
    const Point3 cb = centreOf(b);
    const Vector3 offset = cb - ca;
    const double d = offset.length();
    if (d > clearance + std::max(a.length, a.width) + std::max(b.length, b.width)) return false;
    if (d < 1e-9) return true;

    const Vector3 za = frameAxis(a.frame, Vector3{0, 0, 1});
    const Vector3 zb = frameAxis(b.frame, Vector3{0, 0, 1});
    if (std::abs(dot(za, zb)) > 0.985 && std::abs(dot(offset, za)) < 0.5 * d) {
        const Vector3 u = offset / d;
        return d < a.extentToward(u) + b.extentToward(-u) + clearance - 1e-6;
    }

    return containsAny(b, a.surfaceSamples(), clearance) || containsAny(a, b.surfaceSamples(), clearance);
}

std::int64_t stoneCellKey(std::int64_t ix, std::int64_t iy, std::int64_t iz) {
    // Unsigned, so far-off cells wrap instead of overflowing a signed product.
    const std::uint64_t key = (static_cast<std::uint64_t>(ix) * 73856093u) ^
                              (static_cast<std::uint64_t>(iy) * 19349663u) ^
                              (static_cast<std::uint64_t>(iz) * 83492791u);
    return static_cast<std::int64_t>(key);
}

double roundDecimals(double v, int decimals) {
    if (!std::isfinite(v)) return v;
    const double scale = std::pow(10.0, decimals);
    const double scaled = v * scale;
    if (!std::isfinite(scaled)) return v;
    return std::round(scaled) / scale;
}

}  // namespace gw
