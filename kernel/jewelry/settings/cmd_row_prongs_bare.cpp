// row_prongs on bare metal: decorative beads scattered over the patches of
// metal the row leaves bare, the largest patch first.
#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/jewelry/settings/cmd_row_prongs.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"

namespace gw::jewelry {

using cmd::CommandError;

namespace {

// Works in a flat frame square to the stones' mean axis: the metal's near-level triangles are
// rasterised onto a grid, and each metal point gets the radius of free metal round it. Row stones,
// standing beads and beads already planned are then carved out of that map, so the earlier stages
// must have filled the plan first. Each round turns the roomiest point into a bead, drops it onto
// the metal by a ray and carves it out in turn. New beads join the shared plan, which rowProngs
// afterwards makes into objects.
constexpr double kStep = 0.03;
// 0.03 mm points over 60 mm square; a bigger grid is refused before it is
// made (each placing round passes over all of it).
constexpr double kMaxPoints = 4e6;

}  // namespace

void bareMetalStage(RowProngJob& job) {
    RowBeads& rb = job.beads;
    const Projector* metal = rb.metal;
    if (!metal || metal->empty()) return;
    const Mesh& mesh = metal->mesh;

    Vector3 N(0, 0, 0);
    double widest = 0;
    for (int i = 0; i < job.count(); ++i) {
        N += job.axis(i);
        widest = std::max(widest, job.stone(i).width);
    }
    // Stone axes that cancel out, as round a full band, give no common plane, so no beads are
    // laid.
    if (!N.unitize()) return;
    // The helper axis is swapped when N lies near z, where the cross product would shrink towards
    // zero.
    Vector3 X = std::abs(N.z) < 0.9 ? cross(N, Vector3(0, 0, 1)) : cross(N, Vector3(1, 0, 0));
    X.unitize();
    const Vector3 Y = cross(N, X);
    const Point3 O = requirePlaceSurface(job.run, job.on, job.origin(0)).point;
    auto plane = [&](const Point3& p) { return std::pair<double, double>{dot(p - O, X), dot(p - O, Y)}; };

    const double bigSize = job.beadSize(widest);
    // A larger limit widens the search for room but not the beads, whose sizes still come from
    // sizeList.
    const double maxSize = cmd::num(job.run.args, "bare_max_diameter", bigSize);
    const double minSize = cmd::num(job.run.args, "bare_min_diameter", job.sizeList.back());
    const double bigHeight = job.look.height > 0 ? job.look.height : widest * job.look.heightRatio;

    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (std::size_t v = 0; v < mesh.vertexCount(); ++v) {
        const auto [x, y] = plane(mesh.vertex(v));
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    // The spare points carry the grid past the far edge: a 1 mm span gives 33 + 2 = 35 points, the
    // last at 1.02 mm.
    const double colsD = std::floor((maxX - minX) / kStep) + 2, rowsD = std::floor((maxY - minY) / kStep) + 2;
    // Tested as doubles before the casts to int, which could overflow; the negated form also
    // refuses NaN.
    if (!(colsD * rowsD <= kMaxPoints))
        throw CommandError("row_prongs: the metal under the row spans " + fmt2(maxX - minX) + " x " +
                           fmt2(maxY - minY) + " mm, too much for the 0.03 mm grid of bare-metal beads " +
                           "(at most 60.00 x 60.00 mm); leave out 'bare_metal'");
    const int cols = static_cast<int>(colsD), rows = static_cast<int>(rowsD);
    auto px = [&](int c) { return minX + kStep * c; };
    auto py = [&](int r) { return minY + kStep * r; };

    // 1. Metal flags.
    std::vector<std::uint8_t> flagged(static_cast<std::size_t>(cols) * rows, 0);
    for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
        const Point3 a3 = mesh.vertex(mesh.indices[3 * t]), b3 = mesh.vertex(mesh.indices[3 * t + 1]),
                     c3 = mesh.vertex(mesh.indices[3 * t + 2]);
        Vector3 normal = cross(b3 - a3, c3 - a3);
        // Drops slivers without a normal and faces tilted more than about 45 degrees from N,
        // undersides included.
        if (!normal.unitize() || dot(normal, N) < 0.7) continue;
        const Point3 centroid = a3 + ((b3 - a3) + (c3 - a3)) / 3.0;
        // Height is judged at the centroid alone, so a triangle counts whole or not at all.
        if (std::abs(dot(centroid - O, N)) > 0.3) continue;
        const auto [ax, ay] = plane(a3);
        const auto [bx, by] = plane(b3);
        const auto [cx, cy] = plane(c3);
        // Twice the signed area; dividing by it makes the weights positive inside for either
        // winding.
        const double area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
        if (std::abs(area) / 2 < 1e-12) continue;
        const int c0 = std::max(0, static_cast<int>(std::ceil((std::min({ax, bx, cx}) - minX) / kStep)));
        const int c1 = std::min(cols - 1, static_cast<int>(std::floor((std::max({ax, bx, cx}) - minX) / kStep)));
        const int r0 = std::max(0, static_cast<int>(std::ceil((std::min({ay, by, cy}) - minY) / kStep)));
        const int r1 = std::min(rows - 1, static_cast<int>(std::floor((std::max({ay, by, cy}) - minY) / kStep)));
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const double x = px(c), y = py(r);
                const double w1 = ((bx - x) * (cy - y) - (cx - x) * (by - y)) / area;
                const double w2 = ((cx - x) * (ay - y) - (ax - x) * (cy - y)) / area;
                const double w3 = 1 - w1 - w2;
                // The small tolerance keeps points on an edge shared by two triangles from being
                // missed by both.
                if (w1 >= -1e-9 && w2 >= -1e-9 && w3 >= -1e-9 && w1 + w2 <= 1.000000001 + 1e-12)
                    flagged[static_cast<std::size_t>(r) * cols + c] = 1;
            }
    }

