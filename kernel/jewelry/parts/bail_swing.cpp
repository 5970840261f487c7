// The bail swing check.
#include "kernel/jewelry/parts/bail_swing.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/model.h"
#include "kernel/stones/name_classifiers.h"
#include "kernel/threedm/model.h"

namespace gw {

namespace {

using nlohmann::json;

// Measures swing by turning solids and testing for overlap. measureBailSwing sorts the visible
// meshes into bails, prongs and the rest of the piece, then reads the hinge pins from the objects'
// user strings. Prongs touching a bail turn with it, and the others join the piece, so that
// sorting must end before the piece is united. Each measurable bail with a pin is then tested at
// rest and in steps to both sides by swingMeets, against the piece cut down to the space round its
// pin.
struct BailPin {
    Point3 centre;
    Vector3 axis;
};

// Gives nothing unless the value is an array of exactly three numbers, which lets the caller skip
// a bad record without an exception.
std::optional<Point3> pointOf(const json& value) {
    if (!value.is_array() || value.size() != 3) return std::nullopt;
    for (const json& v : value)
        if (!v.is_number()) return std::nullopt;
    return Point3{value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
}

// Whether the bail turned by `degrees` about the pin meets the piece, and
// where.
bool swingMeets(const Solid& moving, const Solid& piece, const BailPin& pin, double degrees, Point3& contact) {
    const Solid turned = moving.transformed(Xform::rotation(degrees * std::numbers::pi / 180, pin.axis, pin.centre));
    const Solid common = intersect(turned, piece);
    // An overlap under 0.001 in volume counts as touching rather than meeting, and contact is then
    // left as it was.
    if (common.empty() || common.volume() < 0.001) return false;
    const BoundingBox box = common.bbox();
    // The contact is the middle of the overlap's bounding box, so with several separate overlaps
    // it can lie between them.
    contact = Point3{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2};
    return true;
}

}  // namespace

json contactPointJson(const Point3& p) {
    return json::array({roundDecimals(p.x, 2), roundDecimals(p.y, 2), roundDecimals(p.z, 2)});
}

json measureBailSwing(Model& model) {
    JewelryRun run(model, json::object(), "checks");
    struct Bail {
        std::string id;
        std::optional<Solid> solid;  // none: its mesh is not a closed solid
    };
    std::vector<Bail> bails;
    std::vector<Solid> prongs, pieces;

    for (const DisplayObject& row : model.display()) {
        if (row.hidden) continue;
        const std::string& layer = run.layerName(row.layer);
        if (looksLikeCutterName(layer) || looksLikeHelperName(layer) || layer == "Production") continue;
        Mesh mesh;
        const Xform xf = displayXform(row);
        for (const DisplayObject::Part& part : row.parts) {
            if (part.kind != 0) continue;
            if (const Mesh* m = model.mesh(uncutPartKey(row, part.key))) mesh.append(*m, xf);
        }
        if (mesh.triangleCount() == 0) continue;
        const ModelObject* object = model.component(row.id);
        const bool isBail = object && object->attributes.userStrings.get("vorlik.part") == "hinged bail";
        // Welding comes before the edge count, because borders that merely coincide between
        // appended parts would otherwise count as open edges.
        mesh.weld(1e-5);
        size_t open = 0, over = 0;
        mesh.edgeStats(open, over);
        std::optional<Solid> solid;
        if (open == 0 && over == 0 && mesh.triangleCount() > 0) {
            // A negative volume means the faces point inward, so the mesh is turned right side out
            // before a solid is made of it.
            if (mesh.signedVolume() < 0) mesh.flip();
            Solid s(mesh);
            if (s.ok()) solid = std::move(s);
        }
        if (isBail) {
            // A bail that cannot be measured still gets its row.
            bails.push_back({row.id, std::move(solid)});
        } else if (solid) {
            (isProngObject(model, row, layer) ? prongs : pieces).push_back(std::move(*solid));
        }
    }
    json rows = json::array();
    if (bails.empty()) return rows;

    std::vector<BailPin> records;
    for (const std::string& id : model.allObjectIds(false)) {
        const ModelObject* object = model.component(id);
        if (!object) continue;
        // Parsing with exceptions off turns missing or malformed text into a discarded value,
        // which the next line passes over.
        const json list = json::parse(object->attributes.userStrings.get("vorlik.bails"), nullptr, false);
        if (list.is_discarded() || !list.is_array()) continue;
        for (const json& r : list) {
            // The flag must be the boolean true; a hinged value of 1 or "true" does not count.
            if (!r.is_object() || !(r.contains("hinged") && r["hinged"].is_boolean() && r["hinged"].get<bool>()))
                continue;
            const auto centre = r.contains("centre") ? pointOf(r["centre"]) : std::nullopt;
            const auto axis = r.contains("axis") ? pointOf(r["axis"]) : std::nullopt;
            if (!centre || !axis) continue;  // a record without a readable pin is skipped
            const Vector3 a = (*axis - Point3::origin()).unitized();
            // A zero axis gives no direction to turn about, so its record is dropped.
            if (a.lengthSquared() == 0) continue;
            records.push_back({*centre, a});
        }
    }

    std::vector<std::vector<Solid>> riders(bails.size());
    for (Solid& p : prongs) {
        bool joined = false;
        // A prong goes to the first bail, in display order, that it comes within 0.02 of, so it
        // never rides on two.
        for (size_t b = 0; b < bails.size() && !joined; ++b)
            if (bails[b].solid && minGap(p, *bails[b].solid, 0.05) < 0.02) {
                riders[b].push_back(p);
                joined = true;
            }
        if (!joined) pieces.push_back(p);
    }
    const Solid piece = unite(pieces);

    for (size_t b = 0; b < bails.size(); ++b) {
        json row{{"id", bails[b].id}};
        if (!bails[b].solid) {
            // The zeros accompany the error so that a reader finds both angles in every row.
            row["front_deg"] = 0;
            row["back_deg"] = 0;
            row["error"] = "this bail's mesh is not a closed solid, so its swing was not measured";
            rows.push_back(row);
            continue;
        }
        const Solid& bail = *bails[b].solid;
        std::vector<Solid> movingParts{bail};
        movingParts.insert(movingParts.end(), riders[b].begin(), riders[b].end());
        const Solid moving = unite(movingParts);
        const BoundingBox box = bail.bbox();
        const BailPin* pin = nullptr;
        for (const BailPin& r : records) {
            const Point3& c = r.centre;
            // The pin's centre must lie within the bail's box grown by 0.5 on all sides. With no
            // break here, the last record that fits is the one used.
            if (c.x >= box.min.x - 0.5 && c.x <= box.max.x + 0.5 && c.y >= box.min.y - 0.5 &&
                c.y <= box.max.y + 0.5 && c.z >= box.min.z - 0.5 && c.z <= box.max.z + 0.5)
                pin = &r;
        }
        if (!pin) {
            row["error"] = "no pin recorded for this bail";
            row["front_deg"] = 0;
            row["back_deg"] = 0;
            rows.push_back(row);
            continue;
        }
        // Turning about the pin keeps distances from it, so the farthest corner of the bail's box
        // bounds its reach. A corner 3 and 4 away along two axes gives r = 5 and a cube reaching
        // 5.5 each way.
        double r = 0;
        for (int k = 0; k < 8; ++k) {
            // The three bits of k choose the low or high side per axis: k = 5 takes the high x,
            // low y and high z.
            const Point3 corner{k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
                                k & 4 ? box.max.z : box.min.z};
            r = std::max(r, distance(corner, pin->centre));
        }
        const double half = r + 0.5;
        const Vector3 h{half, half, half};
        // Cutting the piece once here spares every angle below a test against the whole of it.
        const Solid clipped = intersect(piece, Solid::box(BoundingBox(pin->centre - h, pin->centre + h)));
        Point3 contact;
        if (swingMeets(moving, clipped, *pin, 0, contact)) {
            row["front_deg"] = 0;
            row["back_deg"] = 0;
            row["meets"] = contactPointJson(contact);
            rows.push_back(row);
            continue;
        }
        // Front is the positive turn about the recorded axis, so reversing that axis would swap
        // the two results.
        for (const int sign : {1, -1}) {
            const char* deg = sign > 0 ? "front_deg" : "back_deg";
            const char* meets = sign > 0 ? "front_meets" : "back_meets";
            double free = 90.0;
            for (int a = 5; a <= 90; a += 5)
                if (swingMeets(moving, clipped, *pin, sign * a, contact)) {
                    // The angle reported is the last one tested without a meeting: first contact
                    // at 35 gives 30, and contact at 5 gives 0.
                    free = double(a - 5);
                    row[meets] = contactPointJson(contact);
                    break;
                }
            row[deg] = free;
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace gw
