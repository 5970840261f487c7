// The analysis commands: the clearance between two groups of objects, the
// section of the metal by a plane, and where the metal is thinner than a
// minimum. They read the display meshes of what the model shows and change
// nothing unless asked to leave marks, which then form one undo step.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kernel/commands/modeling.h"
#include "kernel/commands/modeling_frame.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_tree.h"
#include "kernel/geometry/solid.h"
#include "kernel/geometry/wall_thickness.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Both the lookup and the creation in checksLayer use this name, so every mark added through
// addMark lands on the same layer.
constexpr const char* kChecksLayer = "Checks";
// Caps both the regions that thickness lists and the regions it considers for marks. The reported
// count and the thin area are not cut down by it.
constexpr int kRegionsListed = 20;

json boxJ(const BoundingBox& box) { return json{{"min", cmd::pointJ(box.min)}, {"max", cmd::pointJ(box.max)}}; }

// A string is one id, an array a list of them; every id must name an object.
std::vector<std::string> idsAt(const Model& model, const json& request, const std::string& key) {
    // An absent key and an empty array both give an empty list, which callers read as "not given":
    // clearance refuses it for 'a', and elsewhere it means the shown metal. A null value is an
    // error, not an absence. Repeated ids stay in the list; the callers drop them by building
    // sets.
    std::vector<std::string> ids;
    if (!request.is_object() || !request.contains(key)) return ids;
    const json& value = request[key];
    if (value.is_string()) {
        ids.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const json& e : value) {
            if (!e.is_string()) throw CommandError("'" + key + "' must hold object ids");
            ids.push_back(e.get<std::string>());
        }
    } else {
        throw CommandError("'" + key + "' must be an object id or a list of them");
    }
    // Ids are looked up only after the whole list has been read, so a badly typed entry is
    // reported before an unknown object.
    for (const std::string& id : ids)
        if (!model.component(id)) throw CommandError("no object " + id);
    return ids;
}

// What one command sees of the model: its display rows and the names of
// their layers.
class View {
public:
    // Holds references to the model and its display rows, so a View must not outlive the model.
    // The commands finish their walk over the rows before they add any object, and adding one
    // inside such a loop could disturb the list being walked.
    explicit View(Model& model) : model_(model), rows_(model.display()) {
        for (const auto& layer : model.model3dm().layers())
            if (layer) layerNames_[layer->index] = layer->name;
    }

    const std::vector<DisplayObject>& rows() const { return rows_; }

    const std::string& layerName(const DisplayObject& row) const {
        // Static because the function returns a reference: a row whose layer index has no entry
        // still needs a string that outlives the call.
        static const std::string none;
        const auto it = layerNames_.find(row.layer);
        return it == layerNames_.end() ? none : it->second;
    }

    // Shown, and on a layer that holds neither cutters, helpers nor the
    // production copy.
    bool shownMetal(const DisplayObject& row) const {
        // Applies only when the request names no ids for that group. An object named by id is
        // measured even if it is hidden or sits on one of the layers refused here.
        if (row.hidden) return false;
        const std::string& name = layerName(row);
        return !looksLikeCutterName(name) && !looksLikeHelperName(name) && name != "Production";
    }

    // The row's metal parts (and gem parts when asked) as one mesh, placed
    // by the row's transform. Seat-cut metal is measured uncut.
    Mesh objectMesh(const DisplayObject& row, bool withGems) const {
        Mesh out;
        Xform placed;
        // The row's 16 numbers are stored column by column, so element (r, c) is at c * 4 + r. The
        // translation in column 3 therefore comes from indexes 12, 13 and 14. Swapping the two
        // factors would transpose the placement.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) placed(r, c) = double(row.transform[c * 4 + r]);
        for (const DisplayObject::Part& part : row.parts) {
            // Kind 1 parts follow the withGems flag, while kind 2 parts are left out whatever it
            // says.
            if (part.kind == 2 || (part.kind == 1 && !withGems)) continue;
            // rfind with position 0 is a prefix test. A key starting with "cut:" is replaced by
            // the object's own key, so id "r1" at revision 3 is looked up as "obj:r1:3".
            const std::string key = part.key.rfind("cut:", 0) == 0
                                        ? "obj:" + row.id + ":" + std::to_string(row.revision)
                                        : part.key;
            // A part whose mesh cannot be found is passed over, so the result may be partial or
            // empty. Callers test for an empty mesh before relying on it.
            if (const Mesh* mesh = model_.mesh(key)) out.append(*mesh, placed);
        }
        return out;
    }

private:
    Model& model_;
    const std::vector<DisplayObject>& rows_;
    std::unordered_map<int, std::string> layerNames_;
};

