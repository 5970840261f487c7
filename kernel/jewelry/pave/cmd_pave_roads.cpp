// pave: the roads that run further pave commands through the model and
// fold their steps into one named "Pavé": the automatic choice among
// trial layouts ("auto"), the flooded pavé with its wall and band, and a
// mesh's flat face traced into a planar surface.
#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/common/cmd_steps.h"
#include "kernel/jewelry/pave/cmd_pave.h"
#include "kernel/jewelry/pave/pave_trials.h"
#include "kernel/jewelry/stones/footprints.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/surface.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {


// Gives an empty string when the answer holds no error text, so it can be joined to a message
// unchecked.
std::string errorOf(const json& r) {
    return r.is_object() && r.contains("error") && r["error"].is_string() ? r["error"].get<std::string>() : std::string();
}

// A missing or wrongly typed entry reads as an empty array, so the callers loop over the answer of
// a nested command without testing it first.
json listOf(const json& r, const char* key) {
    return r.is_object() && r.contains(key) && r[key].is_array() ? r[key] : json::array();
}

// A missing figure counts as 0, which lets the flooded road add up two answers even when one lacks
// the entry.
double numberOf(const json& r, const char* key) {
    return r.is_object() && r.contains(key) && r[key].is_number() ? r[key].get<double>() : 0.0;
}

// Folds the steps since the mark into one "Pavé" step and takes it back;
// the redo list is left as it was when the road began, so the failed road
// cannot be brought back by a redo.
void foldAndUndo(Model& model, std::uint64_t mark, std::deque<Model::Txn>& redoBefore) {
    // With no step after the mark there is nothing to fold, and the undo below must not run.
    if (gw::jewelry::undoMark(model) > mark) {
        model.command({{"command", "merge_undo"}, {"since", mark}, {"name", "Pavé"}});
        // After the fold one undo takes the whole road back. The step is compared with the mark
        // again so that work done before the road began is never undone here.
        if (!model.undoStack.empty() && model.undoStack.back().step > mark) model.undo();
    }
    // This comes after the undo, so whatever the undo left on the redo list is overwritten. The
    // saved list is moved out, so a road can call this once only.
    model.redoStack = std::move(redoBefore);
}

// Side lengths rounded to hundredths for the answer: 12.346 becomes 12.35.
json boxSize(const BoundingBox& box) {
    auto r2 = [](double v) { return std::round(v * 100) / 100; };
    const Vector3 d = box.diagonal();
    return json::array({r2(d.x), r2(d.y), r2(d.z)});
}

// The box the piece's metal takes up. A B-rep's own box holds its
// surfaces' control points, which stand well clear of a trimmed or domed
// face: scaled about that box's centre the piece moves, and its size reads
// bigger than it is.
BoundingBox pieceBox(JewelryRun& run, const std::string& id) {
    // The mesh is tried first; if it cannot be made, or its box is not valid, the object's own box
    // below stands in.
    try {
        const BoundingBox box = metalMeshOf(run, id).bbox();
        if (box.isValid()) return box;
    } catch (const CommandError&) {
    }
    // An id the model does not know gives a default box, which callers test with isValid where it
    // matters.
    const ModelObject* object = run.model.component(id);
    return object ? objectBox(run.model.model3dm(), object->geometry.get()) : BoundingBox();
}

}  // namespace

// --- automatic pavé ---------------------------------------------------------

