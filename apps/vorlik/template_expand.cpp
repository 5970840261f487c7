#include "apps/vorlik/template_expand.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/vorlik/template_formula.h"
#include "apps/vorlik/template_numbers.h"

namespace vorlik::templates {

namespace {

using Json = nlohmann::json;

bool is_integer(const Json& v) { return v.is_number_integer(); }  // signed or unsigned

// JSON equality as the file says it: 2 and 2.0 differ, unlike Json's ==.
bool same_json(const Json& a, const Json& b) {
    if (is_integer(a) && is_integer(b)) {
        if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
        // A negative signed value never equals an unsigned one.
        const Json& s = a.is_number_unsigned() ? b : a;
        return s.get<std::int64_t>() >= 0 && a == b;
    }
    if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number() || b.is_number()) return false;
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_json(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key() || !same_json(ia.value(), ib.value())) return false;
        }
        return true;
    }
    return a == b;
}

std::string joined_keys(const Json& object) {
    std::string out;
    if (!object.is_object()) return out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!out.empty()) out += ", ";
        out += it.key();
    }
    return out;
}

// Allows a setting a hair past a bound: 10.0000000005 was tested at 10.
std::string check_range(const std::string& key, double x, const Json& description) {
    const auto bound = [&](const char* name) -> const Json* {
        const auto found = description.find(name);
        return found != description.end() && found->is_number() ? &*found : nullptr;
    };
    const Json* min = bound("min");
    const Json* max = bound("max");
    const bool low = min && x < min->get<double>() - 1e-9;
    const bool high = max && x > max->get<double>() + 1e-9;
    if (!low && !high) return {};
    return key + " " + plain_number(x) + " is outside the range this template was tested over (" +
           (min ? plain_number(min->get<double>()) : "") + ".." + (max ? plain_number(max->get<double>()) : "") +
           ")";
}

Result<Json> values_with_settings(const Json& tmpl, const Json& settings) {
    Json values = Json::object();
    const auto params_at = tmpl.find("params");
    const Json params = params_at != tmpl.end() && params_at->is_object() ? *params_at : Json::object();
    for (auto it = params.begin(); it != params.end(); ++it) {
        const auto found = it->is_object() ? it->find("default") : it->end();
        if (!it->is_object() || found == it->end()) return Error{"setting " + it.key() + " has no default"};
        values[it.key()] = *found;
    }
    if (!settings.is_object()) return values;
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const auto described = params.find(it.key());
        if (described == params.end()) {
            return Error{"no setting " + it.key() + " (the settings are: " + joined_keys(params) + ")"};
        }
        const Json& description = *described;
        if (it->is_number()) {
            if (auto message = check_range(it.key(), it->get<double>(), description); !message.empty()) {
                return Error{message};
            }
        }
        const auto options = description.find("options");
        if (options != description.end() && options->is_array()) {
            bool allowed = false;
            for (const Json& option : *options) allowed = allowed || same_json(option, *it);
            if (!allowed) return Error{it.key() + " must be one of " + compact(*options)};
        }
        values[it.key()] = *it;
    }
    return values;
}

bool condition_holds(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return true;
}

bool all_ascii_digits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::optional<std::size_t> StepNames::before(std::string_view name, std::size_t limit) const {
    // The earliest step of a name wins, so when it is not early enough no
    // other step of that name is.
    const auto found = first.find(name);
    if (found == first.end() || found->second >= limit) return std::nullopt;
    return found->second;
}

namespace {

// What one expansion may build, counted in JSON values: every formula
// evaluated and every value a "=name" field copies. Real templates build a
// few thousand; past this bound a setting is being copied over and over
// (each copy of a big list costs its whole size) and the expansion is
// refused before it takes the machine's memory.
constexpr std::size_t kMaxExpandedValues = 1'000'000;

const std::string kTooLarge =
    "the template expands to more than " + std::to_string(kMaxExpandedValues) + " values (a setting copied too often?)";

struct Budget {
    std::size_t left = kMaxExpandedValues;
    bool spent = false;

