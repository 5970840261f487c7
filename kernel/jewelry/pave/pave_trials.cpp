// Pavé trials: see pave_trials.h.
#include "kernel/jewelry/pave/pave_trials.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/jewelry/common/cmd_steps.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw {

namespace {


// The type is tested before the value is read, so a missing key, a null or a number stored as text
// gives the fallback instead of an exception.
double num(const nlohmann::json& o, const char* key, double fallback) {
    return o.is_object() && o.contains(key) && o[key].is_number() ? o[key].get<double>() : fallback;
}

// True for a JSON boolean true alone. A missing key, a null or the number 1 reads as false, so a
// record without "held" cannot win in trialScore.
bool flagOf(const nlohmann::json& o, const char* key) {
    return o.is_object() && o.contains(key) && o[key].is_boolean() && o[key].get<bool>();
}

}  // namespace

// The steps run in a fixed order: mark the undo stack, put redo aside, scale, pave, undo, then
// build the record. The record can be filled after the undo because `result` holds the answer by
// value. `args` is a copy too, so the "_trial" mark and the moved face points do not reach the
// caller.
nlohmann::json PaveTrials::paveTrial(nlohmann::json args, double scale) const {
    args["_trial"] = true;
    // Steps numbered above this mark belong to the trial and are undone; steps up to it were there
    // before and stay.
    const std::uint64_t mark = gw::jewelry::undoMark(*model);
    // The trial's steps are undone below and must never come back by redo:
    // the redo list is put aside now and handed back afterwards.
    auto redo = std::move(model->redoStack);
    // A moved-from container may still hold something, so it is emptied explicitly.
    model->redoStack.clear();
    nlohmann::json result;
    try {
        bool scaled = true;
        if (scale != 1) {
            result = model->command({{"command", "scale"},
                                     {"ids", nlohmann::json::array({pieceId})},
                                     {"center", {centre.x, centre.y, centre.z}},
                                     {"factor", scale}});
            // Just an explicit "ok": false stops the trial here. The pavé is then not run, and
            // `result` keeps the scale's own answer, whose error text ends up in the record.
            scaled = !(result.is_object() && result.contains("ok") && result["ok"] == false);
            // The points that pick the faces must move with the metal, about the same centre. With
            // centre x 10 and scale 1.04, a point at x 12 goes to 10 + 2 * 1.04 = 12.08. Entries
            // that are not three numbers are left alone.
            if (scaled && args.contains("face_points") && args["face_points"].is_array())
                for (auto& p : args["face_points"])
                    if (p.is_array() && p.size() == 3 && p[0].is_number() && p[1].is_number() && p[2].is_number())
                        p = {centre.x + (p[0].get<double>() - centre.x) * scale,
                             centre.y + (p[1].get<double>() - centre.y) * scale,
                             centre.z + (p[2].get<double>() - centre.z) * scale};
        }
        if (scaled) result = model->command(args);
    } catch (...) {
        while (!model->undoStack.empty() && model->undoStack.back().step > mark) model->undo();
        model->redoStack = std::move(redo);
        throw;
    }
    while (!model->undoStack.empty() && model->undoStack.back().step > mark)
        if (!model->undo()) break;
    // Put back after the undos, so whatever they left on the redo list is overwritten.
    model->redoStack = std::move(redo);

    nlohmann::json record = nlohmann::json::object();
    record["layout"] = args.contains("layout") ? args["layout"] : nlohmann::json("default");
    record["size"] = args.contains("size") ? args["size"] : nlohmann::json();
    if (scale != 1) record["scale"] = scale;
    // Without a gold figure there is nothing to compare, so such a trial gets "error" and no
    // "gold_showing", and trialScore passes over it.
    if (gw::jewelry::stepOk(result) && result.contains("gold_showing") && !result["gold_showing"].is_null()) {
        long stones = 0, largest = 0;
        if (result.contains("by_size") && result["by_size"].is_object())
            for (const auto& [key, v] : result["by_size"].items())
                if (v.is_number_integer()) {
                    stones += v.get<long>();
                    largest = std::max(largest, v.get<long>());
                }
        record["stones"] = stones;
        record["size"] = result.contains("size") ? result["size"] : nlohmann::json(0);
        record["gold_showing"] = result["gold_showing"];
        const double bare = num(result, "largest_bare_mm", 0);
        record["largest_bare_mm"] = bare;
        const auto support = result.find("support");
        // An answer with no "support" object counts as not held; a "support" object without
        // "not_held" counts as held.
        record["held"] = support != result.end() && support->is_object() && num(*support, "not_held", 0) == 0;
        bool even = false;
        // Even means that one size makes up at least 70% of the stones, or that the size jump is
        // small. With 30 stones of one size and 10 of another, 40 * 0.7 = 28 <= 30 passes. A
        // missing "size_jump" reads as 9 and fails the second test.
        if (stones >= 1) even = stones * 0.7 <= static_cast<double>(largest) || num(result, "size_jump", 9.0) <= 0.31;
        record["even"] = even;
        record["patchy"] = bare > bareLimit;
    } else {
        record["error"] = result.is_object() && result.contains("error") && result["error"].is_string()
                              ? result["error"]
                              : nlohmann::json("no measure");
    }
    return record;
}

