// The jewelry family's dispatch: which names it takes, and the values
// every command shares, read in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/stones/catalogue.h"

namespace gw::testing {
namespace {

using nlohmann::json;

class CommandsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { lendJewelryCommands(); }
};
const ::testing::Environment* const kCommands = ::testing::AddGlobalTestEnvironment(new CommandsEnvironment);

std::string errorOf(Model& model, json request) {
    const json result = model.command(request);
    EXPECT_FALSE(result.value("ok", true)) << result.dump();
    return result.value("error", std::string());
}

TEST(JewelryDispatch, TakesItsOwnNamesExactly) {
    Model model;
    const auto& names = Model::jewelryCommandNames();
    ASSERT_EQ(names.size(), 31u);
    EXPECT_EQ(names.front(), "gem_cuts");
    EXPECT_EQ(names.back(), "set_rows");
    EXPECT_EQ(std::count(names.begin(), names.end(), "_follow"), 0);
    for (const char* name : {"Gem", "gems", "gem ", ""}) {
        bool handled = true;
        EXPECT_TRUE(jewelryCommand(model, name, json::object(), handled).is_null());
        EXPECT_FALSE(handled) << name;
    }
    for (const std::string& name : names) {
        bool handled = false;
        try {
            jewelryCommand(model, name, json::object(), handled);
        } catch (const std::exception&) {
        }
        EXPECT_TRUE(handled) << name;
    }
    // "_follow" is taken though it is not offered; no name falls through to
    // the drift guard.
    bool handled = false;
    try {
        jewelryCommand(model, "_follow", json::object(), handled);
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).find("unknown jewelry command"), std::string::npos);
    }
    EXPECT_TRUE(handled);
    EXPECT_EQ(errorOf(model, json{{"command", "Gem"}}).find("unknown command 'Gem'"), 0u);
}

TEST(JewelryDispatch, SharedValuesAreReadInOrderAndRefusedClearly) {
    Model model;
    std::string kinds;
    for (const GemKind& k : gemKinds()) kinds += (kinds.empty() ? "" : ", ") + std::string(k.key);
    struct Case {
        json request;
        std::string error;  // "" for "not this reader's refusal"
        std::string notError;
    };
    const Case cases[] = {
        {{{"command", "gem"}, {"dry_run", 5}}, "'dry_run' must be true or false", ""},
        {{{"command", "gem_info"}, {"dry_run", 5}}, "", "'dry_run' must be true or false"},
        {{{"command", "gem_cuts"}, {"clash_gap", "wide"}}, "", "'clash_gap' must be a number"},
        {{{"command", "reprong"}, {"clash_gap", "wide"}}, "'clash_gap' must be a number", ""},
        {{{"command", "reprong"}, {"avoid_overlap", "yes"}}, "'avoid_overlap' must be true or false", ""},
        {{{"command", "gem_info"}, {"kind", "zzz"}}, "unknown kind \"zzz\" (" + kinds + ")", ""},
        {{{"command", "stones"}, {"toward", json::array({0, 0, 0})}}, "'toward' has no direction", ""},
        {{{"command", "gem_cuts"}, {"plane", {{"x", json::array({1, 0, 0})}, {"y", json::array({2, 0, 0})}}}},
         "plane axes must not be parallel",
         ""},
        // A kind that is no text passes the dispatch.
        {{{"command", "gem_cuts"}, {"kind", 7}}, "", "unknown kind"},
    };
    for (const Case& c : cases) {
        // A command that passes the shared reads may answer or fail on its
        // own; only a refusal by the reader under test matters here.
        const json result = model.command(c.request);
        const std::string error = result.value("error", std::string());
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error) << c.request.dump();
        }
        if (!c.notError.empty()) {
            EXPECT_EQ(error.find(c.notError), std::string::npos) << c.request.dump();
        }
    }
    EXPECT_TRUE(model.undoStack.empty());
}

}  // namespace
}  // namespace gw::testing
