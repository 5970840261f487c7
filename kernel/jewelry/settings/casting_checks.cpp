// What the casting checks share: see casting_checks.h.
#include "kernel/jewelry/settings/casting_checks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string_view>

#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/small_math.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/surface.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/setting_records.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

namespace {

// Rounds to two decimals, so 1.236 becomes 1.24. beadProngShape puts its sizes through this before
// it works out the radius and the box, which keeps the box in step with the sizes stored.
double hundredths(double value) { return std::round(value * 100) / 100; }

// Whether the mesh's corners are those of a box (eight of them, each the
// first plus a choice of the three edges from it), and its centre and half
// sides when they are.
bool boxOfMesh(const Mesh& mesh, Point3& centre, Vector3 (&half)[3]) {
    // Vertices closer than 1e-4 count as one corner, so a box mesh that repeats its corners for
    // each face (24 vertices) still comes down to eight. A ninth distinct corner ends the search
    // at once.
    std::vector<Point3> corners;
    for (std::size_t v = 0; v < mesh.vertexCount(); ++v) {
        const Point3 p = mesh.vertex(std::uint32_t(v));
        if (std::none_of(corners.begin(), corners.end(), [&](const Point3& q) { return distance(p, q) < 1e-4; })) {
            if (corners.size() == 8) return false;
            corners.push_back(p);
        }
    }
    if (corners.size() != 8) return false;
    // The three edges from the first corner are the three of its
    // differences whose sums give all the others.
    const double size = distance(corners[0], corners[7]) + distance(corners[0], corners[1]);
    // The tolerance grows with the corners' spread, because adding up edges of a large box carries
    // more rounding error than the fixed 1e-4 would allow.
    const double tolerance = 1e-4 * (1 + size);
    for (int i = 1; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j)
            for (int k = j + 1; k < 8; ++k) {
                const Vector3 edge[3] = {corners[i] - corners[0], corners[j] - corners[0], corners[k] - corners[0]};
                // A triple product near zero means the three differences lie in one plane, such as
                // two sides of a face and its diagonal, and those can't span a box.
                if (std::fabs(dot(cross(edge[0], edge[1]), edge[2])) < 1e-9) continue;
                bool all = true;
                // The bits of m choose which edges are added: m = 5 (binary 101) gives the first
                // corner plus edge[0] and edge[2]. All eight sums must land on a corner found
                // above.
                for (int m = 0; all && m < 8; ++m) {
                    const Point3 p = corners[0] + edge[0] * ((m & 1) ? 1.0 : 0.0) + edge[1] * ((m & 2) ? 1.0 : 0.0) +
                                     edge[2] * ((m & 4) ? 1.0 : 0.0);
                    all = std::any_of(corners.begin(), corners.end(),
                                      [&](const Point3& q) { return distance(p, q) < tolerance; });
                }
                if (!all) continue;
                // The centre is halfway along the diagonal from the first corner. The half sides
                // are kept as vectors, so a box turned away from the world axes is described
                // exactly.
                centre = corners[0] + (edge[0] + edge[1] + edge[2]) * 0.5;
                for (int n = 0; n < 3; ++n) half[n] = edge[n] * 0.5;
                return true;
            }
    return false;
}

}  // namespace

void addCheckRow(nlohmann::json& checks, const std::string& name, bool ok, const nlohmann::json& value,
                 const std::string& detail) {
    // Anything that isn't an array yet, a null value included, is replaced by an empty one, so a
    // caller can pass a fresh json. The four name and value pairs below become one object in it.
    if (!checks.is_array()) checks = nlohmann::json::array();
    checks.push_back({{"check", name}, {"ok", ok}, {"value", value}, {"detail", detail}});
}

// Finds the surface parameters closest to p, accepts them if the surface point there is within the
// tolerance, and then turns them from parameters into lengths through the map's tables. `out` is
// left as it was when the result is false.
bool uvNear(const FaceMap& map, const Point3& p, double tolerance, Point2& out) {
    if (!map.surface) return false;
    double u = 0, v = 0;
    map.closestUV(p, u, v);
    const Point3 on = map.surface->pointAt(u, v);
    if (distance(on, p) > tolerance) return false;
    out = Point2(throughTable(map.uParams, map.uLengths, u), throughTable(map.vParams, map.vLengths, v));
    return true;
}

