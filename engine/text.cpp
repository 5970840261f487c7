#include "engine/text.h"

#include <cstddef>

#include "kernel/capi/gw.h"

namespace vorlik_engine {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or the length of its longest
// valid prefix negated (at least -1) when it is broken, so one replacement
// character stands for one maximal broken piece.
int sequenceAt(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return -k;
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < lo || c > hi) return -k;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

}  // namespace

std::string cstr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\0') out.push_back(c);
    return out;
}

std::string lossyUtf8(std::string_view bytes) {
    // Most texts are valid already (replies are mostly ASCII): they are
    // copied whole, and only a broken one is rebuilt piece by piece.
    std::size_t valid = 0;
    while (valid < bytes.size()) {
        if (static_cast<unsigned char>(bytes[valid]) < 0x80) {
            ++valid;
            continue;
        }
        const int n = sequenceAt(bytes, valid);
        if (n < 0) break;
        valid += static_cast<std::size_t>(n);
    }
    if (valid == bytes.size()) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    out.append(bytes.substr(0, valid));
    std::size_t i = valid;
    while (i < bytes.size()) {
        const int n = sequenceAt(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string take(char* text) {
    if (!text) return {};
    std::string out = lossyUtf8(text);
    gw_free(text);
    return out;
}

std::string pathText(const std::filesystem::path& path) {
    return cstr(lossyUtf8(path.string()));
}

nlohmann::json jsonOf(std::string text) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return nlohmann::json(std::move(text));
    return value;
}

nlohmann::json takeJson(char* text) { return jsonOf(take(text)); }

std::string version() { return gw_version(); }

}  // namespace vorlik_engine
