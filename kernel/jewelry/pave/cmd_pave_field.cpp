// pave, field road: each face laid out flat as a field of circles, the
// circles turned into stones on the face (those outside 'within', in a bail
// zone, turned away, covered or clashing left out), seats under them, and
// shared beads holding them with the hold of every stone reported.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/jewelry/pave/cmd_pave.h"
#include "kernel/jewelry/pave/pave_trials.h"
#include "kernel/jewelry/settings/ring_beads.h"
#include "kernel/jewelry/stones/footprints.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/model/command_args.h"
#include "kernel/regions/region_islands.h"
#include "kernel/stones/bead_thinning.h"
#include "kernel/stones/secure_stones.h"
#include "kernel/stones/setting_analysis.h"
#include "kernel/stones/shared_prongs.h"
#include "kernel/stones/sharp_tips.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

double round3(double v) { return std::round(v * 1000) / 1000; }

Region islandRegion(const Island& island) {
    Loops2 loops{island.outer};
    for (const Loop2& hole : island.holes) loops.push_back(hole);
    return regionFromPaths(loops, true);
}

// Here 0 picks x and any other value picks y. The callers come here only once the face is known to
// wrap, so a negative direction does not arrive.
double along(const Circle2& c, int around) { return around == 0 ? c.x : c.y; }
void moveAlong(Circle2& c, int around, double by) { (around == 0 ? c.x : c.y) += by; }

}  // namespace

// Lays out every face at each stock size in the range, scores the results and lets chooseTrial
// pick one. The winner goes into size, fitRows and fp.params, which fieldRoad then uses for the
// real layout. No stones are made here.
void PaveCommand::chooseFieldSize() {
    // The default range depends on the layout. A size_range replaces it only when it is an array
    // of exactly two numbers; a reversed pair matches no stock size and ends in the error below.
    double lo = layout == "mosaic" ? 1.5 : 0.9, hi = layout == "mosaic" ? 2.5 : 1.7;
    if (args.contains("size_range") && args["size_range"].is_array() && args["size_range"].size() == 2 &&
        args["size_range"][0].is_number() && args["size_range"][1].is_number()) {
        lo = args["size_range"][0].get<double>();
        hi = args["size_range"][1].get<double>();
    }
    std::vector<bool> options;
    // Rows and concentric layouts are tried both ways unless the caller settled the choice, so
    // each size can give two candidates.
    if ((layout == "rows" || layout == "concentric") && !rowsFitGiven) options = {true, false};
    else options = {fitRows};
    double total = 0;
    for (const FacePave::FaceJob& job : jobs) total += job.region.area();
    std::vector<PaveTrials::Trial> trials;
    for (double s : stockSizeList()) {
        // The small slack keeps stock sizes that fall exactly on either end of the range.
        if (s < lo - 1e-9 || s > hi + 1e-9) continue;
        for (bool option : options) {
            PaveParams p = fp.params;
            p.size = s;
            p.fitRows = option;
            p.fillSizes = fp.fillSizesFor(s);
            std::size_t n = 0;
            double stoneArea = 0, smallArea = 0;
            for (const FacePave::FaceJob& job : jobs) {
                // The region is trimmed for the size on trial, just as fieldRoad trims it for the
                // final size, so the trial counts the layout that would really be made.
                const PaveResult laid = fp.layoutFace(fp.trimSharpPoints(job.region, s), p, job.wrap);
                for (const Circle2& c : laid.stones) {
                    ++n;
                    const double a = std::numbers::pi * c.r * c.r;
                    stoneArea += a;
                    // Stones under 0.8 of the main size count as small: with s = 1.5, those under
                    // 1.2 mm. Layouts with planned strokes are not charged for their smaller
                    // stones.
                    if (!laid.strokesPlanned && 2 * c.r < 0.8 * s) smallArea += a;
                }
            }
            if (n == 0) continue;
            // Coverage is measured against the untrimmed areas, so points left bare lower the
            // score. Forty stones of 1.5 mm cover 70.7 mm², which on 100 mm² of faces gives 0.707.
            const double coverage = stoneArea / std::max(total, 1e-9);
            const double small = stoneArea > 0 ? smallArea / stoneArea : 0;
            candidates.push_back({{"size", s},
                                  {"fit_rows", option},
                                  {"fill_sizes", p.fillSizes},
                                  {"stones", n},
                                  {"coverage", round3(coverage)},
                                  {"small_share", round3(small)}});
            trials.push_back({s, option, p.fillSizes, coverage, small});
        }
    }
    const int chosen = PaveTrials::chooseTrial(trials);
    // A negative index means that no trial was picked, and the command stops before a stone is
    // made.
    if (chosen < 0 || trials[chosen].size <= 0)
        throw CommandError("no stone size between " + fmt2(lo) + " and " + fmt2(hi) + " mm fits these faces");
    size = trials[chosen].size;
    fitRows = trials[chosen].fitRows;
    fp.params.size = size;
    fp.params.fitRows = fitRows;
    fp.params.fillSizes = trials[chosen].fillSizes;
}

