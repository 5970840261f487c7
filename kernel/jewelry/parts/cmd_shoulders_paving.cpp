// Paving the shoulders' sides: straight shoulders (or the layout "field")
// hand each side to the pavé command; necked shoulders are set in rows
// round the neck, as a setter lays them.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "kernel/jewelry/parts/cmd_shoulders.h"
#include "kernel/jewelry/parts/cmd_shoulders_pave.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

// Sets pavé stones on the sides of the shoulders by one of two routes. Without a neck, or with a
// layout other than "rows", each side goes to the model's pave command as its own request and the
// replies are gathered in a list. Otherwise one ShoulderPaving object carries the job: sizes, neck
// samples and the metal mesh must be in place before a row is laid. Each row takes its points from
// ringRowAt, is split by runsOfRow, arranged by layoutRuns and, if it holds stones, kept by
// commitLayout. The kept row then steers the next one, which nests against it.
json Shoulders::pave() {
    const json& given = args["pave"];
    const bool necked = neck != nullptr;
    const std::string layout = given.is_object() ? text(given, "layout", "rows") : std::string("rows");
    if (necked && layout == "rows") return paveRows();
    return paveField();
}

// Runs the -x side first, then +x. A reply that is not ok is written into that side's entry and
// the loop carries on, so the report has an entry for both sides even when one fails.
json Shoulders::paveField() {
    const json& given = args["pave"];
    const bool necked = neck != nullptr;
    json paved = json::array();
    for (int s : {-1, 1}) {
        json request = given.is_object() ? given : json::object();
        // "layout" chooses between the shoulders' rows and field paving; it
        // is not one of the pave command's own layouts.
        request.erase("layout");
        // The request starts as a copy of the caller's options, so these three assignments replace
        // any command, id or face_points given there.
        request["command"] = "pave";
        request["id"] = pieceId;
        // The point that picks the face lies on y = 0 at the half width, 40% of the way up: with
        // bottomZ 10 and topZ 15 it sits at z = 12.
        request["face_points"] = json::array({json::array({s * halfWidth, 0, bottomZ + 0.4 * (topZ - bottomZ)})});
        // On a neck the side's own outward direction is the default facing. The 55 limit is added
        // only along with that default; a caller who gives a facing keeps full charge of the
        // angle.
        if (necked && !request.contains("facing")) {
            request["facing"] = json::array({s, 0, 0});
            if (!request.contains("max_angle")) request["max_angle"] = 55;
        }
        const json result = model.command(request);
        // The reply's shape is not taken for granted: a reply that is no object counts as failed,
        // and fields that are absent or of another type are reported as 0 or an empty text.
        const bool ok = result.is_object() && result.value("ok", false) == true;
        const auto ids = result.is_object() ? result.find("ids") : result.end();
        const auto coverage = result.is_object() ? result.find("coverage") : result.end();
        const auto error = result.is_object() ? result.find("error") : result.end();
        paved.push_back(json{{"side", s > 0 ? "+x" : "-x"},
                             {"ok", ok},
                             {"stones", ids != result.end() && ids->is_array() ? ids->size() : 0},
                             {"coverage", coverage != result.end() && coverage->is_number() ? *coverage : json(0)},
                             {"error", error != result.end() && error->is_string() ? *error : json("")}});
    }
    return paved;
}

json Shoulders::paveRows() {
    ShoulderPaving paving(*this);
    const json& given = args["pave"];
    paving.options = given.is_object() ? given : json::object();
    // The order matters: readSizes settles the top from which sampleNeck measures depths, and
    // layRows needs the sizes, the sampled lines and the metal tree together.
    paving.readSizes();
    paving.sampleNeck();
    paving.buildMetal();
    paving.layRows();
    return paving.finish();
}

