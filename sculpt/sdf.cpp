// Shape parts: reading, distances, bounds and blends.
#include "sculpt/sdf.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace vorlik_sculpt::sdf {

namespace {

// min and max that give the other operand when one is NaN.
float fmin_(float a, float b) { return std::fmin(a, b); }
float fmax_(float a, float b) { return std::fmax(a, b); }

// Takes a unit quaternion: nothing here divides by its length, so any other one distorts the
// vector as well as turning it.
Vec3 rotate(const Quat& q, Vec3 v) {
    // v + 2w(u x v) + 2 u x (u x v), u the vector part.
    const Vec3 u{q.x, q.y, q.z};
    // With t = 2(u x v), the two terms of the formula become t * w and u x t, so two cross
    // products are enough.
    const Vec3 t = cross(u, v) * 2.0f;
    return v + t * q.w + cross(u, t);
}

// For a unit quaternion this is the inverse turn, which local() uses to undo a part's rotation.
Quat conj(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

// Distance to two balls of radius ra and rb joined by the cone that touches both. The work is done
// in the plane through the axis and p, with t measured along the axis and q away from it.
float capsule(Vec3 p, const Capsule& c) {
    const Vec3 ab = c.b - c.a;
    const float l = length(ab);
    // When one ball holds the other there is no cone between them, and 1 - s * s below would fall
    // to zero or less. The larger ball is then the whole shape. This also catches a == b with
    // equal radii, before the division by l.
    if (double(l) <= double(std::fabs(c.ra - c.rb)) + 1e-9) {
        return c.ra < c.rb ? length(p - c.b) - c.rb : length(p - c.a) - c.ra;
    }
    const Vec3 u = ab / l;
    const Vec3 pa = p - c.a;
    const float t = dot(pa, u);
    const float q = length(pa - u * t);
    const float s = (c.ra - c.rb) / l;
    const float cc = std::sqrt(1.0f - s * s);
    // k is how far p lies along the cone's slanted side, which runs from 0 at ball a to cc * l at
    // ball b. Beyond either end that ball is nearest. With l = 10, ra = 3, rb = 1, the point t =
    // 5, q = 2 has s = 0.2, cc = 0.98 and k = 4.5, so the side is nearest and the result is 1 +
    // 1.96 - 3 = -0.04.
    const float k = cc * t - s * q;
    if (k < 0.0f) return std::sqrt(t * t + q * q) - c.ra;
    if (k > cc * l) return std::sqrt((t - l) * (t - l) + q * q) - c.rb;
    return s * t + cc * q - c.ra;
}

}  // namespace

// Undoes the placing in reverse: first the shift to the centre, then the turn, so a part turns
// about its own centre. The exact test for identity spares unturned parts the rotation and its
// rounding.
Vec3 Part::local(Vec3 p) const {
    const Vec3 d = p - center;
    if (rotation.w == 1.0f && rotation.x == 0.0f && rotation.y == 0.0f && rotation.z == 0.0f) return d;
    return rotate(conj(rotation), d);
}

// Measures in the part's own frame. A shift and a unit rotation keep lengths, so the result needs
// no scaling back.
float Part::distance(Vec3 world) const {
    const Vec3 p = local(world);
    struct Visit {
        Vec3 p;
        float operator()(const Sphere& s) const { return length(p) - s.radius; }
        float operator()(const Ellipsoid& e) const {
            const Vec3 r = e.radii;
            // Scales the ellipsoid to a unit ball and the result back by the smallest radius,
            // which can fall well short of the true distance. With radii (1, 2, 4) the point (0,
            // 0, 8) gives (2 - 1) * 1 = 1, though the surface is 4 away.
            return (length(Vec3(p.x / r.x, p.y / r.y, p.z / r.z)) - 1.0f) * std::min(r.x, std::min(r.y, r.z));
        }
        float operator()(const Box& b) const {
            // The rounding may not exceed half the shortest side, or the inner box would have a
            // negative extent. Size (4, 2, 6) with round 3 uses r = 1.
            const float r = std::min(b.round, 0.5f * std::min(b.size.x, std::min(b.size.y, b.size.z)));
            const Vec3 q = Vec3(std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)) - (b.size * 0.5f - Vec3::splat(r));
            // The first term counts outside the inner box and the second inside it; taking off r
            // grows the inner box back to the full size with rounded edges.
            return length(vmax(q, Vec3())) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f) - r;
        }
        float operator()(const Capsule& c) const { return capsule(p, c); }
        float operator()(const Torus& t) const {
            // The ring lies in the local xy plane round z, and a is the signed offset from its
            // centre circle within that plane.
            const float a = std::sqrt(p.x * p.x + p.y * p.y) - t.major;
            return std::sqrt(a * a + p.z * p.z) - t.minor;
        }
        float operator()(const Cylinder& c) const {
            // The same method as the box, in two dimensions: distance from the local z axis and
            // height along it. The rounding is held to what both the radius and half the height
            // allow.
            const float r = std::min(c.round, std::min(c.radius, c.height * 0.5f));
            const float dx = std::sqrt(p.x * p.x + p.y * p.y) - (c.radius - r);
            const float dz = std::fabs(p.z) - (c.height * 0.5f - r);
            const float ox = std::max(dx, 0.0f), oz = std::max(dz, 0.0f);
            return std::sqrt(ox * ox + oz * oz) + std::min(std::max(dx, dz), 0.0f) - r;
        }
    };
    return std::visit(Visit{p}, shape);
}

