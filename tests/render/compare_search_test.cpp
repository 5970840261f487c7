/*
 * Matches a picture of a turned bar against a fake renderer, both by searching all directions and
 * by turning the picture in one view. A test writes the picture to a scratch folder, hands its
 * path and a callback to the comparison, and checks the result or error. The callback logs the
 * requested views in a vector the test owns, so the number of renders is pinned too.
 */
#include <gtest/gtest.h>

#include <regex>

#include "render/compare_silhouette.h"
#include "tests/render/picture_fixtures.h"

namespace {

using namespace vorlik_render::compare;
using nlohmann::json;
using vorlik_test::Canvas;

// The same bar in every direction, turned by the view's roll; views whose
// text holds `failing` draw nothing the comparison can use.
RenderCallback bar(std::vector<std::string>& asked, std::string failing = "") {
    // `asked` is held by reference, so the caller's vector must outlive the callback. Logging
    // comes before the failure check, so failed views count too.
    return [&asked, failing](const std::string& view, uint32_t w, uint32_t h) -> Render {
        asked.push_back(view);
        if (!failing.empty() && view.find(failing) != std::string::npos) return vorlik_engine::Error{"cannot draw"};
        double roll = 0;
        std::smatch m;
        if (std::regex_search(view, m, std::regex("roll:(-?[0-9.]+)"))) roll = std::stod(m[1]);
        Canvas c(w, h, vorlik_test::kRenderBackground);
        c.turned_rect(w / 2.0, h / 2.0, w * 0.5, h * 0.15, roll, {90, 80, 60});
        return c.rgb;
    };
}

std::string turnedBar(double deg) {
    Canvas c(240, 180, vorlik_test::kWhite);
    c.turned_rect(120, 90, 120, 27, deg, vorlik_test::kGold);
    // The name keeps whole degrees only: 30.2 and 30.7 would both write bar30.png.
    const std::string p = vorlik_test::scratch_dir("search") + "/bar" + std::to_string(int(deg)) + ".png";
    vorlik_test::write_png(p, c);
    return p;
}

TEST(ViewSearch, FindsThePicturesTurnAsARoll) {
    std::vector<std::string> asked;
    CompareOptions o;
    o.view = "Find";
    auto r = compare_view(turnedBar(30), o, bar(asked, "el:15"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    const json& res = r.value().result;
    const std::string found = res["found_view"];
    // Every direction draws the same bar: the first of the ties stays best.
    ASSERT_EQ(found.rfind("az:-180,el:0,roll:", 0), 0u) << found;
    EXPECT_NEAR(std::stod(found.substr(std::string("az:-180,el:0,roll:").size())), 30, 1.5);
    EXPECT_EQ(res["view"], found);
    EXPECT_GT(res["overlap"].get<double>(), 0.9) << "the rolled view lies on the picture";
    // 126 + 108 sweep views, 16 ring views and 4 lenses, less the 18 of el:15.
    EXPECT_EQ(res["views_tried"], 236);
    // 126 + 108 + 16 + 4 = 254 views are requested, the 18 failing ones included, and one last
    // render draws the winner.
    EXPECT_EQ(asked.size(), 255u);
    EXPECT_EQ(asked.back(), found);
    EXPECT_FALSE(r.value().png.empty());
    EXPECT_FALSE(res.contains("image_turn_deg")) << "the final view is compared without the turn search";
}

TEST(ViewSearch, TurnSearchInOneView) {
    std::vector<std::string> asked;
    const RenderCallback cb = bar(asked);
    // This view carries no roll, so the bar is drawn level and the reported turn can come only
    // from the picture.
    const SizeCallback bound = [&](uint32_t w, uint32_t h) { return cb("top", w, h); };
    struct Case {
        double deg;
    } cases[] = {{0}, {30}, {-60}};
    for (const auto& c : cases) {
        auto r = compare_turning(turnedBar(c.deg), {}, true, bound);
        ASSERT_TRUE(r.ok()) << r.error().message;
        const double turn = r.value().result["image_turn_deg"];
        EXPECT_NEAR(turn, c.deg, 1.5) << c.deg;
        EXPECT_GT(r.value().result["overlap"].get<double>(), 0.85) << c.deg;
        if (c.deg != 0) {
            for (const auto& note : r.value().result["notes"])
                EXPECT_EQ(note.get<std::string>().find("for its height"), std::string::npos);
        }
    }
}

TEST(ViewSearch, NothingDrawnAnywhere) {
    std::vector<std::string> asked;
    CompareOptions o;
    o.view = "find";
    auto r = compare_view(turnedBar(0), o, bar(asked, "az:"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "the model drew nothing in any view");
    EXPECT_EQ(asked.size(), 234u) << "both sweeps, then nothing more";
    // x 500 lies beyond the 240-pixel-wide picture. The callback can draw here, so the crop alone
    // makes the search fail, with the same message.
    o.crop = Rect{500, 0, 10, 10};
    asked.clear();
    auto cropped = compare_view(turnedBar(0), o, bar(asked));
    ASSERT_FALSE(cropped.ok());
    EXPECT_EQ(cropped.error().message, "the model drew nothing in any view");
}

}  // namespace
