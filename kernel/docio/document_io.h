// Opening a .3dm file as a kernel document and saving a document back.
//
// Opening reads the file into a fresh model, recovers the alloy a stored
// recipe names and builds the display batches; saving writes the model at
// the requested version. Both report failures as values: nothing here
// throws, and the reader's own remarks go to standard error, never to
// standard output, which carries results only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/recipe/document.h"

namespace gw {

class Model3dm;

// The document of the file at `path` (UTF-8), or null with `error` set to
// "could not read .3dm file: " followed by the path as given.
std::unique_ptr<Document> open3dm(const std::string& path, std::string& error);

// Writes the document's model at the version the request names (see
// versionToWrite). False with `error` "write failed: " and the writer's
// reason ("cannot write <path>: Permission denied") when the model cannot
// be written there; the file that was at `path` then stays as it was.
bool save3dm(const Document& document, const std::string& path, std::int32_t version, std::string& error);

// The archive version a requested version writes: 50 or more unchanged,
// 5 to 8 times ten, anything else `fallback`.
std::int32_t versionToWrite(std::int32_t requested, std::int32_t fallback);

// The recipe's JSON text as the model stores it: "vorlik.recipe", or the
// older "gondwin.recipe" when that is missing or empty; "" when neither.
std::string storedRecipeText(const Model3dm& model);

// The alloy key that the stored recipe (storedRecipeText) names, exactly
// as stored, when the alloy table knows it; "" otherwise. Never fails.
std::string storedRecipeAlloy(const Model3dm& model);

}  // namespace gw