json PaveCommand::autoRoad() {
    Model& model = run.model;
    // The road works in three steps: it lists candidate argument sets, runs a trial of each one,
    // then runs the best of them as a real pave command on the model.
    json base = args;
    base["command"] = "pave";
    base.erase("_trial");
    // The first candidate names no layout, so the command's own default choice competes with the
    // forced grid and packed ones. It also keeps the caller's size or size range.
    json first = base;
    first.erase("layout");
    std::vector<json> candidatesToTry{first};
    bool allSpheres = true;
    // This looks at the piece's whole B-rep, not just the faces to set: one face that is not a
    // sphere is enough to bring in the grid and packed candidates.
    for (std::size_t f = 0; f < brep->faces.size(); ++f) allSpheres = allSpheres && faceIsSphere(static_cast<int>(f));
    if (!allSpheres) {
        std::vector<double> sizes;
        if (sizeGiven) {
            sizes.push_back(size);
        } else {
            // The caller's range can narrow 1.1 to 1.5 but not widen it: [0.9, 1.3] gives 1.1 to
            // 1.3. A range of [1.6, 2.0] gives a = 1.6 and b = 1.5, so no size passes and the
            // first candidate is tried alone.
            double a = 1.1, b = 1.5;
            if (args.contains("size_range") && args["size_range"].is_array() && args["size_range"].size() == 2 &&
                args["size_range"][0].is_number() && args["size_range"][1].is_number()) {
                a = std::max(args["size_range"][0].get<double>(), 1.1);
                b = std::min(args["size_range"][1].get<double>(), 1.5);
            }
            // The small tolerance keeps a stock size that equals a limit but differs from it in
            // the last floating-point digits.
            for (double s : stockSizeList())
                if (s >= a - 1e-9 && s <= b + 1e-9) sizes.push_back(s);
        }
        // Two candidates per size: three sizes make 1 + 2 * 3 = 7 trials, so a wider range costs
        // trials quickly.
        for (double s : sizes) {
            json grid = base;
            grid["size"] = s;
            // The size is now fixed, so the range it was picked from is dropped from the nested
            // command.
            grid.erase("size_range");
            grid["layout"] = "grid";
            candidatesToTry.push_back(grid);
            json packed = grid;
            packed["layout"] = "packed";
            packed["strokes"] = false;
            candidatesToTry.push_back(packed);
        }
    }
    run.requireObject(id);
    // Measured before any scaling: its centre is the fixed point of the scaling below, and its
    // size is reported as was_mm.
    const BoundingBox box = pieceBox(run, id);
    PaveTrials trials;
    trials.model = &model;
    trials.pieceId = id;
    trials.centre = box.center();
    trials.bareLimit = cmd::num(args, "bare_limit", 1.0);
    json tried = json::array();
    // Trials are appended in candidate order, so tried[k] is the answer to candidatesToTry[k]. The
    // chosen index below relies on this for both lists.
    for (const json& candidate : candidatesToTry) tried.push_back(trials.paveTrial(candidate, 1));
    int chosen = PaveTrials::trialScore(tried);
    // A negative score means no trial was picked. The first candidate is then run anyway, so the
    // caller gets a real answer or a real error from it.
    if (chosen < 0) chosen = 0;
    json chosenArgs = candidatesToTry[chosen];

    // A factor of exactly 1 means no scaling, and the tests below use it to tell whether a scale
    // step was made.
    double factor = 1;
    json fitList;
    const bool fitAsked = args.contains("fit_size") && args["fit_size"].is_array() && args["fit_size"].size() == 2 &&
                          args["fit_size"][0].is_number() && args["fit_size"][1].is_number();
    // The scale search starts from the chosen trial's figures, so it is skipped when that trial
    // reported no gold_showing; the piece then keeps its size.
    if (fitAsked && tried[chosen].contains("gold_showing"))
        factor = trials.fitScale(chosenArgs, tried[chosen], args["fit_size"], fitList);

    // The mark is taken after the trials, so folding from it takes in just the scaling and the
    // final pave.
    const std::uint64_t mark = gw::jewelry::undoMark(model);
    if (factor != 1) {
        const json scaled = model.command({{"command", "scale"},
                                           {"ids", json::array({id})},
                                           {"center", {trials.centre.x, trials.centre.y, trials.centre.z}},
                                           {"factor", factor}});
        if (!gw::jewelry::stepOk(scaled)) throw CommandError("fit_size: the piece could not be scaled: " + errorOf(scaled));
        // The points must move with the piece or they would no longer lie on its faces. With the
        // centre at x = 10 and a factor of 1.5, a point at x = 12 goes to 10 + 2 * 1.5 = 13.
        if (chosenArgs.contains("face_points") && chosenArgs["face_points"].is_array())
            for (json& p : chosenArgs["face_points"])
                if (p.is_array() && p.size() == 3 && p[0].is_number() && p[1].is_number() && p[2].is_number()) {
                    const Point3& c = trials.centre;
                    p = {c.x + (p[0].get<double>() - c.x) * factor, c.y + (p[1].get<double>() - c.y) * factor,
                         c.z + (p[2].get<double>() - c.z) * factor};
                }
    }
    json result = model.command(chosenArgs);
    if (factor != 1) {
        // On success the scaling and the pave become one undo step. On failure the steps after the
        // mark are undone one by one, so the piece gets its old size back; the loop stops if an
        // undo fails, as it would otherwise never end.
        if (gw::jewelry::stepOk(result)) model.command({{"command", "merge_undo"}, {"since", mark}, {"name", "Pavé"}});
        else
            while (!model.undoStack.empty() && model.undoStack.back().step > mark)
                if (!model.undo()) break;
    }
    // A failed pave is handed back as it came, without the trial figures.
    if (!gw::jewelry::stepOk(result)) return result;
    result["tried"] = tried;
    result["chosen"] = tried[chosen];
    if (!fitList.is_null()) {
        // The piece may no longer exist under its old id after the pave; size_mm is then null.
        const BoundingBox after = model.component(id) ? pieceBox(run, id) : BoundingBox();
        result["fit"] = {{"scale", factor},
                         {"tried", fitList},
                         {"was_mm", boxSize(box)},
                         {"size_mm", after.isValid() ? boxSize(after) : json()}};
    }
    return result;
}

