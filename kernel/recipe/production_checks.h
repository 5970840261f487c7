// The production checks of a freshly built piece: the verdict and one record
// per check, in a fixed order. Checks only read; a failure is reported in
// its record and never stops or changes the build. Each check appends its
// records (none when it does not apply) to `checks`, a JSON array.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_measures.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/document.h"

namespace gw {

// The validation document {"checks": [...], "ok": verdict}; the verdict is
// false only when a check of severity "error" failed.
// `pieceShells`, when given and not empty, are the production mesh's shells
// as measured when the assembly looked for loose chips, so the one-piece
// check need not measure them again.
nlohmann::json validateBuild(BuildCtx& ctx, const std::vector<ShellMeasure>* pieceShells = nullptr);

// One record {"check", "ok", "value", "detail", "severity"}, so every check
// writes the same shape.
nlohmann::json checkRecord(const std::string& check, bool ok, nlohmann::json value,
                           const std::string& detail, const std::string& severity);

// --- stones and prongs ---
void checkStoneSpacing(const Document& doc, nlohmann::json& checks);
void checkProngsPerStone(const BuildCtx& ctx, nlohmann::json& checks);
void checkProngDiameter(const Document& doc, nlohmann::json& checks);
void checkProngAccess(const Document& doc, nlohmann::json& checks);
void checkSeatCutters(const BuildCtx& ctx, nlohmann::json& checks);

// --- casting checks on the metal ---
void checkProductionWatertight(const Document& doc, nlohmann::json& checks);
// Reads the recipe as written, so ops that failed to build are covered too.
void checkMinWall(const nlohmann::json& recipe, nlohmann::json& checks);
void checkOnePiece(const BuildCtx& ctx, nlohmann::json& checks,
                   const std::vector<ShellMeasure>* pieceShells = nullptr);
void checkCastingPartsWatertight(const BuildCtx& ctx, nlohmann::json& checks);
void checkLayerClearance(const BuildCtx& ctx, nlohmann::json& checks);

// From the shells of one casting part (shellMeasures), appends its part
// record to `partRecords` and says whether it passes (the main casting must
// be one shell; no shell may be small); names the prong a loose piece came
// from.
bool partPieces(const Document& doc, const std::string& name, const std::vector<ShellMeasure>& shells, bool isMain,
                nlohmann::json& partRecords);

}  // namespace gw
