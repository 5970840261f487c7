#include "kernel/regions/lettering.h"
#include "kernel/regions/path_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace gw {
namespace {

// Fonts every machine of the project has installed, so the same text gives
// the same outline everywhere.
const char* const kBold = "DejaVu Sans Bold";
const char* const kBoldFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const kBoldUsed = "DejaVu Sans (DejaVuSans-Bold)";

std::filesystem::path tempDir() {
    const char* root = std::getenv("VORLIK_TEST_TMP");
    std::filesystem::path dir = std::filesystem::path(root ? root : "/tmp") / "lettering_test";
    std::filesystem::create_directories(dir);
    return dir;
}

struct Extent {
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
};

// Extent of the on-path points (move, line and curve end points).
Extent extentOf(const std::vector<TextElement>& elements, std::size_t from = 0,
                std::size_t to = std::numeric_limits<std::size_t>::max()) {
    Extent e;
    to = std::min(to, elements.size());
    for (std::size_t i = from; i < to; ++i) {
        const TextElement& el = elements[i];
        const Point2* p = el.kind == 0 || el.kind == 1 ? &el.p0 : el.kind == 2 ? &el.p1 : el.kind == 3 ? &el.p2 : nullptr;
        if (!p) continue;
        e.minX = std::min(e.minX, p->x), e.maxX = std::max(e.maxX, p->x);
        e.minY = std::min(e.minY, p->y), e.maxY = std::max(e.maxY, p->y);
    }
    return e;
}

bool sameElements(const std::vector<TextElement>& a, const std::vector<TextElement>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || !(a[i].p0 == b[i].p0) || !(a[i].p1 == b[i].p1) || !(a[i].p2 == b[i].p2)) {
            return false;
        }
    }
    return true;
}

TEST(TextPaths, CapHeightAndSecondBaseline) {
    const TextPathsResult r = textPaths("A\nB", kBold, 10, 0, 1, "left");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.font, kBoldUsed);
    const Extent e = extentOf(r.elements);
    EXPECT_NEAR(e.maxY, 10, 1e-9);     // A's apex at the cap height
    EXPECT_NEAR(e.minY, -13.5, 1e-9);  // B sits on the second baseline: 10 x 1 x 1.35 down
    EXPECT_EQ(r.elements.back().kind, 4);

    const Extent wide = extentOf(textPaths("A\nB", kBold, 10, 0, 2, "left").elements);
    EXPECT_NEAR(wide.minY, -27, 1e-9);
    // A text ending in a line feed has an empty last line, and draws nothing there.
    EXPECT_TRUE(sameElements(textPaths("A\n", kBold, 10, 0, 1, "left").elements,
                             textPaths("A", kBold, 10, 0, 1, "left").elements));
}

TEST(TextPaths, AlignmentOnlyKnowsLeftAndRight) {
    const auto left = textPaths("L", kBold, 10, 0, 1, "left");
    const auto right = textPaths("L", kBold, 10, 0, 1, "right");
    const auto centre = textPaths("L", kBold, 10, 0, 1, "center");
    const auto capital = textPaths("L", kBold, 10, 0, 1, "Left");
    EXPECT_GE(extentOf(left.elements).minX, 0);
    EXPECT_LE(extentOf(right.elements).maxX, 0);
    EXPECT_TRUE(sameElements(capital.elements, centre.elements));
    // Centred lies halfway between left and right.
    ASSERT_EQ(left.elements.size(), centre.elements.size());
    EXPECT_NEAR(centre.elements[0].p0.x, (left.elements[0].p0.x + right.elements[0].p0.x) / 2, 1e-9);
}

TEST(TextPaths, TrackingFollowsEveryCharacter) {
    const auto tight = textPaths("II", kBold, 10, 0, 1, "left");
    const auto loose = textPaths("II", kBold, 10, 2, 1, "left");
    ASSERT_EQ(tight.elements.size(), loose.elements.size());
    const std::size_t half = tight.elements.size() / 2;  // both glyphs have the same path
    for (std::size_t i = 0; i < tight.elements.size(); ++i) {
        if (tight.elements[i].kind == 4) continue;
        EXPECT_NEAR(loose.elements[i].p0.x - tight.elements[i].p0.x, i < half ? 0 : 2, 1e-9) << i;
    }
}