bool readBeadProngName(const std::string& name, double& d, double& h, double& e) {
    double a = 0, b = 0, c = 0;
    char tail = 0;
    // The closing %c catches leftover text: "Bead prong d1.2 h0.8 e0.3" converts three values and
    // passes, while the same name with "x" on the end converts four and is refused. The outputs
    // are written after a full match, never in part.
    if (std::sscanf(name.c_str(), "Bead prong d%lf h%lf e%lf%c", &a, &b, &c, &tail) != 3) return false;
    d = a, h = b, e = c;
    return true;
}

ProngShape beadProngShape(const Point3& base, const Vector3& axis, double diameter, double height, double embed) {
    ProngShape shape;
    shape.bead = true;
    shape.base = base;
    shape.axis = axis.unitized();
    shape.diameter = hundredths(diameter);
    shape.height = hundredths(height);
    shape.embed = hundredths(embed);
    const double r = shape.diameter / 2;
    // The box spans the axis from the embedded end to the tip and is then padded by the radius on
    // all sides, whichever way the axis points. With diameter 1, height 0.8 and embed 0.3 along z
    // from the origin, z runs from -0.8 to 1.3.
    shape.box.grow(base - shape.axis * shape.embed);
    shape.box.grow(base + shape.axis * shape.height);
    shape.box.min = shape.box.min - Vector3(r, r, r);
    shape.box.max = shape.box.max + Vector3(r, r, r);
    return shape;
}

// Measures where the shapes grip one stone, as angles about its axis in radians, counted from x
// towards y. They come in the order of the shapes, unsorted; `reaches`, when given, gets one entry
// appended per angle and isn't cleared first.
std::vector<double> gripAngles(const std::string& id, const Stone& stone, const std::vector<ProngShape>& shapes,
                               std::vector<double>* reaches) {
    const Point3 c = stone.frame * Point3(0, 0, 0);
    const Vector3 a = (stone.frame * Vector3(0, 0, 1)).unitized();
    const Vector3 x = without(stone.frame * Vector3(1, 0, 0), a).unitized();
    const Vector3 y = cross(a, x);
    // A cheap cut before the costly measuring: for a 6 by 4 stone, shapes whose box is more than 4
    // from the stone's centre are passed over.
    const double reachOut = std::max(stone.length, stone.width) / 2 + 1.0;
    std::vector<double> angles;
    for (const ProngShape& shape : shapes) {
        if (shape.box.distanceTo(c) > reachOut) continue;
        double reach = -1;
        Vector3 r;
        if (shape.bead) {
            if (!beadReachOver(stone, shape.base, shape.axis, shape.diameter, shape.height, shape.embed, reach, r))
                continue;
        } else if (!shape.holds.empty() || shape.claw) {
            // A linked prong is measured against the stones it names, whereas a claw carries no
            // such list and is tried on any stone near enough.
            if (!shape.claw && !shape.holds.count(id)) continue;
            const MetalGrip grip = metalGripOnStone(shape.mesh, shape.box, stone, 0.03);
            if (grip.directions.empty()) continue;
            double sx = 0, sy = 0;
            // Summing unit vectors averages the directions correctly across the turn at pi: 3.1
            // and -3.1 give pi, where a plain mean would give 0.
            for (const double angle : grip.directions) sx += std::cos(angle), sy += std::sin(angle);
            const double m = std::atan2(sy, sx);
            r = x * std::cos(m) + y * std::sin(m);
            // Here the bite decides, and 0.1 is just the value that passes the test below, so it
            // isn't a measured reach.
            reach = grip.bite >= 0.03 ? 0.1 : -1;
        } else if (shape.boxed) {
            if (!boxBlockReachOver(stone, shape.boxCentre, shape.boxHalf, reach, r)) continue;
        } else if (!boxReachOver(stone, shape.box, reach, r)) {
            continue;
        }
        if (reach < 0.1) continue;
        angles.push_back(std::atan2(dot(r, y), dot(r, x)));
        if (reaches) reaches->push_back(reach);
    }
    return angles;
}

bool isRecipeClawName(const std::string& name) {
    // The longer-than test refuses a name that is nothing but the ending. The match is
    // case-sensitive.
    for (const std::string_view tail : {std::string_view(" claw"), std::string_view(" claw (mesh)")})
        if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
}

bool isProngObject(const Model& model, const DisplayObject& object, const std::string& layerName) {
    // The layer's name settles it alone, even for a block instance; the tests on links below are
    // for objects on other layers.
    if (layerName.find("Prong") != std::string::npos) return true;
    const ModelObject* found = model.component(object.id);
    if (!found || !found->geometry || found->geometry->objectType() == ObjectType::InstanceRef) return false;
    const UserStrings& s = found->attributes.userStrings;
    return !s.get("vorlik.holds").empty() && s.get("vorlik.setting").empty() && !looksLikeCutterName(layerName);
}

