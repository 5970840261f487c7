// Pictures embossed into faces: the picture is laid out as a rectangle in
// space facing a direction, the solid's closed mesh is refined under it, and
// every vertex on the front surface that faces the direction and lies under
// a non-black part of the picture moves along its normal by the picture's
// grey level times the depth.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/commands/image_frame.h"
#include "kernel/commands/image_implicit.h"
#include "kernel/commands/image_relief.h"
#include "kernel/geometry/flat_map.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw::imaging {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The front map may hold no more cells than the mesher of fields samples.
constexpr double kMaxCells = double(1u << 27);
constexpr double kEmpty = -1e300;

bool given(const json& args, const char* key) { return args.is_object() && args.contains(key) && !args[key].is_null(); }

Vector3 vec(const Point3& p) { return {p.x, p.y, p.z}; }

// The picture as a rectangle in space and its grey levels.
struct PictureFrame {
    Vector3 at{0, 0, 0};
    Vector3 d{0, 0, 1}, x{1, 0, 0}, y{0, 1, 0};
    double width = 0, height = 0;
    int pw = 0, ph = 0;
    std::vector<double> grey;  // pw x ph, rows from the top

    // Where p falls on the picture: u from its left edge, v from its top
    // row, both 0 to 1 under it.
    void uv(const Vector3& p, double& u, double& v) const {
        const Vector3 r = p - at;
        u = dot(r, x) / width + 0.5;
        v = 0.5 - dot(r, y) / height;
    }
    static bool under(double u, double v) { return u >= 0 && u <= 1 && v >= 0 && v <= 1; }
    bool under(const Vector3& p) const {
        double u = 0, v = 0;
        uv(p, u, v);
        return under(u, v);
    }

    // Whether the triangle, seen along the direction, covers part of the
    // picture: a corner or its centroid under it, or else (a picture
    // smaller than the triangle, lying inside it or across an edge) no
    // side of the picture or of the triangle separating the two.
    bool covers(const Vector3& a, const Vector3& b, const Vector3& c) const {
        if (under(a) || under(b) || under(c) || under((a + b + c) * (1.0 / 3.0))) return true;
        double t[3][2];
        uv(a, t[0][0], t[0][1]);
        uv(b, t[1][0], t[1][1]);
        uv(c, t[2][0], t[2][1]);
        for (int axis = 0; axis < 2; ++axis) {
            const double lo = std::min({t[0][axis], t[1][axis], t[2][axis]});
            const double hi = std::max({t[0][axis], t[1][axis], t[2][axis]});
            if (hi < 0 || lo > 1) return false;
        }
        for (int k = 0; k < 3; ++k) {
            const double* p = t[k];
            const double* q = t[(k + 1) % 3];
            const double* r = t[(k + 2) % 3];
            const double nu = p[1] - q[1], nv = q[0] - p[0];
            const double edge = nu * p[0] + nv * p[1], apex = nu * r[0] + nv * r[1];
            double lo = nu * 0 + nv * 0, hi = lo;
            for (const double cu : {0.0, 1.0})
                for (const double cv : {0.0, 1.0}) {
                    lo = std::min(lo, nu * cu + nv * cv);
                    hi = std::max(hi, nu * cu + nv * cv);
                }
            if (hi < std::min(edge, apex) || lo > std::max(edge, apex)) return false;
        }
        return true;
    }

    static void locate(double s, int size, int& lo, int& hi, double& f) {
        s = std::clamp(s, 0.0, double(size - 1));
        lo = std::max(0, std::min(size - 2, int(std::floor(s))));
        hi = std::min(lo + 1, size - 1);
        f = s - lo;
    }

    // The bilinear grey level at p, false outside the rectangle.
    bool sample(const Vector3& p, double& value) const {
        double u = 0, v = 0;
        uv(p, u, v);
        value = 0;
        if (!under(u, v)) return false;
        int i0 = 0, i1 = 0, j0 = 0, j1 = 0;
        double fu = 0, fv = 0;
        locate(u * pw - 0.5, pw, i0, i1, fu);
        locate(v * ph - 0.5, ph, j0, j1, fv);
        const auto at = [&](int i, int j) { return grey[std::size_t(j) * std::size_t(pw) + std::size_t(i)]; };
        const double top = at(i0, j0) + (at(i1, j0) - at(i0, j0)) * fu;
        const double bottom = at(i0, j1) + (at(i1, j1) - at(i0, j1)) * fu;
        value = top + (bottom - top) * fv;
        return true;
    }
};

