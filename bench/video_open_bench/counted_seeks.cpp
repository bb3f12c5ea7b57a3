// lseek is taken here, in the program itself, ahead of the C library's: FFmpeg's file protocol and
// the standard streams reach the library's through their own calls, and are counted on their way.
#include "bench/video_open_bench/counted_seeks.h"

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<std::int64_t> seeks{0};

using Lseek = off_t (*)(int, off_t, int);

Lseek libraryLseek() {
  static const auto found = reinterpret_cast<Lseek>(::dlsym(RTLD_NEXT, "lseek"));
  return found;
}

void count(off_t offset, int whence) {
  if (whence != SEEK_CUR || offset != 0) seeks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" off_t lseek(int fd, off_t offset, int whence) {
  count(offset, whence);
  return libraryLseek()(fd, offset, whence);
}

extern "C" off_t lseek64(int fd, off_t offset, int whence) {
  count(offset, whence);
  return libraryLseek()(fd, offset, whence);
}

namespace ot::bench {

std::int64_t seeksSoFar() { return seeks.load(std::memory_order_relaxed); }

}  // namespace ot::bench
