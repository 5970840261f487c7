/*
 * Builds one model in a fixed order: layers, document strings, loose objects, a block definition
 * and then instances of it. The order matters because objects name layers by index, the definition
 * collects the ids of members already added, and the instances need the stored definition's id and
 * box. Objects go in through one local helper that remembers a failure and carries on, while
 * refused layers or a refused definition end the build at once.
 */
#include "tests/kernel/threedm/sample_model.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/poly_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/nurbs/rev_surface.h"
#include "kernel/threedm/model.h"

namespace gw {

namespace {

ObjectAttributes attributes(int layer, const std::string& name, ObjectMode mode = ObjectMode::Normal,
                            const Color* colour = nullptr) {
    ObjectAttributes a;
    a.layerIndex = layer;
    a.name = name;
    a.mode = mode;
    // Keeps the visible flag in step with the mode: Hidden gives false, other modes true. A null
    // colour leaves the default colour and colour source in place.
    a.visible = mode != ObjectMode::Hidden;
    if (colour) {
        a.colorSource = ColorSource::FromObject;
        a.color = *colour;
    }
    return a;
}

std::unique_ptr<MeshRecord> sampleMesh() {
    auto m = std::make_unique<MeshRecord>();
    for (const Point3& p : {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0), Point3(0.5, 0.5, 1)})
        m->addVertex(p);
    // Indices follow the order of the addVertex calls: 0 to 3 are the corners of the unit square
    // and 4 is the apex above its centre. Only two of the four sides get a triangle, so the mesh
    // stays open.
    m->addQuad(0, 1, 2, 3);
    m->addTriangle(0, 1, 4);
    m->addTriangle(1, 2, 4);
    return m;
}

std::unique_ptr<NurbsCurve> sampleNurbsCurve(bool rational) {
    auto c = std::make_unique<NurbsCurve>();
    NurbsCurve::makeClampedUniform(*c, 3, 4, {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 0}, {5, -1, 2}});
    if (rational) {
        c->makeRational();
        // Homogeneous coordinates have the weight multiplied in: (1.5, 1, 0.5) divided by the
        // weight 0.5 is (3, 2, 1), where the point already was, so only its weight changes.
        // makeRational has to come first to give the points weights.
        const double hw[4] = {1.5, 1, 0.5, 0.5};
        c->setCVHomogeneous(2, hw);
    }
    return c;
}

}  // namespace

