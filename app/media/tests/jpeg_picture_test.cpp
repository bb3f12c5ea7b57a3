// A JPEG is read in the readers without OpenImageIO: its header in the words OpenImageIO gives,
// its pixels as the general decoder gives them, and neither costs more for segments that carry
// nothing (a legal file of 300,000 empty comments took minutes through OpenImageIO).
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include "app/common/atomic_file.h"
#include "app/media/pictures/exif_block.h"
#include "app/media/pictures/image_io.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/tests/media_test_support.h"
#include "engine/dataset/tests/image_fixture.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// A gradient JPEG with the camera facts a phone writes into its Exif block.
void writeCameraJpeg(const fs::path& path, int width, int height, int channels) {
  auto out = OIIO::ImageOutput::create("jpeg");
  ASSERT_TRUE(out);
  OIIO::ImageSpec spec(width, height, channels, OIIO::TypeDesc::UINT8);
  spec.attribute("Orientation", 6);
  spec.attribute("Make", "Orvale Optics");
  spec.attribute("Model", "Field Camera 2");
  spec.attribute("Exif:LensModel", "Wide 4.2mm f/1.8");
  spec.attribute("Exif:FocalLength", 4.25f);
  spec.attribute("Exif:FocalLengthIn35mmFilm", 26);
  ASSERT_TRUE(out->open(path.string(), spec));
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 7) % 251);
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  ASSERT_TRUE(out->close());
}

// The same file with `count` empty comment segments right after its start marker.
void writeWithEmptyComments(const fs::path& source, const fs::path& destination, std::size_t count) {
  const auto bytes = readFile(source);
  std::string out = bytes.substr(0, 2);
  out.reserve(bytes.size() + 4 * count);
  for (std::size_t i = 0; i < count; ++i) out += std::string("\xFF\xFE\x00\x02", 4);
  writeFileAtomically(destination, out + bytes.substr(2));
}

TEST(JpegPicture, TheHeaderSaysWhatOpenImageIOReads) {
  const auto folder = testing::scratchFolder();
  for (const int channels : {3, 1}) {
    const auto file = folder / ("camera-" + std::to_string(channels) + ".jpg");
    writeCameraJpeg(file, 40, 24, channels);
    const auto header = readPictureHeader(file);
    ASSERT_TRUE(header) << header.error().reason;
    auto input = OIIO::ImageInput::open(file.string());
    ASSERT_TRUE(input);
    const auto& spec = input->spec();
    EXPECT_EQ(header->format, "jpeg");
    EXPECT_EQ(header->width, spec.width);
    EXPECT_EQ(header->height, spec.height);
    EXPECT_EQ(header->channels, spec.nchannels);
    EXPECT_EQ(header->colourModel, channels == 1 ? "grey" : "rgb");
    EXPECT_EQ(header->bitsPerSample, 8);
    EXPECT_EQ(header->frames, 1);
    EXPECT_EQ(header->orientation, spec.get_int_attribute("Orientation"));
    EXPECT_EQ(header->make, spec.get_string_attribute("Make"));
    EXPECT_EQ(header->model, spec.get_string_attribute("Model"));
    EXPECT_EQ(header->lensModel, spec.get_string_attribute("Exif:LensModel"));
    ASSERT_TRUE(header->focalLength && header->focalLength35mm);
    EXPECT_DOUBLE_EQ(*header->focalLength, spec.get_float_attribute("Exif:FocalLength"));
    EXPECT_DOUBLE_EQ(*header->focalLength35mm, spec.get_float_attribute("Exif:FocalLengthIn35mmFilm"));
    EXPECT_EQ(header->exif, jpegFileExifBlock(file));
    EXPECT_TRUE(header->exif);
  }
}