// The layer the marks go on, made (as part of the open step) when missing.
int checksLayer(Model& model) {
    // A negative index means that the layer does not exist yet.
    const int found = model.layerIndex(json(kChecksLayer));
    if (found >= 0) return found;
    model.touchLayers();
    Layer layer;
    layer.name = kChecksLayer;
    layer.color = Color(230, 120, 40);
    layer.plotColor = Color(230, 120, 40);
    const Layer* added = model.model3dm().addLayer(std::move(layer), true);
    if (!added) throw CommandError("the layer \"Checks\" could not be made");
    return added->index;
}

// Call this between model.begin and model.commit, because it may add a layer as well as the
// object. Asking for the layer at each mark means the first mark creates it and later ones reuse
// it, and a step without marks creates none.
std::string addMark(Model& model, std::unique_ptr<Geometry> geometry, const std::string& name) {
    auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
    attributes->layerIndex = checksLayer(model);
    attributes->name = name;
    return model.addObject(std::move(geometry), std::move(attributes));
}

// --- clearance ----------------------------------------------------------------

struct Side {
    // Triangles of every object on this side, closed or not. The gap is searched on these, so open
    // surfaces count there.
    Mesh mesh;
    // Only the objects that close up. The overlap test can use nothing else, as an open surface
    // encloses no volume.
    std::vector<Solid> solids;
    // Set once a single non-empty object fails to close, and never cleared. It decides which exact
    // search clearance runs and whether the answer carries the note about open surfaces.
    bool open = false;

    void take(Mesh object) {
        // Empty objects are dropped before the closing test. Otherwise an object without triangles
        // could mark the whole side as open.
        if (object.empty()) return;
        Solid solid;
        if (closedSolid(object, solid, Mend::WeldOnly)) solids.push_back(std::move(solid));
        else open = true;
        mesh.append(object);
    }
};

