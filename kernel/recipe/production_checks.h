// The production checks of a freshly built piece: the verdict and one record
// per check, in a fixed order. Checks only read; a failure is reported in
// its record and never stops or changes the build. Each check appends its
// records (none when it does not apply) to `checks`, a JSON array.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/document.h"

namespace gw {

// The validation document {"checks": [...], "ok": verdict}; the verdict is
// false only when a check of severity "error" failed.
nlohmann::json validateBuild(BuildCtx& ctx);

// One record {"check", "ok", "value", "detail", "severity"}, so every check
// writes the same shape.
nlohmann::json checkRecord(const std::string& check, bool ok, nlohmann::json value,
                           const std::string& detail, const std::string& severity);

// --- stones and prongs ---
void checkStoneSpacing(const Document& doc, nlohmann::json& checks);
void checkProngsPerStone(const Document& doc, nlohmann::json& checks);
void checkProngDiameter(const Document& doc, nlohmann::json& checks);
void checkProngAccess(const Document& doc, nlohmann::json& checks);
void checkSeatCutters(const BuildCtx& ctx, nlohmann::json& checks);

// --- casting checks on the metal ---
void checkProductionWatertight(const Document& doc, nlohmann::json& checks);
// Reads the recipe as written, so ops that failed to build are covered too.
void checkMinWall(const nlohmann::json& recipe, nlohmann::json& checks);
void checkOnePiece(const BuildCtx& ctx, nlohmann::json& checks);
void checkCastingPartsWatertight(const BuildCtx& ctx, nlohmann::json& checks);
void checkLayerClearance(const BuildCtx& ctx, nlohmann::json& checks);

// Splits one casting part into shells, appends its part record to
// `partRecords` and says whether it passes (the main casting must be one
// shell; no shell may be small); names the prong a loose piece came from.
bool partPieces(const Document& doc, const std::string& name, const Mesh& mesh, bool isMain,
                nlohmann::json& partRecords);

}  // namespace gw
