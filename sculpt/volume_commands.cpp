// Commands that rebuild an object through the voxel engine: remesh,
// boolean, add_shapes, thicken, hollow and symmetrize.
#include "sculpt/analysis.h"
#include "sculpt/combinators.h"
#include "sculpt/command_handlers.h"
#include "sculpt/mesh_field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace vorlik_sculpt::commands::handlers {

namespace {

using voxel::FieldPtr;

// Rebuilds an object by describing the wanted shape as a distance field, sampling it at a voxel
// size and putting the extracted mesh in the old one's place. Apart from remesh, which calls the
// engine directly, each command settles the voxel size, wraps the mesh in a field with a band wide
// enough for the change and stacks combinators on top. The field reads the old mesh, so extraction
// has to finish before the replacement. store makes the exchange and the report, except in
// boolean, which also has to remove the objects it used.
bool is_true(const json& command, const char* key) {
    const auto it = command.find(key);
    return it != command.end() && it->is_boolean() && it->get<bool>();
}

FieldPtr mesh_field(const mesh::Mesh& m, float v, float band) {
    return std::make_unique<voxel::MeshField>(m, v, band);
}

// %g drops trailing zeros, so a message says 0.5 where std::to_string would say 0.500000.
std::string decimal(float x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", double(x));
    return buf;
}

// Stores the extracted mesh in the object and answers its report with the
// voxel size.
Outcome<json> store(doc::Document& document, std::size_t index, mesh::Mesh m, float v) {
    if (const Check refused = replace_mesh(document, index, std::move(m), v)) return Failure{*refused};
    // Made after the exchange, so the report describes the new mesh.
    json reply = report(document, index);
    reply["voxel"] = f32_json(v);
    return reply;
}

// The most (triangle, block) pairs a distance field may look at: a wide
// band at a fine voxel would fill memory and run for hours.
constexpr double kMostBandVisits = 6.0e7;

// Refuses a field of the object's mesh whose band makes too much work,
// naming the parameter that widened it.
Check band_within_bounds(const mesh::Mesh& m, float v, float band, const std::string& key) {
    // Worked out from the mesh alone, so the callers can refuse before they build the field.
    const double visits = voxel::band_block_visits(m, v, band);
    if (visits <= kMostBandVisits) return std::nullopt;
    return "a band of " + decimal(band) + " mm at a voxel of " + decimal(v) +
           " mm is too much work for this object: give a smaller '" + key + "' or a larger 'voxel'";
}

// The most blocks an offset or a wall may grow its mesh's blocks to: each
// is sampled (2 KiB of values) with its neighbours, so this holds the
// samples of one rebuild to a few hundred megabytes.
constexpr std::size_t kMostGrownBlocks = std::size_t(1) << 18;

// Refuses an offset or a wall of `grow` mm whose grown blocks would be too
// many, naming the parameter that grew them.
Check grown_within_bounds(const voxel::Field& inner, float v, float grow, float band, const std::string& key) {
    // The candidate blocks come from the built field, so this check follows band_within_bounds and
    // cannot replace it. At the limit, 262144 blocks of 2 KiB make 512 MiB.
    if (voxel::dilate_within(inner.candidates(v), voxel::grow_blocks(grow, v), kMostGrownBlocks)) return std::nullopt;
    return "a band of " + decimal(band) + " mm at a voxel of " + decimal(v) +
           " mm is too much work for this object: give a smaller '" + key + "' or a larger 'voxel'";
}

}  // namespace

