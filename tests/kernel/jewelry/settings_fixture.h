// A model with a metal plate and round stones set on it, for the commands
// that give existing stones their prongs, seats and settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/frame.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {

class SettingsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        kernel::lendObjectMeshers();
        lendJewelryCommands();
    }
};

inline Stone roundStoneAt(double x, double y, double width = 1, double z = 0.05) {
    return makeStone("round", 0, width, frameXform(Point3(x, y, z), Vector3{0, 0, 1}, Vector3{1, 0, 0}), "gem");
}

// A plate 1.2 mm thick: its top face z = 0 over [0, 20] x [0, 10] and the
// face of its back 1.2 below. Stones are added in their own undo step.
class SettingsModel : public JewelryTest {
protected:
    std::string plate;

    void SetUp() override {
        auto brep = std::make_unique<Brep>();
        brep->newFace(PlaneSurface(Plane::worldXY(), Interval(0, 20), Interval(0, 10)));
        Plane back;
        back.origin = Point3(0, 0, -1.2);
        brep->newFace(PlaneSurface(back, Interval(0, 20), Interval(0, 10)));
        plate = model.addObject(std::move(brep), nullptr);
    }
    std::vector<std::string> addStones(const std::vector<Stone>& stones, const std::string& on = "*") {
        model.begin("stones");
        auto r = run();
        const int gems = r->ensureLayer("Gems", kGemsColour);
        std::vector<std::string> ids;
        for (const Stone& s : stones) ids.push_back(r->addStone(s, gems, on == "*" ? plate : on));
        model.commit(nlohmann::json::object());
        return ids;
    }
    // Stones of 1 mm in rows of `columns` at a 1.1 mm pitch from (3, 3).
    std::vector<std::string> field(int columns, int rows) {
        std::vector<Stone> stones;
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < columns; ++i) stones.push_back(roundStoneAt(3 + 1.1 * i, 3 + 1.1 * j));
        return addStones(stones);
    }
    // Objects of the model, hidden ones included; block members are not
    // counted (block definitions stay when their command is undone).
    std::size_t objectCount() const { return model.allObjectIds(true).size(); }
    nlohmann::json command(nlohmann::json request) { return model.command(request); }
    // Runs a command that must fail and gives its error; the model keeps
    // its objects and its history.
    std::string failure(nlohmann::json request) {
        const std::size_t objects = objectCount(), steps = model.undoStack.size();
        const nlohmann::json result = model.command(request);
        EXPECT_FALSE(result.value("ok", true)) << result.dump();
        EXPECT_EQ(objectCount(), objects);
        EXPECT_EQ(model.undoStack.size(), steps);
        return result.value("error", std::string());
    }
    bool undo() { return model.undo(); }
    std::string layerOf(const std::string& id) const {
        const Layer* layer = model.model3dm().layer(object(id)->attributes.layerIndex);
        return layer ? layer->name : std::string();
    }
    bool layerVisible(const std::string& name) const {
        const Layer* layer = model.model3dm().findLayer(name);
        return layer && layer->visible;
    }
};

}  // namespace gw::testing
