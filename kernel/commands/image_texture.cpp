// Surface textures: hammered dimples, sandblasted grain, engraved lines and
// a florentine cross-hatch pressed into the surface of a closed solid.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/cores.h"
#include "kernel/commands/image_frame.h"
#include "kernel/base/bbox.h"
#include "kernel/commands/image_implicit.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw::imaging {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Displaces the vertices of a closed mesh inward by a repeatable pattern. runTexture reads the
// arguments into a Texture, takes the solid's surface, refines it where Texture::weight says the
// pattern applies, and then moves each vertex along its smooth normal by depth times
// Texture::value times weight. The patterns are functions of position alone, so neighbouring
// triangles agree without any unwrapping. Refinement has to come before the normals, and the
// normals before the displacement, which runs in parallel slices over one shared, read-only
// Texture.
constexpr double kPi = 3.14159265358979323846;

// The order matters: operator[] on a const object must not be asked for a key that is not there. A
// JSON null counts as not given.
bool given(const json& args, const char* key) { return args.is_object() && args.contains(key) && !args[key].is_null(); }

// A text argument: absent or null gives the fallback.
std::string textArg(const json& args, const char* key, const std::string& fallback) {
    if (!given(args, key)) return fallback;
    if (!args[key].is_string()) throw CommandError("'" + std::string(key) + "' must be text");
    return args[key].get<std::string>();
}

// A direction made unit; a zero (or nearly zero) one gets the message.
Vector3 unitOf(const Point3& p, const std::string& message) {
    const Vector3 v{p.x, p.y, p.z};
    const double len = std::sqrt(dot(v, v));
    // Written as a negated comparison so that a NaN length is refused as well.
    if (!(len > 1e-12)) throw CommandError(message);
    return v * (1.0 / len);
}

// The seed as an unsigned 32-bit number: the fraction dropped, negative
// values held at 0 and values past the range at its top, compared before
// they are narrowed.
uint32_t seedOf(double seed) {
    // NaN fails the comparison and gives 0 too.
    if (!(seed > 0)) return 0;
    if (seed >= 4294967296.0) return 4294967295u;
    return static_cast<uint32_t>(std::trunc(seed));
}

// The lattice hash: a 32-bit key mixed to a value in [0, 1).
double latticeHash(uint32_t k) {
    k ^= k >> 15;
    k *= 0x2C1B3C6Du;
    k ^= k >> 12;
    k *= 0x297A2D39u;
    k ^= k >> 15;
    // The low 24 bits over 2^24, so the largest result is 16777215 / 16777216, just under 1. The
    // same key gives the same value on any run or thread.
    return double(k & 0xFFFFFFu) / 16777216.0;
}

// A lattice coordinate as the 32-bit two's-complement value the keys use.
uint32_t wrap32(double cell) {
    // The clamp keeps the cast to int64 defined for huge coordinates; the narrowing then wraps, so
    // cell -1 becomes 0xFFFFFFFF.
    const double c = std::clamp(cell, -9.0e18, 9.0e18);
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(c)));
}

uint32_t cellKey(uint32_t i, uint32_t j, uint32_t l) {
    return (i * 0x85EBCA77u) ^ (j * 0xC2B2AE3Du) ^ (l * 0x27D4EB2Fu);
}

enum class Pattern { Hammered, Sandblast, Florentine, Lines };
enum class Facing { Outside, Direction, All };

struct Texture {
    Pattern pattern = Pattern::Hammered;
    double size = 1.2, depth = 0.12;
    Facing facing = Facing::All;
    // weight and the patterns take these as unit vectors without checking.
    Vector3 axis{0, 1, 0}, direction{0, 0, 1}, across{1, 0, 0}, second{0, 1, 0};
    Point3 center{0, 0, 0};
    double cosMax = std::cos(70.0 * kPi / 180.0);
    bool area = false;
    Point3 at{0, 0, 0};
    double radius = 0;
    // Salts mixed into a cell's key, so that one cell yields three unrelated numbers for x, y and
    // z.
    uint32_t s0 = 0, s1 = 0, s2 = 0;

