/*
 * Checks the JPEG encoder at the edge of the 65500 pixel side limit, on both width and height, and
 * with a picture that has no pixels. Pictures over the limit must give the same reason from
 * encodeJpeg and jpegSizeProblem, and writeJpeg must turn that reason into a MediaError. Pictures
 * that fit are written to a scratch file and read back through decodeJpegAtDctScale, so size and
 * colour are judged on decoded pixels.
 */
#include "app/media/pictures/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/media/pictures/image_io.h"
#include "app/media/pictures/jpeg_scaled_decode.h"
#include "app/media/media_error.h"
#include "app/media/tests/media_test_support.h"

namespace ot {
namespace {

// libjpeg's own error handler would end the whole process (exit(1)) on a side longer than the
// format holds: the encoder refuses such a picture before it encodes, with a reason to show.
TEST(JpegEncoder, RefusesAPictureLongerThanAJpegHoldsAndEncodesOneThatFits) {
  struct Case {
    int width;
    int height;
    const char* refusal;  // nothing when it is encoded
  };
  for (const Case& c : {Case{65535, 1, "at 65535 x 1 pixels it is larger than a JPEG can hold (65500 pixels a side)"},
                        Case{2, 65501, "at 2 x 65501 pixels it is larger than a JPEG can hold (65500 pixels a side)"},
                        Case{65500, 2, nullptr}, Case{3, 65500, nullptr}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const auto jpeg = encodeJpeg(RasterImage::filled(c.width, c.height, 200, 100, 50), 90);
    if (c.refusal) {
      ASSERT_FALSE(jpeg);
      EXPECT_EQ(jpeg.error(), c.refusal);
      EXPECT_EQ(jpegSizeProblem(c.width, c.height), c.refusal);
      continue;
    }
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_FALSE(jpegSizeProblem(c.width, c.height));
    const auto file = testing::scratchFolder() / "fits.jpg";
    writeJpeg(RasterImage::filled(c.width, c.height, 200, 100, 50), file, 90);
    // Asking for the longer side forces a full-scale decode, since half of 65500 would fall short
    // of it; only then can width and height be compared exactly.
    const auto decoded = decodeJpegAtDctScale(file, std::max(c.width, c.height), std::uint64_t{1} << 30);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    // JPEG is lossy, so even a flat colour may come back a few levels off. Bytes 0 and 2 are the
    // red and blue of the first pixel, which would also show swapped channels.
    EXPECT_NEAR(decoded->pixels[0], 200, 3);
    EXPECT_NEAR(decoded->pixels[2], 50, 3);
  }
}

TEST(JpegEncoder, WriteJpegThrowsTheRefusalAndLeavesNoFile) {
  const auto file = testing::scratchFolder() / "wide.jpg";
  try {
    writeJpeg(RasterImage::filled(65535, 1, 10, 20, 30), file, 95);
    ADD_FAILURE() << "a picture 65535 pixels wide was written as a JPEG";
  } catch (const MediaError& error) {
    EXPECT_NE(std::string(error.what()).find("larger than a JPEG can hold (65500 pixels a side)"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto empty = encodeJpeg(RasterImage{}, 90);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "it has no pixels");
}

}  // namespace
}  // namespace ot
