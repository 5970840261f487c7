// The library-wide half of the C interface.
#include <cstdlib>
#include <cstring>

#include "kernel/base/large_buffer.h"
#include "kernel/capi/capi_text.h"
#include "kernel/capi/gw.h"
#include "kernel/docio/round_trip.h"
#include "kernel/picture/picture.h"
#include "kernel/recipe/recipe_build.h"

using gw::capi::currentExceptionMessage;
using gw::capi::jsonText;

extern "C" {

void gw_free(void* p) { std::free(p); }

const char* gw_version(void) {
    // Static storage keeps the returned pointer valid for the whole run; it must not be passed to
    // gw_free.
    static const char kVersion[] = "0.1.0";
    return kVersion;
}

char* gw_ops_schema_json(void) {
    try {
        return jsonText(gw::opsSchema());
    } catch (...) {
        return gw::capi::errorJson(currentExceptionMessage());
    }
}

char* gw_roundtrip_3dm(const char* in_path, const char* out_path, int version) {
    // NULL paths become empty strings here because both the round trip and the failure reply below
    // build strings from them.
    const char* in = in_path ? in_path : "";
    const char* out = out_path ? out_path : "";
    try {
        gw::capi::ensureInit();
        return jsonText(gw::roundtrip3dm(in, out, version));
    } catch (...) {
        // Never NULL: the command line prints this as the round trip's answer.
        try {
            // Building this object can itself run out of memory, hence the inner try, whose
            // fallback is a fixed text that needs only malloc.
            return jsonText(nlohmann::json{
                {"input", in}, {"output", out}, {"ok", false}, {"error", currentExceptionMessage()}});
        } catch (...) {
            return gw::capi::dupText("{\n  \"ok\": false\n}");
        }
    }
}

unsigned char* gw_image_read_rgb(const char* path, int* width, int* height, char** err) {
    try {
        int32_t w = 0, h = 0;
        std::vector<uint8_t> rgb;
        const std::string message = gw::readImageRGB(path ? path : "", w, h, rgb);
        // An empty message is the reader's sign of success.
        if (!message.empty()) {
            gw::capi::setError(err, message);
            return nullptr;
        }
        // malloc(0) may give NULL, which would read as a failure.
        auto* out = static_cast<unsigned char*>(gw::mallocLarge(rgb.empty() ? 1 : rgb.size()));
        // The caller releases this block with gw_free, so it has to be memory that std::free
        // accepts.
        if (!out) {
            gw::capi::setError(err, "out of memory");
            return nullptr;
        }
        if (!rgb.empty()) std::memcpy(out, rgb.data(), rgb.size());
        // Written only after the last step that can fail, so a failed call leaves the caller's
        // sizes untouched.
        if (width) *width = w;
        if (height) *height = h;
        return out;
    } catch (...) {
        gw::capi::setError(err, currentExceptionMessage());
        return nullptr;
    }
}

}  // extern "C"
