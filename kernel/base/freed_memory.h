// How a process of ours hands freed memory back to the system.
#pragma once

#include <cstdlib>  // defines __GLIBC__ where it is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/auxv.h>
#include <unistd.h>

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
inline void keepFreedMemory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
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
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) return;
    // A program started with raised rights has its tunables dropped: it
    // would start itself again for ever.
    if (getauxval(AT_SECURE) != 0 || !argv || !argv[0]) return;
    std::string mode;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
    if (mode.find("[madvise]") == std::string::npos) return;  // always given, or never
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

}  // namespace gw
