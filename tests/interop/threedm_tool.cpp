// threedm_tool: the C++ side of the node-driven .3dm checks (tests only).
//
//   threedm_tool dump <file.3dm>                    canonical JSON summary of what our reader read
//   threedm_tool write-sample <out.3dm> <version>   a model with every object kind, through our writer
//   threedm_tool roundtrip <in.3dm> <out.3dm> [version]
//   threedm_tool fuzz <file.3dm>                     the reader on damaged copies of the file
//
// The summary has the shape summary.mjs gives for what rhino3dm reads, so
// the two compare field by field: colours as [r, g, b, opacity], NURBS
// control points homogeneous, long lists sampled at the same positions,
// objects ordered by id. Failures go to standard error with exit code 1.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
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
#include "kernel/threedm/class_ids.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"
#include "tests/kernel/threedm/fuzz_mutations.h"
#include "tests/kernel/threedm/sample_model.h"

namespace {

using nlohmann::json;
using namespace gw;

// Must match SAMPLE_LIMIT and sampleIndices in summary.mjs.
constexpr std::size_t kSampleLimit = 64;

// Picks which positions of a long list go into the summary. Up to 64 items every index is kept;
// beyond that exactly 64 are, spread evenly from 0 and strictly rising. The last item is not
// necessarily among them: for n = 100 the indices run 0, 1, 3, 4 and so on up to 63 * 100 / 64 =
// 98.
std::vector<std::size_t> sampleIndices(std::size_t n) {
    std::vector<std::size_t> out;
    if (n <= kSampleLimit) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    } else {
        // Multiplying before dividing keeps the spread even. With n = 100, i * (n / 64) would give
        // only 0 to 63 and leave the end of the list unseen.
        for (std::size_t i = 0; i < kSampleLimit; ++i) out.push_back(i * n / kSampleLimit);
    }
    return out;
}

json point(const Point3& p) { return json::array({p.x, p.y, p.z}); }
json interval(const Interval& t) { return json::array({t.t0, t.t1}); }
// Color counts alpha the other way round from the summary: alpha 0 comes out as opacity 255, and
// alpha 255 as 0.
json colour(const Color& c) { return json::array({c.red, c.green, c.blue, 255 - c.alpha}); }

json curveDigest(const Curve& c);

// Describes a surface by evaluating it, so it works for any Surface whatever its representation.
// The first four points are the domain corners with u changing fastest, the fifth is the middle of
// the domain; their order is part of the format that gets compared.
json surfaceDigest(const Surface& s) {
    Interval u = s.domain(0), v = s.domain(1);
    return {{"domainU", interval(u)},
            {"domainV", interval(v)},
            {"corners", json::array({point(s.pointAt(u.t0, v.t0)), point(s.pointAt(u.t1, v.t0)),
                                     point(s.pointAt(u.t0, v.t1)), point(s.pointAt(u.t1, v.t1)),
                                     point(s.pointAt(0.5 * (u.t0 + u.t1), 0.5 * (v.t0 + v.t1)))})}};
}

// Every curve gets its class and domain; the first cast that succeeds then adds the fields of that
// kind. A curve of none of these kinds keeps just the two common fields, so it still appears in
// the summary. A polycurve calls this function again for each segment, to any depth of nesting.
json curveDigest(const Curve& c) {
    json d = {{"class", fileClassName(c)}, {"domain", interval(c.domain())}};
    if (auto* line = LineCurve::cast(&c)) {
        d["from"] = point(line->line.from);
        d["to"] = point(line->line.to);
    } else if (auto* arc = ArcCurve::cast(&c)) {
        d["radius"] = arc->arc.radius;
        d["angle"] = arc->arc.angleRadians();
        d["center"] = point(arc->arc.center());
        d["start"] = point(arc->pointAtStart());
        d["end"] = point(arc->pointAtEnd());
    } else if (auto* poly = PolylineCurve::cast(&c)) {
        d["pointCount"] = poly->points.size();
        json pts = json::array();
        // Since pointCount holds the full length, a difference in length shows even where the
        // sampled points agree.
        for (std::size_t i : sampleIndices(poly->points.size())) pts.push_back(point(poly->points[i]));
        d["points"] = pts;
    } else if (auto* nc = NurbsCurve::cast(&c)) {
        d["dimension"] = nc->dimension();
        d["order"] = nc->order();
        d["rational"] = nc->isRational();
        d["cvCount"] = nc->cvCount();
        d["knots"] = nc->knots();
        json cvs = json::array();
        // The clamp comes before the cast: a negative count turned into std::size_t would be a
        // huge number, and the sampled indices would lie far outside the curve.
        for (std::size_t i : sampleIndices(std::size_t(std::max(0, nc->cvCount())))) {
            // Four numbers are written for each control point whatever the curve's dimension or
            // rationality, so entries always have the same shape.
            double hw[4];
            nc->cvHomogeneous(int(i), hw);
            cvs.push_back(json::array({hw[0], hw[1], hw[2], hw[3]}));
        }
        d["cvs"] = cvs;
    } else if (auto* pc = PolyCurve::cast(&c)) {
        json segs = json::array();
        // A null segment is passed over, so "segments" can be shorter than count().
        for (int i = 0; i < pc->count(); ++i)
            if (const Curve* s = pc->segmentCurve(i)) segs.push_back(curveDigest(*s));
        d["segments"] = segs;
    }
    return d;
}

