/*
 * Tests the evaluation, editing and conversion of NURBS surfaces, surfaces of revolution and
 * rectangular plane patches. Seeded random NURBS surfaces are compared with OpenCASCADE's values
 * and partials, and edited copies are compared with their originals on a parameter grid.
 * Revolutions and planes are checked against closed formulas, finite differences and their own
 * NURBS forms. Nearly all comparisons go through one helper whose tolerance grows with the size of
 * the surface. The random cases sit in one table that later tests index by position, so its order
 * matters.
 */
#include <gtest/gtest.h>

#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/nurbs/rev_surface.h"
#include "tests/kernel/nurbs/occ_convert.h"

namespace gw {
namespace {

constexpr double kPi = 3.141592653589793;

// --- OpenCASCADE reference ---

Handle(Geom_BSplineSurface) toOcc(const NurbsSurface& s) { return testing::toOccSurface(s); }

// Points and derivative vectors both become Vector3, so one comparison helper serves for either.
Vector3 fromOcc(const gp_Vec& v) { return {v.X(), v.Y(), v.Z()}; }
Vector3 fromOcc(const gp_Pnt& p) { return {p.X(), p.Y(), p.Z()}; }

void expectNear(const Vector3& got, const Vector3& want, double scale, const std::string& what,
                double relative = 1e-12) {
    // The tolerance is relative to the largest of 1, the expected length and the caller's scale.
    // With a scale of 30 and the default factor it is 3e-11. The floor of 1 keeps it from
    // shrinking to nothing when the expected vector is near zero, and a factor of 0 demands exact
    // equality.
    const double tol = relative * std::max({1.0, want.length(), scale});
    EXPECT_LE((got - want).length(), tol) << what << ": got (" << got.x << ", " << got.y << ", " << got.z
                                           << ") want (" << want.x << ", " << want.y << ", " << want.z << ")";
}

// --- random surfaces ---

enum class Knots { Clamped, RepeatedKnot, Unclamped };

// One row of the random surface table: the degree and knot layout for u and v, and whether the CVs
// get varying weights. The CV counts are not stored here, since makeSurface derives them from the
// degrees.
struct SurfaceCase {
    const char* name;
    int degU, degV;
    Knots ku, kv;
    bool rational;
};

// Stored knots for degree d and n CVs: clamped ends around uneven interior
// knots, optionally an interior knot of full multiplicity (C0 there), or
// unclamped with every knot distinct and unevenly spaced.
void fillKnots(std::vector<double>& k, int d, int n, Knots kind, std::mt19937& rng) {
    // The vector holds d + n - 1 knots, without an extra knot at either end, and the domain runs
    // from index d - 1 to n - 1. Steps are at least 0.3, so knots that are meant to differ are
    // well apart.
    std::uniform_real_distribution<double> step(0.3, 2.0);
    double t = -2.0;
    for (int i = 0; i < int(k.size()); ++i) {
        // In the clamped layouts t moves only for indices d to n - 1. For d = 3 and n = 8 that
        // leaves knots 0 to 2 at -2, lets 3 to 7 rise and holds 8 and 9 at the value of 7, so both
        // ends have three equal knots.
        if (kind == Knots::Unclamped || (i >= d && i <= n - 1)) t += step(rng);
        k[size_t(i)] = t;
    }
    // Indices d to 2d - 1 collapse onto one value, which gives that interior knot multiplicity d.
    // The knots after it must stay increasing, and the tail is then set to knot n - 1 again so the
    // end remains clamped. For d = 4 and n = 9, knots 4 to 7 coincide and 8 to 11 form the end.
    // Degree 1 is skipped because a single knot already has full multiplicity there.
    if (kind == Knots::RepeatedKnot && d >= 2) {
        for (int i = d + 1; i < 2 * d; ++i) k[size_t(i)] = k[size_t(d)];
        for (int i = 2 * d; i < n; ++i) k[size_t(i)] = std::max(k[size_t(i)], k[size_t(i) - 1] + 0.25);
        for (int i = n; i < int(k.size()); ++i) k[size_t(i)] = k[size_t(n) - 1];
    }
}

// Builds the same surface each time for a given case and seed, as the knots, weights and
// coordinates are drawn from one generator in a fixed order. Changing the order of the draws
// changes every surface the tests use. With degree + 5 CVs a clamped direction without repeated
// knots has five spans.
NurbsSurface makeSurface(const SurfaceCase& sc, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coord(-10, 10), wd(0.4, 2.5);
    const int nu = sc.degU + 5, nv = sc.degV + 5;
    NurbsSurface s(3, sc.rational, sc.degU + 1, sc.degV + 1, nu, nv);
    fillKnots(s.knots(0), sc.degU, nu, sc.ku, rng);
    fillKnots(s.knots(1), sc.degV, nv, sc.kv, rng);
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            // Weights stay between 0.4 and 2.5, so the denominator is positive over the whole
            // domain.
            const double w = sc.rational ? wd(rng) : 1.0;
            // Homogeneous CVs store the coordinates already multiplied by the weight. The braces
            // matter too: an initializer list is evaluated left to right, so x, y and z take their
            // random numbers in a defined order, which function arguments would not guarantee.
            const double h[4] = {coord(rng) * w, coord(rng) * w, coord(rng) * w, w};
            s.setCVHomogeneous(i, j, h);
        }
    return s;
}

// The diagonal of the bounding box serves as the length scale for tolerances, so that rounding
// error is judged against the size of the coordinates.
double scaleOf(const Surface& s) { return s.boundingBox().diagonal().length(); }

// Points of a over a grid of its domain against b at the same parameters.
void expectSameShape(const Surface& a, const Surface& b, const std::string& what, double rel = 1e-12) {
    // The domains must agree first, because the samples below use the parameters of a for both
    // surfaces.
    for (int dir = 0; dir < 2; ++dir) {
        EXPECT_DOUBLE_EQ(a.domain(dir).t0, b.domain(dir).t0) << what;
        EXPECT_DOUBLE_EQ(a.domain(dir).t1, b.domain(dir).t1) << what;
    }
    const double scale = scaleOf(a);
    // Seven samples in each direction include both ends of the domain, so edges and corners are
    // compared as well as the interior.
    for (int i = 0; i <= 6; ++i)
        for (int j = 0; j <= 6; ++j) {
            const double u = a.domain(0).parameterAt(i / 6.0), v = a.domain(1).parameterAt(j / 6.0);
            expectNear(b.pointAt(u, v).asVector(), a.pointAt(u, v).asVector(), scale,
                       what + " at " + std::to_string(u) + ", " + std::to_string(v), rel);
        }
}

// Later tests pick rows by index and rely on their properties: row 5 must have the repeated
// quartic knot in u, row 3 must be non-rational, and rows 7 to 9 supply the unclamped knots. New
// rows belong at the end, which also keeps the seeds of the existing ones.
const SurfaceCase kCases[] = {
    {"bilinear", 1, 1, Knots::Clamped, Knots::Clamped, false},
    {"linear x cubic", 1, 3, Knots::Clamped, Knots::Clamped, false},
    {"quadratic x quadratic rational", 2, 2, Knots::Clamped, Knots::Clamped, true},
    {"cubic x cubic", 3, 3, Knots::Clamped, Knots::Clamped, false},
    {"cubic x quadratic rational", 3, 2, Knots::Clamped, Knots::RepeatedKnot, true},
    {"quartic x linear rational", 4, 1, Knots::RepeatedKnot, Knots::Clamped, true},
    {"quartic x quartic", 4, 4, Knots::RepeatedKnot, Knots::RepeatedKnot, false},
    {"unclamped cubic x quadratic", 3, 2, Knots::Unclamped, Knots::Unclamped, false},
    {"unclamped quadratic x quartic rational", 2, 4, Knots::Unclamped, Knots::Clamped, true},
    {"unclamped linear x cubic rational", 1, 3, Knots::Unclamped, Knots::Unclamped, true},
    // Above the stack scratch: the heap path must agree too.
    {"degree 12 x quadratic rational", 12, 2, Knots::Clamped, Knots::Clamped, true},
};

// --- NurbsSurface evaluation ---

TEST(NurbsSurfaceEvaluate, MatchesOpenCascadeOnRandomSurfaces) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> s01(0, 1);
    unsigned seed = 1;
    for (const SurfaceCase& sc : kCases) {
        SCOPED_TRACE(sc.name);
        const NurbsSurface s = makeSurface(sc, seed++);
        ASSERT_TRUE(s.isValid());
        const Handle(Geom_BSplineSurface) ref = toOcc(s);
        double u0, u1, v0, v1;
        ref->Bounds(u0, u1, v0, v1);
        EXPECT_DOUBLE_EQ(s.domain(0).t0, u0);
        EXPECT_DOUBLE_EQ(s.domain(0).t1, u1);
        EXPECT_DOUBLE_EQ(s.domain(1).t0, v0);
        EXPECT_DOUBLE_EQ(s.domain(1).t1, v1);
        const double scale = scaleOf(s);
        // Degree 12 sums many more basis products than the other rows, so its rounding error is
        // given a wider bound.
        const double rel = sc.degU <= 4 ? 1e-12 : 1e-9;
        // The four corners come first because the end of a domain needs the last span chosen
        // properly. Fifteen random parameter pairs follow.
        std::vector<std::pair<double, double>> uv = {{u0, v0}, {u1, v1}, {u0, v1}, {u1, v0}};
        for (int i = 0; i < 15; ++i)
            uv.emplace_back(s.domain(0).parameterAt(s01(rng)), s.domain(1).parameterAt(s01(rng)));
        for (const auto& [u, v] : uv) {
            // All partials up to order 3 take 1 + 2 + 3 + 4 = 10 vectors. They are laid out by
            // total order and, within an order, from pure u to pure v: S, Su, Sv, Suu, Suv, Svv,
            // Suuu and so on.
            Vector3 out[10];
            ASSERT_TRUE(s.evaluate(u, v, 3, 0, out));
            gp_Pnt p;
            gp_Vec du, dv, duu, dvv, duv;
            // D2 returns the mixed partial last, whereas evaluate puts Suv between Suu and Svv, so
            // slots 4 and 5 are matched crosswise below.
            ref->D2(u, v, p, du, dv, duu, dvv, duv);
            const std::string at = " at " + std::to_string(u) + ", " + std::to_string(v);
            expectNear(out[0], fromOcc(p), scale, "point" + at, rel);
            expectNear(out[1], fromOcc(du), scale, "Su" + at, rel);
            expectNear(out[2], fromOcc(dv), scale, "Sv" + at, rel);
            expectNear(out[3], fromOcc(duu), scale, "Suu" + at, rel);
            expectNear(out[4], fromOcc(duv), scale, "Suv" + at, rel);
            expectNear(out[5], fromOcc(dvv), scale, "Svv" + at, rel);
            // Third partials exercise the rational quotient beyond the
            // degree of the linear directions.
            expectNear(out[6], fromOcc(ref->DN(u, v, 3, 0)), scale, "Suuu" + at, 1e3 * rel);
            // The two integers given to DN are the derivative orders in u and v, so (2, 1) is
            // Suuv. Each derivative magnifies rounding by roughly one over the knot spacing, hence
            // the wider factor for third partials.
            expectNear(out[7], fromOcc(ref->DN(u, v, 2, 1)), scale, "Suuv" + at, 1e3 * rel);
            expectNear(out[8], fromOcc(ref->DN(u, v, 1, 2)), scale, "Suvv" + at, 1e3 * rel);
            expectNear(out[9], fromOcc(ref->DN(u, v, 0, 3)), scale, "Svvv" + at, 1e3 * rel);
            expectNear(s.pointAt(u, v).asVector(), fromOcc(p), scale, "pointAt" + at, rel);
        }
    }
}

