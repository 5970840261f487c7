// Sculpt calls that ask for unbounded work are refused before they start,
// name the parameter to change, leave the model as it was, and the next
// call on the same object still works.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/model.h"
#include "engine/sculpt.h"

namespace {

using nlohmann::json;

// The request is taken by value, so adding the command leaves the caller's JSON as it was.
json sculpt(vorlik_engine::Model& m, json request) {
    request["command"] = "sculpt";
    return m.command(request);
}

// A closed sphere object of the model, made by the sculpt engine itself.
std::string addSphere(vorlik_engine::Model& m, float radius, float voxel) {
    const json r = sculpt(m, json{{"ops", {{{"command", "primitive"}, {"shape", "sphere"}, {"radius", radius},
                                            {"voxel", voxel}}}}});
    EXPECT_EQ(r["ok"], true) << r;
    // Falls back to an empty id where r["id"] could throw, so a failed build shows up as the
    // failed expectation above.
    return r.value("id", std::string());
}

// One op that must be turned down. The text in what only labels failures, so a broken case can be
// found in the output.
struct Refusal {
    std::string what;
    json op;
    std::string error;  // the message after "op 1 (<command>): "; one "*" stands for any text
};

// The whole text against a pattern in which each "*" stands for any text.
bool matches(const std::string& text, const std::string& pattern) {
    // at is where the unmatched text begins, from where the next piece of the pattern begins.
    std::size_t at = 0, from = 0;
    bool first = true;
    while (true) {
        const std::size_t star = pattern.find('*', from);
        const std::string piece = pattern.substr(from, star == std::string::npos ? std::string::npos : star - from);
        if (star == std::string::npos) {
            // No "*" in the pattern at all, so the texts must be equal.
            if (first) return text == piece;
            // The last piece has to end the text without reusing characters already matched:
            // "ab*b" must not match "ab", where at is 2 and one more character is needed. A
            // pattern ending in "*" leaves an empty piece, which fits any ending.
            return text.size() >= at + piece.size() && text.compare(text.size() - piece.size(), piece.size(), piece) == 0;
        }
        if (first) {
            if (text.compare(0, piece.size(), piece) != 0) return false;
            at = piece.size();
        } else {
            // Taking the earliest place leaves the most text for the later pieces, so there is no
            // need to go back and try another.
            const std::size_t found = text.find(piece, at);
            if (found == std::string::npos) return false;
            at = found + piece.size();
        }
        first = false;
        from = star + 1;
    }
}

// Runs each op on the object and expects its refusal; then a plain smooth
// of the same object must still work and change the model.
void expectRefusals(vorlik_engine::Model& m, const std::string& id, const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        // Read anew for each case, since the smooth at the end of the previous one has moved it
        // on.
        const auto revision = m.revision();
        const json r = sculpt(m, json{{"id", id}, {"ops", json::array({c.op})}});
        const std::string command = c.op.value("command", std::string("?"));
        // The default is the wrong answer on purpose: a reply without "ok" fails the check.
        EXPECT_EQ(r.value("ok", true), false) << c.what;
        EXPECT_EQ(r.value("command", std::string()), "sculpt") << c.what;
        EXPECT_TRUE(matches(r.value("error", std::string()), "op 1 (" + command + "): " + c.error))
            << c.what << ": " << r;
        EXPECT_EQ(m.revision(), revision) << c.what;
        // Proves that the refusal left the object usable. The smoothing is written to the model,
        // so later cases meet a slightly smoother object than the one passed in.
        const json next = sculpt(m, json{{"id", id}, {"ops", {{{"command", "smooth"}, {"iterations", 1}}}}});
        EXPECT_EQ(next["ok"], true) << c.what << ": " << next;
        EXPECT_EQ(next["closed"], true) << c.what;
        EXPECT_GT(m.revision(), revision) << c.what;
    }
}

