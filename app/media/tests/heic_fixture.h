#pragma once
// A HEIC file whose image-size box ("ispe") claims another size than its coded picture: the
// picture is encoded by the test itself (640 x 480 of one colour) and the box's two numbers then
// set, as a damaged or forged file carries them. Claiming 8000 x 6000 over 640 x 480 makes the
// decoder read far past the decoded picture's buffer (a segmentation fault in whatever process
// reads it). Nothing is written when the HEIC encoder is missing.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

namespace ot::testing {

// A width x height HEIC of one colour (red 200, green and blue 90); false without an encoder.
inline bool writeHeic(const std::filesystem::path& file, int width, int height) {
  auto output = OIIO_NAMESPACE::ImageOutput::create("heif");
  if (!output) return false;
  OIIO_NAMESPACE::ImageSpec spec(width, height, 3, OIIO_NAMESPACE::TypeDesc::UINT8);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 200 : 90);
  const bool written = output->open(file.string(), spec) &&
                       output->write_image(OIIO_NAMESPACE::TypeDesc::UINT8, pixels.data()) && output->close();
  if (!written) (void)output->geterror();
  return written;
}

inline bool writeHeicClaimingSize(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height) {
  auto output = OIIO_NAMESPACE::ImageOutput::create("heif");
  if (!output) return false;
  OIIO_NAMESPACE::ImageSpec spec(640, 480, 3, OIIO_NAMESPACE::TypeDesc::UINT8);
  std::vector<std::uint8_t> pixels(640 * 480 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 200 : 90);
  if (!output->open(file.string(), spec) || !output->write_image(OIIO_NAMESPACE::TypeDesc::UINT8, pixels.data()) ||
      !output->close()) {
    (void)output->geterror();
    return false;
  }
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The box: size, "ispe", version and flags, then width and height, big-endian.
  const auto at = bytes.find("ispe");
  if (at == std::string::npos || at + 16 > bytes.size()) return false;
  for (int i = 0; i < 4; ++i) {
    bytes[at + 8 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xFF);
    bytes[at + 12 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xFF);
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return true;
}

}  // namespace ot::testing
