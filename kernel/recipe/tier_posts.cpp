// Posts under a tier raised as a separate casting part: where they stand,
// their bodies, the sockets drilled for them into the tier below, and the
// clearance holes that keep stones of the lower tier off them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>

#include "kernel/recipe/solid_builders.h"
#include "kernel/recipe/tier_op.h"
#include "kernel/recipe/tier_posts.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kCell = 0.2;         // raster step of the candidate post positions
constexpr int kPostSegments = 24;     // steps round a post and its clearance circle
constexpr double kClearance = 0.1;    // stones of the lower tier keep this far off a post
constexpr double kSocketPlay = 0.03;  // a socket is this much wider than its post

// The cell centres of the mask's inside, visited row by row from the first,
// each row column by column: the order that decides ties.
template <class Visit>
void forEachCandidate(const RegionMask& mask, Visit visit) {
    for (int32_t j = 0; j < mask.rows; ++j) {
        const std::size_t row = static_cast<std::size_t>(j) * static_cast<std::size_t>(mask.cols);
        for (int32_t i = 0; i < mask.cols; ++i) {
            if (mask.cells[row + static_cast<std::size_t>(i)] == 0) continue;
            visit(Point2{mask.x0 + mask.cell * (i + 0.5), mask.y0 + mask.cell * (j + 0.5)});
        }
    }
}

// Farthest-point sampling over the raster of `inner`: the posts reach the
// ends of an island instead of bunching at its middle. Each choice is one
// pass over the raster, so nothing but the mask is held in memory however
// large the island.
void spreadOverIsland(const Region& island, double radius, std::vector<Point2>& out) {
    Region inner = offsetRegion(island, -(radius + 0.6), "round");
    if (inner.empty()) inner = offsetRegion(island, -(radius + 0.2), "round");
    if (inner.empty()) return;

    const double area = island.area();
    std::size_t wanted = 1;
    if (area >= 20) wanted = static_cast<std::size_t>(std::clamp(std::round(area / 45), 2.0, 10.0));

    RegionMask mask;
    if (!mask.build(inner, kCell)) return;  // too large to rasterise: no post here

    double sx = 0, sy = 0;
    std::size_t count = 0;
    forEachCandidate(mask, [&](Point2 p) {
        sx += p.x;
        sy += p.y;
        ++count;
    });
    if (count == 0) return;
    const Point2 mean{sx / static_cast<double>(count), sy / static_cast<double>(count)};

    std::vector<Point2> chosen;
    if (wanted == 1) {
        double best = std::numeric_limits<double>::infinity();
        Point2 pick;
        forEachCandidate(mask, [&](Point2 p) {
            const double d = distance(p, mean);
            if (d < best) best = d, pick = p;
        });
        chosen.push_back(pick);
    } else {
        double best = -1;
        Point2 pick;
        forEachCandidate(mask, [&](Point2 p) {
            const double d = distance(p, mean);
            if (d > best) best = d, pick = p;
        });
        chosen.push_back(pick);
        while (chosen.size() < wanted) {
            best = 0;
            bool found = false;
            forEachCandidate(mask, [&](Point2 p) {
                double nearest = std::numeric_limits<double>::infinity();
                for (const Point2& c : chosen) nearest = std::min(nearest, distance(p, c));
                if (nearest > best) best = nearest, pick = p, found = true;
            });
            // Every cell is taken already: a second post on the same spot
            // would only be a coincident copy.
            if (!found) break;
            chosen.push_back(pick);
        }
    }
    out.insert(out.end(), chosen.begin(), chosen.end());
}

Loop2 circleLoop(Point2 centre, double radius) {
    Loop2 loop;
    loop.reserve(kPostSegments);
    for (int k = 0; k < kPostSegments; ++k) {
        const double a = 2 * std::numbers::pi * k / kPostSegments;
        loop.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
    return loop;
}

}  // namespace

std::vector<Point2> tierPostPositions(const Region& outline, double radius, const json* given) {
    std::vector<Point2> positions;
    if (given != nullptr && given->is_array() && !given->empty()) {
        for (const json& element : *given) {
            if (!element.is_array() || element.size() != 2) continue;
            if (!element[0].is_number() || !element[1].is_number()) continue;
            const Point2 p{element[0].get<double>(), element[1].get<double>()};
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            positions.push_back(p);
        }
        return positions;
    }
    for (const Island& island : islands(outline)) {
        Region region;
        region.paths.reserve(1 + island.holes.size());
        region.paths.push_back(island.outer);
        for (const Loop2& hole : island.holes) region.paths.push_back(hole);
        spreadOverIsland(region, radius, positions);
    }
    return positions;
}

void addTierPosts(BuildCtx& ctx, const TierPosts& tier) {
    const double r = tier.diameter / 2;
    const double lowerTop = tier.lower->z1;
    const std::vector<Point2> positions = tierPostPositions(tier.outline, r, tier.given);
    if (positions.empty()) ctx.warn("no room for posts under this tier");

    // The post reaches 0.5 into the lower tier and 0.3 into the raised one;
    // its socket is a little wider and deeper so that it can be soldered.
    Profile post;
    post.points = {{0, lowerTop - 0.5}, {r, lowerTop - 0.5}, {r, tier.z0 + 0.3}, {0, tier.z0 + 0.3}};
    Profile socket;
    socket.points = {{0, lowerTop - 0.55},
                     {r + kSocketPlay, lowerTop - 0.55},
                     {r + kSocketPlay, lowerTop + 0.2},
                     {0, lowerTop + 0.2}};

    const Mesh postMesh = revolveMesh(post, kPostSegments);
    Loops2 clearance;
    clearance.reserve(positions.size());
    for (const Point2& p : positions) {
        const Xform move = Xform::translation(p.x, p.y, 0);
        MetalBody body;
        body.name = tier.id + " post";
        body.op = tier.id;
        body.part = tier.part;
        body.mesh = postMesh;
        body.mesh.transform(move);
        if (std::shared_ptr<Brep> brep = revolveBrep(post)) {
            if (brep->transform(move)) body.breps.push_back(std::move(brep));
        }
        ctx.bodies.push_back(std::move(body));

        const std::string key = ctx.addProfile("post_hole", socket);
        ctx.seats.push_back({key, move, tier.id, tier.lower->part});
        clearance.push_back(circleLoop(p, r + kClearance));
    }

    if (!clearance.empty()) {
        const Region holes = regionFromPaths(clearance, false);
        for (const char* name : {"top", "pave"}) {
            const auto face = tier.lower->faces.find(name);
            if (face != tier.lower->faces.end())
                face->second.region = differenceRegions(face->second.region, holes);
        }
    }

    ctx.partFootprints[tier.part] = {tier.outline, tier.z0};
    ctx.log.push_back({{"op", tier.id},
                       {"part", tier.part},
                       {"posts", static_cast<std::uint64_t>(positions.size())},
                       {"standoff", tier.standoff}});
}

}  // namespace gw
