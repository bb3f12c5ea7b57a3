#include "app/media/video/mp4_boxes_passed_over.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace ot {

namespace {

// A free space box's header over a stretch: 8 bytes, or 16 where its size takes 64 bits.
struct FreeBoxHeader {
  std::int64_t at = 0;
  std::array<unsigned char, 16> bytes{};
  int length = 0;
};

FreeBoxHeader freeBoxOver(const ByteSpan& stretch) {
  FreeBoxHeader header{.at = stretch.from};
  const auto size = static_cast<std::uint64_t>(stretch.to - stretch.from);
  const bool wide = size > 0xFFFFFFFFu;
  header.length = wide ? 16 : 8;
  const std::uint64_t shortSize = wide ? 1 : size;
  for (int i = 0; i < 4; ++i) header.bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(shortSize >> (8 * (3 - i)));
  std::copy_n("free", 4, header.bytes.begin() + 4);
  if (wide)
    for (int i = 0; i < 8; ++i) header.bytes[static_cast<std::size_t>(8 + i)] = static_cast<unsigned char>(size >> (8 * (7 - i)));
  return header;
}

// The readers bound, by their opaque (the file's own context), with their own read.
struct Bound {
  void* opaque;
  AVIOContext* io;
  int (*read)(void*, std::uint8_t*, int);
  std::vector<FreeBoxHeader> headers;
};

std::mutex& boundLock() {
  static std::mutex lock;
  return lock;
}

std::vector<Bound>& bounds() {
  static std::vector<Bound> all;
  return all;
}

// A read from where the reader is (its position is that of the next byte it reads from the
// file), each free box header written over what it read of a stretch's first bytes.
int boundRead(void* opaque, std::uint8_t* buffer, int size) {
  const std::scoped_lock held(boundLock());
  const auto found = std::ranges::find(bounds(), opaque, &Bound::opaque);
  if (found == bounds().end()) return AVERROR(ENOSYS);
  const std::int64_t from = found->io->pos;
  const int read = found->read(opaque, buffer, size);
  for (const FreeBoxHeader& header : found->headers) {
    const std::int64_t begin = std::max(from, header.at);
    const std::int64_t end = std::min(from + std::max(read, 0), header.at + header.length);
    for (std::int64_t at = begin; at < end; ++at) buffer[at - from] = header.bytes[static_cast<std::size_t>(at - header.at)];
  }
  return read;
}

}  // namespace

Mp4PassedOverStretches::~Mp4PassedOverStretches() { release(); }

void Mp4PassedOverStretches::bind(AVIOContext* io, std::vector<ByteSpan> stretches) {
  release();
  std::erase_if(stretches, [](const ByteSpan& stretch) { return stretch.to - stretch.from < 16; });
  if (io == nullptr || io->read_packet == nullptr || io->opaque == nullptr || stretches.empty()) return;
  Bound bound{io->opaque, io, io->read_packet, {}};
  for (const ByteSpan& stretch : stretches) bound.headers.push_back(freeBoxOver(stretch));
  {
    const std::scoped_lock held(boundLock());
    bounds().push_back(std::move(bound));
  }
  io->read_packet = &boundRead;
  io_ = io;
}

void Mp4PassedOverStretches::release() {
  if (io_ == nullptr) return;
  const std::scoped_lock held(boundLock());
  if (const auto found = std::ranges::find(bounds(), io_->opaque, &Bound::opaque); found != bounds().end()) {
    io_->read_packet = found->read;
    bounds().erase(found);
  }
  io_ = nullptr;
}

}  // namespace ot