// Most defaults follow from the stone size, so size and gap are read first. The range check on
// size comes before the pitch and clearance are derived from it.
void ShoulderPaving::readSizes() {
    const json& o = options;
    size = cmd::num(o, "size", 1.5);
    gap = cmd::num(o, "gap", 0.05);
    margin = cmd::num(o, "margin", 0.2);
    fillSizes.clear();
    // A given list replaces the default sizes even when it ends up empty, in which case no smaller
    // stones are tried. Entries that are not numbers, or not below the main size, are dropped.
    if (o.contains("fill_sizes") && o["fill_sizes"].is_array()) {
        for (const json& v : o["fill_sizes"])
            if (v.is_number() && v.get<double>() < size) fillSizes.push_back(v.get<double>());
    } else {
        // Size 1.5 gives fill sizes 1.3 and 1.1; size 1.0 gives only 0.8, since 0.6 falls under
        // the 0.8 minimum.
        for (double d : {0.2, 0.4})
            if (tenths(size - d) >= 0.8) fillSizes.push_back(tenths(size - d));
    }
    // Written as a negated range so that a NaN size is refused too.
    if (!(size >= 0.5 && size <= 4)) throw CommandError("pave size must be 0.5 to 4 mm");
    // Rows sit closer than stones within a row, because each row nests into the one above: size
    // 1.5 with gap 0.05 gives 0.9 * 1.55 = 1.395.
    rowPitch = cmd::num(o, "row_pitch", 0.9 * (size + gap));
    clearanceRadius = job.innerRadius + cmd::num(o, "finger_clearance", 0.4 + size / 2);
    const bool archRow = cmd::flag(o, "arch_row", true);
    fillGaps = cmd::flag(o, "fill_gaps", true);
    archOn = archRow && fillGaps;
    archSize = cmd::num(o, "arch_size", tenths(size * 0.8));
    // Room kept free beside the finger hole for the arch row: 1.2 + 0.05 + 0.1 = 1.35 for 1.5
    // stones. It is zero when the arch is off, so the limits in ringRowAt shrink back by
    // themselves.
    archRoom = archOn ? archSize + gap + 0.1 : 0;
    // Largest first, because layoutRuns takes the first size that fits.
    std::sort(fillSizes.begin(), fillSizes.end(), std::greater<double>());
    // A given wall top wins outright. Otherwise the top is the neck's topZ, lowered to the
    // underside of the head when that hangs below it, so only a given wall top can raise a wall
    // above the neck.
    top = job.wallTopGiven ? job.wallTop : job.topZ;
    if (!job.wallTopGiven && job.hasHead && job.headBox.min.z < top) top = job.headBox.min.z;
}

// Turns each degree of the neck into a line of points running downward, 0.15 apart along the line,
// with a depth for each point. Later code asks for rows by depth alone and never goes back to the
// surface.
void ShoulderPaving::sampleNeck() {
    const NeckSurface& S = *job.neck;
    lines.assign(360, {});
    depths.assign(360, {});
    rim.resize(360);
    // The rim has to be complete before the lines are sampled, as the depths below it are
    // distances to the whole ring.
    for (int i = 0; i < 360; ++i) rim[size_t(i)] = S.at(2 * std::numbers::pi * i / 360, 1);
    const double wallHeight = std::max(top - job.topZ, 0.0);
    maxDepth = 0;
    for (int i = 0; i < 360; ++i) {
        const double a = 2 * std::numbers::pi * i / 360;
        std::vector<Point3> line;
        // The wall is a vertical extension: one point straight above the rim is enough, since the
        // resampling fills in the stretch between.
        if (top > job.topZ) {
            const Point3 p = S.at(a, 1);
            line.push_back({p.x, p.y, top});
        }
        for (int j = 80; j >= 0; --j) {
            const Point3 p = S.at(a, j / 80.0);
            // When the head lowers the top, surface points above it are left out, so the line
            // starts at the first step at or under that height.
            if (p.z <= top + 1e-9) line.push_back(p);
        }
        std::vector<double> run(line.size(), 0.0);
        for (size_t k = 1; k < line.size(); ++k) run[k] = run[k - 1] + distance(line[k - 1], line[k]);
        const double length = run.empty() ? 0 : run.back();
        std::vector<Point3> samples;
        std::vector<double> depth;
        // A line with fewer than two points gets no samples, and ringRowAt passes over it.
        for (int k = 0; line.size() >= 2; ++k) {
            const double at = 0.15 * k;
            if (!(at <= length + 1e-9)) break;
            // Finds the segment that holds this arc length. The clamp keeps both idx - 1 and idx
            // valid at the two ends of the line.
            size_t idx = size_t(std::upper_bound(run.begin(), run.end(), at) - run.begin());
            idx = std::clamp<size_t>(idx, 1, line.size() - 1);
            const double f =
                std::clamp((at - run[idx - 1]) / std::max(run[idx] - run[idx - 1], 1e-9), 0.0, 1.0);
            const Point3 p = line[idx - 1] + (line[idx] - line[idx - 1]) * f;
            // On the wall the depth is the plain drop from the top. Below it, the depth is the
            // wall height plus the shortest distance to the rim, not the length along this line,
            // so a row of one depth keeps an even distance from the rim.
            double d = p.z > job.topZ + 1e-9 ? top - p.z : wallHeight + nearestOnBand(rim, p);
            // Depths must rise strictly, since pointAtDepth searches them by bisection and divides
            // by their differences.
            if (!depth.empty()) d = std::max(d, depth.back() + 1e-6);
            samples.push_back(p);
            depth.push_back(d);
        }
        if (!depth.empty()) maxDepth = std::max(maxDepth, depth.back());
        lines[size_t(i)] = std::move(samples);
        depths[size_t(i)] = std::move(depth);
    }
}

