// FreedMemory.h - large blocks go back to the system as soon as they are freed.
//
// glibc's malloc gives a block above its threshold a mapping of its own and
// unmaps it when freed, but it raises the threshold (up to 32 MB) each time
// such a block is freed. From then on the vectors of a measurement's points
// (4 to 40 MB for a million points) come from its per-thread arenas, each of
// which keeps what it freed for its own thread: with eight measurements
// triangulated side by side the process then holds about half as much again
// as it uses (1.2 GB for 0.8 GB, for 14 files of a million points). A fixed
// threshold of 1 MB keeps every large block a mapping of its own. Other C
// libraries (Windows' heap) are left as they are.
#pragma once

#include <cstdlib>  // defines __GLIBC__ where it is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace probe {

inline void ReturnLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace probe
