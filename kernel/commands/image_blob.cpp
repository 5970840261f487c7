// Blobs: one smooth solid melted from tubes along curves, spheres and
// ellipsoids. Each part is a distance field; parts meet through a smooth
// minimum, cut parts are carved out with a smooth maximum, and the field is
// meshed at the blob's resolution.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/commands/image_frame.h"
#include "kernel/commands/image_implicit.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw::imaging {

using cmd::CommandError;
using nlohmann::json;

namespace {

const char* const kPartsMessage =
    "missing 'parts': [{curve, radius, end_radius} | {sphere: [x,y,z], radius} | "
    "{ellipsoid: [x,y,z], radii: [a,b,c]}, ... (cut: true carves)]";
const char* const kPartMessage = "blob: each part is {curve, radius[, end_radius]}, {sphere, radius} or {ellipsoid, radii}";
const char* const kRadiiMessage = "blob: radii must be above 0";

// The lookup grid's cells, and the entries all parts may make in it: past
// either the field would be slow to look up or would not fit in memory.
constexpr double kMaxCells = 4'000'000;
// This comes to 33,554,432 entries of four bytes each, so cellPrims stays within 128 MiB and its
// offsets fit in 32 bits.
constexpr double kMaxEntries = double(1 << 25);
// A tube that would need more pieces gets longer ones instead: 1000 long at radius 0.5 asks for
// 4000 pieces of 0.25 and gets 2000 of 0.5.
constexpr int kMaxSegments = 2000;

enum class Kind : std::int32_t { Capsule = 0, Ellipsoid = 1 };

// One primitive of the field: a tapered capsule (the hull of a ball at a and
// a ball at b; a sphere when they coincide) or an ellipsoid on its own axes.
struct Prim {
    Kind kind = Kind::Capsule;
    // An ellipsoid keeps its centre in both, so the code that works out the boxes can treat the
    // two kinds alike.
    Point3 a, b;
    double ra = 0, rb = 0;
    Vector3 radii;
    bool cut = false;
    // Padded by the field's margin as well as the radius; outside it the primitive is not
    // evaluated at all.
    BoundingBox box;
    // Index of the part it came from, which is also its index in partBlend.
    std::int32_t group = 0;
    Vector3 axisX = Vector3::xAxis(), axisY = Vector3::yAxis(), axisZ = Vector3::zAxis();
};

double sign(double v) { return double((v > 0) - (v < 0)); }

// Signed distance, negative inside. The point is split into a part along the axis and a part
// across it, both scaled by l2 so that one square root at the end is enough. With a at 0, b at
// (2,0,0), both radii 1 and p at (1,3,0): l2 is 4, x2 is 144, the side case gives 12 / 4 - 1 = 2.
double capsuleDistance(const Prim& q, const Point3& p) {
    const Vector3 ba = q.b - q.a, pa = p - q.a;
    const double l2 = dot(ba, ba);
    // Coincident centres leave no axis to divide by; this is the case each sphere takes.
    if (l2 < 1e-18) return pa.length() - std::max(q.ra, q.rb);
    const double rr = q.ra - q.rb, a2 = l2 - rr * rr, il2 = 1 / l2;
    const double y = dot(pa, ba), z = y - l2;
    const Vector3 w = pa * l2 - ba * y;
    const double x2 = dot(w, w), y2 = y * y * l2, z2 = z * z * l2;
    const double k = sign(rr) * rr * rr * x2;
    // The slanted side touches each ball off its centre plane when the radii differ, so the
    // regions are split along the side's normals. With equal radii k is 0 and the tests become
    // plain "past b" and "before a".
    if (sign(z) * a2 * z2 > k) return std::sqrt(x2 + z2) * il2 - q.rb;
    if (sign(y) * a2 * y2 < k) return std::sqrt(x2 + y2) * il2 - q.ra;
    return (std::sqrt(x2 * a2 * il2) + y * rr) * il2 - q.ra;
}

// A first-order estimate of the distance to the ellipsoid's surface.
double ellipsoidDistance(const Prim& q, const Point3& p) {
    const Vector3 d = p - q.a;
    const Vector3 local{dot(d, q.axisX), dot(d, q.axisY), dot(d, q.axisZ)};
    const Vector3 s{local.x / q.radii.x, local.y / q.radii.y, local.z / q.radii.z};
    const Vector3 s2{s.x / q.radii.x, s.y / q.radii.y, s.z / q.radii.z};
    const double k0 = s.length(), k1 = s2.length();
    // Exact along an axis: radius 2 and a point 4 out give k0 = 2, k1 = 1 and a distance of 2. Off
    // the axes of uneven radii it is only approximate.
    if (k1 > 1e-12) return k0 * (k0 - 1) / k1;
    // At the centre the gradient vanishes and the quotient would be 0 / 0; the nearest surface is
    // the shortest radius away.
    return -std::min({q.radii.x, q.radii.y, q.radii.z});
}

// Differs from the plain minimum only where u and v are less than k apart, and by at most k / 4
// where they are equal: u = v = 0 with k = 0.4 gives -0.1, which is the fillet added at a joint.
double smoothMin(double u, double v, double k) {
    if (!(k > 0)) return std::min(u, v);
    const double h = std::max(k - std::fabs(u - v), 0.0) / k;
    return std::min(u, v) - k * h * h / 4;
}

// The blob's field with its lookup grid. Read-only once built, so the mesher
// may evaluate it on several threads at once.
struct BlobField {
    // Primitives of one part must stay next to each other, since the evaluation folds a part as
    // soon as the group changes.
    std::vector<Prim> prims;
    std::vector<double> partBlend;  // per part, -1 for the global blend
    double blend = 0;
    // Distance at which the field levels off. It exceeds every blend in use by three mesh steps,
    // so starting the minimum from it does not move the surface.
    double margin = 0;
    BoundingBox box;  // of the solid parts
    double cell = 0.5;
    std::array<std::size_t, 3> counts{1, 1, 1};
    std::vector<std::uint32_t> cellStart;  // counts product + 1
    std::vector<std::uint32_t> cellPrims;

