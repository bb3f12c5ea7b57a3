#pragma once
// Hand-built Exif blocks for tests: a big-endian TIFF with IFD0 (orientation, Exif pointer), an
// Exif directory holding a phone maker note ("Apple iOS", tag 8 = three SRATIONALs).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ot::testing {

inline void putU16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xFF);
}
inline void putU32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

inline std::string exifBlock(std::optional<std::uint16_t> orientation, std::optional<std::array<double, 3>> acceleration) {
  std::string tiff("MM\0*", 4);
  putU32(tiff, 8);
  // IFD0 at 8: orientation (optional) and the Exif pointer.
  const std::uint16_t entries = orientation ? 2 : 1;
  putU16(tiff, entries);
  const std::uint32_t exifIFD = 8 + 2 + 12 * entries + 4;
  if (orientation) {
    putU16(tiff, 0x0112), putU16(tiff, 3), putU32(tiff, 1), putU16(tiff, *orientation), putU16(tiff, 0);
  }
  putU16(tiff, 0x8769), putU16(tiff, 4), putU32(tiff, 1), putU32(tiff, exifIFD);
  putU32(tiff, 0);
  // Exif IFD: the maker note.
  std::string note("Apple iOS\0\0\x01MM", 14);
  putU16(note, acceleration ? 1 : 0);
  if (acceleration) {
    putU16(note, 8), putU16(note, 10), putU32(note, 3), putU32(note, 14 + 2 + 12 + 4);
    putU32(note, 0);
    for (const double v : *acceleration) {
      putU32(note, static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 100000))), putU32(note, 100000);
    }
  } else {
    putU32(note, 0);
  }
  const std::uint32_t noteOffset = exifIFD + 2 + 12 + 4;
  putU16(tiff, 1);
  putU16(tiff, 0x927C), putU16(tiff, 7), putU32(tiff, static_cast<std::uint32_t>(note.size())), putU32(tiff, noteOffset);
  putU32(tiff, 0);
  return tiff + note;
}

// The smallest JPEG bytes that carry an Exif segment (no image data needed by the readers).
inline std::string jpegWithBlock(const std::string& tiff) {
  std::string jpeg("\xFF\xD8\xFF\xE1", 4);
  putU16(jpeg, static_cast<std::uint16_t>(2 + 6 + tiff.size()));
  jpeg += std::string("Exif\0\0", 6) + tiff;
  jpeg += std::string("\xFF\xD9", 2);
  return jpeg;
}

}  // namespace ot::testing
