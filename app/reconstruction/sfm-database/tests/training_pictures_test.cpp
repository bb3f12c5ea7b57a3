// The dataset import keeps a picture as it is exactly when training's own loader decodes it, with
// the pixels the picture readers see: every fixture goes through both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/media/readers/picture_reader.h"
#include "app/reconstruction/sfm-database/dataset_images.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"
#include "engine/dataset/image.h"
#include "engine/dataset/tests/image_fixture.h"
#include "engine/include/orvale_vrenna_pictures.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
namespace pictures = vrenna::dataset::testing;
using Verdict = orvale_vrenna::PictureVerdict;

class TrainingPicturesTest : public testing::TempFolderTest {};

// A PNG whose header claims this size, with a few rows of picture behind it.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
  auto png = pictures::make_png(2, 2, 3);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  put(16, width);
  put(20, height);
  put(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  return png;
}

TEST_F(TrainingPicturesTest, KeptAsItIsExactlyWhenTrainingDecodesIt) {
  struct Case {
    std::string name;
    std::string bytes;
    // Set for a picture training decodes that the import writes anew all the same, and why.
    std::optional<std::string> rewrittenBecause;
  };
  const std::vector<Case> cases = {
      {"rgb.jpg", pictures::make_jpeg(24, 16)},
      {"grey.jpg", pictures::make_jpeg(24, 16, 1)},
      {"jpeg-named.png", pictures::make_jpeg(24, 16)},
      {"cmyk.jpg", pictures::make_cmyk_jpeg(24, 16)},
      {"rgb.png", pictures::make_png(24, 16, 3)},
      {"rgba.png", pictures::make_png(24, 16, 4)},
      {"grey.png", pictures::make_png(24, 16, 1)},
      {"grey-alpha.png", pictures::make_png(24, 16, 2)},
      {"palette.png", pictures::make_png_of(24, 16, 8, 3, {{"PLTE", std::string(6, 'x')}, {"tRNS", std::string(1, 'y')}})},
      {"deep.png", pictures::make_deep_png(24, 16), "training reduces 16-bit samples as if they were linear"},
      {"two-bit.png", pictures::make_png_of(24, 16, 2, 0)},
      {"four-bit-palette.png", pictures::make_png_of(24, 16, 4, 3, {{"PLTE", std::string(6, 'x')}})},
      {"huge.png", pngClaiming(30000, 30000)},
      {"lossy.webp", pictures::make_webp(24, 16, false)},
      {"lossy-alpha.webp", pictures::make_webp(24, 16, false, true)},
      {"lossless.webp", pictures::make_webp(24, 16, true)},
      {"lossless-alpha.webp", pictures::make_webp(24, 16, true, true)},
      {"clip.webp", pictures::make_animated_webp(24, 16, 3)},
      {"one-frame-clip.webp", pictures::make_single_frame_animation_webp(24, 16)},
  };
  for (const auto& c : cases) {
    const auto file = folder_ / c.name;
    writeFileAtomically(file, c.bytes);
    const auto header = readPictureHeader(file);
    ASSERT_TRUE(header) << c.name << ": " << header.error().reason;
    const auto verdict = COLMAPDatasetTransfer::trainingVerdict(*header, file);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    const auto decoded = vrenna::dataset::decode_image(bytes, file, orvale_vrenna::kDefaultMaxResolution);
    if (c.rewrittenBecause) {
      EXPECT_TRUE(decoded) << c.name;
      EXPECT_EQ(verdict, Verdict::needsConversion) << c.name << ": " << *c.rewrittenBecause;
      continue;
    }
    EXPECT_EQ(verdict == Verdict::readsAsItIs, decoded.has_value())
        << c.name << (decoded ? "" : ": training refuses it: " + decoded.error().message);
    if (!decoded || verdict != Verdict::readsAsItIs) continue;
    // The pixels the readers see, within the rounding of two JPEG decoders.
    const auto seen = readPicture(file, std::nullopt, ImageOrientation::asStored);
    ASSERT_TRUE(seen) << c.name;
    ASSERT_EQ(std::pair(seen->width, seen->height),
              std::pair(static_cast<int>(decoded->width), static_cast<int>(decoded->height)))
        << c.name;
    const auto rgba = vrenna::dataset::convert_channels(*decoded, 4);
    const int tolerance = c.name.ends_with(".png") && !c.name.starts_with("jpeg") ? 1 : 3;
    // Straight alpha on both sides: colours over alpha as stored, never multiplied by it.
    int worst = 0;
    for (std::size_t i = 0; i < rgba.pixels.size(); ++i)
      worst = std::max(worst, std::abs(int(rgba.pixels[i]) - int(seen->rgba[i])));
    EXPECT_LE(worst, tolerance)
        << c.name;
  }
}

}  // namespace
}  // namespace ot
