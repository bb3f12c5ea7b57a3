#pragma once
// The one walk of a JPEG's head: its marker segments from the start-of-image marker up to the
// image data, read by their own length fields and bounds-checked, for every part of the
// application that looks into a JPEG's head (its Exif block, its frame header, a copy of its
// segments). A head may hold any number of segments, and any number of fill bytes before each
// marker: each costs its own bytes and no more.
#include <cstddef>
#include <functional>
#include <istream>
#include <string_view>

namespace ot {

// One segment of a JPEG's head.
struct JpegSegment {
  unsigned char marker = 0;
  std::size_t offset = 0;   // of its marker's 0xFF (the last fill byte before it) from the file's start
  std::size_t length = 0;   // its bytes after the marker and the length field
  std::string_view payload; // its first bytes, as many as were asked for its marker
};

// Where a walk ended.
struct JpegHeadWalk {
  // At the start of the image data (SOS) or the end of the image (EOI): `end` is that marker's
  // offset. Else the head is broken (no JPEG, cut short, a length that does not fit) or the
  // visitor stopped, and `end` is the offset after the last whole segment.
  bool reachedImageData = false;
  std::size_t end = 0;
};

// Walks the head of the JPEG `in` holds from its current position, calling `visit` with each
// segment until it returns false; `payloadBytes` tells how many of a segment's first bytes its
// marker needs (the rest are passed over unread).
JpegHeadWalk walkJpegHead(std::istream& in, const std::function<std::size_t(unsigned char marker)>& payloadBytes,
                          const std::function<bool(const JpegSegment&)>& visit);

}  // namespace ot