    // Needs box, cell and counts set first. Values outside the box, including the reach of a cut
    // beyond it, go to the border cells, and the negated test sends a NaN to cell 0 before any
    // conversion.
    std::size_t axisCell(double v, int axis) const {
        const double c = std::floor((v - box.min[axis]) / cell);
        if (!(c > 0)) return 0;
        const double last = double(counts[std::size_t(axis)] - 1);
        return std::size_t(std::min(c, last));
    }

    std::size_t cellAt(std::size_t i, std::size_t j, std::size_t k) const {
        return (k * counts[1] + j) * counts[0] + i;
    }

    // Packs the cells' lists into one array in two passes: the first counts each cell's entries,
    // the second writes them. Counts of 2, 0 and 3 turn into starts 0, 2, 2, 5, so cell c owns the
    // entries from cellStart[c] up to cellStart[c + 1].
    void buildGrid() {
        const std::size_t total = counts[0] * counts[1] * counts[2];
        const auto range = [&](const Prim& q, int axis, std::size_t& lo, std::size_t& hi) {
            lo = axisCell(q.box.min[axis], axis);
            hi = axisCell(q.box.max[axis], axis);
        };
        cellStart.assign(total + 1, 0);
        for (int fill = 0; fill < 2; ++fill) {
            std::vector<std::uint32_t> cursor;
            if (fill == 1) {
                for (std::size_t c = 0; c < total; ++c) cellStart[c + 1] += cellStart[c];
                cellPrims.resize(cellStart[total]);
                cursor.assign(cellStart.begin(), cellStart.end() - 1);
            }
            // Going through the primitives in order keeps every cell's list in that order too, and
            // so keeps each part's primitives together.
            for (std::size_t n = 0; n < prims.size(); ++n) {
                std::size_t lo[3], hi[3];
                for (int ax = 0; ax < 3; ++ax) range(prims[n], ax, lo[ax], hi[ax]);
                for (std::size_t k = lo[2]; k <= hi[2]; ++k)
                    for (std::size_t j = lo[1]; j <= hi[1]; ++j)
                        for (std::size_t i = lo[0]; i <= hi[0]; ++i) {
                            const std::size_t c = cellAt(i, j, k);
                            if (fill == 0)
                                ++cellStart[c + 1];
                            else
                                cellPrims[cursor[c]++] = std::uint32_t(n);
                        }
            }
        }
    }