bool buildSampleModel(Model3dm& model, std::string& error) {
    std::uint64_t next = 1;
    model.setIdSource([&next] {
        std::array<std::uint8_t, 16> b{};
        std::uint64_t v = next++;
        // The counter fills the last eight bytes, lowest byte last: 258 gives b[14] = 1 and b[15]
        // = 2. Setting b[8] afterwards overwrites the counter's top byte, which is zero below
        // 2^56, so ids stay distinct up to there.
        for (int i = 0; i < 8; ++i) b[15 - i] = std::uint8_t(v >> (8 * i));
        b[6] = 0x40;  // a version-4 shape, as random ids have
        b[8] = 0x80;
        return Uuid(b);
    });

    Layer metal;
    metal.name = "Metal";
    metal.color = Color(200, 170, 40);
    Layer* metalLayer = model.addLayer(metal, true);
    Layer prongs;
    prongs.name = "Prongs";
    // The parent id comes from the stored layer, since the local metal never receives the id the
    // model draws. If Metal was refused, a default id is used and the count below reports the
    // failure.
    prongs.parentId = metalLayer ? metalLayer->id : Uuid();
    prongs.color = Color(10, 20, 30);
    prongs.locked = true;
    Layer* prongsLayer = model.addLayer(prongs, true);
    Layer claws;
    claws.name = "Hidden claws";
    claws.parentId = prongsLayer ? prongsLayer->id : Uuid();
    claws.visible = false;
    model.addLayer(claws, true);
    Layer gem;
    gem.name = "Gem";
    gem.color = Color(0, 90, 255);
    model.addLayer(gem, true);
    // The literal layer indices further down rely on this: in an empty model Metal is 0, Prongs 1,
    // Hidden claws 2 and Gem 3. A model that already held layers fails here too.
    if (model.layerCount() != 4) {
        error = "the sample's layers were refused";
        return false;
    }
    model.documentUserStrings.set("vorlik.recipe", "{\"ring\":1}");
    model.documentUserStrings.set("\xC3\x9Cn\xC3\xAF key", "value with \xF0\x9F\x92\x8E");

    bool ok = true;
    auto add = [&](std::unique_ptr<Geometry> g, ObjectAttributes a) -> ModelObject* {
        ModelObject* o = g ? model.addObject(std::move(g), std::move(a), true) : nullptr;
        // Null geometry, such as a solid that could not be built, counts as a refusal. The flag
        // never returns to true, so a single failure is still known at the end.
        ok = ok && o != nullptr;
        return o;
    };

    const Color red(255, 0, 0);
    if (ModelObject* o = add(sampleMesh(), attributes(0, "a mesh", ObjectMode::Normal, &red)))
        o->attributes.userStrings.set("mesh.k", "v");
    if (ModelObject* o = add(std::make_unique<PointObject>(Point3(1, 2, 3)), attributes(1, "visible point"))) {
        o->attributes.userStrings.set("a", "1");
        o->attributes.userStrings.set("b", "2");
    }
    add(std::make_unique<PointObject>(Point3(-4, 5.5, 1e-3)), attributes(0, "hidden point", ObjectMode::Hidden));
    add(std::make_unique<PointObject>(Point3(7, 8, 9)), attributes(3, "locked point", ObjectMode::Locked));

    auto cloud = std::make_unique<PointCloud>();
    for (int i = 0; i < 100; ++i) cloud->points.push_back(Point3(i, i * i * 0.01, std::cos(i)));
    add(std::move(cloud), attributes(0, "cloud"));

    const Color dark(1, 2, 3);
    // The line's own mode is normal, but it sits on layer 2, which is hidden.
    add(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(3, 4, 5)), attributes(2, "line", ObjectMode::Normal, &dark));
    add(std::make_unique<PolylineCurve>(std::vector<Point3>{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 0}}),
        attributes(0, "closed polyline"));

    Arc arc;
    // The three points give a half circle of radius 1 about (2, 0, 0).
    Arc::fromThreePoints(Point3(1, 0, 0), Point3(2, 1, 0), Point3(3, 0, 0), arc);
    add(std::make_unique<ArcCurve>(arc), attributes(0, "arc"));
    add(std::make_unique<ArcCurve>(Circle(Point3(5, 5, 1), 2.5)), attributes(0, "circle"));

    add(sampleNurbsCurve(false), attributes(0, "cubic"));
    add(sampleNurbsCurve(true), attributes(0, "rational cubic"));

    auto poly = std::make_unique<PolyCurve>();
    // The three pieces meet end to end: the line reaches (1, 0, 0), the half circle goes on to (3,
    // 0, 0) and the last curve ends at (5, 0, 0).
    poly->append(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 0, 0)));
    poly->append(std::make_unique<ArcCurve>(arc));
    auto tail = std::make_unique<NurbsCurve>();
    NurbsCurve::makeClampedUniform(*tail, 3, 3, {{3, 0, 0}, {4, -1, 0}, {5, 0, 0}});
    poly->append(std::move(tail));
    add(std::move(poly), attributes(0, "polycurve"));

    auto surface = std::make_unique<NurbsSurface>(3, false, 3, 4, 4, 5);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) surface->setCV(i, j, Point3(i, j, std::sin(i + 2 * j)));
    surface->makeClampedUniformKnotVector(0, 1.0);
    surface->makeClampedUniformKnotVector(1, 0.5);
    add(std::move(surface), attributes(0, "nurbs surface"));

    add(std::make_unique<PlaneSurface>(Plane(Point3(0, 0, 1), Vector3(0, 0, 1)), Interval(0, 2), Interval(-1, 1)),
        attributes(0, "plane surface"));

    auto rev = std::make_unique<RevSurface>();
    auto profile = std::make_unique<NurbsCurve>();
    NurbsCurve::makeClampedUniform(*profile, 3, 3, {{1, 0, 0}, {2, 0, 1}, {1, 0, 2}});
    rev->profile = std::move(profile);
    add(std::move(rev), attributes(0, "revolution"));

    PolylineCurve rectangle({{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}});
    std::unique_ptr<Brep> box;
    // A 1 by 2 rectangle extruded by 3. If either step fails, box is null and add records the
    // failure.
    if (auto base = brepTrimmedPlane(Plane(), rectangle)) box = brepExtrude(*base, Vector3(0, 0, 3), true);
    add(std::move(box), attributes(0, "box"));

    RevSurface wall;
    wall.profile = std::make_unique<LineCurve>(Point3(2.5, 2, 0), Point3(2.5, 2, 4));
    // The profile stands 1.5 from this axis and rises 4, which gives the wall its radius and
    // height; the axis line's own length of 1 does not.
    wall.axis = Line(Point3(1, 2, 0), Point3(1, 2, 1));
    add(brepRevSurface(wall, true, true), attributes(3, "cylinder"));

    auto extrusion = std::make_unique<Extrusion>();
    extrusion->profiles.push_back(std::make_unique<ArcCurve>(Circle(Point3(0, 0, 0), 1.5)));
    // The circle is centred on the origin and the path places it, so this covers the same radius
    // 1.5 and height 4 as the cylinder above.
    extrusion->pathStart = Point3(1, 2, 0);
    extrusion->pathEnd = Point3(1, 2, 4);
    extrusion->capStart = extrusion->capEnd = true;
    auto render = std::make_shared<MeshRecord>();
    for (const Point3& p : {Point3(0, 0, 0), Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 1, 0), Point3(0.5, 0.5, 1)})
        render->addVertex(p);
    render->addQuad(0, 1, 2, 3);
    render->addTriangle(0, 1, 4);
    extrusion->renderMesh = std::move(render);
    add(std::move(extrusion), attributes(0, "capped extrusion"));

    // A block of three members and two instances of it.
    InstanceDefinition def;
    def.name = "Setting";
    def.description = "a block of three";
    std::vector<std::unique_ptr<Geometry>> members;
    members.push_back(std::make_unique<PointObject>(Point3(0, 0, 0)));
    members.push_back(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 1, 0)));
    members.push_back(sampleMesh());
    for (auto& m : members)
        if (ModelObject* o = add(std::move(m), attributes(0, "", ObjectMode::InstanceDefinitionObject)))
            def.memberIds.push_back(o->id());
    InstanceDefinition* stored = model.addInstanceDefinition(def, true);
    if (!stored) {
        error = "the sample's block definition was refused";
        return false;
    }
    for (const auto& [xf, layer, name] : {std::tuple{Xform::translation(10, 0, 0), 0, "first instance"},
                                          std::tuple{Xform::rotation(0.5, Vector3(0, 0, 1)), 3, "second instance"}}) {
        auto ref = std::make_unique<InstanceRef>();
        ref->definition = stored->id;
        ref->xform = xf;
        // The box is in the block's own coordinates, before xf is applied: (0, 0, 0) to (1, 1, 1),
        // with the top coming from the mesh's apex.
        ref->definitionBox = model.definitionBox(stored->id);
        add(std::move(ref), attributes(layer, name));
    }
    if (!ok) error = "an object of the sample was refused";
    return ok;
}

}  // namespace gw