TEST(NurbsSurfaceEvaluate, SideChoosesTheSpanAtAKink) {
    // u has an interior knot of full multiplicity, so Su jumps there; each
    // side must give the limit of its own span.
    const NurbsSurface s = makeSurface(kCases[5], 77);
    ASSERT_TRUE(s.isValid());
    const double kink = s.knots(0)[4];  // degree 4: knots 4..7 coincide
    ASSERT_EQ(s.knots(0)[7], kink);
    // The one-sided references are taken 1e-7 away from the kink. Su changes a little over that
    // distance, which is why the comparisons with them allow 1e-4 instead of the usual 1e-12.
    const double v = s.domain(1).mid(), eps = 1e-7;
    Vector3 above[3], below[3], belowBoth[3], left[3], right[3];
    ASSERT_TRUE(s.evaluate(kink, v, 1, 0, above));
    // The fourth argument picks the side of a knot. Here 0 takes the span above, 2 the span below
    // in u, and 3 the span below in both directions. As v is not the direction with the kink, 2
    // and 3 must give the same Su.
    ASSERT_TRUE(s.evaluate(kink, v, 1, 2, below));
    ASSERT_TRUE(s.evaluate(kink, v, 1, 3, belowBoth));
    ASSERT_TRUE(s.evaluate(kink - eps, v, 1, 0, left));
    ASSERT_TRUE(s.evaluate(kink + eps, v, 1, 0, right));
    const double scale = scaleOf(s);
    expectNear(above[1], right[1], scale, "from above", 1e-4);
    expectNear(below[1], left[1], scale, "from below", 1e-4);
    expectNear(belowBoth[1], left[1], scale, "below in both", 1e-4);
    // Confirms that the two limits really differ. If this random surface had no visible jump, the
    // side checks above would pass whichever span was used.
    EXPECT_GT((above[1] - below[1]).length(), 1e-3 * scale);
    expectNear(above[0], below[0], scale, "the point is continuous");
}

