#include "kernel/ops/row_setting.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/gem_model.h"
#include "tests/kernel/recipe/build_fixture.h"

namespace gw {
namespace {

using nlohmann::json;

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A build with "r" as the running op and its fresh entity.
struct Rows : fixtures::RecipeBuild {
    Entity entity;
    Rows() { ctx.currentOp = "r"; }

    void set(const std::vector<SurfaceRow>& rows, const RowSpec& spec, bool closed = false,
             const ProngFilter& filter = {}, const Vector3& hint = {0, 0, 1}) {
        setRows(ctx, entity, rows, spec, hint, closed, filter);
    }
    // A stone of another op, placed before the rows.
    void placeOther(const std::string& op, const Point3& centre, double size = 1.1) {
        Entity other;
        addStone(ctx, other, makeStone("round", 0, size, frameXform(centre, {0, 0, 1}, {1, 0, 0}), op));
    }
};

// A place on flat metal facing +Z; the row runs along +X, so the side is +Y.
SurfacePoint flat(double x, double y = 0) { return {{x, y, 0}, {0, 0, 1}, {1, 0, 0}}; }

SurfaceRow line(int n, double pitch) {
    SurfaceRow row;
    for (int i = 0; i < n; ++i) row.push_back(flat(i * pitch));
    return row;
}

// n places round a circle in the XY plane whose neighbours are `chord` apart.
SurfaceRow circle(int n, double chord) {
    const double radius = chord / (2 * std::sin(kPi / n));
    SurfaceRow row;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * kPi * i / n;
        row.push_back({{radius * std::cos(a), radius * std::sin(a), 0}, {0, 0, 1}, {-std::sin(a), std::cos(a), 0}});
    }
    return row;
}

// How far a bead of the row's default size reaches over a stone's girdle,
// as the casting checks measure it.
double biteOf(const Stone& stone, const Point3& bead) {
    double reach = -1;
    Vector3 toward;
    EXPECT_TRUE(beadReachOver(stone, bead, {0, 0, 1}, 0.55, 0.28 * 1.1, 0.4, reach, toward));
    return reach;
}

// Whether the document's prongs hold stone k by the casting checks' rule.
bool heldByItsBeads(const Document& doc, std::size_t k) {
    return gripsHold(prongGripAngles(doc.stones.at(k), doc.prongs));
}

RowSpec withProngs(const json& prongs) {
    RowSpec spec;
    spec.prongs = prongs;
    return spec;
}

std::vector<std::string> texts(const json& list, const char* key) {
    std::vector<std::string> out;
    for (const json& r : list) out.push_back(r.at(key).get<std::string>());
    return out;
}

// Counts the prongs offered before the merge (the filter sees each one,
// several at once on threads of their own, in no set order).
struct Offered {
    std::mutex lock;
    std::vector<Point3> positions;
    ProngFilter filter() {
        return [this](Point3& p, Vector3&) {
            const std::lock_guard<std::mutex> held(lock);
            positions.push_back(p);
            return true;
        };
    }
};

TEST(SetRows, EmptyRowsSetNothingButStillLog) {
    const std::vector<std::vector<SurfaceRow>> cases = {{}, {{}}, {{}, {}, {}}};
    for (const auto& rows : cases) {
        SCOPED_TRACE(rows.size());
        Rows b;
        b.set(rows, RowSpec{});
        EXPECT_TRUE(b.doc.stones.empty());
        EXPECT_TRUE(b.doc.prongs.empty());
        EXPECT_TRUE(b.ctx.seats.empty());
        EXPECT_TRUE(b.ctx.bodies.empty());
        EXPECT_TRUE(b.ctx.warnings.empty());
        EXPECT_TRUE(b.ctx.errors.empty());
        ASSERT_EQ(b.ctx.log.size(), 1u);
        EXPECT_EQ(b.ctx.log[0], (json{{"op", "r"}, {"stones", 0}, {"rows", rows.size()}}));
    }
}

TEST(SetRows, StonesSitOnTheirPlacesWithSeatsAndAreLogged) {
    Rows b;
    RowSpec spec;
    spec.seat = json{{"style", "blind"}};
    b.ctx.stoneDepth = 70;
    b.set({line(3, 1.3), {}, {flat(0, 5)}}, spec);

    ASSERT_EQ(b.doc.stones.size(), 4u);
    EXPECT_EQ(b.entity.stones, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(b.ctx.seats.size(), 4u);
    const Stone& s = b.doc.stones[1];
    EXPECT_EQ(s.op, "r");
    EXPECT_DOUBLE_EQ(s.width, 1.1);
    EXPECT_NEAR(s.depth, 0.7 * 1.1, 1e-12);  // the build's depth override
    const Point3 c = s.frame.apply(Point3::origin());
    EXPECT_NEAR(c.x, 1.3, 1e-12);
    EXPECT_NEAR(c.z, -0.12 * 1.1, 1e-12);  // girdle below the surface
    const Vector3 x = s.frame.apply(Vector3{1, 0, 0});
    EXPECT_NEAR(x.x, 1, 1e-12);
    EXPECT_EQ(b.ctx.log.back(), (json{{"op", "r"}, {"stones", 4}, {"rows", 3}}));
}

TEST(SetRows, SeatStyleNoneCutsNoSeats) {
    Rows b;
    RowSpec spec;
    spec.seat = json{{"style", "none"}};
    b.set({line(2, 1.3)}, spec);
    EXPECT_EQ(b.doc.stones.size(), 2u);
    EXPECT_TRUE(b.ctx.seats.empty());
}

TEST(SetRows, SingleStoneGetsStartAndEndHolders) {
    // d = 0.5 x 1.1 = 0.55: with no neighbour the stone has a pair of its own
    // at each end, 45 degrees either side of the row, each bead where it
    // reaches 0.25 mm over the girdle: 0.55 + d / 2 - 0.25 from the centre.
    Rows shared;
    shared.set({{flat(0)}}, RowSpec{});
    ASSERT_EQ(shared.doc.prongs.size(), 4u);
    std::vector<std::pair<double, double>> at;
    for (const Prong& p : shared.doc.prongs) {
        EXPECT_DOUBLE_EQ(p.diameter, 0.55);
        EXPECT_NEAR(p.height, 0.28 * 1.1, 1e-12);
        EXPECT_DOUBLE_EQ(p.embed, 0.4);
        EXPECT_EQ(p.op, "r");
        EXPECT_NEAR(p.axis.z, 1, 1e-12);
        at.push_back({p.base.x, p.base.y});
    }
    const double a = (0.55 + 0.275 - 0.25) / std::sqrt(2.0);
    const std::vector<std::pair<double, double>> expected = {{a, -a}, {a, a}, {-a, -a}, {-a, a}};
    ASSERT_EQ(at.size(), expected.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_NEAR(at[i].first, expected[i].first, 1e-9) << i;
        EXPECT_NEAR(at[i].second, expected[i].second, 1e-9) << i;
    }
    EXPECT_TRUE(heldByItsBeads(shared.doc, 0));
    EXPECT_EQ(shared.ctx.placedProngs.size(), 4u);
    EXPECT_TRUE(shared.ctx.bodies.empty());

    Rows bar;
    bar.set({{flat(0)}}, withProngs({{"style", "bar"}}));
    ASSERT_EQ(bar.doc.prongs.size(), 2u);
    // Bar width 0.3 x 1.1 raised to 0.5, overlapping the girdle by the
    // least bite (0.15 mm), clear of the 0.1 mm a grip needs.
    const double reach = 0.55 + 0.5 / 2 - 0.15;
    EXPECT_NEAR(bar.doc.prongs[0].base.x, reach, 1e-12);
    EXPECT_NEAR(bar.doc.prongs[1].base.x, -reach, 1e-12);
    ASSERT_EQ(bar.ctx.bodies.size(), 1u);
    EXPECT_EQ(bar.ctx.bodies[0].name, "r bars");
    EXPECT_EQ(bar.ctx.bodies[0].op, "r");
    EXPECT_EQ(bar.ctx.bodies[0].mesh.positions.size(), 2u * 8 * 3);
    EXPECT_EQ(bar.ctx.bodies[0].mesh.indices.size(), 2u * 12 * 3);
    EXPECT_TRUE(bar.ctx.placedProngs.empty());  // bars are metal, not placed prongs
}

TEST(SetRows, BarBoxesHaveTheirSizeAndWindOutwards) {
    for (const Vector3 hint : {Vector3{0, 1, 0}, Vector3{0, -1, 0}}) {
        SCOPED_TRACE(hint.y);
        Rows b;
        b.ctx.part = 2;
        b.set({{flat(0)}}, withProngs({{"style", "bar"}, {"width", 0.8}, {"height", 0.3}, {"embed", 0.2}}),
              false, {}, hint);
        ASSERT_EQ(b.ctx.bodies.size(), 1u);
        const Mesh& m = b.ctx.bodies[0].mesh;
        EXPECT_EQ(b.ctx.bodies[0].part, 2);
        // Two boxes of 0.8 along the row, 0.9 x 1.1 across, 0.2 + 0.3 high.
        EXPECT_NEAR(m.signedVolume(), 2 * 0.8 * 0.99 * 0.5, 1e-5);
        float lo = 1e9f, hi = -1e9f, zlo = 1e9f, zhi = -1e9f;
        for (std::size_t i = 0; i < m.positions.size(); i += 3) {
            lo = std::min(lo, m.positions[i + 1]);
            hi = std::max(hi, m.positions[i + 1]);
            zlo = std::min(zlo, m.positions[i + 2]);
            zhi = std::max(zhi, m.positions[i + 2]);
        }
        EXPECT_NEAR(hi - lo, 0.99, 1e-6);
        EXPECT_NEAR(zlo, -0.2, 1e-6);
        EXPECT_NEAR(zhi, 0.3, 1e-6);
        const Prong& p = b.doc.prongs[0];
        EXPECT_DOUBLE_EQ(p.diameter, 0.8);
        EXPECT_DOUBLE_EQ(p.height, 0.3);
        EXPECT_DOUBLE_EQ(p.embed, 0.2);
    }
}

TEST(SetRows, ClosedRowOfTwoIsHeldLikeAnOpenRow) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed);
        Rows shared;
        shared.set({line(2, 1.25)}, RowSpec{}, closed);
        EXPECT_EQ(shared.doc.prongs.size(), 6u);  // pair between, end pair, start pair
        EXPECT_NEAR(shared.doc.prongs[0].base.x, 0.625, 1e-12);
        EXPECT_NEAR(shared.doc.prongs[1].base.x, 0.625, 1e-12);
        for (std::size_t k = 0; k < 2; ++k) EXPECT_TRUE(heldByItsBeads(shared.doc, k)) << k;

