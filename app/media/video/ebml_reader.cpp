#include "app/media/video/ebml_reader.h"

namespace ot {

std::optional<std::int64_t> readEbmlNumber(AVIOContext* io, bool isSize) {
  const int first = avio_r8(io);
  if (avio_feof(io) || first == 0) return std::nullopt;
  int length = 1;
  while ((first & (0x80 >> (length - 1))) == 0) ++length;
  std::int64_t value = isSize ? first & (0xFF >> length) : first;
  bool allOnes = value == (0xFF >> length);
  for (int i = 1; i < length; ++i) {
    const int next = avio_r8(io);
    allOnes = allOnes && next == 0xFF;
    value = value << 8 | next;
  }
  if (avio_feof(io)) return std::nullopt;
  return isSize && allOnes ? -1 : value;
}

}  // namespace ot
