// libFuzzer entry for the .3dm reader (clang only; never part of the tests).
// Seed it with any .3dm files, e.g. the interop samples:
//   fuzz_3dm -max_total_time=600 corpus/ build/test-tmp/interop-3dm/samples/
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gw::Model3dm model;
    std::string error;
    std::vector<std::string> warnings;
    // A small ceiling keeps runaway allocations visible as failures.
    gw::Read3dmOptions options;
    options.maxBytes = std::uint64_t{64} << 20;
    const bool ok = gw::read3dm(std::span(data, size), model, error, &warnings, options);
    if (!ok && error.empty()) __builtin_trap();  // every failure must say why
    return 0;
}
