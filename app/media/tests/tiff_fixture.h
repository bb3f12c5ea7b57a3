#pragma once
// Small TIFF files (little-endian unless asked) written field by field, so a test can set any tag to any value:
// the picture's data right after the header (a strip or tile offset of 8 points at it), then the
// directory, then the values that do not fit in their entries.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ot::testing {

enum TiffType : std::uint16_t { kTiffByte = 1, kTiffAscii = 2, kTiffShort = 3, kTiffLong = 4, kTiffSRational = 10 };

struct TiffField {
  TiffType type = kTiffLong;
  std::vector<std::uint32_t> values;  // a rational's numerator and denominator one after the other
};

inline TiffField tiffText(const std::string& text) {
  TiffField field{kTiffAscii, {}};
  for (const char c : text) field.values.push_back(static_cast<unsigned char>(c));
  field.values.push_back(0);
  return field;
}

using TiffFields = std::map<std::uint16_t, TiffField>;  // by tag, written in tag order

inline std::string tiffBytes(const TiffFields& fields, const std::string& data, bool bigEndian = false) {
  std::string out = bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  const auto put = [bigEndian](std::string& to, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to += static_cast<char>((value >> (8 * (bigEndian ? bytes - 1 - i : i))) & 0xFF);
  };
  const std::uint32_t directoryAt = static_cast<std::uint32_t>(8 + data.size());
  put(out, directoryAt, 4);
  out += data;
  std::string extra;
  const std::uint32_t extraAt = directoryAt + 2 + static_cast<std::uint32_t>(fields.size()) * 12 + 4;
  put(out, fields.size(), 2);
  for (const auto& [tag, field] : fields) {
    const int size = field.type == kTiffShort ? 2 : field.type == kTiffByte || field.type == kTiffAscii ? 1 : 4;
    put(out, tag, 2);
    put(out, field.type, 2);
    put(out, field.type == kTiffSRational ? field.values.size() / 2 : field.values.size(), 4);
    std::string values;
    for (const auto value : field.values) put(values, value, size);
    if (values.size() <= 4) {
      values.resize(4, '\0');
      out += values;
    } else {
      put(out, extraAt + extra.size(), 4);
      extra += values;
      if (extra.size() % 2) extra += '\0';  // values start on a word boundary
    }
  }
  put(out, 0, 4);
  return out + extra;
}

// The fields of a width x height RGB picture of 8 bits per sample in one strip of `data`.
inline TiffFields rgbTiffFields(std::uint32_t width, std::uint32_t height, std::uint32_t compression,
                                std::uint32_t rowsPerStrip, std::uint32_t dataBytes) {
  return {{256, {kTiffLong, {width}}},
          {257, {kTiffLong, {height}}},
          {258, {kTiffShort, {8, 8, 8}}},
          {259, {kTiffShort, {compression}}},
          {262, {kTiffShort, {2}}},
          {273, {kTiffLong, {8}}},
          {277, {kTiffShort, {3}}},
          {278, {kTiffLong, {rowsPerStrip}}},
          {279, {kTiffLong, {dataBytes}}},
          {284, {kTiffShort, {1}}}};
}

// The 150-byte 4 x 4 RGB files whose RowsPerStrip of 0x80000000 made the decoder abort or write
// past its buffer: PackBits, LZW and Deflate.
inline std::vector<std::pair<std::string, std::string>> hugeStripTiffs() {
  const std::string data(10, '\0');
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [name, compression] : {std::pair<const char*, std::uint32_t>{"packbits.tif", 32773},
                                          {"lzw.tif", 5}, {"deflate.tif", 8}})
    files.emplace_back(name, tiffBytes(rgbTiffFields(4, 4, compression, 0x80000000u, 10), data));
  return files;
}

#if defined(__SANITIZE_ADDRESS__)
#define OT_TEST_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OT_TEST_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// Whether a reader notices the heap damage the files below do. The readers find it through
// glibc's checking allocator; under the address sanitizer they run on its allocator instead, which
// does not see what an uninstrumented decoder writes past its blocks, so the files read as pictures.
inline constexpr bool kReadersSeeDecoderHeapDamage =
#if defined(OT_TEST_UNDER_ADDRESS_SANITIZER)
    false;
#else
    true;
#endif

// Tiled CMYK pictures of 1 and 4 bits per sample in one 16 x 16 tile: every field is in range
// and passes the layout check, yet the TIFF decoder's tile reading for them damages the heap
// ("double free or corruption", or a segmentation fault) in the process that reads them.
inline std::vector<std::pair<std::string, std::string>> tiledCmykTiffs() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::uint32_t bits : {1u, 4u}) {
    const std::uint32_t tileBytes = 16 * (16 * 4 * bits / 8);
    const TiffFields fields = {{256, {kTiffLong, {16}}},
                               {257, {kTiffLong, {16}}},
                               {258, {kTiffShort, {bits, bits, bits, bits}}},
                               {259, {kTiffShort, {1}}},
                               {262, {kTiffShort, {5}}},
                               {277, {kTiffShort, {4}}},
                               {284, {kTiffShort, {1}}},
                               {322, {kTiffShort, {16}}},
                               {323, {kTiffShort, {16}}},
                               {324, {kTiffLong, {8}}},
                               {325, {kTiffLong, {tileBytes}}}};
    files.emplace_back("cmyk" + std::to_string(bits) + "bit-tiled.tif",
                       tiffBytes(fields, std::string(tileBytes, '\x55')));
  }
  return files;
}

}  // namespace ot::testing