std::pair<Vec3, Vec3> Part::bounds() const {
    if (const auto* c = std::get_if<Capsule>(&shape)) {
        // The ends a and b are in the part's frame, so they are turned before the centre is added,
        // the reverse of local().
        const Vec3 a = rotate(rotation, c->a) + center, b = rotate(rotation, c->b) + center;
        // The larger radius is used at both ends, so the box may be loose at the thinner one but
        // still holds the shape.
        const Vec3 r = Vec3::splat(std::max(c->ra, c->rb));
        return {vmin(a, b) - r, vmax(a, b) + r};
    }
    Vec3 e;
    // Half extents in the part's frame. Rounding adds nothing for a box or cylinder, because
    // distance() takes it from inside the given size.
    if (const auto* s = std::get_if<Sphere>(&shape)) e = Vec3::splat(s->radius);
    else if (const auto* el = std::get_if<Ellipsoid>(&shape)) e = el->radii;
    else if (const auto* b = std::get_if<Box>(&shape)) e = b->size * 0.5f;
    else if (const auto* t = std::get_if<Torus>(&shape)) e = {t->major + t->minor, t->major + t->minor, t->minor};
    else if (const auto* cy = std::get_if<Cylinder>(&shape)) e = {cy->radius, cy->radius, cy->height * 0.5f};
    // However a box with half extents e is turned, it stays within length(e) of its centre, so a
    // cube of that half side holds it: (3, 4, 0) gives 5. The absolute value is taken because q
    // and -q are the same turn.
    if (std::fabs(rotation.w) <= 0.999999f) e = Vec3::splat(length(e));
    return {center - e, center + e};
}

std::optional<float> num(const json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    return it->get<float>();
}

std::optional<Vec3> vec3(const json& value) {
    if (value.is_number()) return Vec3::splat(value.get<float>());
    if (!value.is_array() || value.size() != 3) return std::nullopt;
    for (const json& x : value)
        if (!x.is_number()) return std::nullopt;
    return Vec3(value[0].get<float>(), value[1].get<float>(), value[2].get<float>());
}

namespace {
std::optional<Vec3> vec3_at(const json& value, const char* key) {
    const auto it = value.find(key);
    return it == value.end() ? std::nullopt : vec3(*it);
}
}  // namespace