    // How strongly the point with this normal takes the texture, 0 to 1;
    // without the spot, as if the whole solid were textured.
    double weight(const Vector3& point, Vector3 n, bool withSpot = true) const {
        // A zero normal, as from a degenerate triangle, takes no texture; callers may pass normals
        // of any other length.
        const double nl = std::sqrt(dot(n, n));
        if (!(nl > 0)) return 0;
        n = n * (1.0 / nl);
        double w = 1;
        if (facing != Facing::All) {
            Vector3 d = direction;
            if (facing == Facing::Outside) {
                const Vector3 r = point - Vector3{center.x, center.y, center.z};
                d = r - axis * dot(r, axis);
                const double dl = std::sqrt(dot(d, d));
                // A point on the axis has no outward direction: d is zero, c is 0, and with a
                // limit below 90 degrees the point takes nothing.
                d = dl > 0 ? d * (1.0 / dl) : Vector3{0, 0, 0};
            }
            const double c = dot(n, d);
            if (c < cosMax) return 0;
            // Fades in from the angle limit and is full a third of the way in cosine. At 70
            // degrees cosMax is 0.342, so full strength starts at 0.561, about 56 degrees.
            w = std::clamp(3 * (c - cosMax) / std::max(1 - cosMax, 1e-6), 0.0, 1.0);
        }
        if (area && withSpot) {
            const Vector3 off = point - Vector3{at.x, at.y, at.z};
            // The spot fades over its outer 0.3 mm: with radius 2, a point 1.85 mm from the centre
            // gets half.
            w *= std::clamp((radius - std::sqrt(dot(off, off))) / 0.3, 0.0, 1.0);
        }
        return w;
    }

    // A dimple around one scattered point per cell, its depth set by the distance to the nearest.
    // Searching the 27 cells around p is enough: a point in any other cell is at least 1 cell
    // away, and the dimple ends at 0.75. At 0.375 the value is 1 - 0.25 = 0.75.
    double hammered(const Vector3& p) const {
        const Vector3 q = p * (1.0 / size);
        const double fx = std::floor(q.x), fy = std::floor(q.y), fz = std::floor(q.z);
        double best = 1e9;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const double ci = fx + dx, cj = fy + dy, cl = fz + dz;
                    const uint32_t key = cellKey(wrap32(ci), wrap32(cj), wrap32(cl));
                    const double px = ci + latticeHash(key ^ s0) - q.x;
                    const double py = cj + latticeHash(key ^ s1) - q.y;
                    const double pz = cl + latticeHash(key ^ s2) - q.z;
                    best = std::min(best, std::sqrt(px * px + py * py + pz * pz));
                }
        const double r = best / 0.75;
        return std::max(0.0, 1 - r * r);
    }

    double sandblast(const Vector3& p) const {
        const Vector3 q = p * (1.0 / size);
        const double c[3] = {std::floor(q.x), std::floor(q.y), std::floor(q.z)};
        const double qv[3] = {q.x, q.y, q.z};
        double t[3];
        for (int a = 0; a < 3; ++a) {
            const double f = qv[a] - c[a];
            // Eases the blend so that its slope is zero at both cell faces and no crease shows
            // there: f = 0.25 gives 0.156.
            t[a] = f * f * (3 - 2 * f);
        }
        double h = 0;
        for (int corner = 0; corner < 8; ++corner) {
            // The three bits of corner select the low or high side on x, y and z. The eight blend
            // weights add up to 1, so the result stays within the hash's range.
            const int d[3] = {corner & 1, (corner >> 1) & 1, (corner >> 2) & 1};
            const uint32_t key = cellKey(wrap32(c[0] + d[0]), wrap32(c[1] + d[1]), wrap32(c[2] + d[2]));
            double product = latticeHash(key ^ s0);
            for (int a = 0; a < 3; ++a) product *= d[a] ? t[a] : 1 - t[a];
            h += product;
        }
        return h;
    }

    // u counts groove spacings, with a groove centred on every whole number. The profile is a
    // raised cosine: 1 at the centre, 0.5 at half of halfWidth, 0 from halfWidth on.
    static double groove(double u, double halfWidth) {
        const double g = std::fabs(u - std::round(u));
        return g < halfWidth ? (1 + std::cos(kPi * g / halfWidth)) / 2 : 0.0;
    }

    // across is the direction the spacing is measured in, so the grooves run at right angles to
    // it. At size 0.3 each is 0.55 * 0.3 = 0.165 mm wide.
    double lines(const Vector3& p) const { return groove(dot(p, across) / size, 0.275); }

    double florentine(const Vector3& p) const {
        const double h1 = lines(p);
        double t = dot(p, second);
        if (facing == Facing::Outside) {
            const Vector3 rel = p - Vector3{center.x, center.y, center.z};
            const Vector3 r = rel - axis * dot(rel, axis);
            // Crossing an axis close to z with z would give almost nothing, so x serves as the
            // zero direction there.
            Vector3 ref = std::fabs(axis.z) >= 0.9 ? Vector3{1, 0, 0} : cross(axis, Vector3{0, 0, 1});
            const double rl = std::sqrt(dot(ref, ref));
            if (rl > 0) ref = ref * (1.0 / rl);
            const Vector3 side = cross(axis, ref);
            // Angle round the axis times the distance from it, which is arc length, so the spacing
            // in mm is the same on thick and thin parts.
            t = std::atan2(dot(r, side), dot(r, ref)) * std::sqrt(dot(r, r));
        }
        const double h2 = 0.6 * groove(t / (0.6 * size), 0.225);
        // The deeper of the two wins. Adding them would press crossings deeper than the depth
        // asked for.
        return std::max(h1, h2);
    }

    double value(const Vector3& p) const {
        switch (pattern) {
        case Pattern::Hammered: return hammered(p);
        case Pattern::Sandblast: return sandblast(p);
        case Pattern::Florentine: return florentine(p);
        case Pattern::Lines: return lines(p);
        }
        return 0;
    }
};