std::vector<ProngShape> gatherProngShapes(JewelryRun& run) {
    Model& model = run.model;
    std::vector<ProngShape> shapes;
    for (const DisplayObject& row : model.display()) {
        const std::string& layer = run.layerName(row.layer);
        if (looksLikeGemName(layer)) continue;
        const ModelObject* object = model.component(row.id);
        const bool instance = object && object->geometry && object->geometry->objectType() == ObjectType::InstanceRef;
        const bool prong = isProngObject(model, row, layer);
        // A recipe head writes its claws as plain metal, named for the head
        // and carrying no links: nothing else in the file says they hold
        // the centre stone. Their metal is measured like a linked prong's,
        // while the casting keeps them metal (seats cut into them).
        const bool claw = !prong && !instance && object && !looksLikeCutterName(layer) &&
                          object->attributes.userStrings.get("vorlik.setting").empty() &&
                          isRecipeClawName(object->attributes.name);
        if (!prong && !claw) continue;
        ProngShape shape;
        shape.box = row.box;
        shape.claw = claw;
        const Xform xf = displayXform(row);
        if (!instance && object)
            for (const std::string& id : splitIds(object->attributes.userStrings.get("vorlik.holds")))
                shape.holds.insert(id);
        // Linked prongs and claws need their real metal for metalGripOnStone, so their meshes are
        // joined here, moved by the row's transform.
        if (!shape.holds.empty() || shape.claw)
            for (const DisplayObject::Part& part : row.parts)
                if (part.kind == 0)
                    if (const Mesh* m = model.mesh(part.key)) shape.mesh.append(*m, xf);
        // A plain prong without links is tried as a turned box. If its corners don't fit one,
        // `boxed` stays false and gripAngles falls back on the row's own bounding box.
        if (shape.holds.empty() && !shape.claw && !instance) {
            Mesh own;
            for (const DisplayObject::Part& part : row.parts)
                if (part.kind == 0)
                    if (const Mesh* m = model.mesh(part.key)) own.append(*m, xf);
            shape.boxed = boxOfMesh(own, shape.boxCentre, shape.boxHalf);
        }
        if (instance) {
            // The cast relies on `instance`, which has already checked the object, its geometry
            // and its type.
            const auto& ref = static_cast<const InstanceRef&>(*object->geometry);
            double d, h, e;
            // d, h and e have no value until the name is read, so they must stay inside this
            // branch. The block's origin becomes the bead's base and its z direction the axis.
            if (readBeadProngName(blockName(model.model3dm(), ref.definition.toString()), d, h, e)) {
                shape.bead = true;
                shape.base = xf * Point3(0, 0, 0);
                shape.axis = (xf * Vector3(0, 0, 1)).unitized();
                shape.diameter = d, shape.height = h, shape.embed = e;
            }
        }
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

// The shapes and setting boxes are gathered once, here, so a judge doesn't see later changes to
// the model; make a new one after editing it.
GripJudge::GripJudge(JewelryRun& r) : run(r), shapes(gatherProngShapes(r)) {
    Model& model = run.model;
    for (const DisplayObject& row : model.display()) {
        if (row.hidden) continue;
        const ModelObject* object = model.component(row.id);
        if (!object) continue;
        std::string name = object->attributes.name;
        // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // letters, hence the cast.
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (name == "head" || name == "bezel" || name.find("channel") != std::string::npos)
            settingBoxes.push_back(row.box);
    }
}

// A stone counts as set when it names a holder or when its centre lies in a setting's box, faces
// included. The stone's own size plays no part.
bool GripJudge::inSetting(const std::string& id, const Stone& stone) const {
    const ModelObject* object = run.model.component(id);
    if (object && !object->attributes.userStrings.get("vorlik.holder").empty()) return true;
    const Point3 c = stone.frame * Point3(0, 0, 0);
    return std::any_of(settingBoxes.begin(), settingBoxes.end(), [&](const BoundingBox& b) {
        return b.isValid() && c.x >= b.min.x && c.x <= b.max.x && c.y >= b.min.y && c.y <= b.max.y &&
               c.z >= b.min.z && c.z <= b.max.z;
    });
}

std::vector<double> GripJudge::angles(const std::string& id, const Stone& stone, std::vector<double>* reaches) const {
    return gripAngles(id, stone, shapes, reaches);
}

bool GripJudge::held(const std::string& id, const Stone& stone) const {
    // Being in a setting is enough by itself, and the slower measuring of angles is then skipped.
    return inSetting(id, stone) || gripsHold(angles(id, stone));
}

}  // namespace gw