std::variant<Part, std::string> part_from_json(const json& value) {
    if (!value.is_object()) return std::string("part needs \"shape\"");
    const auto sit = value.find("shape");
    if (sit == value.end() || !sit->is_string()) return std::string("part needs \"shape\"");
    const std::string shape = sit->get<std::string>();
    Part part;
    // A centre that is absent or malformed falls back to the default without a message, unlike the
    // sizes below.
    part.center = vec3_at(value, "center").value_or(Vec3());
    auto needs = [&](const char* key) { return shape + " needs \"" + key + "\""; };
    if (shape == "sphere") {
        const auto r = num(value, "radius");
        if (!r) return needs("radius");
        part.shape = Sphere{*r};
    } else if (shape == "ellipsoid") {
        const auto r = vec3_at(value, "radii");
        if (!r) return std::string("ellipsoid needs \"radii\" [x,y,z]");
        part.shape = Ellipsoid{*r};
    } else if (shape == "box") {
        const auto s = vec3_at(value, "size");
        if (!s) return std::string("box needs \"size\" [x,y,z]");
        part.shape = Box{*s, num(value, "round").value_or(0.0f)};
    } else if (shape == "capsule" || shape == "bone") {
        const auto a = vec3_at(value, "a");
        if (!a) return std::string("capsule needs \"a\" [x,y,z]");
        const auto b = vec3_at(value, "b");
        if (!b) return std::string("capsule needs \"b\" [x,y,z]");
        const auto radius = num(value, "radius"), ra = num(value, "ra"), rb = num(value, "rb");
        if (!radius && !ra) return std::string("capsule needs \"radius\" or \"ra\"/\"rb\"");
        // Each end prefers its own radius, then "radius"; end b at last takes ra. So ra = 2 with
        // radius = 1 gives 2 and 1, ra = 2 alone gives 2 and 2, and rb alone has been refused
        // above.
        const float a_r = ra ? *ra : *radius;
        const float b_r = rb ? *rb : (radius ? *radius : *ra);
        part.shape = Capsule{*a, *b, a_r, b_r};
    } else if (shape == "torus") {
        const auto major = num(value, "major");
        if (!major) return needs("major");
        const auto minor = num(value, "minor");
        if (!minor) return needs("minor");
        part.shape = Torus{*major, *minor};
    } else if (shape == "cylinder") {
        const auto r = num(value, "radius");
        if (!r) return needs("radius");
        const auto h = num(value, "height");
        if (!h) return needs("height");
        part.shape = Cylinder{*r, *h, num(value, "round").value_or(0.0f)};
    } else {
        return "unknown shape " + shape + " (sphere, ellipsoid, box, capsule, torus, cylinder)";
    }
    // A missing "op", or one that is not a string, leaves the part an add; only an unknown string
    // is an error.
    const auto oit = value.find("op");
    if (oit != value.end() && oit->is_string()) {
        const std::string op = oit->get<std::string>();
        if (op == "add" || op == "union") part.op = BlendOp::Add;
        else if (op == "subtract" || op == "cut") part.op = BlendOp::Subtract;
        else if (op == "intersect") part.op = BlendOp::Intersect;
        else return "unknown op " + op + " (add, subtract, intersect)";
    }
    // Angles are in degrees, and a single number turns by that angle about all three axes. In the
    // usual quaternion product the rightmost factor acts first: x, then y, then z.
    if (const auto r = vec3_at(value, "rotate")) {
        const Quat qx = Quat::from_axis_angle({1, 0, 0}, r->x * DEG_TO_RAD);
        const Quat qy = Quat::from_axis_angle({0, 1, 0}, r->y * DEG_TO_RAD);
        const Quat qz = Quat::from_axis_angle({0, 0, 1}, r->z * DEG_TO_RAD);
        part.rotation = qz * qy * qx;
    }
    if (const auto s = num(value, "smooth")) part.smooth = std::max(*s, 0.0f);
    return part;
}

// h runs from 0 where f and d differ by k or more up to 1 where they are equal, so the blend
// lowers the minimum by at most k / 4. With f = 1, d = 1.5, k = 1, h is 0.5 and the result 1 -
// 0.0625 = 0.9375. The early return also keeps k = 0 out of the division.
float blend_add(float f, float d, float k) {
    if (k <= 0.0f) return fmin_(f, d);
    const float h = std::max(k - std::fabs(f - d), 0.0f) / k;
    return fmin_(f, d) - k * h * h / 4.0f;
}
// An intersection with the part turned inside out, hence -d, and f + d as the difference of the
// two. It only ever raises f.
float blend_subtract(float f, float d, float k) {
    if (k <= 0.0f) return fmax_(f, -d);
    const float h = std::max(k - std::fabs(f + d), 0.0f) / k;
    return fmax_(f, -d) + k * h * h / 4.0f;
}
float blend_intersect(float f, float d, float k) {
    if (k <= 0.0f) return fmax_(f, d);
    const float h = std::max(k - std::fabs(d - f), 0.0f) / k;
    return fmax_(f, d) + k * h * h / 4.0f;
}

// Parts apply in list order, so an add after a cut can fill the cut again. Until the first add f
// is EMPTY, and cuts or intersections leave it so, since they take a maximum with it.
float eval(const std::vector<Part>& parts, Vec3 p) {
    float f = EMPTY;
    for (const Part& part : parts) {
        const float d = part.distance(p);
        switch (part.op) {
            case BlendOp::Add: f = f == EMPTY ? d : blend_add(f, d, part.smooth); break;
            case BlendOp::Subtract: f = blend_subtract(f, d, part.smooth); break;
            case BlendOp::Intersect: f = blend_intersect(f, d, part.smooth); break;
        }
    }
    return f;
}