// Each pass sets every pixel off the border to the mean of its 3 x 3
// neighbourhood as it was before the pass. Only the rows round the one
// being set are kept as they were, so a large picture needs no second copy.
void smoothPicture(std::vector<double>& grey, int pw, int ph, std::int64_t passes) {
    if (pw < 3 || ph < 3) return;
    const std::size_t w = std::size_t(pw);
    std::vector<double> above(w), here(w), below(w);
    for (std::int64_t pass = 0; pass < passes; ++pass) {
        std::copy_n(&grey[0], w, above.begin());
        std::copy_n(&grey[w], w, here.begin());
        for (int j = 1; j + 1 < ph; ++j) {
            std::copy_n(&grey[std::size_t(j + 1) * w], w, below.begin());
            double* row = &grey[std::size_t(j) * w];
            for (std::size_t i = 1; i + 1 < w; ++i)
                row[i] = (above[i - 1] + above[i] + above[i + 1] + here[i - 1] + here[i] + here[i + 1] +
                          below[i - 1] + below[i] + below[i + 1]) /
                         9;
            std::swap(above, here);
            std::swap(here, below);
        }
    }
}

// The front surface seen from the picture: per cell of the rectangle (about
// one resolution square), the furthest reach toward the viewer of the
// vertices under it. Only cells that hold a vertex are stored, so a fine
// grid over a large picture costs no more than the mesh does.
class FrontMap {
public:
    FrontMap(std::int64_t nx, std::int64_t ny) : nx_(nx), ny_(ny) {}

    void cellOf(double u, double v, std::int64_t& i, std::int64_t& j) const {
        i = std::min(nx_ - 1, std::int64_t(std::floor(u * double(nx_))));
        j = std::min(ny_ - 1, std::int64_t(std::floor(v * double(ny_))));
    }
    void raise(std::int64_t i, std::int64_t j, double reach) {
        double* value = cells_.tryEmplace(key(i, j), kEmpty).first;
        *value = std::max(*value, reach);
    }
    // The largest reach in the 3 x 3 cells round (i, j).
    double around(std::int64_t i, std::int64_t j) const {
        double best = kEmpty;
        for (std::int64_t b = std::max<std::int64_t>(j - 1, 0); b <= std::min(j + 1, ny_ - 1); ++b)
            for (std::int64_t a = std::max<std::int64_t>(i - 1, 0); a <= std::min(i + 1, nx_ - 1); ++a)
                if (const double* value = cells_.find(key(a, b))) best = std::max(best, *value);
        return best;
    }
    bool empty() const { return cells_.empty(); }

private:
    static std::uint64_t key(std::int64_t i, std::int64_t j) {
        return (std::uint64_t(std::uint32_t(j)) << 32) | std::uint64_t(std::uint32_t(i));
    }
    std::int64_t nx_, ny_;
    FlatMap<std::uint64_t, double, U64Hash> cells_;
};

}  // namespace

