// seating_tool <workdir>: stones seated, spaced, slid, resized and followed
// on an editable model through a test-only jewelry family built from the
// seating blocks, saved as <workdir>/seated.3dm. Prints a JSON summary
// (surfaces, stop reasons, the moved plate's top plane) for the checker.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numbers>
#include <set>

#include <nlohmann/json.hpp>

#include "kernel/base/frame.h"
#include "kernel/geometry/mesh_files.h"
#include "kernel/geometry/solid.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/curve_rows.h"
#include "kernel/jewelry/stones/following.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;
using namespace gw;

// Needs at least three numbers. Also reads the "by" displacement of a slide, which the caller
// turns into a vector by subtracting the origin.
Point3 pointOf(const json& j) { return Point3(j[0].get<double>(), j[1].get<double>(), j[2].get<double>()); }

std::vector<Stone> placedSoFar;

// Seats one round stone on a bed hit, clear of the stones already there and
// of those placed in this command; "" when it would clash.
std::string seat(JewelryRun& run, const std::string& surface, const Bed::Hit& hit, double size,
                 const Vector3& xHint, std::vector<Stone>& placed) {
    // The trial stone is built and tested before anything is added, so a clash returns without a
    // new layer or object in the model.
    Tangent t = hitTangent(hit);
    TrialStone trial;
    trial.width = size;
    trial.xHint = xHint;
    const Stone stone = trial.on(t);
    ClashFinder clash{stone, run.clashGap};
    for (const Stone& s : run.stonesThere) clash(s, true);
    for (const Stone& s : placed) clash(s, false);
    if (clash.clashed) return {};
    // Recorded so that the next stones of the same command are tested against this one as well.
    placed.push_back(stone);
    return run.addStone(stone, run.ensureLayer("Gems", kGemsColour), surface);
}

// Points that miss the surface or would clash are skipped, so an index into ids matches an index
// into points only when all were seated.
json gem(Model& model, const json& args) {
    model.begin("gem");
    JewelryRun run(model, args, "gem");
    const std::string surface = args["id"];
    auto bed = bedFor(run, surface);
    json ids = json::array();
    std::vector<Stone> placed;
    for (const json& p : args["points"]) {
        const Bed::Hit hit = bed->facing(pointOf(p), run.toward);
        if (!hit.valid) continue;
        const std::string id = seat(run, surface, hit, args.value("size", 1.0), Vector3{1, 0, 0}, placed);
        if (!id.empty()) ids.push_back(id);
    }
    return model.commit(json{{"command", "gem"}, {"ids", ids}});
}

// Lays a closed row of equal stones round a circle about the Y axis: the circle is sampled into a
// polyline with running lengths, the row spaces the stone centres along it, and each centre is
// then dropped onto the nearest place of the surface.
json gemsAlongCurve(Model& model, const json& args) {
    model.begin("gems_along_curve");
    JewelryRun run(model, args, "gems_along_curve");
    const std::string surface = args["id"];
    auto bed = bedFor(run, surface);
    const double r = args["radius"];
    CurveRow row;
    row.closed = true;
    double total = 0;
    // Takes 2001 samples for 2000 chords: the last point falls on the first again, so the running
    // length covers the whole loop. Sample 0 is at the top, (0, 0, r).
    for (int i = 0; i <= 2000; ++i) {
        const double a = 2 * std::numbers::pi * i / 2000;
        const Point3 p(r * std::sin(a), 0, r * std::cos(a));
        // The first sample has no predecessor, and back() on the empty list would be undefined.
        if (i) total += distance(row.points.back(), p);
        row.points.push_back(p);
        row.lengths.push_back(total);
    }
    row.size = args["size"];
    const int count = args["count"];
    std::vector<double> centres;
    // Slack is the curve length left over. Forty stones of 1.3 with gaps of 0.05 take 40 * 1.35 =
    // 54 mm; a shortage within 1e-9 is accepted as rounding.
    const double slack = row.placeSizesAlong(row.sizesForCount(count), args.value("gap", 0.05), &centres);
    if (slack < -1e-9) throw std::runtime_error("the stones do not fit along the curve");
    json ids = json::array();
    std::vector<Stone> placed;
    for (double c : centres) {
        Vector3 dir;
        // A centre past the end of the closed curve wraps to its start. The call also fills dir,
        // which becomes the stone's x hint so that it lines up with the row.
        const Point3 p = row.pointAtLength(std::fmod(c, row.total()), dir);
        // Uses the closest place and not a facing direction, since no single direction suits a
        // surface that goes all the way round.
        const Bed::Hit hit = bed->closest(p);
        if (!hit.valid) continue;
        const std::string id = seat(run, surface, hit, row.size, dir, placed);
        if (!id.empty()) ids.push_back(id);
    }
    return model.commit(json{{"command", "gems_along_curve"}, {"ids", ids}, {"slack", slack}});
}

