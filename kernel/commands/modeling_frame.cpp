// The shared frame of the surface and solid commands.
#include "kernel/commands/modeling_frame.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

using nlohmann::json;

namespace {

// The readers share the model commands' code and messages; this family
// speaks through the kernel's exception.
template <typename F>
auto asKernelError(F&& read) -> decltype(read()) {
    // Only CommandError is translated, with its text kept; other exceptions pass through
    // unchanged.
    try {
        return read();
    } catch (const cmd::CommandError& e) {
        throw kernel::Error(e.what());
    }
}

}  // namespace

// The is_object test comes first because contains and operator[] are meant for objects. Callers
// rely on it before they index the request.
bool hasKey(const json& request, const std::string& key) { return request.is_object() && request.contains(key); }

std::string fixed(double value, int decimals) {
    // snprintf cuts the text at the buffer's end, so a very large decimals shortens the result
    // instead of overrunning it.
    char text[64];
    // Past a billion the places say nothing, and 1e300 would print as
    // three hundred digits: such a value is written short.
    if (std::isfinite(value) && std::fabs(value) < 1e9)
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
    else
        std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// Halves round away from zero: 1.23456 becomes 1234.56, then 1235, then 1.235.
double thousandths(double value) { return std::round(value * 1000) / 1000; }

bool yes(const json& request, const std::string& key, bool fallback) {
    return asKernelError([&] { return cmd::flag(request, key, fallback); });
}

double number(const json& request, const std::string& key, double fallback) {
    return asKernelError([&] { return cmd::num(request, key, fallback); });
}

double numberReq(const json& request, const std::string& key) {
    return asKernelError([&] { return cmd::numReq(request, key); });
}

// The fallback serves only a missing key. A key that is present with null or a number is an error.
std::string text(const json& request, const std::string& key, const std::string& fallback) {
    if (!hasKey(request, key)) return fallback;
    if (!request[key].is_string()) throw kernel::Error("'" + key + "' must be a string");
    return request[key].get<std::string>();
}

// A missing key and a value of the wrong type give the same message. Whether the object exists is
// left to objectGeometry.
std::string idOf(const json& request, const std::string& key) {
    if (!hasKey(request, key) || !request[key].is_string()) throw kernel::Error("missing '" + key + "' (an object id)");
    return request[key].get<std::string>();
}

// Members that are not strings are skipped, and duplicates stay. ["a", 7, "b"] gives two ids,
// enough for a least of 2 but refused for 3. With least 0 the key is optional and an empty list
// may come back.
std::vector<std::string> idsOf(const json& request, const std::string& key, int least) {
    std::vector<std::string> ids;
    if (hasKey(request, key)) {
        const json& v = request[key];
        if (v.is_string()) {
            ids.push_back(v.get<std::string>());
        } else if (v.is_array()) {
            for (const json& e : v)
                if (e.is_string()) ids.push_back(e.get<std::string>());
        }
    }
    if (least > 0 && ids.size() < std::size_t(least))
        throw kernel::Error("'" + key + "' needs " +
                            (least == 1 ? std::string("an object id")
                                        : "at least " + std::to_string(least) + " object ids"));
    return ids;
}

Point3 pointOf(const json& value, const std::string& name) {
    return asKernelError([&] { return cmd::P(value, name); });
}

Point3 pointReq(const json& request, const std::string& key) {
    if (!hasKey(request, key)) throw kernel::Error("missing '" + key + "'");
    return pointOf(request[key], key);
}

// Builds the plane in two steps: "plane" sets the frame, then "axis" turns it so that z follows
// the axis while x stays as near as it can to the frame's x.
Plane planeFrom(const json& request, const Point3& at) {
    Plane plane;
    if (hasKey(request, "plane") && request["plane"].is_object()) {
        const json& p = request["plane"];
        // This origin is read and checked, but the last step replaces it with the given point, so
        // it never moves the result.
        const Point3 origin = p.contains("origin") ? pointOf(p["origin"], "plane.origin") : at;
        // An axis left out falls back to world x or y, so giving only one of them can still fail
        // as parallel: x = (0, 1, 0) without y meets the default y.
        const Vector3 x = p.contains("x") ? pointOf(p["x"], "plane.x").asVector() : Vector3{1, 0, 0};
        const Vector3 y = p.contains("y") ? pointOf(p["y"], "plane.y").asVector() : Vector3{0, 1, 0};
        // Parallel axes have a zero cross product and so no normal. The test runs before Plane is
        // built from them.
        if (cross(x, y).unitized().isZero() || x.unitized().isZero())
            throw kernel::Error("plane axes must not be parallel");
        plane = Plane(origin, x, y);
        if (!plane.isValid()) throw kernel::Error("plane axes must not be parallel");
    }
    if (hasKey(request, "axis")) {
        const Vector3 a = pointOf(request["axis"], "axis").asVector().unitized();
        // A zero vector has no direction, and a component that overflowed would spread through the
        // whole frame.
        if (a.isZero() || !std::isfinite(a.x)) throw kernel::Error("the axis has no direction");
        // Takes out the part of x that lies along the axis. With x = (1, 0, 0) and axis (1, 0, 1),
        // a is (0.707, 0, 0.707), the remainder (0.5, 0, -0.5) and the new x (0.707, 0, -0.707).
        Vector3 x = (plane.xaxis - a * dot(plane.xaxis, a)).unitized();
        // When the old x lies along the axis nothing is left after the projection, so some
        // perpendicular stands in.
        if (x.isZero() || !std::isfinite(x.x)) x = a.perpendicular().unitized();
        plane.xaxis = x;
        // The order a × x makes the frame right-handed, x × y = a. In the example above y comes
        // out as (0, 1, 0).
        plane.yaxis = cross(a, x).unitized();
        plane.zaxis = a;
    }
    plane.origin = at;
    return plane;
}

namespace {

// Whether the mesh, welded and repaired, has no open and no non-manifold
// edge.
bool mendsClosed(Mesh& mesh) {
    // The counts are required by mendClosed but not used here; only its verdict matters. The mesh
    // passed in is altered by the repair.
    std::size_t open = 0, nonManifold = 0;
    return mendClosed(mesh, Mend::Repair, open, nonManifold);
}

}  // namespace

bool watertight(const Brep& brep) {
    // The brep's own topology is asked first, so an open brep is refused without the cost of
    // meshing.
    if (!brep.isSolid()) return false;
    Mesh mesh;
    return solidMesh(&brep, mesh, 0) && mendsClosed(mesh);
}

bool convertedWatertight(const Brep& brep) {
    if (!brep.isSolid()) return false;
    // One face without a render mesh is enough to fall back, because the joined mesh would have a
    // hole there and a sound solid would be refused.
    for (const BrepFace& face : brep.faces)
        if (!face.renderMesh) return watertight(brep);
    Mesh mesh;
    return displayMesh(&brep, mesh) && mendsClosed(mesh);
}

std::string openSurfaceMessage(const std::string& name) {
    // The promise that nothing was changed holds because finishOutputs throws this before it
    // begins its transaction. A call made after model.begin would rely on the rollback instead.
    return name + " left an open surface (its faces do not meet): nothing was changed. " +
           (name == "fillet_edges" || name == "chamfer_edges"
                ? "Try a smaller radius, or fewer edges at a time (not \"all\")."
                : "Try moving a cutter slightly so its faces do not lie exactly on the solid's, or split the "
                  "operation.");
}

// --- the run -----------------------------------------------------------------

ModelingRun::ModelingRun(Model& model, std::string name, const json& request)
    : model(model), name(std::move(name)), request(request) {}

// An unknown id and an object without geometry give the same error. The reference is to the
// model's own geometry, not a copy, so read what is needed before the object is removed.
const Geometry& ModelingRun::objectGeometry(const std::string& id) const {
    const ModelObject* object = model.component(id);
    if (!object || !object->geometry) throw kernel::Error("no object " + id);
    return *object->geometry;
}

const Curve& ModelingRun::curveOf(const std::string& id) const {
    const Curve* curve = Curve::cast(&objectGeometry(id));
    if (!curve) throw kernel::Error("object " + id + " is not a curve");
    return *curve;
}

kernel::Shape ModelingRun::curveShapeOf(const std::string& id) const { return kernel::fromGeometry(curveOf(id)); }

// Shapes come back in the order of the ids, with duplicates kept, so callers can match them by
// position. The first id that cannot be used ends the whole call.
std::vector<kernel::Shape> ModelingRun::shapesOf(const std::vector<std::string>& ids) const {
    std::vector<kernel::Shape> shapes;
    shapes.reserve(ids.size());
    for (const std::string& id : ids) {
        const Geometry& geometry = objectGeometry(id);
        // The kernel's own refusal does not say which object it could not take.
        switch (geometry.objectType()) {
        case ObjectType::Mesh:
            throw kernel::Error("object " + id + " is a mesh, which the solid kernel cannot take");
        case ObjectType::InstanceRef:
            throw kernel::Error("object " + id + " is a block (a placed part such as a head), which the solid " +
                                "kernel cannot take: explode it first");
        case ObjectType::PointCloud:
        case ObjectType::Other:
            throw kernel::Error("object " + id + " is not a curve, surface or solid");
        default:
            break;
        }
        shapes.push_back(kernel::fromGeometry(geometry));
    }
    return shapes;
}

bool ModelingRun::isHelperLayer(int layerIndex) const {
    // Matches on the layer's own index, not its place in the snapshot. An index that no layer
    // carries counts as no helper layer.
    for (const auto& layer : model.layerSnapshot())
        if (layer && layer->index == layerIndex) return looksLikeHelperName(layer->name);
    return false;
}

// Starts from fresh attributes, lets the source's replace them, then settles the layer and the
// name. The request's "layer" wins over the source's layer, and its "name" over the source's name.
ObjectAttributes ModelingRun::newObjectAttributes(const std::string& source) const {
    ObjectAttributes attrs = model.newAttributes();
    if (!source.empty()) {
        const Model::Saved copy = model.copyOf(source);
        if (const ObjectAttributes* a = copy.attributes()) {
            attrs = *a;
            // A result that took over a hidden or locked mode could not be seen or edited after
            // the command.
            if (attrs.mode == ObjectMode::Hidden || attrs.mode == ObjectMode::Locked) {
                attrs.mode = ObjectMode::Normal;
                attrs.visible = true;
            }
        }
    }
    if (hasKey(request, "layer")) {
        // A layer that was asked for but not found is an error, not a quiet fall back to the
        // source's layer.
        const int layer = model.layerIndex(request["layer"]);
        if (layer < 0) throw kernel::Error(model.noLayer(request["layer"]));
        attrs.layerIndex = layer;
    } else if (isHelperLayer(attrs.layerIndex)) {
        // Applies only without an explicit "layer". The current layer is tried first, then
        // "Metal"; if the current one is a helper too and no "Metal" exists, the result stays on
        // the helper layer.
        if (!isHelperLayer(model.currentLayer)) {
            attrs.layerIndex = model.currentLayer;
        } else {
            const int metal = model.layerIndex(json("Metal"));
            if (metal >= 0) attrs.layerIndex = metal;
        }
    }
    // One name serves every output, so a command that gives three solids names all three alike.
    if (hasKey(request, "name") && request["name"].is_string()) attrs.name = request["name"].get<std::string>();
    return attrs;
}

namespace {

// Any type other than brep and extrusion counts as not closed, so a curve among the checked ids
// turns the watertight check off.
bool closedSolidObject(const Geometry& g) {
    if (const Brep* b = Brep::cast(&g)) return b->isSolid();
    if (const Extrusion* e = Extrusion::cast(&g)) return e->isSolid();
    return false;
}

}  // namespace

// Conversion and checks come before model.begin, so their failures leave no transaction open. The
// runner must have filled outputs, removeIds and solidCheckIds by then.
json ModelingRun::finishOutputs(json extra) {
    // 1. Convert every output, in order.
    std::vector<std::pair<std::size_t, std::unique_ptr<Brep>>> breps;
    // Each brep is stored with the index of its output, since one shape may convert to several
    // breps and each still needs its output's source and origin later.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        Out& out = outputs[i];
        if (out.breps.empty()) {
            for (auto& b : kernel::toBreps(out.shape)) breps.emplace_back(i, std::move(b));
        } else {
            for (const auto& b : out.breps) {
                if (!b) continue;
                // The ready-made breps are shared, while the model takes sole ownership of what it
                // is given, so it receives a copy.
                std::unique_ptr<Geometry> copy = b->duplicate();
                breps.emplace_back(i, std::unique_ptr<Brep>(static_cast<Brep*>(copy.release())));
            }
        }
    }
    if (breps.empty()) throw kernel::Error(name + " produced nothing");

    // 3. Closed inputs give closed results.
    if (!solidCheckIds.empty()) {
        // A single open input lifts the check for all results, because an open result may then be
        // legitimate.
        bool allClosed = true;
        for (const std::string& id : solidCheckIds)
            if (!closedSolidObject(objectGeometry(id))) {
                allClosed = false;
                break;
            }
        if (allClosed)
            for (const auto& [index, brep] : breps) {
                // Breps of an output without its own came from the kernel's
                // conversion, meshed by it.
                const bool converted = outputs[index].breps.empty();
                if (!(converted ? convertedWatertight(*brep) : watertight(*brep)))
                    throw kernel::Error(openSurfaceMessage(name));
            }
    }

    // 4-5. One transaction adds every brep, solids facing outwards.
    model.begin(name);
    json ids = json::array();
    for (auto& [index, brep] : breps) {
        // Must precede addObject, which takes the brep over.
        if (brep->isSolid() && brep->solidOrientation() == -1) brep->flip();
        // Reads the source's attributes while the source is still in the model; the inputs are
        // removed only after this loop.
        auto attrs = std::make_unique<ObjectAttributes>(newObjectAttributes(outputs[index].source));
        ids.push_back(model.addObject(std::move(brep), std::move(attrs)));
    }
    // 6. Inputs go unless kept ("keep" is read inside the transaction).
    if (!yes(request, "keep", false))
        for (const std::string& id : removeIds) model.removeObject(id);

    // 7. The answer.
    json answer = extra.is_object() ? std::move(extra) : json::object();
    // Written after extra is taken over, so these three keys replace any of the same name in it.
    // The list is never empty here, as an empty result was refused above, so front() is valid.
    answer["command"] = name;
    answer["id"] = ids.front();
    answer["ids"] = ids;
    return model.commit(std::move(answer));
}

json measureJ(const std::string& id, const kernel::Measure& m) {
    // runMeasure reads "volume" back from this entry for its total, so the key must stay and hold
    // a number. Mesh entries carry "mesh" and have no "edges".
    return json{{"id", id},         {"volume", m.volume}, {"area", m.area},         {"closed", m.closed},
                {"valid", m.valid}, {"solids", m.solids}, {"faces", m.faces},       {"edges", m.edges},
                {"naked_edges", m.nakedEdges}};
}

}  // namespace gw