Vector3 at3(const Mesh& mesh, std::size_t v) {
    return {double(mesh.positions[3 * v]), double(mesh.positions[3 * v + 1]), double(mesh.positions[3 * v + 2])};
}

// Runs body(begin, end) over [0, count) on a few threads; each slice is
// written by one thread only, so the result does not depend on the split.
void forSlices(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body) {
    const unsigned hw = usableCores();
    // A thread has to earn at least 20000 items: 50000 give two threads, anything below 40000 runs
    // on the calling thread alone.
    const std::size_t threads = std::min<std::size_t>({hw, 8, std::max<std::size_t>(1, count / 20000)});
    if (threads <= 1) {
        body(0, count);
        return;
    }
    const std::size_t step = (count + threads - 1) / threads;
    std::vector<std::thread> pool;
    // Starts at the second slice; the first is kept for the calling thread once the others are
    // under way. body must not throw, since an exception leaving a std::thread ends the program.
    for (std::size_t b = step; b < count; b += step) {
        const std::size_t e = std::min(count, b + step);
        try {
            pool.emplace_back(body, b, e);
        } catch (...) {
            body(b, e);  // without another thread the calling one does it
        }
    }
    body(0, std::min(count, step));
    for (std::thread& t : pool) t.join();
}

}  // namespace

