// Reading a .3dm file, writing it again and reading that back, to show at
// once whether writing lost anything (objects, layers, blocks, user data,
// render meshes).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace gw {

class Model3dm;

// {input, output, ok, error?, source_version?, written_version?, stats?,
// differences?}; file problems come back in the result, never thrown. An
// output path that names the input file is refused ("write failed") so the
// input is never overwritten by its own copy.
nlohmann::json roundtrip3dm(const std::string& inputPath, const std::string& outputPath, std::int32_t version);

// Counts of one model that a faithful write keeps: objects by class and by
// id, brep faces and their render meshes, user data, blocks, groups, layers
// and materials. "_ids" holds the sorted object ids.
nlohmann::json modelStats(const Model3dm& model);

}  // namespace gw
