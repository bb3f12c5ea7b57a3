#pragma once
// Hand-built Exif blocks for tests: a big-endian TIFF with IFD0 (orientation, Exif pointer), an
// Exif directory holding a phone maker note ("Apple iOS", tag 8 = three SRATIONALs).

#include <libheif/heif.h>

#include <array>
#include <cstdint>
#include <filesystem>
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

// A 64 x 48 HEIC of one grey whose Exif item is `tiff`; false when this build has no HEVC encoder.
inline bool writeHeicWithExif(const std::filesystem::path& file, const std::string& tiff) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_image_handle* handle = nullptr;
  bool written = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
                 heif_image_create(64, 48, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok &&
                 heif_image_add_plane(image, heif_channel_interleaved, 64, 48, 8).code == heif_error_Ok;
  if (written) {
    int stride = 0;
    std::uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64 * 3; ++x) pixels[y * stride + x] = 128;
    written = heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok &&
              heif_context_add_exif_metadata(context, handle, tiff.data(), static_cast<int>(tiff.size())).code ==
                  heif_error_Ok &&
              heif_context_write_to_file(context, file.c_str()).code == heif_error_Ok;
  }
  if (handle) heif_image_handle_release(handle);
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(context);
  return written;
}

}  // namespace ot::testing
