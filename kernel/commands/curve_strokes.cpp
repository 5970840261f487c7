// Stroke outlines and solid strokes.
#include "kernel/commands/curve_strokes.h"
#include "kernel/geometry/fair.h"

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "kernel/commands/stroke_outline.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::curves {

using nlohmann::json;
using cmd::CommandError;

namespace {

bool has(const json& args, const char* key) { return args.is_object() && args.contains(key); }

bool okOf(const json& reply) {
    // A missing "ok", or one that is not a boolean such as 1 or "true", counts as failure.
    if (!reply.is_object()) return false;
    const auto it = reply.find("ok");
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

// The error text of a failed reply, or the whole reply when it has none.
std::string errorOf(const json& reply) {
    if (reply.is_object()) {
        const auto it = reply.find("error");
        if (it != reply.end() && it->is_string()) return it->get<std::string>();
    }
    return reply.dump();
}

// The string ids listed under key (none when it holds no list).
std::vector<std::string> idsIn(const json& reply, const char* key) {
    std::vector<std::string> ids;
    // A missing or malformed list gives no ids rather than an error, so callers must check okOf
    // first if they need to tell the two apart.
    if (!reply.is_object() || !reply.contains(key) || !reply[key].is_array()) return ids;
    for (const json& id : reply[key])
        if (id.is_string()) ids.push_back(id.get<std::string>());
    return ids;
}

long long countIn(const json& reply, const char* key) {
    if (!reply.is_object()) return 0;
    const auto it = reply.find(key);
    return it != reply.end() && it->is_number() ? it->get<long long>() : 0;
}

// The centre lines: "ids" (one or a list), or a single "id".
std::vector<std::string> centreLines(const json& args) {
    // "ids" wins when both keys are present, and only an empty list is refused here.
    if (!has(args, "ids")) return {idOf(args)};
    std::vector<std::string> ids = cmd::idList(args);
    if (ids.empty()) throw CommandError("give the centre lines in 'ids' (or 'id')");
    return ids;
}

// --- flat outlines ------------------------------------------------------------

json flatStroke(CurveRun& run, const std::vector<std::string>& ids, const WidthProfile& widths,
                const EndStyles& ends, bool roundCorners) {
    Model& model = run.model;
    const json& args = run.args;
    const Plane cplane = cplaneOf(args);
    // A layer or name in the request applies to every outline; otherwise each outline takes the
    // attributes of its own centre line.
    const bool ownAttributes = has(args, "layer") || has(args, "name");

    // One centre line's finished outlines, held until all lines have been worked out. A curve that
    // is not flat therefore throws before anything is added to the model.
    struct Line {
        std::string id;
        std::vector<std::unique_ptr<Curve>> outline;
        std::unique_ptr<ObjectAttributes> attributes;
    };
    std::vector<Line> lines;
    json census = json::array();
    // The normal of the first line's plane, with zero meaning not set yet. It is also reported as
    // "normal", which a solid stroke uses as its default extrusion direction.
    Vector3 reference = Vector3::zero();
    for (const std::string& id : ids) {
        const Curve& centre = curveById(model, id);
        // A straight line lies in endlessly many planes, so it takes the construction plane's
        // normal through its own start. Any other curve has to supply a plane within tolerance.
        Plane plane;
        if (crv::isStraight(centre, 0.001))
            plane = Plane(centre.pointAtStart(), cplane.zaxis);
        else if (!crv::planeOfCurves({&centre}, run.tolerance, cplane, plane))
            throw CommandError("curve " + id + " is not flat; a stroke is drawn in its plane");
        // Later planes are turned to the side of the first: after (0, 0, 1), a plane facing (0, 0,
        // -1) is flipped. Lines drawn in opposite directions thus share one facing.
        if (reference.isZero())
            reference = plane.zaxis;
        else if (dot(plane.zaxis, reference) < 0)
            plane.flip();
        // These counts are only reported in "lines"; the outline is not changed by them.
        const Bends restless = bends(centre, plane);
        census.push_back(
            json{{"id", id}, {"inflections", restless.inflections}, {"curvature_peaks", restless.curvaturePeaks}});
        Line line{id, strokeOutline(centre, id, plane, widths, ends, roundCorners, run.tolerance), nullptr};
        line.attributes = ownAttributes ? attributesFromArgs(model, args) : attributesFrom(model, id);
        lines.push_back(std::move(line));
    }

    // Run from inside another command's open step, the outlines join that
    // step, which its command commits; a step of their own would replace it
    // and lose what it holds.
    const bool ownStep = !model.openTxn;
    if (ownStep) model.begin(run.name);
    // The same ids are kept twice: "ids" is one flat list, while "strokes" has one group per
    // centre line in input order, which the solid stroke needs to tell outer loops from holes.
    json all = json::array(), strokes = json::array();
    for (Line& line : lines) {
        json group = json::array();
        for (std::unique_ptr<Curve>& curve : line.outline) {
            // Each outline needs its own copy, because addObject takes ownership and one line can
            // have more than one outline.
            auto attributes = std::make_unique<ObjectAttributes>(*line.attributes);
            const std::string id = model.addObject(validCurve(std::move(curve), "the stroke"), std::move(attributes));
            group.push_back(id);
            all.push_back(id);
        }
        strokes.push_back(std::move(group));
    }
    json result{{"command", run.name},
                {"ids", all},
                {"strokes", std::move(strokes)},
                {"width", widths.reported()},
                {"ends", json::array({ends[0], ends[1]})},
                {"normal", json::array({reference.x, reference.y, reference.z})},
                {"lines", std::move(census)}};
    if (all.size() == 1) result["id"] = all[0];
    // The joined case never reaches commit, so the reply is marked ok here and the enclosing
    // command commits later.
    if (!ownStep) {
        result["ok"] = true;
        return result;
    }
    return model.commit(std::move(result));
}

// --- solid strokes ------------------------------------------------------------

// A stroke with a thickness, built from other model commands, each its own
// undo step until the last folds them into one. Any failure takes the model
// back to where it stood, redo history included.
class SolidStroke {
public:
    // Only references are kept, so the run and the nested command must outlive this object. It is
    // meant for a single build, as the saved redo history and the undone flag are not reset.
    SolidStroke(CurveRun& run, const NestedCommand& nested) : run_(run), model_(run.model), nested_(nested) {}

    json build(const WidthProfile& widths) {
        const json& args = run_.args;
        thickness_ = cmd::numReq(args, "thickness");
        // Written as a negated test so that NaN is refused along with zero and negative values.
        if (!(thickness_ > 0)) throw CommandError("'thickness' must be more than 0");
        // Every argument is read before the first step, so a bad one
        // changes nothing.
        const bool unite = cmd::flag(args, "union", true);
        // The default is a quarter of the smallest width, so a stroke 4 wide rounds its joins at
        // 1. Zero or less leaves the rounding out of the nested requests.
        const double round = cmd::num(args, "round", 0.25 * widths.minWidth);
        const bool keepOutline = cmd::flag(args, "keep_outline", false);

        // The step number of the newest undo entry, or 0 when there is none. Rolling back and the
        // final merge both work on the steps made after it.
        mark_ = model_.undoStack.empty() ? 0 : model_.undoStack.back().step;
        // The redo history is set aside before the nested commands run, so a failure can restore
        // it. After success it is simply dropped with this object.
        redo_ = std::move(model_.redoStack);
        model_.redoStack.clear();
        try {
            return steps(unite, round, keepOutline);
        } catch (...) {
            // Errors thrown outside replyOrUndo are rolled back here; for those it raised itself
            // the call does nothing, since the flag is already set.
            undoToMark();
            throw;
        }
    }

private:
    json steps(bool unite, double round, bool keepOutline) {
        const json& args = run_.args;
        const std::vector<std::string> allIds = model_.allObjectIds(true);
        // The ids that existed beforehand, compared at the end to find what the steps left behind.
        const std::set<std::string> before(allIds.begin(), allIds.end());

        // The flat outlines, as a stroke of their own. A preview of the
        // solid stroke previews the whole sequence, so the steps inside it
        // run for real.
        json outlineRequest = args;
        // Without this key the nested run takes the flat path; leaving it in would start another
        // solid stroke inside this one, without end.
        outlineRequest.erase("thickness");
        outlineRequest.erase("preview");
        const json outlines = replyOrUndo(nested_(model_, outlineRequest), "the outline");
        // One entry per centre line. Within an entry the first id is treated as the outer loop and
        // the rest as inner loops.
        std::vector<std::vector<std::string>> groups;
        if (outlines.contains("strokes") && outlines["strokes"].is_array())
            for (const json& g : outlines["strokes"]) {
                std::vector<std::string> ids;
                if (g.is_array())
                    for (const json& id : g)
                        if (id.is_string()) ids.push_back(id.get<std::string>());
                groups.push_back(std::move(ids));
            }

        json result{{"command", run_.name},
                    {"width", outlines.value("width", json())},
                    {"ends", outlines.value("ends", json())},
                    {"thickness", thickness_},
                    {"lines", outlines.value("lines", json())}};
        // A direction given by the caller wins over the reported normal. It stays JSON because it
        // is passed on to the extrusion unread.
        direction_ = has(args, "direction") ? args["direction"] : outlines.value("normal", json());

        if (groups.size() >= 2 && unite) {
            std::vector<std::string> outers;
            for (const auto& g : groups)
                if (!g.empty()) outers.push_back(g[0]);
            // A closed stroke's inner loop is cut by every other stroke
            // first; a hole another stroke covers entirely is dropped.
            std::vector<std::string> holes;
            // With a closed stroke of outer a0 and hole a1 crossing a stroke b0, the request is a1
            // minus b0: the first id is cut by those after it. Inputs are kept, because the outer
            // loops serve again in later cuts and in the union.
            for (std::size_t k = 0; k < groups.size(); ++k)
                for (std::size_t h = 1; h < groups[k].size(); ++h) {
                    json ids = json::array({groups[k][h]});
                    for (std::size_t j = 0; j < groups.size(); ++j)
                        if (j != k && !groups[j].empty()) ids.push_back(groups[j][0]);
                    json cut{{"command", "curve_boolean"}, {"operation", "difference"}, {"ids", ids}, {"keep", true}};
                    if (round > 0) {
                        cut["round"] = round;
                        cut["round_corners"] = "outside";
                    }
                    const json reply = nested_(model_, cut);
                    if (okOf(reply)) {
                        // One cut can split a hole into several pieces, and each piece becomes a
                        // hole of its own.
                        for (std::string& id : idsIn(reply, "ids")) holes.push_back(std::move(id));
                    } else if (errorOf(reply).find("empty") == std::string::npos) {
                        // A failed cut does not end the stroke, which is why replyOrUndo is not
                        // used here. An error containing "empty" is read as a hole fully covered;
                        // any other failure keeps the hole uncut. The test depends on the wording
                        // of that message.
                        holes.push_back(groups[k][h]);
                    }
                }
            json join{{"command", "curve_boolean"}, {"operation", "union"}, {"ids", outers}, {"keep", true}};
            if (round > 0) join["round"] = round;
            const json united = replyOrUndo(nested_(model_, join), "joining the strokes");
            std::vector<std::string> faces = idsIn(united, "ids");
            // Holes and united outer loops go into one request, so that the faces are filled with
            // the holes left open.
            faces.insert(faces.end(), holes.begin(), holes.end());
            extrudeOutlines(faces);
            result["round"] = round;
            result["joins_rounded"] = countIn(united, "rounded");
            if (const long long sharp = countIn(united, "left_sharp"); sharp != 0)
                result["note"] = std::to_string(sharp) + " join(s) too tight to round at " + fmt2(round) +
                                 " mm: left sharp";
        } else {
            // Without a union each stroke is filled and extruded alone, so strokes that cross
            // remain separate solids.
            for (const auto& g : groups) extrudeOutlines(g);
        }

        // Tidying: whatever the steps made besides the solids (and the
        // outlines when asked to keep them) goes.
        std::set<std::string> keep(solids_.begin(), solids_.end());
        if (keepOutline)
            for (const auto& g : groups) keep.insert(g.begin(), g.end());
        json leftovers = json::array();
        for (const std::string& id : model_.allObjectIds(true))
            if (!before.count(id) && !keep.count(id)) leftovers.push_back(id);
        if (!leftovers.empty())
            replyOrUndo(nested_(model_, json{{"command", "delete"}, {"ids", leftovers}}), "tidying");

        result["ids"] = solids_;
        if (solids_.size() == 1) result["id"] = solids_[0];
        // This has to come last, so that the tidying step is folded in with the others after the
        // mark.
        replyOrUndo(nested_(model_, json{{"command", "merge_undo"}, {"since", mark_}, {"name", "Stroke"}}),
                    "merging the steps");
        result["ok"] = true;
        return result;
    }

    // Fills one set of outlines (holes inside outer loops) and extrudes the
    // faces by the thickness; the faces themselves are removed again.
    void extrudeOutlines(const std::vector<std::string>& ids) {
        const json faces =
            replyOrUndo(nested_(model_, json{{"command", "planar_surface"}, {"ids", ids}}), "its face");
        const json faceIds = faces.value("ids", json::array());
        const json solids = replyOrUndo(nested_(model_, json{{"command", "extrude"},
                                                              {"ids", faceIds},
                                                              {"distance", thickness_},
                                                              {"cap", true},
                                                              {"direction", direction_}}),
                                        "the extrusion");
        // The solids are collected across calls, since without a union this method runs once per
        // stroke.
        for (std::string& id : idsIn(solids, "ids")) solids_.push_back(std::move(id));
        replyOrUndo(nested_(model_, json{{"command", "delete"}, {"ids", faceIds}}), "tidying");
    }

    json replyOrUndo(json reply, const std::string& what) {
        if (okOf(reply)) return reply;
        // The rollback comes before the throw. The catch in build then finds it already done.
        undoToMark();
        throw CommandError("stroke: " + what + ": " + errorOf(reply));
    }

    void undoToMark() {
        // A second pass would overwrite the restored redo history with the emptied one, so only
        // the first call acts.
        if (undone_) return;
        undone_ = true;
        // Steps newer than the mark are undone one at a time, and a refused undo ends the loop
        // instead of spinning forever. The redo history is assigned afterwards, replacing whatever
        // the undoing left there.
        while (!model_.undoStack.empty() && model_.undoStack.back().step > mark_)
            if (!model_.undo()) break;
        model_.redoStack = std::move(redo_);
    }

    CurveRun& run_;
    Model& model_;
    const NestedCommand& nested_;
    double thickness_ = 0;
    std::uint64_t mark_ = 0;
    std::deque<Model::Txn> redo_;
    bool undone_ = false;
    json direction_;
    std::vector<std::string> solids_;
};

}  // namespace

json strokeCommand(CurveRun& run, const NestedCommand& nested) {
    const json& args = run.args;
    const std::vector<std::string> ids = centreLines(args);
    // Widths, ends and corners are read before the path is chosen, so bad values fail before a
    // solid stroke takes its first step. That path passes on only the widths; its nested outline
    // reads the rest from the request again.
    const WidthProfile widths = WidthProfile::read(args);
    const EndStyles ends = readEnds(args);
    const bool roundCorners = str(args, "corners", "sharp") == "round";
    // Inside another command's open step the outlines stay flat: the solid
    // stroke runs commands of its own, each its own step.
    if (has(args, "thickness") && !run.model.openTxn) return SolidStroke(run, nested).build(widths);
    return flatStroke(run, ids, widths, ends, roundCorners);
}

json runStrokeCommand(CurveRun& run) {
    // Static, so the function object is built once and outlives each SolidStroke, which holds only
    // a reference to it.
    static const NestedCommand viaModel = [](Model& model, const json& request) { return model.command(request); };
    return strokeCommand(run, viaModel);
}

}  // namespace gw::curves
