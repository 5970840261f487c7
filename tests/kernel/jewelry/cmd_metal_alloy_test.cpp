// The alloy of set pieces: changing it leaves the setting as it was, the
// report and the production weight name the alloy the metal carries, and
// beads and heads made on such metal take it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd_fixture.h"
#include "kernel/model/model.h"
#include "kernel/stones/catalogue.h"

namespace gw::testing {
namespace {

using nlohmann::json;

std::string idOf(const json& r) { return r.contains("id") ? r["id"].get<std::string>() : r["added"][0].get<std::string>(); }

// Objects of the model by what they are, read from the objects themselves.
std::set<std::string> objectsNamed(const Model& model, const std::string& name) {
    std::set<std::string> ids;
    for (const std::string& id : model.allObjectIds(true))
        if (const ModelObject* o = model.component(id); o && o->attributes.name == name) ids.insert(id);
    return ids;
}
std::set<std::string> beadsOf(const Model& model) { return objectsNamed(model, "Prong"); }
std::set<std::string> cuttersOf(const Model& model) { return objectsNamed(model, "Seat cutter"); }

std::string metalOf(const Model& model, const std::string& id) {
    const ModelObject* o = model.component(id);
    return o ? o->attributes.userStrings.get("vorlik.metal") : std::string("<gone>");
}

// A piece with its stones set: the metal's id.
struct Piece {
    const char* name;
    std::string (*make)(Model&);
};

// A plate with a row of stones laid along a line, beads and seats made
// with them.
std::string rowOnPlate(Model& model) {
    const std::string plate = addPlate(model, 20, 2);
    const std::string line = idOf(must(model, {{"command", "line"}, {"from", {-6, 0, 2}}, {"to", {6, 0, 2}}}));
    must(model, {{"command", "gems_along_curve"}, {"curve", line}, {"size", 1.5}, {"on", plate}});
    return plate;
}

// A band (a short tube) with a row of stones round a quarter of its outside.
std::string rowRoundABand(Model& model) {
    const std::string outer =
        idOf(must(model, {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 10}, {"height", 3}}));
    const std::string inner =
        idOf(must(model, {{"command", "cylinder"}, {"center", {0, 0, -1}}, {"radius", 8.5}, {"height", 5}}));
    const json band = must(model, {{"command", "difference"}, {"ids", outer}, {"cutters", inner}});
    const std::string metal = idOf(band);
    const std::string arc = idOf(must(
        model, {{"command", "arc"}, {"center", {0, 0, 1.5}}, {"start", {10, 0, 1.5}}, {"end", {0, 10, 1.5}}}));
    must(model, {{"command", "gems_along_curve"}, {"curve", arc}, {"size", 1.3}, {"on", metal}});
    return metal;
}

// A plate paved over its top.
std::string pavedPlate(Model& model) {
    const std::string plate = addPlate(model, 8, 2);
    must(model, {{"command", "pave"}, {"id", plate}, {"face_points", {{0, 0, 2}}}, {"size", 1.3}});
    return plate;
}

const Piece kPieces[] = {{"row on a plate", rowOnPlate}, {"row round a band", rowRoundABand}, {"paved plate", pavedPlate}};

TEST(MetalAlloy, SettingTheAlloyKeepsEveryBeadAndSeatAndNamesItEverywhere) {
    const Alloy* platinum = findAlloy("platinum_950");
    ASSERT_NE(platinum, nullptr);
    for (const Piece& piece : kPieces) {
        for (const bool withBeads : {false, true}) {
            SCOPED_TRACE(std::string(piece.name) + (withBeads ? ", metal and beads" : ", metal only"));
            Model model;
            const std::string metal = piece.make(model);
            const std::set<std::string> beads = beadsOf(model), cutters = cuttersOf(model);
            ASSERT_GE(beads.size(), 3u);
            ASSERT_FALSE(cutters.empty());
            json ids = json::array({metal});
            if (withBeads)
                for (const std::string& b : beads) ids.push_back(b);
            const json r = must(model, {{"command", "set"}, {"ids", ids}, {"metal", "Platinum_950"}});

            // Nothing was made again: the same beads and seats, by id.
            EXPECT_EQ(beadsOf(model), beads);
            EXPECT_EQ(cuttersOf(model), cutters);
            EXPECT_EQ(r["added"].size(), 0u) << r.dump().substr(0, 400);
            EXPECT_EQ(r["removed"].size(), 0u);
            EXPECT_EQ(metalOf(model, metal), "platinum_950");

            const json report = model.report();
            const json& m = report["metal"];
            // The beads cast with the metal they stand on and take its alloy
            // whether given or not: all metal platinum, the headline and
            // the weight agree, and the beads show it.
            for (const std::string& b : beads) EXPECT_EQ(metalOf(model, b), "platinum_950");
            {
                EXPECT_EQ(m["alloy"], "platinum_950") << m.dump();
                EXPECT_DOUBLE_EQ(m["weight_grams_selected"].get<double>(),
                                 m["weight_grams"]["platinum_950"].get<double>());
                for (const DisplayObject& row : model.display()) {
                    if (!beads.count(row.id)) continue;
                    for (const DisplayObject::Part& part : row.parts) {
                        if (part.kind != 0) continue;
                        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(part.colour[c], platinum->color[c]) << row.id;
                    }
                }
            }
            ASSERT_TRUE(model.undo());
            EXPECT_EQ(metalOf(model, metal), "");
            EXPECT_EQ(beadsOf(model), beads);
        }
    }
}

TEST(MetalAlloy, ReportOfOneAlloyOnTheObjectsNamesItWhateverTheDocumentSays) {
    struct Case {
        const char* document;
        const char* objects;
    };
    const Case cases[] = {{"14k_yellow", "18k_white"}, {"platinum_950", "platinum_950"}, {"18k_rose", "silver_925"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.document) + " / " + c.objects);
        Model model;
        model.doc.metal = c.document;
        const std::string a = addPlate(model, 10, 2);
        const std::string b =
            idOf(must(model, {{"command", "box"}, {"corner", {20, 0, 0}}, {"size", {4, 4, 4}}}));
        must(model, {{"command", "set"}, {"ids", {a, b}}, {"metal", c.objects}});
        const json m = model.report()["metal"];
        EXPECT_EQ(m["alloy"], c.objects) << m.dump();
        EXPECT_DOUBLE_EQ(m["weight_grams_selected"].get<double>(), m["weight_grams"][c.objects].get<double>());
        // One object back to the document's alloy: two alloys only when the
        // document's differs.
        must(model, {{"command", "set"}, {"ids", b}, {"metal", nullptr}});
        const json after = model.report()["metal"];
        EXPECT_EQ(after["alloy"], std::string(c.document) == c.objects ? c.objects : "mixed") << after.dump();
    }
}

