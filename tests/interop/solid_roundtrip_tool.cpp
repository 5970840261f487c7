// Sends breps through the solid kernel and back and writes what came back
// to a .3dm, for rhino3dm to judge (check-solid-roundtrip.mjs).
//
//   solid_roundtrip_tool ours <out.3dm>
//       the kernel's box, cylinder, sphere, torus and a plate with holes,
//       each as a brep, then through a shape and back to a brep
//   solid_roundtrip_tool theirs <in.3dm> <out.3dm>
//       every brep of a file another program wrote, through a shape and back
//
// Each brep that comes back must keep the face, edge and vertex counts it
// went in with and measure like it (area and volume of the triangulation).
// Standard output: [{"name", "faces", "edges", "vertices"}...] of the breps
// written, in file order; a broken round trip is reported on standard error
// with status 1.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/plane.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/kernel.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"

namespace {

using namespace gw;

struct Named {
    std::string name;
    std::unique_ptr<Brep> brep;
};

kernel::Shape plateWithHoles() {
    std::vector<kernel::Shape> cutters;
    const double step = 40.0 / 4;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            cutters.push_back(kernel::cylinder(Plane(Point3(i * step, j * step, -1), Vector3(0, 0, 1)), step / 4, 4));
    return kernel::boolean(kernel::BoolOp::Difference, {kernel::box(Plane(), 40, 40, 2)}, cutters);
}

std::vector<Named> oursToStart() {
    const std::pair<const char*, kernel::Shape> shapes[] = {
        {"box", kernel::box(Plane(), 10, 20, 30)},
        {"cylinder", kernel::cylinder(Plane(), 2, 5)},
        {"sphere", kernel::sphere(Point3(1, 2, 3), 3)},
        {"torus", kernel::torus(Plane(), 8, 1.5)},
        {"plate with holes", plateWithHoles()},
    };
    std::vector<Named> out;
    for (const auto& [name, shape] : shapes) {
        auto breps = kernel::toBreps(shape);
        if (breps.size() != 1) throw std::runtime_error(std::string(name) + " gave " + std::to_string(breps.size()) + " breps");
        out.push_back({name, std::move(breps[0])});
    }
    return out;
}

// The brep through a shape and back; throws with what changed.
std::unique_ptr<Brep> roundTrip(const std::string& name, const Brep& brep) {
    const kernel::Shape there = kernel::fromGeometry(brep);
    auto back = kernel::toBreps(there);
    if (back.size() != 1) throw std::runtime_error(name + " came back as " + std::to_string(back.size()) + " breps");
    const Brep& b = *back[0];
    auto counts = [](const Brep& x) {
        return std::to_string(x.faces.size()) + " faces, " + std::to_string(x.edges.size()) + " edges, " +
               std::to_string(x.vertices.size()) + " vertices";
    };
    if (b.faces.size() != brep.faces.size() || b.edges.size() != brep.edges.size() ||
        b.vertices.size() != brep.vertices.size())
        throw std::runtime_error(name + " went in with " + counts(brep) + " and came back with " + counts(b));
    if (!b.isValid()) throw std::runtime_error(name + " came back invalid");
    for (const BrepFace& f : b.faces)
        if (!f.renderMesh || f.renderMesh->faces.empty()) throw std::runtime_error(name + " came back with a bare face");
    const bool closed = brep.isSolid();
    if (closed != b.isSolid()) throw std::runtime_error(name + " changed between open and closed");
    const kernel::ShapeMeshMeasure before = kernel::shapeMeshMeasure(there);
    const kernel::ShapeMeshMeasure after = kernel::shapeMeshMeasure(kernel::fromGeometry(b));
    if (!kernel::sameMeshMeasure(before, after, closed))
        throw std::runtime_error(name + " measured area " + std::to_string(before.area) + " volume " +
                                 std::to_string(before.volume) + " and came back with area " +
                                 std::to_string(after.area) + " volume " + std::to_string(after.volume));
    return std::move(back[0]);
}

int writeBack(const std::vector<Named>& breps, const std::string& path) {
    Model3dm model;
    nlohmann::json listed = nlohmann::json::array();
    for (const Named& n : breps) {
        std::unique_ptr<Brep> back = roundTrip(n.name, *n.brep);
        listed.push_back(
            {{"name", n.name}, {"faces", back->faces.size()}, {"edges", back->edges.size()}, {"vertices", back->vertices.size()}});
        ObjectAttributes attributes;
        attributes.name = n.name;
        model.addObject(std::move(back), attributes, true);
    }
    std::string error;
    if (!write3dm(model, path, error)) throw std::runtime_error(error);
    std::cout << listed.dump() << "\n";
    return 0;
}

std::vector<Named> breps(const std::string& path) {
    Model3dm model;
    std::string error;
    if (!read3dm(path, model, error)) throw std::runtime_error("cannot read " + path + ": " + error);
    std::vector<Named> out;
    for (const auto& object : model.objects())
        if (const Brep* b = Brep::cast(object->geometry.get()))
            out.push_back({object->attributes.name, std::make_unique<Brep>(*b)});
    if (out.empty()) throw std::runtime_error(path + " holds no brep");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "ours" && argc == 3) return writeBack(oursToStart(), argv[2]);
        if (mode == "theirs" && argc == 4) return writeBack(breps(argv[2]), argv[3]);
    } catch (const std::exception& e) {
        std::cerr << "solid_roundtrip_tool: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: solid_roundtrip_tool ours <out.3dm> | theirs <in.3dm> <out.3dm>\n";
    return 2;
}
