#include "app/media/video/avio_data_end.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ot {

namespace {

// The readers bound, by their opaque (the file's own context, which FFmpeg also takes for the
// reader's options' child: it stays theirs), with their own seek and the size they tell.
struct Bound {
  void* opaque;
  std::int64_t (*seek)(void*, std::int64_t, int);
  std::int64_t size;
  AVIOContext* io;
  int (*read)(void*, std::uint8_t*, int);  // null: its reads are not bound
};

std::mutex& boundLock() {
  static std::mutex lock;
  return lock;
}

std::vector<Bound>& bounds() {
  static std::vector<Bound> all;
  return all;
}

std::int64_t boundSeek(void* opaque, std::int64_t offset, int whence) {
  Bound bound{};
  {
    const std::scoped_lock held(boundLock());
    const auto found = std::ranges::find(bounds(), opaque, &Bound::opaque);
    if (found == bounds().end()) return AVERROR(ENOSYS);
    bound = *found;
  }
  const std::int64_t answer = bound.seek(opaque, offset, whence);
  if ((whence & AVSEEK_SIZE) != 0 && answer >= 0) return std::min(answer, bound.size);
  return answer;
}

// A read from where the reader is (its position is that of the next byte it reads from the
// file), cut at the bound.
int boundRead(void* opaque, std::uint8_t* buffer, int size) {
  Bound bound{};
  {
    const std::scoped_lock held(boundLock());
    const auto found = std::ranges::find(bounds(), opaque, &Bound::opaque);
    if (found == bounds().end() || found->read == nullptr) return AVERROR(ENOSYS);
    bound = *found;
  }
  const std::int64_t left = bound.size - bound.io->pos;
  if (left <= 0) return AVERROR_EOF;
  return bound.read(opaque, buffer, static_cast<int>(std::min<std::int64_t>(size, left)));
}

}  // namespace

AvioDataEnd::~AvioDataEnd() { release(); }

void AvioDataEnd::bound(AVIOContext* io, std::int64_t size, bool readsEndThere) {
  release();
  if (io == nullptr || io->seek == nullptr || io->opaque == nullptr || (readsEndThere && io->read_packet == nullptr)) return;
  {
    const std::scoped_lock held(boundLock());
    bounds().push_back({io->opaque, io->seek, size, io, readsEndThere ? io->read_packet : nullptr});
  }
  io->seek = &boundSeek;
  if (readsEndThere) io->read_packet = &boundRead;
  io_ = io;
}

void AvioDataEnd::release() {
  if (io_ == nullptr) return;
  const std::scoped_lock held(boundLock());
  if (const auto found = std::ranges::find(bounds(), io_->opaque, &Bound::opaque); found != bounds().end()) {
    io_->seek = found->seek;
    if (found->read != nullptr) io_->read_packet = found->read;
    bounds().erase(found);
  }
  io_ = nullptr;
}

}  // namespace ot
