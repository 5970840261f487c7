// Template formulas: values and exact messages, and the number writers
// the messages and fields use.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/template_formula.h"
#include "apps/vorlik/template_numbers.h"

namespace {

using namespace vorlik::templates;

// Names of several kinds for the formulas to look up: on is true and counts as 1, so on * width
// gives 6, while a and nan_ish hold no number and lead to messages. The entry for pi must lose to
// the built-in constant: pi * 2 gives 6.28..., not 200.
const nlohmann::json kValues = {
    {"width", 6}, {"x", 3}, {"a", "polished"}, {"pi", 100}, {"on", true}, {"größe", 7}, {"nan_ish", nullptr}};

struct ValueCase {
    std::string formula;
    double value;
};

TEST(TemplateFormula, Values) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A sign binds looser than ^, so -2^2 is -(2^2) = -4, and ^ groups from the right: 2^3^2 is
    // 2^9 = 512. && binds tighter than ||: 1 || 0 && 0 gives 1, where a plain left-to-right
    // reading would give 0. Equality has a tolerance: 1 and 1.0000000001 count as equal, 1 and
    // 1.000001 do not. sqrt(-1) is NaN, for which the comparisons tested give 0, != included; min
    // and max skip it and give an infinity when nothing is left; if takes it as true.
    const std::vector<ValueCase> cases = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"7 % 3", 1},
        {"-7 % 3", -1},
        {"2 ^ 10", 1024},
        {"2^3^2", 512},
        {"2^-1", 0.5},
        {"-2^2", -4},
        {"(-2)^2", 4},
        {"0.1 + 0.2 == 0.3", 1},
        {"1 == 1.000001", 0},
        {"3 < 3", 0},
        {"3 <= 3", 1},
        {"1 != 1.0000000001", 0},
        {"5 && 0", 0},
        {"5 || 0", 1},
        {"0 || 0 && 1", 0},
        {"1 || 0 && 0", 1},
        {"5", 5},
        {"!0", 1},
        {"!3", 0},
        {"!!7", 1},
        {"--3", 3},
        {"+-3", -3},
        {"sqrt(-1) == sqrt(-1)", 0},
        {"sqrt(-1) != 1", 0},
        {"sqrt(-1) < 1", 0},
        {"round(2.4567, 2)", 2.46},
        {"round(1234, -2)", 1200},
        {"round(2.5)", 3},
        {"round(-2.5)", -3},
        {"min(3)", 3},
        {"max(1, 5, 2)", 5},
        {"min(sqrt(-1), 4, 2)", 2},
        {"min(sqrt(-1))", std::numeric_limits<double>::infinity()},
        {"max(sqrt(-1))", -std::numeric_limits<double>::infinity()},
        {"if(x > 2, 10, 20)", 10},
        {"if(sqrt(-1), 10, 20)", 10},
        {"clamp(12, 2, 10)", 10},
        {"clamp(-1, 2, 10)", 2},
        {"clamp(5, 5, 5)", 5},
        {"abs(-2) + floor(2.7) + ceil(2.1)", 7},
        {"sin(90)", 1},
        {"cos(180)", -1},
        {"pi * 2", 6.283185307179586},
        {"true + false", 1},
        {"on * width", 6},
        {"größe\u00a0*\u00a02", 14},
        {"1.5 + .5 + 5. + 2E-3", 7.002},
        {"1/0", std::numeric_limits<double>::infinity()},
        {"1e999", std::numeric_limits<double>::infinity()},
        {"sqrt(-1)", nan},
    };
    for (const ValueCase& c : cases) {
        const auto got = evaluate(c.formula, kValues);
        // A row that yields an error ends the test here, because value() below needs a result; a
        // wrong number only marks its own row.
        ASSERT_TRUE(got.ok()) << c.formula << ": " << got.error().message;
        // NaN equals nothing, itself included, so it needs its own check; infinities go through
        // the ordinary comparison.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(got.value())) << c.formula;
        } else {
            EXPECT_DOUBLE_EQ(got.value(), c.value) << c.formula;
        }
    }
    // 45 degrees in radians is already rounded, so the tangent may miss 1 by more than the few
    // last-place units EXPECT_DOUBLE_EQ forgives.
    EXPECT_NEAR(evaluate("tan(45)", kValues).value(), 1, 1e-12);
}

struct MessageCase {
    std::string formula;
    std::string message;
};