// --- flooded pavé -----------------------------------------------------------

json PaveCommand::floodedRoad() {
    // The order matters here: all outlines and face points are worked out on the untouched piece,
    // then the walls are built and joined, then the band and the field are paved by two nested
    // commands. Their steps are folded and their answers merged last.
    Model& model = run.model;
    if (!sizeGiven) throw CommandError("flooded: give a size (the row's and the field's stones, e.g. 1.2)");
    const double rowSize = cmd::num(args, "row_size", size);
    const double wallWidth = cmd::num(args, "wall_width", 0.3);
    const double wallHeight = cmd::num(args, "wall_height", 0.4);
    // By default the band is one row wide with a margin on both sides and 0.06 to spare: a margin
    // of 0.2 and a row of 1.2 give 0.4 + 1.2 + 0.06 = 1.66.
    const double band = cmd::num(args, "band", 2 * fp.params.margin + rowSize + 0.06);
    const std::string fieldLayout = text(args, "field_layout", "grid");
    // Written as not above 0, so that a NaN is refused too.
    if (!(rowSize > 0) || !(wallWidth > 0) || !(wallHeight > 0) || !(band > 0))
        throw CommandError("flooded: 'row_size', 'band', 'wall_width' and 'wall_height' must be above 0");
    fp.model = &model;
    // Taken before the first step of this road, so that a failure at any later point can be taken
    // back to here.
    fp.floodMark = gw::jewelry::undoMark(model);
    // The redo list is set aside for failFlooded to put back. When the road succeeds it stays
    // dropped, since its steps would no longer follow from the new model.
    std::deque<Model::Txn> redoBefore = std::move(model.redoStack);
    model.redoStack.clear();
    // Takes back the steps made so far and throws, so the code after a call to it can count on the
    // test having passed.
    auto failFlooded = [&](const std::string& reason) {
        foldAndUndo(model, fp.floodMark, redoBefore);
        throw CommandError("flooded: " + reason);
    };
    std::string pieceId = id;
    json wallSolid, wallJoin = json::object();
    double totalArea = 0;
    json bandPoints = json::array(), fieldPoints = json::array();
    // Jobs are worked on the faces as the command found them; the joins
    // below change the piece, so every face point is worked out first.
    struct Wall {
        std::vector<std::vector<Point3>> loops;
        Vector3 normal;
    };
    std::vector<Wall> walls;
    for (const FacePave::FaceJob& job : jobs) {
        const std::string label = "face " + std::to_string(job.faceIndex);
        const BrepFace& face = brep->faces[job.faceIndex];
        if (!brep->surfaces[face.surface]->isPlanar(nullptr, 0.0001))
            failFlooded(label + " is not flat (the wall is made on flat faces)");
        // Negative offsets go inwards from the face's outline. With a band of 1.66 and a wall of
        // 0.3, the wall stands between 1.66 and 1.96 from the outline and the field begins at
        // 1.96.
        const Region inner = offsetRegion(job.region, -band, "round");
        const Region field = offsetRegion(job.region, -(band + wallWidth), "round");
        // The field must also keep an area of at least 4, so a face that would leave just a sliver
        // inside the wall is refused before anything is drawn.
        if (field.empty() || field.area() < 4)
            failFlooded(label + " is too small for a band of " + fmt2(band) + " mm and a field");
        // What lies inside the band but outside the field is a closed ring, with an outer and an
        // inner loop.
        const Region footprint = differenceRegions(inner, field);
        Point3 p;
        Vector3 n, t;
        // The face is flat, so the normal read at one point of the field's outline serves for the
        // whole wall.
        job.map.at(field.paths[0][0].x, field.paths[0][0].y, p, n, t);
        n = turned(n);
        // With a facing vector the wall must rise to the side the stones face, so a normal running
        // against it is turned round.
        if (facing == "vector" && dot(n, facingVector) < 0) n = -n;
        Wall wall;
        wall.normal = n;
        for (const Loop2& loop : footprint.paths) {
            std::vector<Point3> points;
            for (const Point2& q : loop) {
                Point3 at;
                Vector3 an, at2;
                job.map.at(q.x, q.y, at, an, at2);
                // The outline is sunk 0.05 below the face so that the wall overlaps the metal when
                // it is joined; two solids that merely touch in a plane are a hard case for a
                // union.
                points.push_back(at - n * 0.05);
            }
            wall.loops.push_back(std::move(points));
        }
        walls.push_back(std::move(wall));
        totalArea += job.region.area();
        // Half the band's width in from the outline is the middle of the band, so the point stays
        // clear of both the face's edge and the wall. It tells the nested pave which face to set
        // once the wall has split the old one.
        const Region bandLine = offsetRegion(job.region, -band / 2, "round");
        if (bandLine.empty()) failFlooded("no band left");
        // p, n and t are reused from here on; the wall already holds its own copy of the normal.
        job.map.at(bandLine.paths[0][0].x, bandLine.paths[0][0].y, p, n, t);
        bandPoints.push_back({p.x, p.y, p.z});
        // The point is moved 0.6 further in, away from the wall's foot. A field too narrow for
        // that falls back on a point of its own outline.
        Region inside = offsetRegion(field, -0.6, "round");
        if (inside.empty()) inside = field;
        job.map.at(inside.paths[0][0].x, inside.paths[0][0].y, p, n, t);
        fieldPoints.push_back({p.x, p.y, p.z});
    }
    // Each wall is joined to the body the previous join produced, so the walls must be worked one
    // after another.
    for (const Wall& wall : walls) {
        json loopIds = json::array();
        for (const auto& loop : wall.loops) {
            json points = json::array();
            for (const Point3& q : loop) points.push_back({q.x, q.y, q.z});
            const json drawn = model.command({{"command", "polyline"}, {"points", points}, {"closed", true}});
            if (!gw::jewelry::stepOk(drawn)) failFlooded("the wall's outline: " + errorOf(drawn));
            loopIds.push_back(drawn["id"]);
        }
        // All loops of the wall go into one surface, so the inner outline bounds a hole and the
        // extrusion becomes a ring, not a solid block over the field.
        const json floor = model.command({{"command", "planar_surface"}, {"ids", loopIds}});
        if (!gw::jewelry::stepOk(floor)) failFlooded("the wall's floor: " + errorOf(floor));
        // The answer may carry a list of ids or a single id; both are brought to a list.
        json floorIds = listOf(floor, "ids");
        if (floorIds.empty() && floor.contains("id")) floorIds.push_back(floor["id"]);
        // The extra 0.05 makes up for the sunk outline: a wall height of 0.4 is extruded 0.45 and
        // its top stands 0.4 above the face.
        const json solid = model.command({{"command", "extrude"},
                                          {"ids", floorIds},
                                          {"direction", {wall.normal.x, wall.normal.y, wall.normal.z}},
                                          {"distance", wallHeight + 0.05},
                                          {"cap", true}});
        if (!gw::jewelry::stepOk(solid)) failFlooded("the wall: " + errorOf(solid));
        // The outlines and the floor have done their work once the solid stands, and would
        // otherwise be left lying in the model.
        json gone = loopIds;
        for (const json& f : floorIds) gone.push_back(f);
        model.command({{"command", "delete"}, {"ids", gone}});
        const json joined = model.command({{"command", "union"}, {"ids", {pieceId, solid["id"]}}});
        if (!gw::jewelry::stepOk(joined)) failFlooded("the wall could not be joined to the piece: " + errorOf(joined));
        // The union may give the body a new id, so later joins and both pave runs must use this
        // one.
        pieceId = joined["id"].get<std::string>();
        wallSolid = solid["id"];
        wallJoin = joined;
    }

    // Both runs start from the caller's arguments without the keys that belong to this road. Face
    // numbers go too, because the joins have changed the body's faces; the points found earlier
    // name the faces instead.
    json copy = args;
    copy["command"] = "pave";
    for (const char* key : {"faces", "row_size", "band", "wall_width", "wall_height", "field_layout"}) copy.erase(key);
    json bandRun = copy;
    bandRun["id"] = pieceId;
    bandRun["face_points"] = bandPoints;
    // Each run sets its own layout over the caller's, which also keeps the nested command from
    // coming back into this road.
    bandRun["layout"] = "packed";
    bandRun["bands"] = "row";
    bandRun["size"] = rowSize;
    bandRun["strokes"] = false;
    const json bandResult = model.command(bandRun);
    if (!gw::jewelry::stepOk(bandResult)) failFlooded("the band: " + errorOf(bandResult));
    json fieldRun = copy;
    fieldRun["id"] = pieceId;
    fieldRun["face_points"] = fieldPoints;
    fieldRun["layout"] = fieldLayout;
    // A grid field gets a row along its edge unless the caller has said otherwise, either way.
    if (fieldLayout == "grid" && !args.contains("edge_row")) fieldRun["edge_row"] = true;
    json result = model.command(fieldRun);
    if (!gw::jewelry::stepOk(result)) failFlooded("the field: " + errorOf(result));
    // Copied before the merging below overwrites the field's own figures with totals.
    const json fieldResult = result;
    const json merged = model.command({{"command", "merge_undo"}, {"since", fp.floodMark}, {"name", "Pavé"}});
    (void)merged;

    // These lists are simply joined, the band's entries first, so the ids run from the band's
    // stones to the field's.
    for (const char* key : {"ids", "prongs", "seats"}) {
        json joinedList = listOf(bandResult, key);
        for (const json& v : listOf(result, key)) joinedList.push_back(v);
        result[key] = joinedList;
    }
    // Both runs can report the same object, for instance the body they are set on, so an id
    // already in the list is not added again.
    for (const char* key : {"added", "changed", "removed"}) {
        json joinedList = listOf(bandResult, key);
        for (const json& v : listOf(result, key))
            if (std::find(joinedList.begin(), joinedList.end(), v) == joinedList.end()) joinedList.push_back(v);
        result[key] = joinedList;
    }
    // The piece the wall was joined to is replaced by the joined body: the
    // answer names both (the wall's own solid came and went in this step).
    for (const json& id : listOf(wallJoin, "removed"))
        if (id != wallSolid && std::find(result["removed"].begin(), result["removed"].end(), id) == result["removed"].end())
            result["removed"].push_back(id);
    // The joined body did not exist before this command, so the caller must see it as added. The
    // nested runs saw it as a body already there, hence its removal from the changed list.
    for (const json& id : listOf(wallJoin, "added")) {
        if (std::find(result["added"].begin(), result["added"].end(), id) == result["added"].end())
            result["added"].push_back(id);
        json& changed = result["changed"];
        changed.erase(std::remove(changed.begin(), changed.end(), id), changed.end());
    }
    json bySize = bandResult.contains("by_size") && bandResult["by_size"].is_object() ? bandResult["by_size"]
                                                                                        : json::object();
    // Counts of the same size are added up: 40 stones of 1.2 in the band and 100 in the field
    // become 140.
    if (result.contains("by_size") && result["by_size"].is_object())
        for (const auto& [k, v] : result["by_size"].items()) bySize[k] = bySize.value(k, 0LL) + v.get<long long>();
    result["by_size"] = bySize;
    result["id"] = result["ids"].empty() ? json(nullptr) : result["ids"][0];
    result["body"] = pieceId;
    result["area_mm2"] = totalArea;
    const double stoneArea = numberOf(bandResult, "stone_area_mm2") + numberOf(result, "stone_area_mm2");
    const double carats = numberOf(bandResult, "carats") + numberOf(result, "carats");
    result["stone_area_mm2"] = stoneArea;
    result["carats"] = carats;
    // Measured against the whole area of the faces as the caller gave them, so the strip under the
    // wall counts as uncovered. The floor of 1e-9 avoids a division by zero.
    result["coverage"] = stoneArea / std::max(totalArea, 1e-9);
    const double showing = numberOf(bandResult, "diamond_showing_mm2") + numberOf(result, "diamond_showing_mm2");
    result["diamond_showing_mm2"] = std::round(showing * 100) / 100;
    // The share of the area where no diamond shows: 75 showing over 100 gives 0.25. It is held
    // between 0 and 1 and rounded to three decimals.
    double gold = 1 - showing / std::max(totalArea, 1e-9);
    gold = std::max(0.0, std::round(std::min(gold, 1.0) * 1000) / 1000);
    result["gold_showing"] = gold;
    result["band"] = bandResult;
    result["field"] = fieldResult;
    // When both runs checked support, the field's report is kept as the base, with its counts and
    // failures extended by the band's. Otherwise the result keeps what the field's run gave.
    if (bandResult.contains("support") && bandResult["support"].is_object() && result["support"].is_object()) {
        json support = result["support"];
        support["held"] = numberOf(bandResult["support"], "held") + numberOf(support, "held");
        support["not_held"] = numberOf(bandResult["support"], "not_held") + numberOf(support, "not_held");
        json failuresBoth = listOf(bandResult["support"], "failures");
        for (const json& f : listOf(support, "failures")) failuresBoth.push_back(f);
        support["failures"] = failuresBoth;
        result["support"] = support;
    }
    result["notes"] = "flooded: a row of " + fmt2(rowSize) + " mm round the outline in a band of " + fmt2(band) +
                      " mm, a wall " + fmt2(wallWidth) + " mm wide and " + fmt2(wallHeight) +
                      " mm high inside it (joined to the piece: " + pieceId + "), the field in " + fieldLayout +
                      " rows";
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "flooded: %zu stones, %.2f ct; %.0f%% gold showing over the %.0f mm",
                  result["ids"].size(), carats, gold * 100, totalArea);
    result["summary"] = std::string(buffer) + "\u00b2 set (wall included)";
    return result;
}

