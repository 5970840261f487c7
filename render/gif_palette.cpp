/*
 * Reduces an RGBA frame to a palette and one index per pixel. quantise_frame() first tries to give
 * each distinct opaque colour its own entry; with too many it drops that attempt and calls
 * medianCut(), which counts pixels into coarse bins, splits boxes of bins, averages each box into
 * a colour and maps the bins to the nearest one. Both ways skip transparent pixels, whose indices
 * are right only after the last step writes them.
 */
#include "render/gif_palette.h"

#include <algorithm>
#include <unordered_map>

namespace vorlik_render::still {
namespace {

// Median cut works on a histogram of 5 bits a channel: small enough to
// sort, fine enough that the box means (taken from the full colours) land
// where the pixels are.
constexpr int kBits = 5;
constexpr int kBins = 1 << (3 * kBits);

// Red takes the top five bits, then green, then blue: (255, 128, 8) becomes 31, 16, 1 and so bin
// 31 * 1024 + 16 * 32 + 1 = 32257.
uint32_t binOf(const uint8_t* p) {
    constexpr int shift = 8 - kBits;
    return (uint32_t(p[0] >> shift) << (2 * kBits)) | (uint32_t(p[1] >> shift) << kBits) | uint32_t(p[2] >> shift);
}

int binChannel(uint32_t bin, int channel) { return int(bin >> (kBits * (2 - channel))) & ((1 << kBits) - 1); }

// The sums hold full 8-bit values, so averages are not rounded to the bin grid.
struct Bin {
    uint64_t count = 0;
    uint64_t sum[3] = {0, 0, 0};
};

struct Box {
    std::vector<uint32_t> bins;
    uint64_t count = 0;
    int longest = 0;  // channel with the widest range
    int range = 0;
};

// Ranges are in bin steps, 0 to 31 for a box that has bins. On a tie the earlier channel wins.
void measure(Box& box, const std::vector<Bin>& histogram) {
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    box.count = 0;
    for (uint32_t b : box.bins) {
        box.count += histogram[b].count;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], binChannel(b, c));
            hi[c] = std::max(hi[c], binChannel(b, c));
        }
    }
    box.range = -1;
    for (int c = 0; c < 3; ++c)
        if (hi[c] - lo[c] > box.range) {
            box.range = hi[c] - lo[c];
            box.longest = c;
        }
}

// Splits the box at the pixel-weighted median of its longest channel.
Box split(Box& box, const std::vector<Bin>& histogram) {
    const int c = box.longest;
    // Equal channel values fall back to the bin number, so the order is total and the split
    // repeatable.
    std::sort(box.bins.begin(), box.bins.end(), [c](uint32_t a, uint32_t b) {
        const int ka = binChannel(a, c), kb = binChannel(b, c);
        return ka != kb ? ka < kb : a < b;
    });
    uint64_t below = 0;
    size_t at = 1;
    // Stops short of the last bin, so a box of two or more bins leaves at least one on each side.
    // Counts 5, 1, 1, 1 total 8; after the first bin 5 * 2 >= 8, so that bin is split off alone.
    for (size_t i = 0; i + 1 < box.bins.size(); ++i) {
        below += histogram[box.bins[i]].count;
        at = i + 1;
        if (below * 2 >= box.count) break;
    }
    Box upper;
    upper.bins.assign(box.bins.begin() + std::ptrdiff_t(at), box.bins.end());
    box.bins.resize(at);
    measure(box, histogram);
    measure(upper, histogram);
    return upper;
}