    // Takes n values; false (and spent) when they are not there.
    bool take(std::size_t n) {
        if (spent || n > left) {
            spent = true;
            return false;
        }
        left -= n;
        return true;
    }
};

// The number of JSON values in `value`, counting stopped once past `limit`
// so that measuring a copy never costs more than the budget left.
std::size_t values_in(const Json& value, std::size_t limit) {
    std::size_t count = 0;
    std::vector<const Json*> todo{&value};
    while (!todo.empty() && count <= limit) {
        const Json* at = todo.back();
        todo.pop_back();
        ++count;
        if (at->is_array() || at->is_object())
            for (const Json& item : *at) todo.push_back(&item);
    }
    return count;
}

// Substitution works in place on a copy the caller already owns: a long
// template would otherwise copy every step once per level of nesting.
// When the budget runs out it stops with the budget marked spent.
std::optional<std::string> fill_in_place(Json& value, const Json& values, Budget& budget) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.empty() || text[0] != '=') return std::nullopt;
        const std::string_view formula = trim_space(std::string_view(text).substr(1));
        const auto same_name = values.find(formula);
        if (same_name != values.end()) {
            if (!budget.take(values_in(*same_name, budget.left))) return kTooLarge;
            value = *same_name;
            return std::nullopt;
        }
        if (!budget.take(1)) return kTooLarge;
        auto number = evaluate(formula, values);
        if (!number) return number.error().message;
        value = number_value(number.value());
        return std::nullopt;
    }
    if (value.is_array() || value.is_object()) {
        for (Json& item : value) {
            if (auto message = fill_in_place(item, values, budget)) return message;
        }
    }
    return std::nullopt;
}

// The names a value's formulas may read: each formula's whole text (a
// field "=name" copies that value) and the names among its tokens that
// are not function calls. The constants never wait for a value: while no
// value has their name, a formula reads the constant.
void names_read(const Json& value, std::vector<std::string>& out) {
    const auto add = [&out](std::string_view name) {
        if (name != "pi" && name != "true" && name != "false") out.emplace_back(name);
    };
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.empty() || text[0] != '=') return;
        const std::string_view formula = trim_space(std::string_view(text).substr(1));
        add(formula);
        auto tokens = lex(formula);
        if (!tokens) return;
        const std::vector<Tok>& list = tokens.value();
        for (std::size_t i = 0; i < list.size(); ++i) {
            const bool call = i + 1 < list.size() && list[i + 1].kind == Tok::Op && list[i + 1].text == "(";
            if (list[i].kind == Tok::Id && !call) add(list[i].text);
        }
        return;
    }
    if (value.is_array() || value.is_object())
        for (const Json& item : value) names_read(item, out);
}

// Derived values may use each other in any order. The result is that of
// passes over them in key order, repeated while one still gets further:
// each value is computed in the first pass in which the derived values it
// names are there. That pass is worked out once from the names each value
// reads (a value named after a later one in key order comes one pass after
// it), and the values are computed in (pass, key) order, so a long chain
// listed against its order costs one pass, not one per link. What still
// fails then (a circle, a value naming itself, a formula error) goes
// through the passes as they are, which give the message.
Result<Json> add_derived(const Json& tmpl, Json values, Budget& budget) {
    const auto derived = tmpl.find("derived");
    if (derived == tmpl.end() || !derived->is_object()) return values;
    std::vector<std::pair<std::string, const Json*>> entries;
    std::unordered_map<std::string_view, std::size_t> index;
    for (auto it = derived->begin(); it != derived->end(); ++it) entries.emplace_back(it.key(), &*it);
    for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);

    // The derived values each one waits for: those it names that no
    // setting stands in for until they are computed.
    const std::size_t n = entries.size();
    std::vector<std::vector<std::size_t>> waitsFor(n), neededBy(n);
    std::vector<std::size_t> waiting(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::string> names;
        names_read(*entries[i].second, names);
        for (const std::string& name : names) {
            const auto found = index.find(name);
            if (found == index.end() || values.contains(name)) continue;
            waitsFor[i].push_back(found->second);
        }
        std::sort(waitsFor[i].begin(), waitsFor[i].end());
        waitsFor[i].erase(std::unique(waitsFor[i].begin(), waitsFor[i].end()), waitsFor[i].end());
        waiting[i] = waitsFor[i].size();
        for (const std::size_t j : waitsFor[i]) neededBy[j].push_back(i);
    }
    std::vector<std::size_t> ready, pass(n, 1);
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (pass, key position)
    for (std::size_t i = 0; i < n; ++i)
        if (waiting[i] == 0) ready.push_back(i);
    while (!ready.empty()) {
        const std::size_t j = ready.back();
        ready.pop_back();
        for (const std::size_t w : waitsFor[j]) pass[j] = std::max(pass[j], pass[w] + (w > j ? 1 : 0));
        order.emplace_back(pass[j], j);
        for (const std::size_t i : neededBy[j])
            if (--waiting[i] == 0) ready.push_back(i);
    }
    std::sort(order.begin(), order.end());

    std::vector<bool> done(n, false);
    for (const auto& [p, i] : order) {
        Json filled = *entries[i].second;
        if (fill_in_place(filled, values, budget)) {
            if (budget.spent) return Error{kTooLarge};
            continue;
        }
        values[entries[i].first] = std::move(filled);
        done[i] = true;
    }
    std::vector<std::pair<std::string, const Json*>> left;
    for (std::size_t i = 0; i < n; ++i)
        if (!done[i]) left.push_back(std::move(entries[i]));
    while (!left.empty()) {
        std::string message;
        std::vector<std::pair<std::string, const Json*>> still;
        for (const auto& [name, value] : left) {
            Json filled = *value;
            if (auto failed = fill_in_place(filled, values, budget)) {
                if (budget.spent) return Error{kTooLarge};
                message = "derived " + name + ": " + *failed;
                still.emplace_back(name, value);
            } else {
                values[name] = std::move(filled);
            }
        }
        if (still.size() == left.size()) return Error{message};
        left = std::move(still);
    }
    return values;
}

