// Pictures turned upright by their Exif orientation as the standard defines each value, and the
// orientation read as cameras and other programs store it.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/tests/media_test_support.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

// A picture of six grey levels, stored as
//   a b c
//   d e f
std::string stored() { return "abcdef"; }

// Fault: orientations 5 and 7 were swapped, 5 turned as the transverse and 7 as the transpose.
// Each value turns the stored picture into the one the standard describes: where its first row
// and first column belong.
TEST(ExifOrientation, EachValueTurnsThePictureAsTheStandardDefinesIt) {
  struct Case {
    int orientation;
    int width;
    std::string upright;  // rows top first
  };
  for (const Case& c : {Case{1, 3, "abcdef"}, Case{2, 3, "cbafed"}, Case{3, 3, "fedcba"}, Case{4, 3, "defabc"},
                        Case{5, 2, "adbecf"},   // transpose: the first row down the left, the first column along the top
                        Case{6, 2, "daebfc"},   // a quarter turn clockwise
                        Case{7, 2, "fcebda"},   // transverse: the first row up the right, the first column along the bottom
                        Case{8, 2, "cfbead"}}) {  // a quarter turn anticlockwise
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const std::string pixels = stored();
    const auto upright = finishDecodedPicture({3, 2, std::vector<std::uint8_t>(pixels.begin(), pixels.end())}, 1,
                                              c.orientation, std::nullopt, ImageOrientation::upright);
    ASSERT_TRUE(upright) << upright.error();
    ASSERT_EQ(upright->width, c.width);
    std::string seen;
    for (std::size_t i = 0; i < upright->rgba.size(); i += 4) seen += static_cast<char>(upright->rgba[i]);
    EXPECT_EQ(seen, c.upright);
    // As stored, it is left as it is.
    const auto asStored = finishDecodedPicture({3, 2, std::vector<std::uint8_t>(pixels.begin(), pixels.end())}, 1,
                                               c.orientation, std::nullopt, ImageOrientation::asStored);
    ASSERT_TRUE(asStored);
    EXPECT_EQ(asStored->width, 3);
  }
}

// A JPEG of 16 x 8 pixels, its left half black and its right half white, with no Exif block.
std::string halvesJpeg(const fs::path& scratch) {
  const fs::path file = scratch / "halves.jpg";
  auto out = OIIO::ImageOutput::create("jpeg");
  OIIO::ImageSpec spec(16, 8, 1, OIIO::TypeDesc::UINT8);
  spec.attribute("CompressionQuality", 100);
  std::vector<std::uint8_t> pixels(16 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) pixels[y * 16 + x] = x < 8 ? 0 : 255;
  EXPECT_TRUE(out && out->open(file.string(), spec) && out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) &&
              out->close());
  return readFile(file);
}

// A little-endian Exif block whose one tag is the orientation, as a SHORT (type 3) or a LONG (4).
std::string orientationBlock(int orientation, int type) {
  std::string tiff("II*\0\x08\0\0\0", 8);
  tiff += std::string("\x01\0", 2);                                               // one entry
  tiff += std::string("\x12\x01", 2) + static_cast<char>(type) + std::string(1, '\0');  // tag 0x0112, type
  tiff += std::string("\x01\0\0\0", 4);                                           // one value
  tiff += static_cast<char>(orientation) + std::string(3, '\0');                  // the value
  tiff += std::string(4, '\0');                                                   // no next directory
  return tiff;
}

// `jpeg` with an APP1 Exif segment of `tiff` after its start, `fill` 0xFF bytes before the marker.
std::string withExif(const std::string& jpeg, const std::string& tiff, int fill) {
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = payload.size() + 2;
  return jpeg.substr(0, 2) + std::string(fill, '\xFF') + "\xFF\xE1" + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xFF) + payload + jpeg.substr(2);
}

// Fault: an orientation stored as a LONG, and a fill byte before the Exif segment (legal JPEG),
// were read as orientation 1, and the pictures shown unturned.
// The header gives the orientation and the picture comes upright, whichever way it is stored.
TEST(ExifOrientation, TheOrientationIsReadAsCamerasStoreItAndTurnsThePicture) {
  const auto folder = testing::scratchFolder();
  const std::string jpeg = halvesJpeg(folder);
  struct Case {
    const char* what;
    int orientation;
    int type;
    int fill;
    bool blackOnTop;  // 5 and 6 put the stored left half on top, 7 and 8 the right half
  };
  for (const Case& c : {Case{"a SHORT", 6, 3, 0, true}, Case{"a LONG", 6, 4, 0, true},
                        Case{"a fill byte before the segment", 6, 3, 1, true},
                        Case{"fill bytes and a LONG", 8, 4, 3, false}, Case{"the transpose", 5, 3, 0, true},
                        Case{"the transverse", 7, 3, 0, false}}) {
    SCOPED_TRACE(c.what);
    const fs::path file = folder / "turned.jpg";
    writeFileAtomically(file, withExif(jpeg, orientationBlock(c.orientation, c.type), c.fill));
    const auto header = readPictureHeader(file);
    ASSERT_TRUE(header) << header.error().reason;
    EXPECT_EQ(header->orientation, c.orientation);
    const auto upright = readPicture(file);
    ASSERT_TRUE(upright) << upright.error().reason;
    ASSERT_EQ(std::pair(upright->width, upright->height), std::pair(8, 16));
    const int top = upright->rgba[(2 * 8 + 4) * 4], bottom = upright->rgba[(13 * 8 + 4) * 4];
    EXPECT_EQ(top < 128, c.blackOnTop) << "top " << top << ", bottom " << bottom;
    EXPECT_EQ(bottom < 128, !c.blackOnTop);
  }
}

}  // namespace
}  // namespace ot
