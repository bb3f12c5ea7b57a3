/*
 * Writes JPEGs whose left and right halves differ in colour, then decodes them at reduced scale
 * and through loadImage. Two flat halves make a wrong turn, mirror or row stride show up as the
 * wrong colour at a sampled point, while the sizes show which scale was used. The failure cases
 * start from the bytes of one good file and tell a file that cannot be decoded from one that ends
 * early.
 */
#include "app/media/pictures/jpeg_scaled_decode.h"

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <fstream>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/media/tests/media_test_support.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
};

// Left half `left`, right half `right`; stored as given, with an optional orientation tag.
void writeHalves(const fs::path& path, int width, int height, Rgb left, Rgb right, int orientation = 1,
                 int channels = 3) {
  auto out = OIIO::ImageOutput::create("jpeg");
  ASSERT_TRUE(out);
  OIIO::ImageSpec spec(width, height, channels, OIIO::TypeDesc::UINT8);
  // Orientation 1 means shown as stored, so the default writes no tag at all.
  if (orientation != 1) spec.attribute("Orientation", orientation);
  spec.attribute("Compression", "jpeg:95");
  ASSERT_TRUE(out->open(path.string(), spec));
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // With an odd width the middle column belongs to the right half.
      const Rgb c = x < width / 2 ? left : right;
      auto* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * channels;
      // A one-channel picture stores only the red value, so callers pass greys with three equal
      // components.
      p[0] = static_cast<std::uint8_t>(c.r);
      if (channels == 3) {
        p[1] = static_cast<std::uint8_t>(c.g);
        p[2] = static_cast<std::uint8_t>(c.b);
      }
    }
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  out->close();
}

// The tolerance of 10 levels absorbs JPEG loss and resampling, yet stays far below the distance
// between the colours compared.
void expectColour(const std::uint8_t* p, Rgb c, const std::string& where) {
  EXPECT_NEAR(p[0], c.r, 10) << where;
  EXPECT_NEAR(p[1], c.g, 10) << where;
  EXPECT_NEAR(p[2], c.b, 10) << where;
}

constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kBlue{30, 40, 210};
constexpr std::uint64_t kLarge = std::uint64_t{1} << 30;

// The longer side decides, rounded up after division. 4032 / 8 = 504, so 504 still gets 1/8 while
// 505 needs 1/4 (1008). 100 / 8 = 12.5 rounds up to 13, so 13 gets 1/8 and 14 needs 1/4. A request
// beyond the stored size stays at full scale, as there is no enlarging.
TEST(JpegScaledDecode, LargestScaleThatStillReachesTheRequestedSize) {
  struct Case {
    int width, height, requested, denominator;
  };
  for (const Case& c : {Case{4032, 3024, 256, 8}, Case{4032, 3024, 504, 8}, Case{4032, 3024, 505, 4},
                        Case{3024, 4032, 1008, 4}, Case{4032, 3024, 1500, 2}, Case{4032, 3024, 2017, 1},
                        Case{4032, 3024, 5000, 1}, Case{100, 60, 13, 8}, Case{100, 60, 14, 4}, Case{7, 5, 1, 8}}) {
    EXPECT_EQ(jpegDctScaleDenominator(c.width, c.height, c.requested), c.denominator)
        << c.width << "x" << c.height << " for " << c.requested;
  }
}

TEST(JpegScaledDecode, DecodesSmallWithTheStoredContent) {
  const auto dir = testing::scratchFolder();
  writeHalves(dir / "halves.jpg", 800, 600, kRed, kBlue);
  // 800 x 600 at 1/8 is exactly 100 x 75, so no other scale could give these sizes.
  const auto small = decodeJpegAtDctScale(dir / "halves.jpg", 100, kLarge);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 100);
  EXPECT_EQ(small->height, 75);
  EXPECT_EQ(small->channels, 3);
  ASSERT_EQ(small->pixels.size(), 100u * 75u * 3u);
  // Row 37 is the middle row; columns 20 and 80 lie well away from the seam at column 50, where
  // the two colours blend.
  expectColour(&small->pixels[(37 * 100 + 20) * 3], kRed, "left");
  expectColour(&small->pixels[(37 * 100 + 80) * 3], kBlue, "right");

  writeHalves(dir / "grey.jpg", 320, 240, {40, 40, 40}, {200, 200, 200}, 1, 1);
  const auto grey = decodeJpegAtDctScale(dir / "grey.jpg", 100, kLarge);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->channels, 1);
  EXPECT_EQ(grey->width, 160);  // 1/4: 1/8 would be 40 pixels only
  // One byte per pixel here, so the index has no channel factor; the seam is at column 80 of 160.
  EXPECT_NEAR(grey->pixels[60 * 160 + 20], 40, 8);
  EXPECT_NEAR(grey->pixels[60 * 160 + 140], 200, 8);
}