void ShoulderPaving::buildMetal() {
    // The pieces the finger hole left; when they were joined on since, the
    // joined piece.
    for (const json& id : job.fingerIds)
        if (id.is_string() && job.model.component(id.get<std::string>())) metalIds.push_back(id.get<std::string>());
    if (metalIds.empty()) metalIds.push_back(job.pieceId);
    Mesh all;
    for (const std::string& id : metalIds) {
        const Mesh part = metalMeshOf(job.run, id);
        // Taken before the part's vertices are appended: if 100 vertices are already there, the
        // part's index 0 has to become 100.
        const uint32_t base = uint32_t(all.vertexCount());
        all.positions.insert(all.positions.end(), part.positions.begin(), part.positions.end());
        for (uint32_t index : part.indices) all.indices.push_back(base + index);
    }
    metal.build(std::move(all));
}

// Radii here are measured from the y axis, the finger's axis. With an inner radius of 8.5 the
// limit is 8.8, or 9.15 when a liner 0.5 thick is expected.
double ShoulderPaving::culetLimit() const {
    return job.innerRadius + (job.linerExpected ? job.linerThickness + 0.15 : 0.3);
}

// Outward is judged level, away from an axis that leans from the origin at bottomZ to the head's
// centre offset at topZ. Points on that axis have no outward direction and are refused. The normal
// may be up to about 84 degrees off outward, but nearly upright and nearly downward faces are
// ruled out.
bool ShoulderPaving::facesOut(const Point3& q, const Vector3& n) const {
    const double span = std::max(job.topZ - job.bottomZ, 1e-9);
    const double u = std::clamp((q.z - job.bottomZ) / span, 0.0, 1.0);
    Vector3 w{q.x - job.centre.x * u, q.y - job.centre.y * u, 0};
    if (!w.unitize()) return false;
    return dot(n, w) >= 0.1 && n.z <= 0.85 && n.z >= -0.97;
}

namespace {

// The unit vectors square to the normal: T along the ring's sweep, B = N x T.
void frameAt(const Vector3& n, Vector3& t, Vector3& b) {
    t = cross(n, Vector3{0, 1, 0});
    // A normal along y leaves no cross product to use, so the x axis stands in.
    if (!t.unitize()) t = {1, 0, 0};
    b = cross(n, t);
}

// Needs at least two points and rising depths; ringRowAt checks the count first. A depth above the
// first sample is extended from the first two points.
Point3 pointAtDepth(const std::vector<Point3>& points, const std::vector<double>& depths, double d) {
    size_t i = size_t(std::upper_bound(depths.begin(), depths.end(), d) - depths.begin());
    i = std::clamp<size_t>(i, 1, points.size() - 1);
    const double f = (d - depths[i - 1]) / std::max(depths[i] - depths[i - 1], 1e-9);
    return points[i - 1] + (points[i] - points[i - 1]) * f;
}

}  // namespace