std::optional<std::pair<Vec3, Vec3>> added_bounds(const std::vector<Part>& parts) {
    bool any = false;
    Vec3 lo, hi;
    for (const Part& p : parts) {
        // Cuts and intersections only raise the value, so they cannot put solid outside the added
        // parts.
        if (p.op != BlendOp::Add) continue;
        auto [a, b] = p.bounds();
        a -= Vec3::splat(p.smooth);
        b += Vec3::splat(p.smooth);
        lo = any ? vmin(lo, a) : a;
        hi = any ? vmax(hi, b) : b;
        any = true;
    }
    if (!any) return std::nullopt;
    return std::pair<Vec3, Vec3>(lo, hi);
}

}  // namespace vorlik_sculpt::sdf

namespace vorlik_sculpt::voxel {

// reach_ runs parallel to parts by index and is worked out only here, so parts must not be changed
// once the field is built.
SdfField::SdfField(std::vector<sdf::Part> given) : parts(std::move(given)) {
    reach_.reserve(parts.size());
    for (const sdf::Part& part : parts) {
        const auto [lo, hi] = part.bounds();
        const Quat& q = part.rotation;
        const float unit = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
        const bool finite = std::isfinite(lo.x) && std::isfinite(lo.y) && std::isfinite(lo.z) &&
                            std::isfinite(hi.x) && std::isfinite(hi.y) && std::isfinite(hi.z);
        // Sizes of the kind a person gives: with a negative radius or size
        // the distance no longer stays outside the box.
        struct Sized {
            bool operator()(const sdf::Sphere& x) const { return x.radius > 0.0f; }
            // The estimate can be smaller than the gap to the box, so a lower bound taken from the
            // box would not hold.
            bool operator()(const sdf::Ellipsoid&) const { return false; }
            bool operator()(const sdf::Box& x) const {
                return x.size.x > 0.0f && x.size.y > 0.0f && x.size.z > 0.0f && x.round >= 0.0f;
            }
            bool operator()(const sdf::Capsule& x) const { return x.ra > 0.0f && x.rb > 0.0f; }
            bool operator()(const sdf::Torus& x) const { return x.major > 0.0f && x.minor > 0.0f; }
            bool operator()(const sdf::Cylinder& x) const {
                return x.radius > 0.0f && x.height > 0.0f && x.round >= 0.0f;
            }
        };
        // Distances agree with world lengths only under a unit rotation, so its squared length is
        // checked too. A part that fails any test is still evaluated; it is just never left out
        // and never tightens the bound.
        const bool exact = finite && lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z && std::fabs(unit - 1.0f) < 1e-4f &&
                           std::isfinite(part.smooth) && std::visit(Sized{}, part.shape);
        reach_.push_back({lo, hi, exact});
    }
}

std::vector<std::uint32_t> SdfField::parts_near(Vec3 lo, Vec3 hi) const {
    // The running value after an added part is at most that part's distance,
    // so at most U, the farthest any point of [lo, hi] lies from the box of
    // an added part. A blended add nearer to no point than U + its blend
    // leaves the value as it is. A run of plain adds is a minimum, whatever
    // its order, so U takes in the whole run before any of it is left out.
    // Cuts and intersections can raise the value: after one nothing is left
    // out until the next add.
    constexpr float kNoBound = 3.4028235e38f;
    const float scale = std::max({std::fabs(lo.x), std::fabs(lo.y), std::fabs(lo.z), std::fabs(hi.x),
                                  std::fabs(hi.y), std::fabs(hi.z)});
    // Slack for float rounding, growing with the coordinates as the spacing of floats does: at 100
    // mm it is 0.002.
    const float margin = 1e-3f + 1e-5f * scale;
    // The least and greatest distance between a point of [lo, hi] and a point of the part's box.
    // On one axis, a query of [0, 1] and a part of [5, 7] give a gap of 4 and a span of 7.
    const auto near_far = [&](const Reach& r) {
        Vec3 gap, span;
        for (int a = 0; a < 3; ++a) {
            gap[a] = std::max({r.lo[a] - hi[a], lo[a] - r.hi[a], 0.0f});
            span[a] = std::max(std::fabs(hi[a] - r.lo[a]), std::fabs(r.hi[a] - lo[a]));
        }
        return std::pair<float, float>(length(gap), length(span));
    };
    const auto plain_add = [&](std::size_t j) { return parts[j].op == sdf::BlendOp::Add && !(parts[j].smooth > 0.0f); };
    float bound = kNoBound;
    std::vector<std::uint32_t> out;
    for (std::size_t j = 0; j < parts.size();) {
        const sdf::Part& part = parts[j];
        if (part.op != sdf::BlendOp::Add) {
            out.push_back(std::uint32_t(j++));
            bound = kNoBound;
            continue;
        }
        if (plain_add(j)) {
            std::size_t end = j;
            // The first pass finds the least far distance of the run and the second drops parts
            // against it. With far distances 20 and 6, a first part whose near distance is 15
            // goes, though it comes earlier. The part that set the minimum stays, as its near
            // distance is no more than its far one.
            float run = bound;
            for (; end < parts.size() && plain_add(end); ++end)
                if (reach_[end].exact) run = std::min(run, near_far(reach_[end]).second);
            for (; j < end; ++j) {
                const bool skip = reach_[j].exact && run < kNoBound && near_far(reach_[j]).first >= run + margin;
                if (!skip) out.push_back(std::uint32_t(j));
            }
            bound = run;
            continue;
        }
        const Reach& r = reach_[j];
        if (r.exact) {
            const auto [near, far] = near_far(r);
            // A blended add depends on its place in the order, so it is tested only against the
            // bound from the parts before it. Its own far distance may lower the bound afterwards,
            // because a blend never gives more than the plain minimum.
            if (!(bound < kNoBound && near >= bound + part.smooth + margin)) out.push_back(std::uint32_t(j));
            bound = std::min(bound, far);
        } else {
            out.push_back(std::uint32_t(j));
        }
        ++j;
    }
    return out;
}

// The same fold as sdf::eval over the listed parts only; the two must stay in step for the values
// to agree.
float SdfField::eval_listed(const std::vector<std::uint32_t>& listed, Vec3 p) const {
    float f = sdf::EMPTY;
    for (const std::uint32_t j : listed) {
        const sdf::Part& part = parts[j];
        const float d = part.distance(p);
        switch (part.op) {
            case sdf::BlendOp::Add: f = f == sdf::EMPTY ? d : sdf::blend_add(f, d, part.smooth); break;
            case sdf::BlendOp::Subtract: f = sdf::blend_subtract(f, d, part.smooth); break;
            case sdf::BlendOp::Intersect: f = sdf::blend_intersect(f, d, part.smooth); break;
        }
    }
    return f;
}

std::vector<BlockKey> SdfField::candidates(float v) const {
    const auto box = sdf::added_bounds(parts);
    if (!box) return {};
    const auto [lo, hi] = *box;
    const Vec3 m = Vec3::splat(3.0f * v);
    std::vector<BlockKey> keys = blocks_in(lo - m, hi + m, v);
    // 3.5 * sqrt(3) voxels is half the diagonal of a cube 7 voxels wide, the span of 8 samples.
    // With 2 voxels added and the factor 1.5 this is about 12.1 voxels, or 1.21 mm at v = 0.1.
    const float reach = 1.5f * (2.0f * v + 3.5f * std::sqrt(3.0f) * v);
    // Bytes rather than std::vector<bool>, whose packed bits would make parallel writes to
    // neighbouring entries a data race.
    std::vector<char> keep(keys.size());
    tbb::parallel_for(std::size_t(0), keys.size(), [&](std::size_t i) {
        const Vec3 c = block_center(keys[i], v);
        const float f = eval_listed(parts_near(c, c), c);
        keep[i] = std::fabs(f) <= reach;  // NaN drops the key
    });
    // Gathered serially, so the keys keep the order of blocks_in whatever the threads did.
    std::vector<BlockKey> out;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keep[i]) out.push_back(keys[i]);
    return out;
}

BlockValues SdfField::block(BlockKey key, float v) const {
    BlockValues out;
    // One list serves all 512 samples, as it is made for the box between the block's first and
    // last sample.
    const std::vector<std::uint32_t> listed = parts_near(sample_point(key, 0, 0, 0, v), sample_point(key, 7, 7, 7, v));
    // x varies fastest: sample (1, 2, 3) is stored at 3 * 64 + 2 * 8 + 1 = 209.
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) out[z * 64 + y * 8 + x] = eval_listed(listed, sample_point(key, x, y, z, v));
    return out;
}

}  // namespace vorlik_sculpt::voxel
