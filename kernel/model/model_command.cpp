// The command envelope: the one entry through which a JSON model command
// reaches the model, with its preview and plan modes. Whatever a command
// throws, standard exception or not, becomes an error result and the open
// transaction is rolled back, so a failed command leaves no trace.
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "kernel/base/crash_guard.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/surface.h"

namespace gw {

using nlohmann::json;

namespace {

// Turns a JSON request into a model change and a JSON answer, by one of three paths. A plain
// request goes straight to runGuarded, which calls Model::runCommand and turns anything thrown
// into an error object. A preview or a plan also goes through runGuarded, but between building a
// Sandbox and its putBack(), so the command really runs, its effect is read from the model, and
// then the undo stack is wound back. That order matters: wires and stones have to be collected
// before putBack(), because the new objects are gone afterwards.
const char* const kExpected = "expected {\"command\": \"<name>\", ...}";
const char* const kPlanText =
    "plan: 'run' is the command to lay out ({\"command\": \"pave\" | \"gems_along_curve\" | \"shoulders\" | ..., "
    "...})";

// Rethrows the exception being handled to learn its type, so it may be called only from inside a
// catch block; with no exception in flight, a bare throw ends the program.
std::string thrownMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "the command failed with an unexpected error";
    }
}

// Strict on purpose of use: a result that is no object, has no "ok", or holds "ok" as a number or
// text counts as failed, so nothing is drawn or planned from it.
bool okOf(const json& result) {
    if (!result.is_object()) return false;
    const auto it = result.find("ok");
    return it != result.end() && it->is_boolean() && it->get<bool>();
}

// The scale is the number of steps per unit: roundTo(1.274, 100) rounds 127.4 to 127 and gives
// 1.27, while a scale of 10 gives 1.3.
double roundTo(double v, double scale) { return std::round(v * scale) / scale; }

void appendWire(const Curve& curve, json& wires) {
    std::vector<float> pts;
    cmd::tessellate(curve, pts);
    // Points lie flat as x, y, z, so six floats are the two points a line needs; anything shorter
    // is dropped.
    if (pts.size() < 6) return;
    wires.push_back(json(pts));
}

// Draws a mesh by its border and its creases rather than by every edge. Edges are first gathered
// with the faces that use them, then an edge is kept if one face uses it or if its two faces meet
// at a sharp enough angle.
void meshWires(const MeshRecord& mesh, json& wires) {
    struct Use {
        int count = 0;
        int face[2] = {-1, -1};
    };
    std::map<std::pair<int, int>, Use> edges;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& v = mesh.faces[f].vi;
        const int corners = mesh.faces[f].isTriangle() ? 3 : 4;
        for (int k = 0; k < corners; ++k) {
            int a = v[k], b = v[(k + 1) % corners];
            // Two neighbouring faces usually run along their shared edge in opposite directions,
            // so the smaller index goes first to give both the same key. A quad 0, 1, 2, 3 closes
            // with 3 to 0, stored as (0, 3).
            if (a > b) std::swap(a, b);
            Use& u = edges[{a, b}];
            // Only the first two faces are remembered, which keeps the write inside the array;
            // further uses still raise the count, and a count above two is not drawn.
            if (u.count < 2) u.face[u.count] = int(f);
            ++u.count;
        }
    }
    // Without one normal per face no crease can be judged, and then border edges alone are drawn.
    const bool normals = mesh.faceNormals.size() == mesh.faces.size();
    std::size_t drawn = 0;
    for (const auto& [edge, use] : edges) {
        // Caps the size of the answer. The map is ordered by vertex index, so on a huge mesh the
        // edges kept are those with the lowest indices.
        if (drawn >= 20000) break;
        bool draw = use.count == 1;
        if (use.count == 2 && normals) {
            const auto& n0 = mesh.faceNormals[use.face[0]];
            const auto& n1 = mesh.faceNormals[use.face[1]];
            const Vector3 a = Vector3{n0[0], n0[1], n0[2]}.unitized(), b = Vector3{n1[0], n1[1], n1[2]}.unitized();
            // The dot product of unit normals is the cosine of the angle between them, and 0.77 is
            // about 40 degrees. Two faces of a cube give 0 and are drawn; two coplanar faces give
            // 1 and are not.
            draw = dot(a, b) < 0.77;
        }
        if (!draw) continue;
        // The pair is sorted, so testing the larger index against the vertex count covers both
        // ends.
        if (edge.first < 0 || edge.second < 0 || std::size_t(edge.second) >= mesh.vertices.size()) continue;
        const auto& p = mesh.vertices[edge.first];
        const auto& q = mesh.vertices[edge.second];
        wires.push_back(json::array({p[0], p[1], p[2], q[0], q[1], q[2]}));
        ++drawn;
    }
}

