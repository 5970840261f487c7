// Bands of metal round stroke centre lines and their room grids, made the
// way the rows command makes them: 0.02 mm pitch, 1.5 mm margin round the
// outline, distances capped at 3. Shared by the row tests and benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/regions/region.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"
#include "kernel/stones/row_records.h"

namespace rowfix {

// A band of the given width round each straight piece of each centre line.
inline gw::Region bands(const std::vector<std::vector<gw::Point2>>& lines, double width) {
    gw::Loops2 loops;
    const double h = width / 2;
    for (const auto& line : lines)
        for (std::size_t k = 0; k + 1 < line.size(); ++k) {
            const gw::Point2 a = line[k], b = line[k + 1];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
            const double nx = -uy * h, ny = ux * h;
            // Square caps reaching h past each end join the pieces.
            const gw::Point2 a2{a.x - ux * h, a.y - uy * h}, b2{b.x + ux * h, b.y + uy * h};
            loops.push_back({{a2.x - nx, a2.y - ny}, {b2.x - nx, b2.y - ny}, {b2.x + nx, b2.y + ny},
                             {a2.x + nx, a2.y + ny}});
        }
    return gw::regionFromPaths(loops, false);
}

inline gw::RoomGrid roomGrid(const gw::Region& region, double pitch = 0.02, double margin = 1.5,
                             double cap = 3) {
    double x0, y0, x1, y1;
    region.bounds(x0, y0, x1, y1);
    gw::RoomGrid g;
    g.originX = x0 - margin;
    g.originY = y0 - margin;
    g.cell = pitch;
    g.cols = int32_t(std::ceil((x1 - x0 + 2 * margin) / pitch)) + 1;
    g.rows = int32_t(std::ceil((y1 - y0 + 2 * margin) / pitch)) + 1;
    gw::BoundaryIndex edges;
    edges.build(region, 0.25);
    g.values.resize(std::size_t(g.cols) * std::size_t(g.rows));
    for (int32_t j = 0; j < g.rows; ++j)
        for (int32_t i = 0; i < g.cols; ++i) {
            const double x = g.originX + i * pitch, y = g.originY + j * pitch;
            const double d = edges.distance(x, y, cap);
            g.values[std::size_t(j) * std::size_t(g.cols) + std::size_t(i)] =
                float(gw::regionContains(region, x, y) ? d : -d);
        }
    return g;
}

// A grid of one room value everywhere.
inline gw::RoomGrid flatGrid(double x0, double y0, double size, double room, double pitch = 0.02) {
    gw::RoomGrid g;
    g.originX = x0;
    g.originY = y0;
    g.cell = pitch;
    g.cols = g.rows = int32_t(std::ceil(size / pitch)) + 1;
    g.values.assign(std::size_t(g.cols) * std::size_t(g.rows), float(room));
    return g;
}

// Letter strokes (centre lines), lower-left corner at (x, 0), 7 mm high.
inline std::vector<std::vector<gw::Point2>> letterH(double x) {
    return {{{x, 0}, {x, 7}}, {{x + 4, 0}, {x + 4, 7}}, {{x, 3.5}, {x + 4, 3.5}}};
}
inline std::vector<std::vector<gw::Point2>> letterA(double x) {
    return {{{x, 0}, {x + 2, 7}}, {{x + 4, 0}, {x + 2, 7}}, {{x + 0.8, 2.6}, {x + 3.2, 2.6}}};
}
inline std::vector<std::vector<gw::Point2>> letterS(double x) {
    return {{{x + 3.5, 7}, {x, 7}, {x, 3.5}, {x + 3.5, 3.5}, {x + 3.5, 0}, {x, 0}}};
}

}  // namespace rowfix