// Slides the given stones together along one surface, as far as the requested move allows. Limits
// are set up first for clearance, edge and tilt, then the largest permitted fraction of the move
// is searched, and only then are the stones restamped, all at that same fraction.
json slideStones(Model& model, const json& args) {
    model.begin("slide_stones");
    JewelryRun run(model, args, "slide_stones");
    const auto stones = stonesFromIds(run);
    std::vector<Point3> centres;
    std::set<std::string> ids;
    for (const auto& [id, s] : stones) {
        centres.push_back(stoneCentre(s));
        // The moving stones' own ids are left out of the neighbour search below, so they do not
        // block themselves.
        ids.insert(id);
    }
    const std::string surface = surfaceUnder(run, centres);
    Slide slide;
    slide.bed = bedFor(run, surface);
    slide.move = pointOf(args["by"]) - Point3(0, 0, 0);
    const double gap = args.value("gap", 0.05), margin = args.value("margin", 0.02);
    // A cosine falls as its angle grows, so a least cosine of about 0.342 is a greatest angle of
    // 70 degrees.
    const double maxCos = std::cos(70 * std::numbers::pi / 180);
    for (const auto& [id, s] : stones) slide.moving.push_back(seatOnBed(*slide.bed, id, s));
    // The search is centred on the first stone, so at least one id must be given. Its reach grows
    // with the move, to take in stones near the far end.
    slide.neighbours = stonesNear(run, *slide.bed, centres[0], slide.move.length() + 10, ids);
    for (const Sat& m : slide.moving) {
        std::vector<double> least;
        for (const Sat& n : slide.neighbours) {
            const double clear = distance(stoneCentre(m.stone), stoneCentre(n.stone)) - m.radius - n.radius;
            // A pair that starts closer than the gap only has to keep the clearance it has, or it
            // could never start moving. With a gap of 0.05, 0.2 clear requires 0.0499 and 0.03
            // clear requires 0.0299. A pair overlapping by more than 0.001 gets -1e9, in effect no
            // limit.
            least.push_back(clear < -0.001 ? -1e9 : std::max(0.0, std::min(gap, clear)) - 1e-4);
        }
        // One row for each moving stone, in the order of slide.moving, with one entry for each
        // neighbour; the edge and cosine lists follow the same order.
        slide.leastClearance.push_back(least);
        slide.leastEdge.push_back(margin);
        slide.leastCosine.push_back(std::min(maxCos, 1.0) - 1e-9);
    }
    const double length = slide.move.length();
    double fraction = 1;
    std::string stop;
    // A move of no length keeps fraction 1 and skips the search, which would otherwise divide by
    // length below.
    if (length > 1e-9) {
        // Samples the way at steps of at most 0.05 mm, so a 10 mm slide is cut into about 200.
        fraction = furthest([&](double t) { return slide.step(t); }, int(std::ceil(length / 0.05)), 24);
        if (fraction < 1) {
            // Tries a place 1e-4 mm beyond the stop, capped at the full move, to have the failing
            // limit leave its reason. The stones are not put there: their targets are computed
            // from fraction below.
            slide.step(std::min(1.0, fraction + 1e-4 / length));
            stop = slide.stopReason;
        }
    }
    for (std::size_t i = 0; i < slide.moving.size(); ++i) {
        Bed::Hit hit;
        const Point3 target = slide.targetAt(i, hit, fraction);
        const Stone& s = slide.moving[i].stone;
        // Scale 1 keeps the size, and the old frame's x direction is passed on so the stone does
        // not spin about its axis.
        restampStone(run, slide.moving[i].id, s, frameXform(target, hit.normal, s.frame * Vector3{1, 0, 0}), 1);
        // Records which surface the stone sits on; the follow step in main picks its stones by
        // this value.
        run.writeUserString(slide.moving[i].id, "vorlik.on", surface);
    }
    return model.commit(json{{"command", "slide_stones"}, {"fraction", fraction}, {"stop", stop}});
}