json runEmboss(ImageRun& run) {
    const json& args = run.args;
    Model& model = run.model;

    // --- arguments ---
    const std::string idMessage = "missing 'id' (the solid to emboss)";
    if (!given(args, "id") || !args["id"].is_string()) throw CommandError(idMessage);
    const std::string id = args["id"].get<std::string>();
    const ModelObject* object = model.component(id);
    if (!object || !object->geometry) throw CommandError(idMessage);
    PictureRGB picture = readPicture(picturePath(args, false));

    PictureFrame frame;
    if (given(args, "direction")) {
        const Vector3 d = vec(cmd::P(args["direction"], "direction"));
        const double length = std::sqrt(dot(d, d));
        if (!(length > 1e-12)) throw CommandError("'direction' has no length");
        frame.d = d * (1.0 / length);
    }
    if (given(args, "at")) frame.at = vec(cmd::P(args["at"], "at"));
    frame.width = cmd::numReq(args, "width");
    frame.height = cmd::num(args, "height", frame.width * double(picture.height) / double(picture.width));
    const double depth = cmd::numReq(args, "depth");
    if (!(frame.width > 0) || !(frame.height > 0) || !(std::fabs(depth) >= 1e-6))
        throw CommandError("'width' must be above 0 and 'depth' not 0");
    // Past this a moved vertex would leave the coordinates a point may hold.
    if (!(std::fabs(depth) <= cmd::kMaxCoordinate))
        throw CommandError("'depth' must be at most 1000000 mm either way");
    const double resolution = resolutionOf(args, std::clamp(std::fabs(depth) / 2, 0.03, 0.12));
    const double nxCells = std::max(1.0, std::ceil(frame.width / resolution));
    const double nyCells = std::max(1.0, std::ceil(frame.height / resolution));
    if (!(nxCells * nyCells <= kMaxCells))
        throw CommandError(run.name + ": too many cells at this resolution (raise 'resolution' or narrow the picture)");
    const double maxAngle = cmd::num(args, "max_angle", 75);
    const bool invert = cmd::flag(args, "invert", false);
    const bool through = cmd::flag(args, "through", false);
    const bool keep = cmd::flag(args, "keep", false);

    Vector3 x = std::fabs(frame.d.z) < 0.9 ? cross(Vector3{0, 0, 1}, frame.d) : Vector3{1, 0, 0};
    if (given(args, "x")) x = vec(cmd::P(args["x"], "x"));
    const double givenLength = std::sqrt(dot(x, x));
    x = x - frame.d * dot(x, frame.d);
    const double across = std::sqrt(dot(x, x));
    if (!(across > 1e-12) || !(across > 1e-9 * givenLength))
        throw CommandError("'x' must not run along 'direction'");
    frame.x = x * (1.0 / across);
    frame.y = cross(frame.d, frame.x);

    // --- the picture's grey levels, smoothed ---
    frame.pw = picture.width;
    frame.ph = picture.height;
    frame.grey = cellsOf(picture.rgb, picture.width, Crop{0, 0, picture.width, picture.height}, 1, frame.width,
                         frame.height)
                     .h;
    picture = PictureRGB();
    if (invert)
        for (double& g : frame.grey) g = 1 - g;
    smoothPicture(frame.grey, frame.pw, frame.ph, 2 * smoothSteps(args, 2));

    // --- the solid's surface, closed and facing out ---
    Mesh mesh = closedSurfaceOf(model, id, "emboss");

    // --- detail under the picture, normals pointing out ---
    const DetailTest wantsDetail = [&frame](const Point3& a, const Point3& b, const Point3& c) {
        return frame.covers(vec(a), vec(b), vec(c));
    };
    refineMesh(mesh, resolution, wantsDetail, run.name, "narrow the picture");
    mesh.computeSmoothNormals();

    const std::string noFace = "emboss: no face of " + id +
                               " lies under the picture facing 'direction' (move 'at', or turn 'direction' toward "
                               "the faces)";
    const std::size_t vertices = mesh.vertexCount();
    const auto position = [&mesh](std::size_t v) {
        return Vector3{double(mesh.positions[3 * v]), double(mesh.positions[3 * v + 1]),
                       double(mesh.positions[3 * v + 2])};
    };

    // --- the front surface: how far toward the viewer the solid reaches
    // under each cell ---
    FrontMap front{std::int64_t(nxCells), std::int64_t(nyCells)};
    for (std::size_t v = 0; v < vertices; ++v) {
        const Vector3 p = position(v);
        double u = 0, w = 0;
        frame.uv(p, u, w);
        if (!PictureFrame::under(u, w)) continue;
        std::int64_t i = 0, j = 0;
        front.cellOf(u, w, i, j);
        front.raise(i, j, dot(p - frame.at, frame.d));
    }
    if (front.empty()) throw CommandError(noFace);

    // --- press the picture in ---
    const double band = std::max(3 * resolution, 0.25);
    const double c = std::cos(maxAngle * kPi / 180);
    const double span = std::max(1 - c, 1e-6);
    std::size_t moved = 0;
    for (std::size_t v = 0; v < vertices; ++v) {
        Vector3 n{double(mesh.normals[3 * v]), double(mesh.normals[3 * v + 1]), double(mesh.normals[3 * v + 2])};
        const double nl = std::sqrt(dot(n, n));
        if (!(nl > 0) || !std::isfinite(nl)) continue;
        n = n * (1.0 / nl);
        const double facing = dot(n, frame.d);
        if (facing < c) continue;
        const Vector3 p = position(v);
        if (!through) {
            double u = 0, w = 0;
            frame.uv(p, u, w);
            if (!PictureFrame::under(u, w)) continue;
            std::int64_t i = 0, j = 0;
            front.cellOf(u, w, i, j);
            if (dot(p - frame.at, frame.d) < front.around(i, j) - band) continue;
        }
        double value = 0;
        if (!frame.sample(p, value) || !(value > 0)) continue;
        const double ramp = std::clamp(3 * (facing - c) / span, 0.0, 1.0);
        const Vector3 q = p + n * (depth * value * ramp);
        mesh.positions[3 * v] = float(q.x);
        mesh.positions[3 * v + 1] = float(q.y);
        mesh.positions[3 * v + 2] = float(q.z);
        ++moved;
    }
    if (moved == 0) throw CommandError(noFace);

    json result = json::object();
    result["moved_vertices"] = moved;
    result["resolution"] = resolution;
    const std::string& ownName = object->attributes.name;
    const std::string defaultName = (ownName.empty() ? std::string("Piece") : ownName) + " embossed";
    return addMeshResult(run, std::make_unique<MeshRecord>(toMeshRecord(mesh)), defaultName, std::move(result),
                         keep ? "" : id);
}

}  // namespace gw::imaging