json clearance(Model& model, const std::string& name, const json& request) {
    const std::vector<std::string> a = idsAt(model, request, "a");
    if (a.empty()) throw CommandError("'a' needs an object id (or a list)");
    const std::vector<std::string> b = idsAt(model, request, "b");
    const double within = cmd::num(request, "within", 5.0);
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // values.
    if (!(within > 0)) throw CommandError("'within' must be above 0");
    const bool mark = cmd::flag(request, "mark", false);
    const bool bGiven = !b.empty();

    const std::unordered_set<std::string> inA(a.begin(), a.end()), inB(b.begin(), b.end());
    const View view(model);
    Side sideA, sideB;
    for (const DisplayObject& row : view.rows()) {
        const bool toA = inA.count(row.id) > 0;
        // An object named on both sides is measured against itself.
        const bool toB = bGiven ? inB.count(row.id) > 0 : !toA && view.shownMetal(row);
        if (!toA && !toB) continue;
        // Gems are included here, so a stone counts as a surface to keep clear of, unlike in
        // thickness.
        Mesh mesh = view.objectMesh(row, true);
        // An object on both sides is copied into a and moved into b afterwards. Moving it here
        // would leave b with an emptied mesh.
        if (toA && toB) sideA.take(mesh);
        else if (toA) sideA.take(std::move(mesh));
        if (toB) sideB.take(std::move(mesh));
    }
    if (sideA.mesh.empty()) throw CommandError("'a' has no surfaces to measure");
    if (sideB.mesh.empty())
        throw CommandError(bGiven ? "'b' has no surfaces to measure" : "nothing else is shown to measure against");

    json answer{{"ok", true}, {"command", name}};
    // One closed object on each side is enough to test for overlap. Any open objects beside them
    // are ignored until the gap search.
    const bool solidsBoth = !sideA.solids.empty() && !sideB.solids.empty();
    Solid unionA, unionB;
    if (solidsBoth) {
        // Each side is united first so that metal shared by two objects of the same side is
        // counted once in the overlap volume.
        unionA = unite(sideA.solids);
        unionB = unite(sideB.solids);
        const Solid both = intersect(unionA, unionB);
        const double volume = both.volume();
        // The threshold keeps the sliver that two merely touching solids may produce from being
        // reported as an overlap. Such a pair falls through to the gap search and can come out as
        // touching.
        if (volume > 0.0001) {
            const BoundingBox box = both.bbox();
            answer["gap"] = 0;
            answer["overlap_mm3"] = thousandths(volume);
            answer["overlap"] = boxJ(box);
            answer["at"] = cmd::pointJ(box.center());
            answer["touching"] = true;
            answer["detail"] = "a and b overlap";
            answer["summary"] = "They overlap: " + fixed(volume, 2) + " mm\u00b3 of metal in both";
            return answer;
        }
    }

    // The side meshes are moved into the trees and must not be read after this line. The solids
    // and the open flags remain usable.
    const MeshTree treeA(std::move(sideA.mesh)), treeB(std::move(sideB.mesh));
    const MeshGapResult found = meshGap(treeA, treeB, within);
    double gap = found.gap;
    if (solidsBoth && gap >= 0) {
        // The vertex search misses where edges pass closest; the exact
        // triangle search finds it. When every object is closed, the trees
        // hold the same surfaces as the solids (they do not overlap, or we
        // would have stopped), so the search runs on them.
        const double reach = std::min(gap + 0.01, within);
        const double exact = sideA.open || sideB.open ? minGap(unionA, unionB, reach) : minGap(treeA, treeB, reach);
        gap = std::min(gap, exact);
    }

    // A negative gap is the sign for "nothing found in range", not a depth of overlap. It becomes
    // null in the answer so that it cannot be taken for a distance.
    if (gap < 0) {
        answer["gap"] = nullptr;
        answer["detail"] = "nothing of b is within " + fixed(within, 1) + " mm of a";
        answer["summary"] = "More than " + fixed(within, 1) + " mm apart";
        return answer;
    }
    // Touching is a tolerance, not exact contact. A gap of 0.004 is reported as touching, yet it
    // can still get a mark because the limit below is far smaller.
    const bool touching = gap < 0.01;
    answer["gap"] = thousandths(gap);
    answer["a_point"] = cmd::pointJ(found.aPoint);
    answer["b_point"] = cmd::pointJ(found.bPoint);
    answer["touching"] = touching;
    answer["overlap_mm3"] = 0;
    if (sideA.open || sideB.open) answer["detail"] = "open surfaces: overlap is not measured, only the gap between surfaces";
    answer["summary"] = touching ? std::string("They touch") : fixed(gap, 2) + " mm apart at the nearest";
    // A line between two points that practically coincide would have no length, so no step is
    // opened for it.
    if (!mark || gap <= 1e-6) return answer;

    model.begin(name);
    answer["mark"] = addMark(model, std::make_unique<LineCurve>(found.aPoint, found.bPoint),
                             "Clearance " + fixed(gap, 2) + " mm");
    return model.commit(std::move(answer));
}

// --- section ------------------------------------------------------------------

Plane sectionPlane(const json& request) {
    Point3 origin;
    Vector3 normal = Vector3::zAxis();
    // Counts every way of giving the plane, so that none and several are both refused at the end.
    // {"z": 2} gives origin (0, 0, 2) and normal (0, 0, 1), while {"x": 1, "z": 2} counts two and
    // throws.
    int given = 0;
    const char* axes[] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k) {
        if (!request.is_object() || !request.contains(axes[k])) continue;
        ++given;
        const double at = cmd::num(request, axes[k], 0.0);
        // Both vectors are reset to zero first, because normal starts as the z axis and would
        // otherwise keep that component for an x or y plane.
        origin = Point3();
        normal = Vector3();
        if (k == 0) origin.x = at, normal.x = 1;
        if (k == 1) origin.y = at, normal.y = 1;
        if (k == 2) origin.z = at, normal.z = 1;
    }
    if (request.is_object() && request.contains("plane")) {
        ++given;
        const json& plane = request["plane"];
        if (!plane.is_object()) throw CommandError("'plane' must be {origin, normal}");
        origin = cmd::P(plane, "origin", "plane origin");
        normal = cmd::P(plane, "normal", "plane normal").asVector();
    }
    if (given != 1) throw CommandError("give one of x, y, z or plane {origin, normal}");
    // unitize fails on a zero vector, which has no direction. The normal must have length 1 for
    // the change of basis to keep lengths and areas.
    if (!normal.unitize()) throw CommandError("the plane's normal has no length");
    return Plane(origin, normal);
}

