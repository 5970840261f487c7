// pave, rings road: rows of stones round an axis over curved faces (a
// ball, a dome), laid on each face's mesh, held by beads chosen between
// neighbouring stones; stones no third bead can reach are taken out.
#include <cmath>
#include <numbers>

#include "kernel/base/frame.h"
#include "kernel/jewelry/pave/cmd_pave.h"
#include "kernel/jewelry/settings/ring_beads.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/surface.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Whether the face's own outward side at the stone's point runs against the
// way the layout turned the stone.
bool intoMetal(const std::vector<RingFace>& faces, const RS& rs) {
    for (const RingFace& face : faces) {
        if (face.faceIndex != rs.face) continue;
        SurfaceHit hit;
        return face.projector.closest(rs.point, hit) && dot(hit.normal, rs.normal) < 0;
    }
    return false;
}

}  // namespace

void PaveCommand::ringsRoad_() {
    ringsRoad = true;
    if (!withinIds.empty()) notes.push_back("rings: 'within' curves are not used; give the faces to set");
    Vector3 ringAxis{0, 0, 1};
    if (args.contains("axis")) ringAxis = vec(args, "axis", {0, 0, 1});
    else if (facing == "vector") ringAxis = facingVector;
    ringAxis.unitize();

    std::vector<RingFace> ringFaces;
    double total = 0;
    for (const FacePave::FaceJob& job : jobs) {
        const BrepFace& face = brep->faces[job.faceIndex];
        if (!face.renderMesh) continue;
        const Mesh mesh = Mesh::fromRecord(*face.renderMesh);
        Point3 at;
        if (args.contains("center")) at = centre;
        else if (!faceIsSphere(job.faceIndex, &at)) at = mesh.bbox().center();
        std::vector<std::pair<Point3, Point3>> edges;
        for (int loop : face.loops)
            for (int t : brep->loops[loop].trims) {
                const BrepTrim& trim = brep->trims[t];
                if (trim.type == TrimType::Seam || trim.type == TrimType::Singular || trim.edge < 0) continue;
                const BrepEdge& edge = brep->edges[trim.edge];
                if (edge.curve3d < 0 || !brep->curves3d[edge.curve3d]) continue;
                const Curve& curve = *brep->curves3d[edge.curve3d];
                Point3 previous = curve.pointAt(edge.domain.parameterAt(0));
                for (int k = 1; k <= 64; ++k) {
                    const Point3 next = curve.pointAt(edge.domain.parameterAt(k / 64.0));
                    edges.emplace_back(previous, next);
                    previous = next;
                }
            }
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            auto vertex = [&](std::size_t k) {
                const std::uint32_t i = mesh.indices[t + k];
                return Point3(mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]);
            };
            total += cross(vertex(1) - vertex(0), vertex(2) - vertex(0)).length() / 2;
        }
        RingFace ring;
        ring.build(job.faceIndex, mesh, at, std::move(edges));
        ringFaces.push_back(std::move(ring));
    }
    RingLayout layoutOf;
    layoutOf.faces = &ringFaces;
    layoutOf.gap = fp.params.gap;
    layoutOf.margin = fp.params.margin;
    layoutOf.setAxis(ringAxis);
    std::vector<RS> laid;
    if (!sizeGiven) {
        double lo = 0.9, hi = 1.7;
        if (args.contains("size_range") && args["size_range"].is_array() && args["size_range"].size() == 2 &&
            args["size_range"][0].is_number() && args["size_range"][1].is_number()) {
            lo = args["size_range"][0].get<double>();
            hi = args["size_range"][1].get<double>();
        }
        size = chooseRingSize(layoutOf, lo, hi, total, candidates, &laid);
        if (size <= 0)
            throw CommandError("no stone size between " + fmt2(lo) + " and " + fmt2(hi) + " mm fits these faces");
    } else {
        laid = layoutOf.ringLayout(size);
    }
    fp.params.size = size;
    jobsArea = total;

    std::vector<RS> kept;
    // Spots of the layout where a stone already stands, with their stones.
    std::vector<RS> setBefore;
    std::vector<Stone> setBeforeStones;
    for (const RS& rs : laid) {
        const Vector3 n = turned(rs.normal);
        const double d = 2 * rs.radius;
        const Stone stone =
            makeStone("round", 1, d, frameXform(rs.point - n * (fp.girdleDepth * d), n, n.perpendicular()), "pave");
        if (FacePave::nearBail(onBail, bails, rs.point)) continue;
        // The layout turns each stone away from its face's centre. A face
        // that wraps round the axis on both sides of it (a band, its
        // outside and the finger side in one face) has that turn point into
        // the metal on its far side: such a stone would stand in the metal,
        // facing out through it.
        if (intoMetal(ringFaces, rs)) continue;
        if (!facing.empty()) {
            if (dot(n, facingAt(rs.point)) < cosMaxAngle) continue;
        }
        if (clashesAny(run, stone, stones)) {
            ++droppedForOverlap;
            setBefore.push_back(rs);
            setBeforeStones.push_back(stone);
            continue;
        }
        stones.push_back(stone);
        stoneFace.push_back(rs.face);
        stonePoints.push_back(rs.point);
        kept.push_back(rs);
        if (seatsOn) seats.push_back(fp.seatFor(stone, rs.point, n));
    }

    auto beadsFor = [&](const std::vector<RS>& ring, const std::vector<Stone>& ringStones) {
        RingBeads rb;
        rb.rules = prongLook(prongs, fp.params.gap, -fp.girdleDepth, minSize);
        rb.ring = ring;
        rb.stones = ringStones;
        rb.faces = &ringFaces;
        rb.facingSet = run.towardGiven;
        rb.facingDirection = run.toward;
        return rb.run(prongs);
    };
    // Where stones of the layout already stand (the faces paved before), a
    // new stone is kept only where the whole layout could hold it: the
    // stones round it take the room its beads would need, as they did when
    // the faces were paved, so a rerun adds no stone the first run took out.
    if (beadsOn && !kept.empty() && !setBefore.empty()) {
        std::vector<RS> whole = kept;
        whole.insert(whole.end(), setBefore.begin(), setBefore.end());
        std::vector<Stone> wholeStones = stones;
        wholeStones.insert(wholeStones.end(), setBeforeStones.begin(), setBeforeStones.end());
        const RingBeads::Result trial = beadsFor(whole, wholeStones);
        std::vector<bool> holdable(kept.size(), false);
        for (const int i : trial.kept)
            if (i >= 0 && i < static_cast<int>(kept.size())) holdable[std::size_t(i)] = true;
        keepMarked(kept, holdable);
        const std::size_t left = keepStonesFrom(0, holdable);
        if (left > 0) {
            notes.push_back("rings: " + std::to_string(left) +
                            " stones left out: the stones already set leave no room to hold them");
        }
    }

    if (beadsOn && !kept.empty()) {
        RingBeads::Result result = beadsFor(kept, stones);
        std::vector<Stone> keptStones;
        std::vector<int> keptFaces;
        std::vector<Point3> keptPoints;
        std::vector<FacePave::Seat> keptSeats;
        for (std::size_t k = 0; k < result.kept.size(); ++k) {
            const int i = result.kept[k];
            keptStones.push_back(stones[i]);
            keptFaces.push_back(stoneFace[i]);
            keptPoints.push_back(stonePoints[i]);
            if (seatsOn) keptSeats.push_back(seats[i]);
            ++gripCounts[k < result.grips.size() ? result.grips[k] : 0];
        }
        stones = std::move(keptStones);
        stoneFace = std::move(keptFaces);
        stonePoints = std::move(keptPoints);
        seats = std::move(keptSeats);
        for (json& r : result.repairs) repairs.push_back(std::move(r));
        beads = std::move(result.beads);
    }
    char axisText[120];
    std::snprintf(axisText, sizeof axisText, "rings: rows round the axis [%.2f, %.2f, %.2f]", ringAxis.x, ringAxis.y,
                  ringAxis.z);
    notes.push_back(axisText);
    jobs.clear();
}

}  // namespace gw::jewelry