// Turns any geometry into JSON by trying one kind after another. The order matters: a NurbsSurface
// is also a Surface, so it has to be tried before the general Surface branch, which would record
// only domains and corner points. Geometry that matches no branch still yields its class name.
json geometryDigest(const Geometry& g) {
    if (auto* c = Curve::cast(&g)) return curveDigest(*c);
    json d = {{"class", fileClassName(g)}};
    if (auto* p = dynamic_cast<const PointObject*>(&g)) {
        d["location"] = point(p->point);
    } else if (auto* cloud = dynamic_cast<const PointCloud*>(&g)) {
        d["count"] = cloud->points.size();
        json pts = json::array();
        for (std::size_t i : sampleIndices(cloud->points.size())) pts.push_back(point(cloud->points[i]));
        d["points"] = pts;
    } else if (auto* mesh = dynamic_cast<const MeshRecord*>(&g)) {
        d["vertexCount"] = mesh->vertexCount();
        d["faceCount"] = mesh->faceCount();
        d["quadCount"] = std::count_if(mesh->faces.begin(), mesh->faces.end(), [](auto& f) { return f.isQuad(); });
        json vs = json::array(), fs = json::array();
        // Vertices and faces are sampled independently, so a listed face may name vertex indices
        // whose points are not in "vertices".
        for (std::size_t i : sampleIndices(mesh->vertexCount())) vs.push_back(point(mesh->vertex(i)));
        for (std::size_t i : sampleIndices(mesh->faceCount())) fs.push_back(mesh->faces[i].vi);
        d["vertices"] = vs;
        d["faces"] = fs;
    } else if (auto* ns = NurbsSurface::cast(&g)) {
        d["orderU"] = ns->order(0);
        d["orderV"] = ns->order(1);
        d["rational"] = ns->isRational();
        d["countU"] = ns->cvCount(0);
        d["countV"] = ns->cvCount(1);
        d["knotsU"] = ns->knots(0);
        d["knotsV"] = ns->knots(1);
        json cvs = json::array();
        // At least 1, because it divides below.
        const std::size_t countV = std::size_t(std::max(1, ns->cvCount(1)));
        // One running number k covers the whole control net, with v changing fastest. With countV
        // = 4, k = 6 is u index 6 / 4 = 1 and v index 6 % 4 = 2. Sampling k rather than rows and
        // columns keeps a large net down to 64 entries.
        for (std::size_t k : sampleIndices(std::size_t(std::max(0, ns->cvCount(0) * ns->cvCount(1))))) {
            double hw[4];
            ns->cvHomogeneous(int(k / countV), int(k % countV), hw);
            cvs.push_back(json::array({hw[0], hw[1], hw[2], hw[3]}));
        }
        d["cvs"] = cvs;
        // Merges the domains and evaluated points into the same object, next to the control net.
        d.update(surfaceDigest(*ns));
    } else if (auto* ext = Extrusion::cast(&g)) {
        d["pathStart"] = point(ext->pathStart);
        d["pathEnd"] = point(ext->pathEnd);
        d["profileCount"] = ext->profiles.size();
        d["capStart"] = ext->capStart;
        d["capEnd"] = ext->capEnd;
        // The key is present either way, with null for an extrusion that has no render mesh, so
        // its absence is compared as well. Only the counts of the mesh are given, not its points.
        d["renderMesh"] = ext->renderMesh ? json{{"vertexCount", ext->renderMesh->vertexCount()},
                                                 {"faceCount", ext->renderMesh->faceCount()}}
                                          : json(nullptr);
    } else if (auto* s = Surface::cast(&g)) {
        d.update(surfaceDigest(*s));
    } else if (auto* brep = Brep::cast(&g)) {
        d["faceCount"] = brep->faces.size();
        d["edgeCount"] = brep->edges.size();
        d["vertexCount"] = brep->vertices.size();
        d["surfaceCount"] = brep->surfaces.size();
        d["solid"] = brep->isSolid();
        json vs = json::array(), fs = json::array();
        for (std::size_t i : sampleIndices(brep->vertices.size())) vs.push_back(point(brep->vertices[i].point));
        // Unlike the vertices, faces are not sampled: every one is listed, in the order of the
        // brep's face array.
        for (const BrepFace& f : brep->faces) {
            json loops = json::array();
            // A loop index outside the brep's loop array is reported as 0 trims instead of being
            // followed, so each face keeps one number per loop it names.
            for (int li : f.loops)
                loops.push_back(li >= 0 && std::size_t(li) < brep->loops.size() ? brep->loops[li].trims.size() : 0);
            fs.push_back({{"reversed", f.reversed}, {"loopTrimCounts", loops}});
        }
        d["vertices"] = vs;
        d["faces"] = fs;
    } else if (auto* ref = dynamic_cast<const InstanceRef*>(&g)) {
        d["definition"] = ref->definition.toString();
        json xf = json::array();
        // Row by row: the element at row r and column c lands at position 4 * r + c.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) xf.push_back(ref->xform.m[r][c]);
        d["xform"] = xf;
    }
    return d;
}

