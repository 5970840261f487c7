// Outline trim and fill: the object's own distance field intersected with
// (or joined to) a field made from a picture's outline, and the object
// rebuilt from the voxel lattice.
#include "sculpt/outline.h"

#include "sculpt/analysis.h"
#include "sculpt/combinators.h"
#include "sculpt/command_handlers.h"
#include "sculpt/mesh_field.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace vorlik_sculpt::project {

namespace {

// Keys of the bounds grown by two voxels, z outermost, kept when `keep`
// says so at the block's centre.
template <class Keep>
std::vector<voxel::BlockKey> keys_near(const mesh::Bounds& b, float v, Keep&& keep) {
    const float block = 8.0f * v;
    const Vec3 lo = b.min - Vec3::splat(2.0f * v), hi = b.max + Vec3::splat(2.0f * v);
    // Floor rather than a cast, so that coordinates below zero land in the block beneath them.
    // With v = 0.5 a block spans 4, and bounds of 0 to 10 grow to -1 to 11: keys -1 to 2, where a
    // cast would start at 0.
    const auto k0 = [&](float x) { return std::int32_t(std::floor(x / block)); };
    std::vector<voxel::BlockKey> out;
    for (std::int32_t z = k0(lo.z); z <= k0(hi.z); ++z)
        for (std::int32_t y = k0(lo.y); y <= k0(hi.y); ++y)
            for (std::int32_t x = k0(lo.x); x <= k0(hi.x); ++x) {
                const voxel::BlockKey key{x, y, z};
                const Vec3 c = Vec3(float(8 * x) + 3.5f, float(8 * y) + 3.5f, float(8 * z) + 3.5f) * v;
                if (keep(c)) out.push_back(key);
            }
    return out;
}

// Distance from a block's centre to its corner samples, about 6.06 v, plus two voxels. For a field
// that changes no faster than distance, a centre value beyond this puts the surface more than two
// voxels from the block's samples.
float reach(float v) { return 2.0f * v + 3.5f * std::sqrt(3.0f) * v; }

}  // namespace

Silhouette::Silhouette(const Picture& picture, const Placement& placement, std::optional<KeepPlane> keep,
                       mesh::Bounds bounds, float grow)
    : placement(placement), picture_width(picture.width), picture_height(picture.height), bounds(bounds),
      keep(keep), grow(grow) {
    const std::size_t w = picture.width, h = picture.height;
    map = outline_distance(picture);
    const PlaneBuffer room = plane_buffer(map.size());
    blur_into(map.data(), map.data(), room.get(), w, h, 1);
    // One factor serves both axes because picture_at derives the height from the width by the
    // picture's own aspect. 100 mm over 1000 pixels gives 0.1, so -20 pixels becomes -2 mm.
    const float mm = placement.width / float(w);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, map.size(), 1 << 16),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i < r.end(); ++i) map[i] *= mm;
                      });
}

float Silhouette::value(Vec3 p) const {
    const Placement& pl = placement;
    const Vec3 d = p - pl.center;
    const float u = dot(pl.right, d) / pl.width + 0.5f;
    // Picture rows run downward, so v is 0 at the top edge, where up . d is half the height.
    const float v = 0.5f - dot(pl.up, d) / pl.height;
    float value;
    if (u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f) {
        value = Picture::sample(map, picture_width, picture_height, u, v) - grow;
    } else {
        // Beyond the picture there is no map to read: the value is 1 plus the larger overhang in
        // mm, hence outside whatever `grow` is. At width 100, u = 1.2 gives 21.
        value = 1.0f + std::max(pl.width * std::fabs(u - std::clamp(u, 0.0f, 1.0f)),
                                pl.height * std::fabs(v - std::clamp(v, 0.0f, 1.0f)));
    }
    // The minimum joins the half-space beyond the plane to the inside, so intersecting with an
    // object leaves that part of it alone. With normal +z and offset 10, a point at z = 12 gets -2
    // or less.
    if (keep) value = std::min(value, keep->offset - dot(keep->normal, p));
    return value;
}

std::vector<voxel::BlockKey> Silhouette::candidates(float v) const {
    const float T = reach(v);
    return keys_near(bounds, v, [&](Vec3 c) { return std::fabs(value(c)) <= T; });
}

voxel::BlockValues Silhouette::block(voxel::BlockKey key, float v) const {
    voxel::BlockValues out;
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) out[x + 8 * y + 64 * z] = value(voxel::sample_point(key, x, y, z, v));
    return out;
}

float Pillow::value(Vec3 p) const {
    const float s = silhouette.value(p);
    const float z = -dot(silhouette.placement.forward, p - silhouette.placement.center);
    // t runs from 0 at the outline to 1 at `round` mm inside it, and the top follows a quarter
    // ellipse over t. With round 4 and thickness 2, s = -2 gives t = 0.5 and a top 1.73 above
    // `back`.
    const float t = std::min(std::max(-s, 0.0f) / std::max(round, 0.001f), 1.0f);
    const float top = back + thickness * std::sqrt(1.0f - (1.0f - t) * (1.0f - t));
    // The largest of the three is their intersection: within the outline, above the base and below
    // the top.
    return std::max({s, back - z, z - top});
}

