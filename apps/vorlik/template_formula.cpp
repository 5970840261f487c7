/*
 * Evaluates a formula in two passes: lex() cuts the text into tokens, then Parser computes the
 * value while walking them by recursive descent. Each grammar level calls the next tighter one,
 * from logic_or() down to primary(), and brackets and function arguments re-enter at logic_or().
 * The methods share `pos`, the next unread token, and `depth_`, the current recursion level. Bad
 * syntax, unknown names and wrong argument counts come back as an Error, while division by zero
 * simply gives infinity or NaN. evaluate() joins the passes and refuses leftover tokens.
 */
#include "apps/vorlik/template_formula.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "apps/vorlik/template_numbers.h"

namespace vorlik::templates {

namespace {

// One character of the formula: its code point (U+FFFD for a byte that is
// not UTF-8) and where it starts and ends.
struct Char {
    UChar32 c;
    std::size_t begin, end;
};

// Needs `at` below text.size(). The decoder moves past at least one byte even when the input is
// malformed, so loops that continue from `end` do finish.
Char char_at(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(at);
    const std::ptrdiff_t length = static_cast<std::ptrdiff_t>(text.size());
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // The decoder signals malformed UTF-8 with a negative value.
    if (c < 0) c = 0xFFFD;
    return {c, at, static_cast<std::size_t>(i)};
}

// ASCII answered here: nearly every formula is ASCII, and the property
// look-up costs more than the rest of the lexer.
bool is_ascii_digit(UChar32 c) { return c >= '0' && c <= '9'; }
bool is_space(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_isUWhiteSpace(c);
}
bool starts_name(UChar32 c) {
    if (c < 0x80) return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_isUAlphabetic(c);
}
// Decimal digits of other scripts may continue a name, but lex() starts numbers with ASCII digits
// only.
bool continues_name(UChar32 c) { return starts_name(c) || (c < 0x80 ? is_ascii_digit(c) : u_isdigit(c)); }

std::string utf8(UChar32 c) {
    char text[4];
    std::size_t length = 0;
    UBool error = false;
    U8_APPEND(text, length, 4, c, error);
    return std::string(text, error ? 0 : length);
}

// Correctly rounded; past the range of doubles the nearest value is an
// infinity or zero, which the formula then carries like any other number.
Result<double> convert(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text that is only partly consumed is refused: "1.2.3" stops after "1.2", and "2e" stops
    // before the "e".
    if (end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return Error{"bad number " + std::string(text)};
    }
    if (ec == std::errc::result_out_of_range) {
        const std::size_t e = text.find_first_of("eE");
        // from_chars leaves the value untouched when out of range, so the sign of the exponent
        // tells the two cases apart: 1e-400 becomes 0 and 1e400 becomes infinity.
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return value;
}

// lex() tries these before the single characters, otherwise "<=" would be split after "<". A lone
// "=", "&" or "|" is in neither list and is refused.
constexpr std::array<std::string_view, 6> kPairs{"<=", ">=", "==", "!=", "&&", "||"};
constexpr std::string_view kSingles = "+-*/^(),<>!%";

constexpr const char* kFunctions =
    " (there are min, max, abs, sqrt, floor, ceil, round, clamp, sin, cos, tan in degrees, if)";

// Pi / 180, which turns degrees into radians.
constexpr double kDegree = 0.017453292519943295;

// The tolerance absorbs rounding: 0.1 + 0.2 == 0.3 holds, although the two doubles differ by about
// 5.6e-17.
bool same(double a, double b) { return std::fabs(a - b) < 1e-9; }

}  // namespace

std::string Tok::describe() const {
    switch (kind) {
        case Num: return "Num(" + token_number(num) + ")";
        case Id: return "Id(\"" + text + "\")";
        case Op: return "Op(\"" + text + "\")";
    }
    return {};
}

// The result is a view into the caller's text, which must outlive it. Text of nothing but white
// space gives an empty view.
std::string_view trim_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Char ch = char_at(text, begin);
        if (!is_space(ch.c)) break;
        begin = ch.end;
    }
    // Walk forward remembering where the last non-space character ended:
    // UTF-8 cannot be decoded backwards from an arbitrary byte safely.
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const Char ch = char_at(text, at);
        if (!is_space(ch.c)) end = ch.end;
        at = ch.end;
    }
    return text.substr(begin, end - begin);
}