        Rows bar;
        bar.set({line(2, 1.25)}, withProngs({{"style", "bar"}}), closed);
        ASSERT_EQ(bar.doc.prongs.size(), 3u);
        EXPECT_NEAR(bar.doc.prongs[0].base.x, 0.625, 1e-12);  // the bar between the two
    }
}

TEST(SetRows, ClosedRowOfThreeOrMoreGetsOnePairPerGap) {
    const struct {
        int n;
        bool closed;
        std::size_t offered;
    } cases[] = {{3, true, 9}, {6, true, 12}, {3, false, 9}, {6, false, 14}};
    // Round the small circle every pair stands inside the turn: each stone
    // with a pair on both sides also gets one bead closing its outer side,
    // which the filter sees too.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n << (c.closed ? " closed" : " open"));
        Rows b;
        Offered offered;
        const SurfaceRow row = circle(c.n, 1.25);
        b.set({row}, RowSpec{}, c.closed, offered.filter());
        ASSERT_EQ(b.doc.stones.size(), static_cast<std::size_t>(c.n));
        ASSERT_EQ(offered.positions.size(), c.offered);
        // Three stones round a circle hardly wider than they are crowd their
        // inner beads; whatever the row makes of them, every stone is held,
        // as on the wider ring.
        for (int k = 0; k < c.n; ++k) {
            EXPECT_TRUE(heldByItsBeads(b.doc, k)) << k;
        }
        if (!c.closed) continue;
        // Pair k stands either side of the midpoint between stone k and the
        // next, and each of its beads grips both.
        for (int k = 0; k < c.n; ++k) {
            const Point3 mid = (row[k].point + row[(k + 1) % c.n].point) / 2;
            int pairs = 0;
            for (std::size_t i = 0; i < offered.positions.size(); ++i)
                for (std::size_t j = i + 1; j < offered.positions.size(); ++j) {
                    const Point3& p = offered.positions[i];
                    const Point3& q = offered.positions[j];
                    if (distance((p + q) / 2, mid) > 1e-9 || distance(p, q) < 0.1) continue;
                    ++pairs;
                    for (const Point3& bead : {p, q})
                        for (const int stone : {k, (k + 1) % c.n})
                            EXPECT_GE(biteOf(b.doc.stones[stone], bead), 0.15 - 1e-9) << k << " " << stone;
                }
            EXPECT_EQ(pairs, 1) << k;
        }
        Rows bar;
        bar.set({row}, withProngs({{"style", "bar"}}), c.closed);
        EXPECT_EQ(bar.doc.prongs.size(), static_cast<std::size_t>(c.closed ? c.n : c.n + 1));
        // On the wider ring nothing is close enough to merge or inside a stone.
        if (c.n >= 6) {
            EXPECT_EQ(b.doc.prongs.size(), c.offered);
        }
    }
}

