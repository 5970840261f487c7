// The surface and solid commands of the editable model, and the analysis
// commands, lent to gw::Model at start-up.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace gw {

class Model;

// Whether the name is one of the model's surface and solid command names
// (byte for byte).
bool isModelingCommand(const std::string& name);
// Runs one surface or solid command on the model; throws gw::kernel::Error
// with the message on failure (the model's envelope rolls back).
nlohmann::json runModelingCommand(Model& model, const std::string& name, const nlohmann::json& request);
// The analysis family: answers the analysis commands and leaves every other
// name to the next family (handled false).
nlohmann::json analysisCommand(Model& model, const std::string& name, const nlohmann::json& request, bool& handled);

// Lends every command family above the model (surface and solid commands,
// analysis) to gw::Model, in one record. Idempotent; called once at start-up.
void lendCommandFamilies();

}  // namespace gw