    // Grid entries the parts would make, counted without building anything.
    double entries() const {
        // Summed as a double so that a huge total is compared with the limit rather than wrapping
        // round.
        double sum = 0;
        for (const Prim& q : prims) {
            double cells = 1;
            for (int ax = 0; ax < 3; ++ax)
                cells *= double(axisCell(q.box.max[ax], ax) - axisCell(q.box.min[ax], ax) + 1);
            sum += cells;
        }
        return sum;
    }

    // Positive inside the blob and negative outside, the reverse of the distances it is built
    // from. Primitives of one part join by a plain minimum, then whole parts are folded together,
    // solids and cuts kept apart until the end; a cut therefore carves solids listed after it as
    // well.
    double operator()(const Point3& p) const {
        const std::size_t c = cellAt(axisCell(p.x, 0), axisCell(p.y, 1), axisCell(p.z, 2));
        const std::uint32_t begin = cellStart[c], end = cellStart[c + 1];
        if (begin == end) return -margin;
        double solid = margin, cuts = margin, part = margin;
        bool anyCut = false, partCut = false;
        std::int32_t current = -1;
        const auto fold = [&] {
            // The blend of the part being folded in rules its joint with those before it, so a
            // part's own blend does not reach the joints of later parts.
            const double own = partBlend[std::size_t(current)];
            const double k = own >= 0 ? own : blend;
            if (!partCut)
                solid = smoothMin(solid, part, k);
            else if (!anyCut) {
                // The first cut is taken as it is; only further cuts are blended, with one
                // another.
                cuts = part;
                anyCut = true;
            } else
                cuts = smoothMin(cuts, part, k);
        };
        for (std::uint32_t n = begin; n < end; ++n) {
            const Prim& q = prims[cellPrims[n]];
            if (!q.box.contains(p)) continue;
            if (q.group != current) {
                if (current >= 0) fold();
                current = q.group;
                part = margin;
                partCut = q.cut;
            }
            // Neighbouring pieces of a tube overlap in a shared ball, where a smooth minimum would
            // swell the tube at every joint.
            part = std::min(part, q.kind == Kind::Capsule ? capsuleDistance(q, p) : ellipsoidDistance(q, p));
        }
        // The last part has no following group to trigger its fold.
        if (current >= 0) fold();
        // Carving uses the blob's own blend, even for a cut that has one. A point 0.5 inside the
        // solid and 0.1 inside a cut, with blend 0.3, gets max(-0.5, 0.1) = 0.1 and so lies
        // outside; the two are too far apart to be rounded.
        if (anyCut) {
            // A smooth maximum of the solid and the cuts' outside.
            const double plain = std::max(solid, -cuts);
            if (blend > 0) {
                const double h = std::max(blend - std::fabs(solid + cuts), 0.0) / blend;
                solid = plain + blend * h * h / 4;
            } else {
                solid = plain;
            }
        }
        return -solid;
    }
};

void addTube(const Model& model, const json& part, std::int32_t group, BlobField& field, double& smallest,
             double& largest) {
    const json& ref = part["curve"];
    const std::string id = ref.is_string() ? ref.get<std::string>() : std::string();
    const ModelObject* object = id.empty() ? nullptr : model.component(id);
    const Curve* curve = object && object->geometry ? Curve::cast(object->geometry.get()) : nullptr;
    if (!curve) throw CommandError("blob: " + id + " is not a curve");
    const double r0 = cmd::numReq(part, "radius");
    const double r1 = cmd::num(part, "end_radius", r0);
    if (!(r0 > 0) || !(r1 > 0)) throw CommandError(kRadiiMessage);
    smallest = std::min({smallest, r0, r1});
    largest = std::max({largest, r0, r1});

    const double length = crv::length(*curve);
    // Pieces are at most half the thinner radius long, so the chain follows bends closely: length
    // 10 with radii 1 and 0.5 gives 40 pieces.
    double segments = std::ceil(length / (0.5 * std::min(r0, r1)));
    if (!(segments >= 2)) segments = 2;
    // Capped while still a double, so that an enormous count is never converted to int.
    const int n = int(std::min(segments, double(kMaxSegments)));
    Point3 previous;
    for (int i = 0; i <= n; ++i) {
        const double f = double(i) / n;
        const Point3 point = curve->pointAt(crv::paramAtLength(*curve, length * f));
        if (i > 0) {
            Prim q;
            q.a = previous;
            q.b = point;
            // Equals the previous piece's rb, so the taper runs on without steps, evenly by arc
            // length.
            q.ra = r0 + (r1 - r0) * double(i - 1) / n;
            q.rb = r0 + (r1 - r0) * f;
            q.group = group;
            field.prims.push_back(q);
        }
        previous = point;
    }
}

void addSphere(const json& part, std::int32_t group, BlobField& field, double& smallest, double& largest) {
    Prim q;
    q.a = q.b = cmd::P(part, "sphere", "sphere");
    const double r = cmd::numReq(part, "radius");
    if (!(r > 0)) throw CommandError("blob: radius must be above 0");
    q.ra = q.rb = r;
    q.group = group;
    field.prims.push_back(q);
    smallest = std::min(smallest, r);
    largest = std::max(largest, r);
}

void addEllipsoid(const json& part, std::int32_t group, BlobField& field, double& smallest, double& largest) {
    Prim q;
    q.kind = Kind::Ellipsoid;
    q.a = q.b = cmd::P(part, "ellipsoid", "ellipsoid");
    q.radii = cmd::P(part, "radii", "radii").asVector();
    if (!(q.radii.x > 0) || !(q.radii.y > 0) || !(q.radii.z > 0)) throw CommandError(kRadiiMessage);
    if (part.contains("x")) {
        Vector3 x = cmd::P(part, "x", "x").asVector();
        if (!x.unitize()) throw CommandError("blob: an ellipsoid's x has no length");
        const Vector3 hint = part.contains("y") ? cmd::P(part, "y", "y").asVector() : Vector3::zAxis();
        // The hint only has to lean the right way: its component along x is removed, and a hint
        // parallel to x is replaced by some perpendicular. Without 'x' in the part, 'y' is not
        // read.
        Vector3 y = hint - x * dot(hint, x);
        if (!y.unitize()) y = x.perpendicular();
        q.axisX = x;
        q.axisY = y;
        q.axisZ = cross(x, y);
    }
    q.group = group;
    field.prims.push_back(q);
    smallest = std::min({smallest, q.radii.x, q.radii.y, q.radii.z});
    largest = std::max({largest, q.radii.x, q.radii.y, q.radii.z});
}

}  // namespace

