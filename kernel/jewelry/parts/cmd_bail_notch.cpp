// A hinged bail seated in a notch of the pendant's top edge: the
// pendant's own metal either side becomes the lugs. The seat is found on
// the pendant's section through `at`, the knuckle sized to the gap, and
// the hinged bail built as a sub-command, raised 0.2 mm a try until it
// swings far enough each way.
#include <algorithm>
#include <cmath>

#include "kernel/jewelry/common/cmd_steps.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/parts/bail_frame.h"
#include "kernel/jewelry/parts/bail_swing.h"
#include "kernel/jewelry/parts/cmd_bail.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw::bails {

using cmd::CommandError;
using nlohmann::json;

namespace {

// The first try is not raised, so sixteen tries reach 15 * 0.2 = 3.0 mm.
constexpr int kTries = 16;

// A missing or non-numeric angle counts as 0, so a bail that could not be measured is treated as
// one that cannot swing.
double degreesOf(const json& record, const char* key) {
    if (!record.is_object()) return 0;
    const auto value = record.find(key);
    return value != record.end() && value->is_number() ? value->get<double>() : 0;
}

}  // namespace

// The seat's place across is found once, on the section. Then each try builds a real bail through
// `model.command`, measures its swing, and undoes it if that is too small. The loop leaves the
// first bail that swings far enough in the model.
json notchSeat(JewelryRun& run) {
    Model& model = run.model;
    const json& args = run.args;
    if (!args.contains("id") || !args["id"].is_string()) throw CommandError("a notch seat needs the pendant ('id')");
    const std::string id = args["id"].get<std::string>();
    if (cmd::flag(args, "flat", false) || !cmd::flag(args, "hinged", true))
        throw CommandError("'seat': 'notch' is for hinged bails");
    BailBase base;
    readFrame(args, base);

    // The pendant read half way through its depth.
    const Mesh mesh = metalMeshOf(run, id);
    Point3 at = base.at;
    if (mesh.vertexCount() > 0) {
        // Finds how far the mesh reaches in front of and behind `at`. From -0.5 to 2.5 along the
        // normal moves the section 1.0 forward; a mesh with no depth leaves it where it is.
        double lo = 1e300, hi = -1e300;
        for (size_t i = 0; i < mesh.vertexCount(); ++i) {
            const double d = dot(mesh.vertex(i) - base.at, base.normal);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        if (hi > lo) at = at + base.normal * ((lo + hi) / 2);
    }
    const Vector3 across = base.across;

    const double width = cmd::num(args, "width", 3.6);
    const double pin = cmd::num(args, "pin", 1.0);
    const double depth = cmd::num(args, "depth", 8.0);
    const double knuckle = cmd::num(args, "knuckle", 0.65 + 0.5 * pin);
    // Used here to search for a seat. Each try removes this key again and puts in the width
    // measured from the gap, where that is large enough.
    const double knuckleWidth =
        cmd::num(args, "knuckle_width", std::max(std::min(width, 2.0), std::min(0.65 * width, width - 1.6)));
    const double lug = cmd::num(args, "lug", 1.2);
    const double lugGap = cmd::num(args, "lug_gap", 0.1);
    const double embed = cmd::num(args, "embed", 0.8);
    const double endRadius = std::max(cmd::num(args, "end_radius", 0.225 * depth), knuckle);
    const double search = cmd::num(args, "search", 6.0);
    const double swing = cmd::num(args, "swing", 45);

    // The section through `at'` across the pendant.
    const std::string noCut = "the plane through 'at' does not cut the pendant";
    if (mesh.indices.size() < 3) throw CommandError(noCut);
    const BailFrame frame{at, across, base.up};
    const std::vector<BailSeg> segs = bailSectionSegs(mesh, frame, base.normal);
    if (segs.empty()) throw CommandError(noCut);

    // The notch: the deepest seat near `at`, then the middle of its plateau.
    const std::string noPlace = "no place near 'at' with metal either side for the lugs";
    // Steps of 0.1 mm to either side: a search of 6 gives n = 60 and 121 places. A negative search
    // ends here as no place.
    const long long n = std::llround(search / 0.1);
    if (n < 0) throw CommandError(noPlace);
    const BailNotch notch{knuckleWidth, lugGap, lug, endRadius, embed};
    bool found = false;
    double bestX = 0, bestScore = -1e300;
    for (long long i = -n; i <= n; ++i) {
        const double x = 0.1 * double(i);
        const NotchSeat seat = bailSection(segs, notch, x);
        if (!seat.ok) continue;
        // Each millimetre away from `at` costs 0.05 mm of depth, so a notch 3 mm off must be more
        // than 0.15 mm deeper to win over one right at `at`.
        const double score = seat.depth - 0.05 * std::fabs(x);
        if (!found || score > bestScore) {
            found = true;
            bestScore = score;
            bestX = x;
        }
    }
    if (!found) throw CommandError(noPlace);
    const double H = bailSection(segs, notch, bestX).depth;
    const double bound = width + search + 2 * lug;
    // Goes sideways from the best place while the seat is at most 0.1 mm shallower than the
    // deepest. The bound ends the walk even on a long flat edge.
    auto walk = [&](double step) {
        double x = bestX;
        for (;;) {
            const double next = x + step;
            if (std::fabs(next) > bound) break;
            const NotchSeat seat = bailSection(segs, notch, next);
            if (!seat.ok || seat.depth < H - 0.1) break;
            x = next;
        }
        return x;
    };
    // The middle of the level stretch: ends at -0.4 and 1.0 give 0.3. The seat is then read afresh
    // there, as this place itself may not have been sampled.
    const double c = (walk(-0.1) + walk(0.1)) / 2;
    const NotchSeat atC = bailSection(segs, notch, c);
    // The base must clear the metal under the knuckle, and the pin, which hingedBail puts
    // `endRadius + 0.35` above it, must not be lower than the lugs' top. With 1.8 for the radius,
    // a knuckle top of -2.0 and a lug top of 0.5 give max(-2.0, -1.65) = -1.65.
    const double baseHeight = std::max(atC.knuckleTop, atC.lugTop - (endRadius + 0.35));

    const double thickness = pieceDepthAlong(mesh, at, base.normal);
    // The lugs are rounded to half the pendant's thickness, less 0.05 so that they stay inside its
    // faces: 1.45 for 3 mm. A thin pendant falls back on what the pin needs.
    const double lugRound = std::max(thickness / 2 - 0.05, 0.65 + 0.5 * pin);
    const double smallestKnuckle = std::max(0.6 + pin, 1.0);

    // The tries.
    json sub = args;
    // Without this the sub-command would ask for a notch seat again.
    sub.erase("seat");
    // The tries seat the lugs by the notch's own measure: the hinged bail
    // leaves their feet as they are.
    sub["_notch_try"] = true;
    json tries = json::array();
    json reply, gapRecord, swingRecord;
    double raise = 0, bestFront = 0, bestBack = 0, bestLeast = -1;
    for (int attempt = 1;; ++attempt) {
        // The sub-command is reused, so what an earlier try measured must go before this try
        // decides. Otherwise a height without a usable gap would be built with the last height's
        // faces.
        for (const char* key : {"knuckle_width", "lugs", "trim", "lug_round", "bar_edges"}) sub.erase(key);
        gapRecord = nullptr;
        const double y0 = baseHeight + raise;
        const double yc = y0 + endRadius + 0.35;
        // Two heights below the pin at which the notch's walls are read; the straight line through
        // them stands for each wall further up.
        const double yLow = yc - 1.2, yHigh = yc - 0.4;
        double seatX = c;
        const SideSpans low = bailSpan(segs, c, yLow), high = bailSpan(segs, c, yHigh);
        if (low.ok && high.ok) {
            // Carries a wall up to the pin and to the lugs' top, and the tighter of the two
            // counts. A left wall at -1.4 and -1.2 leans 0.25 per mm: it is at -1.1 beside the pin
            // and at about -0.74 for a lug radius of 1.45, so -0.74 is used.
            auto along = [&](double a, double b, double y) { return a + (b - a) * (y - yLow) / (yHigh - yLow); };
            double left = std::max(along(low.leftInner, high.leftInner, yc),
                                   along(low.leftInner, high.leftInner, yc + lugRound));
            double right = std::min(along(low.rightInner, high.rightInner, yc),
                                    along(low.rightInner, high.rightInner, yc + lugRound));
            // The straight line can miss a bulge, so the real walls are also read every 0.1 mm
            // from just under the foot up to the pin. Heights without metal on both sides are
            // passed over.
            for (double y = yc - endRadius - 0.1; y < yc; y += 0.1) {
                const SideSpans s = bailSpan(segs, c, y);
                if (!s.ok) continue;
                left = std::max(left, s.leftInner);
                right = std::min(right, s.rightInner);
            }
            const double gap = right - left;
            // Takes off the gap on both sides and 0.08 mm more a side: a 2.6 mm notch gives 2.6 -
            // 0.2 - 0.16 = 2.24.
            const double kw = std::min(gap - 2 * lugGap - 0.16, width);
            gapRecord = json{{"left_face", left},
                             {"left_width", high.leftWidth},
                             {"right_face", right},
                             {"right_width", high.rightWidth},
                             {"gap", gap}};
            if (kw >= smallestKnuckle) {
                seatX = (left + right) / 2;
                json edges = json::array();
                // The sides go out in the order -across, +across, and the points from low to high,
                // as hingedBail reads them. If a height has no span, the side is left with too few
                // points and gets a plain lug there.
                for (int side : {-1, 1}) {
                    json inner = json::array(), outer = json::array();
                    for (double y : {yLow, yHigh}) {
                        const SpanEdge e = bailSpanPair(segs, seatX, side, y);
                        if (!e.ok) break;
                        inner.push_back(frame.pointJson(e.inner, y));
                        outer.push_back(frame.pointJson(e.outer, y));
                    }
                    edges.push_back(json{{"inner", inner}, {"outer", outer}});
                }
                sub["knuckle_width"] = kw;
                sub["bar_edges"] = edges;
                sub["lug_round"] = lugRound;
                sub["trim"] = true;
            }
        }
        // Centred between the two walls when the gap is wide enough for a knuckle, and otherwise
        // on the plateau's middle.
        sub["at"] = frame.pointJson(seatX, y0);
        reply = model.command(sub);
        // A failed build ends the search at once: its reply is handed back as it is, without a
        // 'seat' entry.
        if (!gw::jewelry::stepOk(reply)) return reply;

        swingRecord = nullptr;
        // The measurement covers the bails in the model, so this one's row is picked out by id.
        // With no such row the record stays null and the try cannot pass.
        for (const json& row : measureBailSwing(model))
            if (row.is_object() && row.contains("id") && row["id"] == reply["id"]) swingRecord = row;
        tries.push_back(json{{"raised", round2(raise)}, {"bars", !gapRecord.is_null()}, {"swing", swingRecord}});
        const double front = degreesOf(swingRecord, "front_deg"), back = degreesOf(swingRecord, "back_deg");
        if (swingRecord.is_object() && front >= swing && back >= swing) break;
        // The tries are ranked by their weaker direction, for the error message alone: 30 and 30
        // is better than 50 and 20.
        if (std::min(front, back) > bestLeast) {
            bestLeast = std::min(front, back);
            bestFront = front;
            bestBack = back;
        }
        // Every try has been too tight: none stays.
        if (attempt == kTries) {
            // The last bail is undone, and its entry is also dropped from the redo stack, so that
            // a redo can't bring the refused bail back.
            model.undo();
            if (!model.redoStack.empty()) model.redoStack.pop_back();
            throw CommandError("the bail cannot swing " + fmt2(swing) + "° each way in this notch (best: front " +
                               fmt2(bestFront) + "°, back " + fmt2(bestBack) + "° after 16 tries)");
        }
        model.undo();
        raise += 0.2;
    }

    reply["seat"] = json{{"notch", atC.depth > 0.3},
                         {"across", round2(c)},
                         {"depth", round2(atC.depth)},
                         {"bars", gapRecord},
                         {"tries", tries},
                         {"raised", round2(raise)},
                         {"swing", swingRecord}};
    return reply;
}

}  // namespace gw::bails
