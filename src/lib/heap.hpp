// How the allocator keeps freed memory: set once at the start of the process.
#pragma once
#include <malloc.h>

namespace hx {

// Lets the allocator keep up to 4 MiB freed at the top of each heap, and serve blocks under
// 1 MiB from the heap, instead of handing memory back to the kernel as soon as it is free: an
// interface drawing or a burst of messages that allocates and frees a megabyte or two many times
// a second would otherwise fault those pages in again each time.
inline void keep_freed_heap() {
  ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace hx