// A degree that fails any test is simply skipped, leaving a break in the row that runsOfRow later
// turns into the end of a run.
ShoulderRow ShoulderPaving::ringRowAt(double depth, double s) const {
    ShoulderRow row;
    for (int i = 0; i < 360; ++i) {
        const auto& pts = lines[size_t(i)];
        const auto& dep = depths[size_t(i)];
        if (pts.size() < 2) continue;
        // The stone's lower edge must stay a margin above the end of the line: for size 1.5 and
        // margin 0.2, its centre stays 0.95 short of it.
        if (depth > dep.back() - margin - s / 2) continue;
        const Point3 p = pointAtDepth(pts, dep, depth);
        MeshTree::Hit hit;
        if (!metal.closest(p, 3.0, hit)) continue;
        // The sampled neck only tells where to look. The stone sits on the real metal, and the
        // tests below use that point and its face normal.
        const Point3 q = hit.point;
        const Vector3 n = metal.faceNormal(hit.tri);
        if (!facesOut(q, n)) continue;
        // Only points near the finger hole go through the clearance tests; those further out skip
        // them.
        if (std::hypot(q.x, q.z) < clearanceRadius + 1.5 + archRoom) {
            Vector3 t, b;
            frameAt(n, t, b);
            // The stone's tip is taken as 0.6 of its size plus 0.1 under the surface, which is 1.0
            // deep for a 1.5 stone.
            const Point3 culet = q - n * (0.6 * s + 0.1);
            if (std::hypot(culet.x, culet.z) < culetLimit()) continue;
            bool clear = true;
            // Twelve points, 30 degrees apart, on a circle slightly wider than the stone must all
            // clear the finger hole, with the arch's room added. For size 1.5 the circle's radius
            // is 1.1.
            for (int k = 0; k < 12 && clear; ++k) {
                const double a = k * std::numbers::pi / 6;
                const Point3 r = q + (t * std::cos(a) + b * std::sin(a)) * (0.5 * s + 0.35);
                clear = std::hypot(r.x, r.z) >= job.innerRadius + 0.3 + archRoom;
            }
            if (!clear) continue;
        }
        row.ok[size_t(i)] = true;
        row.points[size_t(i)] = q;
    }
    return row;
}

