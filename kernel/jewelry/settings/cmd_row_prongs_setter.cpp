// row_prongs, setter style: the row cut into flat stretches, each laid flat
// with the metal under it rasterised into a room grid, its beads placed
// as a setter places them on lettering, lifted back onto the stones and
// nudged until they bite.
#include <algorithm>
#include <cmath>
#include <string>

#include "kernel/jewelry/settings/cmd_row_prongs.h"
#include "kernel/jewelry/settings/row_beads.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/stones/row_prongs.h"

namespace gw::jewelry {

using cmd::CommandError;

namespace {

constexpr double kCell = 0.02;
// Cosines of 12 and 40 degrees, compared directly with dot products of unit axes: a larger product
// means a smaller angle.
constexpr double kCos12 = 0.9781476007;
constexpr double kCos40 = 0.7660444431;
// 0.02 mm cells over 80 mm square: past this a grid would take hundreds
// of megabytes.
constexpr double kMaxCells = 16e6;

Vector3 across(const Vector3& v, const Vector3& z) { return v - z * dot(v, z); }

// A right-handed frame of unit vectors. The inverse of at and height is O + X * x + Y * y + Z *
// height, which is how flat prongs are lifted back into space.
struct Flat {
    Point3 O;
    Vector3 X, Y, Z;
    Point2 at(const Point3& p) const { return {dot(p - O, X), dot(p - O, Y)}; }
    double height(const Point3& p) const { return dot(p - O, Z); }
};

Flat flatFrame(const Vector3& z, const Point3& origin) {
    Flat f;
    f.Z = z;
    // The cross product vanishes when both vectors are parallel, so a z near the world's Z is
    // crossed with the world's X instead. z must be a unit vector for the 0.9 test and for Y to
    // have length one.
    f.X = std::abs(z.z) < 0.9 ? cross(z, Vector3(0, 0, 1)) : cross(z, Vector3(1, 0, 0));
    f.X.unitize();
    f.Y = cross(f.Z, f.X);
    f.O = origin;
    return f;
}

}  // namespace

void setterStage(RowProngJob& job) {
    RowBeads& rb = job.beads;
    const int n = job.count();
    std::vector<double> widths;
    for (int i = 0; i < n; ++i) widths.push_back(job.stone(i).width);
    std::sort(widths.begin(), widths.end());
    // One bead size serves the whole row, taken from the median so that a single large or small
    // stone does not set it. An even count takes the upper middle: 1.0, 1.2, 1.5 and 2.0 give 1.5.
    // The row must have at least one stone.
    const double median = widths[widths.size() / 2];
    const double D = job.beadSize(median);
    const double H = job.look.height > 0 ? job.look.height : median * job.look.heightRatio;
    RowRules rules;
    rules.gap = 0.05;
    rules.rim = 0.05;
    // A bead centred in a gap of D - 0.24 bites 0.12 into each stone. D 0.5 gives 0.26, while D
    // 0.35 would give 0.11 and is raised to 0.15.
    rules.shareGap = std::max(D - 0.24, 0.15);
    rules.bite = 0.11;
    // At least 0.17, yet the cap has the last word. A look's bite of 0.14 gives 0.17, one of 0.2
    // gives 0.22.
    rules.maxBite = std::min(std::max(job.look.bite + 0.02, 0.17), job.cap);
    rules.clearance = job.clearance;
    rules.edge = 0.02;
    rules.maxOpen = 125;
    rules.step = 0.02;
    rules.fillMin = 0.6;

    const std::vector<Stone> modelStones = job.run.allStones();
    const Projector* metal = rb.metal;

    // The stretches.
    Vector3 sum(0, 0, 0);
    for (int i = 0; i < n; ++i) sum += job.axis(i);
    sum.unitize();
    bool flat = true;
    // Each axis is compared with the average, not with its neighbour. One stone more than 12
    // degrees off turns every stone into a stretch of its own, so a slow bend along a long row is
    // caught too.
    for (int i = 0; i < n && flat; ++i) flat = dot(job.axis(i), sum) >= kCos12;
    std::vector<std::vector<int>> stretches;
    if (flat) {
        stretches.emplace_back();
        for (int i = 0; i < n; ++i) stretches.back().push_back(i);
    } else {
        for (int i = 0; i < n; ++i) stretches.push_back({i});
    }
    job.stretches = static_cast<int>(stretches.size());

    // Beads placed by earlier stretches: position and size.
    std::vector<Point3> placedEarlier;
    // Indexed by place in the row, but measured along the current stretch's Z. The entries of all
    // members are rewritten for each stretch before they are read.
    std::vector<double> surfaceHeight(n, 0);

    for (const std::vector<int>& own : stretches) {
        std::vector<int> members = own;
        // A lone stone brings its neighbours along so that the placer sees the gaps on both sides.
        // In a closed row of two, both sides name the same stone, hence the removal of duplicates.
        if (own.size() == 1 && n >= 2) {
            const int i = own.front();
            if (i > 0) members.push_back(i - 1);
            else if (job.closed) members.push_back(n - 1);
            if (i + 1 < n) members.push_back(i + 1);
            else if (job.closed) members.push_back(0);
            std::sort(members.begin(), members.end());
            members.erase(std::unique(members.begin(), members.end()), members.end());
        }
        Vector3 z(0, 0, 0);
        for (int i : own) z += job.axis(i);
        if (!z.unitize()) continue;
        const Flat F = flatFrame(z, job.origin(own.front()));

        std::vector<Circle2> circles;
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300, R = 0;
        for (int i : members) {
            const Point2 p = F.at(job.origin(i));
            // circles[k] belongs to members[k]; the lookups below rely on the two lists keeping
            // the same order.
            circles.push_back({p.x, p.y, job.stone(i).width / 2});
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
            R = std::max(R, job.stone(i).width / 2);
            surfaceHeight[i] = F.height(requirePlaceSurface(job.run, job.on, job.origin(i)).point);
        }
        const double baseHeight = F.height(requirePlaceSurface(job.run, job.on, job.origin(own.front())).point);

        // Fixed prongs: standing beads upright and level with the stretch,
        // then this command's beads of earlier stretches.
        std::vector<Circle2> fixed;
        for (const StandingBead& b : job.standing)
            if (std::abs(dot(b.axis, F.Z)) >= kCos40 && std::abs(F.height(b.at) - baseHeight) <= 0.6) {
                const Point2 p = F.at(b.at);
                fixed.push_back({p.x, p.y, b.diameter / 2});
            }
        // These beads were all placed with size D, so the position alone is stored.
        for (const Point3& at : placedEarlier)
            if (std::abs(F.height(at) - baseHeight) < 0.6) {
                const Point2 p = F.at(at);
                fixed.push_back({p.x, p.y, D / 2});
            }

        // The room grid, bounded before it is made.
        const double m = D + R + 0.3;
        const double spanX = maxX - minX + 2 * m, spanY = maxY - minY + 2 * m;
        const double cols = std::ceil(spanX / kCell) + 1, rows = std::ceil(spanY / kCell) + 1;
        // The count is still in doubles here, so a huge span cannot overflow the integers below.
        // The negated test also refuses a count that is not a number.
        if (!(cols * rows <= kMaxCells))
            throw CommandError("row_prongs: the metal round a stretch of the row spans " + fmt2(spanX) + " x " +
                               fmt2(spanY) + " mm, too much for its 0.02 mm room grid (at most 80.00 x 80.00 mm); " +
                               "set the row in shorter pieces");
        RoomGrid grid;
        grid.originX = minX - m;
        grid.originY = minY - m;
        grid.cell = kCell;
        grid.cols = static_cast<int32_t>(cols);
        grid.rows = static_cast<int32_t>(rows);
        // Zero means no metal and 1e12 means metal, the starting values the distance transform
        // needs to measure from the bare cells.
        std::vector<double> f(static_cast<std::size_t>(grid.cols) * grid.rows, 0.0);
        if (metal && !metal->empty()) {
            const Mesh& mesh = metal->mesh;
            for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
                const Point3 a3 = mesh.vertex(mesh.indices[3 * t]), b3 = mesh.vertex(mesh.indices[3 * t + 1]),
                             c3 = mesh.vertex(mesh.indices[3 * t + 2]);
                const Point2 a = F.at(a3), b = F.at(b3), c = F.at(c3);
                const double lx = std::min({a.x, b.x, c.x}), hx = std::max({a.x, b.x, c.x});
                const double ly = std::min({a.y, b.y, c.y}), hy = std::max({a.y, b.y, c.y});
                if (hx < grid.originX || hy < grid.originY || lx > grid.originX + (grid.cols - 1) * kCell ||
                    ly > grid.originY + (grid.rows - 1) * kCell)
                    continue;
                Vector3 normal = cross(b3 - a3, c3 - a3);
                // Keeps faces that look up within about 53 degrees of Z, so the walls and the
                // underside of the piece do not count as room for beads.
                if (!normal.unitize() || dot(normal, F.Z) < 0.6) continue;
                const Point3 centroid = a3 + ((b3 - a3) + (c3 - a3)) / 3.0;
                const Point2 cp = F.at(centroid);
                std::size_t nearest = 0;
                double nearestDistance = 1e300;
                for (std::size_t k = 0; k < members.size(); ++k) {
                    const double d = std::hypot(circles[k].x - cp.x, circles[k].y - cp.y);
                    if (d < nearestDistance) nearestDistance = d, nearest = k;
                }
                // Metal on another level is left out. The tolerance grows with the distance from
                // the nearest stone to allow for a curved surface: 0.12 at its centre, 0.62 at 2
                // mm.
                if (std::abs(F.height(centroid) - surfaceHeight[members[nearest]]) > 0.12 + 0.25 * nearestDistance)
                    continue;
                const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
                if (!(std::abs(area) > 1e-12)) continue;
                const int i0 = std::max(0, static_cast<int>(std::ceil((lx - grid.originX) / kCell)));
                const int i1 = std::min(grid.cols - 1, static_cast<int>(std::floor((hx - grid.originX) / kCell)));
                const int j0 = std::max(0, static_cast<int>(std::ceil((ly - grid.originY) / kCell)));
                const int j1 = std::min(grid.rows - 1, static_cast<int>(std::floor((hy - grid.originY) / kCell)));
                for (int j = j0; j <= j1; ++j)
                    for (int i = i0; i <= i1; ++i) {
                        const double px = grid.originX + i * kCell, py = grid.originY + j * kCell;
                        // Weights of the cell in the triangle. The area keeps its sign, so either
                        // winding gives positive weights inside, and the small negative tolerance
                        // keeps cells on an edge shared by two triangles from being missed by
                        // both.
                        const double w1 = ((b.x - px) * (c.y - py) - (c.x - px) * (b.y - py)) / area;
                        const double w2 = ((c.x - px) * (a.y - py) - (a.x - px) * (c.y - py)) / area;
                        const double w3 = 1 - w1 - w2;
                        if (w1 >= -1e-9 && w2 >= -1e-9 && w3 >= -1e-9)
                            f[static_cast<std::size_t>(j) * grid.cols + i] = 1e12;
                    }
            }
        }
        // Distances to the nearest cell without metal, rows then columns.
        {
            std::vector<double> line;
            // Squared distances add up by axis, so a pass over the rows followed by one over their
            // results by column gives the true distance in the plane.
            for (int j = 0; j < grid.rows; ++j) {
                line.assign(f.begin() + static_cast<std::ptrdiff_t>(j) * grid.cols,
                            f.begin() + static_cast<std::ptrdiff_t>(j + 1) * grid.cols);
                distanceTransform1D(line);
                std::copy(line.begin(), line.end(), f.begin() + static_cast<std::ptrdiff_t>(j) * grid.cols);
            }
            line.resize(grid.rows);
            for (int i = 0; i < grid.cols; ++i) {
                for (int j = 0; j < grid.rows; ++j) line[j] = f[static_cast<std::size_t>(j) * grid.cols + i];
                distanceTransform1D(line);
                for (int j = 0; j < grid.rows; ++j) f[static_cast<std::size_t>(j) * grid.cols + i] = line[j];
            }
        }
        grid.values.resize(f.size());
        // The transform leaves squared distances in cells. Half a cell is taken off because the
        // metal's edge lies between two cell centres: 25 becomes 5 cells, or 0.09 mm. Bare cells
        // get -1.
        for (std::size_t k = 0; k < f.size(); ++k)
            grid.values[k] = f[k] > 0 ? static_cast<float>(std::sqrt(f[k]) * kCell - 0.01) : -1.0f;
        // Stones of other rows level with this one keep the beads off.
        const double firstHeight = F.height(job.origin(own.front()));
        for (const Stone& other : modelStones) {
            const Point3 c = other.frame * Point3(0, 0, 0);
            bool inRow = false;
            // The list holds every stone of the model, so the row's own stones are recognised by
            // their centres and skipped; otherwise they would push away their own prongs.
            for (int i = 0; i < n && !inRow; ++i) inRow = distance(c, job.origin(i)) < 1e-4;
            if (inRow) continue;
            const Vector3 axis = (other.frame * Vector3(0, 0, 1)).unitized();
            if (dot(axis, F.Z) < kCos40 || std::abs(F.height(c) - firstHeight) > 0.6) continue;
            const Point2 p = F.at(c);
            const double half = other.width / 2 + D + 0.1;
            if (p.x < grid.originX - half || p.y < grid.originY - half ||
                p.x > grid.originX + (grid.cols - 1) * kCell + half || p.y > grid.originY + (grid.rows - 1) * kCell + half)
                continue;
            const int i0 = std::max(0, static_cast<int>(std::floor((p.x - half - grid.originX) / kCell)));
            const int i1 = std::min(grid.cols - 1, static_cast<int>(std::ceil((p.x + half - grid.originX) / kCell)));
            const int j0 = std::max(0, static_cast<int>(std::floor((p.y - half - grid.originY) / kCell)));
            const int j1 = std::min(grid.rows - 1, static_cast<int>(std::ceil((p.y + half - grid.originY) / kCell)));
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    const double px = grid.originX + i * kCell, py = grid.originY + j * kCell;
                    if (std::abs(px - p.x) > half || std::abs(py - p.y) > half) continue;
                    float& v = grid.values[static_cast<std::size_t>(j) * grid.cols + i];
                    // The minimum can only reduce the room, so bare cells stay at -1. With width
                    // 2, maxBite 0.17 and edge 0.02, a cell 1.2 from the centre is left with at
                    // most 0.39.
                    v = std::min(v, static_cast<float>(std::hypot(px - p.x, py - p.y) - other.width / 2 +
                                                       rules.maxBite + rules.edge));
                }
        }