// The loop's points without neighbours that coincide (where the plane runs
// through a vertex), so each loop makes a valid closed polyline.
std::vector<Point3> distinctPoints(const std::vector<Point3>& points) {
    // Points closer than 1e-7 to the last one kept are skipped, then the end is trimmed while it
    // meets the start. A, A, B, C, A becomes A, B, C, so the result never repeats its first point,
    // and section appends it again when it builds a curve.
    std::vector<Point3> out;
    out.reserve(points.size());
    for (const Point3& p : points)
        if (out.empty() || distance(out.back(), p) > 1e-7) out.push_back(p);
    while (out.size() > 1 && distance(out.back(), out.front()) <= 1e-7) out.pop_back();
    return out;
}

// Even-odd crossing test in XY.
bool containsXY(const std::vector<Point3>& loop, const Point3& p) {
    bool inside = false;
    // j trails i by one and starts at the last point, so the closing edge is tested too. For an
    // empty loop the start value of j wraps around, but the body never runs.
    for (std::size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
        const Point3& u = loop[i];
        const Point3& v = loop[j];
        // Counts the edges crossed by a ray from p towards +x. The first test treats a vertex
        // level with p as lying on one side only, so it is not counted twice, and it also rules
        // out horizontal edges, which would divide by zero. In a square from 0 to 2, the point (1,
        // 1) crosses only the edge at x = 2, so it is inside.
        if ((u.y > p.y) != (v.y > p.y) && p.x < (v.x - u.x) * (p.y - u.y) / (v.y - u.y) + u.x) inside = !inside;
    }
    return inside;
}

