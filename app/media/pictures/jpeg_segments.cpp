/*
 * Reads a JPEG's marker segments in one forward pass without seeking. Offsets count from where the
 * stream stood at the call, and `end` moves on only past segments that were read whole.
 */
#include "app/media/pictures/jpeg_segments.h"

#include <string>

namespace ot {

JpegHeadWalk walkJpegHead(std::istream& in, const std::function<std::size_t(unsigned char marker)>& payloadBytes,
                          const std::function<bool(const JpegSegment&)>& visit) {
  JpegHeadWalk walk;
  unsigned char bytes[4] = {};
  const auto read = [&](unsigned char* into, std::size_t count) {
    return static_cast<bool>(in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count)));
  };
  if (!read(bytes, 2) || bytes[0] != 0xFF || bytes[1] != 0xD8) return walk;
  std::size_t at = 2;
  walk.end = at;
  std::string payload;
  for (;;) {
    if (!read(bytes, 2) || bytes[0] != 0xFF) return walk;
    std::size_t marker = at;
    // Any number of 0xFF fill bytes may come before a marker: one at a time, a byte each.
    while (bytes[1] == 0xFF) {
      if (!read(bytes + 1, 1)) return walk;
      ++marker;
    }
    if (bytes[1] == 0xDA || bytes[1] == 0xD9) {
      walk.reachedImageData = true;
      walk.end = marker;
      return walk;
    }
    if (!read(bytes + 2, 2)) return walk;
    const std::size_t length = (std::size_t{bytes[2]} << 8) | bytes[3];
    // The length counts its own two bytes: 00 10 is 16, which leaves 14 bytes of payload.
    if (length < 2) return walk;
    JpegSegment segment{.marker = bytes[1], .offset = marker, .length = length - 2};
    const auto wanted = std::min(segment.length, payloadBytes(segment.marker));
    payload.resize(wanted);
    if (wanted > 0 && !in.read(payload.data(), static_cast<std::streamsize>(wanted))) return walk;
    const auto rest = static_cast<std::streamsize>(segment.length - wanted);
    // Running into the end of the stream does not make `ignore` fail, so the count tells a
    // cut-short segment.
    if (rest > 0 && (!in.ignore(rest) || in.gcount() != rest)) return walk;
    // The view points into a buffer the next segment reuses: a visitor that keeps these bytes must
    // copy them.
    segment.payload = payload;
    at = marker + 4 + segment.length;
    walk.end = at;
    if (!visit(segment)) return walk;
  }
}

}  // namespace ot