// Scales each stone in a frame made from its own centre and axis. No clash test is made here, so
// the caller must choose a factor that fits.
json resizeStones(Model& model, const json& args) {
    model.begin("resize_stones");
    JewelryRun run(model, args, "resize_stones");
    const auto stones = stonesFromIds(run);
    const double factor = args["factor"];
    std::vector<Point3> centres;
    for (const auto& [id, s] : stones) centres.push_back(stoneCentre(s));
    // One surface is found from all the centres together, so the stones of one command should
    // share it.
    const std::string surface = surfaceUnder(run, centres);
    for (const auto& [id, s] : stones) {
        const ResizeItem item{id, s, stoneCentre(s), stoneAxis(s)};
        restampStone(run, id, s, resizeItemFrame(item), factor);
        run.writeUserString(id, "vorlik.on", surface);
    }
    return model.commit(json{{"command", "resize_stones"}});
}

// Replaces only the jewelry handler in a copy of the current families; a name it does not know is
// returned with handled false.
void lendFamily() {
    ModelFamilies f = modelFamilies();
    f.jewelry = [](Model& model, const std::string& name, const json& args, bool& handled) -> json {
        handled = true;
        if (name == "gem") return gem(model, args);
        if (name == "gems_along_curve") return gemsAlongCurve(model, args);
        if (name == "slide_stones") return slideStones(model, args);
        if (name == "resize_stones") return resizeStones(model, args);
        handled = false;
        return nullptr;
    };
    lendModelFamilies(std::move(f));
}

// Ends the process with status 1 on any reply that is not ok, so main goes on only with replies it
// can index.
json checked(Model& model, const json& request) {
    const json r = model.command(request);
    if (!r.is_object() || r.value("ok", false) != true) {
        std::cerr << request.dump() << " -> " << r.dump() << "\n";
        std::exit(1);
    }
    return r;
}

// Finds what a command added by comparing against ids taken before it ran. Block definition
// contents and objects without geometry are passed over; the result is empty when nothing of that
// type is new.
std::string firstAdded(Model& model, const std::set<std::string>& before, ObjectType type) {
    for (const auto& o : model.model3dm().objects()) {
        if (!o->geometry || o->attributes.isInstanceDefinitionObject()) continue;
        const std::string id = o->id().toString();
        if (!before.count(id) && o->geometry->objectType() == type) return id;
    }
    return {};
}

