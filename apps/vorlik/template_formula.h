// The small formula language of template fields: arithmetic, comparisons
// and logic over the template's named values, evaluated straight from the
// tokens (there is no syntax tree). Logic and comparisons give 1 or 0.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/result.h"

namespace vorlik::templates {

using vorlik_engine::Error;
using vorlik_engine::Result;

// One token: a number, a name, or an operator of one or two characters.
struct Tok {
    enum Kind { Num, Id, Op };
    Kind kind = Num;
    double num = 0;
    std::string text;  // the name or the operator

    // As messages show it: Num(3.0), Id("width"), Op("*").
    std::string describe() const;
};

// Splits a formula into tokens; fails on a character that starts none and
// on number text that does not convert.
Result<std::vector<Tok>> lex(std::string_view formula);

// Deeper brackets, signs, "!" and "^" than this are refused: each level is
// a recursion, and an unbounded one would overflow the stack.
inline constexpr int kMaxNesting = 256;

// Evaluates tokens from `pos` on against `values` (name to JSON value),
// one method per grammar level, lowest precedence first.
class Parser {
public:
    Parser(const std::vector<Tok>& tokens, const nlohmann::json& values) : tokens_(tokens), values_(values) {}

    Result<double> logic_or();
    Result<double> cmp();
    Result<double> sum();
    Result<double> prod();
    Result<double> unary();

    std::size_t pos = 0;

private:
    Result<double> logic_and();
    Result<double> logic_chain(Result<double> (Parser::*side)(), std::string_view op);
    Result<double> primary();
    Result<double> named(const std::string& name) const;
    Result<double> function(const std::string& name);
    bool next_is(std::string_view op) const;

    const std::vector<Tok>& tokens_;
    const nlohmann::json& values_;
    int depth_ = 0;
};

// A built-in function applied to its evaluated values.
Result<double> call(const std::string& name, const std::vector<double>& args);

// A whole formula (the text after "=", trimmed): every token must be used.
Result<double> evaluate(std::string_view formula, const nlohmann::json& values);

// Unicode white space taken off both ends.
std::string_view trim_space(std::string_view text);

}  // namespace vorlik::templates
