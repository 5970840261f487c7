// The pixel edges of a mask followed into loops, and the tracer's top level.
#include "kernel/base/large_buffer.h"
#include "kernel/regions/image_trace_stages.h"

namespace gw {

namespace trace {

std::vector<std::vector<std::array<int32_t, 2>>> boundaryLoops(const Mask& mask, int32_t width,
                                                                int32_t height) {
    const int64_t w = width, h = height, cw = w + 1;
    // Per corner four direction bits: 1 right, 2 down, 4 left, 8 up (on the
    // screen), each the edge of a metal pixel with background beyond it; the
    // high four bits mark the same directions once travelled.
    std::vector<uint8_t> dirs;
    assignLarge(dirs, static_cast<std::size_t>(cw * (h + 1)), uint8_t{0});
    const auto set = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < w && y < h && mask[y * w + x]; };
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            if (!mask[y * w + x]) continue;
            if (!set(x, y - 1)) dirs[y * cw + x] |= 1;
            if (!set(x + 1, y)) dirs[y * cw + x + 1] |= 2;
            if (!set(x, y + 1)) dirs[(y + 1) * cw + x + 1] |= 4;
            if (!set(x - 1, y)) dirs[(y + 1) * cw + x] |= 8;
        }
    static constexpr int64_t kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};
    std::vector<std::vector<std::array<int32_t, 2>>> loops;
    for (int64_t start = 0; start < static_cast<int64_t>(dirs.size()); ++start) {
        for (int d0 = 0; d0 < 4; ++d0) {
            if (!(dirs[start] & (1 << d0)) || (dirs[start] & (16 << d0))) continue;
            std::vector<std::array<int32_t, 2>> loop;
            int64_t c = start;
            int d = d0;
            for (;;) {
                dirs[c] |= static_cast<uint8_t>(16 << d);
                loop.push_back({static_cast<int32_t>(c % cw), static_cast<int32_t>(c / cw)});
                c += kDy[d] * cw + kDx[d];
                const int right = (d + 1) % 4, left = (d + 3) % 4;
                d = (dirs[c] & (1 << right)) ? right : (dirs[c] & (1 << d)) ? d : left;
                if (dirs[c] & (16 << d)) break;
            }
            loops.push_back(std::move(loop));
        }
    }
    return loops;
}

}  // namespace trace

ImageTraceResult traceImage(const ImageTraceOptions& options) {
    ImageTraceResult result;
    trace::Work work;
    if (!trace::findMetal(options, result, work)) return result;
    trace::outlineMetal(options, result, work);
    if (!result.error.empty()) result.region = Region{};
    return result;
}

}  // namespace gw