// 300,000 empty comments (1.2 MB) in front of the Exif block and the frame: the header and the
// pixels are those of the file without them, read within the readers' time limit.
TEST(JpegPicture, SegmentsThatCarryNothingCostOnlyTheirBytes) {
  const auto folder = testing::scratchFolder();
  const auto plain = folder / "plain.jpg";
  const auto commented = folder / "commented.jpg";
  writeCameraJpeg(plain, 96, 64, 3);
  writeWithEmptyComments(plain, commented, 300'000);
  const auto expected = readPictureHeader(plain);
  ASSERT_TRUE(expected) << expected.error().reason;
  const auto header = readPictureHeader(commented);
  ASSERT_TRUE(header) << header.error().reason;
  EXPECT_EQ(*header, *expected);
  for (const auto& [size, orientation] : std::vector<std::pair<std::optional<int>, ImageOrientation>>{
           {std::nullopt, ImageOrientation::upright}, {std::nullopt, ImageOrientation::asStored}, {16, ImageOrientation::upright}}) {
    const auto want = readPicture(plain, size, orientation);
    const auto got = readPicture(commented, size, orientation);
    ASSERT_TRUE(want && got) << (got ? want.error().reason : got.error().reason);
    EXPECT_EQ(got->width, want->width);
    EXPECT_EQ(got->height, want->height);
    EXPECT_EQ(got->rgba, want->rgba);
  }
  // Turned upright by the Exif block behind the comments.
  const auto upright = readPicture(commented);
  ASSERT_TRUE(upright);
  EXPECT_EQ(std::pair(upright->width, upright->height), std::pair(64, 96));
}

// The pixels as the general decoder gives them, turned and reduced alike.
TEST(JpegPicture, PixelsAreTheGeneralDecodersPixels) {
  const auto folder = testing::scratchFolder();
  for (const int channels : {3, 1}) {
    const auto file = folder / ("camera-" + std::to_string(channels) + ".jpg");
    writeCameraJpeg(file, 120, 80, channels);
    for (const auto& [size, orientation] : std::vector<std::pair<std::optional<int>, ImageOrientation>>{
             {std::nullopt, ImageOrientation::upright}, {std::nullopt, ImageOrientation::asStored},
             {50, ImageOrientation::upright}, {30, ImageOrientation::asStored}}) {
      const auto want = decodePicture(file, size, orientation);
      const auto got = readPicture(file, size, orientation);
      ASSERT_TRUE(want && got) << (got ? want.error() : got.error().reason);
      EXPECT_EQ(std::pair(got->width, got->height), std::pair(want->width, want->height));
      EXPECT_EQ(got->rgba, want->rgba) << channels << " channels at " << size.value_or(0);
    }
  }
}

// A CMYK JPEG (inverted inks, as Adobe's programs store them) turns into the RGB that OpenImageIO's
// own JPEG reader gives.
TEST(JpegPicture, CmykInksTurnIntoOpenImageIOsRgb) {
  const auto folder = testing::scratchFolder();
  const auto file = folder / "inks.jpg";
  writeFileAtomically(file, vrenna::dataset::testing::make_cmyk_jpeg(48, 32));
  auto input = OIIO::ImageInput::open(file.string());
  ASSERT_TRUE(input);
  ASSERT_EQ(input->spec().nchannels, 3);
  std::vector<std::uint8_t> expected(48 * 32 * 3);
  ASSERT_TRUE(input->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, expected.data()));
  const auto picture = readPicture(file, std::nullopt, ImageOrientation::asStored);
  ASSERT_TRUE(picture) << picture.error().reason;
  ASSERT_EQ(std::pair(picture->width, picture->height), std::pair(48, 32));
  int largest = 0;
  for (std::size_t i = 0; i < 48 * 32; ++i)
    for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(picture->rgba[i * 4 + c] - expected[i * 3 + c]));
  EXPECT_EQ(largest, 0);
  // With 300,000 empty comments in front it is the same picture.
  writeWithEmptyComments(file, folder / "commented.jpg", 300'000);
  const auto commented = readPicture(folder / "commented.jpg", std::nullopt, ImageOrientation::asStored);
  ASSERT_TRUE(commented) << commented.error().reason;
  EXPECT_EQ(commented->rgba, picture->rgba);
}

}  // namespace
}  // namespace ot