// Covers too few CVs, a NaN parameter, decreasing knots and a negative weight. Evaluation must
// return false for the first two instead of reading past the stored arrays or producing NaN
// results.
TEST(NurbsSurfaceEvaluate, RefusesInvalidStorage) {
    NurbsSurface s(3, false, 3, 3, 2, 3);  // fewer CVs than the order
    Vector3 out[3];
    EXPECT_FALSE(s.isValid());
    EXPECT_FALSE(s.evaluate(0, 0, 1, 0, out));
    NurbsSurface t = makeSurface(kCases[2], 3);
    EXPECT_FALSE(t.evaluate(std::nan(""), 0, 0, 0, out));
    t.knots(1)[2] = t.knots(1)[1] - 1;  // decreasing knots
    EXPECT_FALSE(t.isValid());
    NurbsSurface w = makeSurface(kCases[2], 3);
    const double h[4] = {1, 1, 1, -1};
    w.setCVHomogeneous(1, 1, h);
    EXPECT_FALSE(w.isValid());
}

// Order 3 with 5 CVs needs 6 knots and order 2 with 3 CVs needs 3, which fits the vectors assigned
// here. A repeated knot bounds no span of its own, so {0, 0, 1, 1, 3, 3} has two spans.
TEST(NurbsSurface, SpansAndDomains) {
    NurbsSurface s(3, false, 3, 2, 5, 3);
    s.knots(0) = {0, 0, 1, 1, 3, 3};  // a double interior knot
    s.knots(1) = {2, 4, 5};
    EXPECT_EQ(s.spanCount(0), 2);
    EXPECT_EQ(s.spanVector(0), (std::vector<double>{0, 1, 3}));
    EXPECT_EQ(s.spanCount(1), 2);
    EXPECT_EQ(s.spanVector(1), (std::vector<double>{2, 4, 5}));
    // The knots are remapped linearly from [2, 5] to [0, 6], so the interior knot 4 lands at (4 -
    // 2) / 3 * 6 = 4.
    EXPECT_TRUE(s.setDomain(1, 0, 6));
    EXPECT_EQ(s.knots(1), (std::vector<double>{0, 4, 6}));
    // An interval of zero length cannot be a domain, and the refused call must leave the old one
    // in place.
    EXPECT_FALSE(s.setDomain(0, 1, 1));
    EXPECT_EQ(s.domain(0).t1, 3.0);
}

// --- NurbsSurface edits ---

TEST(NurbsSurfaceEdit, KnotEditsKeepTheShape) {
    // The rows mix rational, repeated-knot and unclamped surfaces, since each of these edits has
    // to rebuild the CVs for any starting layout.
    const SurfaceCase cases[] = {kCases[2], kCases[4], kCases[7], kCases[8], kCases[9]};
    unsigned seed = 50;
    for (const SurfaceCase& sc : cases) {
        SCOPED_TRACE(sc.name);
        const NurbsSurface s = makeSurface(sc, seed++);
        for (int dir = 0; dir < 2; ++dir) {
            const std::string d = " dir " + std::to_string(dir);
            NurbsSurface k = s;
            const double t = s.domain(dir).parameterAt(0.37);
            // Inserts one knot fewer than the degree but at least one: 1 for degrees 1 and 2, 2
            // for a cubic and 3 for a quartic. This reaches repeated insertion while staying
            // within the multiplicity limit.
            const int mult = std::max(1, s.degree(dir) - 1);
            ASSERT_TRUE(k.insertKnot(dir, t, mult)) << d;
            // Each inserted knot adds one row of CVs in its own direction and none in the other.
            EXPECT_EQ(k.cvCount(dir), s.cvCount(dir) + mult) << d;
            EXPECT_EQ(k.cvCount(1 - dir), s.cvCount(1 - dir)) << d;
            // The count uses exact equality, so t has to be stored unchanged in every copy. It
            // also shows that t did not fall on a knot that was already there.
            EXPECT_EQ(int(std::count(k.knots(dir).begin(), k.knots(dir).end(), t)), mult) << d;
            EXPECT_TRUE(k.isValid());
            expectSameShape(s, k, "insertKnot" + d);

            NurbsSurface e = s;
            // The second argument is the degree to reach, not the amount to add.
            ASSERT_TRUE(e.increaseDegree(dir, s.degree(dir) + 2)) << d;
            EXPECT_EQ(e.degree(dir), s.degree(dir) + 2) << d;
            EXPECT_EQ(e.degree(1 - dir), s.degree(1 - dir)) << d;
            EXPECT_TRUE(e.isValid());
            expectSameShape(s, e, "increaseDegree" + d, 1e-11);

            NurbsSurface c = s;
            // Passing 2 clamps both ends. Rows that are already clamped must come through
            // unharmed, and unclamped ones must keep their points while the outer knots move.
            ASSERT_TRUE(c.clampEnd(dir, 2)) << d;
            const std::vector<double>& kc = c.knots(dir);
            const int p = c.degree(dir);
            // The knots are in increasing order, so when the first equals number p - 1, all p
            // knots at the start coincide. The next line applies the same argument to the end.
            EXPECT_EQ(kc.front(), kc[size_t(p) - 1]) << d;
            EXPECT_EQ(kc.back(), kc[kc.size() - size_t(p)]) << d;
            expectSameShape(s, c, "clampEnd" + d, 1e-11);
            // Clamped both ways, the corner CV is the corner point.
            ASSERT_TRUE(c.clampEnd(1 - dir, 0)) << d;
            // Clamping only the start of the other direction is enough here, as CV (0, 0) lies at
            // the start of both.
            expectNear(c.cvPoint(0, 0).asVector(), s.pointAt(s.domain(0).t0, s.domain(1).t0).asVector(), scaleOf(s),
                       "clamped corner" + d, 1e-11);
        }
    }
}

