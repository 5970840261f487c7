// Sizing vectors of many megabytes. Fresh memory is mapped page by page as
// it is first written; for buffers this large, asking for huge pages first
// (where the system offers them on request) cuts that cost many times over.
// Only this buffer is affected: no process-wide setting changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gw {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
#endif

// Asks for huge pages over the whole 2 MB pages inside [data, data + bytes)
// of a buffer not yet written; smaller buffers are left as they are.
inline void adviseHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (data == nullptr || bytes < kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// malloc and realloc for C buffers of picture size, in huge pages where
// the system gives them; freed with free().
inline void* mallocLarge(std::size_t bytes) {
    void* p = std::malloc(bytes);
    adviseHugePages(p, bytes);
    return p;
}
inline void* reallocLarge(void* data, std::size_t bytes) {
    void* p = std::realloc(data, bytes);
    adviseHugePages(p, bytes);
    return p;
}

// Room for n elements, in huge pages where the system gives them.
template <typename T>
void reserveLarge(std::vector<T>& v, std::size_t n) {
    if (v.capacity() >= n) return;
    std::vector<T> fresh;
    fresh.reserve(n);
    adviseHugePages(fresh.data(), n * sizeof(T));
    fresh.insert(fresh.end(), v.begin(), v.end());
    v.swap(fresh);
}

// Room for n elements, in huge pages where the system gives them, and
// mapped in one call (where the system can) when the buffer is about to be
// written whole: faulting a buffer of many megabytes in page by page costs
// more than filling it where page faults are dear (virtual machines).
template <typename T>
void reserveLargeMapped(std::vector<T>& v, std::size_t n) {
    reserveLarge(v, n);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::size_t page = 4096;
    if (n * sizeof(T) < kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data()) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(v.data() + n) + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

// Replaces the contents with n copies of value.
template <typename T>
void assignLarge(std::vector<T>& v, std::size_t n, const T& value) {
    v.clear();
    reserveLargeMapped(v, n);
    v.assign(n, value);
}

}  // namespace gw