// Takes the faces one after another: layout, stones and seats, paved area, then beads. The stone
// lists run on across faces, so the clash test for a later face also sees the stones of the
// earlier ones.
void PaveCommand::fieldRoad() {
    if (!sizeGiven) chooseFieldSize();
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const FacePave::FaceJob& job = jobs[j];
        const std::string label = "face " + std::to_string(job.faceIndex) + ": ";
        jobsArea += job.region.area();
        // The calls on fp that turn circles into stones and seats take no map of their own, so
        // this must point at the current job first. It points into jobs, which must not grow or
        // move during the loop.
        fp.faceMap = &job.map;
        const Region trimmed = fp.trimSharpPoints(job.region, size);
        if (fp.barePoints) {
            const double lost = job.region.area() - trimmed.area();
            if (lost > 1e-6) notes.push_back(label + "sharp points left bare (" + fmt2(lost) + " mm\u00b2)");
        }
        const PaveResult laid = fp.layoutFace(trimmed, fp.params, job.wrap);
        for (const std::string& note : laid.notes) notes.push_back(label + note);

        // From here on circles[i], stones[firstStone + i], stoneFace and stonePoints describe the
        // same stone, and so does seats when seats are on. Every later removal has to keep them in
        // step.
        const std::size_t firstStone = stones.size();
        std::vector<Circle2> circles;
        // Spots of the layout where a stone already stands.
        std::vector<Circle2> setBefore;
        std::size_t leftOut = 0;
        for (const Circle2& circle : laid.stones) {
            Point3 p;
            Vector3 n;
            const Stone stone = fp.circleToStone(circle, &p, &n);
            // Only jobs whose 'within' curves could not be cut in the flat map need this test; for
            // the others the region is already clipped.
            bool drop = jobs3d[j] && !fp.insideWithin(p, n, circle.r);
            drop = drop || FacePave::nearBail(onBail, bails, p);
            // The area was judged on a grid of cells, so facing and cover are checked again at the
            // stone's own point.
            if (!drop && !facing.empty()) {
                const Vector3 d = facingAt(p);
                drop = dot(n, d) < cosMaxAngle ||
                       (projector && !projector->empty() && projector->ray(p + n * 0.05, d, 0.02) > 0);
            }
            if (drop) {
                ++leftOut;
                continue;
            }
            // The stone is tested against the model and against the stones made so far. A clashing
            // circle is remembered in setBefore, because beadsOfFace needs the full layout to
            // judge the new stones beside it.
            if (clashesAny(run, stone, stones)) {
                ++droppedForOverlap;
                setBefore.push_back(circle);
                continue;
            }
            stones.push_back(stone);
            stoneFace.push_back(job.faceIndex);
            stonePoints.push_back(p);
            circles.push_back(circle);
            if (seatsOn) seats.push_back(fp.seatFor(stone, p, n));
        }
        if (leftOut > 0)
            notes.push_back(label + std::to_string(leftOut) +
                            " stones left out (outside 'within', in a bail zone, turned away or covered)");

        // The paved area: the face's islands holding a kept stone.
        Region paved;
        // Islands come from the untrimmed region, so bare points count as paved, while an island
        // without a stone does not count. The figure is settled before beadsOfFace may take stones
        // out.
        for (const Island& island : islands(job.region)) {
            const Region piece = islandRegion(island);
            bool holds = false;
            for (const Circle2& c : circles) holds = holds || regionContains(piece, c.x, c.y);
            if (holds) paved = unionRegions(paved, piece);
        }
        if (!paved.empty()) {
            pavedTotal += paved.area();
            json paths = json::array();
            for (const Loop2& loop : paved.paths) {
                json path = json::array();
                for (const Point2& p : loop) path.push_back({round3(p.x), round3(p.y)});
                paths.push_back(std::move(path));
            }
            pavedAreas.push_back({{"face", job.faceIndex}, {"area_mm2", round3(paved.area())}, {"paths", paths}});
        }
        beadsOfFace(job, trimmed, paved, laid, circles, firstStone, setBefore);
    }
}