json runTexture(ImageRun& run) {
    const json& args = run.args;
    Model& model = run.model;

    // --- arguments ---
    const std::string idMessage = "missing 'id' (the solid to texture)";
    if (!given(args, "id") || !args["id"].is_string()) throw CommandError(idMessage);
    const std::string id = args["id"].get<std::string>();
    const ModelObject* object = model.component(id);
    if (!object || !object->geometry) throw CommandError(idMessage);

    Texture tex;
    const std::string pattern = textArg(args, "pattern", "hammered");
    double defaultSize = 1.2, defaultDepth = 0.12, divisions = 8;
    if (pattern == "hammered") {
        tex.pattern = Pattern::Hammered;
    } else if (pattern == "sandblast") {
        tex.pattern = Pattern::Sandblast, defaultSize = 0.2, defaultDepth = 0.04, divisions = 3;
    } else if (pattern == "florentine") {
        tex.pattern = Pattern::Florentine, defaultSize = 0.4, defaultDepth = 0.06, divisions = 10;
    } else if (pattern == "lines") {
        tex.pattern = Pattern::Lines, defaultSize = 0.3, defaultDepth = 0.05, divisions = 6;
    } else {
        throw CommandError("'pattern' is hammered, sandblast, florentine or lines");
    }
    tex.size = cmd::num(args, "size", defaultSize);
    if (!(tex.size >= 0.1 && tex.size <= 6)) throw CommandError("'size' must be 0.1 to 6 mm (finer than a casting keeps)");
    tex.depth = cmd::num(args, "depth", defaultDepth);
    if (!(tex.depth > 0 && tex.depth <= 0.6)) throw CommandError("'depth' must be above 0 and at most 0.6 mm");
    // The default follows the pattern's size: 1.2 / 8 = 0.15 mm for hammered, 0.2 / 3 = 0.067 for
    // sandblast. A hammered size of 6 would give 0.75 and is held at 0.15.
    const double resolution = cmd::num(args, "resolution", std::clamp(tex.size / divisions, 0.02, 0.15));
    if (!(resolution >= 0.02)) throw CommandError("'resolution' must be at least 0.02 mm");
    const double maxTriangles = cmd::num(args, "max_triangles", 1500000);
    if (!(maxTriangles >= 1)) throw CommandError("'max_triangles' must be at least 1");
    const uint32_t seed = seedOf(cmd::num(args, "seed", 1));
    // Unsigned arithmetic wraps by design here. With equal salts the three offsets in hammered
    // would be equal, and its points would all sit on the cells' diagonals.
    tex.s0 = seed * 0x9E3779B1u;
    tex.s1 = tex.s0 + 0x9E3779B1u;
    tex.s2 = tex.s0 + 0x3C6EF362u;

    const bool hasAxis = given(args, "axis"), hasDirection = given(args, "direction");
    const std::string facing =
        textArg(args, "facing", hasDirection ? "direction" : hasAxis ? "outside" : "all");
    if (facing == "outside")
        tex.facing = Facing::Outside;
    else if (facing == "direction")
        tex.facing = Facing::Direction;
    else if (facing == "all")
        tex.facing = Facing::All;
    else
        throw CommandError("'facing' is outside, direction or all");
    const std::string needLength = "'axis' and 'direction' need a length";
    if (hasAxis) tex.axis = unitOf(cmd::P(args["axis"], "axis"), needLength);
    if (given(args, "center")) tex.center = cmd::P(args["center"], "center");
    if (hasDirection) tex.direction = unitOf(cmd::P(args["direction"], "direction"), needLength);
    const double maxAngle = cmd::num(args, "max_angle", 70);
    tex.cosMax = std::cos(maxAngle * kPi / 180.0);
    // The spot needs both values; with one alone the whole solid is considered.
    if (given(args, "at") && given(args, "radius")) {
        tex.area = true;
        tex.at = cmd::P(args["at"], "at");
        tex.radius = cmd::num(args, "radius", 0);
    }

    // --- the solid's surface, closed and facing out ---
    Mesh mesh = closedSurfaceOf(model, id, "texture");

    // --- refine where the texture goes, within the triangle budget ---
    // A triangle under the spot wants detail wherever the spot meets it,
    // not only where its centre lies in reach: a flat face is two triangles
    // whose centres may both be far from a small spot on it. The triangle's
    // box stands for it; a few triangles beside the spot are refined too.
    const DetailTest wantsDetail = [&tex](const Point3& a, const Point3& b, const Point3& c) {
        const Vector3 va{a.x, a.y, a.z}, vb{b.x, b.y, b.z}, vc{c.x, c.y, c.z};
        const Vector3 middle = (va + vb + vc) * (1.0 / 3.0), normal = cross(vb - va, vc - va);
        // The unscaled cross product will do, as weight makes it unit length. A triangle is judged
        // by its own plane and the facing at its centre.
        if (!tex.area) return tex.weight(middle, normal) > 0;
        if (!(tex.weight(middle, normal, false) > 0)) return false;
        BoundingBox box;
        for (const Point3& p : {a, b, c}) box.grow(p);
        return box.distanceTo(tex.at) < tex.radius;
    };
    double area = 0;
    for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
        const Vector3 a = at3(mesh, mesh.indices[3 * t]), b = at3(mesh, mesh.indices[3 * t + 1]),
                      c = at3(mesh, mesh.indices[3 * t + 2]);
        if (wantsDetail({a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z})) {
            const Vector3 n = cross(b - a, c - a);
            // Whole triangles are counted, so a large flat face under a small spot adds its full
            // area.
            area += 0.5 * std::sqrt(dot(n, n));
        }
    }
    // Allows four triangles for each square of side edge. With 2000 mm2 and 1500000 triangles this
    // is sqrt(2000 / 375000) = 0.073 mm, which overrides a finer resolution such as 0.067 but not
    // 0.15.
    const double edge = std::max(resolution, std::sqrt(area / (0.25 * maxTriangles)));
    refineMesh(mesh, edge, wantsDetail, "texture", "limit it with 'at' and 'radius'");
    mesh.computeSmoothNormals();

    // Set after the refinement because only the patterns read across and second; weight does not.
    const Vector3 defaultAcross = (tex.facing == Facing::Outside || hasAxis) ? tex.axis : Vector3{1, 0, 0};
    tex.across = given(args, "across") ? unitOf(cmd::P(args["across"], "across"), "'across' needs a length")
                                       : defaultAcross;
    tex.second = cross(tex.facing == Facing::Direction ? tex.direction : Vector3{0, 0, 1}, tex.across);

    const std::string facesNone =
        "texture: no face of " + id + " faces that way (check 'axis', 'direction' or 'facing')";
    const std::size_t vertices = mesh.vertexCount();
    if (vertices == 0) throw CommandError(facesNone);

    // --- press the pattern in: every vertex on its own, so threads share
    // nothing but what they read ---
    std::atomic<std::size_t> moved{0};
    // A slice reads and writes positions of its own vertices and only reads the normals, which
    // still describe the surface before the pattern.
    forSlices(vertices, [&](std::size_t begin, std::size_t end) {
        std::size_t count = 0;
        for (std::size_t v = begin; v < end; ++v) {
            const Vector3 p = at3(mesh, v);
            Vector3 n{double(mesh.normals[3 * v]), double(mesh.normals[3 * v + 1]), double(mesh.normals[3 * v + 2])};
            const double w = tex.weight(p, n);
            if (!(w > 0)) continue;
            // Counts vertices the texture applies to, including those where the pattern's value is
            // 0, such as between two grooves.
            ++count;
            const double h = tex.value(p);
            const double nl = std::sqrt(dot(n, n));
            n = n * (1.0 / nl);
            // Inward along the normal: depth 0.12, h = 0.75 and w = 0.5 move the vertex 0.045 mm.
            // Triangles sharing the vertex move with it, so no gap opens.
            const Vector3 q = p - n * (tex.depth * h * w);
            mesh.positions[3 * v] = float(q.x);
            mesh.positions[3 * v + 1] = float(q.y);
            mesh.positions[3 * v + 2] = float(q.z);
        }
        // Added once per slice, so the threads do not contend for the counter at every vertex.
        moved += count;
    });
    if (moved.load() == 0) throw CommandError(facesNone);

    auto record = std::make_unique<MeshRecord>();
    record->vertices.reserve(vertices);
    for (std::size_t v = 0; v < vertices; ++v)
        record->vertices.push_back({mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]});
    record->faces.reserve(mesh.triangleCount());
    for (std::size_t t = 0; t < mesh.triangleCount(); ++t)
        record->addTriangle(int32_t(mesh.indices[3 * t]), int32_t(mesh.indices[3 * t + 1]),
                            int32_t(mesh.indices[3 * t + 2]));
    // Taken from the displaced vertices; the normals used for the displacement no longer fit the
    // shape.
    record->computeVertexNormals();

    json result = json::object();
    result["pattern"] = pattern;
    result["moved_vertices"] = moved.load();
    result["resolution"] = edge;
    result["size"] = tex.size;
    result["depth"] = tex.depth;
    result["area_mm2"] = std::round(area);
    std::string note;
    // The 1% margin keeps the note away when the budget barely changed the edge.
    if (edge > 1.01 * resolution) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.6f", edge);
        // Cut to five characters, not rounded: 0.073030 reads 0.073.
        note = "the mesh is coarser than asked (" + std::string(buffer).substr(0, 5) +
               " mm) to stay within max_triangles: texture a smaller area (at, radius) or raise size";
    }
    result["note"] = note;

    const std::string& ownName = object->attributes.name;
    // An unnamed solid with the lines pattern becomes "Piece lines".
    const std::string defaultName = (ownName.empty() ? std::string("Piece") : ownName) + " " + pattern;
    const bool keep = cmd::flag(args, "keep", false);
    return addMeshResult(run, std::move(record), defaultName, std::move(result), keep ? "" : id);
}

}  // namespace gw::imaging