// Runs a command; whatever it throws becomes an error result, and a
// transaction it leaves open, thrown or not, is rolled back. It runs under
// the crash guard: the geometry kernel guards each of its own operations,
// and a fault anywhere else in the command ends it the same way.
json runGuarded(Model& model, const std::string& name, const json& args) {
    json result;
    try {
        runCrashGuarded([&] {
            testFaultPoint("command");
            result = model.runCommand(name, args);
        });
    } catch (...) {
        // The text is taken first, while the exception is still the one being handled; the inner
        // rethrow then only asks whether it was a CrashError, whose message gets the command's
        // name in front.
        std::string message = thrownMessage();
        try {
            throw;
        } catch (const CrashError&) {
            message = name + " failed: " + message;
        } catch (...) {
        }
        model.rollback();
        return json{{"ok", false}, {"command", name}, {"error", message}};
    }
    // Reached when the command returned normally but left its transaction open; the changes go,
    // while the result is passed on as the command gave it.
    if (model.openTxn) model.rollback();
    return result;
}

// What a preview or a plan puts back once its command ran: the undo stack
// to its depth, the redo stack and the revision. Rows built meanwhile carry
// revision numbers the model will reach again, so the display list is
// marked stale.
struct Sandbox {
    Model& model;
    std::uint64_t revision;
    std::deque<Model::Txn> redo;
    std::size_t depth;

    // Moves the redo stack out rather than copying it, so the model runs the command with an empty
    // one. The depth noted here is the mark that putBack() unwinds to.
    explicit Sandbox(Model& m)
        : model(m), revision(m.revision), redo(std::move(m.redoStack)), depth(m.undoStack.size()) {
        m.redoStack.clear();
    }
    // Must be called by hand once the results are read, as no destructor does it. The undos come
    // first; the redo stack and revision are assigned after them, so whatever the undos did to
    // either is overwritten.
    void putBack() {
        while (model.undoStack.size() > depth) model.undo();
        model.redoStack = std::move(redo);
        model.revision = revision;
        model.joinCache.reset();
        model.displayRevision = 0;
    }
};

}  // namespace

namespace cmd {

// Appends what stands for a geometry in a preview: a curve itself, the edges of a brep, or the
// borders and creases of a mesh. Null or another kind of geometry adds nothing.
void previewWires(const Geometry* geometry, json& wires) {
    if (!geometry) return;
    if (const Curve* curve = Curve::cast(geometry)) {
        appendWire(*curve, wires);
        return;
    }
    std::unique_ptr<Brep> owned;
    const Brep* brep = dynamic_cast<const Brep*>(geometry);
    if (!brep)
        if (const auto* surface = dynamic_cast<const Surface*>(geometry)) {
            // A surface that is not already a brep is converted to one so that its edges can be
            // drawn; the local pointer owns that copy until the function returns.
            owned = surface->brepForm();
            brep = owned.get();
        }
    if (brep) {
        for (const BrepEdge& e : brep->edges)
            if (e.curve3d >= 0 && std::size_t(e.curve3d) < brep->curves3d.size() && brep->curves3d[e.curve3d])
                appendWire(*brep->curves3d[e.curve3d], wires);
        return;
    }
    if (const auto* mesh = dynamic_cast<const MeshRecord*>(geometry)) meshWires(*mesh, wires);
}

}  // namespace cmd

json Model::command(const json& request) {
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string())
        return json{{"ok", false}, {"error", kExpected}};
    const std::string name = request["command"].get<std::string>();
    // Only a boolean true asks for a preview. With 1 or "true" the command runs for real.
    if (const auto p = request.find("preview"); p != request.end() && p->is_boolean() && p->get<bool>())
        return previewCommand(name, request);
    if (name == "plan") return planCommand(request);
    json result = runGuarded(*this, name, request);
    // runCommand answers with the model's own names; the family names are added here whether or
    // not a family has been lent, so a listed command may still answer "not built yet".
    if (name == "commands" && result.is_object() && result.contains("commands") && result["commands"].is_array()) {
        json& list = result["commands"];
        for (const auto* names : {&modelingCommandNames(), &jewelryCommandNames(), &deformCommandNames(),
                                  &analysisCommandNames()})
            for (const std::string& n : *names) list.push_back(n);
        list.push_back("history");
        list.push_back("merge_undo");
    }
    return result;
}