IndexedFrame medianCut(const uint8_t* rgba, size_t pixels, size_t maxColours) {
    std::vector<Bin> histogram(kBins);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgba + 4 * i;
        if (p[3] == 0) continue;
        Bin& b = histogram[binOf(p)];
        ++b.count;
        for (int c = 0; c < 3; ++c) b.sum[c] += p[c];
    }
    std::vector<Box> boxes(1);
    for (uint32_t b = 0; b < kBins; ++b)
        if (histogram[b].count) boxes[0].bins.push_back(b);
    measure(boxes[0], histogram);
    while (boxes.size() < maxColours) {
        // The box whose pixels are spread widest, counted by their number.
        size_t pick = boxes.size();
        double best = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].bins.size() < 2) continue;
            // 1000 pixels over a range of 3 score 4000 and go before 100 pixels over a range of
            // 31, which score 3200.
            const double score = double(boxes[i].count) * double(boxes[i].range + 1);
            if (pick == boxes.size() || score > best) {
                pick = i;
                best = score;
            }
        }
        // No box has two bins left. Close colours share bins, so the palette can end up smaller
        // than maxColours.
        if (pick == boxes.size()) break;
        // The split is finished before push_back, which may move the boxes and invalidate the
        // reference passed in.
        Box upper = split(boxes[pick], histogram);
        boxes.push_back(std::move(upper));
    }

    IndexedFrame frame;
    std::vector<int> colourOfBin(kBins, -1);
    for (const Box& box : boxes) {
        uint64_t sum[3] = {0, 0, 0};
        for (uint32_t b : box.bins)
            for (int c = 0; c < 3; ++c) sum[c] += histogram[b].sum[c];
        std::array<uint8_t, 3> colour{};
        // Adding half the count rounds to nearest: a sum of 7 over 2 pixels gives 4.
        for (int c = 0; c < 3; ++c) colour[c] = uint8_t((sum[c] + box.count / 2) / std::max<uint64_t>(box.count, 1));
        frame.palette.push_back(colour);
    }
    // Each bin goes to the palette colour nearest its own mean, which is not
    // always its box's colour.
    for (uint32_t b = 0; b < kBins; ++b) {
        const Bin& bin = histogram[b];
        if (!bin.count) continue;
        int mean[3];
        for (int c = 0; c < 3; ++c) mean[c] = int((bin.sum[c] + bin.count / 2) / bin.count);
        int best = 0;
        // Above the largest possible distance, 3 * 255 * 255 = 195075, so the first entry is
        // accepted; on a tie the lower index stays.
        int bestDistance = 1 << 30;
        for (size_t i = 0; i < frame.palette.size(); ++i) {
            int d = 0;
            for (int c = 0; c < 3; ++c) d += (mean[c] - frame.palette[i][c]) * (mean[c] - frame.palette[i][c]);
            if (d < bestDistance) {
                bestDistance = d;
                best = int(i);
            }
        }
        colourOfBin[b] = best;
    }
    frame.indices.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgba + 4 * i;
        if (p[3] != 0) frame.indices[i] = uint8_t(colourOfBin[binOf(p)]);
    }
    return frame;
}

}  // namespace

IndexedFrame quantise_frame(const uint8_t* rgba, size_t pixels) {
    bool anyTransparent = false;
    for (size_t i = 0; i < pixels && !anyTransparent; ++i) anyTransparent = rgba[4 * i + 3] == 0;
    // One index is held back for the transparent entry added at the end, which is then 255 at most
    // and fits a byte.
    const size_t maxColours = anyTransparent ? 255 : 256;

    // Few colours (line drawings, flat backgrounds): keep them exactly.
    IndexedFrame frame;
    frame.indices.resize(pixels);
    std::unordered_map<uint32_t, uint8_t> seen;
    bool exact = true;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgba + 4 * i;
        if (p[3] == 0) continue;
        const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        auto [it, added] = seen.try_emplace(key, uint8_t(0));
        if (added) {
            // Tested before adding, so a frame with exactly maxColours colours is still kept
            // exactly.
            if (frame.palette.size() == maxColours) {
                exact = false;
                break;
            }
            it->second = uint8_t(frame.palette.size());
            frame.palette.push_back({p[0], p[1], p[2]});
        }
        frame.indices[i] = it->second;
    }
    if (!exact) frame = medianCut(rgba, pixels, maxColours);
    if (anyTransparent) {
        frame.transparent = int(frame.palette.size());
        frame.palette.push_back({0, 0, 0});
        for (size_t i = 0; i < pixels; ++i)
            if (rgba[4 * i + 3] == 0) frame.indices[i] = uint8_t(frame.transparent);
    }
    // Only a frame of no pixels gets here with an empty palette; a fully transparent one already
    // has its entry at index 0.
    if (frame.palette.empty()) frame.palette.push_back({0, 0, 0});
    return frame;
}

}  // namespace vorlik_render::still
