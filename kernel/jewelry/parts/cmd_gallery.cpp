// gallery: a flat plate under the piece, following its outline from above
// and pierced with a honeycomb or round holes, united with the piece.
#include <cmath>
#include <numbers>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/part_join.h"
#include "kernel/jewelry/parts/part_commands.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/regions/region.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/shaping.h"

namespace gw::jewelry {

using nlohmann::json;

namespace {

constexpr double kThickestPlate = 5;  // mm

// The region the mesh covers seen from above, and its lowest z.
Region outlineFromAbove(const Mesh& mesh, double& lowest) {
    Loops2 triangles;
    lowest = 1e300;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        Point3 p[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = mesh.vertex(mesh.indices[t + std::size_t(k)]);
            lowest = std::min(lowest, p[k].z);
        }
        const double area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
        if (std::fabs(area) < 1e-10) continue;
        if (area < 0) std::swap(p[1], p[2]);
        triangles.push_back({Point2(p[0].x, p[0].y), Point2(p[1].x, p[1].y), Point2(p[2].x, p[2].y)});
    }
    Region region = regionFromPaths(triangles, false);
    region = offsetRegion(offsetRegion(region, 0.01, "round"), -0.01, "round");
    return simplifyRegion(region, 0.01);
}

Region cellAt(double x, double y, double cell, double rib, bool honeycomb) {
    Loop2 loop;
    if (honeycomb) {
        const double radius = (cell - rib) / std::sqrt(3.0);
        for (int k = 0; k < 6; ++k) {
            const double a = (30 + 60 * k) * std::numbers::pi / 180;
            loop.emplace_back(x + radius * std::cos(a), y + radius * std::sin(a));
        }
    } else {
        const double radius = (cell - rib) / 2;
        for (int k = 0; k < 24; ++k) {
            const double a = k * 2 * std::numbers::pi / 24;
            loop.emplace_back(x + radius * std::cos(a), y + radius * std::sin(a));
        }
    }
    return regionFromPaths({loop}, false);
}

}  // namespace

json gallery(JewelryRun& run) {
    if (!run.args.is_object()) run.args = json::object();
    const json& args = run.args;
    const std::string id = args.contains("id") && args["id"].is_string() ? args["id"].get<std::string>() : std::string();
    if (id.empty()) throw cmd::CommandError("'id' (the piece) is required");
    // A gallery is a plate under the piece: checked before the piece is
    // looked at, since a plate metres thick only makes a casting of any size.
    const double thickness = cmd::sizeIn(args, "thickness", 0.8, kThickestPlate, "a gallery plate");
    const Mesh mesh = metalMeshOf(run, id);
    double lowest = 0;
    const Region outline = outlineFromAbove(mesh, lowest);
    if (outline.empty()) throw cmd::CommandError("gallery: the piece has no outline from above");

    const double margin = cmd::num(args, "margin", 1.0);
    const double cell = cmd::num(args, "cell", 2.6);
    const double rib = cmd::num(args, "rib", 0.6);
    const std::string pattern = text(args, "pattern", "honeycomb");
    if (pattern != "honeycomb" && pattern != "round") throw cmd::CommandError("'pattern' must be honeycomb or round");
    // Equal counts as not bigger, whatever the last bit of the sum.
    if (cell <= rib + 0.3 + 1e-9) throw cmd::CommandError("'cell' must be bigger than 'rib' + 0.3");
    const double z = args.contains("z") && args["z"].is_number() ? args["z"].get<double>() : lowest;

    const Region inner = offsetRegion(outline, -margin, "round");
    double minX, minY, maxX, maxY;
    outline.bounds(minX, minY, maxX, maxY);
    Loops2 cut;
    int cells = 0;
    const double rowStep = cell * std::sqrt(3.0) / 2;
    for (int j = 0;; ++j) {
        const double y = minY + j * rowStep;
        if (y > maxY + cell) break;
        for (double x = minX + (j % 2 ? cell / 2 : 0); x <= maxX + cell; x += cell) {
            const Region shape = cellAt(x, y, cell, rib, pattern == "honeycomb");
            if (!differenceRegions(shape, inner).empty()) continue;
            ++cells;
            for (const Loop2& loop : shape.paths) cut.push_back(loop);
        }
    }
    const double inset = cmd::num(args, "inset", 0.25);
    const Region plate = differenceRegions(offsetRegion(outline, -inset, "round"), regionFromPaths(cut, false));

    // Every loop goes to one planar surface, which nests them itself: each
    // island of the plate is a face of its own with its holes.
    std::vector<kernel::Shape> loops;
    for (const Loop2& loop : plate.paths) {
        if (loop.size() < 3) continue;
        std::vector<Point3> points;
        for (const Point2& p : loop) points.emplace_back(p.x, p.y, z);
        points.push_back(points.front());
        loops.push_back(kernel::fromGeometry(PolylineCurve(points)));
    }
    if (loops.empty()) throw cmd::CommandError("Gallery produced nothing");
    const kernel::Shape face = kernel::planarSurface(loops);
    const kernel::Shape solid = kernel::extrude(face, Vector3(0, 0, thickness), true, 0, false);

    const bool join = cmd::flag(args, "join", true);
    const std::vector<std::string> ids = joinPartToPiece(run, solid, id, join, "Gallery", nullptr, {});
    json result{{"command", run.name},
                {"id", ids.empty() ? std::string() : ids.front()},
                {"ids", ids},
                {"cells", cells},
                {"z", z},
                {"thickness", thickness}};
    return run.model.commit(result);
}

}  // namespace gw::jewelry
