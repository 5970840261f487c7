#include <cmath>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/pave/pave_trials.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/mesh_record.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Adds the box to whatever step is open and returns its id. It opens no step itself, so callers
// put it between begin and commit.
std::string addBox(Model& model, const Point3& lo, const Point3& hi) {
    auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
    return model.addObject(std::make_unique<MeshRecord>(toMeshRecord(Solid::box(BoundingBox(lo, hi)).mesh())),
                           std::move(attributes));
}

// A stand-in pave: adds a box as its stones and answers the measures given
// under "_answer", or fails with "_fail".
class PaveTrialsTest : public JewelryTest {
protected:
    ModelFamilies saved;
    // What the last pave received, so a test can see how paveTrial changed the arguments before
    // sending them.
    json lastArgs;

    void SetUp() override {
        saved = modelFamilies();
        ModelFamilies f = saved;
        f.jewelry = [this](Model& m, const std::string& name, const json& args, bool& handled) -> json {
            handled = name == "pave";
            if (!handled) return nullptr;
            lastArgs = args;
            m.begin("pave");
            addBox(m, Point3(0, 0, 5), Point3(1, 1, 6));
            // Thrown after the box is added but before the commit, so a failed trial also has a
            // half-made step to clear away.
            if (args.contains("_fail")) throw cmd::CommandError(args["_fail"].get<std::string>());
            json answer = args.value("_answer", json::object());
            answer["command"] = "pave";
            return m.commit(answer);
        };
        lendModelFamilies(std::move(f));
    }
    void TearDown() override { lendModelFamilies(saved); }

    std::size_t objects() { return model.command({{"command", "list"}})["objects"].size(); }
};

TEST_F(PaveTrialsTest, TrialIsUndoneAndTheRedoListKept) {
    model.begin("piece");
    const std::string piece = addBox(model, Point3(0, 0, 0), Point3(4, 4, 2));
    model.commit(json::object());
    model.begin("other");
    addBox(model, Point3(9, 9, 9), Point3(10, 10, 10));
    model.commit(json::object());
    // Leaves one entry in the redo list. The trials commit steps of their own, and this entry has
    // to survive them.
    ASSERT_TRUE(model.undo());
    ASSERT_EQ(model.redoStack.size(), 1u);
    const std::uint64_t redoStep = model.redoStack.back().step;
    const std::size_t undoSteps = model.undoStack.size();
    const std::size_t before = objects();

    PaveTrials trials;
    trials.model = &model;
    trials.pieceId = piece;
    // The middle of the 4 × 4 × 2 box, the fixed point about which a trial scales.
    trials.centre = Point3(2, 2, 1);
    const json answer = {{"ok", true},  {"size", 1.3}, {"gold_showing", 0.2},
                         {"by_size", {{"1.3", 14}, {"1.1", 5}}}, {"largest_bare_mm", 1.2},
                         {"size_jump", 0.5}, {"support", {{"not_held", 0}}}};
    for (const double scale : {1.0, 1.05}) {
        // No layout is given, which the record reports as "default".
        const json args = {{"command", "pave"}, {"id", piece}, {"face_points", {{4, 2, 1}}}, {"_answer", answer}};
        const json record = trials.paveTrial(args, scale);
        EXPECT_EQ(lastArgs["_trial"], true);
        // The face point is moved with the scaled piece: x = 4 is 2 from the centre, so at 1.05 it
        // goes to 2 + 2.1 = 4.1.
        if (scale != 1) EXPECT_NEAR(lastArgs["face_points"][0][0].get<double>(), 2 + 2 * 1.05, 1e-12);
        EXPECT_EQ(record["layout"], "default");
        // The stone count is the sum over by_size, 14 + 5.
        EXPECT_EQ(record["stones"], 19);
        EXPECT_EQ(record["size"], 1.3);
        EXPECT_EQ(record["held"], true);
        EXPECT_EQ(record["even"], true);  // 19 × 0.7 ≤ 14 whatever the size jump
        EXPECT_EQ(record["patchy"], true);
        // The scale is recorded only when the piece was really scaled.
        EXPECT_EQ(record.contains("scale"), scale != 1);
        EXPECT_EQ(model.undoStack.size(), undoSteps);
        EXPECT_EQ(objects(), before);
        ASSERT_EQ(model.redoStack.size(), 1u);
        EXPECT_EQ(model.redoStack.back().step, redoStep);
    }
    // The piece is back at its size.
    const json info = model.command({{"command", "info"}, {"ids", {piece}}});
    ASSERT_TRUE(info["ok"].get<bool>()) << info.dump();
    // A failed pave: the record carries its error, the model and redo list stay.
    const json failed = trials.paveTrial({{"command", "pave"}, {"_fail", "no room"}}, 1.03);
    EXPECT_EQ(failed["error"], "no room");
    EXPECT_FALSE(failed.contains("gold_showing"));
    EXPECT_EQ(model.undoStack.size(), undoSteps);
    ASSERT_EQ(model.redoStack.size(), 1u);
    EXPECT_EQ(model.redoStack.back().step, redoStep);
    // Redo brings back the step undone before the trials, not a trial.
    ASSERT_TRUE(model.redo());
    // The one object more is the "other" box. The second redo finds nothing, so no trial was left
    // behind as redoable.
    EXPECT_EQ(objects(), before + 1);
    EXPECT_FALSE(model.redo());
}