std::set<std::string> idsNow(Model& model) {
    std::set<std::string> out;
    for (const auto& o : model.model3dm().objects()) out.insert(o->id().toString());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: seating_tool <workdir>\n";
        return 2;
    }
    const std::string dir = argv[1];
    kernel::lendObjectMeshers();
    lendSettingAndPartOps();
    lendJewelryHooks();
    // Must precede the first checked call, since the four stone commands are reached through this
    // handler.
    lendFamily();

    Model model;
    // The band of a size 7 ring shank.
    auto before = idsNow(model);
    checked(model, json{{"command", "insert_recipe"},
                        {"recipe", {{"ops", json::parse(R"([{"id":"shank","op":"ring_shank","size":7,"width":2.2,"thickness":1.6}])")}}}});
    // Works only because the ids in before were taken ahead of the insert.
    const std::string band = firstAdded(model, before, ObjectType::Brep);
    // A 12 x 8 x 1.5 plate as a closed brep, 20 mm to the side.
    auto rect = PolylineCurve({Point3(20, -6, 0), Point3(32, -6, 0), Point3(32, 2, 0), Point3(20, 2, 0), Point3(20, -6, 0)});
    auto face = brepTrimmedPlane(Plane::worldXY(), rect);
    auto plateBrep = brepExtrude(*face, Vector3{0, 0, 1.5}, true);
    model.begin("plate");
    const std::string plate = model.addObject(std::move(plateBrep), nullptr);
    model.commit(json::object());
    // An imported STL: a dome 20 mm the other way.
    const std::string stl = dir + "/dome.stl";
    std::string error;
    // A sphere of radius 5 sent out to a file and read back, so the dome's stones sit on an
    // imported mesh and not on a brep.
    if (!writeBinarySTL(Solid::sphere(Point3(-20, 0, 0), 5, 64).mesh(), stl, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    const json imported = checked(model, json{{"command", "import_mesh"}, {"path", stl}});
    const std::string dome = imported["id"];

    // The top of the box serves as the outer radius, which holds for a band standing round the Y
    // axis through the origin, the circle gems_along_curve samples.
    const BoundingBox bandBox = model.component(band)->geometry->boundingBox();
    const json along = checked(model, json{{"command", "gems_along_curve"}, {"id", band}, {"radius", bandBox.max.z},
                                           {"count", 40}, {"size", 1.3}, {"gap", 0.05}});
    const json onPlate = checked(model, json{{"command", "gem"}, {"id", plate}, {"size", 1.5},
                                             {"points", {{23, -3, 2}, {26, -3, 2}, {29, -3, 2}, {26, 0, 2}}}});
    // The points lie above the sphere, whose surface is at z = 5 in the middle and sqrt(25 -
    // 6.25), about 4.33, at 2.5 to either side.
    const json onDome = checked(model, json{{"command", "gem"}, {"id", dome}, {"size", 1.2}, {"toward", {0, 0, 1}},
                                            {"points", {{-20, 0, 6}, {-17.5, 0, 6}, {-22.5, 0, 6}}}});

    // Plate and dome stones grown by a fifth.
    checked(model, json{{"command", "resize_stones"}, {"ids", onPlate["ids"]}, {"factor", 1.2}});
    checked(model, json{{"command", "resize_stones"}, {"ids", {onDome["ids"][0]}}, {"factor", 1.2}});

    // Reasons are kept in the order of the four slides below. The plate stones are now 1.8 wide:
    // the first has 1.2 clear to its neighbour and can go about 1.15 of its 4 mm, while the
    // fourth, 2 mm from the plate's edge, can go about 1.08 of its 5 mm.
    json stops = json::array();
    // A band stone slid across the band: the metal's edge stops it.
    stops.push_back(checked(model, json{{"command", "slide_stones"}, {"ids", {along["ids"][0]}}, {"by", {0, 3, 0}}})["stop"]);
    // A plate stone slid toward its neighbour: the neighbour stops it.
    stops.push_back(
        checked(model, json{{"command", "slide_stones"}, {"ids", {onPlate["ids"][0]}}, {"by", {4, 0, 0}}})["stop"]);
    // A dome stone slid down its side: the surface turns away.
    stops.push_back(
        checked(model, json{{"command", "slide_stones"}, {"ids", {onDome["ids"][1]}}, {"by", {8, 0, -6}}})["stop"]);
    // A plate stone slid off the plate's side: its edge stops it.
    stops.push_back(
        checked(model, json{{"command", "slide_stones"}, {"ids", {onPlate["ids"][3]}}, {"by", {0, 5, 0}}})["stop"]);

    // The plate turned and lifted; its stones follow in the same step.
    const Xform motion = Xform::translation(1, 2, 1) * Xform::rotation(0.5, Vector3{0, 0, 1}, Point3(26, -2, 0));
    model.begin("move");
    {
        JewelryRun run(model, json::object(), "_follow");
        auto moved = model.component(plate)->geometry->duplicate();
        moved->transform(motion);
        // The moved copy goes in under the same id, so the stones' recorded surface still matches.
        model.replaceGeometry(plate, std::move(moved));
        Follow follow(run);
        // The stones still stand in their old frames, so they must be measured against the bed as
        // it was before the move and placed on the bed as it is now.
        auto was = follow.bedById(plate);
        auto now = bedFor(run, plate);
        for (const auto& [id, s] : run.stonesWithIds()) {
            if (run.model.component(id)->attributes.userStrings.get("vorlik.on") != plate) continue;
            // A stone is carried over by its face number, its place in that face's layout and its
            // height above the surface. This relies on both beds numbering and laying out their
            // faces alike, as a rigid motion does not reshape the plate.
            const Sat sat = seatOnBed(*was, id, s);
            const Point2 at = was->layout(sat.hit);
            Point3 p;
            Vector3 n, t;
            now->faces[sat.hit.face].map.at(at.x, at.y, p, n, t);
            const Xform frame = frameXform(p + n * sat.height, n, motion * (s.frame * Vector3{1, 0, 0}));
            // Stones whose frame has not changed are left alone instead of being rewritten.
            if (sameXform(frame, s.frame)) continue;
            restampStone(run, id, s, frame, 1);
        }
    }
    // Plate and stones are committed together, after run and follow have gone out of scope.
    model.commit(json{{"command", "move"}});

    const std::string saved = dir + "/seated.3dm";
    if (!model.save(saved, 8, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    // The turn is about the vertical line through the plate's centre (26, -2), so only the shift
    // moves this point: (26, -2, 1.5) becomes (27, 0, 2.5), and the normal stays (0, 0, 1).
    const Point3 top = motion * Point3(26, -2, 1.5);
    const Vector3 up = motion * Vector3{0, 0, 1};
    std::cout << json{{"band", band},
                      {"plate", plate},
                      {"dome", dome},
                      {"along", along["ids"].size()},
                      {"stops", stops},
                      {"plate_top", {top.x, top.y, top.z}},
                      {"plate_normal", {up.x, up.y, up.z}},
                      {"file", saved}}
                     .dump()
              << "\n";
    return 0;
}
