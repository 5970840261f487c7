// pave: the area each chosen face may take stones on, in the face's flat
// map: its trimmed outline cut to the 'within' curves, to the parts that
// face the 'facing' direction and to the parts no other part covers.
#include <algorithm>
#include <cmath>
#include <functional>

#include "kernel/jewelry/pave/cmd_pave.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/surface.h"
#include "kernel/regions/region_islands.h"

namespace gw::jewelry {

namespace {

Region islandRegion(const Island& island) {
    Loops2 loops{island.outer};
    for (const Loop2& hole : island.holes) loops.push_back(hole);
    return regionFromPaths(loops, true);
}

Region boxRegion4(double x0, double y0, double x1, double y1) {
    return regionFromPaths({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}, false);
}

// Runs of marked cells over the region's box as rectangles, united and
// closed by +cell then -cell. `mark` answers for a cell centre; cells past
// the box's right side are never marked.
Region markedCells(const Region& region, double cellDivisor, double cellMinimum,
                   const std::function<bool(double, double)>& mark) {
    // Inverted bounds are taken to mean a region with nothing in it, and give an empty result.
    double x0, y0, x1, y1;
    region.bounds(x0, y0, x1, y1);
    if (x0 > x1 || y0 > y1) return {};
    // The box is split into about cellDivisor cells, whatever its size, but never finer than
    // cellMinimum. A 40 by 10 mm box with a divisor of 40000 gets cells of sqrt(400 / 40000) = 0.1
    // mm.
    const double cell = std::max(std::sqrt((x1 - x0) * (y1 - y0) / cellDivisor), cellMinimum);
    Loops2 rectangles;
    for (double y = y0 + cell / 2; y < y1; y += cell) {
        double runStart = 0;
        bool inRun = false;
        // The scan runs one cell past the right side, where nothing is marked, so a run still open
        // at the edge is closed and written out.
        for (double x = x0 + cell / 2; x < x1 + cell; x += cell) {
            const bool on = x < x1 && mark(x, y);
            if (on && !inRun) {
                runStart = x - cell / 2;
                inRun = true;
            } else if (!on && inRun) {
                const double xe = x - cell / 2;
                // Each strip is 1.02 cells high, so strips of neighbouring rows overlap a little
                // and unite instead of only touching along an edge.
                rectangles.push_back({{runStart, y - 0.51 * cell},
                                      {xe, y - 0.51 * cell},
                                      {xe, y + 0.51 * cell},
                                      {runStart, y + 0.51 * cell}});
                inRun = false;
            }
        }
    }
    if (rectangles.empty()) return {};
    Region cells = regionFromPaths(rectangles, false);
    // Growing and then shrinking by one cell fills gaps narrower than about two cells, so stray
    // unmarked cells leave no pinholes.
    return offsetRegion(offsetRegion(cells, cell, "round"), -cell, "round");
}

}  // namespace

void PaveCommand::makeJobs() {
    for (int face : faces) {
        FacePave::FaceJob job;
        bool threeD = false;
        // A face with no area to set has already left its reason in the notes. The two lists grow
        // together, because fieldRoad reads jobs3d by the index of the job.
        if (!workFace(face, job, threeD)) continue;
        jobs.push_back(std::move(job));
        jobs3d.push_back(threeD);
    }
}

// Narrows the face's outline step by step: 'within' curves, then facing, then cover. Each step
// that leaves nothing adds a note and returns false. The job is filled only at the end, so a
// refused face leaves it untouched.
bool PaveCommand::workFace(int face, FacePave::FaceJob& job, bool& threeD) {
    const FaceMap& map = mapOf(face);
    const std::string label = "face " + std::to_string(face) + ": ";
    Region area = faceOutline(*brep, face, map);
    if (area.empty()) {
        notes.push_back(label + "no outline");
        return false;
    }
    const FacePave::Wrap wrap = fp.sampleFace(map);
    const bool closedX = map.closedU(), closedY = map.closedV();
    const double spanX = map.uLength(), spanY = map.vLength();
    const double startX = map.uLengths.front(), startY = map.vLengths.front();

    // 'within' curves mapped onto the face.
    if (!withinIds.empty()) {
        Loops2 clip;
        for (const std::string& wid : withinIds) {
            const auto* curve = dynamic_cast<const Curve*>(run.model.component(wid)->geometry.get());
            const Interval d = curve->domain();
            Loop2 path;
            double farthest = 0, shiftX = 0, shiftY = 0;
            for (int i = 0; i < 160; ++i) {
                // The last sample falls at 159/160 of the domain, so the start of a closed curve
                // is not repeated at the end of the path.
                const Point3 q = curve->pointAt(d.parameterAt(i / 160.0));
                double u = 0, v = 0;
                map.closestUV(q, u, v);
                farthest = std::max(farthest, distance(map.surface->pointAt(u, v), q));
                Point2 m = map.layout(u, v);
                m.x += shiftX;
                m.y += shiftY;
                // On a closed face the map position jumps by a whole span where the curve crosses
                // the seam. The jump is undone and the shift kept for the samples that follow.
                // With a span of 60, a step from x = 59 to x = 1 becomes 61, and later samples get
                // the same 60 added.
                if (!path.empty()) {
                    if (closedX && spanX > 0 && std::abs(m.x - path.back().x) > spanX / 2) {
                        const double s = m.x < path.back().x ? spanX : -spanX;
                        shiftX += s;
                        m.x += s;
                    }
                    if (closedY && spanY > 0 && std::abs(m.y - path.back().y) > spanY / 2) {
                        const double s = m.y < path.back().y ? spanY : -spanY;
                        shiftY += s;
                        m.y += s;
                    }
                }
                path.push_back(m);
            }
            // A curve more than 0.5 mm off the surface, or one with a shift left over after its
            // last sample, gives no usable loop in the flat map. It is left out of the flat clip,
            // and the job is marked so that fieldRoad tests each stone with insideWithin instead.
            if (farthest > 0.5 || std::abs(shiftX) > 1e-9 || std::abs(shiftY) > 1e-9) {
                threeD = true;
                continue;
            }
            clip.push_back(path);
            // Copies one span either side let a curve that lies across the seam also cut the part
            // of the outline at the other end of the map.
            for (int k : {-1, 1}) {
                if (closedX) {
                    Loop2 moved = path;
                    for (Point2& p : moved) p.x += k * spanX;
                    clip.push_back(std::move(moved));
                }
                if (closedY) {
                    Loop2 moved = path;
                    for (Point2& p : moved) p.y += k * spanY;
                    clip.push_back(std::move(moved));
                }
            }
        }
        // With no flat loops, as when every curve went to the 3-D test, the area stays whole here.
        if (!clip.empty()) {
            area = intersectRegions(area, regionFromPaths(clip, false));
            if (area.empty()) {
                notes.push_back(label + "the curves do not overlap it");
                return false;
            }
        }
    }

    // The parts that face the 'facing' direction.
    if (!facing.empty()) {
        // The area is joined to a copy of itself one span on, so a patch that crosses the seam
        // appears once in one piece.
        Region test = area;
        if (closedX) test = unionRegions(test, FacePave::shiftRegion(area, spanX, 0));
        if (closedY) test = unionRegions(test, FacePave::shiftRegion(area, 0, spanY));
        // The limit across a closed direction can be stricter than cosMaxAngle but never looser:
        // 0.5 is raised to about 0.766, while 0.9 stays 0.9.
        const double crossLimit = std::max(cosMaxAngle, 0.7660444431);
        Region passing = markedCells(test, 40000, 0.05, [&](double x, double y) {
            Point3 p;
            Vector3 n, t;
            map.at(x, y, p, n, t);
            n = turned(n);
            const Vector3 d = facingAt(p);
            const double nd = dot(n, d);
            if (nd < cosMaxAngle) return false;
            for (int dir = 0; dir < 2; ++dir) {
                if ((dir == 0 && !closedX) || (dir == 1 && !closedY)) continue;
                Point3 a, b;
                Vector3 na, ta;
                // Points 0.01 either side give the tangent along the closed direction. The part of
                // the facing direction along that tangent is taken out, and the normal is judged
                // against what remains: nd = 0.45 with rl = 0.5 gives 0.9. Where the two points
                // coincide there is no tangent and this test is skipped.
                const double h = 0.01;
                if (dir == 0) {
                    map.at(x - h, y, a, na, ta);
                    map.at(x + h, y, b, na, ta);
                } else {
                    map.at(x, y - h, a, na, ta);
                    map.at(x, y + h, b, na, ta);
                }
                Vector3 tangent = b - a;
                if (!tangent.unitize()) continue;
                const Vector3 r = d - tangent * dot(d, tangent);
                const double rl = r.length();
                if (rl <= 1e-9 || nd / rl < crossLimit) return false;
            }
            return true;
        });
        if (!passing.empty()) passing = simplifyRegion(passing, 0.01);
        area = intersectRegions(test, passing);
        if (closedX || closedY) {
            Region kept;
            for (const Island& island : islands(area)) {
                double bx0 = 1e300, by0 = 1e300, bx1 = -1e300, by1 = -1e300;
                for (const Point2& p : island.outer) {
                    bx0 = std::min(bx0, p.x);
                    by0 = std::min(by0, p.y);
                    bx1 = std::max(bx1, p.x);
                    by1 = std::max(by1, p.y);
                }
                // The doubled area holds each patch more than once, so only islands centred from
                // half a span to one and a half spans past the start are kept. With a span of 60,
                // a patch across the seam from 50 to 70 is kept whole, while its cut ends at 0 to
                // 10 and 110 to 120 are dropped.
                const double cx = (bx0 + bx1) / 2 - startX, cy = (by0 + by1) / 2 - startY;
                if (closedX && !(cx >= spanX / 2 && cx < 1.5 * spanX)) continue;
                if (closedY && !(cy >= spanY / 2 && cy < 1.5 * spanY)) continue;
                Region piece = islandRegion(island);
                // An island at least a span long goes right round the face. It is cut to one span
                // so that the same surface is not counted twice.
                if (closedX && bx1 - bx0 >= spanX - 1e-6)
                    piece = intersectRegions(piece, boxRegion4(startX, by0 - 1, startX + spanX, by1 + 1));
                if (closedY && by1 - by0 >= spanY - 1e-6)
                    piece = intersectRegions(piece, boxRegion4(bx0 - 1, startY, bx1 + 1, startY + spanY));
                kept = unionRegions(kept, piece);
            }
            area = kept;
        }
        if (area.empty()) {
            notes.push_back(label + "turned away from 'facing'");
            return false;
        }
    }

    // Parts covered by other parts of the piece (a bail, a wall).
    if ((projector && !projector->empty()) || !bails.empty()) {
        // The tree is kept on the command and serves the later faces too. With bails but no
        // projector mesh it stays null, and only the bail test marks cells.
        if (!coverTree && projector && !projector->empty()) coverTree = std::make_unique<MeshTree>(projector->mesh);
        Region covered = markedCells(area, 20000, 0.04, [&](double x, double y) {
            if (!regionContains(area, x, y)) return false;
            Point3 p;
            Vector3 n, t;
            map.at(x, y, p, n, t);
            n = turned(n);
            if (FacePave::nearBail(onBail, bails, p)) return true;
            if (!coverTree) return false;
            Vector3 d = facing.empty() ? n : facingAt(p);
            if (!d.unitize()) return false;
            MeshTree::Hit hit;
            // The ray starts 0.05 mm out along the normal, clear of the surface it leaves.
            if (!coverTree->ray(p + n * 0.05, d, 0.02, 10, hit)) return false;
            // A hit within 0.05 mm of this same surface is the face looking at itself, as a hollow
            // one can, and does not count as cover.
            double u = 0, v = 0;
            if (map.closestUV(hit.point, u, v) && distance(map.surface->pointAt(u, v), hit.point) <= 0.05)
                return false;
            return true;
        });
        if (!covered.empty()) {
            const double before = area.area();
            area = differenceRegions(area, covered);
            // Losses up to 0.05 mm² are still cut away, but without a note.
            const double lost = before - area.area();
            if (lost > 0.05)
                notes.push_back(label + fmt2(lost) + " mm\u00b2 under other parts (a bail, a wall) left out of the area to set");
            if (area.empty()) {
                notes.push_back(label + "covered by other parts");
                return false;
            }
        }
    }
    job.faceIndex = face;
    job.map = map;
    job.region = std::move(area);
    job.wrap = wrap;
    return true;
}

}  // namespace gw::jewelry
