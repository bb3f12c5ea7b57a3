#pragma once
// A demuxer's reader that tells the end of the file's data for the file's size. A transport
// stream's seek looks for the stream's last time back from the file's size, twice as far each
// time, and then walks forward from the first it finds, a time at a time: after 500 MB of
// another file's bytes it landed 12 MB before the data's end, and a seek to the last frame read
// 25 MB of it. Told where the data ends, it looks from there.
#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace ot {

class AvioDataEnd {
 public:
  AvioDataEnd() = default;
  ~AvioDataEnd();
  AvioDataEnd(const AvioDataEnd&) = delete;
  AvioDataEnd& operator=(const AvioDataEnd&) = delete;

  // From now on `io` tells `size` for its size where the file is larger, until this goes (which
  // it must before `io` is closed) or is bound again. With `readsEndThere`, its reads end there
  // too, as at the file's end: a demuxer that reads on to the file's end reads nothing after.
  void bound(AVIOContext* io, std::int64_t size, bool readsEndThere = false);

 private:
  void release();

  AVIOContext* io_ = nullptr;
};

}  // namespace ot
