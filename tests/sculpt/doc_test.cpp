/*
 * Exercises Document on its own, without the command layer: name lookup, the active index, the
 * revision counter, copy on write and the undo history. Objects are held through shared pointers,
 * and a snapshot taken by checkpoint shares them with the live document until object_mut clones
 * the one about to change. So checkpoint has to come before the edit it labels. The budget tests
 * rest on the same sharing: history weighs only the objects the document no longer holds, each
 * counted once however many steps share it.
 */
#include "sculpt/doc.h"

#include "tests/sculpt/fixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace sculpt_test;
using vorlik_sculpt::doc::Document;

/// A mesh of exactly the given undo weight (28 per vertex, 12 per triangle).
Mesh weighing(std::uint32_t vertices, std::uint32_t triangles) {
    // Position and normal take 12 bytes each and the mask 4, which makes 28 per vertex; three
    // 32-bit indices make the 12. weighing(45, 20) is 1260 + 240 = 1500. The triangles all repeat
    // vertex 0, so the mesh is good for weighing but has no usable shape.
    Mesh m;
    m.positions.assign(vertices, Vec3{});
    m.normals.assign(vertices, Vec3{0, 0, 1});
    m.mask.assign(vertices, 0.0f);
    m.triangles.assign(triangles, Triangle{0, 0, 0});
    return m;
}

// Every add makes its object active, so the last name given is the active one afterwards.
Document with(std::initializer_list<const char*> names) {
    Document d;
    for (const char* n : names) d.add(n, box());
    return d;
}

std::vector<std::string> labels(const std::vector<vorlik_sculpt::doc::Snapshot>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.label);
    return out;
}

TEST(SculptDocument, FreshDocument) {
    const Document d;
    EXPECT_EQ(d.revision, 1u);
    // 2 to the power of 31, that is 2 GiB in the bytes the budget tests count.
    EXPECT_EQ(d.undo_budget, 2147483648ull);
    EXPECT_FALSE(d.active);
    EXPECT_FALSE(d.path);
}

TEST(SculptDocument, FindByNameThenByPlainIndex) {
    const Document d = with({"ring", "stone", "band"});
    // A plus sign and leading zeros are accepted, while spaces, a minus sign and a decimal point
    // are not. 18446744073709551616 is 2 to the power of 64: an index that wrapped around would
    // become 0 and wrongly find "ring".
    const std::pair<const char*, std::optional<std::size_t>> cases[] = {
        {"stone", 1}, {"1", 1},   {"+1", 1},        {"01", 1},
        {"2", 2},     {"3", {}},  {"", {}},         {"-1", {}},
        {"+", {}},    {" 1", {}}, {"1 ", {}},       {"1.0", {}},
        {"Stone", {}}, {"18446744073709551616", {}}, {"00000000000000000000000000002", 2},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(d.find(text), want);
    }
    // A name wins over an index.
    const Document named = with({"1", "x"});
    // Read as an index, "1" would give "x"; the result 0 shows the name was tried first. "0"
    // matches no name and falls back to the index.
    EXPECT_EQ(named.find("1"), 0u);
    EXPECT_EQ(named.find("0"), 0u);
}

TEST(SculptDocument, UniqueNamesCountOnAndAvoidIndexTexts) {
    Document d = with({"piece", "piece 2"});
    EXPECT_EQ(d.unique_name("piece"), "piece 3");
    EXPECT_EQ(d.unique_name("ring"), "ring");
    d.add("x", box());
    EXPECT_EQ(d.unique_name("1"), "1 2");  // "1" reads as object 1
    // add applies the same rule as unique_name, so the caller must not assume the object got the
    // name it asked for.
    d.add("1", box());
    EXPECT_EQ(d.objects.back()->name, "1 2");
    EXPECT_EQ(d.active, 3u);
}

TEST(SculptDocument, AddMakesADefaultObjectActiveAndCountsARevision) {
    Document d;
    const std::size_t i = d.add("ring", box());
    EXPECT_EQ(i, 0u);
    EXPECT_EQ(d.active, 0u);
    EXPECT_EQ(d.revision, 2u);
    const auto& o = *d.objects[0];
    EXPECT_FALSE(o.voxel);
    EXPECT_EQ(o.colour, (Vec3{0.74f, 0.70f, 0.66f}));
    EXPECT_TRUE(o.visible);
}