// Pairs in an array rather than a JSON object, because an object of this library sorts its keys
// and holds each only once; the array keeps the order of entries().
json userStrings(const UserStrings& strings) {
    json out = json::array();
    for (const auto& [k, v] : strings.entries()) out.push_back(json::array({k, v}));
    return out;
}

// Builds the whole summary without changing the model. Layers and blocks stay in the model's own
// order, so that order is compared too; only objects are rearranged.
json summarize(const Model3dm& model) {
    json out = {{"archiveVersion", model.archiveVersion}};
    json layers = json::array();
    for (const auto& l : model.layers()) {
        layers.push_back({{"name", l->name},
                          {"id", l->id.toString()},
                          {"parent", l->parentId.toString()},
                          {"color", colour(l->color)},
                          {"visible", l->visible},
                          {"locked", l->locked}});
    }
    out["layers"] = layers;
    json blocks = json::array();
    for (const auto& d : model.instanceDefinitions()) {
        json members = json::array();
        for (const Uuid& id : d->memberIds) members.push_back(id.toString());
        blocks.push_back(
            {{"name", d->name}, {"id", d->id.toString()}, {"description", d->description}, {"members", members}});
    }
    out["blocks"] = blocks;
    // Plain pointers into the model, so that sorting leaves the model's own list alone. They are
    // valid only while the model lives.
    std::vector<const ModelObject*> objects;
    for (const auto& o : model.objects()) objects.push_back(o.get());
    // Compares the text form of the ids, which is also what the summary prints. Objects that
    // shared an id would come in no fixed order, as std::sort is not stable.
    std::sort(objects.begin(), objects.end(),
              [](const ModelObject* a, const ModelObject* b) { return a->id().toString() < b->id().toString(); });
    json objs = json::array();
    for (const ModelObject* o : objects) {
        const ObjectAttributes& a = o->attributes;
        objs.push_back({{"id", a.id.toString()},
                        {"class", fileClassName(*o->geometry)},
                        {"layer", a.layerIndex},
                        {"name", a.name},
                        {"mode", int(a.mode)},
                        {"colorSource", int(a.colorSource)},
                        {"color", colour(a.color)},
                        {"userStrings", userStrings(a.userStrings)},
                        {"geometry", geometryDigest(*o->geometry)}});
    }
    out["objects"] = objs;
    out["documentStrings"] = userStrings(model.documentUserStrings);
    return out;
}

