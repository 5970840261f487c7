// Small .3dm models that ask for far more work than their size suggests,
// for the tests that run the program on hostile files.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/model.h"

namespace vorlik_test {

// One box mesh placed through `levels` nested blocks, each holding `wide`
// copies of the one below: wide^(levels-1) boxes from a few kilobytes.
inline gw::Model3dm nestedBlocks(int levels, int wide = 8) {
    gw::Model3dm model;
    gw::Layer layer;
    layer.name = "Metal";
    const int metal = model.addLayer(layer, true)->index;
    const auto add = [&](std::unique_ptr<gw::Geometry> geometry, bool member) {
        gw::ObjectAttributes a;
        a.layerIndex = metal;
        if (member) a.mode = gw::ObjectMode::InstanceDefinitionObject;
        return model.addObject(std::move(geometry), a, true)->id();
    };
    auto box = std::make_unique<gw::MeshRecord>();
    for (int i = 0; i < 8; ++i) box->vertices.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    for (const auto& f : {std::array<int, 4>{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}})
        box->faces.push_back({f});
    gw::InstanceDefinition definition;
    definition.name = "level 0";
    definition.memberIds = {add(std::move(box), true)};
    gw::Uuid below = model.addInstanceDefinition(definition, true)->id;
    for (int level = 1; level < levels; ++level) {
        gw::InstanceDefinition up;
        up.name = "level " + std::to_string(level);
        for (int i = 0; i < wide; ++i) {
            auto ref = std::make_unique<gw::InstanceRef>();
            ref->definition = below;
            ref->xform = gw::Xform::translation(2.0 * i * level, 0, 0);
            up.memberIds.push_back(add(std::move(ref), true));
        }
        below = model.addInstanceDefinition(up, true)->id;
    }
    auto top = std::make_unique<gw::InstanceRef>();
    top->definition = below;
    add(std::move(top), false);
    return model;
}

// One B-rep face on a cubic NURBS surface of n x n control points over a
// 200 mm square, every point lifted by a different amount up to 20 mm: a
// face bent in every knot span, whose deflection checks alone asked the
// mesher for hundreds of thousands of nodes.
inline gw::Model3dm denseSurface(int n) {
    gw::NurbsSurface surface(3, false, 4, 4, n, n);
    surface.makeClampedUniformKnotVector(0);
    surface.makeClampedUniformKnotVector(1);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double lift = 20.0 * std::sin(i * 12.9898 + j * 78.233) * std::cos(i * 3.7 - j * 1.3);
            surface.setCV(i, j, gw::Point3(200.0 * i / (n - 1), 200.0 * j / (n - 1), lift));
        }
    gw::Model3dm model;
    gw::Layer layer;
    layer.name = "Metal";
    gw::ObjectAttributes a;
    a.layerIndex = model.addLayer(layer, true)->index;
    model.addObject(surface.brepForm(), a, true);
    return model;
}

}  // namespace vorlik_test
