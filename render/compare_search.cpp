// The view search (direction on a coarse grid, then finer, then the
// picture's turn as a roll, then the lens) and the turn search inside one
// view.
#include <algorithm>
#include <cmath>
#include <optional>

#include "render/compare_internal.h"

namespace vorlik_render::compare::detail {

using vorlik_engine::Error;

// Shared area over the area of either for one trial mapping: 300 shared pixels out of 400 covered
// give 0.75. k is a pixel of the reference and t the model pixel that falls on it, negative when
// there is none.
double turn_score(const Reference& ref, const Mask& model, const std::array<double, 4>& box, const Mapping& m) {
    std::size_t both = 0, either = 0;
    map_pixels(m, ref.w, ref.h, 2, box, [&](std::size_t k, int32_t t) {
        const bool a = t >= 0 && model.bits[std::size_t(t)];
        const bool b = ref.piece.bits[k];
        both += a & b;
        either += a | b;
    });
    return either ? double(both) / double(either) : 0;
}

// Tries six starting turns, then refines the best by 6, 2 and 0.7 degrees either way, twelve
// scorings in all. A round moves at most one step, so the result lies within 8.7 degrees of the
// best start. The mapping is a copy; the caller stores the angle itself.
double find_turn(const Reference& ref, const Mask& model, const std::array<double, 4>& box, Mapping m,
                 double modelAngle) {
    const double d = ref.moments.angle - modelAngle;
    // Starting below any real score means the first turn is taken even if it scores 0. Later ones
    // must be strictly better, so a tie keeps the unturned model.
    double best = 0, bestScore = -1;
    auto consider = [&](double angle) {
        m.angle = angle;
        const double score = turn_score(ref, model, box, m);
        if (score > bestScore) {
            best = angle;
            bestScore = score;
        }
    };
    // An axis found from moments has no head or tail, so the turn d that lines the axes up is also
    // tried half a turn round.
    for (double angle : {0.0, d, d + M_PI, M_PI / 2, -M_PI / 2, M_PI}) consider(angle);
    for (double degrees : {6.0, 2.0, 0.7}) {
        const double step = degrees * M_PI / 180;
        consider(best - step);
        consider(best + step);
    }
    return best;
}

namespace {

struct Record {
    double score = 0, azim = 0, elev = 0, turn = 0;
};

// The outline leads and the inner edges add up to a quarter: overlap 0.92 with detail 0.6 gives
// 1.07, and the highest score is 1.25.
double viewScore(const nlohmann::json& result) {
    return result["overlap"].get<double>() + 0.25 * result["detail"].get<double>();
}

std::string viewText(double azim, double elev) {
    return "az:" + view_number(azim) + ",el:" + view_number(elev);
}

}  // namespace

vorlik_engine::Result<Comparison> view_search(const std::string& picture, const CompareOptions& options,
                                              const RenderCallback& render) {
    const Error nothing{"the model drew nothing in any view"};
    // The picture does not change during one search: it is prepared once,
    // and a picture every view would fail on fails the search at once.
    auto prepared = prepare_reference(picture, options);
    if (!prepared) return nothing;
    const Reference& ref = prepared.value();

    std::optional<Record> best;
    long tried = 0;
    auto compareText = [&](const std::string& text, Placement placement, bool withPng) {
        const SizeCallback bound = [&](uint32_t w, uint32_t h) { return render(text, w, h); };
        return compare_prepared(ref, text, placement, bound, withPng);
    };
    auto tryView = [&](double azim, double elev) {
        // Keeps off the poles, where a change of azimuth would only spin the picture.
        elev = std::clamp(elev, -89.0, 89.0);
        auto r = compareText(viewText(azim, elev), Placement::Moments, false);
        if (!r) return;
        ++tried;
        const double score = viewScore(r.value().result);
        // The turn is in the result only for Placement::Moments, so this trial has to use that
        // placement.
        if (!best || score > best->score)
            best = Record{score, azim, elev, r.value().result["image_turn_deg"].get<double>()};
    };
    auto sweep = [&](std::initializer_list<double> elevations) {
        // Eighteen azimuths; the loop stops at 160 because 180 is the same direction as -180.
        for (double elev : elevations)
            for (int azim = -180; azim <= 160; azim += 20) tryView(azim, elev);
    };
    sweep({0, 15, 30, 45, 60, 75, 89});
    // The views from below cost 108 more renders, so they are skipped when one from above already
    // scores 1.05 or more.
    if (!best || best->score < 1.05) sweep({-15, -30, -45, -60, -75, -89});
    if (!best) return nothing;
    for (double ring : {8.0, 3.0}) {
        // The centre is copied first because tryView may move best while its eight neighbours are
        // still being tried.
        const double A = best->azim, E = best->elev;
        for (const auto& [da, de] : {std::pair{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}})
            tryView(A + da * ring, E + de * ring);
    }
    const double roll = round_to(best->turn, 1);
    std::string text = viewText(best->azim, best->elev);
    if (std::abs(roll) >= 0.5) text += ",roll:" + view_number(roll);
    double score = best->score;
    for (const char* suffix : {",fov:10", ",fov:15", ",fov:40", ",ortho:1"}) {
        const std::string candidate = text + suffix;
        auto r = compareText(candidate, Placement::Boxes, false);
        if (!r) continue;
        ++tried;
        const double s = viewScore(r.value().result);
        // A lens has to win by a clear margin: from 1.100, a score of 1.104 changes nothing and
        // 1.106 does.
        if (s > score + 0.005) {
            text = candidate;
            score = s;
        }
    }
    // The trials made no pictures; only the chosen view is rendered again with its comparison
    // sheet.
    auto final = compareText(text, Placement::Boxes, true);
    if (!final) return final.error();
    final.value().result["found_view"] = text;
    final.value().result["views_tried"] = tried;
    return final;
}

}  // namespace vorlik_render::compare::detail
