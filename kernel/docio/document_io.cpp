/*
 * Opens a .3dm file into a Document and writes a Document's model back out. Opening runs in a
 * fixed order: read the model, take the alloy from its stored recipe, mesh what lacks a mesh, then
 * build the display batches from the result. Saving settles the archive version first and hands
 * the model to the codec. Exceptions end in catch blocks that turn them into a null or false
 * result, with details sent to standard error.
 */
#include "kernel/docio/document_io.h"

#include <iostream>
#include <utility>
#include <vector>

#include "kernel/base/json_depth.h"
#include "kernel/docio/display_batches.h"
#include "kernel/docio/unmeshed_objects.h"
#include "kernel/stones/catalogue.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"

namespace gw {

namespace {

// The codec's remarks are for whoever runs the program, not for the
// results on standard output.
void reportRemarks(const std::string& path, const std::vector<std::string>& remarks) {
    for (const std::string& remark : remarks) std::cerr << path << ": " << remark << '\n';
}

}  // namespace

std::int32_t versionToWrite(std::int32_t requested, std::int32_t fallback) {
    // For example, 60 stays 60 and 7 becomes 70, while 0, 4, 9 and 49 all give the fallback.
    if (requested >= 50) return requested;
    if (requested >= 5 && requested <= 8) return requested * 10;
    return fallback;
}

std::string storedRecipeText(const Model3dm& model) {
    std::string text = model.documentUserStrings.get("vorlik.recipe");
    if (text.empty()) text = model.documentUserStrings.get("gondwin.recipe");
    return text;
}

std::string storedRecipeAlloy(const Model3dm& model) {
    const std::string text = storedRecipeText(model);
    if (text.empty()) return {};
    try {
        const nlohmann::json recipe = parseJsonBounded(text);
        if (!recipe.is_object()) return {};
        const auto metal = recipe.find("metal");
        if (metal == recipe.end()) return {};
        // A metal that is not a JSON string makes get throw, and the catch below turns that into
        // "", just as it does for text that does not parse.
        const std::string key = metal->get<std::string>();
        return findAlloy(key) ? key : std::string();
    } catch (...) {
        return {};
    }
}

std::unique_ptr<Document> open3dm(const std::string& path, std::string& error) {
    try {
        auto document = std::make_unique<Document>();
        document->model = std::make_unique<Model3dm>();
        std::string why;
        std::vector<std::string> remarks;
        if (!read3dm(path, *document->model, why, &remarks)) {
            std::cerr << path << ": " << why << '\n';
            error = "could not read .3dm file: " + path;
            return nullptr;
        }
        reportRemarks(path, remarks);
        document->sourcePath = path;
        document->fileVersion = document->model->archiveVersion;
        // Without a usable stored alloy, the document keeps the metal it was constructed with.
        if (std::string alloy = storedRecipeAlloy(*document->model); !alloy.empty())
            document->metal = std::move(alloy);
        // Must come before the batches are built: they take their display meshes from the model,
        // and a face without one would only be counted as unmeshed.
        meshUnmeshedObjects(*document->model);
        buildDisplayFromModel(*document);
        return document;
    } catch (const std::exception& e) {
        std::cerr << path << ": " << e.what() << '\n';
    } catch (...) {
    }
    error = "could not read .3dm file: " + path;
    return nullptr;
}

bool save3dm(const Document& document, const std::string& path, std::int32_t version, std::string& error) {
    // With a request of 0, a document opened from a version 70 file is written as 70; a built one,
    // or one opened from version 4, is written as 80.
    const std::int32_t fallback = !document.built && document.fileVersion >= 50 ? document.fileVersion : 80;
    const std::int32_t written = versionToWrite(version, fallback);
    try {
        std::string why;
        std::vector<std::string> remarks;
        // Stands in when the document has no model, so a file with no objects is written; declared
        // out here because the reference below may bind to it.
        const Model3dm empty;
        const Model3dm& model = document.model ? *document.model : empty;
        if (!write3dm(model, path, why, written, &remarks)) {
            // The writer's reason names the path and what the system said.
            error = "write failed: " + why;
            return false;
        }
        reportRemarks(path, remarks);
        return true;
    } catch (const std::exception& e) {
        std::cerr << path << ": " << e.what() << '\n';
    } catch (...) {
    }
    error = "write failed";
    return false;
}

}  // namespace gw
