#pragma once
// Valid photos in the forms the structure-from-motion tool cannot read as they are (16-bit grey
// and alpha PNG, float TIFF, signed 16-bit TIFF, a linear DNG) and ones whose size is a problem
// (wider than the staging bound, a JPEG header claiming far more than its data), written from
// one grey picture so a test can place them among the views of a scene.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/media/tests/tiff_fixture.h"

namespace ot::testing {

enum class OddPhoto { greyAlpha16Png, float32Tiff, signed16Tiff, linearDng };

inline std::string oddPhotoFileName(OddPhoto kind, const std::string& stem) {
  switch (kind) {
    case OddPhoto::greyAlpha16Png: return stem + ".png";
    case OddPhoto::float32Tiff:
    case OddPhoto::signed16Tiff: return stem + ".tif";
    case OddPhoto::linearDng: return stem + ".dng";
  }
  return stem;
}

// A linear (demosaicked) DNG of 16-bit RGB samples, written tag by tag.
inline std::string linearDngBytes(const std::vector<std::uint8_t>& grey, int width, int height) {
  std::string data;
  data.reserve(grey.size() * 6);
  for (const auto value : grey)
    for (int c = 0; c < 3; ++c) {
      const std::uint16_t sample = static_cast<std::uint16_t>(value) * 257;
      data += static_cast<char>(sample & 0xFF);
      data += static_cast<char>(sample >> 8);
    }
  auto fields = rgbTiffFields(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1,
                              static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(data.size()));
  fields[254] = {kTiffLong, {0}};            // the main picture
  fields[258] = {kTiffShort, {16, 16, 16}};  // bits per sample
  fields[262] = {kTiffShort, {34892}};       // linear raw
  fields[50706] = {kTiffLong, {0x00000401}};  // DNG version 1.4.0.0, its four bytes in order
  return tiffBytes(fields, data);
}

// Writes `grey` (width * height values, rows top first) as `kind` at `file`; false when this
// installation cannot write it.
inline bool writeOddPhoto(OddPhoto kind, const std::filesystem::path& file, const std::vector<std::uint8_t>& grey,
                          int width, int height) {
  namespace OIIO = OIIO_NAMESPACE;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  const auto write = [&](const OIIO::ImageSpec& spec, const void* pixels) {
    auto out = OIIO::ImageOutput::create(file.string());
    if (!out || !out->open(file.string(), spec)) return false;
    const bool written = out->write_image(spec.format, pixels);
    return out->close() && written;
  };
  switch (kind) {
    case OddPhoto::greyAlpha16Png: {
      std::vector<std::uint16_t> pixels(count * 2);
      for (std::size_t i = 0; i < count; ++i) {
        pixels[2 * i] = static_cast<std::uint16_t>(grey[i] * 257);
        pixels[2 * i + 1] = 65535;
      }
      return write(OIIO::ImageSpec(width, height, 2, OIIO::TypeDesc::UINT16), pixels.data());
    }
    case OddPhoto::float32Tiff: {
      std::vector<float> pixels(count * 3);
      for (std::size_t i = 0; i < count * 3; ++i) pixels[i] = static_cast<float>(grey[i / 3]) / 255.0f;
      return write(OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::FLOAT), pixels.data());
    }
    case OddPhoto::signed16Tiff: {
      std::vector<std::int16_t> pixels(count);
      for (std::size_t i = 0; i < count; ++i) pixels[i] = static_cast<std::int16_t>(grey[i] * 128);
      return write(OIIO::ImageSpec(width, height, 1, OIIO::TypeDesc::INT16), pixels.data());
    }
    case OddPhoto::linearDng: writeFileAtomically(file, linearDngBytes(grey, width, height)); return true;
  }
  return false;
}

// A real JPEG of width x height whose frame header claims claimedWidth x claimedHeight: the
// decoder then gives a picture of the claimed size, grey where the data ends.
inline void writeJpegClaimingSize(const std::filesystem::path& file, int width, int height, int claimedWidth,
                                  int claimedHeight) {
  const auto made = file.parent_path() / ("." + file.filename().string() + ".made.jpg");
  writeJpeg(RasterImage::filled(width, height, 120, 130, 140), made, 90);
  auto bytes = readFile(made);
  std::filesystem::remove(made);
  for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
    const auto marker = static_cast<unsigned char>(bytes[i + 1]);
    if (static_cast<unsigned char>(bytes[i]) == 0xFF && (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)) {
      bytes[i + 5] = static_cast<char>(claimedHeight >> 8);
      bytes[i + 6] = static_cast<char>(claimedHeight & 0xFF);
      bytes[i + 7] = static_cast<char>(claimedWidth >> 8);
      bytes[i + 8] = static_cast<char>(claimedWidth & 0xFF);
      break;
    }
  }
  writeFileAtomically(file, bytes);
}

}  // namespace ot::testing
