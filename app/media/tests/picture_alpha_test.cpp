// Pictures with partly transparent pixels come out of the picture readers with their colour as
// stored: straight alpha, as RasterImage holds it. OpenImageIO multiplies colour by alpha unless
// asked not to, which darkens every converted copy and thumbnail where a picture is see-through.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/tests/media_test_support.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

const fs::path kReader = fs::path(OT_BUILD_DIR) / "bin" / "orvale-tamrik-picture-reader";

constexpr int kWidth = 8;
constexpr int kHeight = 4;
// Straight colour at alpha 200: multiplied by alpha, 106 would read as 83.
constexpr std::array<std::uint8_t, 4> kPixel{106, 60, 30, 200};

std::vector<std::uint8_t> uniformPixels() {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < kWidth * kHeight; ++i) pixels.insert(pixels.end(), kPixel.begin(), kPixel.end());
  return pixels;
}

// Written by OpenImageIO's own writer, told the pixels are straight so it stores them as given
// (a TIFF marks its extra sample as unassociated alpha); false when it cannot write the format.
bool writeStraightWithOiio(const fs::path& file) {
  auto out = OIIO::ImageOutput::create(file.string());
  if (!out) {
    (void)OIIO::geterror();
    return false;
  }
  OIIO::ImageSpec spec(kWidth, kHeight, 4, OIIO::TypeDesc::UINT8);
  spec.attribute("oiio:UnassociatedAlpha", 1);
  // Slack after the rows: OpenImageIO 2.4's HEIF writer copies each row at the stride of libheif's
  // plane, which is wider than these few pixels.
  auto pixels = uniformPixels();
  pixels.resize(pixels.size() + 4096, 0);
  const bool written = out->open(file.string(), spec) && out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) &&
                       out->close();
  if (!written) (void)out->geterror();
  return written;
}

// A lossless WebP, which stores straight alpha.
bool writeLosslessWebp(const fs::path& file) {
  const auto pixels = uniformPixels();
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), kWidth, kHeight, kWidth * 4, &encoded);
  if (size == 0) return false;
  writeFileAtomically(file, std::string(reinterpret_cast<const char*>(encoded), size));
  WebPFree(encoded);
  return true;
}

struct AlphaCase {
  const char* name;
  const char* fileName;
  std::function<bool(const fs::path&)> write;
  std::optional<int> maxPixelSize;  // reduced while it decodes when set
  int tolerance = 1;                // a lossy coding's error; multiplied by alpha, 106 is 23 off
  bool encoderOptional = false;     // HEIC's encoder is a plugin a machine may lack
};

void PrintTo(const AlphaCase& alphaCase, std::ostream* out) { *out << alphaCase.name; }

class StraightAlpha : public ::testing::TestWithParam<AlphaCase> {};

void expectStraightPixels(const RasterImage& image, int width, int height, int tolerance) {
  ASSERT_TRUE(image.isConsistent());
  ASSERT_EQ(image.width, width);
  ASSERT_EQ(image.height, height);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    for (std::size_t c = 0; c < 4; ++c)
      ASSERT_NEAR(image.rgba[i + c], kPixel[c], tolerance) << "pixel " << i / 4 << " channel " << c;
  }
}

TEST_P(StraightAlpha, PartlyTransparentColourComesBackAsStored) {
  const auto dir = testing::scratchFolder();
  const fs::path file = dir / GetParam().fileName;
  if (!GetParam().write(file)) {
    if (GetParam().encoderOptional) GTEST_SKIP() << "no encoder for " << file.extension();
    FAIL() << "cannot write " << file;
  }
  PictureReaderPool pool({.program = kReader, .size = 1});
  const auto read = pool.read(file, GetParam().maxPixelSize, ImageOrientation::upright);
  ASSERT_TRUE(read) << read.error().reason;
  const int width = std::min(kWidth, GetParam().maxPixelSize.value_or(kWidth));  // the longer side
  expectStraightPixels(*read, width, kHeight * width / kWidth, GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    PictureReaders, StraightAlpha,
    ::testing::Values(AlphaCase{"Png", "see-through.png", writeStraightWithOiio, std::nullopt},
                      AlphaCase{"PngReduced", "see-through.png", writeStraightWithOiio, kWidth / 2},
                      AlphaCase{"Tiff", "see-through.tif", writeStraightWithOiio, std::nullopt},
                      AlphaCase{"TiffReduced", "see-through.tif", writeStraightWithOiio, kWidth / 2},
                      AlphaCase{"Webp", "see-through.webp", writeLosslessWebp, std::nullopt},
                      AlphaCase{"WebpResized", "see-through.webp", writeLosslessWebp, kWidth - 2},
                      AlphaCase{"WebpReduced", "see-through.webp", writeLosslessWebp, kWidth / 2},
                      AlphaCase{"Heic", "see-through.heic", writeStraightWithOiio, std::nullopt, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ot
