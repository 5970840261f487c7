// Lettering: a name of twenty letters in a bold font, united and grown by
// 0.3 mm as a name plate's outline is before it is cast.
#include <benchmark/benchmark.h>

#include "kernel/regions/lettering.h"
#include "kernel/regions/path_builder.h"
#include "kernel/regions/region.h"

namespace {

constexpr const char* kName = "Christopher Alexander";  // 20 letters
constexpr const char* kFont = "DejaVu Sans Bold";

// Replays the font's path elements into a PathBuilder. Kinds 0 to 3 are move, line, quadratic and
// cubic, and any other kind closes the contour and puts the pen back at its start, so a following
// element continues from there.
gw::Loops2 nameLoops() {
    const gw::TextPathsResult paths = gw::textPaths(kName, kFont, 10, 0, 1, "center");
    gw::PathBuilder b;
    for (const gw::TextElement& e : paths.elements) {
        switch (e.kind) {
            case 0: b.moveTo(e.p0); break;
            case 1: b.lineTo(e.p0); break;
            case 2: b.quadTo(e.p0, e.p1); break;
            case 3: b.cubicTo(e.p0, e.p1, e.p2); break;
            default: b.close(); b.pen = b.start; break;
        }
    }
    // Closes a last contour that the elements may have left open.
    b.close();
    return b.loops;
}

void BM_LetteringUnionOffset(benchmark::State& state) {
    const gw::Loops2 loops = nameLoops();
    for (auto _ : state) {
        // The union is inside the loop with the offset, while the glyph paths are read once before
        // it.
        gw::Region grown = gw::offsetRegion(gw::regionFromPaths(loops, false), 0.3, "round");
        benchmark::DoNotOptimize(grown);
    }
}
BENCHMARK(BM_LetteringUnionOffset)->Unit(benchmark::kMillisecond);

void BM_LetteringOutlineFromFont(benchmark::State& state) {
    for (auto _ : state) {
        // Starts from the font in each pass, so this time includes reading the outlines, unlike
        // the benchmark above.
        gw::TextOutlineResult r = gw::textOutline(kName, kFont, 10, 0, 1, "center", 0, 0);
        gw::Region grown = gw::offsetRegion(r.region, 0.3, "round");
        benchmark::DoNotOptimize(grown);
    }
}
BENCHMARK(BM_LetteringOutlineFromFont)->Unit(benchmark::kMillisecond);

}  // namespace