Outcome<json> remesh(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    const doc::Object& object = *document.objects[*index];
    const auto v = voxel_of(command, object);
    if (!v) return v.failure();
    auto [m, open] = voxel::remesh(object.mesh, *v);
    // Crumbs have to go before m is moved into the document. With keep_crumbs the count is 0 and
    // the reply leaves it out.
    const std::size_t crumbs = is_true(command, "keep_crumbs") ? 0 : analysis::drop_crumbs(m, 0.01f);
    auto reply = store(document, *index, std::move(m), *v);
    if (!reply) return reply;
    if (crumbs > 0) (*reply)["crumbs_dropped"] = std::uint64_t(crumbs);
    // Open columns do not stop the remesh: the result is already stored, and the warning travels
    // with the reply.
    if (open > 0)
        (*reply)["warning"] = "the mesh had holes (" + std::to_string(open) +
                              " open columns): the remesh may show streaks; close it with add_shapes or "
                              "remesh a closed copy";
    return reply;
}

Outcome<json> boolean(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    const auto op_text = text(command, "op");
    if (!op_text) return Failure{"needs \"op\": union, subtract or intersect"};
    sdf::BlendOp op;
    if (*op_text == "union" || *op_text == "add") op = sdf::BlendOp::Add;
    else if (*op_text == "subtract" || *op_text == "cut") op = sdf::BlendOp::Subtract;
    else if (*op_text == "intersect") op = sdf::BlendOp::Intersect;
    else return Failure{"op " + *op_text + ": union, subtract or intersect"};
    const auto with = command.find("with");
    if (with == command.end() || !with->is_array()) return Failure{"needs \"with\": [object names]"};
    std::vector<std::size_t> others;
    for (const json& item : *with) {
        // An item that is not a string is refused like an unknown name, and dump can print either
        // one.
        const auto found = item.is_string() ? document.find(item.get<std::string>()) : std::nullopt;
        if (!found) return Failure{"no object " + item.dump()};
        // An object named twice takes part, and is removed, once.
        if (std::find(others.begin(), others.end(), *found) == others.end()) others.push_back(*found);
    }
    // The target may not be in its own list: the listed objects are removed at the end, and the
    // result would go with them.
    if (others.empty() || std::find(others.begin(), others.end(), *index) != others.end())
        return Failure{"\"with\" names other objects"};
    const float s = std::max(num(command, "smooth").value_or(0.0f), 0.0f);
    const doc::Object& object = *document.objects[*index];
    auto box = object.mesh.bounds();
    if (!box) return Failure{"the object is empty"};
    for (std::size_t w : others)
        if (const auto b = document.objects[w]->mesh.bounds()) box = mesh::Bounds{vmin(box->min, b->min), vmax(box->max, b->max)};
    // With a voxel in the command, the extent passed on is that of all the objects together;
    // without one, the object alone decides through voxel_of.
    const auto v = command.contains("voxel") ? voxel_for(command, box->max - box->min) : voxel_of(command, object);
    if (!v) return v.failure();
    // Three voxels around the surface, widened by the blend distance: a voxel of 0.5 and a smooth
    // of 2 give 3.5 mm.
    const float band = 3.0f * *v + s;
    // The meshes are held by the document's objects while the field lives.
    std::vector<doc::ObjectRef> held;
    held.push_back(document.objects[*index]);
    FieldPtr field = mesh_field(held[0]->mesh, *v, band);
    // Folds the objects in one at a time in the order given, so subtracting B and C from A works
    // out as (A - B) - C. Each step takes ownership of the field built so far.
    for (std::size_t w : others) {
        held.push_back(document.objects[w]);
        field = std::make_unique<voxel::Csg>(std::move(field), mesh_field(held.back()->mesh, *v, band), s, op);
    }
    mesh::Mesh m = voxel::extract(*field, *v);
    // The field reads the old meshes, so it is let go before one of them is replaced.
    field.reset();
    // Copied now, because the name is what finds the object again once replacement and removals
    // are done.
    const std::string name = object.name;
    if (const Check refused = replace_mesh(document, *index, std::move(m), *v)) return Failure{*refused};
    if (!is_true(command, "keep")) {
        // Sorted from high to low, so removing one does not shift those still to go: with 1 and 4,
        // object 4 goes first and 1 keeps its index.
        std::sort(others.rbegin(), others.rend());
        for (std::size_t w : others) document.remove(w);
    }
    // Removing objects below the target shifts it: at index 5, with 1 and 4 gone, it now sits at
    // 3, so *index can no longer be used.
    const auto now = document.find(name);
    if (!now) return Failure{"the object is gone"};
    document.active = *now;
    json reply = report(document, *now);
    reply["voxel"] = f32_json(*v);
    return reply;
}

