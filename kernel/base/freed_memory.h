// How a process of ours hands freed memory back to the system.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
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

}  // namespace gw
