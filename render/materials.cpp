/*
 * Holds the fixed metal and gem rows, matches display colours to them and packs them into the byte
 * block the shaders read. Matching and packing go through the same constant tables, so a row found
 * by colour also indexes the packed entry. The lighting half is plain arithmetic that shares
 * nothing with the tables: it spreads unit directions over the sphere and builds the matrix that
 * views a sphere of given centre and radius along one such direction.
 */
#include "render/materials.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorlik_render::materials {

namespace {

const std::array<Metal, METAL_COUNT> METALS = {{
    {"24k_yellow", "24k yellow gold", {1, 0.73f, 0.3f}, {1, 0.92f, 0.66f}, 0.05f, {1, 0.71f, 0.29f}},
    {"22k_yellow", "22k yellow gold", {1, 0.74f, 0.33f}, {1, 0.92f, 0.68f}, 0.05f, {1, 0.72f, 0.33f}},
    {"18k_yellow", "18k yellow gold", {0.98f, 0.75f, 0.37f}, {1, 0.92f, 0.7f}, 0.05f, {1, 0.75f, 0.38f}},
    {"18k_white", "18k white gold", {0.77f, 0.77f, 0.77f}, {0.92f, 0.92f, 0.92f}, 0.05f, {0.85f, 0.84f, 0.8f}},
    {"18k_rose", "18k rose gold", {0.96f, 0.64f, 0.5f}, {1, 0.87f, 0.78f}, 0.05f, {0.95f, 0.62f, 0.5f}},
    {"14k_yellow", "14k yellow gold", {0.95f, 0.75f, 0.41f}, {1, 0.93f, 0.74f}, 0.05f, {0.98f, 0.76f, 0.42f}},
    {"14k_white", "14k white gold", {0.77f, 0.77f, 0.76f}, {0.92f, 0.92f, 0.91f}, 0.05f, {0.84f, 0.83f, 0.8f}},
    {"14k_rose", "14k rose gold", {0.95f, 0.66f, 0.53f}, {1, 0.88f, 0.8f}, 0.05f, {0.94f, 0.63f, 0.52f}},
    {"10k_yellow", "10k yellow gold", {0.93f, 0.76f, 0.46f}, {0.99f, 0.93f, 0.78f}, 0.05f, {0.95f, 0.77f, 0.47f}},
    {"10k_white", "10k white gold", {0.77f, 0.77f, 0.76f}, {0.92f, 0.92f, 0.91f}, 0.05f, {0.83f, 0.83f, 0.8f}},
    {"silver_925", "sterling silver", {0.96f, 0.95f, 0.91f}, {0.99f, 0.99f, 0.97f}, 0.05f, {0.9f, 0.9f, 0.91f}},
    {"platinum_950", "platinum", {0.68f, 0.65f, 0.6f}, {0.86f, 0.85f, 0.82f}, 0.06f, {0.8f, 0.8f, 0.82f}},
    {"palladium_950", "palladium", {0.71f, 0.68f, 0.64f}, {0.88f, 0.86f, 0.83f}, 0.06f, {0.8f, 0.79f, 0.78f}},
    {"brass", "brass", {0.91f, 0.78f, 0.45f}, {0.99f, 0.94f, 0.78f}, 0.07f, {0.85f, 0.7f, 0.35f}},
}};

// Same order as kGemKeys in render/material_names.cpp, whose positions serve as rows of this
// table.
const std::array<Gem, GEM_COUNT> GEMS = {{
    {"diamond", "Diamond", {1, 1, 1}, 2.417f, 0.044f, {0.93f, 0.95f, 1}},
    {"moissanite", "Moissanite", {0.99f, 0.99f, 0.97f}, 2.65f, 0.104f, {0.94f, 0.95f, 0.93f}},
    {"cz", "Cubic zirconia", {1, 1, 1}, 2.16f, 0.06f, {0.95f, 0.95f, 0.98f}},
    {"white_sapphire", "White sapphire", {1, 1, 1}, 1.77f, 0.018f, {0.92f, 0.93f, 0.95f}},
    {"ruby", "Ruby", {0.8f, 0.03f, 0.1f}, 1.77f, 0.018f, {0.8f, 0.05f, 0.12f}},
    {"sapphire", "Blue sapphire", {0.04f, 0.16f, 0.72f}, 1.77f, 0.018f, {0.06f, 0.18f, 0.7f}},
    {"pink_sapphire", "Pink sapphire", {0.95f, 0.42f, 0.62f}, 1.77f, 0.018f, {0.95f, 0.45f, 0.65f}},
    {"yellow_sapphire", "Yellow sapphire", {0.98f, 0.8f, 0.18f}, 1.77f, 0.018f, {0.98f, 0.82f, 0.22f}},
    {"emerald", "Emerald", {0.05f, 0.62f, 0.3f}, 1.58f, 0.014f, {0.06f, 0.6f, 0.32f}},
    {"tsavorite", "Tsavorite", {0.12f, 0.72f, 0.18f}, 1.74f, 0.028f, {0.14f, 0.7f, 0.2f}},
    {"amethyst", "Amethyst", {0.55f, 0.2f, 0.78f}, 1.55f, 0.013f, {0.56f, 0.24f, 0.78f}},
    {"citrine", "Citrine", {0.98f, 0.62f, 0.12f}, 1.55f, 0.013f, {0.98f, 0.64f, 0.16f}},
    {"blue_topaz", "Blue topaz", {0.35f, 0.72f, 0.95f}, 1.62f, 0.014f, {0.38f, 0.72f, 0.95f}},
    {"aquamarine", "Aquamarine", {0.58f, 0.85f, 0.92f}, 1.58f, 0.014f, {0.6f, 0.84f, 0.92f}},
    {"peridot", "Peridot", {0.6f, 0.8f, 0.12f}, 1.67f, 0.02f, {0.62f, 0.8f, 0.16f}},
    {"morganite", "Morganite", {0.98f, 0.72f, 0.68f}, 1.58f, 0.014f, {0.97f, 0.74f, 0.7f}},
    {"garnet", "Garnet", {0.5f, 0.03f, 0.06f}, 1.76f, 0.027f, {0.52f, 0.05f, 0.08f}},
    {"tanzanite", "Tanzanite", {0.3f, 0.25f, 0.82f}, 1.69f, 0.03f, {0.32f, 0.28f, 0.8f}},
}};

// Compared in the total order of floats so a NaN colour still picks a row
// deterministically instead of leaving the first row by accident.
bool strictly_less(float a, float b) {
    // Maps the float's bits to an integer that sorts the same way. For a negative number the shift
    // yields 0x7FFFFFFF, which flips the magnitude bits so that -2 sorts below -1; a positive
    // number is left as it is. A NaN lands beyond the infinity of its own sign.
    auto key = [](float f) {
        std::int32_t i;
        std::memcpy(&i, &f, 4);
        return i ^ std::int32_t(std::uint32_t(i >> 31) >> 1);
    };
    return key(a) < key(b);
}

// Linear scan on squared distance, which ranks rows as the true distance would. Pure white against
// the gems gives 0.0074 for diamond and 0.0054 for cz, so row 2 wins.
template <class Row, std::size_t N>
std::uint32_t nearest(const std::array<Row, N>& rows, const std::array<float, 3>& rgb) {
    std::uint32_t best = 0;
    float best_d = 0;
    for (std::uint32_t i = 0; i < N; ++i) {
        const float dr = rgb[0] - rows[i].viewport[0], dg = rgb[1] - rows[i].viewport[1],
                    db = rgb[2] - rows[i].viewport[2];
        const float d = dr * dr + dg * dg + db * db;
        // Row 0 is taken unconditionally to seed best_d; the strict comparison afterwards is what
        // keeps the lower row on a tie.
        if (i == 0 || strictly_less(d, best_d)) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// The offset is in bytes, and the caller must leave 16 bytes from there inside the vector.
void put(std::vector<std::uint8_t>& out, std::size_t offset, std::array<float, 4> v) {
    std::memcpy(out.data() + offset, v.data(), 16);
}

}  // namespace

const std::array<Metal, METAL_COUNT>& metals() { return METALS; }
const std::array<Gem, GEM_COUNT>& gems() { return GEMS; }

std::uint32_t metal_for_color(const std::array<float, 3>& rgb) { return nearest(METALS, rgb); }
std::uint32_t gem_for_color(const std::array<float, 3>& rgb) { return nearest(GEMS, rgb); }

std::vector<std::uint8_t> materials_table() {
    // Zero filling covers the spare entries: 14 metals use 672 of the first 768 bytes, and 18 gems
    // end at byte 1344 of 1536.
    std::vector<std::uint8_t> out(MATERIALS_BYTES, 0);
    for (std::size_t i = 0; i < METAL_COUNT; ++i) {
        const Metal& m = METALS[i];
        std::array<float, 4> n{}, k{};
        for (int c = 0; c < 3; ++c) {
            // Gulbrandsen's artist-friendly mapping from reflectance and edge
            // tint to a complex index of refraction.
            const float r = std::fmin(std::fmax(m.f0[c], 0.f), 0.99f);
            // Reflectance stops at 0.99 because both 1 - r and 1 - sr are divisors below. The red
            // of 24k gold, 1 in the table, is therefore worked out as 0.99, giving n of about
            // 0.005 and k of about 1.
            const float g = std::fmin(std::fmax(m.edge_tint[c], 0.f), 1.f);
            const float sr = std::sqrt(r);
            n[c] = g * (1 - r) / (1 + r) + (1 - g) * (1 + sr) / (1 - sr);
            // With an edge tint of 0 the numerator is exactly zero on paper, so rounding could
            // make it slightly negative; the floor keeps the root from giving NaN.
            k[c] = std::sqrt(std::fmax((r * (n[c] + 1) * (n[c] + 1) - (n[c] - 1) * (n[c] - 1)) / (1 - r), 0.f));
        }
        // Roughness rides in the fourth component of k, which the three colour channels leave
        // free.
        k[3] = m.roughness;
        put(out, i * 48, n);
        put(out, i * 48 + 16, k);
        put(out, i * 48 + 32, {m.f0[0], m.f0[1], m.f0[2], 1});
    }
    for (std::size_t i = 0; i < GEM_COUNT; ++i) {
        const Gem& g = GEMS[i];
        std::array<float, 4> absorb{};
        // Beer-Lambert absorption: light crossing a depth of 0.8 keeps the body colour, as
        // exp(-0.8 * absorb) gives it back. Ruby's green of 0.03 becomes about 4.38. The floor of
        // 0.002 keeps the logarithm finite for a channel of zero.
        for (int c = 0; c < 3; ++c) absorb[c] = -std::log(std::fmax(g.body[c], 0.002f)) / 0.8f;
        // The comparison is strict: diamond, cz and white sapphire set the flag, while moissanite,
        // with a blue of 0.97, does not.
        const bool colourless = g.body[0] > 0.97f && g.body[1] > 0.97f && g.body[2] > 0.97f;
        // Gems start at 768, which is 16 metal entries of 48 bytes, not the 14 in use.
        put(out, 768 + i * 32, absorb);
        put(out, 768 + i * 32 + 16, {g.ior, g.dispersion, colourless ? 1.f : 0.f, 0});
    }
    return out;
}

}  // namespace vorlik_render::materials

namespace vorlik_render::lighting {

// One fixed direction comes first, then n - 1 points on a spiral from top to bottom. The seed only
// sets the starting angle and the shift along z, so equal arguments give equal directions.
std::vector<std::array<double, 3>> directions(std::uint32_t count, std::uint32_t seed) {
    const std::uint32_t n = std::min<std::uint32_t>(std::max<std::uint32_t>(count, 2), 64);
    std::vector<std::array<double, 3>> out{{0, 0, 1}};
    const auto frac = [](double x) { return x - std::floor(x); };
    const double a0 = 2 * M_PI * frac(double(seed) * 0.61803398875);
    const double f = frac(double(seed) * 0.7548776662);
    for (std::uint32_t k = 0; k + 1 < n; ++k) {
        // Even steps in z give each point an equal share of the sphere's area. The shift f is at
        // least 0 and below 1, so z stays within -1 to 1: with n of 32 and f of 0 it runs from 1
        // to about -0.94.
        const double z = 1 - 2 * ((k + 0.5) + f - 0.5) / double(n - 1);
        // The golden angle, about 137.5 degrees, keeps neighbouring turns of the spiral from
        // lining up.
        const double angle = a0 + k * 2.399963229728653;
        const double r = std::sqrt(std::max(1 - z * z, 0.0));
        std::array<double, 3> d{std::cos(angle) * r, std::sin(angle) * r, std::clamp(z, -1.0, 1.0)};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (len > 0)
            for (double& v : d) v /= len;
        out.push_back(d);
    }
    return out;
}

// The direction must be a unit vector and the radius above zero, or the eye distance and the
// scales below do not hold.
std::array<double, 16> map_matrix(const std::array<double, 3>& dir, const std::array<double, 3>& centre,
                                  double radius) {
    using V = std::array<double, 3>;
    const auto sub = [](V a, V b) { return V{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
    const auto dot = [](V a, V b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto cross = [](V a, V b) {
        return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const auto unit = [&](V a) {
        const double l = std::sqrt(dot(a, a));
        return l > 0 ? V{a[0] / l, a[1] / l, a[2] / l} : a;
    };
    const V eye{centre[0] + dir[0] * 3 * radius, centre[1] + dir[1] * 3 * radius, centre[2] + dir[2] * 3 * radius};
    // A near-vertical view would make the cross product with z vanish, so y takes over as up.
    // Direction (0, 0, 1) then gives s = (1, 0, 0) and u = (0, 1, 0).
    const V up = std::fabs(dir[2]) > 0.99 ? V{0, 1, 0} : V{0, 0, 1};
    const V f = unit(sub(centre, eye));
    const V s = unit(cross(f, up));
    // Needs no normalising, since s and f are perpendicular unit vectors.
    const V u = cross(s, f);
    // Depth comes out as distance from the eye over 6 radius: 0 at the eye, 0.5 at the centre and
    // 1 at the far end, not -1 to 1. Sideways, 1.6 radius from the centre reaches 1.
    const double sx = 1 / (1.6 * radius), dz = -1 / (6 * radius);
    // projection x view, written out: rows of the view are s, u, -f.
    std::array<double, 16> m{};
    for (int c = 0; c < 3; ++c) {
        m[4 * c + 0] = sx * s[c];
        m[4 * c + 1] = sx * u[c];
        m[4 * c + 2] = dz * -f[c];
    }
    m[12] = sx * -dot(s, eye);
    m[13] = sx * -dot(u, eye);
    m[14] = dz * dot(f, eye);
    m[15] = 1;
    return m;
}

}  // namespace vorlik_render::lighting
