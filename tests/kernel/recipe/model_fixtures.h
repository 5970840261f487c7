// Small .3dm models for the report, analysis and file-check tests: cubes as
// file meshes, layers, objects and blocks added the way a file reader would.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/recipe/document.h"
#include "kernel/threedm/model.h"

namespace gw::fixtures {

// A closed, outward cube of edge `size` centred on `c` (volume size^3);
// without its top face when `open`.
inline MeshRecord cube(Point3 c, double size, bool open = false) {
    MeshRecord m;
    const double h = size / 2;
    for (int i = 0; i < 8; ++i)
        m.addVertex({c.x + ((i & 1) ? h : -h), c.y + ((i & 2) ? h : -h), c.z + ((i & 4) ? h : -h)});
    m.addQuad(0, 2, 3, 1);  // bottom
    m.addQuad(0, 1, 5, 4);
    m.addQuad(1, 3, 7, 5);
    m.addQuad(3, 2, 6, 7);
    m.addQuad(2, 0, 4, 6);
    if (!open) m.addQuad(4, 5, 7, 6);  // top
    return m;
}

// An opened (not built) document around an empty model.
inline Document openedDocument(const std::string& path = "/tmp/piece.3dm") {
    Document doc;
    doc.model = std::make_unique<Model3dm>();
    doc.sourcePath = path;
    doc.fileVersion = 8;
    return doc;
}

inline int layer(Document& doc, const std::string& name) {
    Layer l;
    l.name = name;
    return doc.model->addLayer(std::move(l), true)->index;
}

inline ModelObject* object(Document& doc, const Geometry& g, int layerIndex, const std::string& name = "",
                           ObjectMode mode = ObjectMode::Normal) {
    ObjectAttributes a;
    a.layerIndex = layerIndex;
    a.name = name;
    a.mode = mode;
    if (mode == ObjectMode::Hidden) a.visible = false;
    return doc.model->addObject(g.duplicate(), std::move(a), true);
}

// A block of the given members (added as block members on `layerIndex`).
inline Uuid block(Document& doc, const std::string& name, const std::vector<const Geometry*>& members,
                  int layerIndex) {
    InstanceDefinition def;
    def.name = name;
    for (const Geometry* g : members)
        def.memberIds.push_back(object(doc, *g, layerIndex, "", ObjectMode::InstanceDefinitionObject)->id());
    return doc.model->addInstanceDefinition(std::move(def), true)->id;
}

inline ModelObject* instance(Document& doc, const Uuid& definition, const Xform& xf, int layerIndex,
                             const std::string& name = "", ObjectMode mode = ObjectMode::Normal) {
    InstanceRef ref;
    ref.definition = definition;
    ref.xform = xf;
    return object(doc, ref, layerIndex, name, mode);
}

}  // namespace gw::fixtures
