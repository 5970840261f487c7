// Opens a .3dm through the kernel document layer and prints what the
// display would show: {"batches": [{"name", "kind", "triangles",
// "instances"}...], "warnings": [...]}. Used by the interoperability tests
// on files that rhino3dm wrote.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/docio/document_io.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: display_tool <file.3dm>\n";
        return 1;
    }
    std::string error;
    std::unique_ptr<gw::Document> doc = gw::open3dm(argv[1], error);
    if (!doc) {
        std::cerr << "display_tool: " << error << "\n";
        return 1;
    }
    nlohmann::json out = {{"batches", nlohmann::json::array()}, {"warnings", doc->warnings}};
    for (const gw::Batch& b : doc->batches)
        out["batches"].push_back({{"name", b.name},
                                  {"kind", b.kind},
                                  {"triangles", b.mesh.triangleCount()},
                                  {"instances", b.instances.size() / 16}});
    std::cout << out.dump(2) << "\n";
    return 0;
}
