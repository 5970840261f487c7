#include "sculpt/analysis.h"

#include <nlohmann/json.hpp>

namespace vorlik_sculpt::analysis {

const std::array<Material, 17> MATERIALS = {{
    {"24k_yellow", "24k yellow gold", 19.32f},
    {"22k_yellow", "22k yellow gold", 17.8f},
    {"18k_yellow", "18k yellow gold", 15.5f},
    {"18k_white", "18k white gold", 14.7f},
    {"18k_rose", "18k rose gold", 15.1f},
    {"14k_yellow", "14k yellow gold", 13.1f},
    {"14k_white", "14k white gold", 12.6f},
    {"14k_rose", "14k rose gold", 13.0f},
    {"10k_yellow", "10k yellow gold", 11.6f},
    {"10k_white", "10k white gold", 11.1f},
    {"silver_925", "sterling silver 925", 10.36f},
    {"platinum_950", "platinum 950", 20.7f},
    {"palladium_950", "palladium 950", 12.0f},
    {"brass", "brass", 8.5f},
    {"bronze", "bronze", 8.8f},
    {"castable_resin", "castable resin", 1.1f},
    {"casting_wax", "casting wax", 0.95f},
}};

nlohmann::json Stats::to_json() const { return nlohmann::json::object(); }
Stats stats(const mesh::Mesh&) { return {}; }
ShellLabels shells(const mesh::Mesh&) { return {}; }
std::size_t drop_crumbs(mesh::Mesh&, float) { return 0; }
double round_to(float v, int) { return v; }

}  // namespace vorlik_sculpt::analysis