// Returns the exit code so that callers can report and leave in one statement.
int fail(const std::string& what) {
    std::cerr << "threedm_tool: " << what << "\n";
    return 1;
}

// Returns 0 or the exit code for main to pass on. Warnings leave the result at 0 and go to
// standard error, which keeps standard output pure JSON for dump. When reading fails, only the
// error is printed and the warnings are dropped.
int readModel(const std::string& path, Model3dm& model) {
    std::string error;
    std::vector<std::string> warnings;
    if (!read3dm(path, model, error, &warnings)) return fail("cannot read " + path + ": " + error);
    for (const std::string& w : warnings) std::cerr << "threedm_tool: warning: " << w << "\n";
    return 0;
}

// The counterpart of readModel, with the same treatment of errors and warnings; the version is
// handed to the writer unchanged.
int writeModel(const Model3dm& model, const std::string& path, int version) {
    std::string error;
    std::vector<std::string> warnings;
    if (!write3dm(model, path, error, version, &warnings)) return fail("cannot write " + path + ": " + error);
    for (const std::string& w : warnings) std::cerr << "threedm_tool: warning: " << w << "\n";
    return 0;
}

// Every damaged copy must come back from the reader (a crash ends the
// process, a hang the test's time limit); detectable damage must fail, and
// every failure must carry a message.
int fuzzFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened also gives an empty vector, so this one test covers both cases.
    if (file.empty()) return fail("cannot read " + path);
    int mutants = 0, faults = 0;
    fuzz::forEachMutant(file, 20240817u, [&](const std::string& what, std::span<const std::uint8_t> bytes,
                                             fuzz::Expect expect) {
        ++mutants;
        // A fresh model for every copy, so nothing left from one damaged read can influence the
        // next.
        Model3dm model;
        std::string error;
        std::vector<std::string> warnings;
        const bool ok = read3dm(bytes, model, error, &warnings);
        std::string fault;
        // Only copies marked Expect::Fail must be refused; for the others, success and failure are
        // both accepted. The two faults exclude each other, as one needs ok and the other !ok.
        if (ok && expect == fuzz::Expect::Fail) fault = "read as a valid file";
        if (!ok && error.empty()) fault = "failed without a message";
        // The count goes up for every fault, but only the first 20 are printed. With 25 faults
        // there are 20 lines, a total of 25 and exit code 1.
        if (!fault.empty() && ++faults <= 20) std::cerr << "threedm_tool: " << what << ": " << fault << "\n";
    });
    std::cerr << "threedm_tool: " << mutants << " damaged copies of " << path << ", " << faults << " faults\n";
    return faults == 0 ? 0 : 1;
}

}  // namespace

// Picks the command by name and by exact argument count. Exit codes: 0 for success, 1 when the
// work failed, 2 for a wrong call.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "dump") {
        Model3dm model;
        if (int rc = readModel(args[1], model)) return rc;
        // Invalid UTF-8 in a name must not stop the summary: it shows as U+FFFD.
        std::cout << summarize(model).dump(1, ' ', false, json::error_handler_t::replace) << "\n";
        return 0;
    }
    if (args.size() == 3 && args[0] == "write-sample") {
        Model3dm model;
        std::string error;
        if (!buildSampleModel(model, error)) return fail(error);
        return writeModel(model, args[1], std::atoi(args[2].c_str()));
    }
    if ((args.size() == 3 || args.size() == 4) && args[0] == "roundtrip") {
        Model3dm model;
        if (int rc = readModel(args[1], model)) return rc;
        // Without the optional argument the file is written as version 8, whatever version was
        // read.
        return writeModel(model, args[2], args.size() == 4 ? std::atoi(args[3].c_str()) : 8);
    }
    if (args.size() == 2 && args[0] == "fuzz") return fuzzFile(args[1]);
    // Reached by an unknown command and equally by a known one with the wrong number of arguments.
    std::cerr << "usage: threedm_tool dump <file.3dm>\n"
                 "       threedm_tool write-sample <out.3dm> <version>\n"
                 "       threedm_tool roundtrip <in.3dm> <out.3dm> [version]\n"
                 "       threedm_tool fuzz <file.3dm>\n";
    return 2;
}
