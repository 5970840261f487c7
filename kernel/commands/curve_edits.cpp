// Trimming, splitting, extending, joining, exploding and reversing curves.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "kernel/commands/curve_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::curves {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Args that are not an object count as lacking the key, so a true answer means args[key] may be
// read straight away.
bool has(const json& args, const std::string& key) { return args.is_object() && args.contains(key); }

// Ids in their first order, each once: a curve named twice is one curve.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    // Keeping the first order matters to join, which takes the attributes of the new curves from
    // the first id.
    for (const std::string& id : ids)
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    return out;
}

// Where the curve is to be cut: its crossings with the cutter curves, the
// curve points nearest the "at" points and the plain "params", ascending.
// Parameters are held to the curve's domain.
std::vector<double> cuttingParams(const CurveRun& run, const std::string& id, const Curve& curve) {
    const json& args = run.args;
    std::vector<double> params;
    if (has(args, "cutters")) {
        const json& cutters = args["cutters"];
        if (!cutters.is_array()) throw CommandError("'cutters' must be a list of ids");
        for (const json& entry : cutters) {
            // The curve is never its own cutter, so a list that names every curve on the sheet may
            // include it. Entries that are not text are passed over, while an unknown id is
            // refused by curveById.
            if (!entry.is_string() || entry.get<std::string>() == id) continue;
            const Curve& cutter = curveById(run.model, entry.get<std::string>());
            for (const crv::Hit& hit : crv::intersect(curve, cutter, run.tolerance)) params.push_back(hit.ta);
        }
    }
    if (has(args, "at")) {
        const json& at = args["at"];
        if (!at.is_array()) throw CommandError("'at' must be a list of points");
        // A point off the curve still cuts it, at the place on the curve nearest to that point.
        for (const json& entry : at) params.push_back(crv::closestParam(curve, cmd::P(entry, "at")));
    }
    // A bare number works as a list of one, because iterating a json scalar yields the scalar
    // itself.
    if (has(args, "params"))
        for (const json& entry : args["params"]) params.push_back(entry.get<double>());
    const Interval d = curve.domain();
    // On a domain of 0 to 10, a parameter of -2 becomes 0 and 12 becomes 10. Nothing wraps round a
    // closed curve, and several values may land on the same end.
    for (double& t : params) t = std::clamp(t, d.t0, d.t1);
    // The search in trim for the cuts on either side of the pick depends on this order. Repeated
    // values stay in the list: trim drops them by distance, and split passes them on to splitAt
    // together with the tolerance.
    std::sort(params.begin(), params.end());
    return params;
}

// Stores the pieces of a cut curve: the further pieces as new objects with
// the curve's attributes, then the first piece in the curve's place.
json storePieces(CurveRun& run, const std::string& id, std::vector<std::unique_ptr<Curve>> pieces) {
    Model& model = run.model;
    model.begin(run.name);
    // The answer lists the original id first and then the new objects in the order of their
    // pieces. At least one piece must be given, as pieces[0] is read without a test.
    json ids = json::array({id});
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        auto piece = validCurve(std::move(pieces[i]), run.name);
        ids.push_back(model.addObject(std::move(piece), attributesFrom(model, id)));
    }
    // The caller's curve reference points at the geometry being replaced here, so nothing may be
    // read from it afterwards; the pieces were built before this call.
    model.replaceGeometry(id, validCurve(std::move(pieces[0]), run.name));
    return model.commit(json{{"command", run.name}, {"ids", ids}});
}

json trim(CurveRun& run) {
    const std::string id = idOf(run.args);
    const Curve& curve = curveById(run.model, id);
    const std::vector<double> params = cuttingParams(run, id, curve);
    const Point3 pick = cmd::P(run.args, "pick", "pick");
    // The pick names the part to take away, not the part to keep. It may lie off the curve, since
    // only its nearest parameter counts.
    const double tp = crv::closestParam(curve, pick);
    const bool closed = curve.isClosed();
    const Interval d = curve.domain();
    const double tol = run.tolerance;

    // Cutting points on an open curve's ends, or on the previous cutting
    // point, cut nothing.
    std::vector<double> kept;
    for (double t : params) {
        const Point3 p = curve.pointAt(t);
        // A cut on the seam of a closed curve is a real cut, so the end test is for open curves
        // only.
        if (!closed && (distance(p, curve.pointAtStart()) <= tol || distance(p, curve.pointAtEnd()) <= tol)) continue;
        // The comparison is with the last cut kept, not the last one seen, so a cluster of
        // near-equal crossings leaves one cut.
        if (!kept.empty() && distance(p, curve.pointAt(kept.back())) <= tol) continue;
        kept.push_back(t);
    }
    if (kept.empty()) throw CommandError("the curve does not cross the cutting objects");

    std::optional<double> lo, hi;
    for (double t : kept) {
        // As the cuts ascend, lo is overwritten until it holds the last one before the pick, while
        // hi keeps the first one after it. Cuts at 2, 5 and 8 with the pick at 6 give lo 5 and hi
        // 8.
        if (t < tp) lo = t;
        if (t > tp && !hi) hi = t;
    }
    std::vector<std::unique_ptr<Curve>> pieces;
    if (closed) {
        if (kept.size() < 2) throw CommandError("a closed curve needs two cutting points to trim between");
        // The removed span may run across the seam.
        pieces.push_back(crv::sub(curve, hi ? *hi : kept.front(), lo ? *lo : kept.back()));
    } else {
        // Only the cuts next to the pick matter: on 0 to 10 with lo 5 and hi 8, the pieces 0 to 5
        // and 8 to 10 stay, and a cut at 2 leaves no mark. The piece before the pick comes first
        // and so keeps the id.
        if (lo)
            if (auto piece = crv::sub(curve, d.t0, *lo)) pieces.push_back(std::move(piece));
        if (hi)
            if (auto piece = crv::sub(curve, *hi, d.t1)) pieces.push_back(std::move(piece));
        if (pieces.empty()) throw CommandError("trimming would remove the whole curve");
    }
    return storePieces(run, id, std::move(pieces));
}