TEST(TemplateFormula, Messages) {
    // A wrong number of arguments ends in this message for min and round, as if the name were
    // unknown, while abs, clamp and if state the count they take.
    const std::string functions =
        " (there are min, max, abs, sqrt, floor, ceil, round, clamp, sin, cos, tan in degrees, if)";
    // The rows also fix which error wins. frob(nope) reports nope, so arguments are evaluated
    // before the function is looked up; 0 && unknown_thing fails, so the right side is evaluated
    // even when the left one decides. 3em takes the e as the start of an exponent and reports 3e.
    // Comparisons do not chain: after 1 < 2 the second < is left over. A NaN bound must fail in
    // clamp too, which a plain test for low > high would let through.
    const std::vector<MessageCase> cases = {
        {"2 3", "unexpected Num(3.0) in 2 3"},
        {"2 0.5", "unexpected Num(0.5) in 2 0.5"},
        {"2 1e16", "unexpected Num(1e16) in 2 1e16"},
        {"2 0.000025", "unexpected Num(2.5e-5) in 2 0.000025"},
        {"2 width", "unexpected Id(\"width\") in 2 width"},
        {"2 * (3))", "unexpected Op(\")\") in 2 * (3))"},
        {"1 < 2 < 3", "unexpected Op(\"<\") in 1 < 2 < 3"},
        {"*2", "unexpected Op(\"*\")"},
        {"(1 + 2", "a bracket is not closed"},
        {"max(1, 2", "max(...): expected , or )"},
        {"max(1 2)", "max(...): expected , or )"},
        {"", "the formula ends too soon"},
        {"2 *", "the formula ends too soon"},
        {"-", "the formula ends too soon"},
        {"1 = 2", "unexpected '=' in 1 = 2"},
        {"1 & 2", "unexpected '&' in 1 & 2"},
        {"a | b", "unexpected '|' in a | b"},
        {". 5", "unexpected '.' in . 5"},
        {"3 € 4", "unexpected '€' in 3 € 4"},
        {"bad number", "unknown name bad"},
        {"1.2.3", "bad number 1.2.3"},
        {"1e", "bad number 1e"},
        {"3em", "bad number 3e"},
        {"0 && unknown_thing", "unknown name unknown_thing"},
        {"a * 2", "a is \"polished\", not a number"},
        {"nan_ish", "nan_ish is null, not a number"},
        {"if(1, 2)", "if takes 3 value(s)"},
        {"abs(1, 2)", "abs takes 1 value(s)"},
        {"clamp(1, 2)", "clamp takes 3 value(s)"},
        {"min()", "unknown function min" + functions},
        {"round(1, 2, 3)", "unknown function round" + functions},
        {"round()", "unknown function round" + functions},
        {"frob(1)", "unknown function frob" + functions},
        {"frob(nope)", "unknown name nope"},
        {"clamp(5, 10, 2)", "clamp needs its second value not above its third"},
        {"clamp(5, sqrt(-1), 2)", "clamp needs its second value not above its third"},
        {"clamp(5, 2, sqrt(-1))", "clamp needs its second value not above its third"},
    };
    for (const MessageCase& c : cases) {
        const auto got = evaluate(c.formula, kValues);
        // The streamed value() is evaluated only when the assertion fails, which is just when a
        // value exists.
        ASSERT_FALSE(got.ok()) << c.formula << " gave " << got.value();
        EXPECT_EQ(got.error().message, c.message) << c.formula;
    }
}

// Every bracket, sign, "!" and "^" is a level of recursion: a formula of
// thousands of them must be refused, not overflow the stack.
TEST(TemplateFormula, NestingIsBounded) {
    // An empty close leaves the text unbalanced: 100000 open brackets must hit the nesting limit
    // before the end of the text is noticed.
    const auto nested = [](const std::string& open, int count, const std::string& middle, const std::string& close) {
        std::string text;
        for (int i = 0; i < count; ++i) text += open;
        text += middle;
        for (int i = 0; i < count; ++i) text += close;
        return text;
    };
    // The limit itself is still allowed; the first formula below has one bracket more.
    EXPECT_DOUBLE_EQ(evaluate(nested("(", kMaxNesting, "1", ")"), kValues).value(), 1);
    for (const std::string& formula :
         {nested("(", kMaxNesting + 1, "1", ")"), nested("(", 100000, "", ""), nested("-", 20000, "1", ""),
          nested("!", 20000, "1", ""), nested("2^", 20000, "1", ""), nested("abs(", 20000, "1", ")")}) {
        const auto got = evaluate(formula, kValues);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message, "the formula is nested too deeply");
    }
}

TEST(TemplateNumbers, TokenAndPlainForms) {
    // A token keeps a point or an exponent, so 3 is written 3.0. On the large side
    // 9999999999999998 is still written out and 1e16 is not; on the small side 1e-4 is written out
    // and 2.5e-5 is not.
    const std::vector<std::pair<double, std::string>> tokens = {
        {3, "3.0"},      {0.5, "0.5"},   {1e16, "1e16"},   {2.5e-5, "2.5e-5"}, {0, "0.0"},
        {-3, "-3.0"},    {1e-4, "0.0001"}, {123456789012345.6, "123456789012345.6"}, {-1.5e20, "-1.5e20"},
        {9999999999999998, "9999999999999998.0"}};
    for (const auto& [x, text] : tokens) EXPECT_EQ(token_number(x), text) << x;
    const std::vector<std::pair<double, std::string>> plain = {
        {12.00001, "12.00001"}, {10, "10"}, {2, "2"}, {1e20, "100000000000000000000"}, {0.000025, "0.000025"},
        {-0.5, "-0.5"}, {0.1, "0.1"}};
    for (const auto& [x, text] : plain) EXPECT_EQ(plain_number(x), text) << x;
}

TEST(TemplateNumbers, FieldValuesKeepTheirType) {
    struct Case {
        double x;
        std::string json;
        bool integer;
    };
    // Values are rounded to six places before the test for a whole number: 2.9999999999 becomes
    // the integer 3, and 1.0 / 3 becomes 0.333333. Minus zero loses its sign. Being whole is not
    // enough for a large value: 1e15 stays floating point.
    const std::vector<Case> cases = {
        {3, "3", true},
        {2.9999999999, "3", true},
        {-0.0, "0", true},
        {0.1 + 0.2, "0.3", false},
        {1.0 / 3, "0.333333", false},
        {10.0 / 3, "3.333333", false},
        {2.46, "2.46", false},
        {3.1415926535, "3.141593", false},
        {-2.0000005, "-2.000001", false},
        {1e15, "1e+15", false},
        {std::numeric_limits<double>::infinity(), "null", false},
        {std::numeric_limits<double>::quiet_NaN(), "null", false},
        {1e300, "1e+300", false},
    };
    for (const Case& c : cases) {
        const nlohmann::json v = number_value(c.x);
        EXPECT_EQ(v.dump(), c.json) << c.x;
        EXPECT_EQ(v.is_number_integer(), c.integer) << c.x;
    }
}

}  // namespace