TEST_F(PaveTrialsTest, EmptyUndoListMarksZero) {
    ASSERT_TRUE(model.undoStack.empty());
    PaveTrials trials;
    trials.model = &model;
    // With no earlier step to return to, undoing must run until the list is empty, and the trial
    // must not stay in the redo list either.
    const json record = trials.paveTrial({{"command", "pave"}, {"layout", "grid"}, {"size", 1.1}}, 1.0);
    EXPECT_TRUE(model.undoStack.empty());
    EXPECT_TRUE(model.redoStack.empty());
    EXPECT_EQ(objects(), 0u);
    EXPECT_EQ(record["layout"], "grid");
    EXPECT_EQ(record["error"], "no measure");  // no gold showing in the answer
    // The answer has no size, so the one asked for in the arguments is recorded.
    EXPECT_EQ(record["size"], 1.1);
}

// trialScore returns the index of the best record, or -1 when there is none to choose: records
// that carry an error or are not held never qualify. Less gold showing is better.
TEST(PaveTrials, Score) {
    auto rec = [](double gold, double size, bool held, bool even, bool patchy, double bare = 0) {
        return json{{"gold_showing", gold}, {"size", size}, {"held", held}, {"even", even}, {"patchy", patchy},
                    {"largest_bare_mm", bare}};
    };
    EXPECT_EQ(PaveTrials::trialScore(json::array({rec(0.1, 1, false, true, false), json{{"error", "x"}}})), -1);
    EXPECT_EQ(PaveTrials::trialScore(json::array()), -1);
    // 0.20 vs 0.205: within 0.01, the larger size wins.
    EXPECT_EQ(PaveTrials::trialScore(json::array({rec(0.20, 1.1, true, true, false), rec(0.205, 1.3, true, true, false)})), 1);
    // Equal sizes: the bare patch smaller by more than 0.05 wins, else the earlier.
    EXPECT_EQ(PaveTrials::trialScore(json::array({rec(0.20, 1.3, true, true, false, 0.5), rec(0.205, 1.3, true, true, false, 0.44)})), 1);
    EXPECT_EQ(PaveTrials::trialScore(json::array({rec(0.20, 1.3, true, true, false, 0.5), rec(0.205, 1.3, true, true, false, 0.46)})), 0);
    // Patchy loses pass 0 to any record that is not, however golden.
    EXPECT_EQ(PaveTrials::trialScore(json::array({rec(0.05, 1.3, true, true, true), rec(0.6, 1.1, true, true, false)})), 1);
    // Only uneven ones: pass 2 takes them.
    EXPECT_EQ(PaveTrials::trialScore(json::array({rec(0.3, 1.3, true, false, true), rec(0.2, 1.1, true, false, true)})), 1);
}

TEST(PaveTrials, AutomaticSizeChoice) {
    using T = PaveTrials::Trial;
    EXPECT_EQ(PaveTrials::chooseTrial({}), -1);
    // Within 0.02 of the best coverage and few small stones: the largest size.
    EXPECT_EQ(PaveTrials::chooseTrial({T{1.1, true, {}, 0.80, 0.01}, T{1.3, true, {}, 0.79, 0.02}, T{1.5, true, {}, 0.70, 0}}), 1);
    // Too many small stones in the first band: the second band.
    EXPECT_EQ(PaveTrials::chooseTrial({T{1.1, true, {}, 0.80, 0.05}, T{1.3, true, {}, 0.77, 0.07}}), 1);
    // Neither: the highest coverage, the first on a tie.
    EXPECT_EQ(PaveTrials::chooseTrial({T{1.1, true, {}, 0.80, 0.2}, T{1.3, true, {}, 0.80, 0.2}}), 0);
}

TEST_F(PaveTrialsTest, FitSize) {
    EXPECT_EQ(PaveTrials::fitScales(json::array({0.96, 1.04})).size(), 8u);
    // A list without two factors is not an error; it simply gives no scales to try.
    EXPECT_TRUE(PaveTrials::fitScales(json::array({0.96})).empty());
    // One range starts below 0.7, one runs backwards and one ends above 1.3. All three get the
    // same message.
    for (const json& bad : {json::array({0.5, 1.2}), json::array({1.1, 1.0}), json::array({0.9, 1.4})}) {
        try {
            PaveTrials::fitScales(bad);
            // Unlike FAIL, this does not leave the test, so the remaining ranges are still tried.
            ADD_FAILURE() << bad.dump();
        } catch (const cmd::CommandError& e) {
            EXPECT_STREQ(e.what(), "'fit_size' takes [smallest, biggest] factors between 0.7 and 1.3, e.g. [0.96, 1.04]");
        }
    }
    model.begin("piece");
    const std::string piece = addBox(model, Point3(0, 0, 0), Point3(4, 4, 2));
    model.commit(json::object());
    PaveTrials trials;
    trials.model = &model;
    trials.pieceId = piece;
    const json answer = {{"ok", true}, {"size", 1.3}, {"gold_showing", 0.3}, {"by_size", {{"1.3", 10}}},
                         {"support", {{"not_held", 0}}}};
    // The record of the unscaled trial, made by hand to agree with the answer above. fitScale does
    // not run that trial again but puts the record first in the list.
    const json chosen = {{"layout", "default"}, {"size", 1.3}, {"gold_showing", 0.3}, {"held", true},
                         {"even", true}, {"patchy", false}, {"stones", 10}, {"largest_bare_mm", 0}};
    json tried;
    const double factor = trials.fitScale({{"command", "pave"}, {"_answer", answer}}, chosen, json::array({0.96, 1.04}), tried);
    // The chosen record plus the eight scales from fitScales.
    ASSERT_EQ(tried.size(), 9u);
    EXPECT_EQ(tried[0]["scale"], 1.0);
    EXPECT_EQ(tried[1]["scale"], 0.96);
    EXPECT_EQ(tried[8]["scale"], 1.04);
    EXPECT_EQ(factor, 1.0);  // every version alike: the unscaled one stays
    // Only the step that made the piece is left after eight scaled trials.
    EXPECT_EQ(model.undoStack.size(), 1u);
}

}  // namespace
}  // namespace gw::testing