TEST(MetalAlloy, BeadsAndHeadsMadeOnMetalOfAnAlloyTakeIt) {
    struct Case {
        const char* alloy;  // "" leaves the plate of the document's alloy
        const char* command;
    };
    const Case cases[] = {{"platinum_950", "row"},   {"18k_white", "row"}, {"platinum_950", "gem"},
                          {"18k_rose", "head"},  {"", "row"},          {"", "head"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.alloy) + " " + c.command);
        Model model;
        const std::string plate = addPlate(model, 20, 2);
        if (*c.alloy) must(model, {{"command", "set"}, {"ids", plate}, {"metal", c.alloy}});
        const std::vector<std::string> existing = model.allObjectIds(true);
        const std::set<std::string> before(existing.begin(), existing.end());
        if (std::string(c.command) == "row") {
            const std::string line = idOf(must(model, {{"command", "line"}, {"from", {-5, 0, 2}}, {"to", {5, 0, 2}}}));
            must(model, {{"command", "gems_along_curve"}, {"curve", line}, {"size", 1.5}, {"on", plate}});
        } else if (std::string(c.command) == "gem") {
            must(model, {{"command", "gem"}, {"at", {0, 0, 2}}, {"size", 2}, {"on", plate}});
        } else {
            const json stone = must(model, {{"command", "gem"}, {"at", {0, 0, 2}}, {"size", 4}, {"on", plate}, {"prongs", false}});
            must(model, {{"command", "head"}, {"ids", idOf(stone)}});
        }
        std::size_t metalMade = 0;
        for (const std::string& id : model.allObjectIds(true)) {
            if (before.count(id)) continue;
            const ModelObject* o = model.component(id);
            if (!o || (o->attributes.name != "Prong" && o->attributes.name != "Head")) continue;
            ++metalMade;
            EXPECT_EQ(metalOf(model, id), c.alloy) << o->attributes.name;
        }
        EXPECT_GT(metalMade, 0u);
        // Seat cutters and stones are no metal: they carry no alloy.
        for (const std::string& id : cuttersOf(model)) EXPECT_EQ(metalOf(model, id), "");
    }
}

TEST(MetalAlloy, ProductionAndChecksWeighTheAlloyTheMetalCarries) {
    struct Case {
        const char* plate;  // alloy set on the plate
        bool beadsToo;      // and on the beads; when not, the beads are set
                            // back to 14k_yellow after the plate (two-tone)
        const char* asked;  // the 'alloy' argument, "" for none
        const char* weighed;
        bool mixed;
    };
    const Case cases[] = {
        {"platinum_950", true, "", "platinum_950", false},
        {"18k_white", true, "", "18k_white", false},
        {"platinum_950", false, "", "14k_yellow", true},
        {"platinum_950", false, "silver_925", "silver_925", false},
        {"platinum_950", true, "14k_yellow", "14k_yellow", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plate) + (c.beadsToo ? " all" : " two-tone") + " asked " + c.asked);
        Model model;
        const std::string plate = rowOnPlate(model);
        json ids = json::array({plate});
        if (c.beadsToo)
            for (const std::string& b : beadsOf(model)) ids.push_back(b);
        must(model, {{"command", "set"}, {"ids", ids}, {"metal", c.plate}});
        // The beads stand on the plate and take its alloy with it.
        for (const std::string& b : beadsOf(model)) EXPECT_EQ(metalOf(model, b), c.plate);
        if (!c.beadsToo) must(model, {{"command", "set"}, {"ids", beadsOf(model)}, {"metal", "14k_yellow"}});
        for (const char* command : {"production", "checks"}) {
            json request{{"command", command}};
            if (*c.asked) request["alloy"] = c.asked;
            const json r = must(model, request);
            EXPECT_EQ(r["alloy"], c.weighed) << command;
            EXPECT_NEAR(r["weight_grams"].get<double>(), r["weight_grams_by_alloy"][c.weighed].get<double>(), 0.006)
                << command;
            EXPECT_EQ(r.contains("mixed_alloys"), c.mixed) << command;
            if (c.mixed) {
                EXPECT_EQ(r["mixed_alloys"], json::array({"14k_yellow", "platinum_950"}));
                EXPECT_NE(r.value("alloy_note", std::string()).find("'alloy'"), std::string::npos);
            }
        }
    }
}

}  // namespace
}  // namespace gw::testing