json section(Model& model, const std::string& name, const json& request) {
    const Plane plane = sectionPlane(request);
    const std::vector<std::string> ids = idsAt(model, request, "ids");
    const bool gems = cmd::flag(request, "gems", false);
    const bool add = cmd::flag(request, "add", false);
    // Carries the cutting plane onto z = 0, where the slice at height 0 and the XY tests work. The
    // inverse, back, returns the resulting points to model space.
    const Xform toXY = Xform::changeOfBasis(plane, Plane::worldXY());
    const Xform back = Xform::changeOfBasis(Plane::worldXY(), plane);

    const std::unordered_set<std::string> chosen(ids.begin(), ids.end());
    const View view(model);
    std::vector<Solid> solids;
    Mesh open;
    for (const DisplayObject& row : view.rows()) {
        if (ids.empty() ? !view.shownMetal(row) : !chosen.count(row.id)) continue;
        Mesh mesh = view.objectMesh(row, gems);
        if (mesh.empty()) continue;
        // Done before the solid is built, so the solids and the open mesh share the plane's
        // coordinates and can be sliced at the same height.
        mesh.transform(toXY);
        Solid solid;
        if (closedSolid(mesh, solid, Mend::WeldOnly)) solids.push_back(std::move(solid));
        else open.append(mesh);
    }
    if (solids.empty() && open.empty()) throw CommandError("nothing to cut: no metal is shown");

    std::vector<Mesh::SliceLoop> loops;
    // Uniting first removes the walls between overlapping objects, so metal they share adds to the
    // area once.
    if (!solids.empty()) loops = unite(solids).mesh().slice(0);
    if (!open.empty()) {
        // All open objects share one mesh, and welding joins vertices that nearly coincide so that
        // neighbouring pieces can be sliced as connected surfaces.
        open.weld(1e-5);
        std::vector<Mesh::SliceLoop> sheets = open.slice(0);
        // Open surfaces have no inside: a loop is a hole when an odd number
        // of larger loops hold it.
        for (Mesh::SliceLoop& loop : sheets) {
            // With nested loops of areas 12, 5 and 1, the first has no holder and stays positive,
            // the second has one and becomes a hole, and the third has two and is metal again.
            int holders = 0;
            for (const Mesh::SliceLoop& other : sheets)
                if (&other != &loop && other.points.size() > 2 && std::fabs(other.area) > std::fabs(loop.area) &&
                    containsXY(other.points, loop.points.front()))
                    ++holders;
            // The sign is changed in place while later loops are still being compared. That does
            // no harm because the comparison uses absolute areas.
            loop.area = (holders % 2 ? -1.0 : 1.0) * std::fabs(loop.area);
        }
        for (Mesh::SliceLoop& loop : sheets) loops.push_back(std::move(loop));
    }

    int layer = -1;
    if (add && request.is_object() && request.contains("layer")) {
        // Resolved before the step is opened, so an unknown layer throws without leaving a step
        // behind. When no layer is given, -1 leaves the one from newAttributes in place.
        layer = model.layerIndex(request["layer"]);
        if (layer < 0) throw CommandError(model.noLayer(request["layer"]));
    }
    if (add) model.begin(name);

    // Keeps the unrounded area beside the finished JSON, so sorting does not depend on the rounded
    // figure.
    struct Entry {
        double area;
        json loop;
    };
    std::vector<Entry> entries;
    json added = json::array();
    double net = 0;
    int outer = 0, holes = 0;
    for (const Mesh::SliceLoop& loop : loops) {
        std::vector<Point3> points = distinctPoints(loop.points);
        // Fewer than three distinct points enclose nothing, so such a loop is neither listed,
        // counted nor drawn.
        if (points.size() <= 2) continue;
        BoundingBox box;
        double length = 0;
        for (Point3& p : points) {
            // The points are changed in place, so the box, the length and any curve made below are
            // all in model coordinates.
            p = back.apply(p);
            box.grow(p);
        }
        // The modulo adds the closing edge: three points give the sides 0-1, 1-2 and 2-0.
        for (std::size_t i = 0; i < points.size(); ++i) length += distance(points[i], points[(i + 1) % points.size()]);
        json entry{{"area", thousandths(std::fabs(loop.area))},
                   {"outer", loop.area > 0},
                   {"length", thousandths(length)},
                   {"box", boxJ(box)},
                   {"centre", cmd::pointJ(box.center())}};
        if (add) {
            // A polyline is closed only when its last point repeats the first, which
            // distinctPoints removed.
            points.push_back(points.front());
            auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
            if (layer >= 0) attributes->layerIndex = layer;
            attributes->name = "Section";
            entry["id"] = model.addObject(std::make_unique<PolylineCurve>(std::move(points)), std::move(attributes));
            added.push_back(entry["id"]);
        }
        // Holes carry a negative area, so the sum is the metal actually cut: an outline of 12 with
        // a hole of 5 gives 7.
        net += loop.area;
        (loop.area > 0 ? outer : holes) += 1;
        entries.push_back({std::fabs(loop.area), std::move(entry)});
    }
    // Largest loop first, with ties left in slice order. The ids in 'added' keep the slice order,
    // so match a curve to its loop by the loop's own id and not by position.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& l, const Entry& r) { return l.area > r.area; });
    json list = json::array();
    for (Entry& e : entries) list.push_back(std::move(e.loop));

    json answer{{"command", name},
                {"loops", std::move(list)},
                {"area", thousandths(net)},
                {"plane", {{"origin", cmd::pointJ(plane.origin)}, {"normal", cmd::pointJ(Point3(plane.zaxis))}}}};
    answer["summary"] = entries.empty() ? std::string("The plane misses the metal")
                                        : "Section: " + std::to_string(outer) + (outer == 1 ? " piece, " : " pieces, ") +
                                              std::to_string(holes) + (holes == 1 ? " hole, " : " holes, ") +
                                              fixed(net, 2) + " mm\u00b2 of metal";
    // No step was opened without 'add', so there is nothing to commit.
    if (!add) {
        answer["ok"] = true;
        return answer;
    }
    // When the plane misses everything 'added' is empty and front() would have nothing to refer
    // to. The key is then left out.
    if (!added.empty()) answer["id"] = added.front();
    answer["ids"] = std::move(added);
    return model.commit(std::move(answer));
}

// --- thickness ----------------------------------------------------------------

