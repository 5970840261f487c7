// The row of one check in the reply of the model's `checks` command.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace vorlik_test {

// The named row, or an empty object (and a failure) when the reply has none.
inline const nlohmann::json& checkRow(const nlohmann::json& checks, const std::string& name) {
    if (const auto rows = checks.find("checks"); rows != checks.end() && rows->is_array())
        for (const nlohmann::json& row : *rows)
            if (row.value("check", "") == name) return row;
    static const nlohmann::json none = nlohmann::json::object();
    ADD_FAILURE() << "no check " << name;
    return none;
}

// Whether the reply has that row at all.
inline bool hasCheckRow(const nlohmann::json& checks, const std::string& name) {
    for (const nlohmann::json& row : checks.value("checks", nlohmann::json::array()))
        if (row.value("check", "") == name) return true;
    return false;
}

}  // namespace vorlik_test