std::optional<std::string> rename_in_place(Json& value, const StepNames& names, std::size_t limit,
                                           bool some_left_out) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() < 2 || text[0] != '$') return std::nullopt;
        const std::string_view rest = std::string_view(text).substr(1);
        const std::size_t dot = rest.find('.');
        const std::string_view head = rest.substr(0, dot);
        const std::string_view field = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        if (all_ascii_digits(head)) {
            if (!some_left_out) return std::nullopt;
            return text + ": refer to steps by name (\"step\": \"...\") in a template that leaves steps out";
        }
        const auto number = names.before(head, limit);
        if (!number) return text + ": no step named " + std::string(head) + " before it (or it was left out)";
        std::string out = "$" + std::to_string(*number);
        if (!field.empty()) out += "." + std::string(field);
        value = std::move(out);
        return std::nullopt;
    }
    if (value.is_array() || value.is_object()) {
        for (Json& item : value) {
            if (auto message = rename_in_place(item, names, limit, some_left_out)) return message;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<Json> fill(const Json& value, const Json& values) {
    Json out = value;
    Budget budget;
    if (auto message = fill_in_place(out, values, budget)) return Error{*message};
    return out;
}

Result<Json> rename_refs(const Json& value, const StepNames& names, std::size_t before, bool some_left_out) {
    Json out = value;
    if (auto message = rename_in_place(out, names, before, some_left_out)) return Error{*message};
    return out;
}

Result<Expansion> expand(const Json& tmpl, const Json& settings) {
    if (!tmpl.is_object()) return Error{"a template needs `steps` (an array of model commands)"};
    auto values = values_with_settings(tmpl, settings);
    if (!values) return values.error();
    Budget budget;
    auto all_values = add_derived(tmpl, std::move(values).value(), budget);
    if (!all_values) return all_values.error();
    const Json& known = all_values.value();

    const auto steps_at = tmpl.find("steps");
    const Json steps = steps_at != tmpl.end() && steps_at->is_array() ? *steps_at : Json::array();
    std::vector<Json> taking_part;
    StepNames names;
    bool some_left_out = false;
    for (std::size_t n = 1; n <= steps.size(); ++n) {
        const Json& step = steps[n - 1];
        if (!step.is_object()) return Error{"step " + std::to_string(n) + " is not an object"};
        Json copy = step;
        const auto when = copy.find("when");
        if (when != copy.end()) {
            Json condition = *when;
            if (auto message = fill_in_place(condition, known, budget)) return Error{*message};
            copy.erase("when");
            if (!condition_holds(condition)) {
                some_left_out = true;
                continue;
            }
        }
        const auto name = copy.find("step");
        if (name != copy.end()) {
            if (!name->is_string()) {
                return Error{"step " + std::to_string(n) + ": `step` (its name) must be a string"};
            }
            names.first.try_emplace(name->get<std::string>(), taking_part.size() + 1);
            copy.erase("step");
        }
        taking_part.push_back(std::move(copy));
    }

    Json commands = Json::array();
    for (std::size_t k = 1; k <= taking_part.size(); ++k) {
        Json& step = taking_part[k - 1];
        const auto command = step.find("command");
        const std::string word = command != step.end() && command->is_string() ? command->get<std::string>() : "?";
        if (auto message = fill_in_place(step, known, budget)) {
            if (budget.spent) return Error{*message};
            return Error{"step " + std::to_string(k) + " (" + word + "): " + *message};
        }
        // Only earlier steps count: a step cannot use its own result.
        if (auto message = rename_in_place(step, names, k, some_left_out)) return Error{*message};
        commands.push_back(std::move(step));
    }
    return Expansion{std::move(commands), known};
}

}  // namespace vorlik::templates
