#pragma once
// Pictures for the dataset import's tests, written with OpenImageIO.
#include <filesystem>
#include <vector>

#include <OpenImageIO/imageio.h>

namespace ot::testing {

// A small picture in the format its extension names (false when this build cannot write it),
// of a gradient, so that a copy's pixels can be told from another picture's.
inline bool writePicture(const std::filesystem::path& file, int width = 12, int height = 8, int orientation = 1) {
  std::filesystem::create_directories(file.parent_path());
  auto output = OIIO::ImageOutput::create(file.string());
  if (!output) return false;
  OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
  if (orientation != 1) spec.attribute("Orientation", orientation);
  // Twice the rows: OpenImageIO 2.4's HEIF writer reads past the end of the rows it is given.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3 * 2, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] = static_cast<unsigned char>(20 * x + 10 * y + 60 * c);
  const bool written = output->open(file.string(), spec) && output->write_image(OIIO::TypeDesc::UINT8, pixels.data()) &&
                       output->close();
  if (!written) (void)output->geterror();
  return written;
}

}  // namespace ot::testing