        // The placer's prongs, lifted onto the stones and pushed to bite.
        const std::vector<int32_t> strokeOf(circles.size(), 0);
        // Every circle carries stroke 0, so the row goes in as one group. The grid and the fixed
        // prongs must be finished before this call; the result is flat points in F.
        const std::vector<Point2> prongs = setterProngs(circles, D, grid, rules, strokeOf, fixed);
        for (const Point2& p : prongs) {
            std::vector<int> held;
            int nearest = -1;
            double nearestDistance = 1e300;
            for (std::size_t k = 0; k < members.size(); ++k) {
                const double d = std::hypot(circles[k].x - p.x, circles[k].y - p.y);
                // Bite measured in the flat, with a hair of tolerance for a prong at exactly 0.11:
                // radius 1, D 0.5 and distance 1.14 still count as held.
                if (circles[k].r + D / 2 - d >= 0.11 - 1e-6) {
                    held.push_back(members[k]);
                    if (d < nearestDistance) nearestDistance = d, nearest = members[k];
                }
            }
            // A prong nearest to a borrowed neighbour is left to that stone's own stretch, so the
            // same gap is not filled from both sides.
            if (held.empty() || std::find(own.begin(), own.end(), nearest) == own.end()) continue;
            Point3 P = F.O + F.X * p.x + F.Y * p.y + F.Z * F.height(job.origin(nearest));
            // Tilted stones bite differently in space than in the flat. Each round moves the bead
            // towards the stone with the least bite by what it lacks to 0.115; that can loosen
            // another stone, hence the repeats.
            for (int round = 0; round < 12; ++round) {
                int least = held.front();
                double leastBite = 1e300;
                for (int k : held) {
                    const double bite = job.stone(k).width / 2 + D / 2 - rb.radialDistance(k, P);
                    if (bite < leastBite) leastBite = bite, least = k;
                }
                const double deficit = 0.11 + 0.005 - leastBite;
                if (deficit <= 0) break;
                Vector3 toward = across(job.origin(least) - P, job.axis(least));
                if (!toward.unitize()) break;
                const Point3 moved = P + toward * deficit;
                // A move that would press any stone past the cap is dropped, and the bead stays at
                // the last accepted position.
                if (rb.deepestBite(moved, D) > job.cap + 1e-9) break;
                P = moved;
            }
            Vector3 direction = job.origin(held.back()) - job.origin(held.front());
            // With a single held stone, first and last are the same and the direction is zero, so
            // the frame's X is used.
            if (!direction.unitize()) direction = F.X;
            // The position is read back from the stored bead, which relies on place having
            // appended it when it returns true. The fixed list of this stretch is already built,
            // so only later stretches see it.
            if (job.place(P, held, direction, D, H)) placedEarlier.push_back(rb.beads.back().at);
        }
    }
}

}  // namespace gw::jewelry