// --- a mesh's flat face -----------------------------------------------------

FlatFaceTrace traceFlatFace(const Mesh& mesh, const Point3& P, FlatFace& out) {
    // Works in three stages: pick the triangle nearest the point, spread from it over neighbours
    // in the same plane, then chain the edges on the rim of that patch into loops. Neighbours are
    // found by vertex index, so the mesh must be welded first.
    const std::size_t triangles = mesh.triangleCount();
    if (triangles == 0) return FlatFaceTrace::NoFace;
    const std::uint32_t* idx = mesh.indices.data();
    auto corner = [&](std::size_t t, int k) { return mesh.vertex(idx[3 * t + k]); };
    std::vector<Vector3> normals(triangles);
    long seed = -1;
    double bestScore = 1e300;
    for (std::size_t t = 0; t < triangles; ++t) {
        const Point3 a = corner(t, 0), b = corner(t, 1), c = corner(t, 2);
        const Vector3 n = cross(b - a, c - a).unitized();
        normals[t] = n;
        const double d = dot(P - a, n);
        // P must lie within 0.3 of the triangle's plane. The negated form also skips a NaN
        // distance, which a triangle without area could give.
        if (!(std::abs(d) <= 0.3)) continue;
        const Point3 Q = P - n * d;
        double score;
        // A triangle that holds the foot of P scores at most 0.3; one that does not scores its
        // centre's distance plus 1. So a holding triangle 0.25 away (0.25) beats one missed by a
        // little with its centre 0.1 off (1.1).
        if (FacePave::onInnerSide(Q, n, a, b) && FacePave::onInnerSide(Q, n, b, c) &&
            FacePave::onInnerSide(Q, n, c, a))
            score = std::abs(d);
        else
            score = distance(Q, Point3((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3)) + 1;
        if (score < bestScore) {
            bestScore = score;
            seed = static_cast<long>(t);
        }
    }
    if (seed < 0) return FlatFaceTrace::NoFace;
    // The seed's normal and first corner define the plane that the spreading and the outline below
    // are measured against.
    const Vector3 m = normals[seed];
    const Point3 s = corner(seed, 0);
    out.normal = m;
    out.origin = s;

    // The triangles round every vertex: the triangles that share an edge
    // a-b are those round a that also use b.
    const std::size_t vertices = mesh.vertexCount();
    // Counts are stored one slot up so that the running sum turns them into start positions. With
    // 2, 3 and 1 corners at three vertices, first becomes 0, 2, 5, 6, and the triangles round
    // vertex 1 are round[2] to round[4].
    std::vector<std::uint32_t> first(vertices + 1, 0);
    for (std::size_t k = 0; k < 3 * triangles; ++k) ++first[idx[k] + 1];
    for (std::size_t v = 0; v < vertices; ++v) first[v + 1] += first[v];
    std::vector<std::uint32_t> round(3 * triangles);
    {
        // A moving copy of the starts, so that first itself stays valid for the lookups below.
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        // Corner k belongs to triangle k / 3. As k rises, the triangles round a vertex are listed
        // in ascending order, so repeats stand side by side; the boundary count depends on that.
        for (std::size_t k = 0; k < 3 * triangles; ++k) round[fill[idx[k]]++] = static_cast<std::uint32_t>(k / 3);
    }
    auto uses = [&](std::uint32_t t, std::uint32_t v) {
        return idx[3 * t] == v || idx[3 * t + 1] == v || idx[3 * t + 2] == v;
    };
    std::vector<char> selected(triangles, 0);
    std::vector<std::uint32_t> stack{static_cast<std::uint32_t>(seed)};
    // Triangles are marked when they are pushed, so none goes on the stack twice.
    selected[seed] = 1;
    while (!stack.empty()) {
        const std::uint32_t t = stack.back();
        stack.pop_back();
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = idx[3 * t + k], b = idx[3 * t + (k + 1) % 3];
            for (std::uint32_t r = first[a]; r < first[a + 1]; ++r) {
                const std::uint32_t o = round[r];
                if (selected[o] || !uses(o, b)) continue;
                // Both tests compare with the seed, not with the neighbour: a gently curved
                // surface cannot lead the patch away a little at a time. The normal may lean about
                // 3° at most, and the distance test keeps out a parallel face at another height.
                if (dot(normals[o], m) > 0.9986295348 && std::abs(dot(corner(o, 0) - s, m)) < 0.02) {
                    selected[o] = 1;
                    stack.push_back(o);
                }
            }
        }
    }
    // Maps the start of each rim edge to its end, in the direction its triangle runs, so following
    // the entries walks along the outline.
    std::map<std::uint32_t, std::uint32_t> boundary;
    for (std::size_t t = 0; t < triangles; ++t) {
        if (!selected[t]) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = idx[3 * t + k], b = idx[3 * t + (k + 1) % 3];
            int count = 0;
            for (std::uint32_t r = first[a]; r < first[a + 1]; ++r) {
                const std::uint32_t o = round[r];
                // A triangle using a vertex twice is listed twice round it.
                if (r > first[a] && round[r - 1] == o) continue;
                if (selected[o] && uses(o, b)) ++count;
            }
            // The count includes the triangle itself, so 1 means no other selected triangle shares
            // the edge and it lies on the rim.
            if (count == 1) boundary[a] = b;
        }
    }
    if (boundary.empty()) return FlatFaceTrace::NoOutline;
    const std::size_t cap = 3 * triangles + 1;
    // Every pass takes at least the first entry out of the map, so the loop comes to an end. Holes
    // in the face come out as loops of their own.
    while (!boundary.empty()) {
        std::uint32_t v = boundary.begin()->first;
        std::vector<Point3> loop;
        while (loop.size() < cap) {
            const Point3 p = mesh.vertex(v);
            // Patch vertices may lie slightly off the seed's plane; they are dropped onto it so
            // that the outline is truly flat for the planar surface.
            loop.push_back(p - m * dot(p - s, m));
            const auto it = boundary.find(v);
            if (it == boundary.end()) break;
            v = it->second;
            boundary.erase(it);
            // Back at the start there is no entry left, as it was erased first. A square 0-1-2-3
            // thus gives four points with the first not repeated, and the polyline is closed by
            // its own flag.
            if (boundary.find(v) == boundary.end()) break;
        }
        // One or two points enclose no area and are dropped.
        if (loop.size() >= 3) out.loops.push_back(std::move(loop));
    }
    return FlatFaceTrace::Found;
}