    // 2. Room: the nearest point without metal within k points, nearest
    // offsets tried first.
    const int k = static_cast<int>(std::ceil((maxSize / 2 + 0.05) / kStep));
    // Half a step is taken off each distance, as the metal may end between two grid points.
    std::vector<std::pair<double, std::pair<int, int>>> offsets;
    for (int j = -k; j <= k; ++j)
        for (int i = -k; i <= k; ++i) offsets.push_back({kStep * std::hypot(i, j) - 0.015, {i, j}});
    std::stable_sort(offsets.begin(), offsets.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<double> room(flagged.size(), -1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const std::size_t cell = static_cast<std::size_t>(r) * cols + c;
            if (!flagged[cell]) continue;
            double value = k * kStep;
            for (const auto& [d, o] : offsets) {
                // Offsets are sorted, so nothing later can lower the value. Points off the grid
                // count as bare of metal.
                if (d >= value) break;
                const int cc = c + o.first, rr = r + o.second;
                if (cc < 0 || rr < 0 || cc >= cols || rr >= rows || !flagged[static_cast<std::size_t>(rr) * cols + cc]) {
                    value = d;
                    break;
                }
            }
            // Room is a radius: with the nearest gap 5 steps off, 0.15 - 0.015 - 0.02 = 0.115 mm,
            // capped at half the largest bead.
            room[cell] = std::min(maxSize / 2, value - 0.02);
        }

    // 3. Carving round what already stands.
    auto carve = [&](const Point3& at, double reach) {
        const auto [x, y] = plane(at);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                double& v = room[static_cast<std::size_t>(r) * cols + c];
                // Points at zero or below are closed and stay so; carving can only lower the rest.
                if (v > 0) v = std::min(v, std::hypot(px(c) - x, py(r) - y) - reach);
            }
    };
    for (int i = 0; i < job.count(); ++i) carve(job.origin(i), job.stone(i).width / 2 + 0.03);
    for (const StandingBead& b : job.standing) carve(b.at, b.diameter / 2 + job.clearance);
    for (const JewelryRun::Bead& b : rb.beads) carve(b.at, b.diameter / 2 + job.clearance);

    // 4. Beads, the roomiest point first.
    for (int round = 0; round < 2000; ++round) {
        std::size_t best = 0;
        for (std::size_t cell = 1; cell < room.size(); ++cell)
            if (room[cell] > room[best]) best = cell;
        // The diameter is rounded down to 0.01 mm; the 1e-6 keeps a room of 0.115 at 0.23 despite
        // floating-point error.
        const double D = std::floor(100 * 2 * room[best] + 1e-6) / 100;
        // No other point has more room than this one, so the search is over.
        if (D < minSize - 1e-9) break;
        const int r = static_cast<int>(best / cols), c = static_cast<int>(best % cols);
        const Point3 P = O + X * px(c) + Y * py(r) + N * 0.3;
        double size = 0;
        // Sizes run largest first, so the first that passes is the biggest that fits.
        for (double s : job.sizeList) {
            if (s < minSize - 1e-9 || s > std::min(D, maxSize) + 1e-9) continue;
            if (rb.beadFits(P, s, 0) && rb.deepestBite(P, s) <= -0.029999999) {
                size = s;
                break;
            }
        }
        // The ray starts 0.8 mm above the plane through O; metal level with O gives t = 0.8, and
        // 0.5 - t brings the bead back down onto it.
        const double t = size > 0 ? metal->ray(P + N * 0.5, -N, 0) : -1;
        if (size <= 0 || t < 0) {
            // Only this point is closed, so its neighbours are still tried; the failure uses up
            // one of the 2000 rounds.
            room[best] = 0;
            continue;
        }
        JewelryRun::Bead bead;
        bead.at = P + N * (0.5 - t);
        bead.axis = N;
        bead.xAxis = X;
        bead.diameter = size;
        // Keeps the proportions of the widest stone's bead: at 0.6 wide and 0.3 high, a 0.4 bead
        // is 0.2 high.
        bead.height = size * bigHeight / bigSize;
        bead.embed = job.look.embed;
        // No held stones are recorded, since the bead is placed clear of them.
        rb.beads.push_back(bead);
        carve(bead.at, size / 2 + job.clearance);
        room[best] = 0;
        ++job.bareMetalBeads;
    }
}

}  // namespace gw::jewelry