Result<std::vector<Tok>> lex(std::string_view formula) {
    std::vector<Tok> tokens;
    std::size_t at = 0;
    while (at < formula.size()) {
        const Char ch = char_at(formula, at);
        if (is_space(ch.c)) {
            at = ch.end;
            continue;
        }
        // A point starts a number only when a digit follows: ".5" is a number, while a lone "." is
        // refused as unexpected.
        const bool point_digit = ch.c == '.' && at + 1 < formula.size() && is_ascii_digit(formula[at + 1]);
        if (is_ascii_digit(ch.c) || point_digit) {
            std::size_t end = at;
            while (end < formula.size() && (is_ascii_digit(formula[end]) || formula[end] == '.')) ++end;
            // Once digits are followed by "e" the letter belongs to the number, so "2exp" is a bad
            // number and not 2 followed by a name. A sign right after the "e" is taken too, which
            // makes "1e-3" one token.
            if (end < formula.size() && (formula[end] == 'e' || formula[end] == 'E')) {
                ++end;
                if (end < formula.size() && (formula[end] == '+' || formula[end] == '-')) ++end;
                while (end < formula.size() && is_ascii_digit(formula[end])) ++end;
            }
            auto number = convert(formula.substr(at, end - at));
            if (!number) return number.error();
            tokens.push_back({Tok::Num, number.value(), {}});
            at = end;
            continue;
        }
        if (starts_name(ch.c)) {
            std::size_t end = ch.end;
            while (end < formula.size()) {
                const Char next = char_at(formula, end);
                if (!continues_name(next.c)) break;
                end = next.end;
            }
            tokens.push_back({Tok::Id, 0, std::string(formula.substr(at, end - at))});
            at = end;
            continue;
        }
        const std::string_view two = formula.substr(at, 2);
        bool paired = false;
        for (std::string_view pair : kPairs) paired = paired || two == pair;
        if (paired) {
            tokens.push_back({Tok::Op, 0, std::string(two)});
            at += 2;
            continue;
        }
        // The range test must come before the cast: cut to one byte, U+222B would look like "+".
        if (ch.c < 0x80 && kSingles.find(static_cast<char>(ch.c)) != std::string_view::npos) {
            tokens.push_back({Tok::Op, 0, std::string(1, static_cast<char>(ch.c))});
            at = ch.end;
            continue;
        }
        return Error{"unexpected '" + utf8(ch.c) + "' in " + std::string(formula)};
    }
    return tokens;
}

// False past the last token, so callers may probe for an operator without checking bounds first.
bool Parser::next_is(std::string_view op) const {
    return pos < tokens_.size() && tokens_[pos].kind == Tok::Op && tokens_[pos].text == op;
}

// "||" binds looser than "&&": 1 || 0 && 0 reads as 1 || (0 && 0) and gives 1.
Result<double> Parser::logic_or() { return logic_chain(&Parser::logic_and, "||"); }

Result<double> Parser::logic_and() { return logic_chain(&Parser::cmp, "&&"); }

// Both sides are always evaluated: an error on the right is reported even
// when the left already decides.
Result<double> Parser::logic_chain(Result<double> (Parser::*side)(), std::string_view op) {
    // `side` parses the operands at the next tighter level. Without an operator the value passes
    // through unchanged, so 5 stays 5, while 5 && 2 gives 1. NaN differs from 0 and so counts as
    // true.
    auto left = (this->*side)();
    if (!left) return left;
    double value = left.value();
    while (next_is(op)) {
        ++pos;
        auto right = (this->*side)();
        if (!right) return right;
        const bool a = value != 0, b = right.value() != 0;
        value = (op == "||" ? (a || b) : (a && b)) ? 1 : 0;
    }
    return value;
}

