// The metal rails round a ring shank that hold channel-set stones or line
// the edges of a paved face: collected per stretch, merged where the rows
// meet, and swept as rectangular bars along the band.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ops/pave_band_op.h"
#include "kernel/ops/ring_shank.h"
#include "kernel/recipe/mesh_body.h"

namespace gw {

using nlohmann::json;

std::vector<BandRail> channelRails(const std::vector<BandRun>& runs, double extent, const json& channel) {
    const double wall = jnum(channel, "wall", 0.5), lip = jnum(channel, "lip", 0.12);
    // The inner face of a rail lies at extent / 2 - lip from the run's centre, so it laps the
    // run's edge by lip. With extent 2, wall 0.5 and lip 0.12, a is 1.13 and the upper rail spans
    // 0.88 to 1.38.
    const double a = extent / 2 - lip + wall / 2;
    std::vector<BandRail> rails;
    for (const BandRun& run : runs) {
        rails.push_back({run.side, run.offset - a - wall / 2, run.offset - a + wall / 2, run.angles, run.closed});
        rails.push_back({run.side, run.offset + a - wall / 2, run.offset + a + wall / 2, run.angles, run.closed});
    }
    std::stable_sort(rails.begin(), rails.end(), [](const BandRail& p, const BandRail& q) {
        return p.side != q.side ? p.side < q.side : p.lo < q.lo;
    });
    std::vector<BandRail> merged;
    for (BandRail& rail : rails) {
        if (!merged.empty()) {
            BandRail& last = merged.back();
            // Runs at offsets 0 and 2.2 with that extent give facing rails 0.88..1.38 and
            // 0.82..1.32, which become one rail 0.82..1.38. The joined rail keeps the angles and
            // closed flag of the first.
            if (last.side == rail.side && last.angles.size() == rail.angles.size() && rail.lo <= last.hi + 0.15) {
                last.hi = std::max(last.hi, rail.hi);
                continue;
            }
        }
        merged.push_back(std::move(rail));
    }
    const auto outer = channel.is_object() ? channel.find("outer") : channel.end();
    // Only an explicit false drops the outer rails; a missing or non-boolean value keeps them.
    if (channel.is_object() && outer != channel.end() && outer->is_boolean() && !outer->get<bool>()) {
        std::vector<BandRail> inner;
        // A rail stays only between two neighbours of its own side, so a side with one or two
        // rails loses them all.
        for (std::size_t i = 0; i < merged.size(); ++i)
            if (i > 0 && i + 1 < merged.size() && merged[i - 1].side == merged[i].side &&
                merged[i + 1].side == merged[i].side)
                inner.push_back(merged[i]);
        merged = std::move(inner);
    }
    return merged;
}

void addBandRails(BuildCtx& ctx, const Shank& shank, int part, const std::vector<BandRail>& rails, bool sideFaces,
                  double height) {
    if (rails.empty()) return;
    const std::string id = ctx.currentOp;
    const ShankSampler& sm = shank.sampler;
    int made = 0;
    for (const BandRail& rail : rails) {
        const double w = rail.hi - rail.lo;
        // Depth and height grow by 0 to 0.018 with the body count, so rails made one after another
        // do not share top and bottom levels.
        const double jitter = static_cast<double>(ctx.bodies.size() % 7) * 0.003;
        struct Frame {
            Point3 p;
            Vector3 n, a;
        };
        std::vector<Frame> frames;
        for (std::size_t i = 0; i < rail.angles.size(); i += 4) {
            const double t = rail.angles[i];
            // The band's own range across the face, which center_top moves
            // off y = 0 towards the top.
            double lo = 0, hi = 0;
            sm.bandRange(t, lo, hi);
            if (sideFaces) {
                const double r0 = shank.innerRadius + 0.3, r1 = sm.outerRadius(t) - 0.35;
                // Ends beyond 1e8 in size mean flush with the outer or inner limit. Both ends must
                // be shifted together, as w is their difference: 1e9 to 1e9 + 0.5 is a 0.5 wide
                // rail. Other rails are measured from the middle radius.
                const double c = rail.hi > 1e8 ? r1 - w / 2 : rail.lo < -1e8 ? r0 + w / 2 : (rail.lo + rail.hi) / 2 + (r0 + r1) / 2;
                frames.push_back({Point3{c * std::sin(t), rail.side > 0 ? hi : lo, c * std::cos(t)},
                                  Vector3{0, rail.side, 0}, Vector3{std::sin(t), 0, std::cos(t)}});
            } else {
                const double mid = (lo + hi) / 2;
                const double u = rail.hi > 1e8 ? hi - w / 2 : rail.lo < -1e8 ? lo + w / 2 : mid + (rail.lo + rail.hi) / 2;
                Point3 p;
                Vector3 n, tangent;
                if (!sm.outer(t, u, p, n, tangent)) continue;
                Vector3 a = cross(n, tangent).unitized();
                // Keeps the width direction towards +y in all frames, or the bar would twist
                // between two of them.
                if (a.y < 0) a = -a;
                frames.push_back({p, n, a});
            }
        }
        // Every fourth angle is sampled, so fewer than five angles give no span to sweep.
        if (frames.size() < 2) continue;
        Mesh mesh;
        const double corners[4][2] = {{-w / 2, -0.4 - jitter}, {w / 2, -0.4 - jitter}, {w / 2, height + jitter},
                                      {-w / 2, height + jitter}};
        for (const Frame& f : frames)
            for (const auto& corner : corners) mesh.addVertex(f.p + f.a * corner[0] + f.n * corner[1]);
        const std::size_t n = frames.size();
        // A closed rail has one more span, whose far end wraps to frame 0 and makes caps needless.
        const std::size_t spans = rail.closed ? n : n - 1;
        for (std::size_t i = 0; i < spans; ++i) {
            const auto i0 = static_cast<std::uint32_t>(4 * i), i1 = static_cast<std::uint32_t>(4 * ((i + 1) % n));
            for (std::uint32_t k = 0; k < 4; ++k) {
                const std::uint32_t k1 = (k + 1) % 4;
                mesh.addTri(i0 + k, i1 + k, i1 + k1);
                mesh.addTri(i0 + k, i1 + k1, i0 + k1);
            }
        }
        if (!rail.closed) {
            // The caps run against the sides: the sides use the first
            // frame's edges as 1 -> 0, 2 -> 1, ... and the last one's as
            // 0 -> 1, 1 -> 2, ..., so each cap takes them the other way.
            const auto m = static_cast<std::uint32_t>(4 * (n - 1));
            mesh.addTri(0, 1, 2);
            mesh.addTri(0, 2, 3);
            mesh.addTri(m, m + 2, m + 1);
            mesh.addTri(m, m + 3, m + 2);
        }
        // The winding depends on the direction of the angles and the frames' handedness, so the
        // sign of the volume decides it, once the caps have closed the mesh.
        if (mesh.signedVolume() < 0) mesh.flip();
        addMeshBody(ctx, id + " rail", part, std::move(mesh));
        ctx.bodies.back().overSeats = true;
        ++made;
    }
    ctx.log.push_back({{"op", id}, {"rails", made}});
}

}  // namespace gw