TEST(TextPaths, KerningPullsPairsTogether) {
    // A's advance, from the shift that right alignment gives it.
    const double advanceA = textPaths("A", kBold, 10, 0, 1, "left").elements[0].p0.x -
                            textPaths("A", kBold, 10, 0, 1, "right").elements[0].p0.x;
    const auto pair = textPaths("AV", kBold, 10, 0, 1, "left");
    const auto alone = textPaths("V", kBold, 10, 0, 1, "left");
    const std::size_t firstOfV = pair.elements.size() - alone.elements.size();
    const double shift = pair.elements[firstOfV].p0.x - alone.elements[0].p0.x;
    EXPECT_LT(shift, advanceA - 0.1);
}

TEST(TextPaths, FontByNameFileOrSubstitute) {
    EXPECT_EQ(textPaths("a", "DejaVuSans-Bold", 5, 0, 1, "").font, kBoldUsed);  // PostScript name
    EXPECT_EQ(textPaths("a", "Liberation Sans", 5, 0, 1, "").font, "Liberation Sans (LiberationSans)");

    const auto byName = textPaths("Ring", kBold, 5, 0, 1, "");
    const auto byFile = textPaths("Ring", kBoldFile, 5, 0, 1, "");
    EXPECT_EQ(byFile.error, "");
    EXPECT_EQ(byFile.font, kBoldUsed);
    EXPECT_TRUE(sameElements(byName.elements, byFile.elements));

    // Extension in capitals still names a file; the font is used and reported by its own name.
    const auto upper = tempDir() / "Liberation.TTF";
    std::filesystem::copy_file("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf", upper,
                               std::filesystem::copy_options::overwrite_existing);
    const auto fromCopy = textPaths("Ring", upper.string(), 5, 0, 1, "");
    EXPECT_EQ(fromCopy.error, "");
    EXPECT_EQ(fromCopy.font, "Liberation Sans (LiberationSans-Bold)");
    EXPECT_FALSE(fromCopy.elements.empty());

    // Unknown names open a substitute; the warning names both.
    const auto fallback = textPaths("a", "", 5, 0, 1, "");
    EXPECT_EQ(fallback.error, "");
    EXPECT_FALSE(fallback.font.empty());
    EXPECT_EQ(fontSubstitutionWarning("", fallback.font),
              "font 'Arial Black' is not installed; used " + fallback.font);
    for (const char* name : {"x.ttf2", ".ttf"}) {  // names, not files
        const auto r = textPaths("a", name, 5, 0, 1, "");
        EXPECT_EQ(r.error, "") << name;
        EXPECT_FALSE(r.elements.empty()) << name;
    }
}

TEST(TextPaths, AMissingHeavyFaceFallsBackToTheHeaviestSansFace) {
    struct Case {
        const char* asked;
        const char* used;
    };
    const Case cases[] = {
        {"", kBoldUsed},  // the default, Arial Black
        {"Arial Black", kBoldUsed},
        {"Futura-Bold", kBoldUsed},
        {"Liberation Sans Black", "Liberation Sans (LiberationSans-Bold)"},  // the family is here, its heaviest face
        {"DejaVu Sans Heavy", "DejaVu Sans (DejaVuSans-Bold)"},  // the family is here, its heaviest face
        {"Liberation Sans Bold", "Liberation Sans (LiberationSans-Bold)"},
        {"Liberation Sans", "Liberation Sans (LiberationSans)"},  // no weight asked: the regular face
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(textPaths("a", c.asked, 5, 0, 1, "").font, c.used);
    }
    // The default lettering's strokes are those of a bold face.
    const double heavy = textOutline("lll", "", 10, 0, 1, "", 0, 0).region.area();
    const double regular = textOutline("lll", "Liberation Sans", 10, 0, 1, "", 0, 0).region.area();
    EXPECT_GT(heavy, 1.3 * regular);
}