// Takes at most one comparison. In 1 < 2 < 3 the second "<" stays unread, and evaluate() refuses
// it as a leftover.
Result<double> Parser::cmp() {
    auto left = sum();
    if (!left) return left;
    static constexpr std::array<std::string_view, 6> kCompares{"<", ">", "<=", ">=", "==", "!="};
    for (std::string_view op : kCompares) {
        if (!next_is(op)) continue;
        ++pos;
        auto right = sum();
        if (!right) return right;
        const double a = left.value(), b = right.value();
        // Every comparison with NaN is false, "!=" included.
        if (std::isnan(a) || std::isnan(b)) return 0.0;
        bool holds = false;
        if (op == "<") holds = a < b;
        else if (op == ">") holds = a > b;
        else if (op == "<=") holds = a <= b;
        else if (op == ">=") holds = a >= b;
        else if (op == "==") holds = same(a, b);
        else holds = !same(a, b);
        return holds ? 1.0 : 0.0;
    }
    return left;
}

Result<double> Parser::sum() {
    auto left = prod();
    if (!left) return left;
    double value = left.value();
    // Looping here, instead of recursing on the right, groups from the left: 10 - 4 - 3 is (10 -
    // 4) - 3 = 3.
    while (next_is("+") || next_is("-")) {
        const bool add = tokens_[pos++].text == "+";
        auto right = prod();
        if (!right) return right;
        value = add ? value + right.value() : value - right.value();
    }
    return value;
}

Result<double> Parser::prod() {
    auto left = unary();
    if (!left) return left;
    double value = left.value();
    while (next_is("*") || next_is("/") || next_is("%")) {
        const char op = tokens_[pos++].text[0];
        auto right = unary();
        if (!right) return right;
        const double b = right.value();
        // fmod keeps the sign of the left operand: -7 % 3 gives -1, not 2.
        value = op == '*' ? value * b : op == '/' ? value / b : std::fmod(value, b);
    }
    return value;
}

namespace {

// Counts one level of recursion for as long as it lives.
class Nesting {
public:
    explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
    ~Nesting() { --depth_; }
    // A copy would lower the counter a second time when destroyed.
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    // The level is counted before it is tested, so 256 levels pass and the 257th is refused. The
    // destructor lowers the count on early error returns as well.
    bool too_deep() const { return depth_ > kMaxNesting; }

private:
    int& depth_;
};

}  // namespace

Result<double> Parser::unary() {
    while (next_is("+")) ++pos;
    if (next_is("-") || next_is("!")) {
        const bool negate = tokens_[pos++].text == "-";
        const Nesting level(depth_);
        if (level.too_deep()) return Error{"the formula is nested too deeply"};
        // The sign applies to whatever unary() reads next, power included: -2^2 is -(2^2) = -4.
        auto inner = unary();
        if (!inner) return inner;
        return negate ? -inner.value() : (inner.value() == 0 ? 1.0 : 0.0);
    }
    // primary() reads the token at `pos` unchecked, so the end of the formula must be caught here.
    if (pos >= tokens_.size()) return Error{"the formula ends too soon"};
    auto base = primary();
    if (!base || !next_is("^")) return base;
    ++pos;
    const Nesting level(depth_);
    if (level.too_deep()) return Error{"the formula is nested too deeply"};
    // Reading the exponent through unary() allows a sign, as in 2^-1 = 0.5, and groups powers from
    // the right: 2^3^2 is 2^9 = 512.
    auto exponent = unary();
    if (!exponent) return exponent;
    return std::pow(base.value(), exponent.value());
}

Result<double> Parser::primary() {
    const Tok& token = tokens_[pos];
    if (token.kind == Tok::Num) {
        ++pos;
        return token.num;
    }
    if (token.kind == Tok::Op) {
        if (token.text != "(") return Error{"unexpected " + token.describe()};
        ++pos;
        const Nesting level(depth_);
        if (level.too_deep()) return Error{"the formula is nested too deeply"};
        auto inner = logic_or();
        if (!inner) return inner;
        if (!next_is(")")) return Error{"a bracket is not closed"};
        ++pos;
        return inner;
    }
    ++pos;
    // A name is a function only when a bracket follows, so a setting called "min" can still be
    // read as a plain name.
    if (next_is("(")) return function(token.text);
    return named(token.text);
}

Result<double> Parser::named(const std::string& name) const {
    // These three are tested before the values, so a setting of the same name cannot replace them.
    if (name == "pi") return 3.141592653589793;
    if (name == "true") return 1.0;
    if (name == "false") return 0.0;
    // Values that are not an object count as having no names.
    const auto found = values_.is_object() ? values_.find(std::string_view(name)) : values_.end();
    if (found == values_.end()) return Error{"unknown name " + name};
    if (found->is_boolean()) return found->get<bool>() ? 1.0 : 0.0;
    if (found->is_number()) return found->get<double>();
    return Error{name + " is " + compact(*found) + ", not a number"};
}

