// The agent guide: cutting at headings, the core, the contents and lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/vorlik/guide.h"

namespace {

namespace guide = vorlik::guide;
using Topics = std::vector<std::string>;

// Finds a section by its exact title, the first one if a title came twice. The function returns a
// value, so it can't use a fatal ASSERT: a missing title is recorded as a failure and 0 is
// returned, and the caller goes on with the first section.
std::size_t index_of(const guide::Cut& cut, const std::string& title) {
    for (std::size_t i = 0; i < cut.sections.size(); ++i)
        if (cut.sections[i].title == title) return i;
    ADD_FAILURE() << "no section " << title;
    return 0;
}

// The section together with the deeper sections below it, looked up by title so that the tests
// don't depend on its position.
std::string whole_of(const guide::Cut& cut, const std::string& title) {
    return guide::whole(cut.sections, index_of(cut, title));
}

// Counts overlapping hits, because the search goes on one character after the last hit: "aa" is
// found twice in "aaa". The tests use it to tell text that comes once from text that is repeated.
// The piece must not be empty, since an empty one matches at every position.
std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(GuideCut, HeadingsOutsideFencesStartSections) {
    // One input holds the edge cases together. CRLF becomes LF, and the title loses its trailing
    // blanks while the text keeps them. The indented fence closes the first one, so "## fenced"
    // stays in A's text. One hash, four hashes, a missing blank after the hashes and an indented
    // heading start no section. The last line has no newline and gets one.
    const guide::Cut cut = guide::cut(
        "# Title\r\nIntro\n## A  \nbody\n```\n## fenced\n  ```\n#### deep\n### B\n# one hash\n##no blank\n## C\n"
        "  ## indented");
    EXPECT_EQ(cut.preamble, "# Title\nIntro\n");
    ASSERT_EQ(cut.sections.size(), 3u);
    EXPECT_EQ(cut.sections[0].title, "A");
    EXPECT_EQ(cut.sections[0].level, 2);
    EXPECT_EQ(cut.sections[0].text, "## A  \nbody\n```\n## fenced\n  ```\n#### deep\n");
    EXPECT_EQ(cut.sections[1].title, "B");
    EXPECT_EQ(cut.sections[1].level, 3);
    EXPECT_EQ(cut.sections[1].text, "### B\n# one hash\n##no blank\n");
    EXPECT_EQ(cut.sections[2].text, "## C\n  ## indented\n");
    // A is level 2 and B level 3, so the whole of A runs on through B and stops at C, the next
    // heading of level 2. B has nothing deeper below it, so its whole is its own text.
    EXPECT_EQ(guide::whole(cut.sections, 0), cut.sections[0].text + cut.sections[1].text);
    EXPECT_EQ(guide::whole(cut.sections, 1), cut.sections[1].text);
}

// The guide's own sections: titles and levels the core and lookups rely on.
TEST(Guide, HasItsThirtyOneSections) {
    // Levels and titles in the order of the guide. A heading that is added, renamed, moved or
    // given another level in the guide needs the same change here.
    const std::vector<std::pair<int, std::string>> expected = {
        {2, "Tools"},
        {2, "The loop"},
        {2, "Working from a reference picture"},
        {3, "1. Read the pictures before modelling"},
        {3, "2. Choose the setting by what the stones form"},
        {3, "3. Build open frames as separate parts"},
        {3, "Flat pieces traced from a picture (plates, break-apart hearts, nameplates)"},
        {3, "Solid pieces drawn in views (signets, plates, bars)"},
        {3, "4. Compare as you go, not only at the end"},
        {3, "5. Before you call it done"},
        {2, "Lettering and name pieces"},
        {2, "Coordinates and conventions"},
        {3, "Production rules (validation)"},
        {3, "Rings"},
        {3, "Cuts"},
        {2, "Typical sizes (good defaults)"},
        {2, "Stacked layers: how jewellers build them"},
        {2, "Setting stones: plan, look at the map, then set"},
        {3, "Gold showing: judge a field by what shows from the front"},
        {2, "How pav\u00e9 is laid out"},
        {2, "Recipes that work"},
        {2, "Reading problems"},
        {2, "Direct modelling (editable models)"},
        {3, "Woven and interlaced pieces"},
        {3, "Stones on a bail"},
        {3, "Clusters, finishes and finding things"},
        {3, "Sculpted figures are not supported"},
        {3, "The designer's open document"},
        {3, "Worked example"},
        {2, "Studying existing pieces"},
        {2, "Older files and tool names"},
    };
    const guide::Cut cut = guide::sections();
    // Fatal, because the loop below indexes the sections by the length of the expected list.
    ASSERT_EQ(cut.sections.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(cut.sections[i].level, expected[i].first) << i;
        EXPECT_EQ(cut.sections[i].title, expected[i].second) << i;
    }
    EXPECT_TRUE(cut.preamble.starts_with("# Designing jewelry with Vorlik (guide for AI agents)\n"));
}

TEST(Guide, LookupCases) {
    const guide::Cut cut = guide::sections();
    const std::string contents = guide::contents();
    struct Case {
        Topics topics;
        std::string expected;
    };
    // "ring" also hits inside "Lettering", so it brings two parts, in guide order. Rings lies
    // below Coordinates, so naming both gives the parent alone. Topics match without regard to
    // case, the accented letter included, and to blanks around them. A miss quotes the topics as
    // they were given, with escapes as in JSON, and adds the contents.
    const std::vector<Case> cases = {
        {{"rings"}, whole_of(cut, "Rings") + "\n"},
        {{"ring"}, whole_of(cut, "Lettering and name pieces") + "\n" + whole_of(cut, "Rings") + "\n"},
        {{"rings", "coordinates"}, whole_of(cut, "Coordinates and conventions") + "\n"},
        {{" Coordinates ", "RINGS"}, whole_of(cut, "Coordinates and conventions") + "\n"},
        {{"pav\u00e9"}, whole_of(cut, "How pav\u00e9 is laid out") + "\n"},
        {{"PAV\u00c9"}, whole_of(cut, "How pav\u00e9 is laid out") + "\n"},
        {{"xyz"}, "Nothing in the guide matches [\"xyz\"].\n\n" + contents},
        {{}, "Nothing in the guide matches [].\n\n" + contents},
        {{"  ", ""}, "Nothing in the guide matches [\"  \", \"\"].\n\n" + contents},
        {{"q\"b\\c\n\x01"}, "Nothing in the guide matches [\"q\\\"b\\\\c\\n\\u0001\"].\n\n" + contents},
    };
    for (const Case& c : cases) EXPECT_EQ(guide::lookup(c.topics), c.expected) << testing::PrintToString(c.topics);
}

TEST(Guide, TitleHitsInsideAHitParentAreNotRepeated) {
    const guide::Cut cut = guide::sections();
    // "the" is in the title "Setting stones: plan, look at the map, then set" and also in that of
    // its subsection "Gold showing". The subsection comes with its parent, so its text must be
    // counted once and not a second time as a hit of its own.
    const std::string got = guide::lookup({"the"});
    const std::string setting = whole_of(cut, "Setting stones: plan, look at the map, then set");
    const std::string gold = cut.sections[index_of(cut, "Gold showing: judge a field by what shows from the front")].text;
    EXPECT_EQ(count_of(got, whole_of(cut, "The loop")), 1u);
    EXPECT_EQ(count_of(got, setting), 1u);
    EXPECT_EQ(count_of(got, gold), 1u);
    EXPECT_TRUE(got.starts_with(whole_of(cut, "The loop") + "\n"));
}

// Word scoring on a guide of its own: short words drop out, words count
// inside longer ones, the best two win and ties keep guide order.
TEST(GuideLookup, WordsScoreOwnTextWhenNoTitleMatches) {
    const guide::Cut cut = guide::cut(
        "# G\n## Alpha\nset set set\n### Beta\nsetting stones\n## Gamma\nstones stones\n## Delta\nhow how stones\n");
    // A section's own text without the deeper ones, and the newline that lookup puts after each
    // part.
    const auto own = [&](std::size_t i) { return cut.sections[i].text + "\n"; };
    // how, set and stones count (do and I are too short): Alpha 3, Beta 2,
    // Gamma 2, Delta 3; the two best are Alpha, which brings Beta, and Delta.
    EXPECT_EQ(guide::lookup(cut, {"how do I set stones"}), guide::whole(cut.sections, 0) + "\n" + own(3));
    // Gamma 2, then Beta before Delta at 1 each; Beta's parent is no hit.
    EXPECT_EQ(guide::lookup(cut, {"stones"}), own(1) + own(2));
    // Only Beta's text holds this word. A hit brings what lies below it but not its parent, so
    // Alpha stays out.
    EXPECT_EQ(guide::lookup(cut, {"setting"}), own(1));
    // Both words are too short to count, so nothing is left to score and the answer is the one for
    // a miss.
    EXPECT_EQ(guide::lookup(cut, {"do I"}).rfind("Nothing in the guide matches [\"do I\"].\n\n", 0), 0u);
    // Here the titles match. Alpha already brings Beta, so the second topic adds nothing.
    EXPECT_EQ(guide::lookup(cut, {"alpha", "beta"}), guide::whole(cut.sections, 0) + "\n");

    // A level 3 section with no parent before it stands alone and ends at the next level 2
    // heading.
    const guide::Cut lone = guide::cut("### Lone\nx\n## After\ny\n");
    EXPECT_EQ(guide::lookup(lone, {"lone"}), "### Lone\nx\n\n");
}

TEST(GuideContents, ListsTheOtherPartsWithTheirSize) {
    const std::string body(2600, 'x');
    // Tools and "The loop things" are both missing from the expected list, so a longer title that
    // starts like a core one is left out too. Big has 2608 bytes of its own and shows as 3 KB;
    // Small has 12 bytes and shows as 1 KB, not 0.
    const guide::Cut cut = guide::cut("# G\n## Tools\nt\n## The loop things\nl\n## Big\n" + body + "\n### Small\ns\n");
    EXPECT_EQ(guide::contents(cut),
              "The guide's other parts (look one up with vorlik_guide, topics [\"<title or words>\"]):\n"
              "- Big (3 KB)\n"
              "  - Small (1 KB)\n");
}

TEST(GuideCore, IsPreambleCoreSectionsContentsAndClosingParagraph) {
    const guide::Cut cut = guide::sections();
    const std::string expected =
        cut.preamble + whole_of(cut, "Tools") + whole_of(cut, "The loop") + "\n" + guide::contents() +
        "Before a kind of work you have not read about here (a picture to recreate, lettering, pav\u00e9, a ring, a "
        "bail, direct modelling commands), look up its part: the rules there (prongs, setting, sizes) are the "
        "owner's and are checked.\n";
    EXPECT_EQ(guide::core(), expected);
    // The core holds these two parts in full, so its list of other parts must not offer them
    // again. The bracket in the search text ties the check to the exact title.
    EXPECT_EQ(guide::contents().find("- Tools ("), std::string::npos);
    EXPECT_EQ(guide::contents().find("- The loop ("), std::string::npos);
}

}  // namespace