// Reads the parts into primitives, then sets margin, boxes, cell size and counts in that order,
// since each depends on the one before, and only then builds the grid and meshes the field. Size
// limits are checked before the large arrays are allocated.
json runBlob(ImageRun& run) {
    const json& args = run.args;
    if (!args.is_object() || !args.contains("parts") || !args["parts"].is_array() || args["parts"].empty())
        throw CommandError(kPartsMessage);
    const json& parts = args["parts"];

    BlobField field;
    double smallest = 1e9, largest = 0;
    for (std::size_t g = 0; g < parts.size(); ++g) {
        const json& part = parts[g];
        if (!part.is_object()) throw CommandError(kPartMessage);
        const std::size_t first = field.prims.size();
        const auto group = std::int32_t(g);
        if (part.contains("curve"))
            addTube(run.model, part, group, field, smallest, largest);
        else if (part.contains("sphere"))
            addSphere(part, group, field, smallest, largest);
        else if (part.contains("ellipsoid"))
            addEllipsoid(part, group, field, smallest, largest);
        else
            throw CommandError(kPartMessage);
        // Zero is a real choice, a sharp joint; a negative number means the blob's blend. One
        // entry is pushed per part, so that the group indexes it.
        const double own = cmd::num(part, "blend", -1);
        field.partBlend.push_back(own >= 0 ? own : -1);
        const bool cut = cmd::flag(part, "cut", false);
        for (std::size_t n = first; n < field.prims.size(); ++n) field.prims[n].cut = cut;
    }

    // Cut parts count towards smallest too. A thinnest radius of 0.3 gives a blend of 0.18 and a
    // resolution of 0.1.
    const double blend = cmd::num(args, "blend", std::min(0.6 * smallest, 0.3));
    const double resolution = cmd::num(args, "resolution", std::clamp(smallest / 3, 0.02, 0.15));
    if (!(blend >= 0) || !(resolution > 0))
        throw CommandError("'blend' must be at least 0 and 'resolution' above 0");
    field.blend = blend;
    double widest = blend;
    for (double own : field.partBlend) widest = std::max(widest, own);
    field.margin = widest + 3 * resolution;

    // Where each primitive reaches; the solid parts bound the blob.
    BoundingBox box;
    for (Prim& q : field.prims) {
        // The largest radius covers an ellipsoid however its axes are turned.
        const double r = q.kind == Kind::Ellipsoid ? std::max({q.radii.x, q.radii.y, q.radii.z}) : std::max(q.ra, q.rb);
        const double reach = r + field.margin;
        for (int ax = 0; ax < 3; ++ax) {
            q.box.min[ax] = std::min(q.a[ax], q.b[ax]) - reach;
            q.box.max[ax] = std::max(q.a[ax], q.b[ax]) + reach;
        }
        // A cut can only take material away, so the box need not reach out to it.
        if (!q.cut) box.grow(q.box);
    }
    if (!box.isValid()) {
        bool anySolid = false;
        for (const Prim& q : field.prims) anySolid = anySolid || !q.cut;
        if (!anySolid) throw CommandError("blob: nothing to make (every part is a cut)");
        throw CommandError("blob: the parts spread too far for their size");
    }
    field.box = box;

    // The lookup grid: cells about a part across, so a point meets only the
    // parts near it.
    field.cell = std::max(2 * largest, 0.5);
    double cells = 1;
    for (int ax = 0; ax < 3; ++ax) {
        // The extra cell gives the box's far side a cell of its own: a width of 3 with cells of
        // 0.5 makes 7. The product is checked on each axis before the count is converted.
        const double count = std::ceil((box.max[ax] - box.min[ax]) / field.cell) + 1;
        cells *= count;
        if (!(cells <= kMaxCells)) throw CommandError("blob: the parts spread too far for their size");
        field.counts[std::size_t(ax)] = std::size_t(count);
    }
    if (!(field.entries() <= kMaxEntries))
        throw CommandError("blob: too many parts overlap one another (use fewer parts or a smaller 'blend')");
    field.buildGrid();

    std::size_t open = 0;
    // Holds field by reference, so it must not outlive this call.
    const ScalarField f = [&field](const Point3& p) { return field(p); };
    std::unique_ptr<MeshRecord> mesh = levelSetMesh(f, box, resolution, run.name, "make the blob smaller", open);
    json result{{"parts", parts.size()}, {"blend", blend}, {"resolution", resolution}};
    warnWhenOpen(result, open);
    return addMeshResult(run, std::move(mesh), "Blob", std::move(result), "");
}

}  // namespace gw::imaging
