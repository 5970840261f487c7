// Faces meshed off a grid of their surface's parameter lines.
//
// Each direction is cut where the surface bends: a lattice of samples (a
// few per knot span each way) tells, per stretch of the direction, how many
// pieces its chord sag and its normal's turn ask for; the pieces are then
// spread along the direction by that need, so every grid step carries at
// most one unit of it. The grid's cells are checked at their centres (the
// twist of a cell and any bend the lattice missed show there) and the lines
// of a cell that strays are halved, for a few passes. Rows of samples may be
// evaluated in parallel; each sample is written by one row, so the result
// does not depend on the thread count.
#include "kernel/solid/face_grid.h"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "kernel/base/side_by_side.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/surface.h"

namespace gw::kernel {

namespace {

// Shares of the deflection each direction's sag may use (the rest is left
// for a cell's twist), and of the angle one direction's step may turn.
constexpr double kSagShare = 0.35;
constexpr double kAngleShare = 0.65;
// Lattice steps per knot span, and the most lattice lines a direction and
// a face may have: a surface of very many spans is read more thinly.
constexpr int kLatticeSteps = 4;
constexpr int kMostLatticeLines = 1025;
constexpr std::size_t kMostLatticeSamples = 120'000;
// No direction is cut into more pieces than this, and no grid holds more
// nodes than the second; past that the grid is thinned evenly and meshes
// coarser than asked.
constexpr int kMaxPieces = 2000;
constexpr std::size_t kMostGridNodes = 200'000;
// Passes that halve the cells whose centres stray.
constexpr int kCheckPasses = 3;

struct Sample {
    Point3 point;
    Vector3 normal;  // unit, or zero where the surface has none (a pole)
    bool ok = false;
};

Sample sampleAt(const Surface& s, double u, double v) {
    Sample out;
    Vector3 d[3];
    if (!s.evaluate(u, v, 1, 0, d)) return out;
    out.point = Point3{d[0].x, d[0].y, d[0].z};
    out.ok = std::isfinite(out.point.x) && std::isfinite(out.point.y) && std::isfinite(out.point.z);
    const Vector3 n = cross(d[1], d[2]);
    const double len = n.length();
    if (len > 1e-12 * std::max(1.0, d[1].length() * d[2].length())) out.normal = n / len;
    return out;
}

// Samples at every (us[i], vs[j]), row i after row i, rows in parallel.
template <class F>
void eachRow(std::size_t rows, bool inParallel, const F& f) {
    // Guarded work keeps a guard round each row on the thread that runs it.
    if (inParallel && threadIsGuarded())
        sideBySide(rows, f);
    else if (inParallel)
        tbb::parallel_for(std::size_t(0), rows, f);
    else
        for (std::size_t i = 0; i < rows; ++i) f(i);
}

bool sampleGrid(const Surface& s, const std::vector<double>& us, const std::vector<double>& vs, bool inParallel,
                std::vector<Sample>& out) {
    const std::size_t nv = vs.size();
    out.assign(us.size() * nv, Sample{});
    eachRow(us.size(), inParallel, [&](std::size_t i) {
        for (std::size_t j = 0; j < nv; ++j) out[i * nv + j] = sampleAt(s, us[i], vs[j]);
    });
    return std::all_of(out.begin(), out.end(), [](const Sample& x) { return x.ok; });
}

double angleBetween(const Vector3& a, const Vector3& b) {
    return std::atan2(cross(a, b).length(), dot(a, b));
}

// How far m lies from the line through a and b (from a when they meet).
double offChord(const Point3& m, const Point3& a, const Point3& b) {
    const Vector3 chord = b - a;
    const double length = chord.length();
    if (length < 1e-15) return (m - a).length();
    return cross(m - a, chord).length() / length;
}

// The knot breaks of a direction inside its domain, both ends included.
std::vector<double> breaksOf(const Surface& s, int dir) {
    const Interval d = s.domain(dir);
    std::vector<double> out{d.t0};
    const double eps = 1e-9 * std::max(1.0, d.length());
    for (double t : s.spanVector(dir))
        if (t > d.t0 + eps && t < d.t1 - eps) out.push_back(t);
    out.push_back(d.t1);
    return out;
}

// Lattice lines of one direction: an even number of equal steps per group
// of spans, at most `most` lines.
std::vector<double> latticeLines(const std::vector<double>& breaks, int most) {
    const std::size_t spans = breaks.size() - 1;
    int steps = kLatticeSteps;
    std::size_t stride = 1;
    while (spans / stride * std::size_t(steps) + 1 > std::size_t(most)) {
        if (steps > 2)
            steps = 2;
        else
            ++stride;
    }
    std::vector<double> out;
    for (std::size_t i = 0; i < spans; i += stride) {
        const double t0 = breaks[i], t1 = breaks[std::min(i + stride, spans)];
        for (int k = 0; k < steps; ++k) out.push_back(t0 + (t1 - t0) * k / steps);
    }
    out.push_back(breaks.back());
    return out;
}

// Grid lines strictly inside a direction: `pieces` steps spread so each
// carries an equal share of the need of the lattice's stretches (stretch k
// runs from lattice line 2k to 2k + 2).
std::vector<double> spread(const std::vector<double>& lattice, const std::vector<double>& need, int pieces) {
    double total = 0;
    for (double n : need) total += n;
    std::vector<double> out;
    if (total <= 0) {
        for (int k = 1; k < pieces; ++k)
            out.push_back(lattice.front() + (lattice.back() - lattice.front()) * k / pieces);
        return out;
    }
    double before = 0;
    std::size_t i = 0;
    for (int k = 1; k < pieces; ++k) {
        const double level = total * k / pieces;
        while (i + 1 < need.size() && before + need[i] < level) before += need[i++];
        const double f = need[i] > 0 ? std::clamp((level - before) / need[i], 0.0, 1.0) : 0.5;
        out.push_back(lattice[2 * i] + f * (lattice[2 * i + 2] - lattice[2 * i]));
    }
    return out;
}

// `keep` of the values, picked evenly, the first and last among them.
std::vector<double> thinned(const std::vector<double>& values, std::size_t keep) {
    if (keep >= values.size()) return values;
    keep = std::max<std::size_t>(keep, 2);
    std::vector<double> out;
    out.reserve(keep);
    for (std::size_t k = 0; k < keep; ++k) out.push_back(values[k * (values.size() - 1) / (keep - 1)]);
    return out;
}

// Every interval whose flag is set halved.
std::vector<double> halved(const std::vector<double>& lines, const std::vector<char>& split) {
    std::vector<double> out{lines.front()};
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (split[i]) out.push_back(0.5 * (lines[i] + lines[i + 1]));
        out.push_back(lines[i + 1]);
    }
    return out;
}

// Whether cell (i, j) is split along its diagonal from (i, j) to
// (i + 1, j + 1): the shorter of its two diagonals.
bool mainDiagonal(const std::vector<Sample>& g, std::size_t nv, std::size_t i, std::size_t j) {
    const Point3& p00 = g[i * nv + j].point;
    const Point3& p10 = g[(i + 1) * nv + j].point;
    const Point3& p11 = g[(i + 1) * nv + j + 1].point;
    const Point3& p01 = g[i * nv + j + 1].point;
    return (p11 - p00).lengthSquared() <= (p01 - p10).lengthSquared();
}

}  // namespace

