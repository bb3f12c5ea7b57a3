#pragma once
// Where a stream that finds its own packets by their marks (a transport stream's, a program
// stream's) holds none of them at its start or at its end: zeroed bytes, a download that never
// filled them, another file's data. No clock of the stream says how long what was lost there
// lasted, so it is named in bytes.
#include <optional>

#include "app/media/pictures/byte_span.h"

namespace ot {

struct UnreadableStreamEnds {
  // From the first byte before the video's first frame that holds no packet, to where whole
  // packets go on.
  std::optional<ByteSpan> unreadableStart;
  // From the end of the stream's last whole packets to the file's end.
  std::optional<ByteSpan> unreadableEnd;
};

}  // namespace ot