Outcome<json> add_shapes(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    auto parts = parts_of(command);
    if (!parts) return parts.failure();
    const doc::Object& object = *document.objects[*index];
    auto box = object.mesh.bounds();
    if (!box) return Failure{"the object is empty"};
    // The widest blend among the parts sets the extra band, so one soft part widens the field for
    // all of them.
    float smooth = 0.0f;
    for (const sdf::Part& p : *parts) {
        const auto [lo, hi] = p.bounds();
        box = mesh::Bounds{vmin(box->min, lo), vmax(box->max, hi)};
        smooth = std::max(smooth, p.smooth);
    }
    const auto v = command.contains("voxel") ? voxel_for(command, box->max - box->min) : voxel_of(command, object);
    if (!v) return v.failure();
    // The parts are moved away here, so the box and the blend have to be worked out above.
    const voxel::WithParts field(std::move(*parts), mesh_field(object.mesh, *v, 3.0f * *v + smooth));
    // The extraction is an argument, so it is complete before store runs and replaces the mesh
    // that the field reads.
    return store(document, *index, voxel::extract(field, *v), *v);
}

Outcome<json> thicken(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    const auto amount = num(command, "amount");
    if (!amount) return Failure{"needs \"amount\" in mm"};
    const doc::Object& object = *document.objects[*index];
    const auto v = voxel_of(command, object);
    if (!v) return v.failure();
    // The amount may be negative, so its magnitude counts: -2 mm at a voxel of 0.5 gives a band of
    // 3.5 mm, the distance to the new surface and three voxels beyond.
    const float band = std::fabs(*amount) + 3.0f * *v;
    if (const Check refused = band_within_bounds(object.mesh, *v, band, "amount")) return Failure{*refused};
    FieldPtr inner = mesh_field(object.mesh, *v, band);
    if (const Check refused = grown_within_bounds(*inner, *v, *amount, band, "amount")) return Failure{*refused};
    const voxel::Offset field(std::move(inner), *amount);
    return store(document, *index, voxel::extract(field, *v), *v);
}