json Model::previewCommand(const std::string& name, const json& request) {
    Sandbox sandbox(*this);
    // No try block is needed to clear the flag, since runGuarded hands back an error object
    // instead of throwing.
    previewing = true;
    json result = runGuarded(*this, name, request);
    previewing = false;
    if (okOf(result)) {
        // Wires the command supplied itself are kept, and those of the added and changed objects
        // follow them.
        json wires = result.contains("wires") && result["wires"].is_array() ? result["wires"] : json::array();
        for (const char* key : {"added", "changed"}) {
            const auto list = result.find(key);
            if (list == result.end() || !list->is_array()) continue;
            for (const json& id : *list)
                if (id.is_string())
                    if (const ModelObject* object = component(id.get<std::string>()))
                        cmd::previewWires(object->geometry.get(), wires);
        }
        result["wires"] = std::move(wires);
    }
    // A command that left more than one step is taken back whole.
    sandbox.putBack();
    // Setting a key on a JSON array or text would throw, so such a result is replaced first. The
    // "preview" mark goes on failures too.
    if (!result.is_object()) result = json::object();
    result["preview"] = true;
    return result;
}

// Lays out stones without keeping them: it lists the stones, runs the inner command, lists them
// again and reports those whose id is new. With ids a and b before and a, b and c after, the plan
// holds c alone.
json Model::planCommand(const json& request) {
    const auto run = request.find("run");
    if (run == request.end() || !run->is_object() || !run->contains("command") || !(*run)["command"].is_string())
        return json{{"ok", false}, {"command", "plan"}, {"error", kPlanText}};
    json job = *run;
    const std::string name = job["command"].get<std::string>();
    if (name == "shoulders") {
        json pave = job.contains("pave") && job["pave"].is_object() ? job["pave"] : json::object();
        pave["plan"] = true;
        job["pave"] = pave;
    } else if (name == "pave" || name == "gems_along_curve" || name == "gem") {
        // Prongs and seats are left out of the trial run unless the caller asked for them, since
        // the plan reports stones.
        if (!job.contains("prongs")) job["prongs"] = false;
        if (!job.contains("seats")) job["seats"] = false;
    }
    auto stoneIds = [&]() { return runCommand("stones", json{{"command", "stones"}}); };
    json result;
    json planned = json::array();
    json sizes = json::object();
    Sandbox sandbox(*this);
    planning = true;
    try {
        std::set<std::string> before;
        const json first = stoneIds();
        if (first.is_object() && first.contains("stones") && first["stones"].is_array())
            for (const json& s : first["stones"])
                if (s.is_object() && s.contains("id") && s["id"].is_string()) before.insert(s["id"].get<std::string>());
        // Failures in here come back as a result, while the two stone listings call runCommand
        // directly and can throw, which is what the outer catch is for.
        result = runGuarded(*this, name, job);
        if (okOf(result)) {
            const json after = stoneIds();
            if (after.is_object() && after.contains("stones") && after["stones"].is_array())
                for (const json& s : after["stones"]) {
                    if (!s.is_object() || !s.contains("id") || !s["id"].is_string()) continue;
                    if (before.count(s["id"].get<std::string>())) continue;
                    const double width = s.contains("width") && s["width"].is_number() ? s["width"].get<double>() : 0;
                    // A stone without a length is taken to be as long as it is wide, so no
                    // "length" is written for it below.
                    const double length =
                        s.contains("length") && s["length"].is_number() ? s["length"].get<double>() : width;
                    json stone{{"at", s.value("center", json())},
                               {"normal", s.value("axis", json())},
                               {"size", roundTo(width, 100)}};
                    const json cut = s.contains("cut") ? s["cut"] : json("round");
                    if (cut != json("round")) stone["cut"] = cut;
                    if (std::fabs(length - width) > 1e-6) stone["length"] = roundTo(length, 100);
                    planned.push_back(std::move(stone));
                    char key[64];
                    // Sizes are counted by tenths but printed with two decimals: a width of 1.27
                    // is listed as size 1.27 and counted under "1.30".
                    std::snprintf(key, sizeof key, "%.2f", roundTo(width, 10));
                    sizes[key] = sizes.value(key, 0) + 1;
                }
        }
    } catch (...) {
        const std::string message = thrownMessage();
        rollback();
        result = json{{"ok", false}, {"command", name}, {"error", message}};
    }
    planning = false;
    sandbox.putBack();
    if (okOf(result)) {
        json copy = json::object();
        for (const auto& [key, value] : result.items()) {
            // Keeps the echoed result short: an array of 12 entries stays, one of 13 is dropped.
            if (key == "wires" || (value.is_array() && value.size() > 12)) continue;
            copy[key] = value;
        }
        return json{{"ok", true}, {"command", "plan"}, {"of", name},           {"stones", planned},
                    {"count", planned.size()}, {"sizes", sizes}, {"result", copy}};
    }
    // A failed result without an "error" is passed on whole as text, so the caller still sees what
    // came back.
    json error = result.is_object() && result.contains("error") ? result["error"] : json(result.dump());
    return json{{"ok", false}, {"command", "plan"}, {"of", name}, {"error", error}};
}

}  // namespace gw
