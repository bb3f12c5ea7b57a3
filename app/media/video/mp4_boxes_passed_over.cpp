#include "app/media/video/mp4_boxes_passed_over.h"

#include <algorithm>
#include <array>

#include "app/media/video/avio_hooks.h"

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

// A reader's own read, and the headers its view writes over the stretches.
struct Bound {
  void* opaque;
  AVIOContext* io;
  int (*read)(void*, std::uint8_t*, int);
  std::vector<FreeBoxHeader> headers;
};

AvioHooks<Bound>& bounds() {
  static AvioHooks<Bound> all;
  return all;
}

// A read from where the reader is (its position is that of the next byte it reads from the
// file), each free box header written over what it read of a stretch's first bytes.
int boundRead(void* opaque, std::uint8_t* buffer, int size) {
  const auto bound = bounds().find(opaque);
  if (!bound) return AVERROR(ENOSYS);
  const std::int64_t from = bound->io->pos;
  const int read = bound->read(opaque, buffer, size);
  for (const FreeBoxHeader& header : bound->headers) {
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
  bounds().add(std::move(bound));
  io->read_packet = &boundRead;
  io_ = io;
}

void Mp4PassedOverStretches::release() {
  if (io_ == nullptr) return;
  if (const auto taken = bounds().take(io_->opaque)) io_->read_packet = taken->read;
  io_ = nullptr;
}

}  // namespace ot
