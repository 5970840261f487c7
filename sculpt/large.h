#pragma once
// Lists of many megabytes: their fresh memory is asked for in huge pages
// and mapped in one call before it is first written. Faulting a
// million-triangle mesh's lists in page by page costs more than building
// them where page faults are dear (virtual machines), and a list's first
// and last 2 MB, which the project's reserveLarge leaves to small pages,
// are mapped in the same call here.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vorlik_sculpt::detail {

/// Room for n elements; large rooms are mapped at once, in huge pages where
/// the system gives them.
template <typename T>
void reserve_mapped(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t page = 4096;
    if (n * sizeof(T) < (std::size_t(2) << 20)) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data()) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(v.data() + v.capacity()) + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
#endif
}

/// Scratch room for n trivially copyable elements, left unwritten; freed
/// with the returned pointer.
template <typename T>
std::unique_ptr<T[], void (*)(void*)> scratch(std::size_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    void* p = std::malloc(n == 0 ? 1 : n * sizeof(T));
    if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t page = 4096;
    if (n * sizeof(T) >= (std::size_t(2) << 20)) {
        const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(p) + n * sizeof(T) + page - 1) & ~(page - 1);
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#if defined(MADV_POPULATE_WRITE)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
    }
#endif
    return {static_cast<T*>(p), std::free};
}

/// n default-valued elements.
template <typename T>
std::vector<T> large(std::size_t n) {
    std::vector<T> v;
    reserve_mapped(v, n);
    v.resize(n);
    return v;
}

/// n copies of value.
template <typename T>
std::vector<T> large(std::size_t n, const T& value) {
    std::vector<T> v;
    reserve_mapped(v, n);
    v.assign(n, value);
    return v;
}

/// A copy of the list.
template <typename T>
std::vector<T> large_copy(const std::vector<T>& from) {
    std::vector<T> v;
    reserve_mapped(v, from.size());
    v.insert(v.end(), from.begin(), from.end());
    return v;
}

}  // namespace vorlik_sculpt::detail