// A mesh has no faces to set, so one flat face is traced into a planar surface and the pave
// command runs again on that surface. The first of the face_points picks the face; the outlines
// and the surface stay in the model, hidden.
json PaveCommand::meshFaceRoad() {
    Model& model = run.model;
    if (!args.contains("face_points") || !args["face_points"].is_array() || args["face_points"].empty())
        throw CommandError("pavé on a mesh needs face_points: a point on the flat face to set");
    Mesh mesh;
    if (!displayMesh(&run.requireObject(id), mesh) || mesh.triangleCount() == 0)
        throw CommandError(id + " has no triangles to pavé");
    // Meshes often repeat a corner's position for each triangle. Without welding, triangles would
    // share no vertex index and the trace would stop at the seed. The work is done on a local
    // mesh, filled from the object.
    mesh.weld(1e-5);
    // A negative volume means the triangles face inwards; they are turned so that the traced
    // normal points out of the metal.
    if (mesh.signedVolume() < 0) mesh.flip();
    const Point3 P = cmd::P(args["face_points"][0], "face_points");
    FlatFace flat;
    const FlatFaceTrace found = traceFlatFace(mesh, P, flat);
    if (found == FlatFaceTrace::NoFace) throw CommandError("no face of " + id + " lies at face_points (within 0.3 mm)");
    if (found == FlatFaceTrace::NoOutline)
        throw CommandError("the face at face_points has no outline (is the mesh closed round it?)");

    const std::uint64_t mark = gw::jewelry::undoMark(model);
    std::deque<Model::Txn> redoBefore = std::move(model.redoStack);
    model.redoStack.clear();
    run.ensureLayer("Construction", kConstructionColour);
    json outlineIds = json::array();
    // Throws after taking the steps back, so the lines after a call run just when the step worked.
    auto fail = [&](const std::string& message) {
        // The outlines drawn so far are taken back with the rest.
        foldAndUndo(model, mark, redoBefore);
        throw CommandError(message);
    };
    for (const std::vector<Point3>& loop : flat.loops) {
        json points = json::array();
        for (const Point3& q : loop) points.push_back({q.x, q.y, q.z});
        const json drawn = model.command({{"command", "polyline"},
                                          {"points", points},
                                          {"closed", true},
                                          {"layer", "Construction"},
                                          {"name", "Pavé face outline"}});
        if (!gw::jewelry::stepOk(drawn)) fail("pavé on a mesh: its face's outline could not be drawn: " + errorOf(drawn));
        outlineIds.push_back(drawn["id"]);
    }
    const json surface = model.command({{"command", "planar_surface"}, {"ids", outlineIds}});
    if (!gw::jewelry::stepOk(surface)) fail("pavé on a mesh: its face could not be made a surface: " + errorOf(surface));
    const std::string surfaceId = surface["id"].get<std::string>();
    model.command({{"command", "set"},
                   {"ids", json::array({surfaceId})},
                   {"layer", "Construction"},
                   {"name", "Pavé face (on " + id + ")"}});
    // The caller's face_points and faces refer to the mesh; on the traced surface they would name
    // the wrong thing, so the run is left to take the surface as it is.
    json again = args;
    again["command"] = "pave";
    again["id"] = surfaceId;
    again.erase("face_points");
    again.erase("faces");
    again["_from_mesh"] = true;
    json result = model.command(again);
    // The helpers are hidden whether or not the pave worked; after a failure the undo below takes
    // the hiding back with them.
    json hidden = outlineIds;
    hidden.push_back(surfaceId);
    model.command({{"command", "hide"}, {"ids", hidden}});
    // The nested command's own answer is returned instead of a new error, so the caller sees its
    // full details.
    if (!gw::jewelry::stepOk(result)) {
        foldAndUndo(model, mark, redoBefore);
        return result;
    }
    // Outlines, surface, pave and hiding become a single undo step for the user.
    model.command({{"command", "merge_undo"}, {"since", mark}, {"name", "Pavé"}});
    result["face"] = surfaceId;
    result["note"] = "paved on " + id + "'s flat face through a planar surface traced from it (hidden on layer Construction)";
    return result;
}

}  // namespace gw::jewelry