TEST(NurbsSurfaceEdit, RefusedEditsLeaveTheSurface) {
    const NurbsSurface s = makeSurface(kCases[3], 9);
    NurbsSurface k = s;
    EXPECT_FALSE(k.insertKnot(0, s.domain(0).t1 + 1));          // outside the domain
    EXPECT_FALSE(k.insertKnot(1, s.domain(1).mid(), 4));         // above the degree
    EXPECT_FALSE(k.increaseDegree(0, 2));                        // lowering
    EXPECT_FALSE(k.insertKnot(2, s.domain(0).mid()));            // no such direction
    // Knots, CV count and sampled points are all compared, because an edit that failed halfway
    // could leave the arrays changed even though it returned false.
    EXPECT_EQ(k.knots(0), s.knots(0));
    EXPECT_EQ(k.knots(1), s.knots(1));
    EXPECT_EQ(k.cvCount(1), s.cvCount(1));
    expectSameShape(s, k, "after refusals");
}

// Swapping u and v exchanges knots, degrees and CV counts, and so the order of the partials: slots
// 1 and 2 trade places, as do 3 and 5, while the mixed partial in slot 4 stays.
TEST(NurbsSurface, TransposeSwapsDirections) {
    const NurbsSurface s = makeSurface(kCases[4], 11);
    NurbsSurface t = s;
    ASSERT_TRUE(t.transpose());
    EXPECT_EQ(t.degree(0), s.degree(1));
    EXPECT_EQ(t.cvCount(0), s.cvCount(1));
    EXPECT_EQ(t.knots(0), s.knots(1));
    EXPECT_EQ(t.knots(1), s.knots(0));
    const double scale = scaleOf(s);
    for (double a : {0.1, 0.5, 0.8})
        for (double b : {0.2, 0.6}) {
            const double u = s.domain(0).parameterAt(a), v = s.domain(1).parameterAt(b);
            Vector3 x[6], y[6];
            ASSERT_TRUE(s.evaluate(u, v, 2, 0, x));
            ASSERT_TRUE(t.evaluate(v, u, 2, 0, y));
            expectNear(y[0], x[0], scale, "point");
            expectNear(y[1], x[2], scale, "Su is Sv");
            expectNear(y[2], x[1], scale, "Sv is Su");
            expectNear(y[3], x[5], scale, "Suu is Svv");
            expectNear(y[4], x[4], scale, "Suv");
        }
    // The normal turns over.
    const double u = s.domain(0).mid(), v = s.domain(1).mid();
    // The cross product of the partials changes sign when its factors are swapped. Normals have
    // unit length, so the scale is 1.
    expectNear(t.normalAt(v, u), -s.normalAt(u, v), 1, "normal");
}

// Reversal negates the parameter: a domain [t0, t1] becomes [-t1, -t0], and the point once found
// at u is found at -u. The ends are compared exactly, since negating a double does not round.
TEST(NurbsSurface, ReverseMirrorsTheDomain) {
    const NurbsSurface s = makeSurface(kCases[8], 12);
    for (int dir = 0; dir < 2; ++dir) {
        NurbsSurface r = s;
        ASSERT_TRUE(r.reverse(dir));
        EXPECT_EQ(r.domain(dir).t0, -s.domain(dir).t1);
        EXPECT_EQ(r.domain(dir).t1, -s.domain(dir).t0);
        for (double a : {0.0, 0.3, 1.0}) {
            // Pairing a with 1 - a samples two opposite corners and one interior point.
            const double u = s.domain(0).parameterAt(a), v = s.domain(1).parameterAt(1 - a);
            const Point3 p = dir == 0 ? r.pointAt(-u, v) : r.pointAt(u, -v);
            expectNear(p.asVector(), s.pointAt(u, v).asVector(), scaleOf(s), "reversed dir " + std::to_string(dir));
        }
    }
}

TEST(NurbsSurface, IsoCurvesLieOnTheSurface) {
    const NurbsSurface s = makeSurface(kCases[4], 13);
    const double scale = scaleOf(s);
    for (int dir = 0; dir < 2; ++dir) {
        // The direction names the parameter that varies along the curve, so the constant c comes
        // from the domain of the other one.
        const double c = s.domain(1 - dir).parameterAt(0.43);
        NurbsCurve iso;
        ASSERT_TRUE(s.isoCurve(dir, c, iso));
        EXPECT_TRUE(iso.isValid());
        EXPECT_EQ(iso.isRational(), s.isRational());
        EXPECT_EQ(iso.domain(), s.domain(dir));
        for (double a : {0.0, 0.25, 0.6, 1.0}) {
            const double t = s.domain(dir).parameterAt(a);
            const Point3 want = dir == 0 ? s.pointAt(t, c) : s.pointAt(c, t);
            expectNear(iso.pointAt(t).asVector(), want.asVector(), scale, "iso dir " + std::to_string(dir));
        }
    }
}

TEST(NurbsSurface, PeriodicAndClosed) {
    // CVs on a torus-like tube, repeating degree rows in u: periodic and
    // closed in u, open in v.
    const int p = 3, distinct = 6;
    // Nine rows hold six distinct ones, with rows 6 to 8 repeating 0 to 2. The uniform spacing of
    // 0.5 over six spans gives the domain [0, 3] checked below.
    NurbsSurface s(3, false, p + 1, 3, distinct + p, 4);
    ASSERT_TRUE(s.makePeriodicUniformKnotVector(0, 0.5));
    ASSERT_TRUE(s.makeClampedUniformKnotVector(1));
    EXPECT_EQ(s.knots(1), (std::vector<double>{0, 0, 1, 2, 2}));
    for (int i = 0; i < distinct + p; ++i)
        for (int j = 0; j < 4; ++j) {
            // The remainder makes the repeated rows reuse exactly the same angle, so their CVs
            // match bit for bit.
            const double a = 2 * kPi * (i % distinct) / distinct;
            s.setCV(i, j, Point3((5 + j) * std::cos(a), (5 + j) * std::sin(a), j * j));
        }
    ASSERT_TRUE(s.isValid());
    EXPECT_EQ(s.domain(0), Interval(0, 3));
    EXPECT_TRUE(s.isPeriodic(0));
    EXPECT_FALSE(s.isPeriodic(1));
    EXPECT_TRUE(s.isClosed(0));
    EXPECT_FALSE(s.isClosed(1));
    NurbsSurface open = s;
    // Row 0 no longer equals its partner, row 6. That breaks the periodic pattern and moves the
    // start of one edge away from its end.
    open.setCV(0, 0, Point3(9, 9, 9));
    EXPECT_FALSE(open.isPeriodic(0));
    EXPECT_FALSE(open.isClosed(0));
}

