// The view search (direction on a coarse grid, then finer, then the
// picture's turn as a roll, then the lens) and the turn search inside one
// view.
#include <algorithm>
#include <cmath>
#include <optional>

#include "render/compare_internal.h"

namespace vorlik_render::compare::detail {

using vorlik_engine::Error;

namespace {

// The samples n (at columns n * step) of a line starting at `start` and
// moving `step` a sample whose position lies within [lo, hi), widened by a
// margin far beyond any rounding of the walk's additions; [first, last).
void samplesWithin(double start, double step, double lo, double hi, double& first, double& last) {
    constexpr double kMargin = 2;
    lo -= kMargin;
    hi += kMargin;
    if (step == 0) {
        if (!(start >= lo && start < hi)) first = last = 0;
        return;
    }
    double a = (lo - start) / step, b = (hi - start) / step;
    if (a > b) std::swap(a, b);
    first = std::max(first, std::floor(a) - 1);
    last = std::min(last, std::ceil(b) + 2);
}

}  // namespace

// Only the samples that map inside the model's box look the model up; the
// others count the reference alone. The walk along each row is the same
// chain of additions as everywhere else, so the counts are exact.
double turn_score(const Reference& ref, const Mask& model, const std::array<double, 4>& box, const Mapping& m) {
    const std::size_t w = ref.w, h = ref.h, samples = (w + 1) / 2;
    const double ca = std::cos(m.angle), sa = std::sin(m.angle), inv = 1 / m.s;
    const double stepX = 2 * inv * ca, stepY = -2 * inv * sa;
    const double fw = double(w), fh = double(h);
    const uint8_t* modelBits = model.bits.data();
    std::size_t both = 0, either = 0;
    for (std::size_t j = 0; j < h; j += 2) {
        const uint8_t* piece = ref.piece.bits.data() + j * w;
        const double dy = (double(j) + 0.5 - m.rcy) * inv, dx = (0.5 - m.rcx) * inv;
        double mx = m.mcx + dx * ca + dy * sa, my = m.mcy - dx * sa + dy * ca;
        double first = 0, last = double(samples);
        samplesWithin(mx, stepX, box[0], box[2], first, last);
        samplesWithin(my, stepY, box[1], box[3], first, last);
        const std::size_t from = first < last ? std::size_t(first) : samples;
        const std::size_t to = first < last ? std::size_t(last) : samples;
        std::size_t n = 0;
        for (; n < from; ++n, mx += stepX, my += stepY) either += piece[2 * n];
        for (; n < to; ++n, mx += stepX, my += stepY) {
            const bool inside = mx >= 0 && my >= 0 && mx < fw && my < fh;
            const bool a = inside && modelBits[std::size_t(my) * w + std::size_t(mx)];
            const bool b = piece[2 * n];
            both += a & b;
            either += a | b;
        }
        for (; n < samples; ++n) either += piece[2 * n];
    }
    return either ? double(both) / double(either) : 0;
}

double find_turn(const Reference& ref, const Mask& model, const std::array<double, 4>& box, Mapping m,
                 double modelAngle) {
    const double d = ref.moments.angle - modelAngle;
    double best = 0, bestScore = -1;
    auto consider = [&](double angle) {
        m.angle = angle;
        const double score = turn_score(ref, model, box, m);
        if (score > bestScore) {
            best = angle;
            bestScore = score;
        }
    };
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
        elev = std::clamp(elev, -89.0, 89.0);
        auto r = compareText(viewText(azim, elev), Placement::Moments, false);
        if (!r) return;
        ++tried;
        const double score = viewScore(r.value().result);
        if (!best || score > best->score)
            best = Record{score, azim, elev, r.value().result["image_turn_deg"].get<double>()};
    };
    auto sweep = [&](std::initializer_list<double> elevations) {
        for (double elev : elevations)
            for (int azim = -180; azim <= 160; azim += 20) tryView(azim, elev);
    };
    sweep({0, 15, 30, 45, 60, 75, 89});
    if (!best || best->score < 1.05) sweep({-15, -30, -45, -60, -75, -89});
    if (!best) return nothing;
    for (double ring : {8.0, 3.0}) {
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
        if (s > score + 0.005) {
            text = candidate;
            score = s;
        }
    }
    auto final = compareText(text, Placement::Boxes, true);
    if (!final) return final.error();
    final.value().result["found_view"] = text;
    final.value().result["views_tried"] = tried;
    return final;
}

}  // namespace vorlik_render::compare::detail
