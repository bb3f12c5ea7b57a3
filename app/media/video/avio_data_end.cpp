#include "app/media/video/avio_data_end.h"

#include <algorithm>

#include "app/media/video/avio_hooks.h"

namespace ot {

namespace {

// A bound reader's own seek and read, and the size it tells.
struct Bound {
  void* opaque;
  std::int64_t (*seek)(void*, std::int64_t, int);
  std::int64_t size;
  AVIOContext* io;
  int (*read)(void*, std::uint8_t*, int);  // null: its reads are not bound
};

AvioHooks<Bound>& bounds() {
  static AvioHooks<Bound> all;
  return all;
}

std::int64_t boundSeek(void* opaque, std::int64_t offset, int whence) {
  const auto bound = bounds().find(opaque);
  if (!bound) return AVERROR(ENOSYS);
  const std::int64_t answer = bound->seek(opaque, offset, whence);
  if ((whence & AVSEEK_SIZE) != 0 && answer >= 0) return std::min(answer, bound->size);
  return answer;
}

// A read from where the reader is (its position is that of the next byte it reads from the
// file), cut at the bound.
int boundRead(void* opaque, std::uint8_t* buffer, int size) {
  const auto bound = bounds().find(opaque);
  if (!bound || bound->read == nullptr) return AVERROR(ENOSYS);
  const std::int64_t left = bound->size - bound->io->pos;
  if (left <= 0) return AVERROR_EOF;
  return bound->read(opaque, buffer, static_cast<int>(std::min<std::int64_t>(size, left)));
}

}  // namespace

AvioDataEnd::~AvioDataEnd() { release(); }

void AvioDataEnd::bound(AVIOContext* io, std::int64_t size, bool readsEndThere) {
  release();
  if (io == nullptr || io->seek == nullptr || io->opaque == nullptr || (readsEndThere && io->read_packet == nullptr)) return;
  bounds().add({io->opaque, io->seek, size, io, readsEndThere ? io->read_packet : nullptr});
  io->seek = &boundSeek;
  if (readsEndThere) io->read_packet = &boundRead;
  io_ = io;
}

void AvioDataEnd::release() {
  if (io_ == nullptr) return;
  if (const auto taken = bounds().take(io_->opaque)) {
    io_->seek = taken->seek;
    if (taken->read != nullptr) io_->read_packet = taken->read;
  }
  io_ = nullptr;
}

}  // namespace ot