// Closedness is judged with a tolerance of kZeroTolerance times the size
// of the surface's samples: gaps either side of it, some far enough from
// it to be settled by its bounds alone, some not.
TEST(NurbsSurface, ClosedWithinTheSizedTolerance) {
    struct Case {
        double gap;  // in units of kZeroTolerance times the size (about 141.8)
        bool closed;
    };
    for (const Case& c : {Case{0, true}, Case{0.002, true}, Case{0.3, true}, Case{1.5, false}, Case{3, false},
                          Case{1e6, false}}) {
        NurbsSurface s(3, false, 4, 2, 8, 2);
        ASSERT_TRUE(s.makeClampedUniformKnotVector(0));
        ASSERT_TRUE(s.makeClampedUniformKnotVector(1));
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 2; ++j) {
                // The eighth CV falls on the first one again, so the seam is shut before the gap
                // is added.
                const double a = 2 * kPi * (i % 7) / 7;
                s.setCV(i, j, Point3(50 * std::cos(a), 50 * std::sin(a), 10.0 * j));
            }
        // The factor 141.8 is about sqrt(100^2 + 100^2 + 10^2), the diagonal of a box around a
        // circle of radius 50 and height 10. With it, a case value of 1 would sit right at the
        // tolerance.
        const double gap = c.gap * kZeroTolerance * 141.8;
        // Clamped ends pass through their CVs, so lifting both CVs of the last row opens the seam
        // by exactly this distance along its whole length.
        for (int j = 0; j < 2; ++j) s.setCV(7, j, s.cvPoint(7, j) + Vector3(0, 0, gap));
        EXPECT_EQ(s.isClosed(0), c.closed) << c.gap;
        EXPECT_FALSE(s.isClosed(1)) << c.gap;
    }
}

TEST(NurbsSurface, TransformAffineAndProjective) {
    const NurbsSurface s = makeSurface(kCases[3], 14);
    // An affine map acts on each CV alike and leaves the weights equal, so the surface can stay
    // non-rational.
    Xform affine = Xform::rotation(0.7, Vector3(1, 2, 3), Point3(1, 0, 0)) * Xform::scale(Point3(0, 0, 0), 2, 1, 0.5);
    NurbsSurface a = s;
    ASSERT_TRUE(a.transform(affine));
    EXPECT_FALSE(a.isRational());
    Xform proj;
    // The bottom row gives a point the weight 1 + 0.01 x + 0.02 z. It varies from CV to CV, so the
    // surface has to become rational. With coordinates up to 10 in size it stays at or above 0.7,
    // clear of zero.
    proj.m[3][0] = 0.01;
    proj.m[3][2] = 0.02;
    NurbsSurface q = s;
    ASSERT_TRUE(q.transform(proj));
    EXPECT_TRUE(q.isRational());
    for (double x : {0.1, 0.5, 0.9}) {
        const double u = s.domain(0).parameterAt(x), v = s.domain(1).parameterAt(1 - x);
        const Point3 p = s.pointAt(u, v);
        expectNear(a.pointAt(u, v).asVector(), (affine * p).asVector(), 2 * scaleOf(s), "affine");
        expectNear(q.pointAt(u, v).asVector(), (proj * p).asVector(), 2 * scaleOf(s), "projective");
    }
}

// --- normals and shape tests on the base ---

// Half circle of radius r about c in the xz plane, from the south pole up
// through +x to the north pole: two rational quadratic quarter arcs.
NurbsCurve halfCircle(const Point3& c, double r) {
    NurbsCurve h(3, true, 3, 5);
    h.knots() = {0, 0, 1, 1, 2, 2};
    // A rational quadratic arc of 90 degrees needs the cosine of 45 degrees as its middle weight.
    // At t = 0.5 the first arc then gives x = r (1 + 2w) / (2 + 2w), which is 0.707 r, a point on
    // the circle.
    const double w = std::sqrt(0.5);
    const Point3 pts[5] = {{0, 0, -r}, {r, 0, -r}, {r, 0, 0}, {r, 0, r}, {0, 0, r}};
    const double ws[5] = {1, w, 1, w, 1};
    for (int i = 0; i < 5; ++i) {
        const Point3 p = c + pts[i].asVector();
        // The weight multiplies the coordinates after the centre has been added, otherwise the
        // centre would be scaled as well.
        const double hw[4] = {p.x * ws[i], p.y * ws[i], p.z * ws[i], ws[i]};
        h.setCVHomogeneous(i, hw);
    }
    return h;
}

// With degree 1 the two knots are also the ends of the domain, so t0 and t1 set the speed along
// the segment.
NurbsCurve segment(const Point3& a, const Point3& b, double t0 = 0, double t1 = 1) {
    NurbsCurve c(3, false, 2, 2);
    c.knots() = {t0, t1};
    c.setCV(0, a);
    c.setCV(1, b);
    return c;
}

// The revolution gets its own copy of the profile. The parameter interval starts equal to the
// angle interval, so u is the angle in radians until a test assigns another one.
RevSurface revolve(const NurbsCurve& profile, const Line& axis, Interval angle = {0, 2 * kPi}) {
    RevSurface r;
    r.profile = std::make_unique<NurbsCurve>(profile);
    r.axis = axis;
    r.angle = angle;
    r.t = angle;
    return r;
}

// --- RevSurface ---

TEST(RevSurface, LineParallelToTheAxisIsACylinder) {
    // Profile on the +x side heading +z, axis +z: the normal points away
    // from the axis.
    const double radius = 2.5;
    const Point3 c(1, -2, 3);
    // The profile is 5 long and its parameter runs from 0 to 5, so v measures length and the
    // height is c.z - 1 + v.
    const RevSurface cyl = revolve(segment(c + Vector3(radius, 0, -1), c + Vector3(radius, 0, 4), 0, 5),
                                   Line(c, c + Vector3(0, 0, 1)));
    ASSERT_TRUE(cyl.isValid());
    EXPECT_EQ(cyl.domain(0), Interval(0, 2 * kPi));
    EXPECT_EQ(cyl.domain(1), Interval(0, 5));
    EXPECT_TRUE(cyl.isClosed(0));
    EXPECT_FALSE(cyl.isClosed(1));
    EXPECT_FALSE(cyl.isSphere());
    EXPECT_FALSE(cyl.isPlanar());
    for (double u : {0.0, 0.4, 2.0, 4.5, 2 * kPi})
        for (double v : {0.0, 1.3, 5.0}) {
            const Point3 p = cyl.pointAt(u, v);
            const Vector3 radial(p.x - c.x, p.y - c.y, 0);
            EXPECT_NEAR(radial.length(), radius, 1e-12);
            EXPECT_NEAR(p.z, c.z - 1 + v, 1e-12);
            // atan2 returns angles between -pi and pi, so u is wrapped to match: 4.5 becomes about
            // -1.783 and a full turn becomes 0.
            EXPECT_NEAR(std::atan2(radial.y, radial.x), std::remainder(u, 2 * kPi), 1e-12) << u;
            expectNear(cyl.normalAt(u, v), radial.unitized(), 1, "outward normal");
        }
}

