// Sizing vectors of many megabytes. Fresh memory is mapped page by page as
// it is first written; for buffers this large, asking for huge pages first
// (where the system offers them on request) cuts that cost many times over.
// Only this buffer is affected: no process-wide setting changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gw {

// Room for n elements, in huge pages where the system gives them.
template <typename T>
void reserveLarge(std::vector<T>& v, std::size_t n) {
    if (v.capacity() >= n) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    if (n * sizeof(T) >= 2 * kHuge) {
        std::vector<T> fresh;
        fresh.reserve(n);
        const auto begin = reinterpret_cast<std::uintptr_t>(fresh.data());
        const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
        const std::uintptr_t last = (begin + n * sizeof(T)) & ~(kHuge - 1);
        if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        fresh.insert(fresh.end(), v.begin(), v.end());
        v.swap(fresh);
        return;
    }
#endif
    v.reserve(n);
}

// Replaces the contents with n copies of value.
template <typename T>
void assignLarge(std::vector<T>& v, std::size_t n, const T& value) {
    v.clear();
    reserveLarge(v, n);
    v.assign(n, value);
}

}  // namespace gw