TEST(SculptDocument, RemovingMovesTheActiveObject) {
    struct Case {
        std::optional<std::size_t> active;
        std::size_t removed;
        std::optional<std::size_t> after;
    };
    // "after" is an index into the two objects that remain. In the last case the active middle
    // object goes, and index 1 is then the former "c".
    const Case cases[] = {
        {0, 0, 1},     // the active one goes: the last remaining one takes over
        {2, 0, 1},     // above the removed one: moves down
        {0, 2, 0},     // below: stays
        {{}, 1, {}},   // none stays none
        {1, 1, 1},
    };
    for (const Case& c : cases) {
        Document d = with({"a", "b", "c"});
        d.active = c.active;
        const std::uint64_t rev = d.revision;
        d.remove(c.removed);
        EXPECT_EQ(d.active, c.after);
        EXPECT_EQ(d.objects.size(), 2u);
        EXPECT_EQ(d.revision, rev + 1);
    }
    Document one = with({"a"});
    one.remove(0);
    EXPECT_FALSE(one.active);
}

TEST(SculptDocument, ObjectMutCopiesOnlyWhenShared) {
    Document d = with({"a"});
    // This extra owner forces the clone, and it keeps the old object alive, so the clone cannot
    // land on the same address.
    const auto original = d.objects[0];
    const std::uint64_t rev = d.revision;
    // Held by the test as well: copied.
    auto& copy = d.object_mut(0);
    EXPECT_NE(&copy, original.get());
    EXPECT_EQ(copy.mesh.topology_cache, original->mesh.topology_cache);
    EXPECT_EQ(d.revision, rev + 1);
    // Now the document alone holds it: no copy, still a revision.
    auto& again = d.object_mut(0);
    EXPECT_EQ(&again, &copy);
    EXPECT_EQ(d.revision, rev + 2);
}

TEST(SculptDocument, UndoAndRedoMoveStepsWithTheirLabels) {
    Document d = with({"a"});
    // The snapshot holds the state before the labelled change. Undoing "place" therefore gives
    // back the object with x at -5, and undoing "scale_to" gives x at 0.
    d.checkpoint("scale_to");
    d.object_mut(0).mesh.positions[0] = {-5, 0, 0};
    d.checkpoint("place");
    d.remove(0);
    const std::uint64_t rev = d.revision;

    EXPECT_EQ(d.undo(), "place");
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(d.objects[0]->mesh.positions[0], (Vec3{-5, 0, 0}));
    EXPECT_EQ(d.active, 0u);
    EXPECT_EQ(d.undo(), "scale_to");
    EXPECT_EQ(d.objects[0]->mesh.positions[0], (Vec3{0, 0, 0}));
    EXPECT_EQ(d.revision, rev + 2);
    // With no step left, undo returns nothing and the revision stays as it was.
    EXPECT_FALSE(d.undo());
    EXPECT_EQ(d.revision, rev + 2);

    EXPECT_EQ(d.redo(), "scale_to");
    EXPECT_EQ(d.objects[0]->mesh.positions[0], (Vec3{-5, 0, 0}));
    EXPECT_EQ(d.redo(), "place");
    EXPECT_TRUE(d.objects.empty());
    EXPECT_FALSE(d.active);
    EXPECT_FALSE(d.redo());
    EXPECT_EQ(labels(d.undo_stack), (std::vector<std::string>{"scale_to", "place"}));
}

TEST(SculptDocument, CheckpointAfterUndoEmptiesRedo) {
    Document d = with({"a"});
    d.checkpoint("one");
    // Undo leaves "one" on the redo stack. The next checkpoint starts a new line of history, so
    // that step can no longer be reapplied.
    d.undo();
    ASSERT_EQ(d.redo_stack.size(), 1u);
    d.checkpoint("two");
    EXPECT_TRUE(d.redo_stack.empty());
    EXPECT_FALSE(d.redo());
}

TEST(SculptDocument, RestoreCheckpointRollsBackWithoutARedoStep) {
    Document d = with({"a", "b"});
    const std::uint64_t rev = d.revision;
    d.restore_checkpoint();  // nothing to restore: not even a revision
    EXPECT_EQ(d.revision, rev);

    d.checkpoint("delete");
    EXPECT_EQ(d.revision, rev);  // a checkpoint is no change
    d.remove(0);
    d.restore_checkpoint();
    EXPECT_EQ(d.objects.size(), 2u);
    EXPECT_EQ(d.objects[0]->name, "a");
    // Removing "a" had moved the active index from 1 to 0; the snapshot brings the 1 back along
    // with the objects.
    EXPECT_EQ(d.active, 1u);
    EXPECT_TRUE(d.undo_stack.empty());
    EXPECT_TRUE(d.redo_stack.empty());
    // One revision for the remove and one for the restore.
    EXPECT_EQ(d.revision, rev + 2);
}

