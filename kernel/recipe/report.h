// The report of a document: what the piece is made of and what it weighs.
// Plain data for built and opened documents alike; it never fails a build
// and never judges the piece (that is the production checks' business).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "kernel/recipe/document.h"
#include "kernel/recipe/model_analysis.h"
#include "kernel/recipe/stone_record.h"

namespace gw {

// Stones tallied by size label, labels in byte order, so the report lists
// equal stones once with their count and carats.
struct StoneSummary {
    std::map<std::string, std::pair<std::int64_t, double>> entries;  // label -> (count, carats)
    std::int64_t count = 0;
    double carats = 0;

    // Adds the stone under its label ("[kind ]round 1.50mm", "oval 7.00x5.00mm").
    void add(const Stone& stone);
};

// The report JSON; opened documents are read through the model analysis,
// which weighs the casting `casting` gives when the file holds no
// production mesh.
nlohmann::json reportFor(const Document& doc, const CastingVolume& casting = {});

}  // namespace gw