TEST(SculptBounds, StrokesThatWouldNeverEndAreRefused) {
    vorlik_engine::Model m;
    const std::string id = addSphere(m, 5, 0.25f);
    const std::string tooMany =
        "the stroke would need more than 1000000 dabs: give 'points' along a shorter path, or a larger 'spacing' or "
        "'radius'";
    // Dabs are counted over the whole stroke. At the finest step of 0.0001 mm, 3000 mm would need
    // 30 million. The two 60 mm paths need about 600000 each, which is allowed alone but comes to
    // 1.2 million together. The last case fails earlier: 1e39 does not fit in a float.
    const std::vector<Refusal> cases = {
        {"one mistyped point 10 km away",
         {{"command", "stroke"}, {"points", {{5, 0, 0}, {10000000, 0, 0}}}, {"radius", 1}}, tooMany},
        {"a path of 3 m at the finest spacing",
         {{"command", "stroke"}, {"points", {{5, 0, 0}, {5, 0, 3000}}}, {"radius", 0.001}, {"spacing", 0.02}},
         tooMany},
        {"many short paths adding up",
         {{"command", "stroke"},
          {"points", json::array({json::array({{5, 0, 0}, {5, 0, 60}}), json::array({{5, 0, 0}, {5, 0, 60}})})},
          {"radius", 0.001},
          {"spacing", 0.02}},
         tooMany},
        {"a coordinate past single precision",
         {{"command", "stroke"}, {"brush", "grab"}, {"points", {{5, 0, 0}, {1e39, 0, 0}}}},
         "'points' holds a number too large for a point: give millimetres"},
    };
    expectRefusals(m, id, cases);

    // Bounded strokes still run, and a long one counts its dabs in double
    // precision: in single precision the walk drifts by whole percent.
    struct Walk {
        json op;
        double dabs;
    };
    // The first dab sits at the start and one follows per full step. For 90 mm that is 1 + 900000,
    // just under the limit; the step is 0.0001, as radius times spacing, 0.00002, falls below the
    // least step. For 1 mm at 0.15 it is 1 + 6 = 7. The grab brush instead gives one dab per
    // stretch between points, so three points make 2.
    const Walk walks[] = {
        {{{"command", "stroke"}, {"points", {{5, 0, 0}, {5, 0, 90}}}, {"radius", 0.001}, {"spacing", 0.02}},
         1.0 + std::floor(90.0 / double(0.0001f))},
        {{{"command", "stroke"}, {"points", {{5, 0, 0}, {5, 0, 1}}}, {"radius", 1}, {"spacing", 0.15}}, 7.0},
        {{{"command", "stroke"}, {"brush", "grab"}, {"points", {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}}}}, 2.0},
    };
    for (const Walk& w : walks) {
        const json r = sculpt(m, json{{"id", id}, {"ops", json::array({w.op})}});
        ASSERT_EQ(r["ok"], true) << r;
        // One dab of slack for rounding at the end of the path, far tighter than the drift of
        // whole percents this guards against.
        EXPECT_NEAR(r["results"][0]["dabs"].get<double>(), w.dabs, 1.0) << w.op;
    }
}

TEST(SculptBounds, VolumeWorkPastItsBoundIsRefused) {
    vorlik_engine::Model m;
    const std::string id = addSphere(m, 5, 0.25f);
    json manyParts = json::array();
    // Separate small spheres on a 10 x 10 x 10 grid, 10 mm apart: the digits of i give x, y and z,
    // so 345 sits at (50, 40, 30).
    for (int i = 0; i < 1000; ++i)
        manyParts.push_back({{"shape", "sphere"}, {"radius", 0.6}, {"center", {i % 10 * 10, i / 10 % 10 * 10, i / 100 * 10}}});
    // Blocks are 8 voxels wide. The 2000 mm box at 0.7 needs about 357 per axis, some 45 million
    // in all. The spheres span 91.2 mm, or 114 blocks of 0.8 mm per axis; that is under 1.5
    // million and passes the first limit, so it is the number of parts that gets them refused. The
    // "*" covers figures the request does not set, such as the object's own voxel.
    const std::vector<Refusal> cases = {
        {"blockout over a box of too many blocks",
         {{"command", "blockout"},
          {"parts", {{{"shape", "box"}, {"size", {2000, 2000, 2000}}}}},
          {"voxel", 0.7}},
         "the shapes span more than 4000000 blocks of 8 voxels: give a larger 'voxel'"},
        {"blockout of many parts at a fine voxel",
         {{"command", "blockout"}, {"parts", manyParts}, {"voxel", 0.1}},
         "the shapes' 1000 parts over * blocks of 8 voxels are too much work: give fewer 'parts' or a larger 'voxel'"},
        {"thicken by a kilometre",
         {{"command", "thicken"}, {"amount", 1000000}},
         "a band of 1e+06 mm at a voxel of * mm is too much work for this object: give a smaller 'amount' or a "
         "larger 'voxel'"},
        {"thicken by an endless amount",
         {{"command", "thicken"}, {"amount", 1e39}},
         "a band of inf mm at a voxel of * mm is too much work for this object: give a smaller 'amount' or a "
         "larger 'voxel'"},
        {"hollow with a wall of a metre",
         {{"command", "hollow"}, {"thickness", 1000}},
         "a band of 1000.* mm at a voxel of * mm is too much work for this object: give a smaller 'thickness' or "
         "a larger 'voxel'"},
    };
    expectRefusals(m, id, cases);

    // Within the bounds the same commands build.
    for (const json& op : {json{{"command", "thicken"}, {"amount", 0.5}, {"voxel", 0.3}},
                           json{{"command", "hollow"}, {"thickness", 1}, {"voxel", 0.3}}}) {
        const json r = sculpt(m, json{{"id", id}, {"ops", json::array({op})}});
        EXPECT_EQ(r["ok"], true) << r;
        EXPECT_EQ(r["closed"], true) << op;
    }
}

}  // namespace