FaceGrid surfaceGrid(const Surface& s, const GridTolerances& tol, bool inParallel) {
    FaceGrid grid;
    const Interval du = s.domain(0), dv = s.domain(1);
    if (!(du.length() > 0) || !(dv.length() > 0) || !std::isfinite(du.length()) || !std::isfinite(dv.length()))
        return grid;

    // The lattice, thinned in both directions alike when it would be large.
    const std::vector<double> breaksU = breaksOf(s, 0), breaksV = breaksOf(s, 1);
    int most = kMostLatticeLines;
    std::vector<double> lu, lv;
    for (;;) {
        lu = latticeLines(breaksU, most);
        lv = latticeLines(breaksV, most);
        if (lu.size() * lv.size() <= kMostLatticeSamples || most <= 9) break;
        most = std::max(9, int(double(most) * std::sqrt(double(kMostLatticeSamples) / double(lu.size() * lv.size()))));
    }
    std::vector<Sample> lattice;
    if (!sampleGrid(s, lu, lv, inParallel, lattice)) return grid;
    const std::size_t nlu = lu.size(), nlv = lv.size();

    const double sagLimit = kSagShare * std::max(tol.deflection, 1e-7);
    const double angleLimit = kAngleShare * std::max(tol.angle, 1e-3);
    // Need of each stretch of one direction, the worst over the lines of the
    // other, and the longest line's length.
    auto needOf = [&](bool alongU, double& longest) {
        const std::size_t n = alongU ? nlu : nlv, m = alongU ? nlv : nlu;
        std::vector<double> need((n - 1) / 2, 0.0);
        longest = 0;
        for (std::size_t c = 0; c < m; ++c) {
            auto at = [&](std::size_t t) -> const Sample& { return alongU ? lattice[t * nlv + c] : lattice[c * nlv + t]; };
            double length = 0;
            for (std::size_t k = 0; k < need.size(); ++k) {
                const Sample &a = at(2 * k), &mid = at(2 * k + 1), &b = at(2 * k + 2);
                double pieces = std::sqrt(offChord(mid.point, a.point, b.point) / sagLimit);
                if (a.normal.lengthSquared() > 0 && mid.normal.lengthSquared() > 0 && b.normal.lengthSquared() > 0)
                    pieces = std::max(pieces, (angleBetween(a.normal, mid.normal) + angleBetween(mid.normal, b.normal)) /
                                                  angleLimit);
                need[k] = std::max(need[k], pieces);
                length += distance(a.point, mid.point) + distance(mid.point, b.point);
            }
            longest = std::max(longest, length);
        }
        return need;
    };
    auto linesOf = [&](bool alongU) {
        double longest = 0;
        const std::vector<double> need = needOf(alongU, longest);
        double total = 0;
        for (double n : need) total += n;
        int pieces = int(std::min(std::ceil(total - 1e-9), double(kMaxPieces)));
        if (tol.minSize > 0) pieces = int(std::min(double(pieces), std::ceil(longest / tol.minSize)));
        pieces = std::clamp(pieces, 1, kMaxPieces);
        const std::vector<double>& l = alongU ? lu : lv;
        std::vector<double> out{l.front()};
        for (double t : spread(l, need, pieces)) out.push_back(t);
        out.push_back(l.back());
        return out;
    };
    grid.u = linesOf(true);
    grid.v = linesOf(false);

    // Cells whose centre lies off their two triangles by more than the
    // deflection are halved both ways.
    std::vector<Sample> nodes;
    for (int pass = 0; pass < kCheckPasses; ++pass) {
        if (grid.u.size() * grid.v.size() > kMostGridNodes) break;
        if (!sampleGrid(s, grid.u, grid.v, inParallel, nodes)) return FaceGrid{};
        const std::size_t nu = grid.u.size(), nv = grid.v.size();
        std::vector<char> strays((nu - 1) * (nv - 1), 0);
        eachRow(nu - 1, inParallel, [&](std::size_t i) {
            const double um = 0.5 * (grid.u[i] + grid.u[i + 1]);
            for (std::size_t j = 0; j + 1 < nv; ++j) {
                const Point3& p00 = nodes[i * nv + j].point;
                const Point3& p10 = nodes[(i + 1) * nv + j].point;
                const Point3& p11 = nodes[(i + 1) * nv + j + 1].point;
                const Point3& p01 = nodes[i * nv + j + 1].point;
                const bool main = mainDiagonal(nodes, nv, i, j);
                const Point3 mid = main ? 0.5 * (p00 + p11) : 0.5 * (p10 + p01);
                Vector3 normal = cross(p11 - p00, p01 - p10);
                const double size = normal.length();
                if (!(size > 1e-300)) continue;  // collapsed cell (at a pole)
                normal /= size;
                const Sample c = sampleAt(s, um, 0.5 * (grid.v[j] + grid.v[j + 1]));
                if (!c.ok) continue;
                // A centre far from the cell is a cell round a pole whose
                // parameters' middle lies elsewhere: not measured.
                const double reach = std::max((p11 - p00).length(), (p01 - p10).length());
                if ((c.point - mid).length() > reach) continue;
                if (std::fabs(dot(c.point - mid, normal)) > tol.deflection) strays[i * (nv - 1) + j] = 1;
            }
        });
        std::vector<char> splitU(nu - 1, 0), splitV(nv - 1, 0);
        for (std::size_t i = 0; i + 1 < nu; ++i)
            for (std::size_t j = 0; j + 1 < nv; ++j)
                if (strays[i * (nv - 1) + j]) splitU[i] = splitV[j] = 1;
        const bool any = std::any_of(splitU.begin(), splitU.end(), [](char c) { return c != 0; });
        if (!any) break;
        if (int(grid.u.size()) > kMaxPieces || int(grid.v.size()) > kMaxPieces) break;
        grid.u = halved(grid.u, splitU);
        grid.v = halved(grid.v, splitV);
    }
    if (grid.u.size() * grid.v.size() > kMostGridNodes) {
        const double share = std::sqrt(double(kMostGridNodes) / (double(grid.u.size()) * double(grid.v.size())));
        grid.u = thinned(grid.u, std::size_t(double(grid.u.size()) * share));
        grid.v = thinned(grid.v, std::size_t(double(grid.v.size()) * share));
    }
    return grid;
}

