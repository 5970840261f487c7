// The object description that "list" and "info" answer with: kind, place,
// jewelry links, box and the measures of the geometry. Agents read these
// keys to decide what to do next, so a key appears only when it means
// something for that object.
#include <cstddef>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/geometry/solid.h"
#include "kernel/model/command_args.h"
#include "kernel/model/link_ids.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {

// Cuts at commas and drops empty pieces, so "a,,b," gives a and b, and empty text gives an empty
// list. Spaces are not trimmed; they stay part of the piece.
std::vector<std::string> splitIds(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The equality matters after a trailing comma: for "a," start becomes 2, the text's size, the
    // search finds no comma, the piece is empty and the loop breaks.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (end > start) out.emplace_back(text.substr(start, end - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

using nlohmann::json;

namespace {

// Callers pass the geometry pointer before testing it, so kindOf also receives null for an object
// without geometry.
const char* typeName(const Geometry* g) {
    switch (kindOf(g)) {
        case 0: return "point";
        case 1: return "curve";
        case 2: return "surface";
        case 3: return "polysurface";
        case 4: return "mesh";
        case 5: return "block";
        default: return "other";
    }
}

void addAttributes(const Model3dm& m, const ObjectAttributes& a, json& out) {
    out["name"] = a.name;
    out["layer"] = a.layerIndex;
    // An index that names no layer still shows as "layer", but without a "layer_name".
    if (const Layer* layer = m.layer(a.layerIndex)) out["layer_name"] = layer->name;
    out["hidden"] = a.isHidden();
    out["locked"] = a.isLocked();
    // Present only when the object carries its own colour, which giveAlloy also sets; a missing
    // key means the colour is taken from elsewhere, such as the layer.
    if (a.colorSource == ColorSource::FromObject) out["color"] = {a.color.red, a.color.green, a.color.blue};
    const UserStrings& s = a.userStrings;
    if (const std::string* metal = s.find("vorlik.metal")) out["metal"] = *metal;
    if (const std::string* holds = s.find("vorlik.holds")) out["holds"] = json(splitIds(*holds));
    if (const std::string* on = s.find("vorlik.on")) out["on"] = *on;
    if (const std::string* holder = s.find("vorlik.holder")) out["holder"] = *holder;
    if (const std::string* setting = s.find("vorlik.setting")) {
        // With exceptions turned off, malformed text parses to a discarded value, which is no
        // object, so one bad setting drops its key instead of failing the whole list.
        json parsed = json::parse(*setting, nullptr, false);
        if (parsed.is_object()) out["setting"] = std::move(parsed);
    }
}

void addCurve(const Curve& c, json& out) {
    out["length"] = crv::length(c);
    out["closed"] = c.isClosed();
    out["degree"] = c.degree();
    out["start"] = cmd::pointJ(c.pointAtStart());
    out["end"] = cmd::pointJ(c.pointAtEnd());
    Arc arc;
    // The test itself fills the arc, so centre and radius are read only when it succeeds.
    if (c.isArc(nullptr, &arc, kZeroTolerance)) {
        out["center"] = cmd::pointJ(arc.center());
        out["radius"] = arc.radius;
    }
    if (const auto* polyline = PolylineCurve::cast(&c)) out["points"] = polyline->points.size();
    if (const auto* nurbs = NurbsCurve::cast(&c)) out["control_points"] = nurbs->cvCount();
}

}  // namespace

// Prefers the joined boxes of a brep's face meshes and otherwise falls back on the geometry's own
// box. The transform commands use it too, to find loose prongs touching what moves, so a change
// here also changes which prongs are taken along.
BoundingBox objectBox(const Model3dm& model, const Geometry* g) {
    if (!g) return {};
    if (const Brep* brep = Brep::cast(g)) {
        BoundingBox meshes;
        bool all = !brep->faces.empty();
        for (const BrepFace& face : brep->faces) {
            if (!face.renderMesh) {
                // One face without a mesh rules out the joined box, which could leave that face
                // outside.
                all = false;
                break;
            }
            meshes.grow(face.renderMesh->boundingBox());
        }
        if (all && meshes.isValid()) return meshes;
    }
    if (const auto* ref = dynamic_cast<const InstanceRef*>(g)) {
        // An instance read from a file or made by a command may not carry
        // its definition's box; the model knows it.
        if (!ref->definitionBox.isValid()) {
            // The box is filled in on a copy, since the model's object is const here and must stay
            // as it is.
            InstanceRef placed = *ref;
            placed.definitionBox = model.definitionBox(ref->definition);
            return placed.boundingBox();
        }
    }
    return g->boundingBox();
}

// An unknown id is answered with an "error" entry rather than an exception, so "info" on several
// ids still describes the others.
json Model::objectJson(const std::string& id) const {
    const ModelObject* object = component(id);
    if (!object) return json{{"error", "no such object"}, {"id", id}};
    const Geometry* g = object->geometry.get();
    json out{{"id", id}, {"type", typeName(g)}};
    addAttributes(*doc.model, object->attributes, out);
    // Without geometry only the id, type and attributes can be told; the steps below need a real
    // pointer.
    if (!g) return out;
    out["bbox"] = cmd::boxJ(objectBox(*doc.model, g));
    if (const Curve* curve = Curve::cast(g)) addCurve(*curve, out);
    if (const auto* point = dynamic_cast<const PointObject*>(g)) out["point"] = cmd::pointJ(point->point);
    if (const auto* ref = dynamic_cast<const InstanceRef*>(g)) {
        if (const InstanceDefinition* def = doc.model->instanceDefinition(ref->definition)) out["block"] = def->name;
        // Where the placement puts the block's own origin: a pure shift by (1, 2, 3) gives (1, 2,
        // 3).
        out["origin"] = cmd::pointJ(ref->xform.apply(Point3::origin()));
    }
    if (const auto* mesh = dynamic_cast<const MeshRecord*>(g)) {
        out["vertices"] = mesh->vertexCount();
        out["faces"] = mesh->faceCount();
        Mesh triangles;
        // Closedness is judged on the triangles after repair, not on the stored mesh, and the key
        // is left out when no display mesh can be had.
        if (displayMesh(g, triangles)) out["closed"] = triangles.closedAfterRepair();
    }
    if (const Brep* brep = Brep::cast(g)) {
        out["faces"] = brep->faces.size();
        out["closed"] = brep->isSolid();
    }
    return out;
}

// A lighter listing than objectJson: it measures no geometry and points at the names instead of
// copying them. The entries therefore hold only while the model's objects and layers stay
// unchanged.
std::vector<Model::ListEntry> Model::listEntries() const {
    // The same objects, in the same order, as allObjectIds(true).
    std::vector<ListEntry> entries;
    for (const auto& object : doc.model->objects()) {
        const ObjectAttributes& a = object->attributes;
        // Members of block definitions are skipped, matching the object commands, which refuse
        // their ids.
        if (a.isInstanceDefinitionObject()) continue;
        ListEntry entry;
        entry.id = object->id().toString();
        entry.type = typeName(object->geometry.get());
        entry.layer = a.layerIndex;
        if (const Layer* layer = doc.model->layer(a.layerIndex)) entry.layerName = &layer->name;
        entry.name = &a.name;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace gw
