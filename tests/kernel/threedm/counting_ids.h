// Ids for tests that must write the same bytes every run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kernel/base/uuid.h"

namespace gw {

// Ids tt000000-0000-0000-0000-00000000nnnn, counting up from 1, with `tag`
// as the first byte so the ids of two sources never meet.
inline std::function<Uuid()> countingIds(std::uint8_t tag = 0) {
    auto next = std::make_shared<int>(0);
    return [next, tag] {
        Uuid id;
        id.bytes[0] = tag;
        ++*next;
        id.bytes[14] = static_cast<std::uint8_t>(*next >> 8);
        id.bytes[15] = static_cast<std::uint8_t>(*next);
        return id;
    };
}

}  // namespace gw
