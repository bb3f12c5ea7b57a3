#include "app/media/readers/reader_heap.h"

#include <malloc.h>

#include <cstddef>

namespace ot {

namespace {

// Blocks up to this size come from the heap, where a freed one is taken again by the next decode:
// a thumbnail's buffers, or a whole photo's pixels up to some 8 megapixels. It is the most glibc
// accepts.
constexpr std::size_t kLargestHeapBlock = std::size_t{32} << 20;
// Free memory at the heap's end is kept up to this much between files.
constexpr std::size_t kKeptAtTheEnd = std::size_t{64} << 20;

}  // namespace

std::string readerHeapTunables() {
  return "glibc.malloc.mmap_threshold=" + std::to_string(kLargestHeapBlock) +
         ":glibc.malloc.trim_threshold=" + std::to_string(kKeptAtTheEnd);
}

void walkReaderHeap() {
  // glibc merges the small free blocks of its main heap (checking each) before it changes a
  // setting; this one is set to what it is already. Under the checking allocator every block of
  // every thread is on that heap.
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptAtTheEnd));
}

void giveBackReaderHeap() { ::malloc_trim(0); }

}  // namespace ot