TEST(RevSurface, PartialsMatchDifferences) {
    // A tilted axis, a curved profile and a scaled angle parameter.
    NurbsCurve prof(3, true, 3, 4);
    // The interior knot at 1 splits the profile into two spans. The sample at 0.7 and its tiny
    // offsets stay inside the first, so no difference reaches across the knot.
    prof.knots() = {0, 0, 1, 2, 2};
    const Point3 pts[4] = {{2, 0, 0}, {3, 1, 1}, {2.5, -1, 2}, {1, 0, 3}};
    for (int i = 0; i < 4; ++i) {
        const double w = 0.7 + 0.2 * i;
        const double h[4] = {pts[i].x * w, pts[i].y * w, pts[i].z * w, w};
        prof.setCVHomogeneous(i, h);
    }
    for (bool transposed : {false, true}) {
        RevSurface r = revolve(prof, Line(Point3(0.5, 0, 0), Point3(0.6, 0.2, 1)), {0.3, 2.1});
        // The angle covers 1.8 radians while the parameter covers 3, so each derivative along it
        // must carry a factor of 0.6: 0.36 in the second and 0.216 in the third.
        r.t = {-1, 2};
        r.transposed = transposed;
        // Swapping the values keeps the angle parameter at 0.4 and the profile parameter at 0.7 in
        // both passes.
        const double u = transposed ? 0.7 : 0.4, v = transposed ? 0.4 : 0.7;
        Vector3 d[10];
        ASSERT_TRUE(r.evaluate(u, v, 3, 0, d));
        // Central differences of the analytic partials one order lower.
        const double h = 1e-5;
        // A central difference has an error of order h squared, about 1e-10 here, plus rounding
        // magnified by 1 / h. The tolerances are set well above both.
        Vector3 pu[6], mu[6], pv[6], mv[6];
        ASSERT_TRUE(r.evaluate(u + h, v, 2, 0, pu));
        ASSERT_TRUE(r.evaluate(u - h, v, 2, 0, mu));
        ASSERT_TRUE(r.evaluate(u, v + h, 2, 0, pv));
        ASSERT_TRUE(r.evaluate(u, v - h, 2, 0, mv));
        const std::string t = transposed ? " transposed" : "";
        expectNear(d[1], (pu[0] - mu[0]) / (2 * h), 10, "Su" + t, 1e-8);
        expectNear(d[2], (pv[0] - mv[0]) / (2 * h), 10, "Sv" + t, 1e-8);
        expectNear(d[3], (pu[1] - mu[1]) / (2 * h), 10, "Suu" + t, 1e-8);
        // Mixed partials are reached by differencing a lower one in v: Suv from Su, Suuv from Suu
        // and Suvv from Suv.
        expectNear(d[4], (pv[1] - mv[1]) / (2 * h), 10, "Suv" + t, 1e-8);
        expectNear(d[5], (pv[2] - mv[2]) / (2 * h), 10, "Svv" + t, 1e-8);
        expectNear(d[6], (pu[3] - mu[3]) / (2 * h), 10, "Suuu" + t, 1e-7);
        expectNear(d[7], (pv[3] - mv[3]) / (2 * h), 10, "Suuv" + t, 1e-7);
        expectNear(d[8], (pv[4] - mv[4]) / (2 * h), 10, "Suvv" + t, 1e-7);
        expectNear(d[9], (pv[5] - mv[5]) / (2 * h), 10, "Svvv" + t, 1e-7);
    }
}

// Checks a revolution's NURBS form: the same domains and span breaks, the
// same points at every span break, and every sample at the right distance
// from the axis (the rational arcs run round the same circles at another
// speed).
void expectRevNurbsForm(const RevSurface& r, const std::string& what) {
    NurbsSurface n;
    ASSERT_TRUE(r.nurbsForm(n)) << what;
    ASSERT_TRUE(n.isValid()) << what;
    // The direction that runs with the angle is u unless the surface is transposed. It must come
    // out quadratic because its arcs are rational quadratics.
    const int ad = r.transposed ? 1 : 0;
    EXPECT_EQ(n.degree(ad), 2) << what;
    for (int dir = 0; dir < 2; ++dir) {
        EXPECT_EQ(n.domain(dir), r.domain(dir)) << what;
        const std::vector<double> a = r.spanVector(dir), b = n.spanVector(dir);
        ASSERT_EQ(a.size(), b.size()) << what << " dir " << dir;
        for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-14 * (1 + std::fabs(a[i]))) << what;
    }
    const std::vector<double> su = r.spanVector(0), sv = r.spanVector(1);
    // Pointwise equality is required only at the breaks, where both parametrizations meet.
    for (double u : su)
        for (double v : sv)
            expectNear(n.pointAt(u, v).asVector(), r.pointAt(u, v).asVector(), 10, what + " at a break");
    const Vector3 a = r.axis.direction().unitized();
    for (int i = 0; i <= 8; ++i)
        for (int j = 0; j <= 4; ++j) {
            const double u = n.domain(0).parameterAt(i / 8.0), v = n.domain(1).parameterAt(j / 4.0);
            const Point3 p = n.pointAt(u, v);
            const Vector3 off = p - r.axis.from;
            // Removing the part of the offset that lies along the axis leaves the perpendicular
            // part, whose length is the radius.
            const double dist = (off - a * dot(off, a)).length();
            // The profile point with the same height along the axis.
            const double pv = ad == 0 ? v : u;
            // Revolving changes neither the radius nor the height of a profile point, so both can
            // be read off the profile without knowing the angle that the NURBS form reached.
            const Vector3 pOff = r.profile->pointAt(pv) - r.axis.from;
            EXPECT_NEAR(dist, (pOff - a * dot(pOff, a)).length(), 1e-12) << what;
            EXPECT_NEAR(dot(off, a), dot(pOff, a), 1e-12) << what;
        }
}

