// The solid kernel: meshing breps that arrive without render meshes, and the
// boolean that cuts a plate's holes. Parallel cases use OpenCASCADE's
// workers; run under `taskset -c 0` for one-core figures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/plane.h"
#include "kernel/docio/document_io.h"
#include "kernel/docio/glb_export.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/kernel.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"

namespace {

using namespace gw;

// A 40 x 40 x 2 plate with 22 x 22 = 484 round holes.
std::vector<kernel::Shape> holes() {
    std::vector<kernel::Shape> cutters;
    // The divisor 23 leaves an equal margin at both ends: 40 / 23 is about 1.739, so centres run
    // from 1.739 to 38.261. The radius of step / 4, about 0.435, leaves about 0.87 of metal
    // between neighbouring holes.
    const double step = 40.0 / 23;
    for (int i = 1; i <= 22; ++i)
        for (int j = 1; j <= 22; ++j)
            cutters.push_back(kernel::cylinder(Plane(Point3(i * step, j * step, -1), Vector3(0, 0, 1)), step / 4, 4));
    return cutters;
}

// The cutters start at z = -1 and are 4 long against a thickness of 2, so their end caps do not
// lie in the plate's faces, where a boolean would have to resolve coincident planes.
kernel::Shape plate() { return kernel::box(Plane(), 40, 40, 2); }

const Brep& plateBrep() {
    // Built on the first call and shared by later ones, so both runs of the meshing benchmark
    // start from the same cut and pay for it once. Callers get a const reference and must copy
    // before meshing.
    static const std::unique_ptr<Brep> brep = [] {
        auto breps = kernel::toBreps(kernel::boolean(kernel::BoolOp::Difference, {plate()}, holes()));
        // Render meshes are dropped because meshMissing would otherwise find nothing to do on
        // these faces.
        for (BrepFace& f : breps.at(0)->faces) f.renderMesh.reset();
        // An element of a vector is not moved on return by itself, and a unique_ptr cannot be
        // copied, hence the explicit move.
        return std::move(breps.at(0));
    }();
    return *brep;
}

void BM_KernelCutPlateHoles(benchmark::State& state) {
    // Plate and cutters are made before the loop, so the time covers the boolean alone.
    const kernel::Shape slab = plate();
    const std::vector<kernel::Shape> cutters = holes();
    for (auto _ : state) benchmark::DoNotOptimize(kernel::boolean(kernel::BoolOp::Difference, {slab}, cutters));
}
BENCHMARK(BM_KernelCutPlateHoles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_KernelMeshPlate(benchmark::State& state) {
    // Fetched ahead of the loop so that the one-time boolean behind it stays out of the first
    // pass.
    const Brep& source = plateBrep();
    const bool parallel = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Meshing fills in the brep it is given, so each pass needs a fresh bare copy; a reused
        // one would leave later passes with no work.
        Brep brep(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(kernel::meshMissing(brep, kernel::MeshDensity::Standard, parallel));
    }
    state.counters["faces"] = double(source.faces.size());
}
// Arg 0 meshes on one thread and Arg 1 in parallel. Real time is needed to compare them, since the
// calling thread's CPU time leaves out what the workers do.
BENCHMARK(BM_KernelMeshPlate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 100 spheres, 50 cylinders and 40 boxes as bare breps, coarse density.
void BM_KernelMeshBareBreps(benchmark::State& state) {
    std::vector<std::unique_ptr<Brep>> bare;
    // Turns a shape into breps, strips their render meshes and keeps them in `bare`, which the
    // loop below copies from but does not change.
    auto add = [&](const kernel::Shape& s) {
        for (auto& b : kernel::toBreps(s)) {
            for (BrepFace& f : b->faces) f.renderMesh.reset();
            bare.push_back(std::move(b));
        }
    };
    for (int i = 0; i < 100; ++i) add(kernel::sphere(Point3(i * 3.0, 0, 0), 1));
    for (int i = 0; i < 50; ++i) add(kernel::cylinder(Plane(Point3(i * 3.0, 5, 0), Vector3(0, 0, 1)), 1, 2));
    for (int i = 0; i < 40; ++i) add(kernel::box(Plane(Point3(i * 3.0, 10, 0), Vector3(0, 0, 1)), 1, 2, 1));
    const bool parallel = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Brep> copies;
        for (const auto& b : bare) copies.push_back(*b);
        state.ResumeTiming();
        // The breps are meshed one after another, so the parallel flag can spread work within a
        // solid but not across the 190 of them.
        for (Brep& b : copies) benchmark::DoNotOptimize(kernel::meshMissing(b, kernel::MeshDensity::Coarse, parallel));
    }
}
BENCHMARK(BM_KernelMeshBareBreps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One sphere (radius 1) or ring (4 and 0.8) stored as NURBS, at the
// standard density on one thread: the free-form faces' meshing alone.
void BM_KernelMeshNurbsFace(benchmark::State& state) {
    const bool ring = state.range(0) != 0;
    auto breps = kernel::toBreps(ring ? kernel::torus(Plane(), 4, 0.8) : kernel::sphere(Point3(0, 0, 0), 1));
    for (BrepFace& f : breps.at(0)->faces) f.renderMesh.reset();
    size_t triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Brep brep(*breps.at(0));
        state.ResumeTiming();
        benchmark::DoNotOptimize(kernel::meshMissing(brep, kernel::MeshDensity::Standard, false));
        state.PauseTiming();
        // Reset in each pass, so the counter reports one mesh and not the sum over five
        // iterations. Counting happens with the clock paused, and a face left without a mesh adds
        // 0.
        triangles = 0;
        for (const BrepFace& f : brep.faces) triangles += f.renderMesh ? f.renderMesh->faces.size() : 0;
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(triangles);
}
BENCHMARK(BM_KernelMeshNurbsFace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A file of 194 bare breps, 494 faces: 100 spheres, 50 cylinders, 40 boxes
// and 4 rings, as another program writes them without render meshes.
const std::string& bareBrepFile() {
    // The file is written once per process, on first use.
    static const std::string path = [] {
        Model3dm model;
        auto add = [&](const kernel::Shape& s) {
            for (auto& b : kernel::toBreps(s)) {
                for (BrepFace& f : b->faces) f.renderMesh.reset();
                model.addObject(std::move(b), ObjectAttributes{}, true);
            }
        };
        // The 494 faces come from 100 spheres of 1 face, 50 cylinders of 3, 40 boxes of 6 and 4
        // rings of 1: 100 + 150 + 240 + 4.
        for (int i = 0; i < 100; ++i) add(kernel::sphere(Point3(i * 3.0, 0, 0), 1));
        for (int i = 0; i < 50; ++i) add(kernel::cylinder(Plane(Point3(i * 3.0, 5, 0), Vector3(0, 0, 1)), 1, 2));
        for (int i = 0; i < 40; ++i) add(kernel::box(Plane(Point3(i * 3.0, 10, 0), Vector3(0, 0, 1)), 1, 2, 1));
        for (int i = 0; i < 4; ++i) add(kernel::torus(Plane(Point3(i * 12.0, 20, 0), Vector3(0, 0, 1)), 4, 0.8));
        const std::string file = (std::filesystem::temp_directory_path() / "kernel_bench_bare_breps.3dm").string();
        std::string error;
        if (!write3dm(model, file, error)) std::fprintf(stderr, "kernel_bench: %s\n", error.c_str());
        return file;
    }();
    return path;
}

// Opening the file (which meshes every bare brep on all cores) and drawing
// it as binary glTF, as `vorlik export --glb` does.
void BM_KernelOpenAndDrawBareBreps(benchmark::State& state) {
    // The meshers are lent before the file is opened, because opening is where the bare breps get
    // their meshes.
    kernel::lendObjectMeshers();
    const std::string& path = bareBrepFile();
    const std::string glb = path + ".glb";
    for (auto _ : state) {
        std::string error;
        const std::unique_ptr<Document> document = open3dm(path, error);
        // A null document stops the test before the export dereferences it; `error` then holds the
        // message of whichever step failed.
        if (!document || !exportGLB(*document, glb, error)) state.SkipWithError(error.c_str());
    }
    std::remove(glb.c_str());
}
BENCHMARK(BM_KernelOpenAndDrawBareBreps)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
