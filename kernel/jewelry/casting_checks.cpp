// What the casting checks share: see casting_checks.h.
#include "kernel/jewelry/casting_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "kernel/jewelry/beds.h"
#include "kernel/jewelry/cmd_production.h"
#include "kernel/jewelry/jewelry_run.h"
#include "kernel/jewelry/production_join.h"
#include "kernel/jewelry/small_math.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/surface.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/setting_records.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

namespace {

// Collects prong metal from the display, works out where it grips a stone and words what is
// missing for the casting checks. gatherProngShapes turns display rows into shapes, gripAngles
// turns those shapes into angles round one stone, and gripProblems turns the angles into
// sentences. Beads are measured from their numbers by beadReachOver, metal that names its stones
// from its mesh, and other metal from its box alone. The angles are taken in the stone's own axes,
// so lists of different stones can't be mixed.
double hundredths(double value) { return std::round(value * 100) / 100; }

}  // namespace

void addCheckRow(nlohmann::json& checks, const std::string& name, bool ok, const nlohmann::json& value,
                 const std::string& detail) {
    // Null, or a value of another type, is replaced by an empty array, so the caller need not
    // prepare it.
    if (!checks.is_array()) checks = nlohmann::json::array();
    checks.push_back({{"check", name}, {"ok", ok}, {"value", value}, {"detail", detail}});
}

bool uvNear(const FaceMap& map, const Point3& p, double tolerance, Point2& out) {
    if (!map.surface) return false;
    double u = 0, v = 0;
    map.closestUV(p, u, v);
    // The closest uv alone does not show that p is on the face, so the surface point is compared
    // with p. On failure out keeps its old value.
    const Point3 on = map.surface->pointAt(u, v);
    if (distance(on, p) > tolerance) return false;
    out = Point2(throughTable(map.uParams, map.uLengths, u), throughTable(map.vParams, map.vLengths, v));
    return true;
}

bool readBeadProngName(const std::string& name, double& d, double& h, double& e) {
    double a = 0, b = 0, c = 0;
    char tail = 0;
    // The %c catches text after the third number: "Bead prong d1.2 h0.8 e0.3" reads 3 values and
    // passes, while a further character makes it 4 and fails. The outputs are written only on
    // success.
    if (std::sscanf(name.c_str(), "Bead prong d%lf h%lf e%lf%c", &a, &b, &c, &tail) != 3) return false;
    d = a, h = b, e = c;
    return true;
}

// Needs a unit axis, because t serves both as a height above base and as a multiple of axis. When
// it returns false, reach and toward are left unset.
bool beadReachOver(const Stone& stone, const Point3& base, const Vector3& axis, double diameter, double height,
                   double embed, double& reach, Vector3& toward) {
    const Point3 c = stone.frame * Point3(0, 0, 0);
    const Vector3 a = (stone.frame * Vector3(0, 0, 1)).unitized();
    // The bead bites where it meets the girdle, so it is measured at the
    // height of the girdle's edge nearest it. A bead standing square to a
    // curved face leans away from the stone, and at the height of the
    // stone's centre it can be below its own foot while it still closes
    // over the girdle; on a flat face both heights are the same.
    double t = dot(c - base, axis);
    Vector3 r;
    double len = 0;
    // The first two passes move t to the height of the girdle's edge in direction r; the third
    // only brings r and len into line with the final t.
    for (int pass = 0; pass < 3; ++pass) {
        r = (base + axis * t) - c;
        r = r - a * dot(r, a);
        len = r.length();
        // A bead standing on the stone's own axis has no side to reach from.
        if (len < 1e-9) return false;
        r = r * (1 / len);
        if (pass < 2) t = dot(c + r * stone.extentToward(r) - base, axis);
    }
    const double radius = beadRadiusAt(diameter, height, embed, t);
    // The distance from the girdle's edge to the bead's axis is taken from its radius there:
    // radius 0.6 with the axis 0.4 outside the girdle gives 0.2. A negative reach means the bead
    // stops short.
    reach = radius < 0 ? -1 : radius - (len - stone.extentToward(r));
    toward = r;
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
    // The box spans the embedded foot to the top, then grows by the radius along every world axis,
    // so it encloses the bead however its axis leans.
    shape.box.grow(base - shape.axis * shape.embed);
    shape.box.grow(base + shape.axis * shape.height);
    shape.box.min = shape.box.min - Vector3(r, r, r);
    shape.box.max = shape.box.max + Vector3(r, r, r);
    return shape;
}