// Places beads for one face, lets secureStones repair what they cannot hold, brings the stone
// lists into line with the outcome, adds gap and point beads, then judges the hold and writes the
// beads out. A face that closes round is worked with copies of its edge stones beyond the seam;
// the copies help the judging but are never reported or made.
void PaveCommand::beadsOfFace(const FacePave::FaceJob& job, const Region& beadAreaIn, const Region& pavedArea,
                              const PaveResult& laid, std::vector<Circle2>& circles, std::size_t firstStone,
                              const std::vector<Circle2>& setBefore) {
    // Without beads the face still adds its share to the figures for showing and bare metal.
    if (!beadsOn || circles.empty()) {
        diamondShowingSum += diamondShowing(pavedArea, circles, {});
        largestBareMax = std::max(largestBareMax, largestBare(pavedArea, circles, {}));
        return;
    }
    ProngParams rules = prongLook(prongs, fp.params.gap, -fp.girdleDepth, minSize);
    double fixed = 0;
    const bool even = cmd::flag(prongs, "even", true);
    // Unless the caller gave a ratio or a diameter, one bead size serves the whole face: the
    // largest of a share of the stone size, the minimum diameter and the bead holeBead asks for.
    // With size 1.5 and no ratio the share is 0.675 mm. A fixed of 0 means no common size, and
    // gapBeads and pointBeads receive it too.
    if (even && !(prongs.is_object() && (prongs.contains("ratio") || prongs.contains("diameter")))) {
        fixed = std::max({(rules.ratio > 0 ? rules.ratio : 0.45) * size, rules.minDiameter,
                          holeBead(size, fp.params.gap, rules.minBite + 0.01, rules)});
        rules.diameter = fixed;
    }
    Region beadArea = beadAreaIn;
    const int around = job.wrap.around;
    bool wraps = false;
    // A negative direction means the face does not close round. Otherwise it wraps only if the
    // area reaches nearly the whole way: with a span of 60, an extent of 59.2 wraps and one of 40
    // is treated as an open patch.
    if (around >= 0) {
        double x0, y0, x1, y1;
        beadArea.bounds(x0, y0, x1, y1);
        const double extent = around == 0 ? x1 - x0 : y1 - y0;
        wraps = extent >= job.wrap.span - 1;
    }
    // Where stones of the layout already stand (the face paved before),
    // a new stone is kept only where the whole layout could hold it: the
    // stones round it take the room its beads would need, as they did
    // when the face was paved, so a rerun adds no stone the first run took
    // out.
    if (!wraps && !setBefore.empty()) {
        // The new circles come first, so a source index below circles.size() names a new stone and
        // a higher one names a stone set before. An empty source list means that nothing was
        // renumbered.
        std::vector<Circle2> whole = circles;
        whole.insert(whole.end(), setBefore.begin(), setBefore.end());
        const SecuredStones trial = secureStones(whole, sharedProngs(whole, beadArea, rules), beadArea, rules);
        std::vector<bool> holdable(circles.size(), false);
        for (std::size_t k = 0; k < trial.stones.size(); ++k) {
            const int source = trial.source.empty() ? static_cast<int>(k) : trial.source[k];
            if (source >= 0 && source < static_cast<int>(circles.size())) holdable[std::size_t(source)] = true;
        }
        // The same marks go to the circles and to the stone lists, which keeps circles[i] matched
        // with stones[firstStone + i].
        keepMarked(circles, holdable);
        const std::size_t left = keepStonesFrom(firstStone, holdable);
        if (left > 0) {
            notes.push_back("face " + std::to_string(job.faceIndex) + ": " + std::to_string(left) +
                            " stones left out: the stones already set leave no room to hold them");
        }
        if (circles.empty()) {
            diamondShowingSum += diamondShowing(pavedArea, circles, {});
            largestBareMax = std::max(largestBareMax, largestBare(pavedArea, circles, {}));
            return;
        }
    }
    // The first `real` entries of all are the face's own circles and anything after them is a seam
    // copy. origin gives the real circle behind each entry.
    const std::size_t real = circles.size();
    std::vector<Circle2> all = circles;
    std::vector<int> origin(real);
    for (std::size_t i = 0; i < real; ++i) origin[i] = static_cast<int>(i);
    const double period = job.wrap.span, start = job.wrap.start;
    if (wraps) {
        // A stone moved by the securing step would no longer match its copy across the seam, so on
        // a wrapping face stones may only stay or go.
        rules.mayMoveStones = false;
        double m = 2;
        // The margin is at least 2 mm and grows with the largest stone: a radius of 0.75 gives 4.5
        // mm. Stones within it of either end are copied a period away, so with a period of 60 a
        // stone at 2 also stands at 62, and one at 58 also at -2.
        for (const Circle2& c : circles) m = std::max(m, 4 * c.r + 1.5);
        for (std::size_t i = 0; i < real; ++i) {
            const double a = along(circles[i], around) - start;
            if (a < m) {
                Circle2 copy = circles[i];
                moveAlong(copy, around, period);
                all.push_back(copy);
                origin.push_back(static_cast<int>(i));
            }
            if (a > period - m) {
                Circle2 copy = circles[i];
                moveAlong(copy, around, -period);
                all.push_back(copy);
                origin.push_back(static_cast<int>(i));
            }
        }
        const double dx = around == 0 ? period : 0, dy = around == 0 ? 0 : period;
        // The area is joined to its neighbours a period either side, so beads may sit on the seam.
        // Growing and shrinking by 0.01 closes the hairline where the copies meet.
        Region joined = unionRegions(beadArea, FacePave::shiftRegion(beadArea, -dx, -dy));
        joined = unionRegions(joined, FacePave::shiftRegion(beadArea, dx, dy));
        beadArea = offsetRegion(offsetRegion(joined, 0.01, "round"), -0.01, "round");
    }

    std::vector<Prong2> placed = sharedProngs(all, beadArea, rules);
    // secureStones may add to or change the proposed beads and may take stones out, so from here
    // on its own stones and beads are used, not all and placed.
    SecuredStones secured = secureStones(all, placed, beadArea, rules);
    beadsDropped += static_cast<unsigned>(std::max(0, secured.dropped));
    std::vector<Prong2> beadList = std::move(secured.beads);
    if (prongs.is_object() && prongs.contains("grips") && !wraps) {
        const double wanted = cmd::num(prongs, "grips", 4);
        // The wanted count is cut to a whole number and held between 3 and 1000: 6.7 becomes 6, 2
        // becomes 3, and a value that is not finite becomes 3.
        const int grips = static_cast<int>(std::clamp(std::isfinite(wanted) ? std::trunc(wanted) : 3.0, 3.0, 1000.0));
        beadList = thinBeads(secured.stones, beadList, beadArea, rules, grips);
    }
    auto atOf = [&](const Circle2& c) { return fp.circlePointJson(c); };
    std::size_t takenOut = 0;
    for (const SupportRepair& repair : secured.repairs) {
        // Repairs to seam copies are passed over, so a stone near the seam is reported once. The
        // index refers to circles as they stood before securing, so this loop has to run before
        // circles is replaced below.
        if (repair.stone < 0 || repair.stone >= static_cast<int>(real)) continue;
        if (repair.kind == "removed") ++takenOut;
        repairs.push_back({{"face", job.faceIndex},
                           {"at", atOf(circles[repair.stone])},
                           {"size", 2 * circles[repair.stone].r},
                           {"action", repair.kind},
                           {"detail", repair.detail},
                           {"failures", repair.problems}});
    }
    if (takenOut > 0)
        notes.push_back("face " + std::to_string(job.faceIndex) + ": " + std::to_string(takenOut) +
                        " stones taken out: no beads could hold them");
    // Which kept circle each secured circle stands for.
    std::vector<Circle2> work = secured.stones;
    // workOrigin leads from a secured circle back to its real circle, or is -1 when there is none.
    // workReal is true only for the circle itself, not for its copy across the seam.
    std::vector<int> workOrigin(work.size());
    std::vector<bool> workReal(work.size());
    for (std::size_t k = 0; k < work.size(); ++k) {
        const int source = secured.source.empty() ? static_cast<int>(k) : secured.source[k];
        workOrigin[k] = source >= 0 && source < static_cast<int>(origin.size()) ? origin[source] : -1;
        workReal[k] = source >= 0 && source < static_cast<int>(real);
    }
    if (wraps) {
        // Stones stay where they are on a face that closes round, but one
        // the securing step took out goes, with its seat.
        std::vector<bool> present(real, false);
        // Only the real circle counts as present. If it was taken out, the stone goes even when
        // its copy survived.
        for (std::size_t k = 0; k < work.size(); ++k)
            if (workReal[k] && workOrigin[k] >= 0) present[workOrigin[k]] = true;
        if (std::find(present.begin(), present.end(), false) != present.end()) {
            // renumber turns old places into new ones: if the second of three stones goes, it
            // reads 0, -1, 1. The origins are then passed through it, so copies of a removed stone
            // end at -1 and no bead names it.
            std::vector<int> renumber(real, -1);
            std::vector<Stone> keptStones;
            std::vector<int> keptFaces;
            std::vector<Point3> keptPoints;
            std::vector<FacePave::Seat> keptSeats;
            std::vector<Circle2> keptCircles;
            for (std::size_t i = 0; i < real; ++i) {
                if (!present[i]) continue;
                renumber[i] = static_cast<int>(keptCircles.size());
                keptStones.push_back(stones[firstStone + i]);
                keptFaces.push_back(stoneFace[firstStone + i]);
                keptPoints.push_back(stonePoints[firstStone + i]);
                if (seatsOn) keptSeats.push_back(seats[firstStone + i]);
                keptCircles.push_back(circles[i]);
            }
            // Cutting back to firstStone and adding the kept ones again leaves the stones of
            // earlier faces untouched.
            stones.resize(firstStone);
            stoneFace.resize(firstStone);
            stonePoints.resize(firstStone);
            if (seatsOn) seats.resize(firstStone);
            stones.insert(stones.end(), keptStones.begin(), keptStones.end());
            stoneFace.insert(stoneFace.end(), keptFaces.begin(), keptFaces.end());
            stonePoints.insert(stonePoints.end(), keptPoints.begin(), keptPoints.end());
            if (seatsOn) seats.insert(seats.end(), keptSeats.begin(), keptSeats.end());
            circles = std::move(keptCircles);
            for (int& o : workOrigin) o = o >= 0 ? renumber[o] : -1;
        }
    } else if (work.size() != real || !secured.repairs.empty()) {
        // The securing step moved, shrank or removed stones: the face's
        // stones and seats are made again from its circles.
        stones.resize(firstStone);
        stoneFace.resize(firstStone);
        stonePoints.resize(firstStone);
        if (seatsOn) seats.resize(firstStone);
        for (std::size_t k = 0; k < work.size(); ++k) {
            Point3 p;
            Vector3 n;
            const Stone stone = fp.circleToStone(work[k], &p, &n);
            stones.push_back(stone);
            stoneFace.push_back(job.faceIndex);
            stonePoints.push_back(p);
            if (seatsOn) seats.push_back(fp.seatFor(stone, p, n));
            // The remade stones stand in the order of work, so each is now its own origin. With
            // the old numbers, beads would name the wrong stones.
            workOrigin[k] = static_cast<int>(k);
            workReal[k] = true;
        }
        circles = work;
    }

    if (cmd::flag(args, "gap_beads", true)) {
        Region gapArea = beadArea;
        // Where strokes were planned, the region of the rows is kept free of gap beads.
        if (laid.strokesPlanned && !laid.rowRegion.empty()) gapArea = differenceRegions(beadArea, laid.rowRegion);
        const std::vector<Prong2> more =
            gapBeads(work, beadList, gapArea, cmd::num(args, "gap_bead_min", 0.4), 0.9, fixed);
        extraBeads += static_cast<unsigned>(more.size());
        beadList.insert(beadList.end(), more.begin(), more.end());
    }
    if (cmd::flag(args, "point_beads", true)) {
        // Without a common bead size the diameter follows the stone size within 0.5 to 0.9 mm: 1.5
        // gives 0.725, while 2.5 would give 0.955 and is held to 0.9.
        const double d = fixed > 0 ? fixed : std::clamp(0.38 + 0.23 * size, 0.5, 0.9);
        // This uses the untrimmed region, since the points to fill are the ones trimSharpPoints
        // took off before the layout.
        const std::vector<Prong2> more = pointBeads(work, beadList, job.region, d);
        if (!more.empty()) {
            notes.push_back("face " + std::to_string(job.faceIndex) + ": " + std::to_string(more.size()) +
                            " beads up the sharp points");
            extraBeads += static_cast<unsigned>(more.size());
            beadList.insert(beadList.end(), more.begin(), more.end());
        }
    }
    // Across the seam of a face that closes round, beads laid among the
    // copies either side are wrapped back onto the face, and a bead that
    // lands on one already there is the same bead laid twice. The hold
    // is then judged on the beads kept, seen again a period either side.
    std::size_t keptBeads = beadList.size();
    if (wraps) {
        // Beads on the face first, then those wrapped onto it; distances
        // are taken the short way round.
        std::vector<Prong2> onFace, wrapped;
        for (Prong2& b : beadList) {
            if (b.d <= 0) continue;
            double& a = around == 0 ? b.x : b.y;
            // The whole turns are taken off the position: with start 0 and period 60, a bead at 61
            // moves to 1 and one at -2 moves to 58. Beads that needed no move go first, so when
            // twins meet, the one that was already on the face stays.
            const double turns = std::floor((a - start) / period);
            a -= turns * period;
            (turns == 0 ? onFace : wrapped).push_back(std::move(b));
        }
        onFace.insert(onFace.end(), std::make_move_iterator(wrapped.begin()), std::make_move_iterator(wrapped.end()));
        std::vector<Prong2> kept;
        for (Prong2& b : onFace) {
            // Two beads are twins when their centres are closer than half the smaller diameter,
            // measured the short way round. With a period of 60, beads at 59.8 and 0.1 are 0.3
            // apart, which makes 0.7 mm beads the same bead.
            const bool twin = std::any_of(kept.begin(), kept.end(), [&](const Prong2& k) {
                double da = around == 0 ? k.x - b.x : k.y - b.y;
                da -= period * std::round(da / period);
                const double db = around == 0 ? k.y - b.y : k.x - b.x;
                return std::hypot(da, db) < std::min(k.d, b.d) / 2;
            });
            if (!twin) kept.push_back(std::move(b));
        }
        keptBeads = kept.size();
        // The loop ends at keptBeads because kept grows inside it. The real beads stay in front
        // and the copies behind, which the writing loop at the end relies on.
        for (std::size_t i = 0; i < keptBeads; ++i)
            for (const double by : {-period, period}) {
                Prong2 copy = kept[i];
                (around == 0 ? copy.x : copy.y) += by;
                kept.push_back(std::move(copy));
            }
        // A bead names the stones it holds; after a move by a period those
        // are the copies of its stones nearest it.
        std::vector<std::vector<std::size_t>> standsFor(real);
        // Lists, for each real stone, all the places in work where it stands: itself and its
        // copies across the seam.
        for (std::size_t k = 0; k < work.size(); ++k)
            if (workOrigin[k] >= 0 && workOrigin[k] < static_cast<int>(real)) standsFor[workOrigin[k]].push_back(k);
        for (Prong2& b : kept) {
            std::vector<int32_t> held;
            for (const int32_t s : b.stones) {
                if (s < 0 || s >= static_cast<int32_t>(work.size()) || workOrigin[s] < 0) continue;
                const std::vector<std::size_t>& copies = standsFor[workOrigin[s]];
                if (copies.empty()) continue;
                const std::size_t nearest = *std::min_element(copies.begin(), copies.end(), [&](std::size_t p, std::size_t q) {
                    return std::hypot(work[p].x - b.x, work[p].y - b.y) < std::hypot(work[q].x - b.x, work[q].y - b.y);
                });
                held.push_back(static_cast<int32_t>(nearest));
            }
            // Several entries can lead to the same nearest copy, so repeats are removed and the
            // count is set again to match the list.
            std::sort(held.begin(), held.end());
            held.erase(std::unique(held.begin(), held.end()), held.end());
            b.stones = std::move(held);
            b.count = static_cast<int32_t>(b.stones.size());
        }
        beadList = std::move(kept);
    }
    // Support is worked out with the seam copies in place, so a stone at the edge is credited with
    // beads on the far side of the seam.
    const std::vector<StoneSupport> support = stoneSupport(work, beadList, beadArea, rules);
    diamondShowingSum += diamondShowing(pavedArea, work, beadList);
    largestBareMax = std::max(largestBareMax, largestBare(pavedArea, work, beadList));
    for (std::size_t k = 0; k < work.size() && k < support.size(); ++k) {
        if (!workReal[k]) continue;  // copies across the seam
        const StoneSupport& s = support[k];
        ++gripCounts[s.grips];
        if (!s.problems.empty())
            failures.push_back({{"face", job.faceIndex},
                                {"at", atOf(work[k])},
                                {"size", 2 * work[k].r},
                                {"grips", s.grips},
                                {"opening", static_cast<long long>(std::round(s.openingDeg))},
                                {"failures", s.problems}});
    }
    // Only the first keptBeads entries become beads of the model. On a wrapping face those after
    // them are the copies made for judging.
    for (std::size_t i = 0; i < keptBeads && i < beadList.size(); ++i) {
        const Prong2& b = beadList[i];
        if (b.d <= 0) continue;
        JewelryRun::Bead bead;
        Point3 p;
        Vector3 n, t;
        job.map.at(b.x, b.y, p, n, t);
        n = turned(n);
        bead.at = p;
        bead.axis = n;
        // The map's tangent is made square to the normal to give the bead its x axis. Where
        // nothing is left of it, some direction perpendicular to the normal is used.
        Vector3 x = t - n * dot(t, n);
        bead.xAxis = x.unitize() ? x : n.perpendicular();
        bead.diameter = b.d;
        bead.height = b.height > 0 ? b.height : beadHeight(b, rules, size);
        bead.embed = rules.embed;
        // A bead names stones by their place in work. The origin and firstStone turn that into a
        // place in the list for all faces: with firstStone 120, origin 4 becomes 124. A stone and
        // its seam copy give the same number, so it is added once.
        for (int s : b.stones) {
            if (s < 0 || s >= static_cast<int>(workOrigin.size()) || workOrigin[s] < 0) continue;
            const int index = static_cast<int>(firstStone) + workOrigin[s];
            if (std::find(bead.stoneIndexes.begin(), bead.stoneIndexes.end(), index) == bead.stoneIndexes.end())
                bead.stoneIndexes.push_back(index);
        }
        beads.push_back(std::move(bead));
    }
}

}  // namespace gw::jewelry