TEST(SculptDocument, UndoKeepsTheRememberedPath) {
    Document d = with({"a"});
    d.checkpoint("rename");
    d.object_mut(0).name = "b";
    // Set after the checkpoint, so the snapshot was taken without it; undo must not put that older
    // state back.
    d.path = "/tmp/piece.vsculpt";
    d.undo();
    EXPECT_EQ(d.objects[0]->name, "a");
    EXPECT_EQ(d.path, std::filesystem::path("/tmp/piece.vsculpt"));
}

TEST(SculptDocument, BudgetDropsTheOldestStepsUntilTheRestFits) {
    // Scaled down: a budget of 2000 bytes, replaced objects of 1500 and 1000.
    Document d;
    d.undo_budget = 2000;
    d.add("piece", weighing(45, 20));  // 1500 bytes
    d.checkpoint("one");
    d.object_mut(0).mesh = weighing(25, 25);  // 1000 bytes; step one alone holds 1500
    d.checkpoint("two");
    EXPECT_EQ(d.undo_stack.size(), 2u);
    d.object_mut(0).mesh = weighing(1, 1);  // step two alone holds 1000
    d.checkpoint("three");  // 2500 > 2000: "one" goes, 1000 fits
    EXPECT_EQ(labels(d.undo_stack), (std::vector<std::string>{"two", "three"}));

    // At 2500 everything fits.
    Document roomy;
    // The limit is inclusive: 1500 + 1000 is exactly 2500, and nothing is dropped.
    roomy.undo_budget = 2500;
    roomy.add("piece", weighing(45, 20));
    roomy.checkpoint("one");
    roomy.object_mut(0).mesh = weighing(25, 25);
    roomy.checkpoint("two");
    roomy.object_mut(0).mesh = weighing(1, 1);
    roomy.checkpoint("three");
    EXPECT_EQ(labels(roomy.undo_stack), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(SculptDocument, ASharedOldObjectWeighsOnceAndTheNewestStepStays) {
    Document d;
    d.undo_budget = 2000;
    d.add("piece", weighing(45, 20));  // 1500 bytes, held by both steps below
    d.checkpoint("one");
    d.checkpoint("two");
    d.object_mut(0).mesh = weighing(1, 1);
    d.checkpoint("three");  // 1500 once, not 3000
    EXPECT_EQ(labels(d.undo_stack), (std::vector<std::string>{"one", "two", "three"}));

    // Nothing fits a budget of 0, yet the newest step is never dropped.
    d.undo_budget = 0;
    d.object_mut(0).mesh = weighing(2, 2);
    d.checkpoint("four");
    // Dropping "one" gains nothing while "two" still holds the same 1500 bytes. Once both are
    // gone, the 40 bytes held by "three" are still over 0, so it goes too.
    EXPECT_EQ(labels(d.undo_stack), (std::vector<std::string>{"four"}));
}

TEST(SculptDocument, ObjectsStillInTheDocumentWeighNothing) {
    Document d;
    d.undo_budget = 0;
    d.add("a", weighing(100, 100));
    d.add("b", weighing(100, 100));
    for (const char* label : {"one", "two", "three"}) d.checkpoint(label);
    EXPECT_EQ(d.undo_stack.size(), 3u);
    // Copy on write leaves the snapshot's version weighing; the document's
    // copy does not count.
    d.undo_budget = 28 * 100 + 12 * 100;
    // The three older snapshots share the replaced "b", which weighs 4000 once and just fits.
    d.object_mut(1).mesh.positions[0] = {1, 1, 1};
    d.checkpoint("four");
    EXPECT_EQ(d.undo_stack.size(), 4u);
    // One byte short, 4000 no longer fits 3999. All three holders of the old "b" must go before
    // its weight does; "four" shares its objects with the document and stays.
    d.undo_budget -= 1;
    d.checkpoint("five");
    EXPECT_EQ(labels(d.undo_stack), (std::vector<std::string>{"four", "five"}));
}

}  // namespace