std::vector<voxel::BlockKey> Pillow::candidates(float v) const {
    const float T = reach(v);
    return keys_near(silhouette.bounds, v, [&](Vec3 c) {
        const float z = -dot(silhouette.placement.forward, c - silhouette.placement.center);
        // The outline test is one-sided, unlike Silhouette::candidates, because the base and the
        // top cross the interior far from the outline. The depth test then cuts away blocks well
        // below or above the volume.
        return silhouette.value(c) <= T && z >= back - T && z <= back + thickness + T;
    });
}

voxel::BlockValues Pillow::block(voxel::BlockKey key, float v) const {
    voxel::BlockValues out;
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) out[x + 8 * y + 64 * z] = value(voxel::sample_point(key, x, y, z, v));
    return out;
}

}  // namespace vorlik_sculpt::project

namespace vorlik_sculpt::commands::handlers {

Outcome<json> outline(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    auto placed = picture_at(document, *index, command);
    if (!placed) return placed.failure();
    const project::Placement& pl = placed->placement;

    std::optional<project::KeepPlane> keep;
    if (command.contains("keep")) {
        const json& k = command["keep"];
        const auto normal = v3(k, "normal");
        const auto offset = num(k, "offset");
        if (!normal || !offset) return Failure{"keep needs \"normal\" and \"offset\""};
        // The normal is brought to unit length so that the plane term is in mm, but the offset is
        // taken as given: normal (0, 0, 2) with offset 10 keeps z > 10, not z > 5.
        keep = project::KeepPlane{normalized_or_zero(*normal), *offset};
    }
    // Held, so the mesh the field borrows lives on unchanged while the
    // document takes the rebuilt one.
    const doc::ObjectRef held = document.objects[*index];
    const doc::Object& object = *held;
    // Dereferenced without a test because picture_at has already refused an object that has no
    // bounds.
    mesh::Bounds bounds = *object.mesh.bounds();

    const bool filling = command.contains("fill");
    const json fill = filling ? command["fill"] : json::object();
    float back = 0.0f, thickness = 0.0f;
    if (filling) {
        back = num(fill, "back").value_or(placed->back);
        // The default is half the object's depth along the view: front 6 and back -2 give 4, so
        // the volume runs from -2 to 2.
        thickness = std::max(num(fill, "thickness").value_or((placed->front - placed->back) / 2.0f), 0.05f);
        // The filled volume can reach past the object, so the bounds take in the picture's
        // rectangle at both depths. This must come before the Silhouette is built, since it keeps
        // its own copy and searches for blocks there.
        for (const float depth : {back, back + thickness})
            for (const float sx : {-0.5f, 0.5f})
                for (const float sy : {-0.5f, 0.5f}) {
                    const Vec3 corner = pl.center + pl.right * (pl.width * sx) + pl.up * (pl.height * sy) - pl.forward * depth;
                    bounds.min = vmin(bounds.min, corner);
                    bounds.max = vmax(bounds.max, corner);
                }
    }
    const float grow = num(command, "grow").value_or(0.0f);
    auto silhouette = std::make_unique<project::Silhouette>(placed->picture, pl, keep, bounds, grow);
    const float smooth = std::max(num(command, "smooth").value_or(0.0f), 0.0f);

    const mesh::Mesh& source = object.mesh;
    Outcome<float> voxel_size = filling ? voxel_for(command, bounds.max - bounds.min) : voxel_of(command, object);
    if (!voxel_size) return voxel_size.failure();
    const float v = *voxel_size;
    std::unique_ptr<voxel::Field> field;
    if (!filling) {
        field = std::make_unique<voxel::Csg>(std::make_unique<voxel::MeshField>(source, v, 3.0f * v), std::move(silhouette),
                                             smooth, sdf::BlendOp::Intersect);
    } else {
        const float round = fill.contains("round") && num(fill, "round")
                                ? std::max(*num(fill, "round"), 0.05f)
                                : thickness;
        // The pillow reads the silhouette, which must live as long as it.
        struct Owned final : voxel::Field {
            // Declared before `p`, because members are built in this order and destroyed in
            // reverse: `p` binds to *s in the constructor, and needs it until its own end.
            std::unique_ptr<project::Silhouette> s;
            project::Pillow p;
            Owned(std::unique_ptr<project::Silhouette> s_, float back, float thickness, float round)
                : s(std::move(s_)), p(*s, back, thickness, round) {}
            std::vector<voxel::BlockKey> candidates(float vv) const override { return p.candidates(vv); }
            voxel::BlockValues block(voxel::BlockKey key, float vv) const override { return p.block(key, vv); }
        };
        field = std::make_unique<voxel::Csg>(std::make_unique<voxel::MeshField>(source, v, 3.0f * v),
                                             std::make_unique<Owned>(std::move(silhouette), back, thickness, round),
                                             smooth, sdf::BlendOp::Add);
    }
    mesh::Mesh built = voxel::extract(*field, v);
    const std::size_t dropped = analysis::drop_crumbs(built, 0.01f);
    if (const Check failed = replace_mesh(document, *index, std::move(built), v)) return Failure{*failed};
    json reply = report(document, *index);
    reply["voxel"] = f32_json(v);
    reply["crumbs_dropped"] = dropped;
    return reply;
}

}  // namespace vorlik_sculpt::commands::handlers