Result<double> Parser::function(const std::string& name) {
    ++pos;  // the "("
    const Nesting level(depth_);
    if (level.too_deep()) return Error{"the formula is nested too deeply"};
    std::vector<double> args;
    if (next_is(")")) {
        ++pos;
    } else {
        for (;;) {
            // An argument is a full expression. After a comma another one must follow, so min(1,)
            // fails on the ")".
            auto value = logic_or();
            if (!value) return value;
            args.push_back(value.value());
            if (next_is(",")) {
                ++pos;
                continue;
            }
            if (next_is(")")) {
                ++pos;
                break;
            }
            return Error{name + "(...): expected , or )"};
        }
    }
    return call(name, args);
}

Result<double> call(const std::string& name, const std::vector<double>& args) {
    const std::size_t n = args.size();
    // Gives an empty string when the count is right, otherwise the message to return.
    const auto wants = [&](std::size_t wanted) -> std::string {
        if (n == wanted) return {};
        return name + " takes " + std::to_string(wanted) + " value(s)";
    };
    const auto one = [&](double (*f)(double)) -> Result<double> {
        if (auto message = wants(1); !message.empty()) return Error{message};
        return f(args[0]);
    };
    if (name == "if") {
        if (auto message = wants(3); !message.empty()) return Error{message};
        // Both branches were evaluated before the call, so if(1, 2, nosuch) still fails on the
        // unknown name.
        return args[0] != 0 ? args[1] : args[2];  // NaN counts as true
    }
    if ((name == "min" || name == "max") && n >= 1) {
        // fmin and fmax pass NaN over, so only an all-NaN list keeps the start.
        const bool low = name == "min";
        double best = low ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        for (double v : args) best = low ? std::fmin(best, v) : std::fmax(best, v);
        return best;
    }
    if (name == "abs") return one([](double x) { return std::fabs(x); });
    if (name == "sqrt") return one([](double x) { return std::sqrt(x); });
    if (name == "floor") return one([](double x) { return std::floor(x); });
    if (name == "ceil") return one([](double x) { return std::ceil(x); });
    if (name == "sin") return one([](double x) { return std::sin(x * kDegree); });
    if (name == "cos") return one([](double x) { return std::cos(x * kDegree); });
    if (name == "tan") return one([](double x) { return std::tan(x * kDegree); });
    if (name == "round" && n == 1) return std::round(args[0]);
    if (name == "round" && n == 2) {
        // The digit count is cut to a whole number, and NaN counts as 0. For round(2.37, 1.9) the
        // count is 1 and the scale 10, so 23.7 rounds to 24 and the result is 2.4.
        const double digits = std::trunc(args[1]);
        const double n32 = std::isnan(digits) ? 0.0 : std::clamp(digits, -2147483648.0, 2147483647.0);
        const double scale = std::pow(10.0, n32);
        return std::round(args[0] * scale) / scale;
    }
    if (name == "clamp") {
        if (auto message = wants(3); !message.empty()) return Error{message};
        const double x = args[0], low = args[1], high = args[2];
        // Written as a negation so that a NaN limit is refused too. A NaN first value fails both
        // comparisons below and is returned as it is.
        if (!(low <= high)) return Error{"clamp needs its second value not above its third"};
        return x < low ? low : (high < x ? high : x);
    }
    return Error{"unknown function " + name + kFunctions};
}

Result<double> evaluate(std::string_view formula, const nlohmann::json& values) {
    auto tokens = lex(formula);
    if (!tokens) return tokens.error();
    // The parser keeps references to the tokens and the values, so both must outlive it.
    Parser parser(tokens.value(), values);
    auto value = parser.logic_or();
    if (!value) return value;
    // In "2 3" the parser stops after the 2 with `pos` at 1; without this test the rest would be
    // silently ignored.
    if (parser.pos < tokens.value().size()) {
        return Error{"unexpected " + tokens.value()[parser.pos].describe() + " in " + std::string(formula)};
    }
    return value;
}

}  // namespace vorlik::templates