namespace {

enum Side { kWest, kSouth, kEast, kNorth };

struct SideInfo {
    bool singular = false;
    int seamEdge = -1;  // the edge when the side is one half of a seam
    double covered = 0;
};

// The sides of a grid-meshable face, or false.
bool faceSides(const Brep& b, int fi, std::array<SideInfo, 4>& sides) {
    if (fi < 0 || fi >= int(b.faces.size())) return false;
    const BrepFace& face = b.faces[std::size_t(fi)];
    if (face.loops.size() != 1 || face.surface < 0 || face.surface >= int(b.surfaces.size()) ||
        !b.surfaces[std::size_t(face.surface)])
        return false;
    const int li = face.loops[0];
    if (li < 0 || li >= int(b.loops.size())) return false;
    const BrepLoop& loop = b.loops[std::size_t(li)];
    if (loop.trims.empty()) return false;
    const Surface& s = *b.surfaces[std::size_t(face.surface)];
    const Interval du = s.domain(0), dv = s.domain(1);
    if (!(du.length() > 0) || !(dv.length() > 0)) return false;
    const double eu = 1e-7 * du.length(), ev = 1e-7 * dv.length();
    for (int ti : loop.trims) {
        if (ti < 0 || ti >= int(b.trims.size())) return false;
        const BrepTrim& t = b.trims[std::size_t(ti)];
        if (t.curve2d < 0 || t.curve2d >= int(b.curves2d.size()) || !b.curves2d[std::size_t(t.curve2d)]) return false;
        const Curve& c = *b.curves2d[std::size_t(t.curve2d)];
        const Point3 p0 = c.pointAt(t.domain.t0), pm = c.pointAt(t.domain.mid()), p1 = c.pointAt(t.domain.t1);
        // The side the trim runs along: all three of its points on it.
        int side = -1;
        if (std::fabs(p0.x - du.t0) <= eu && std::fabs(pm.x - du.t0) <= eu && std::fabs(p1.x - du.t0) <= eu)
            side = kWest;
        else if (std::fabs(p0.x - du.t1) <= eu && std::fabs(pm.x - du.t1) <= eu && std::fabs(p1.x - du.t1) <= eu)
            side = kEast;
        else if (std::fabs(p0.y - dv.t0) <= ev && std::fabs(pm.y - dv.t0) <= ev && std::fabs(p1.y - dv.t0) <= ev)
            side = kSouth;
        else if (std::fabs(p0.y - dv.t1) <= ev && std::fabs(pm.y - dv.t1) <= ev && std::fabs(p1.y - dv.t1) <= ev)
            side = kNorth;
        if (side < 0) return false;
        SideInfo& info = sides[std::size_t(side)];
        info.covered += side == kWest || side == kEast ? std::fabs(p1.y - p0.y) : std::fabs(p1.x - p0.x);
        if (t.type == TrimType::Singular || t.edge < 0) {
            info.singular = true;
            continue;
        }
        if (t.edge >= int(b.edges.size())) return false;
        // Only edges of this face: a neighbour would sample a shared edge
        // its own way.
        const BrepEdge& e = b.edges[std::size_t(t.edge)];
        int uses = 0;
        for (int et : e.trims) {
            if (et < 0 || et >= int(b.trims.size()) || b.trims[std::size_t(et)].loop != li) return false;
            ++uses;
        }
        if (uses == 2) info.seamEdge = t.edge;
        else if (uses != 1) return false;
    }
    for (int k = 0; k < 4; ++k) {
        const double length = k == kWest || k == kEast ? dv.length() : du.length();
        if (std::fabs(sides[std::size_t(k)].covered - length) > 1e-6 * length) return false;
    }
    return true;
}

}  // namespace