TEST(RevSurface, NurbsFormIsExact) {
    const Point3 c(1, -2, 3);
    const RevSurface cyl = revolve(segment(c + Vector3(2, 0, -1), c + Vector3(2, 0, 4), 0, 5),
                                   Line(c, c + Vector3(0, 0, 1)));
    expectRevNurbsForm(cyl, "cylinder");
    RevSurface part = revolve(halfCircle(c, 1.5), Line(c, c + Vector3(0, 0, 2)), {0.5, 0.5 + 0.75 * kPi});
    // A parameter interval unrelated to the angle checks that the conversion carries over the
    // surface's own domain and does not assume radians.
    part.t = {10, 12};
    expectRevNurbsForm(part, "three-eighths of a sphere");
    // The sweep of 135 degrees is too long for one quarter arc and takes two, while the quarter
    // cone below fits in one.
    EXPECT_EQ(part.spanCount(0), 2);
    EXPECT_FALSE(part.isClosed(0));
    RevSurface small = revolve(segment(Point3(1, 0, 0), Point3(2, 1, 1)), Line(Point3(0, 0, 0), Point3(1, 1, 1)),
                               {0, kPi / 2});
    EXPECT_EQ(small.spanCount(0), 1);
    expectRevNurbsForm(small, "quarter cone");
    RevSurface tr = cyl;
    ASSERT_TRUE(tr.transpose());
    expectRevNurbsForm(tr, "transposed cylinder");
    EXPECT_EQ(tr.degree(1), 2);
    EXPECT_EQ(tr.domain(1), Interval(0, 2 * kPi));
    // Both forms agree on the normal's side.
    NurbsSurface n;
    ASSERT_TRUE(cyl.nurbsForm(n));
    // The two forms turn at different speeds, so the same u gives slightly different normals. A
    // dot product close to 1 settles the side without asking for equality.
    EXPECT_GT(dot(n.normalAt(1, 2), cyl.normalAt(1, 2)), 0.99);
}

TEST(RevSurface, HalfCircleIsASphereWithPoles) {
    const Point3 c(3, 1, -2);
    const double radius = 1.75;
    const RevSurface sph = revolve(halfCircle(c, radius), Line(c, c + Vector3(0, 0, 1)));
    ASSERT_TRUE(sph.isValid());
    Sphere found;
    ASSERT_TRUE(sph.isSphere(&found));
    EXPECT_NEAR(distance(found.center, c), 0, 1e-9);
    EXPECT_NEAR(found.radius, radius, 1e-9);
    EXPECT_FALSE(sph.isPlanar());
    expectRevNurbsForm(sph, "sphere");

    // At the poles Su vanishes; the normal still points out of the sphere.
    const Interval v = sph.domain(1);
    Point3 p;
    Vector3 du, dv;
    // With Su vanishing, the cross product of the partials is zero at a pole, so normalAt cannot
    // simply normalize it and needs another way to find the limit direction.
    ASSERT_TRUE(sph.ev1Der(1.0, v.t0, p, du, dv));
    EXPECT_LT(du.length(), 1e-12);
    for (double u : {0.0, 1.0, 4.0}) {
        expectNear(sph.normalAt(u, v.t0), Vector3(0, 0, -1), 1, "south pole");
        expectNear(sph.normalAt(u, v.t1), Vector3(0, 0, 1), 1, "north pole");
        expectNear(sph.normalAt(u, v.mid()), (sph.pointAt(u, v.mid()) - c).unitized(), 1, "equator");
    }
    // The NURBS form collapses the same edges and must agree.
    NurbsSurface n;
    ASSERT_TRUE(sph.nurbsForm(n));
    ASSERT_TRUE(n.isSphere(&found));
    EXPECT_NEAR(found.radius, radius, 1e-9);
    // The looser bound allows for a pole direction computed from rational arcs.
    expectNear(n.normalAt(0.3, v.t0), Vector3(0, 0, -1), 1, "nurbs south pole", 1e-9);
    expectNear(n.normalAt(0.3, v.t1), Vector3(0, 0, 1), 1, "nurbs north pole", 1e-9);
    // Transposed, the pole sits at the u ends.
    RevSurface tr = sph;
    tr.transpose();
    // Transposing flips the normal, so the south pole, whose outward direction is -z, now reports
    // +z.
    expectNear(tr.normalAt(v.t0, 1.0), Vector3(0, 0, 1), 1, "transposed south pole");
}

TEST(RevSurface, DiscIsPlanar) {
    // A segment perpendicular to the axis sweeps a disc (with a hole).
    const RevSurface disc = revolve(segment(Point3(1, 0, 2), Point3(3, 0, 2)), Line(Point3(0, 0, 0), Point3(0, 0, 1)));
    Plane pl;
    ASSERT_TRUE(disc.isPlanar(&pl));
    EXPECT_NEAR(pl.distanceTo(Point3(0, 0, 2)), 0, 1e-12);
    // Su x Sv = (radial turned) x radial: downward for this profile direction.
    expectNear(pl.zaxis, disc.normalAt(1, 0.5), 1, "plane faces the surface's way");
    EXPECT_FALSE(disc.isSphere());
}

TEST(RevSurface, SimilarityTransforms) {
    // The sweep stops short of a full turn, so a transform that moves the start direction of the
    // angle wrongly would show up in the sampled points.
    const RevSurface base = revolve(halfCircle(Point3(0, 0, 1), 2), Line(Point3(0, 0, 1), Point3(0, 0, 3)),
                                    {0.2, 4});
    const Xform moves[] = {
        Xform::rotation(0.9, Vector3(1, -1, 2), Point3(3, 0, 1)) * Xform::translation(1, 2, 3),
        Xform::scale(Point3(1, 1, 1), 2.5),
        Xform::mirror(Point3(1, 2, 0), Vector3(1, 1, 0.5)),
    };
    for (const Xform& xf : moves) {
        RevSurface r = base;
        ASSERT_TRUE(r.transform(xf));
        for (double u : {0.2, 1.0, 3.9})
            for (double v : {0.1, 1.0, 1.7}) {
                expectNear(r.pointAt(u, v).asVector(), (xf * base.pointAt(u, v)).asVector(), 10, "moved point");
                // A mirror also turns the normal over, so compare the
                // moved normal only up to that.
                Vector3 want = (xf * base.normalAt(u, v)).unitized();
                if (xf.determinant() < 0) want = -want;
                expectNear(r.normalAt(u, v), want, 1, "moved normal", 1e-10);
            }
    }
    RevSurface r = base;
    // Doubling y alone would turn the circles about z into ellipses, which a profile, an axis and
    // an angle cannot describe.
    EXPECT_FALSE(r.transform(Xform::scale(Point3(0, 0, 0), 1, 2, 1)));
    expectSameShape(base, r, "refused scale");
}