int PaveTrials::trialScore(const nlohmann::json& trials) {
    if (!trials.is_array()) return -1;
    // The demands loosen pass by pass: held, even and not patchy; then held and even; then just
    // held. The first pass with a candidate decides, so a patchy trial cannot beat a clean one on
    // gold alone.
    for (int pass = 0; pass < 3; ++pass) {
        int best = -1;
        double G = 2, S = 0, B = 1e9;
        for (std::size_t i = 0; i < trials.size(); ++i) {
            const auto& t = trials[i];
            if (!t.is_object() || !t.contains("gold_showing") || !flagOf(t, "held")) continue;
            if (pass <= 1 && !flagOf(t, "even")) continue;
            if (pass == 0 && flagOf(t, "patchy")) continue;
            const double g = num(t, "gold_showing", 0), s = num(t, "size", 0), b = num(t, "largest_bare_mm", 0);
            // Gold counts first, then the bigger stone, then the smaller bare spot, with gold
            // within 0.01 treated as equal. After gold 0.350 at size 1.2, a trial with 0.355 at
            // size 1.3 wins on size. A full tie keeps the earlier trial.
            const bool better = best < 0 || g < G - 0.01 || (std::abs(g - G) <= 0.01 && s > S + 1e-9) ||
                                (std::abs(g - G) <= 0.01 && std::abs(s - S) <= 1e-9 && b < B - 0.05);
            if (better) {
                best = static_cast<int>(i);
                G = g, S = s, B = b;
            }
        }
        if (best >= 0) return best;
    }
    return -1;
}

int PaveTrials::chooseTrial(const std::vector<Trial>& trials) {
    if (trials.empty()) return -1;
    double C = 0;
    for (const Trial& t : trials) C = std::max(C, t.coverage);
    // Looks for the biggest stone among trials close to the best coverage with few small stones,
    // first strictly, then more loosely. If the best coverage is 0.80, the first round accepts
    // 0.78 and up with a small share up to 0.045, the second 0.76 and up with up to 0.08.
    for (const auto& [slack, share] : {std::pair{0.02, 0.045}, std::pair{0.04, 0.08}}) {
        int best = -1;
        for (std::size_t i = 0; i < trials.size(); ++i) {
            const Trial& t = trials[i];
            if (t.coverage < C - slack || t.smallShare > share) continue;
            if (best < 0 || t.size > trials[best].size) best = static_cast<int>(i);
        }
        if (best >= 0) return best;
    }
    // No trial met either limit, so coverage alone decides; on a tie the earlier one stays.
    int best = 0;
    for (std::size_t i = 1; i < trials.size(); ++i)
        if (trials[i].coverage > trials[best].coverage) best = static_cast<int>(i);
    return best;
}

std::vector<double> PaveTrials::fitScales(const nlohmann::json& fit) {
    std::vector<double> out;
    if (!fit.is_array() || fit.size() != 2) return out;
    const double lo = fit[0].is_number() ? fit[0].get<double>() : 0;
    const double hi = fit[1].is_number() ? fit[1].get<double>() : 0;
    // Entries that are not numbers were read as 0 above and so fail here as well.
    if (!(lo > 0 && lo >= 0.7 && hi <= 1.3 && hi >= lo))
        throw cmd::CommandError("'fit_size' takes [smallest, biggest] factors between 0.7 and 1.3, e.g. [0.96, 1.04]");
    // The 1e-9 absorbs floating-point error: 1.1 * 100 comes out just above 110 and would round up
    // to 111 without it. [0.96, 1.04] gives eight factors, 0.96 to 0.99 and 1.01 to 1.04.
    for (int k = static_cast<int>(std::ceil(lo * 100 - 1e-9)); k <= static_cast<int>(std::floor(hi * 100 + 1e-9)); ++k)
        if (k != 100) out.push_back(k / 100.0);
    return out;
}

double PaveTrials::fitScale(const nlohmann::json& chosenArgs, const nlohmann::json& chosenRecord,
                            const nlohmann::json& fit, nlohmann::json& tried) const {
    // Read first, so bad limits throw before `tried` is touched or a trial is run.
    const std::vector<double> scales = fitScales(fit);
    tried = nlohmann::json::array();
    nlohmann::json first = chosenRecord;
    first["scale"] = 1.0;
    tried.push_back(first);
    for (double s : scales) tried.push_back(paveTrial(chosenArgs, s));
    const int best = trialScore(tried);
    // Index 0 is the unscaled record, and -1 means that nothing qualified; both give factor 1.
    // Because ties keep the earlier entry, a scaled version must be really better to be chosen.
    if (best >= 1) return num(tried[best], "scale", 1);
    return 1;
}

}  // namespace gw
