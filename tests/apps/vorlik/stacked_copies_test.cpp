// Metal standing in one place, run through `vorlik model` as a user runs
// it: copies of a ball, a plate and a set stone's metal, stacked or nudged,
// cast as one solid of one copy's volume. The casting file is read back,
// the reply is held against it, and checks on the same metal says the same.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_files.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// Copy i moved by `offset` along its own direction: every copy lies within
// the offset of the original.
json nudge(int i, double offset) {
    const double a = 2.399963 * i, z = std::cos(1.1 * i), r = std::sqrt(1 - z * z);
    return json::array({r * std::cos(a) * offset, r * std::sin(a) * offset, z * offset});
}

struct Shape {
    const char* name;
    json made;     // the commands that make one
    json copied;   // the ids of what each copy takes, as references into them
    double area;   // its surface, mm2: the volume a nudge may add is area x offset
};

const Shape kShapes[] = {
    {"ball", json::array({{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 1.5}}}), json::array({"$1.ids"}),
     28.3},
    {"plate", json::array({{{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 10, 2}}}}),
     json::array({"$1.ids"}), 280},
    {"set stone's metal",
     json::array({{{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 10, 2}}},
                  {{"command", "gem"}, {"at", {5, 5, 2}}, {"size", 3}, {"on", "$1.id"}}}),
     json::array({"$1.ids", "$2.ids", "$2.prongs.added"}), 300},
};

class StackedCopies : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("stacked_copies");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    json results(const json& commands) {
        const fs::path path = dir / "commands.json";
        std::ofstream(path, std::ios::binary) << commands.dump();
        const auto r = vorlik_test::runProgram(VORLIK_EXE, {"model", "--run", path.string()}, dir);
        const json summary = json::parse(r.out, nullptr, false);
        EXPECT_TRUE(summary.is_object()) << r.err << r.out;
        if (!summary.is_object()) return json::array();
        EXPECT_EQ(summary.value("ok", false), true) << r.out.substr(0, 4000);
        return summary.value("results", json::array());
    }
    fs::path dir;
};

struct Read {
    double volume = 0;
    std::size_t shells = 0, triangles = 0;
};

Read readBack(const fs::path& path) {
    gw::Mesh mesh;
    std::string error;
    EXPECT_TRUE(gw::readMeshFile(path.string(), mesh, error)) << error;
    return {std::fabs(mesh.signedVolume()), mesh.shellCount(), mesh.triangleCount()};
}

// Per shape, in one model: the shape alone cast as the measure, then for
// each count and offset that many copies (the original among them) cast on
// their own by their ids, and checked.
TEST_F(StackedCopies, CastAsOneSolidOfOneCopysVolume) {
    struct Stack {
        int count;
        double offset;
    };
    const Stack stacks[] = {{2, 0}, {2, 1e-3}, {30, 0}, {30, 1e-7}, {30, 1e-4}, {30, 1e-3}, {50, 1e-4}};
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        json commands = shape.made;
        const int made = int(commands.size());
        commands.push_back({{"command", "production"}, {"path", (dir / "one.stl").string()}, {"ids", shape.copied}});
        std::vector<int> castAt;  // the production command of each stack
        for (const Stack& s : stacks) {
            if (s.count == 50 && std::string(shape.name) == "ball") continue;  // the plate and the setting suffice
            // The ids of this stack: the original's, then each copy's.
            json ids = shape.copied;
            for (int i = 1; i < s.count; ++i) {
                for (const json& what : shape.copied) {
                    commands.push_back({{"command", "copy"}, {"ids", what}, {"by", nudge(i, s.offset)}});
                    ids.push_back("$" + std::to_string(commands.size()) + ".copies");
                }
            }
            const std::string file = "stack_" + std::to_string(castAt.size()) + ".stl";
            commands.push_back({{"command", "production"}, {"path", (dir / file).string()}, {"ids", ids}});
            castAt.push_back(int(commands.size()));
            commands.push_back({{"command", "checks"}, {"ids", ids}, {"quality", "casting"}});
        }
        const json r = results(commands);
        ASSERT_EQ(int(r.size()), int(commands.size()));
        const json& alone = r[size_t(made)];
        const Read one = readBack(dir / "one.stl");
        ASSERT_EQ(one.shells, 1u);
        EXPECT_NEAR(alone["volume_mm3"].get<double>(), one.volume, 1e-3);
        size_t k = 0;
        for (const Stack& s : stacks) {
            if (s.count == 50 && std::string(shape.name) == "ball") continue;
            SCOPED_TRACE(std::to_string(s.count) + " copies " + std::to_string(s.offset) + " mm apart");
            const json& cast = r[size_t(castAt[k] - 1)];
            const json& checked = r[size_t(castAt[k])];
            const Read read = readBack(dir / ("stack_" + std::to_string(k) + ".stl"));
            ++k;
            EXPECT_EQ(read.shells, 1u);
            EXPECT_NEAR(read.volume, one.volume, s.offset * shape.area + 1e-3);
            EXPECT_EQ(read.triangles, one.triangles);
            // The reply is the file's.
            EXPECT_EQ(cast["shells"], read.shells);
            EXPECT_EQ(cast["triangles"], read.triangles);
            EXPECT_NEAR(cast["volume_mm3"].get<double>(), read.volume, 1e-3);
            // checks on the same metal agrees and finds it one piece.
            EXPECT_DOUBLE_EQ(checked.value("volume_mm3", 0.0), cast.value("volume_mm3", -1.0));
            for (const json& row : checked["checks"])
                if (row["check"] == "one_piece" || row["check"] == "watertight") EXPECT_TRUE(row["ok"]) << row.dump();
        }
    }
}

}  // namespace