// Builds several lists of stone positions for each run, as lengths along it, lays them all against
// the previous row and keeps the best. Nothing is stored in the object, so layRows can try several
// depths before it commits one.
StoneLayout ShoulderPaving::layoutRuns(const std::vector<ShoulderRun>& runs, double s,
                                       const std::vector<double>& smallerSizes) const {
    StoneLayout layout;
    const double V = s + gap;
    // Free space between stone edges, measured to the previous row only; spacing within the row
    // comes from the position lists. With no previous row it is 1e9, so everything fits.
    auto clearanceOf = [&](const Point3& p, double sz) {
        double c = 1e9;
        for (const PlacedStone& o : previousRow) c = std::min(c, distance(p, o.at) - (sz + o.size) / 2);
        return c;
    };
    for (const ShoulderRun& run : runs) {
        const double W = run.lengths.empty() ? 0 : run.lengths.back();
        std::vector<std::vector<double>> trials;
        if (run.full) {
            // A closed ring takes the largest count that fits and one fewer, each evenly spread
            // and also turned by half a step. With W = 20 and V = 1.55 that means 12 and 11
            // stones.
            const int X = int(std::floor(W / V));
            const int c1 = X < 2 ? 1 : X, c2 = X < 2 ? 0 : X - 1;
            for (int c : {c1, c2}) {
                if (c <= 0) continue;
                std::vector<double> a, b;
                for (int l = 0; l < c; ++l) {
                    a.push_back(W * l / c);
                    b.push_back(W * (l + 0.5) / c);
                }
                trials.push_back(a);
                trials.push_back(b);
            }
        } else {
            // An open run keeps the exact pitch and tries up to 16 starting points, a sixteenth of
            // a pitch apart. The first starts at 0, so even a very short run gets one position.
            for (int k = 0; k < 16; ++k) {
                const double x0 = V * k / 16;
                if (!(x0 <= W + 1e-9)) break;
                std::vector<double> t;
                for (double x = x0; x <= W + 1e-9; x += V) t.push_back(x);
                trials.push_back(t);
            }
        }
        // Nestled between the stones of the row above.
        if (!previousRow.empty()) {
            std::vector<double> at;
            for (size_t i = 0; i < previousRow.size(); ++i)
                for (size_t j = i + 1; j < previousRow.size(); ++j) {
                    // Only close pairs count as neighbours; on a fairly straight row, stones two
                    // places apart are about 2 V from each other and fall out here.
                    if (distance(previousRow[i].at, previousRow[j].at) > 1.6 * V) continue;
                    const Point3 mid = previousRow[i].at + (previousRow[j].at - previousRow[i].at) * 0.5;
                    double best = 1e300, bestLength = 0;
                    for (size_t k = 1; k < run.points.size(); ++k) {
                        const Point3& a = run.points[k - 1];
                        const Vector3 ab = run.points[k] - a;
                        const double l2 = ab.lengthSquared();
                        const double f = l2 <= 1e-18 ? 0.0 : std::clamp(dot(mid - a, ab) / l2, 0.0, 1.0);
                        const double d = distance(mid, a + ab * f);
                        if (d < best) {
                            best = d;
                            bestLength = run.lengths[k - 1] + (run.lengths[k] - run.lengths[k - 1]) * f;
                        }
                    }
                    // Midpoints too far from this run, or projected onto its very ends, give no
                    // useful position.
                    if (best < 2 * V && bestLength > 1e-6 && bestLength < W - 1e-6) at.push_back(bestLength);
                }
            std::sort(at.begin(), at.end());
            std::vector<double> kept;
            for (double x : at)
                if (kept.empty() || x >= kept.back() + 0.97 * V) kept.push_back(x);
            if (!kept.empty()) {
                if (!run.full) {
                    std::vector<double> before;
                    for (double x = kept.front() - V; x >= 0; x -= V) before.push_back(x);
                    std::reverse(before.begin(), before.end());
                    kept.insert(kept.begin(), before.begin(), before.end());
                    for (double x = kept.back() + V; x <= W; x += V) kept.push_back(x);
                } else if (kept.size() > 1 && kept.front() + W - kept.back() < 0.97 * V) {
                    kept.pop_back();
                }
                std::vector<double> filled;
                for (size_t i = 0; i < kept.size(); ++i) {
                    filled.push_back(kept[i]);
                    const bool last = i + 1 == kept.size();
                    if (last && !run.full) continue;
                    // The ring's last position is followed by its first, one full length on; fmod
                    // brings positions past the seam back into the run.
                    const double next = last ? W + kept.front() : kept[i + 1];
                    const int n = int(std::floor((next - kept[i]) / V + 0.2));
                    for (int k = 1; k < n; ++k) filled.push_back(std::fmod(kept[i] + (next - kept[i]) * k / n, W));
                }
                trials.push_back(filled);
            }
        }
        // Each trial laid and scored.
        bool haveBest = false;
        double bestScore = 0, bestClear = 0;
        StoneLayout best;
        for (const std::vector<double>& trial : trials) {
            StoneLayout laid;
            double clear = 1e9;
            for (double x : trial) {
                size_t i = size_t(std::upper_bound(run.lengths.begin(), run.lengths.end(), x) - run.lengths.begin());
                i = std::clamp<size_t>(i, 1, run.points.size() - 1);
                const double f = (x - run.lengths[i - 1]) / std::max(run.lengths[i] - run.lengths[i - 1], 1e-9);
                const Point3 p = run.points[i - 1] + (run.points[i] - run.points[i - 1]) * f;
                double chosen = 0;
                double c = clearanceOf(p, s);
                // The full size is tried first, then the smaller ones in their given order. The
                // 0.005 allowance keeps a stone from being refused over a tiny shortfall.
                if (c >= gap - 0.005) {
                    chosen = s;
                } else {
                    for (double z : smallerSizes) {
                        c = clearanceOf(p, z);
                        if (c >= gap - 0.005) {
                            chosen = z;
                            break;
                        }
                    }
                }
                if (chosen <= 0) {
                    ++laid.missing;
                    continue;
                }
                if (chosen < s) ++laid.smaller;
                laid.stones.push_back({p, chosen});
                clear = std::min(clear, c);
            }
            // Lower is better. A missing stone outweighs nearly everything, a smaller one costs 1
            // and each stone set earns 1.5: twelve full stones score -18, thirteen with two
            // smaller ones -17.5, so the twelve win.
            const double score = 100.0 * laid.missing + laid.smaller - 1.5 * double(laid.stones.size());
            // Equal scores go to the layout with more room to the previous row.
            if (!haveBest || score < bestScore - 1e-9 || (std::fabs(score - bestScore) <= 1e-9 && clear > bestClear)) {
                haveBest = true;
                bestScore = score;
                bestClear = clear;
                best = std::move(laid);
            }
        }
        layout.stones.insert(layout.stones.end(), best.stones.begin(), best.stones.end());
        layout.missing += best.missing;
        layout.smaller += best.smaller;
    }
    return layout;
}

// The previous row is replaced, not added to, so the next layout is checked against this row
// alone.
void ShoulderPaving::commitLayout(const StoneLayout& layout) {
    placed.insert(placed.end(), layout.stones.begin(), layout.stones.end());
    previousRow = layout.stones;
    ++rowsCommitted;
}

