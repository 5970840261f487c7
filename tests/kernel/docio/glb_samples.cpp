// Writes .glb files of a few documents into the folder named on the command
// line, for the outside glTF validator to judge.
#include <cstdio>
#include <string>

#include "kernel/docio/glb_export.h"
#include "kernel/recipe/document.h"
#include "tests/kernel/docio/fixtures.h"

// Returns 2 for a wrong argument count, 1 if an export failed and 0 otherwise. The folder must
// already exist, as nothing here creates it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: glb_samples FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    int failures = 0;
    // Counts a failure and carries on, so one bad sample does not keep the others from being
    // written.
    const auto write = [&](const gw::Document& doc, const char* name) {
        std::string error;
        if (!gw::exportGLB(doc, folder + "/" + name, error)) {
            std::fprintf(stderr, "%s: %s\n", name, error.c_str());
            ++failures;
        }
    };

    gw::Document empty;
    write(empty, "empty.glb");

    gw::Document shown;
    gw::Batch metal;
    metal.name = "metal";
    metal.mesh = gw::test::boxMesh();
    // Three placements of one mesh: one that changes nothing, one moved and one turned, so nodes
    // with and without a matrix are covered.
    metal.addInstance(gw::Xform::identity());
    metal.addInstance(gw::Xform::translation(0, 0.5, 0));
    metal.addInstance(gw::Xform::rotation(0.7, gw::Vector3(0, 0, 1)));
    shown.batches.push_back(metal);
    gw::Batch gem;
    gem.name = "gem ruby";
    gem.kind = 1;
    gem.colour = {0.9f, 0.1f, 0.2f, 0.4f};
    gem.mesh = gw::test::boxMesh({0, 0, 2}).faceted();
    gem.addInstance(gw::Xform::identity());
    shown.batches.push_back(gem);
    write(shown, "batches.glb");

    gw::Document built;
    built.built = true;
    // For a built document this mesh is exported together with the gem batch, which is reused from
    // above.
    built.productionMesh = gw::test::boxMesh();
    built.batches.push_back(gem);
    write(built, "built.glb");
    return failures == 0 ? 0 : 1;
}