TEST(SetRows, PairsRiseAlongTheNormalsOfTheirStones) {
    // Two places on a convex surface, their normals leaning apart by 60 degrees.
    const double c = std::cos(kPi / 6), s = std::sin(kPi / 6);
    const SurfaceRow row = {{{0, 0, 0}, {-s, 0, c}, {c, 0, s}}, {{1.25, 0, 0}, {s, 0, c}, {c, 0, -s}}};
    Rows b;
    b.set({row}, RowSpec{});
    ASSERT_EQ(b.doc.stones.size(), 2u);
    ASSERT_EQ(b.doc.prongs.size(), 6u);
    // Stone 0: the pair between, then its start pair; stone 1: its end pair.
    const Vector3 expected[] = {{0, 0, 1}, {0, 0, 1}, {-s, 0, c}, {-s, 0, c}, {s, 0, c}, {s, 0, c}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(b.doc.prongs[i].axis.x, expected[i].x, 1e-12) << i;
        EXPECT_NEAR(b.doc.prongs[i].axis.z, expected[i].z, 1e-12) << i;
    }
    EXPECT_NEAR(b.doc.prongs[0].base.x, 0.625, 1e-12);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_TRUE(heldByItsBeads(b.doc, k)) << k;
}

TEST(SetRows, FarNeighboursGetTheirOwnEndHolders) {
    // Beads share neighbours while a bead at their midpoint reaches 0.15 mm
    // over both girdles (d = 0.55: centres up to 2 x (0.55 + 0.275 - 0.15)
    // = 1.35 mm apart); closer than 0.7 d the pair between them is one bead.
    // Bars count neighbours up to W + gap + 0.6 = 1.85 mm apart.
    const struct {
        double pitch;
        std::size_t beads;
        std::size_t bars;
    } cases[] = {{1.25, 6, 3}, {1.3, 5, 3}, {1.34, 5, 3}, {1.36, 8, 3}, {1.8, 8, 3}, {1.9, 8, 4}, {3.0, 8, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        Rows shared;
        shared.set({line(2, c.pitch)}, RowSpec{});
        EXPECT_EQ(shared.doc.prongs.size(), c.beads);
        for (std::size_t k = 0; k < 2; ++k) EXPECT_TRUE(heldByItsBeads(shared.doc, k)) << k;
        Rows bar;
        bar.set({line(2, c.pitch)}, withProngs({{"style", "bar"}}));
        EXPECT_EQ(bar.doc.prongs.size(), c.bars);
    }
}

// A row of n places `pitch` apart (along the arc) on the outside of a
// cylinder of `radius` round the Y axis: the row runs round it, each
// stone faces out, as on a band or a bail; the first place at the top.
SurfaceRow roundCylinder(int n, double pitch, double radius) {
    SurfaceRow row;
    for (int i = 0; i < n; ++i) {
        const double a = i * pitch / radius;
        const Vector3 out{std::sin(a), 0, std::cos(a)};
        row.push_back({Point3{0, 0, 0} + out * radius, out, {std::cos(a), 0, -std::sin(a)}});
    }
    return row;
}

// Rows of n places `pitch` apart along a straight upright wall facing -Y,
// one row at each height, as on the side of a tier.
std::vector<SurfaceRow> wall(int n, double pitch, const std::vector<double>& heights) {
    std::vector<SurfaceRow> rows;
    for (const double z : heights) {
        SurfaceRow row;
        for (int i = 0; i < n; ++i) row.push_back({{i * pitch, 0, z}, {0, -1, 0}, {1, 0, 0}});
        rows.push_back(row);
    }
    return rows;
}

TEST(SetRows, EveryStoneOfARowIsHeldByItsBeads) {
    // Straight rows, rows round a band and round a tight bail loop, closed
    // rings and walls of two rows, for small and large stones set touching,
    // at the usual gap and wide apart: every place keeps its stone, every
    // stone is held by the grips the casting checks count, and no bead
    // stands inside a stone.
    struct Case {
        const char* name;
        double size;
        double gap;
        std::vector<SurfaceRow> rows;
        bool closed;
    };
    std::vector<Case> cases;
    for (const double size : {0.8, 1.1, 1.5, 2.5}) {
        for (const double gap : {0.0, 0.15, 0.4}) {
            const double pitch = size + gap + 0.01;
            cases.push_back({"straight", size, gap, {line(6, pitch)}, false});
            cases.push_back({"one stone", size, gap, {{flat(0)}}, false});
            // Round a cylinder the stones lean apart from girdles below the
            // surface, so they stand a little farther apart along it.
            cases.push_back({"band", size, gap, {roundCylinder(7, pitch * 9.5 / (9.5 - size), 9.5)}, false});
            const double loop = std::max(3.3, 2 * size);
            cases.push_back({"bail", size, gap, {roundCylinder(5, pitch * loop / (loop - size), loop)}, false});
            cases.push_back({"ring", size, gap, {circle(12, pitch)}, true});
            cases.push_back({"wall", size, gap, wall(5, pitch, {0, pitch + 0.1}), false});
        }
    }
    // Neighbours farther apart than one bead can bite get beads of their own.
    cases.push_back({"far apart", 1.1, 0.15, {line(4, 1.6)}, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.size << " gap " << c.gap);
        Rows b;
        RowSpec spec;
        spec.size = c.size;
        spec.gap = c.gap;
        b.set(c.rows, spec, c.closed);
        std::size_t places = 0;
        for (const SurfaceRow& row : c.rows) places += row.size();
        EXPECT_EQ(b.doc.stones.size(), places);
        for (std::size_t k = 0; k < b.doc.stones.size(); ++k) EXPECT_TRUE(heldByItsBeads(b.doc, k)) << "stone " << k;
        // Inside: between the stone's culet and table, within its girdle
        // outline and, below the girdle, within its pavilion, as
        // prong_access judges a prong.
        const GemCut& cut = *gemCut("round", 0);
        for (const Prong& p : b.doc.prongs)
            for (const Stone& stone : b.doc.stones) {
                const Point3 centre = stone.frame.apply(Point3::origin());
                const Vector3 axis = stone.frame.apply(Vector3{0, 0, 1}).unitized();
                const Vector3 v = p.base - centre;
                const double h = dot(v, axis);
                if (h < -(cut.girdle + cut.pavilion) * c.size || h > cut.crown * c.size) continue;
                const Vector3 across = v - axis * h;
                if (across.length() < 1e-9) ADD_FAILURE() << "a bead on a stone's axis";
                else
                    EXPECT_GE(across.length(), (stone.extentToward(across.unitized()) - 0.05) * stone.bodyShareAt(h))
                        << "a bead inside a stone";
            }
    }
}

TEST(SetRows, ProngAndBarSizesHaveAFloorButHeightHasNone) {
    const struct {
        json prongs;
        double diameter;
        double height;
    } cases[] = {
        {json::object(), 0.55, 0.28 * 1.1},
        {{{"diameter", 0.3}}, 0.5, 0.28 * 1.1},
        {{{"ratio", 0.1}}, 0.5, 0.28 * 1.1},
        {{{"ratio", 0.8}}, 0.88, 0.28 * 1.1},
        {{{"diameter", 0.7}, {"ratio", 0.1}}, 0.7, 0.28 * 1.1},
        {{{"height", 0.05}}, 0.55, 0.05},
        {{{"height_ratio", 0.01}}, 0.55, 0.011},
        {{{"diameter", "wide"}, {"height", true}}, 0.55, 0.28 * 1.1},  // wrong types: defaults
        {{{"style", "bar"}}, 0.5, 0.28 * 1.1},
        {{{"style", "bar"}, {"width", 0.2}}, 0.5, 0.28 * 1.1},
        {{{"style", "bar"}, {"ratio", 0.6}}, 0.66, 0.28 * 1.1},
        {{{"style", "bar"}, {"width", 0.9}, {"height", 0.02}}, 0.9, 0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prongs.dump());
        Rows b;
        b.set({{flat(0)}}, withProngs(c.prongs));
        ASSERT_FALSE(b.doc.prongs.empty());
        for (const Prong& p : b.doc.prongs) {
            EXPECT_NEAR(p.diameter, c.diameter, 1e-12);
            EXPECT_NEAR(p.height, c.height, 1e-12);
        }
    }
}

TEST(SetRows, IndividualAnglesFromCountOrList) {
    const struct {
        json prongs;
        std::vector<double> degrees;
    } cases[] = {
        {{{"count", 2}}, {90, -90}},
        {{{"count", 1}}, {90, -90}},
        {{{"count", 0}}, {90, -90}},
        {{{"count", -1}}, {90, -90}},
        {json::object(), {90, -90}},
        {{{"count", 3.9}}, {60, 180, -60}},
        {{{"count", 4}}, {45, 135, -135, -45}},
        {{{"count", 4}, {"angles", {30, -150}}}, {30, -150}},
        {{{"angles", json::array({10, 100})}}, {10, 100}},
        {{{"angles", "30"}, {"count", 4}}, {45, 135, -135, -45}},  // only an array counts
        {{{"angles", json::array({10, "x", 100})}}, {10, 100}},  // a non-number is passed over
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prongs.dump());
        Rows b;
        json prongs = c.prongs;
        prongs["style"] = "individual";
        b.set({{flat(0)}}, withProngs(prongs));
        ASSERT_EQ(b.doc.prongs.size(), c.degrees.size());
        const double reach = b.doc.stones[0].extentToward(Vector3{1, 0, 0}) + 0.3 * 0.55;
        for (std::size_t i = 0; i < c.degrees.size(); ++i) {
            const Prong& p = b.doc.prongs[i];
            EXPECT_NEAR(std::atan2(p.base.y, p.base.x) * 180 / kPi, c.degrees[i], 1e-6) << i;
            EXPECT_NEAR(std::hypot(p.base.x, p.base.y), reach, 1e-3) << i;
            EXPECT_NEAR(p.axis.z, 1, 1e-12);
        }
    }
}