bool gridMeshable(const Brep& brep, int face) {
    std::array<SideInfo, 4> sides{};
    try {
        return faceSides(brep, face, sides);
    } catch (...) {
        return false;
    }
}

std::unique_ptr<MeshRecord> gridFaceMesh(const Brep& b, int fi, const GridTolerances& tol, bool inParallel) {
    std::array<SideInfo, 4> sides{};
    if (!faceSides(b, fi, sides)) return nullptr;
    const BrepFace& face = b.faces[std::size_t(fi)];
    const Surface& s = *b.surfaces[std::size_t(face.surface)];
    const FaceGrid grid = surfaceGrid(s, tol, inParallel);
    if (grid.u.size() < 2 || grid.v.size() < 2) return nullptr;
    const std::size_t nu = grid.u.size(), nv = grid.v.size();
    std::vector<Sample> g;
    if (!sampleGrid(s, grid.u, grid.v, inParallel, g)) return nullptr;

    // Seam sides take the points of their other half, so both halves are
    // the same vertices in space.
    const bool seamU = sides[kWest].seamEdge >= 0 && sides[kWest].seamEdge == sides[kEast].seamEdge;
    const bool seamV = sides[kSouth].seamEdge >= 0 && sides[kSouth].seamEdge == sides[kNorth].seamEdge;
    if (seamU)
        for (std::size_t j = 0; j < nv; ++j) g[(nu - 1) * nv + j] = g[j];
    if (seamV)
        for (std::size_t i = 0; i < nu; ++i) g[i * nv + nv - 1] = g[i * nv];

    // Vertex of each node: a collapsed side is one vertex.
    std::vector<int32_t> index(nu * nv, -1);
    auto mesh = std::make_unique<MeshRecord>();
    std::vector<Vector3> normals;
    auto sideNodes = [&](int side) {
        std::vector<std::size_t> out;
        const bool alongV = side == kWest || side == kEast;
        const std::size_t count = alongV ? nv : nu;
        for (std::size_t k = 0; k < count; ++k) {
            if (side == kWest) out.push_back(k);
            else if (side == kEast) out.push_back((nu - 1) * nv + k);
            else if (side == kSouth) out.push_back(k * nv);
            else out.push_back(k * nv + nv - 1);
        }
        return out;
    };
    for (int side : {kWest, kSouth, kEast, kNorth}) {
        if (!sides[std::size_t(side)].singular) continue;
        const std::vector<std::size_t> at = sideNodes(side);
        Point3 sum{0, 0, 0};
        for (std::size_t k : at) sum += g[k].point;
        const Point3 p = sum / double(at.size());
        const int32_t v = int32_t(normals.size());
        for (std::size_t k : at) index[k] = v;
        mesh->vertices.push_back({float(p.x), float(p.y), float(p.z)});
        normals.push_back(Vector3{0, 0, 0});
    }
    for (std::size_t k = 0; k < nu * nv; ++k) {
        if (index[k] >= 0) continue;
        index[k] = int32_t(normals.size());
        const Point3& p = g[k].point;
        mesh->vertices.push_back({float(p.x), float(p.y), float(p.z)});
        normals.push_back(g[k].normal);
    }

    // Two triangles a cell (one where a side collapses), wound with the
    // surface's normal, against it on a reversed face.
    mesh->faces.reserve(2 * (nu - 1) * (nv - 1));
    auto add = [&](std::size_t a, std::size_t c1, std::size_t c2) {
        const int32_t x = index[a], y = index[c1], z = index[c2];
        if (x == y || y == z || z == x) return;
        if (face.reversed)
            mesh->addTriangle(x, z, y);
        else
            mesh->addTriangle(x, y, z);
    };
    for (std::size_t i = 0; i + 1 < nu; ++i)
        for (std::size_t j = 0; j + 1 < nv; ++j) {
            const std::size_t n00 = i * nv + j, n10 = n00 + nv, n11 = n10 + 1, n01 = n00 + 1;
            if (mainDiagonal(g, nv, i, j)) {
                add(n00, n10, n11);
                add(n00, n11, n01);
            } else {
                add(n00, n10, n01);
                add(n10, n11, n01);
            }
        }
    if (mesh->faces.empty()) return nullptr;

    // Vertices the surface gives no normal (poles and other collapsed
    // points) take their triangles' normals, area-weighted.
    std::vector<Vector3> fromFaces(normals.size(), Vector3{0, 0, 0});
    bool missing = false;
    for (const Vector3& n : normals) missing = missing || n.lengthSquared() == 0;
    if (missing) {
        auto at = [&](int32_t v) {
            const auto& f = mesh->vertices[std::size_t(v)];
            return Point3{f[0], f[1], f[2]};
        };
        for (const MeshRecord::Face& f : mesh->faces) {
            Vector3 n = cross(at(f.vi[1]) - at(f.vi[0]), at(f.vi[2]) - at(f.vi[0]));
            if (face.reversed) n = -n;
            for (int k = 0; k < 3; ++k) fromFaces[std::size_t(f.vi[std::size_t(k)])] += n;
        }
    }
    mesh->normals.reserve(normals.size());
    for (std::size_t k = 0; k < normals.size(); ++k) {
        Vector3 n = normals[k].lengthSquared() > 0 ? normals[k] : fromFaces[k].unitized();
        if (face.reversed) n = -n;
        mesh->normals.push_back({float(n.x), float(n.y), float(n.z)});
    }
    mesh->computeFaceNormals();
    return mesh;
}

}  // namespace gw::kernel
