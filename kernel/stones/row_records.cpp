/*
 * Checks a grid's shape, reads a value between its nodes by weighting the four around a point,
 * counts its positive nodes, and writes trace lines to standard error.
 */
#include "kernel/stones/row_records.h"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace gw {

bool RoomGrid::wellFormed() const {
    if (!(std::isfinite(cell) && cell > 0) || !std::isfinite(originX) || !std::isfinite(originY))
        return false;
    // Negative counts go out before the product below, where the casts would wrap them: -1 by -1
    // comes to 1 and would match a grid of one value.
    if (cols < 0 || rows < 0) return false;
    return values.size() == std::size_t(cols) * std::size_t(rows);
}

double RoomGrid::at(const Point2& p) const {
    if (!wellFormed() || !std::isfinite(p.x) || !std::isfinite(p.y)) return -1;
    const double gx = (p.x - originX) / cell;
    const double gy = (p.y - originY) / cell;
    const double fx0 = std::floor(gx), fy0 = std::floor(gy);
    // Compared as doubles first: a far point must not overflow the index.
    if (fx0 < 0 || fy0 < 0 || fx0 + 1 >= double(cols) || fy0 + 1 >= double(rows)) return -1;
    // The test above leaves ix + 1 and iy + 1 inside the grid. The last column itself is already
    // outside: with 3 columns, gx = 2 gives -1.
    const std::size_t ix = std::size_t(fx0), iy = std::size_t(fy0);
    const double fx = gx - fx0, fy = gy - fy0;
    const std::size_t c = std::size_t(cols);
    auto v = [&](std::size_t i, std::size_t j) { return double(values[j * c + i]); };
    return (1 - fy) * ((1 - fx) * v(ix, iy) + fx * v(ix + 1, iy)) +
           fy * ((1 - fx) * v(ix, iy + 1) + fx * v(ix + 1, iy + 1));
}

int64_t RoomGrid::metalNodes() const {
    if (!wellFormed()) return 0;
    int64_t n = 0;
    for (float v : values) n += v > 0;
    return n;
}

bool rowTraceOn() { return std::getenv("VORLIK_DEBUG_ROWS") != nullptr; }

void rowTrace(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n <= 0) return;
    // vsnprintf returns the full length wanted, so a longer line is cut to 511 characters and
    // loses any newline at its end.
    const std::size_t len = std::size_t(n) < sizeof buf ? std::size_t(n) : sizeof buf - 1;
    // One write call per line: stderr's own buffering may split a line.
    const ssize_t written = ::write(STDERR_FILENO, buf, len);
    (void)written;
}

}  // namespace gw