// Unlike trim, this keeps every piece. The first one takes over the original id and the others
// become new objects through storePieces.
json split(CurveRun& run) {
    const std::string id = idOf(run.args);
    const Curve& curve = curveById(run.model, id);
    const std::vector<double> params = cuttingParams(run, id, curve);
    std::vector<std::unique_ptr<Curve>> pieces = crv::splitAt(curve, params, run.tolerance);
    // A loop cut once opens into one piece.
    const bool opened = curve.isClosed() && !params.empty() && pieces.size() == 1;
    // Without the exception for an opened loop, a closed curve with a single cut would be refused
    // as if nothing had crossed it.
    if (pieces.size() < 2 && !opened) throw CommandError("nothing to split at: the cutters do not cross the curve");
    return storePieces(run, id, std::move(pieces));
}

// Lengthened up to the first crossing with a boundary beyond the old end.
std::unique_ptr<Curve> extendToBoundaries(const CurveRun& run, const Curve& curve, bool atEnd, crv::ExtendKind kind,
                                          const json& to) {
    if (!to.is_array() || to.empty()) throw CommandError("'to' must be a list of boundary curve ids");
    std::vector<const Curve*> boundaries;
    for (const json& entry : to)
        if (entry.is_string()) boundaries.push_back(&curveById(run.model, entry.get<std::string>()));

    // The box is grown to hold the curve and every boundary, so a straight extension leaves it
    // within one diagonal. Twice that is ample, and the added 1 keeps the reach above zero when
    // the box is a point. A flat box of 30 by 40 has a diagonal of 50 and gives a reach of 101.
    BoundingBox box;
    curve.tightBoundingBox(box);
    for (const Curve* b : boundaries) b->tightBoundingBox(box, true);
    const double reach = 2 * box.diagonal().length() + 1;

    std::string report;
    std::unique_ptr<Curve> longer = crv::extend(curve, atEnd, reach, kind, report);
    if (!longer) throw CommandError(report.empty() ? "the curve could not be extended" : report);
    const Point3 oldEnd = atEnd ? curve.pointAtEnd() : curve.pointAtStart();
    // The old end is looked up again on the longer curve, so the test for crossings beyond it uses
    // that curve's own parameters.
    const double tE = crv::closestParam(*longer, oldEnd);
    std::optional<double> stop;
    for (const Curve* b : boundaries)
        for (const crv::Hit& hit : crv::intersect(*longer, *b, run.tolerance)) {
            // A curve that already ends on a boundary would otherwise stop where it is; skipping
            // that hit lets it run on to the next crossing.
            if (distance(hit.point, oldEnd) <= run.tolerance) continue;
            // The nearest crossing outward wins. With the old end at 10 and hits at 4, 13 and 17,
            // the curve stops at 13. At the start the signs turn round: with the old start at 0,
            // hits at -3 and -8 give -3.
            if (atEnd && hit.ta > tE && (!stop || hit.ta < *stop)) stop = hit.ta;
            if (!atEnd && hit.ta < tE && (!stop || hit.ta > *stop)) stop = hit.ta;
        }
    if (!stop) throw CommandError("the extended curve does not reach the boundary");
    const Interval d = longer->domain();
    // The overshoot is cut off at the stop, and the other end of the curve stays where it was.
    auto out = atEnd ? crv::sub(*longer, d.t0, *stop) : crv::sub(*longer, *stop, d.t1);
    if (!out) throw CommandError("the curve could not be extended");
    return out;
}

