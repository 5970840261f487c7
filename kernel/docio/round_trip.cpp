/*
 * Checks how well a .3dm file survives being read and written again. The input is read into one
 * model, written out, and the output read into a second; both are reduced to the same set of
 * statistics, which are then compared field by field. The JSON result gathers the paths, versions,
 * statistics and differences as the steps run, so a failure still carries what was known by then.
 * Codec remarks and reasons go to standard error, and the result holds only short error texts.
 */
#include "kernel/docio/round_trip.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <vector>

#include "kernel/docio/document_io.h"
#include "kernel/docio/output_file.h"
#include "kernel/nurbs/brep.h"
#include "kernel/threedm/class_ids.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"

namespace gw {

namespace {

// Remarks are printed whether or not the read succeeded, ahead of the reason for a failure.
bool readModel(const std::string& path, Model3dm& model) {
    std::string why;
    std::vector<std::string> remarks;
    const bool ok = read3dm(path, model, why, &remarks);
    for (const std::string& remark : remarks) std::cerr << path << ": " << remark << '\n';
    if (!ok) std::cerr << path << ": " << why << '\n';
    return ok;
}

nlohmann::json countsObject(const std::map<std::string, long long>& counts) {
    // Starts as an object so that an empty map prints as {} and not as null.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, count] : counts) out[key] = count;
    return out;
}

}  // namespace

nlohmann::json modelStats(const Model3dm& model) {
    std::map<std::string, long long> byClass, objectUserData, documentUserData;
    std::vector<std::string> ids;
    long long faces = 0, facesWithMesh = 0;
    // Our model keeps an object's user strings apart from its other user
    // data; in the file they are one more attribute user-data item.
    const std::string userStringsKey = "attr:" + std::string(kUserStringApplicationIdText);
    for (const auto& object : model.objects()) {
        // An object without geometry is left out of every figure here, its id and user data
        // included.
        if (!object->geometry) continue;
        ++byClass[fileClassName(*object->geometry)];
        ids.push_back(object->id().toString());
        for (const UserDataRecord& item : object->geometryUserData)
            ++objectUserData["geom:" + item.applicationId.toString()];
        if (!object->attributes.userStrings.empty()) ++objectUserData[userStringsKey];
        for (const UserDataRecord& item : object->attributes.userData)
            ++objectUserData["attr:" + item.applicationId.toString()];
        if (const Brep* brep = Brep::cast(object->geometry.get())) {
            faces += static_cast<long long>(brep->faces.size());
            for (const BrepFace& face : brep->faces) facesWithMesh += face.renderMesh ? 1 : 0;
        }
    }
    // Counts tables per plug-in, not their bytes; a table with no data is passed over, so losing
    // one in the copy is not a difference.
    for (const UserTable& table : model.userTables)
        if (table.dataSize >= 1) ++documentUserData[table.pluginId.toString()];
    // Sorting makes the comparison independent of object order in the file. Repeated ids collapse,
    // so object_count is the number of distinct ids: three objects of which two share an id give
    // 2, while objects_by_class still adds up to 3.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    nlohmann::json stats;
    stats["_ids"] = ids;
    stats["blocks"] = static_cast<long long>(model.instanceDefinitionCount());
    stats["brep_faces"] = faces;
    stats["brep_faces_with_render_mesh"] = facesWithMesh;
    stats["document_user_data"] = countsObject(documentUserData);
    stats["groups"] = static_cast<long long>(model.groupCount());
    stats["layers"] = static_cast<long long>(model.layerCount());
    stats["materials"] = static_cast<long long>(model.materialCount());
    stats["object_count"] = static_cast<long long>(ids.size());
    stats["object_user_data"] = countsObject(objectUserData);
    stats["objects_by_class"] = countsObject(byClass);
    return stats;
}

nlohmann::json roundtrip3dm(const std::string& inputPath, const std::string& outputPath, std::int32_t version) {
    nlohmann::json result;
    result["input"] = inputPath;
    result["output"] = outputPath;
    // Returns a copy of the result as filled so far, so a failed write still reports both
    // versions.
    const auto fail = [&](const char* error) {
        result["ok"] = false;
        result["error"] = error;
        return result;
    };
    try {
        Model3dm before;
        if (!readModel(inputPath, before)) return fail("read failed");
        const std::int32_t source = before.archiveVersion;
        const std::int32_t written = versionToWrite(version, source >= 50 ? source : 80);
        // Set only once the input has been read; the end of the function relies on this key to
        // tell a failed read from a later failure.
        result["source_version"] = source;
        result["written_version"] = written;

        // Writing the copy over the file it was read from would replace the
        // very thing the round trip is there to judge.
        if (sameFile(inputPath, outputPath)) {
            std::cerr << outputPath << ": the output is the input file; give another output path\n";
            return fail("write failed");
        }
        std::string why;
        std::vector<std::string> remarks;
        const bool wrote = write3dm(before, outputPath, why, written, &remarks);
        for (const std::string& remark : remarks) std::cerr << outputPath << ": " << remark << '\n';
        if (!wrote) {
            std::cerr << outputPath << ": " << why << '\n';
            return fail("write failed");
        }

        // A second, fresh model, so that nothing from the first can hide a loss in the written
        // file.
        Model3dm after;
        if (!readModel(outputPath, after)) return fail("re-read failed");

        nlohmann::json statsBefore = modelStats(before);
        const nlohmann::json statsAfter = modelStats(after);
        nlohmann::json differences = nlohmann::json::array();
        for (const auto& [key, value] : statsBefore.items()) {
            // The id lists are compared on their own below, to keep whole lists out of the
            // differences.
            if (key == "_ids") continue;
            const nlohmann::json afterValue = statsAfter.contains(key) ? statsAfter[key] : nlohmann::json();
            if (afterValue != value) differences.push_back({{"field", key}, {"before", value}, {"after", afterValue}});
        }
        // Catches a swapped id that the counts miss: five objects before and five after, one with
        // a new id, give a difference whose before and after are both 5.
        if (statsBefore["_ids"] != statsAfter["_ids"])
            differences.push_back({{"field", "object_ids"},
                                   {"before", statsBefore["object_count"]},
                                   {"after", statsAfter["object_count"]}});
        // The ids serve only the comparison, so they are dropped before the statistics are handed
        // over.
        statsBefore.erase("_ids");
        result["stats"] = std::move(statsBefore);
        // Has to be read before the next line moves the array away.
        result["ok"] = differences.empty();
        result["differences"] = std::move(differences);
        return result;
    } catch (const std::exception& e) {
        std::cerr << inputPath << ": " << e.what() << '\n';
    } catch (...) {
    }
    // Only allocation can throw above; the reader and writer never do.
    if (!result.contains("source_version")) return fail("read failed");
    return fail("write failed");
}

}  // namespace gw
