// Reading JSON that comes from outside (recipes, recipes stored in files).
//
// Values nested without end are refused while the text is read: copying,
// writing or comparing such a value would recurse once per level and end
// the process on a stack overflow long before any op looked at it.
#pragma once

#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gw {

// Deeper than any recipe a person or a program would write, and shallow
// enough that every recursive walk of the value stays far inside the stack.
inline constexpr int kMaxJsonDepth = 512;

struct JsonTooDeep : std::runtime_error {
    JsonTooDeep() : std::runtime_error("nested too deeply") {}
};

// Builds the value as nlohmann's own reader does, counting the arrays and
// objects open. The library's filtering reader is not used: after every
// closed object it searches the whole enclosing container for a dropped
// element, which makes a long array of objects cost the square of its length.
class BoundedJsonReader : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
  public:
    explicit BoundedJsonReader(nlohmann::json& root) : json_sax_dom_parser(root, true) {}
    bool start_object(std::size_t len) {
        open();
        return json_sax_dom_parser::start_object(len);
    }
    bool start_array(std::size_t len) {
        open();
        return json_sax_dom_parser::start_array(len);
    }
    bool end_object() {
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }

  private:
    void open() {
        if (depth_ >= kMaxJsonDepth) throw JsonTooDeep();
        ++depth_;
    }
    int depth_ = 0;
};

// Parses like nlohmann::json::parse (throwing its parse errors), and throws
// JsonTooDeep as soon as an array or object opens below kMaxJsonDepth levels.
inline nlohmann::json parseJsonBounded(std::string_view text, bool ignoreComments = false) {
    nlohmann::json result;
    BoundedJsonReader reader(result);
    nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, ignoreComments);
    return result;
}

}  // namespace gw