void ShoulderPaving::layRows() {
    double lastWallDepth = 0;
    const bool wall = top > job.topZ + 1e-6;
    const double h = top - job.topZ;
    if (wall) {
        const double usable = h - 2 * margin;
        int bestN = 0;
        double bestS = 0;
        for (int n = 1; n <= 12; ++n) {
            // The largest size at which n nested rows fill the usable height, rounded down to a
            // tenth. For usable 2.6 and gap 0.05, two rows give 2.555 / 1.9 = 1.34, hence 1.3. The
            // 1e-6 stops rounding noise from costing a whole tenth.
            const double sn = std::floor((usable - 0.9 * (n - 1) * gap) / (1 + 0.9 * (n - 1)) * 10 + 1e-6) / 10;
            if (sn < 0.8) continue;
            // The size nearest the main one wins, and on a tie the greater number of rows.
            if (bestN == 0 || std::fabs(sn - size) <= std::fabs(bestS - size) + 1e-9) {
                bestN = n;
                bestS = sn;
            }
        }
        if (bestN > 0) {
            const bool sizeGiven = options.contains("wall_size");
            const double wallSize = cmd::num(options, "wall_size", bestS);
            std::vector<double> wallFill;
            for (double d : {0.2, 0.4})
                if (tenths(wallSize - d) >= 0.8) wallFill.push_back(tenths(wallSize - d));
            const double span = usable - wallSize;
            // A given wall size sets its own row count: size 1.0 in a usable height of 2.6 leaves
            // a span of 1.6 at pitch 0.945, so two rows.
            const int count = sizeGiven ? std::max(0, int(std::floor(span / (0.9 * (wallSize + gap)) + 1e-6))) + 1
                                        : bestN;
            for (int k = 0; k < count; ++k) {
                // Rows spread evenly between the margins and a single row is centred. Two rows of
                // 1.3 in a height of 3 with margin 0.2 lie at depths 0.85 and 2.15.
                const double d = margin + wallSize / 2 + (count == 1 ? span / 2 : span * k / (count - 1));
                const StoneLayout layout = layoutRuns(runsOfRow(ringRowAt(d, wallSize)), wallSize, wallFill);
                lastWallDepth = d;
                if (!layout.stones.empty()) commitLayout(layout);
            }
        }
    }
    // The first neck row must clear both the bend under the wall and the last wall row, whichever
    // reaches deeper.
    double d = wall ? std::max(h + cmd::num(options, "bend_margin", 0.3), lastWallDepth + rowPitch)
                    : margin + size / 2;
    // How far a row may slide down for a better fit: at most to a full stone pitch below the last
    // row. The defaults give 0.155, so offsets 0, 0.05, 0.10 and 0.15 are tried.
    const double slide = std::max(0.0, size + gap - rowPitch) + 1e-9;
    while (d < maxDepth) {
        StoneLayout best;
        double bestOffset = 0, bestScore = 0;
        bool haveBest = false, endedWithoutRuns = false;
        for (int k = 0;; ++k) {
            const double o = 0.05 * k;
            const std::vector<ShoulderRun> runs = runsOfRow(ringRowAt(d + o, size));
            if (runs.empty()) {
                endedWithoutRuns = true;
                break;
            }
            StoneLayout layout = layoutRuns(runs, size, fillSizes);
            // Sliding costs 8 per unit, so a step of 0.05 has to gain more than 0.4 in the
            // layout's score.
            const double score = 100.0 * layout.missing + layout.smaller - 1.5 * double(layout.stones.size()) + 8 * o;
            const bool perfect = layout.missing == 0 && layout.smaller == 0;
            if (!haveBest || score < bestScore) {
                haveBest = true;
                bestScore = score;
                bestOffset = o;
                best = std::move(layout);
            }
            // Before any row is kept there is nothing to nest against, so only offset 0 is tried.
            const double bound = rowsCommitted == 0 ? 1e-9 : slide;
            if (perfect || !(0.05 * (k + 1) <= bound)) break;
        }
        if (haveBest && !best.stones.empty()) {
            commitLayout(best);
            // The next row is measured from where this one really landed, including its slide.
            d = d + bestOffset + rowPitch;
        } else if (endedWithoutRuns) {
            // A depth with no usable samples: before any row, look one pitch
            // further down; after one, the rows are done.
            if (rowsCommitted > 0) break;
            d += rowPitch;
        } else {
            break;
        }
    }
}

}  // namespace gw::jewelry
