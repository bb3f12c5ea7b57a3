#pragma once
// A small DNG written by the test: a 16-bit Bayer mosaic (RGGB) of a smooth gradient in one
// uncompressed strip, with the few tags a raw decoder needs to develop it. `cutAt` cuts the file
// there (its strip then runs past the end); `sonyMake` names the camera's maker as Sony's, whose
// raw decoders LibRaw picks by that name.
#include <cstdint>
#include <string>

#include "app/media/tests/tiff_fixture.h"

namespace ot::testing {

inline std::string dngBytes(std::uint32_t width, std::uint32_t height) {
  std::string data;
  data.reserve(static_cast<std::size_t>(width) * height * 2);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto value = static_cast<std::uint16_t>(4000 + (x * 40000) / width + (y * 12000) / height);
      data += static_cast<char>(value & 0xFF);
      data += static_cast<char>(value >> 8);
    }
  }
  const auto bytes = static_cast<std::uint32_t>(data.size());
  TiffFields fields{{254, {kTiffLong, {0}}},
                    {256, {kTiffLong, {width}}},
                    {257, {kTiffLong, {height}}},
                    {258, {kTiffShort, {16}}},
                    {259, {kTiffShort, {1}}},
                    {262, {kTiffShort, {32803}}},  // a colour filter array
                    {271, tiffText("Orvale Test")},
                    {272, tiffText("Mosaic One")},
                    {273, {kTiffLong, {8}}},
                    {277, {kTiffShort, {1}}},
                    {278, {kTiffLong, {height}}},
                    {279, {kTiffLong, {bytes}}},
                    {284, {kTiffShort, {1}}},
                    {33421, {kTiffShort, {2, 2}}},          // the pattern repeats every 2 x 2
                    {33422, {kTiffByte, {0, 1, 1, 2}}},     // red, green, green, blue
                    {50706, {kTiffByte, {1, 4, 0, 0}}},     // DNG 1.4
                    {50708, tiffText("Orvale Test Mosaic One")},
                    {50717, {kTiffLong, {65535}}},          // white level
                    {50721, {kTiffSRational, {10000, 10000, 0, 10000, 0, 10000, 0, 10000, 10000, 10000, 0, 10000,
                                              0, 10000, 0, 10000, 10000, 10000}}},
                    {50728, {kTiffSRational, {10000, 10000, 10000, 10000, 10000, 10000}}}};  // neutral white
  return tiffBytes(fields, data);
}

}  // namespace ot::testing