TEST(SetRows, AnglesTurnTowardsTheSideHint) {
    for (const double side : {1.0, -1.0}) {
        Rows b;
        b.set({{flat(0)}}, withProngs({{"style", "individual"}, {"angles", {90}}}), false, {}, {0, side, 0});
        ASSERT_EQ(b.doc.prongs.size(), 1u);
        EXPECT_GT(b.doc.prongs[0].base.y * side, 0.5);
    }
}

TEST(SetRows, BetweenBeadsOnlyForNearNeighbours) {
    const struct {
        json between;
        double pitch;
        std::size_t prongs;
    } cases[] = {{true, 1.3, 5}, {true, 2.5, 4}, {false, 1.3, 4}, {"yes", 1.3, 4}, {1, 1.3, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.between.dump() + " " + std::to_string(c.pitch));
        Rows b;
        b.set({line(2, c.pitch)}, withProngs({{"style", "individual"}, {"between", c.between}}));
        ASSERT_EQ(b.doc.prongs.size(), c.prongs);
        if (c.prongs == 5) {
            EXPECT_NEAR(b.doc.prongs[2].base.x, 0.65, 1e-12);  // after stone 0's two
        }
    }
}

TEST(SetRows, CrowdedProngsMergeIntoOne) {
    // Individual prongs merge closer than 0.3 d; d = 0.55.
    const struct {
        double second;
        std::size_t prongs;
    } cases[] = {{1, 1}, {10, 1}, {30, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        Rows b;
        b.set({{flat(0)}}, withProngs({{"style", "individual"}, {"angles", {0, c.second}}}));
        ASSERT_EQ(b.doc.prongs.size(), c.prongs);
        if (c.prongs == 1) {
            EXPECT_NEAR(std::atan2(b.doc.prongs[0].base.y, b.doc.prongs[0].base.x) * 180 / kPi, c.second / 2, 1e-3);
        }
    }

    // Shared prongs merge closer than 0.7 d, to the mean place and direction.
    Rows b;
    int calls = 0;
    b.set({{flat(0)}}, RowSpec{}, false, [&](Point3& p, Vector3& dir) {
        p = {p.x > 0 ? 0.65 : -0.65, 0, 0};  // each pair onto one spot off the stone, within its grip
        dir = (calls++ % 2 == 0) ? Vector3{1, 0, 1} : Vector3{-1, 0, 1};
        return true;
    });
    ASSERT_EQ(b.doc.prongs.size(), 2u);
    for (const Prong& p : b.doc.prongs) {
        EXPECT_NEAR(p.base.y, 0, 1e-12);
        EXPECT_NEAR(p.axis.x, 0, 1e-12);
        EXPECT_NEAR(p.axis.z, 1, 1e-12);
    }
}

TEST(SetRows, FilterDropsMovesAndTurnsProngsButNotBars) {
    Rows b;
    b.set({{flat(0)}}, RowSpec{}, false, [](Point3& p, Vector3& dir) {
        if (p.x < 0) return false;
        p.z = 0.25;
        dir = Vector3{0, 1, 0};
        return true;
    });
    // The two it keeps, and the bead that closes the stone's open side,
    // which the filter moves and turns as well.
    ASSERT_EQ(b.doc.prongs.size(), 3u);
    for (const Prong& p : b.doc.prongs) {
        EXPECT_GE(p.base.x, 0);
        EXPECT_DOUBLE_EQ(p.base.z, 0.25);
        EXPECT_NEAR(p.axis.y, 1, 1e-12);
    }

    Rows bars;
    bars.set({{flat(0)}}, withProngs({{"style", "bar"}}), false, [](Point3&, Vector3&) { return false; });
    EXPECT_EQ(bars.doc.prongs.size(), 2u);
}

TEST(SetRows, StyleNoneKeepsStonesAndSeatsOnly) {
    Rows b;
    b.set({line(3, 1.3)}, withProngs({{"style", "none"}}), true);
    EXPECT_EQ(b.doc.stones.size(), 3u);
    EXPECT_EQ(b.ctx.seats.size(), 3u);
    EXPECT_TRUE(b.doc.prongs.empty());
    EXPECT_TRUE(b.ctx.placedProngs.empty());
    EXPECT_TRUE(b.ctx.bodies.empty());
}

TEST(SetRows, UnknownStyleIsShared) {
    Rows b;
    b.set({{flat(0)}}, withProngs({{"style", "claws"}}));
    EXPECT_EQ(b.doc.prongs.size(), 4u);
    EXPECT_TRUE(b.ctx.bodies.empty());
}

TEST(SetRows, DroppedStonesAreBookedAndReported) {
    const std::string own =
        "r: dropped 1 of 3 positions where its own rows meet or overlap (sharp corners, a seam); check "
        "the renders there";
    const std::string asked =
        "r: 1 of the 3 stones asked for overlap their own neighbours (a tight turn or too little room) "
        "and were dropped";
    const std::string other =
        "r: skipped 1 of 3 stone positions because stones already placed are in the way: other (1). Run "
        "this op first, or leave more room (margin, offsets).";
    const struct {
        bool countAsked;
        bool otherStone;
        std::vector<std::string> warnings;
    } cases[] = {
        {false, false, {own}},
        {true, false, {asked}},
        {false, true, {other}},
        {true, true, {other}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.countAsked << c.otherStone);
        Rows b;
        if (c.otherStone) b.placeOther("other", {10, 0, -0.132});
        RowSpec spec;
        spec.countAsked = c.countAsked;
        // The third place overlaps the first (a seam), or the other op's stone.
        b.set({{flat(0), flat(1.3), c.otherStone ? flat(10.5) : flat(0.4)}}, spec);
        EXPECT_EQ(b.entity.stones.size(), 2u);
        EXPECT_EQ(b.doc.stones.size(), c.otherStone ? 3u : 2u);
        EXPECT_EQ(texts(b.ctx.warnings, "warning"), c.warnings);
        EXPECT_EQ(b.ctx.log.back(), (json{{"op", "r"}, {"stones", 2}, {"rows", 1}}));
    }
}

TEST(SetRows, OwnAndOtherBlocksTogetherNameTheOtherOp) {
    Rows b;
    b.placeOther("other", {10, 0, -0.132});
    RowSpec spec;
    spec.countAsked = true;
    b.set({{flat(0), flat(0.4), flat(10.5)}}, spec);
    EXPECT_EQ(texts(b.ctx.warnings, "warning"),
              std::vector<std::string>{"r: skipped 1 of 3 stone positions because stones already placed are "
                                       "in the way: other (1). Run this op first, or leave more room "
                                       "(margin, offsets)."});
}

// Rows that cross one another, a seam and another op's stones in the way:
// the stones kept are those of setting each place in turn against the
// document as it grows (none clashes with a stone before it, every place
// dropped clashes with one), and on any number of threads the stones,
// prongs, drops and warnings are the same, bit for bit.
TEST(SetRows, CrowdedRowsSetAlikeOnAnyThreadCount) {
    std::vector<SurfaceRow> rows;
    for (int r = 0; r < 6; ++r) {
        SurfaceRow row;
        const double a = 0.5 * r;  // each row turned a little from the last
        const Vector3 along{std::cos(a), std::sin(a), 0};
        for (int i = -12; i <= 12; ++i)
            row.push_back({Point3{0.3 * r, 0.2 * r, 0} + along * (1.17 * i), {0, 0, 1}, along});
        row.push_back(row.front());  // a seam: the first place again
        rows.push_back(std::move(row));
    }
    // Snaps each prong to a 0.05 mm grid and drops those far from the centre.
    const ProngFilter filter = [](Point3& p, Vector3& dir) {
        if (std::hypot(p.x, p.y) > 12) return false;
        p = {std::round(p.x * 20) / 20, std::round(p.y * 20) / 20, p.z};
        dir = Vector3{0.1, 0, 1}.unitized();
        return true;
    };
    struct Result {
        std::vector<Stone> stones;
        std::vector<Prong> prongs;
        json warnings, log;
    };
    const auto run = [&](int threads) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        tbb::task_arena arena(threads);
        Result out;
        arena.execute([&] {
            Rows b;
            for (int k = 0; k < 5; ++k) b.placeOther("other", {-6.0 + 3 * k, 2.5, 0});
            b.set(rows, RowSpec{}, false, filter);
            out = {b.doc.stones, b.doc.prongs, b.ctx.warnings, b.ctx.log};
        });
        return out;
    };
    const Result one = run(1);
    std::size_t places = 0;
    for (const SurfaceRow& row : rows) places += row.size();
    const std::size_t own = one.stones.size() - 5;
    ASSERT_GT(own, 20u);
    ASSERT_LT(own + 20, places);  // many places dropped, by both kinds of stone
    for (std::size_t i = 0; i < one.stones.size(); ++i)
        for (std::size_t k = 0; k < i; ++k)
            EXPECT_FALSE(stonesClash(one.stones[i], one.stones[k], RowSpec{}.gap)) << i << " " << k;
    // Walking the places in order, each one's own stone is either the next
    // stone kept or clashes with a stone already there.
    const auto sameFrame = [](const Stone& a, const Stone& b) {
        for (int e = 0; e < 16; ++e)
            if (a.frame.m[e / 4][e % 4] != b.frame.m[e / 4][e % 4]) return false;
        return true;
    };
    std::size_t next = 5;
    for (const SurfaceRow& row : rows)
        for (const SurfacePoint& place : row) {
            Rows alone;
            alone.set({{place}}, RowSpec{});
            ASSERT_EQ(alone.doc.stones.size(), 1u);
            const Stone& stone = alone.doc.stones[0];
            if (next < one.stones.size() && sameFrame(stone, one.stones[next])) {
                ++next;
                continue;
            }
            const bool inTheWay = std::any_of(one.stones.begin(), one.stones.begin() + next,
                                              [&](const Stone& there) { return stonesClash(stone, there, RowSpec{}.gap); });
            EXPECT_TRUE(inTheWay) << "a place dropped with room for its stone";
        }
    EXPECT_EQ(next, one.stones.size());
    ASSERT_EQ(one.warnings.size(), 1u);
    EXPECT_NE(one.warnings[0].at("warning").get<std::string>().find("other ("), std::string::npos);
    EXPECT_FALSE(one.prongs.empty());

    for (const int threads : {2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Result many = run(threads);
        ASSERT_EQ(many.stones.size(), one.stones.size());
        for (std::size_t i = 0; i < one.stones.size(); ++i) {
            EXPECT_EQ(many.stones[i].op, one.stones[i].op);
            for (int e = 0; e < 16; ++e) EXPECT_EQ(many.stones[i].frame.m[e / 4][e % 4], one.stones[i].frame.m[e / 4][e % 4]);
        }
        ASSERT_EQ(many.prongs.size(), one.prongs.size());
        for (std::size_t i = 0; i < one.prongs.size(); ++i) {
            EXPECT_EQ(many.prongs[i].base.x, one.prongs[i].base.x);
            EXPECT_EQ(many.prongs[i].base.y, one.prongs[i].base.y);
            EXPECT_EQ(many.prongs[i].base.z, one.prongs[i].base.z);
            EXPECT_EQ(many.prongs[i].axis.x, one.prongs[i].axis.x);
        }
        EXPECT_EQ(many.warnings, one.warnings);
        EXPECT_EQ(many.log, one.log);
    }
}

TEST(SetRows, ClashTestUsesTheRowGap) {
    // Stones 1.2 mm apart touch at a gap of 0.1 and clash at 0.15.
    const struct {
        double gap;
        std::size_t kept;
    } cases[] = {{0.05, 2}, {0.15, 1}};
    for (const auto& c : cases) {
        Rows b;
        RowSpec spec;
        spec.gap = c.gap;
        b.set({line(2, 1.2)}, spec);
        EXPECT_EQ(b.doc.stones.size(), c.kept) << c.gap;
    }
}

TEST(SetRows, ProngInsideAnotherStoneIsDroppedSilently) {
    const GemCut& cut = *gemCut("round", 0);
    const double top = cut.crown * 1.1;
    const double culet = -(cut.girdle + cut.pavilion) * 1.1;
    const double girdle = -cut.girdle * 1.1;
    const double halfway = (girdle + culet) / 2;  // the pavilion is half the girdle wide here
    // The other op's stone has its girdle centre at (10, 0, 0); the first
    // prong of the call is moved to `to`.
    const struct {
        Point3 to;
        bool dropped;
    } cases[] = {
        {{10, 0.44, 0}, true},
        {{10, 0, 0}, true},  // on the stone's axis
        {{10, 0.51, 0}, false},  // within 0.05 of the girdle outline
        {{10, 0, top - 0.01}, true},
        {{10, 0, top + 0.01}, false},
        // Below the girdle the stone narrows to its culet: beside the
        // pavilion a prong stands outside it, within the cone inside.
        {{10, 0.2, culet + 0.01}, false},
        {{10, 0.2, culet - 0.01}, false},
        {{10, 0, culet + 0.01}, true},
        {{10, 0.2, halfway}, true},
        {{10, 0.4, halfway}, false},
        {{10, 0.44, girdle + 0.01}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.to.y << " " << c.to.z);
        Rows b;
        b.placeOther("other", {10, 0, 0});
        bool first = true;
        b.set({{flat(0)}}, RowSpec{}, false, [&](Point3& p, Vector3&) {
            if (first) p = c.to;
            first = false;
            return true;
        });
        EXPECT_EQ(b.doc.prongs.size(), c.dropped ? 3u : 4u);
        EXPECT_TRUE(b.ctx.warnings.empty());
    }
}

TEST(SetRows, NonFinitePlacesAreLeftOutWithAWarning) {
    Rows b;
    b.set({{flat(0), flat(kNaN), {{3, 0, 0}, {0, 0, kNaN}, {1, 0, 0}}}}, RowSpec{});
    EXPECT_EQ(b.doc.stones.size(), 1u);
    EXPECT_EQ(texts(b.ctx.warnings, "warning"),
              std::vector<std::string>{
                  "r: left out 2 stone places whose position or direction is not a finite number"});
}

TEST(SetRows, UnusableNumbersAreAnErrorAndSetNothing) {
    const struct {
        double size;
        double gap;
        double girdleDepth;
        const char* error;
    } cases[] = {
        {0, 0.15, 0.12, "'size' must be above 0"},
        {kNaN, 0.15, 0.12, "'size' must be a finite number"},
        {1.1, kNaN, 0.12, "'gap' must be a finite number"},
        {1.1, 0.15, kNaN, "'girdle_depth' must be a finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Rows b;
        RowSpec spec;
        spec.size = c.size;
        spec.gap = c.gap;
        spec.girdleDepth = c.girdleDepth;
        b.set({line(2, 1.3)}, spec);
        EXPECT_EQ(texts(b.ctx.errors, "error"), std::vector<std::string>{c.error});
        EXPECT_TRUE(b.doc.stones.empty());
        EXPECT_EQ(b.ctx.log.back(), (json{{"op", "r"}, {"stones", 0}, {"rows", 1}}));
    }
}

TEST(SetRows, RowProngsProblemChecksTheAngles) {
    const struct {
        json prongs;
        std::string problem;
    } cases[] = {
        {nullptr, ""},
        {json::object(), ""},
        {{{"angles", {10, -10.5}}}, ""},
        {{{"angles", "10"}}, ""},  // not a list: the count decides
        {{{"angles", {10, "20"}}}, "'prongs.angles' must be a list of numbers (degrees)"},
        {{{"angles", {nullptr}}}, "'prongs.angles' must be a list of numbers (degrees)"},
        {{{"angles", std::vector<double>(65, 1.0)}}, "'prongs.angles' must hold 64 angles or fewer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prongs.dump());
        EXPECT_EQ(rowProngsProblem(c.prongs), c.problem);
    }
}

}  // namespace
}  // namespace gw
