// How a process of ours hands freed memory back to the system.
#pragma once

#include <cstdlib>  // defines __GLIBC__ where it is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#endif

namespace gw {

// The solid kernel's meshers and checks allocate and free blocks of a few
// hundred kilobytes many times over per command. With the C library's
// defaults every such free at the top of the heap handed the memory back to
// the system and the next call faulted it in again, which also stops every
// thread of the process to flush its address translations: 1,000 box
// commands spent three quarters of their time there. Freed memory is kept
// for reuse instead, up to the limits below; it goes back when the process
// ends. Blocks of 4 MB and more still get their own mapping, so the big
// buffers of a build go back as soon as they are freed. A process setting:
// programs call it at start, libraries never.
constexpr int kKeptTopPad = 16 << 20;
constexpr int kKeptTrimThreshold = 512 << 20;

inline void keepFreedMemory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, kKeptTrimThreshold);
    mallopt(M_TOP_PAD, kKeptTopPad);
#endif
}

// Whether the process was started with the C library's huge-page tunable.
inline bool hugePagesTunableSet() {
#if defined(__GLIBC__)
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables && std::strstr(tunables, "glibc.malloc.hugetlb");
#else
    return false;
#endif
}

// Whether the system gives transparent huge pages only to memory that asks
// for them (its "madvise" mode).
inline bool hugePagesOnRequest() {
#if defined(__GLIBC__) && defined(__linux__)
    std::string mode;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
    return mode.find("[madvise]") != std::string::npos;
#else
    return false;
#endif
}

// Memory a command fills for the first time comes to it a 4 KiB page at a
// time, each page a fault; where faults are dear (a virtual machine), a
// picture of a 30 MB file spent a third of its time taking them. The C
// library backs its heap with transparent huge pages (2 MiB a fault) only
// when told so before the program starts, by the glibc.malloc.hugetlb
// tunable. Where the system gives huge pages on request, a program calls
// this first thing in main: it starts itself again, once, with the tunable
// added to GLIBC_TUNABLES, and returns (changing nothing) where that is
// already set, of no use, or not possible.
inline void restartWithHugePages(char** argv) {
#if defined(__GLIBC__) && defined(__linux__)
    if (hugePagesTunableSet()) return;
    // A program started with raised rights has its tunables dropped: it
    // would start itself again for ever.
    if (getauxval(AT_SECURE) != 0 || !argv || !argv[0]) return;
    if (!hugePagesOnRequest()) return;  // always given, or never
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string before = tunables ? tunables : "";
    const std::string added = before.empty() ? "glibc.malloc.hugetlb=1" : before + ":glibc.malloc.hugetlb=1";
    if (::setenv("GLIBC_TUNABLES", added.c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    if (tunables) ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
    else ::unsetenv("GLIBC_TUNABLES");
#else
    (void)argv;
#endif
}

// Huge pages for the main heap without starting again: the heap is grown
// by `bytes` at once (address space only, nothing is touched) and that
// room is asked to come in huge pages, as the tunable would ask for each
// growth. Growth beyond it, and the heaps of other threads, keep small
// pages. For a command whose start costs more than the tunable wins
// elsewhere; call it after keepFreedMemory, where the process has not been
// started with the tunable. `bytes` stays below the trim threshold, so
// that the room is not handed back as soon as it is made. Changes nothing
// where the system gives no huge pages on request or the tunable is set.
inline void adviseHeapHugePages(std::size_t bytes) {
#if defined(__GLIBC__) && defined(__linux__)
    if (hugePagesTunableSet() || !hugePagesOnRequest()) return;
    bytes = std::min(bytes, std::size_t(kKeptTrimThreshold) / 4 * 3);
    // A block larger than the free room at the heap's top has the heap
    // grown, by the block and the top pad; blocks from 4 MB up are mapped
    // on their own instead.
    const std::size_t ask = mallinfo2().keepcost + 4096;
    if (ask >= (std::size_t{4} << 20)) return;
    mallopt(M_TOP_PAD, int(bytes));
    void* block = std::malloc(ask);
    mallopt(M_TOP_PAD, kKeptTopPad);
    if (!block) return;
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto from = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(kHuge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    std::free(block);
#else
    (void)bytes;
#endif
}

}  // namespace gw