json extend(CurveRun& run) {
    const json& args = run.args;
    const std::string id = idOf(args);
    const Curve& curve = curveById(run.model, id);
    if (curve.isClosed()) throw CommandError("a closed curve cannot be extended");

    bool atEnd = true, both = false;
    // A 'near' point takes precedence over 'end', which is then not read. When both ends are
    // equally near, the end is chosen.
    if (has(args, "near")) {
        const Point3 near = cmd::P(args, "near", "near");
        atEnd = distance(curve.pointAtEnd(), near) <= distance(curve.pointAtStart(), near);
    } else {
        const std::string end = str(args, "end", "end");
        if (end != "start" && end != "end" && end != "both") throw CommandError("'end' must be start, end or both");
        atEnd = end != "start";
        both = end == "both";
    }
    const std::string kindName = str(args, "kind", "line");
    if (kindName != "line" && kindName != "smooth") throw CommandError("'kind' must be line or smooth");
    const crv::ExtendKind kind = kindName == "smooth" ? crv::ExtendKind::Smooth : crv::ExtendKind::Line;

    std::unique_ptr<Curve> result;
    if (has(args, "to")) {
        result = extendToBoundaries(run, curve, atEnd, kind, args["to"]);
    } else {
        const double length = cmd::numReq(args, "length");
        std::string report;
        result = crv::extend(curve, atEnd, length, kind, report);
        // The second pass starts from the result of the first, so each end gains the full length:
        // 5 on a straight line of 20 gives 30. If the first pass fails, result is null and the
        // second is skipped.
        if (result && both) result = crv::extend(*result, false, length, kind, report);
        if (!result) throw CommandError(report.empty() ? "the curve could not be extended" : report);
    }
    // The longer curve is worked out before the change is begun, so the refusals above come while
    // the model has no change open.
    run.model.begin(run.name);
    run.model.replaceGeometry(id, validCurve(std::move(result), "extending"));
    return run.model.commit(json{{"command", run.name}, {"id", id}});
}

json join(CurveRun& run) {
    // A repeated id would count as a second curve, letting one curve pass the test for two and
    // putting a copy of it in the join.
    const std::vector<std::string> ids = distinct(cmd::idList(run.args));
    if (ids.size() < 2) throw CommandError("give at least two curves to join");
    // This command's own tolerance: ends further apart than the family's
    // default still meet here.
    const double tolerance = cmd::num(run.args, "tolerance", 0.01);
    std::vector<std::unique_ptr<Curve>> copies;
    for (const std::string& id : ids) copies.push_back(curveById(run.model, id).duplicateCurve());
    // The count is taken now because the copies are moved into crv::join on the next line.
    const std::size_t count = copies.size();
    std::vector<std::unique_ptr<Curve>> joined = crv::join(std::move(copies), tolerance);
    // As many curves out as in means that no two met. If two of three curves meet, two come back
    // and the command goes on; the curve left over is stored anew as well, with the first id's
    // attributes.
    if (joined.size() == count) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", tolerance);
        throw CommandError(std::string("nothing joined: no curve ends meet within ") + text + " mm");
    }
    Model& model = run.model;
    model.begin(run.name);
    json added = json::array();
    for (auto& curve : joined)
        added.push_back(model.addObject(validCurve(std::move(curve), "joining"), attributesFrom(model, ids.front())));
    // The originals go last, because attributesFrom still reads the first of them while the joined
    // curves are being added.
    for (const std::string& id : ids) model.removeObject(id);
    return model.commit(json{{"command", run.name}, {"id", added.empty() ? json() : added[0]}, {"ids", added}});
}

json explode(CurveRun& run) {
    const std::vector<std::string> ids = distinct(cmd::idList(run.args));
    Model& model = run.model;
    model.begin(run.name);
    json added = json::array();
    for (const std::string& id : ids) {
        std::vector<std::unique_ptr<Curve>> pieces = crv::explode(curveById(model, id));
        // A curve that does not break up stays in the model under its own id and is left out of
        // the answer; one that does is enough for the command to succeed.
        if (pieces.size() < 2) continue;
        for (auto& piece : pieces)
            added.push_back(model.addObject(validCurve(std::move(piece), "exploding"), attributesFrom(model, id)));
        // The source can go only after its pieces are stored, since each piece takes its
        // attributes from it.
        model.removeObject(id);
    }
    if (added.empty()) throw CommandError("nothing to explode: the curves have no corners or segments");
    return model.commit(json{{"command", run.name}, {"ids", added}});
}

json reverse(CurveRun& run) {
    const std::vector<std::string> ids = cmd::idList(run.args);
    Model& model = run.model;
    model.begin(run.name);
    for (const std::string& id : ids) {
        std::unique_ptr<Curve> copy = curveById(model, id).duplicateCurve();
        // A copy that cannot be reversed is dropped, so that validCurve refuses the null pointer
        // instead of the unturned curve being stored as a success.
        if (copy && !copy->reverse()) copy.reset();
        model.replaceGeometry(id, validCurve(std::move(copy), "reversing"));
    }
    return model.commit(json{{"command", run.name}});
}

}  // namespace

// The names must match those that the table in curve_frame.cpp sends here. The last call throws
// and is declared as not returning, which is why no return follows it.
json runEditCommand(CurveRun& run) {
    const std::string& name = run.name;
    if (name == "trim") return trim(run);
    if (name == "split") return split(run);
    if (name == "extend") return extend(run);
    if (name == "join") return join(run);
    if (name == "explode") return explode(run);
    if (name == "reverse") return reverse(run);
    notBuiltYet(name);
}

}  // namespace gw::curves