TEST(JpegScaledDecode, RefusesWhatItShouldNotDecodeAndTellsACutFile) {
  const auto dir = testing::scratchFolder();
  writeHalves(dir / "halves.jpg", 800, 600, kRed, kBlue);
  const auto bytes = readFile(dir / "halves.jpg");
  EXPECT_EQ(decodeJpegAtDctScale(dir / "missing.jpg", 100, kLarge).error(), JpegDecodeFailure::notDecoded);
  // At 1/8 the pixels take 100 * 75 * 3 = 22500 bytes, so this bound is one byte too small.
  EXPECT_FALSE(decodeJpegAtDctScale(dir / "halves.jpg", 100, 100 * 75 * 3 - 1)) << "pixels over their bound";
  writeFileAtomically(dir / "text.jpg", "not a picture at all");
  EXPECT_EQ(decodeJpegAtDctScale(dir / "text.jpg", 100, kLarge).error(), JpegDecodeFailure::notDecoded);
  writeFileAtomically(dir / "header-only.jpg", bytes.substr(0, 4));
  EXPECT_EQ(decodeJpegAtDctScale(dir / "header-only.jpg", 100, kLarge).error(), JpegDecodeFailure::notDecoded);

  // The first half of the file holds the top rows only: the rest would be painted grey.
  writeFileAtomically(dir / "cut.jpg", bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(decodeJpegAtDctScale(dir / "cut.jpg", 100, kLarge).error(), JpegDecodeFailure::cutShort);
}

TEST(JpegScaledDecode, LoadImageTurnsAndResizesTheSmallPicture) {
  const auto dir = testing::scratchFolder();
  // Stored landscape, shown a quarter turn clockwise: the stored left half is the top.
  writeHalves(dir / "tagged.jpg", 1600, 1200, kRed, kBlue, 6);
  // The stored 1600 x 1200 shrinks to 120 x 90 and the quarter turn makes that 90 x 120; the limit
  // applies to the longer side either way.
  const auto upright = loadImage(dir / "tagged.jpg", 120);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->width, 90);
  EXPECT_EQ(upright->height, 120);
  expectColour(&upright->rgba[(20 * 90 + 45) * 4], kRed, "top");
  expectColour(&upright->rgba[(100 * 90 + 45) * 4], kBlue, "bottom");
  // A JPEG carries no alpha, so the loaded picture must be filled in as opaque.
  EXPECT_EQ(upright->rgba[3], 255);

  const auto stored = loadImage(dir / "tagged.jpg", 120, ImageOrientation::asStored);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->width, 120);
  EXPECT_EQ(stored->height, 90);
  expectColour(&stored->rgba[(45 * 120 + 20) * 4], kRed, "left");
  expectColour(&stored->rgba[(45 * 120 + 100) * 4], kBlue, "right");

  writeHalves(dir / "grey.jpg", 640, 480, {40, 40, 40}, {200, 200, 200}, 1, 1);
  // 1/8 of 640 is 80, still more than 64, so a DCT scale alone cannot give this width. The grey
  // value must also be spread over red, green and blue, as the result has four bytes per pixel.
  const auto grey = loadImage(dir / "grey.jpg", 64);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->width, 64);
  expectColour(&grey->rgba[(24 * 64 + 8) * 4], {40, 40, 40}, "grey left");
  expectColour(&grey->rgba[(24 * 64 + 56) * 4], {200, 200, 200}, "grey right");
}

}  // namespace
}  // namespace ot