TEST(FontSubstitutionWarning, ComparesLettersAndDigits) {
    EXPECT_EQ(fontSubstitutionWarning("Futura-Bold", "Futura (Futura-Bold)"), "");
    EXPECT_EQ(fontSubstitutionWarning(kBold, kBoldUsed), "");
    EXPECT_EQ(fontSubstitutionWarning("--", "Noto Sans (NotoSans-Regular)"), "");
    EXPECT_EQ(fontSubstitutionWarning(kBoldFile, kBoldUsed),
              std::string("font '") + kBoldFile + "' is not installed; used " + kBoldUsed);
}

TEST(TextPaths, Errors) {
    const auto notText = tempDir() / "notes.otf";
    std::ofstream(notText) << "not a font";
    const std::string missing = "/no/such/Folder/Font.TTF";
    const auto folder = tempDir() / "folder.ttf";
    std::filesystem::create_directories(folder);
    const struct {
        std::string text, font;
        double height;
        std::string message;
    } cases[] = {
        {"", kBold, 10, "text is empty"},
        {"A", missing, 10, "no font in " + missing + " (a .ttf or .otf font file)"},
        {"A", notText.string(), 10, "no font in " + notText.string() + " (a .ttf or .otf font file)"},
        {"A", folder.string(), 10, "no font in " + folder.string() + " (a .ttf or .otf font file)"},
        {"A", "/Library/Fonts/Old.dfont", 10,
         "no font in /Library/Fonts/Old.dfont (a .ttf or .otf font file); .dfont suitcases are not supported"},
        {"A", kBold, std::nan(""), "'height' must be a finite number"},
        {"A", kBold, 1e9, "'height' is too large (at most 1000000)"},
        {std::string(kMaxTextBytes + 1, 'a'), kBold, 10, "text is too long (at most 65536 bytes)"},
    };
    for (const auto& c : cases) {
        const auto r = textPaths(c.text, c.font, c.height, 0, 1, "left");
        EXPECT_EQ(r.error, c.message) << c.font;
        EXPECT_TRUE(r.elements.empty());
    }
}

TEST(TextPaths, InvalidLineIsSkippedAndMissingCharactersFallBack) {
    // The first line is not UTF-8: only B is drawn, still on the second line.
    const auto r = textPaths("\xff\xfe\nB", kBold, 10, 0, 1, "left");
    ASSERT_EQ(r.error, "");
    const Extent e = extentOf(r.elements);
    EXPECT_NEAR(e.minY, -13.5, 1e-9);
    EXPECT_NEAR(e.maxY, -3.5, 1e-9);

    // Liberation Sans has no chess king; it comes from a font that has one,
    // at the lettering's scale, not as a missing-glyph box.
    const auto king = textPaths("\u2654", "Liberation Sans", 10, 0, 1, "left");
    const auto box = textPaths("\u0378", "Liberation Sans", 10, 0, 1, "left");  // unassigned
    ASSERT_EQ(king.error, "");
    EXPECT_EQ(king.font, "Liberation Sans (LiberationSans)");
    EXPECT_FALSE(king.elements.empty());
    EXPECT_FALSE(sameElements(king.elements, box.elements));
}

TEST(TextOutline, SpacesOnlyGiveNoOutlines) {
    EXPECT_TRUE(textPaths("   ", kBold, 10, 0, 1, "").elements.empty());
    const auto r = textOutline("   ", kBold, 10, 0, 1, "", 0, 0);
    EXPECT_EQ(r.error, "text produced no outlines (font missing glyphs?)");
    EXPECT_EQ(r.font, kBoldUsed);
    EXPECT_TRUE(r.region.empty());
    EXPECT_EQ(textOutline("", kBold, 10, 0, 1, "", 0, 0).error, "text is empty");
    EXPECT_EQ(textOutline("A", kBold, 10, 0, 1, "", std::nan(""), 0).error,
              "'at' must be finite numbers of at most 1000000");
}

