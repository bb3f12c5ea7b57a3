#pragma once
// Photos written by OpenImageIO in the formats people bring (JPEG, PNG, TIFF, WebP, GIF), and
// copies of them cut short as a copy or a download that stopped leaves them. The picture is a
// textured one, so its compressed data fills the file and a cut lands in the pixels' data.
#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/common/atomic_file.h"

#include <jpeglib.h>  // after <cstdio>: it uses FILE

namespace ot::testing {

constexpr int kCutPictureWidth = 640;
constexpr int kCutPictureHeight = 480;

// The bytes of a 640 x 480 picture (`channels` 1, 3 or 4) of gradients under fine noise, written
// as `extension` says (".jpg", ".png", ".tif", ".webp", ".gif") with the writer's attributes given
// (integers or text: "jpeg:progressive" 1, "compression" "lzw").
inline std::string texturedPictureBytes(const std::string& extension,
                                        const std::map<std::string, std::string>& attributes = {},
                                        int channels = 3) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("ot-textured-" + std::to_string(::getpid()) + "-" + std::to_string(attributes.size()) + extension);
  auto out = OIIO::ImageOutput::create(file.string());
  if (!out) throw std::runtime_error("no writer for " + extension);
  OIIO::ImageSpec spec(kCutPictureWidth, kCutPictureHeight, channels, OIIO::TypeDesc::UINT8);
  for (const auto& [name, value] : attributes) {
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
      spec.attribute(name, std::stoi(value));
    } else {
      spec.attribute(name, value);
    }
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kCutPictureWidth) * kCutPictureHeight * channels);
  for (int y = 0; y < kCutPictureHeight; ++y) {
    for (int x = 0; x < kCutPictureWidth; ++x) {
      const std::uint32_t noise = (static_cast<std::uint32_t>(x) * 7919u + static_cast<std::uint32_t>(y) * 104729u) * 2654435761u;
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * kCutPictureWidth + x) * channels;
      for (int c = 0; c < channels; ++c) {
        const int gradient = c % 3 == 0 ? x * 255 / kCutPictureWidth : c % 3 == 1 ? y * 255 / kCutPictureHeight : 128;
        p[c] = static_cast<std::uint8_t>((gradient * 3 + static_cast<int>(noise >> (24 - 2 * c) & 0xFF)) / 4);
      }
    }
  }
  if (!out->open(file.string(), spec) || !out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) || !out->close())
    throw std::runtime_error("could not write " + file.string() + ": " + out->geterror());
  std::string bytes = readFile(file);
  std::filesystem::remove(file);
  return bytes;
}

// A 640 x 480 CMYK JPEG (as print workflows and some scanners write them) of bands and noise:
// OpenImageIO's writer makes none, so libjpeg writes it.
inline std::string cmykJpegBytes() {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = kCutPictureWidth;
  info.image_height = kCutPictureHeight;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(kCutPictureWidth) * 4);
  while (info.next_scanline < info.image_height) {
    const auto y = static_cast<std::uint32_t>(info.next_scanline);
    for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(kCutPictureWidth); ++x) {
      const std::uint32_t noise = (x * 7919u + y * 104729u) * 2654435761u;
      for (std::uint32_t c = 0; c < 4; ++c)
        row[x * 4 + c] = static_cast<unsigned char>((c * 60 + x / 3 + (noise >> (8 * c) & 0x3F)) & 0xFF);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

// The first `fraction` of the bytes.
inline std::string cutShort(const std::string& bytes, double fraction) {
  return bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
}

// Where the last marker `code` (0xDA: a scan's start) of a JPEG begins; npos when it has none.
inline std::size_t lastJpegMarker(const std::string& bytes, unsigned char code) {
  for (std::size_t i = bytes.size() - 1; i > 0; --i) {
    if (static_cast<unsigned char>(bytes[i - 1]) == 0xFF && static_cast<unsigned char>(bytes[i]) == code) return i - 1;
  }
  return std::string::npos;
}

// The JPEG with a restart marker written over two bytes in the middle of its scan's data, as a
// copy damaged in place has it: the scan breaks off there though the file goes on to its end.
inline std::string withMarkerInTheScan(std::string bytes) {
  std::size_t at = bytes.size() / 2;
  while (static_cast<unsigned char>(bytes[at - 1]) == 0xFF) ++at;  // not the second byte of a marker
  bytes[at] = static_cast<char>(0xFF);
  bytes[at + 1] = static_cast<char>(0xD3);
  return bytes;
}

}  // namespace ot::testing
