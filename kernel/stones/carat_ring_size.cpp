#include "kernel/stones/carat_ring_size.h"

#include <algorithm>
#include <numbers>

namespace gw {

namespace {

// Emerald cuts get heavier per unit of box as they stretch: the corners cut
// away matter less on a long step cut than on a near-square one.
double emeraldFactor(double length, double width) {
    const double q = std::max(length, width) / std::max(std::min(length, width), 1e-9);
    if (q < 1.25) return 0.008;
    if (q < 1.75) return 0.0092;
    if (q < 2.25) return 0.01;
    return 0.0106;
}

}  // namespace

double estimateCarats(std::string_view cut, double length, double width, double depth) {
    const double box = length * width * depth;
    if (cut.empty() || cut == "round") {
        const double d = (length + width) / 2;
        return d * d * depth * 0.0061;
    }
    if (cut == "oval") return box * 0.0062;
    if (cut == "pear" || cut == "heart") return box * 0.0059;
    if (cut == "marquise") return box * 0.00565;
    if (cut == "princess" || cut == "asscher" || cut == "radiant" || cut == "cushion") return box * 0.0083;
    if (cut == "baguette") return box * 0.00915;
    if (cut == "trillion") return box * 0.0057;
    if (cut == "emerald") return box * emeraldFactor(length, width);
    return box * 0.0061;
}

double ringInnerDiameterUS(double size) { return 11.63 + 0.8128 * size; }

double ringInnerDiameterEU(double size) { return size / std::numbers::pi; }

double ringInnerDiameterUK(std::string_view size) {
    if (size.empty()) return 0;
    char letter = size.front();
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return 0;
    // UK letters step half a US size from A = US 0.5; a half letter is a quarter.
    double us = 0.5 + 0.5 * (letter - 'A');
    if (size.find("1/2") != std::string_view::npos || size.find(".5") != std::string_view::npos) us += 0.25;
    return ringInnerDiameterUS(us);
}

}  // namespace gw