TEST(TextOutline, LetterOHasAHoleAndIsCentred) {
    const auto r = textOutline("O", kBold, 10, 0, 1, "center", 5, 7);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.font, kBoldUsed);
    ASSERT_EQ(r.region.paths.size(), 2u);
    int outer = 0, holes = 0;
    for (const Loop2& loop : r.region.paths) {
        Region one;
        one.paths = {loop};
        (one.area() > 0 ? outer : holes)++;
    }
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(holes, 1);
    double x0, y0, x1, y1;
    r.region.bounds(x0, y0, x1, y1);
    EXPECT_NEAR((x0 + x1) / 2, 5, 1e-9);
    EXPECT_NEAR((y0 + y1) / 2, 7, 1e-9);
    // A round letter overshoots the cap height and the baseline a little.
    EXPECT_GT(y1 - y0, 10);
    EXPECT_LT(y1 - y0, 10.6);
}

TEST(TextOutline, NegativeTrackingMergesLetters) {
    EXPECT_EQ(textOutline("HH", kBold, 10, 0, 1, "", 0, 0).region.paths.size(), 2u);
    EXPECT_EQ(textOutline("HH", kBold, 10, -3, 1, "", 0, 0).region.paths.size(), 1u);
}

// Points the outline of a laid-out text flattens to, drawn as the outline is.
std::size_t outlinePoints(const std::vector<TextElement>& elements) {
    PathBuilder builder;
    for (const TextElement& e : elements) {
        switch (e.kind) {
            case 0: builder.moveTo(e.p0); break;
            case 1: builder.lineTo(e.p0); break;
            case 2: builder.quadTo(e.p0, e.p1); break;
            case 3: builder.cubicTo(e.p0, e.p1, e.p2); break;
            default: builder.close(), builder.pen = builder.start;
        }
    }
    builder.close();
    return builder.pointCount;
}

TEST(TextOutline, TextPastThePointBoundIsRefusedWhileLaidOut) {
    // Round letters at a large size flatten to many points each.
    const auto one = textPaths("O", kBold, 100, 0, 1, "");
    ASSERT_EQ(one.error, "");
    const std::size_t perLetter = outlinePoints(one.elements);
    ASSERT_GT(perLetter, 100u);
    const std::size_t over = PathBuilder::kMaxPoints / perLetter + 1;
    ASSERT_LT(over, kMaxTextBytes);
    const std::string text(over, 'O');

    EXPECT_EQ(textOutline(text, kBold, 100, 0, 1, "", 0, 0).error, "text makes more than 4000000 outline points");
    // The paths themselves have no such bound, and every repeat of a glyph
    // is the same path moved along.
    const auto paths = textPaths(text, kBold, 100, 0, 1, "");
    ASSERT_EQ(paths.error, "");
    ASSERT_EQ(paths.elements.size(), over * one.elements.size());
    const std::size_t n = one.elements.size();
    const double dx = paths.elements[n].p0.x - paths.elements[0].p0.x;
    EXPECT_GT(dx, 0);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(paths.elements[n + i].kind, paths.elements[i].kind);
        EXPECT_NEAR(paths.elements[n + i].p1.x - paths.elements[i].p1.x, (paths.elements[i].kind >= 2 && paths.elements[i].kind <= 3 ? dx : 0.0), 1e-9);
        EXPECT_NEAR(paths.elements[n + i].p0.y, paths.elements[i].p0.y, 1e-9);
    }
}

TEST(TextOutline, SameResultFromManyThreads) {
    const auto expected = textOutline("Maria", kBold, 8, 0, 1, "", 0, 0);
    ASSERT_EQ(expected.error, "");
    std::vector<TextOutlineResult> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            // Half the threads go through the file, which registers it again.
            results[i] = textOutline("Maria", i % 2 ? kBoldFile : kBold, 8, 0, 1, "", 0, 0);
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.font, kBoldUsed);
        EXPECT_EQ(r.region.paths, expected.region.paths);
    }
}

}  // namespace
}  // namespace gw