json thickness(Model& model, const std::string& name, const json& request) {
    const std::vector<std::string> ids = idsAt(model, request, "ids");
    const double minimum = cmd::num(request, "min", 0.4);
    if (!(minimum > 0)) throw CommandError("'min' must be above 0");
    const bool mark = cmd::flag(request, "mark", false);

    const std::unordered_set<std::string> chosen(ids.begin(), ids.end());
    const View view(model);
    std::vector<Solid> solids;
    json openObjects = json::array();
    for (const DisplayObject& row : view.rows()) {
        // Layers with "Prong" in their name are passed over only in the default choice, and the
        // match is case-sensitive. A prong named by id is still measured.
        if (ids.empty() ? !view.shownMetal(row) || view.layerName(row).find("Prong") != std::string::npos
                        : !chosen.count(row.id))
            continue;
        const Mesh mesh = view.objectMesh(row, false);
        if (mesh.empty()) continue;
        Solid solid;
        // Wall thickness needs an inside, so open objects are set aside by id. They appear in the
        // answer, or in the error when nothing closed remains.
        if (closedSolid(mesh, solid, Mend::WeldOnly)) solids.push_back(std::move(solid));
        else openObjects.push_back(row.id);
    }
    if (solids.empty())
        throw CommandError("no closed metal to measure" +
                           (openObjects.empty() ? std::string() : " (open: " + openObjects.dump() + ")"));

    // Measured on the union, so that faces buried where two parts overlap are not taken for the
    // sides of a thin wall.
    const MeshTree tree(unite(solids).mesh());
    const WallThicknessResult walls = wallThickness(tree, minimum, nullptr);

    json regions = json::array();
    // Lists the regions in the order wallThickness gives them. With 35 regions the list stops at
    // 20 while thin_regions still says 35.
    for (std::size_t i = 0; i < walls.regions.size() && i < std::size_t(kRegionsListed); ++i) {
        const ThinRegion& r = walls.regions[i];
        regions.push_back({{"area", thousandths(r.area)},
                           {"thinnest", thousandths(r.thinnest)},
                           {"at", cmd::pointJ(r.at)},
                           {"box", boxJ(r.box)}});
    }
    const std::size_t count = walls.regions.size();
    json answer{{"ok", true},
                {"command", name},
                {"min", minimum},
                {"thinnest", thousandths(walls.thinnest)},
                {"at", cmd::pointJ(walls.at)},
                {"thin_area", thousandths(walls.thinArea)},
                {"thin_regions", count},
                {"regions", std::move(regions)}};
    if (!openObjects.empty()) answer["open_objects"] = std::move(openObjects);
    answer["summary"] = "Thinnest metal " + fixed(walls.thinnest, 2) + " mm" +
                        (count == 0 ? std::string()
                                    : "; " + fixed(walls.thinArea, 2) + " mm\u00b2 thinner than " + fixed(minimum, 2) +
                                          " mm in " + std::to_string(count) + (count == 1 ? " place" : " places"));
    if (!mark || count == 0) return answer;

    // Regions too small to point at get no mark (a step that adds nothing
    // is no undo step).
    model.begin(name);
    json marks = json::array();
    for (std::size_t i = 0; i < count && i < std::size_t(kRegionsListed); ++i) {
        const ThinRegion& r = walls.regions[i];
        // Small regions are skipped after the cap has been applied, so they use up places: of 25
        // regions only the first 20 are looked at, and fewer may be marked.
        if (r.area < 0.05) continue;
        marks.push_back(addMark(model, std::make_unique<PointObject>(r.at),
                                "Thin metal " + fixed(r.thinnest, 2) + " mm, " + fixed(r.area, 2) + " mm\u00b2"));
    }
    answer["marks"] = std::move(marks);
    return model.commit(std::move(answer));
}

}  // namespace

json analysisCommand(Model& model, const std::string& name, const json& request, bool& handled) {
    // Set before the dispatch, so it stays true if a command throws. False comes back only for a
    // name that is none of these three, and the null returned with it is not an answer.
    handled = true;
    if (name == "clearance") return clearance(model, name, request);
    if (name == "section") return section(model, name, request);
    if (name == "thickness") return thickness(model, name, request);
    handled = false;
    return nullptr;
}

}  // namespace gw
