#pragma once
// A fragmented MP4's reader that shows each stretch of bytes that are no box (a fragment's header
// overwritten, see unreadableMp4Fragments) as a box of free space as long as the stretch, its
// other bytes as they are: the demuxer, which reads every fragment's header as it opens a file
// without a list of its fragments and stops for good at bytes that are no box, passes over the
// stretch to the next fragment. Every other byte reads as the file holds it, so each fragment's
// offsets to its frames' data hold.
#include <cstdint>
#include <vector>

#include "app/media/decoding/byte_span.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace ot {

class Mp4PassedOverStretches {
 public:
  Mp4PassedOverStretches() = default;
  ~Mp4PassedOverStretches();
  Mp4PassedOverStretches(const Mp4PassedOverStretches&) = delete;
  Mp4PassedOverStretches& operator=(const Mp4PassedOverStretches&) = delete;

  // From now on `io` reads each of `stretches` (in the file's order) as free space, until this
  // goes (which it must before `io` is closed) or is bound again.
  void bind(AVIOContext* io, std::vector<ByteSpan> stretches);
  bool any() const { return io_ != nullptr; }

 private:
  void release();

  AVIOContext* io_ = nullptr;
};

}  // namespace ot