Outcome<json> hollow(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    const auto t = num(command, "thickness");
    if (!t) return Failure{"needs \"thickness\" in mm"};
    // Written as a negation so that a value that is not a number is refused too.
    if (!(*t > 0.0f)) return Failure{"thickness must be more than 0"};
    const doc::Object& object = *document.objects[*index];
    const auto v = voxel_of(command, object);
    if (!v) return v.failure();
    // A wall has to span at least two voxels: 1 mm at a voxel of 0.6 is refused, and the message
    // offers 0.5.
    if (*t < 2.0f * *v)
        return Failure{"a " + decimal(*t) + " mm wall needs a voxel of " + decimal(*t / 2.0f) + " mm or less"};
    std::vector<sdf::Part> holes;
    const auto list = command.find("holes");
    if (list != command.end() && list->is_array()) {
        // The holes are read before any field is built, and the first bad one refuses the whole
        // command, named by its index counted from 0.
        for (std::size_t i = 0; i < list->size(); ++i) {
            const json& hole = (*list)[i];
            const std::string n = std::to_string(i);
            const auto c = hole.is_object() && hole.contains("center") ? sdf::vec3(hole["center"]) : std::nullopt;
            if (!c) return Failure{"hole " + n + " needs \"center\""};
            const auto diameter = sdf::num(hole, "diameter");
            if (!diameter) return Failure{"hole " + n + " needs \"diameter\""};
            Vec3 dir = hole.is_object() && hole.contains("direction") ? sdf::vec3(hole["direction"]).value_or(Vec3(0, 0, -1))
                                                                      : Vec3(0, 0, -1);
            // Without a usable direction dir becomes zero, both capsule ends fall on the centre,
            // and the hole is a ball of the given diameter.
            const float len = length(dir);
            dir = (std::isfinite(len) && len > 0.0f) ? dir / len : Vec3();
            // The capsule reaches L to both sides of the centre, so the sign of the direction does
            // not matter. A 2 mm wall at a voxel of 0.5 gives 6 mm each way, enough to pass the
            // wall when the centre lies on the surface.
            const float L = 2.0f * *t + 4.0f * *v;
            sdf::Part p;
            p.shape = sdf::Capsule{*c - dir * L, *c + dir * L, *diameter / 2.0f, *diameter / 2.0f};
            p.op = sdf::BlendOp::Subtract;
            holes.push_back(p);
        }
    }
    if (const Check refused = band_within_bounds(object.mesh, *v, *t + 3.0f * *v, "thickness"))
        return Failure{*refused};
    FieldPtr inner = mesh_field(object.mesh, *v, *t + 3.0f * *v);
    if (const Check refused = grown_within_bounds(*inner, *v, *t, *t + 3.0f * *v, "thickness"))
        return Failure{*refused};
    // Measured now, because store replaces the mesh this volume belongs to.
    const float before = analysis::stats(object.mesh).volume;
    // The holes wrap the shell and not the solid inside it: cut from the solid first, they would
    // be given walls of their own and stay closed.
    FieldPtr field = std::make_unique<voxel::Shell>(std::move(inner), *t);
    if (!holes.empty()) field = std::make_unique<voxel::WithParts>(std::move(holes), std::move(field));
    auto reply = store(document, *index, voxel::extract(*field, *v), *v);
    if (!reply) return reply;
    (*reply)["volume_before_mm3"] = std::round(double(before) * 100.0) / 100.0;
    return reply;
}

Outcome<json> symmetrize(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    const std::string axis = text(command, "axis").value_or("x");
    if (axis != "x" && axis != "y" && axis != "z") return Failure{"axis " + axis + ": x, y or z"};
    const std::string keep = text(command, "keep").value_or("positive");
    float sigma;
    // sigma turns each plane normal away from the side to keep: keeping positive on x gives the
    // object (-1, 0, 0) and the mirror (1, 0, 0).
    if (keep == "positive" || keep == "+") sigma = -1.0f;
    else if (keep == "negative" || keep == "-") sigma = 1.0f;
    else return Failure{"keep " + keep + ": positive or negative"};
    const doc::Object& object = *document.objects[*index];
    const auto v = voxel_of(command, object);
    if (!v) return v.failure();
    // The axis was checked above, so the letter's distance from 'x' is a valid index: z gives 2.
    const int a = axis[0] - 'x';
    Vec3 n, flip = Vec3::splat(1.0f);
    n[a] = 1.0f;
    flip[a] = -1.0f;
    // A copy is flipped, because the other half still needs the mesh as it was. Scaling by -1
    // mirrors about the world plane through the origin, not through the middle of the object.
    mesh::Mesh mirror = object.mesh;
    mirror.transform(Mat4::scaling(flip));
    const float off = 2.0f * *v;
    auto half = [&](const mesh::Mesh& m, Vec3 normal) -> FieldPtr {
        return std::make_unique<voxel::Csg>(mesh_field(m, *v, 3.0f * *v), std::make_unique<voxel::PlaneField>(normal, off),
                                            0.0f, sdf::BlendOp::Intersect);
    };
    // The two halves are joined without blending. object.mesh and mirror must both stay alive
    // until extract has finished with the field.
    const voxel::Csg field(half(object.mesh, n * sigma), half(mirror, n * -sigma), 0.0f, sdf::BlendOp::Add);
    return store(document, *index, voxel::extract(field, *v), *v);
}

}  // namespace vorlik_sculpt::commands::handlers