std::vector<double> gripAngles(const std::string& id, const Stone& stone, const std::vector<ProngShape>& shapes) {
    const Point3 c = stone.frame * Point3(0, 0, 0);
    const Vector3 a = (stone.frame * Vector3(0, 0, 1)).unitized();
    // These axes are built as in metalGripOnStone, so the directions it returns can be used here
    // without turning them.
    const Vector3 x = without(stone.frame * Vector3(1, 0, 0), a).unitized();
    const Vector3 y = cross(a, x);
    const double reachOut = std::max(stone.length, stone.width) / 2 + 1.0;
    std::vector<double> angles;
    for (const ProngShape& shape : shapes) {
        // A cheap rejection before any measuring: for a 6 by 4 stone, shapes more than 4 from its
        // centre are passed over.
        if (shape.box.distanceTo(c) > reachOut) continue;
        double reach = -1;
        Vector3 r;
        if (shape.bead) {
            if (!beadReachOver(stone, shape.base, shape.axis, shape.diameter, shape.height, shape.embed, reach, r))
                continue;
        } else if (!shape.holds.empty()) {
            // Metal that names its stones counts only for those, even when it also touches this
            // one.
            if (!shape.holds.count(id)) continue;
            const MetalGrip grip = metalGripOnStone(shape.mesh, shape.box, stone, 0.03);
            if (grip.directions.empty()) continue;
            double sx = 0, sy = 0;
            // Averaging unit vectors instead of angles keeps the wrap at 180° harmless: 179° and
            // -179° give 180°, not 0°.
            for (const double angle : grip.directions) sx += std::cos(angle), sy += std::sin(angle);
            const double m = std::atan2(sy, sx);
            r = x * std::cos(m) + y * std::sin(m);
            // A bite of 0.03 is enough for meshed metal, so it is lifted to the 0.1 that the
            // common test below asks for.
            reach = grip.bite >= 0.03 ? 0.1 : -1;
        } else {
            const Vector3 v = shape.box.center() - c;
            // Metal whose box centre is more than 1.5 above or below the stone's centre is not
            // taken as gripping it.
            if (std::fabs(dot(v, a)) > 1.5) continue;
            r = without(v, a);
            const double len = r.length();
            if (len < 1e-9) continue;
            r = r * (1 / len);
            const Vector3 size = shape.box.max - shape.box.min;
            // Half the box's thinnest side stands in for the prong's radius, the only size known
            // without a mesh.
            reach = std::min({size.x, size.y, size.z}) / 2 - (len - stone.extentToward(r));
        }
        if (reach >= 0.1) angles.push_back(std::atan2(dot(r, y), dot(r, x)));
    }
    return angles;
}

std::vector<std::string> gripProblems(const std::vector<double>& angles) {
    std::vector<std::string> problems;
    // gripsHold alone decides whether the grips pass; the tests below only word the reasons.
    if (gripsHold(angles)) return problems;
    const int grips = static_cast<int>(angles.size());
    const double opening = widestOpening(angles) * 180 / std::numbers::pi;
    char text[120];
    if (grips < 3) {
        std::snprintf(text, sizeof text, "%d grip%s (3 needed, or 2 facing each other)", grips, grips == 1 ? "" : "s");
        problems.push_back(text);
    }
    // The half degree matches the rounding in the text, so the message never reads "150° without a
    // grip (150° at most)".
    if (opening > 150.5) {
        std::snprintf(text, sizeof text, "%.0f\u00b0 without a grip (150\u00b0 at most)", opening);
        problems.push_back(text);
    }
    return problems;
}

std::vector<ProngShape> gatherProngShapes(JewelryRun& run) {
    Model& model = run.model;
    std::vector<ProngShape> shapes;
    for (const DisplayObject& row : model.display()) {
        const std::string& layer = run.layerName(row.layer);
        if (looksLikeGemName(layer) || !isProngObject(model, row, layer)) continue;
        ProngShape shape;
        shape.box = row.box;
        const ModelObject* object = model.component(row.id);
        const bool instance = object && object->geometry && object->geometry->objectType() == ObjectType::InstanceRef;
        const Xform xf = displayXform(row);
        // Block instances are not read for held stones, so in gripAngles they are judged as beads
        // or by their box.
        if (!instance && object)
            for (const std::string& id : splitIds(object->attributes.userStrings.get("vorlik.holds")))
                shape.holds.insert(id);
        // The mesh is gathered only for shapes that name their stones, since gripAngles reads it
        // in no other case.
        if (!shape.holds.empty())
            for (const DisplayObject::Part& part : row.parts)
                if (part.kind == 0)
                    if (const Mesh* m = model.mesh(part.key)) shape.mesh.append(*m, xf);
        if (instance) {
            const auto& ref = static_cast<const InstanceRef&>(*object->geometry);
            double d, h, e;
            // A block whose name does not parse stays a plain box shape, and d, h and e are not
            // used.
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

}  // namespace gw