TEST(RevSurface, ReverseAndCopy) {
    const RevSurface base = revolve(halfCircle(Point3(0, 0, 0), 1), Line(Point3(0, 0, 0), Point3(0, 0, 1)), {0.5, 3});
    RevSurface a = base;
    ASSERT_TRUE(a.reverse(0));
    RevSurface b = base;
    ASSERT_TRUE(b.reverse(1));
    for (double u : {0.5, 1.2, 3.0})
        for (double v : {0.0, 0.7, 2.0}) {
            expectNear(a.pointAt(-u, v).asVector(), base.pointAt(u, v).asVector(), 1, "angle reversed");
            expectNear(b.pointAt(u, -v).asVector(), base.pointAt(u, v).asVector(), 1, "profile reversed");
        }
    // Copies own their profiles.
    RevSurface copy = base;
    ASSERT_NE(copy.profile.get(), base.profile.get());
    copy.profile->transform(Xform::translation(5, 0, 0));
    // At v = 1 the profile is on the equator at radius 1, so turning it by 0.5 gives x = cos(0.5).
    // A shared profile would have moved with the copy and given 6 cos(0.5).
    EXPECT_NEAR(base.pointAt(0.5, 1).x, std::cos(0.5), 1e-12);
    std::unique_ptr<Surface> dup = base.duplicateSurface();
    ASSERT_NE(RevSurface::cast(dup.get()), nullptr);
    // The duplicate must also be recognized when it is seen only through a Geometry pointer.
    EXPECT_NE(Surface::cast(static_cast<Geometry*>(dup.get())), nullptr);
}

TEST(Surface, BrepFormIsOneFaceOnACopy) {
    const RevSurface sph = revolve(halfCircle(Point3(0, 0, 0), 1), Line(Point3(0, 0, 0), Point3(0, 0, 1)));
    std::unique_ptr<Brep> b = sph.brepForm();
    ASSERT_TRUE(b);
    ASSERT_EQ(b->faces.size(), 1u);
    ASSERT_EQ(b->surfaces.size(), 1u);
    // The Brep owns a separate surface, so its lifetime is not tied to the one it was made from.
    EXPECT_NE(b->surfaces[0].get(), static_cast<const Surface*>(&sph));
    expectSameShape(sph, *b->surfaces[0], "face surface");
    RevSurface broken;  // no profile
    EXPECT_EQ(broken.brepForm(), nullptr);
}

// --- PlaneSurface ---

TEST(PlaneSurface, EvaluatesAndConverts) {
    const Plane pl(Point3(1, 2, 3), Vector3(1, 1, 0), Vector3(-1, 1, 1));
    PlaneSurface ps(pl, {-1, 2}, {0.5, 3});
    ASSERT_TRUE(ps.isValid());
    // Only the parameter changes: [0, 1] now covers the plane coordinates -1 to 2. Thus u = 0.5
    // still lands at plane coordinate 0.5, and Su is three times the unit x axis.
    ASSERT_TRUE(ps.setDomain(0, 0, 1));
    Vector3 d[6];
    ASSERT_TRUE(ps.evaluate(0.5, 1, 2, 0, d));
    expectNear(d[0], pl.pointAt(0.5, 1).asVector(), 1, "point");
    expectNear(d[1], pl.xaxis * 3, 1, "Su");
    expectNear(d[2], pl.yaxis, 1, "Sv");
    EXPECT_TRUE(d[3].isZero() && d[4].isZero() && d[5].isZero());
    expectNear(ps.normalAt(0.2, 2), pl.zaxis, 1, "normal");

    NurbsSurface n;
    ASSERT_TRUE(ps.nurbsForm(n));
    EXPECT_EQ(n.degree(0), 1);
    EXPECT_EQ(n.cvCount(0), 2);
    EXPECT_EQ(n.cvCount(1), 2);
    expectSameShape(ps, n, "bilinear form");
    Plane found;
    ASSERT_TRUE(ps.isPlanar(&found, 0));
    expectNear(found.zaxis, pl.zaxis, 1, "planar");
    ASSERT_TRUE(n.isPlanar(&found));
    expectNear(found.zaxis, pl.zaxis, 1, "nurbs form planar");
    EXPECT_NEAR(found.distanceTo(pl.origin), 0, 1e-12);
    EXPECT_FALSE(n.isClosed(0));

    PlaneSurface t = ps;
    ASSERT_TRUE(t.transpose());
    PlaneSurface r = ps;
    ASSERT_TRUE(r.reverse(1));
    for (double u : {0.0, 0.3, 1.0})
        for (double v : {0.5, 2.0}) {
            expectNear(t.pointAt(v, u).asVector(), ps.pointAt(u, v).asVector(), 10, "transposed");
            expectNear(r.pointAt(u, -v).asVector(), ps.pointAt(u, v).asVector(), 10, "reversed");
        }
    // Exchanging the axes swaps the factors of the cross product, so the normal points the other
    // way.
    expectNear(t.normalAt(1, 0.5), -pl.zaxis, 1, "transposed normal");
    EXPECT_TRUE(r.isValid());
}

TEST(PlaneSurface, TransformsKeepingARectangle) {
    // Axes oblique to the world's, so a world-axis scale is oblique to the
    // rectangle's sides.
    const Plane pl(Point3(1, 2, 3), Vector3(1, 1, 0), Vector3(-1, 1, 1));
    // The two axis vectors given to the plane are perpendicular but not of unit length, and the
    // rectangle does not start at the plane's origin. A transform therefore has to carry both the
    // frame and the extents.
    const PlaneSurface ps(pl, {-1, 2}, {0.5, 3});
    const Xform kept[] = {
        Xform::rotation(1.1, Vector3(0.3, 1, -2), Point3(4, 0, 0)) * Xform::translation(1, 1, 1),
        Xform::scale(Point3(2, 0, 0), 0.4),
        Xform::mirror(Point3(0, 1, 0), Vector3(1, 2, 3)),
        // Stretching along the rectangle's own side keeps it a rectangle.
        Xform::planarScale(pl, 3, 1, 1),
    };
    for (const Xform& xf : kept) {
        PlaneSurface m = ps;
        ASSERT_TRUE(m.transform(xf));
        EXPECT_TRUE(m.isValid());
        for (double u : {-1.0, 0.5, 2.0})
            for (double v : {0.5, 3.0})
                expectNear(m.pointAt(u, v).asVector(), (xf * ps.pointAt(u, v)).asVector(), 10, "moved");
    }
    Xform shear;
    shear.m[0][1] = 0.5;
    // Both maps destroy the right angle between the sides. Doubling y turns the directions (1, 1,
    // 0) and (-1, 1, 1) into (1, 2, 0) and (-1, 2, 1), whose dot product is 3, and the shear
    // leaves a dot product of 0.25.
    const Xform refused[] = {shear, Xform::scale(Point3(0, 0, 0), 1, 2, 1)};
    for (const Xform& xf : refused) {
        PlaneSurface m = ps;
        EXPECT_FALSE(m.transform(xf));
        expectSameShape(ps, m, "unchanged");
        // The zero factor asks for an exact match, as a refused transform must not even round the
        // plane's axes.
        expectNear(m.plane.zaxis, ps.plane.zaxis, 1, "plane unchanged", 0);
    }
}

}  // namespace
}  // namespace gw
