// Photos cut short or broken inside their data: no decode passes them as whole pictures (libjpeg
// paints the missing part grey and carries on; OpenImageIO's TIFF reader hands back a picture
// whose strips ran past the end of the file), and the reason says what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/media/pictures/image_io.h"
#include "app/media/pictures/jpeg_picture.h"
#include "app/media/pictures/jpeg_scaled_decode.h"
#include "app/media/tests/cut_picture_fixture.h"
#include "app/media/tests/media_test_support.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::cutShort;
using testing::texturedPictureBytes;

struct Damaged {
  std::string name;
  std::string bytes;
  std::string_view reason;
};

// Each way of asking: whole, reduced while it is decoded (a thumbnail, the staging check), as
// stored.
struct Request {
  std::optional<int> maxPixelSize;
  ImageOrientation orientation;
};
const Request kRequests[] = {{std::nullopt, ImageOrientation::upright},
                             {200, ImageOrientation::upright},
                             {32, ImageOrientation::asStored},
                             {500, ImageOrientation::asStored}};

TEST(CutPicture, EveryFormatCutShortFailsWithItsReason) {
  const auto dir = testing::scratchFolder();
  const std::string baseline = texturedPictureBytes(".jpg");
  const std::string progressive = texturedPictureBytes(".jpg", {{"jpeg:progressive", "1"}});
  const std::string grey = texturedPictureBytes(".jpg", {}, 1);
  const std::string cmyk = testing::cmykJpegBytes();
  const std::string png = texturedPictureBytes(".png");
  const std::string tiff = texturedPictureBytes(".tif", {{"compression", "none"}});
  const std::string lzw = texturedPictureBytes(".tif", {{"compression", "lzw"}});
  const std::string deflate = texturedPictureBytes(".tif", {{"compression", "zip"}});
  const std::string webp = texturedPictureBytes(".webp");
  const std::string lossless = texturedPictureBytes(".webp", {{"compression", "lossless"}});
  const std::string gif = texturedPictureBytes(".gif");

  std::vector<Damaged> cases;
  for (const double at : {0.1, 0.25, 0.5, 0.75, 0.9, 0.99}) {
    const std::string percent = std::to_string(static_cast<int>(at * 100));
    cases.push_back({"baseline-" + percent + ".jpg", cutShort(baseline, at), kCutShortPictureReason});
    cases.push_back({"progressive-" + percent + ".jpg", cutShort(progressive, at), kCutShortPictureReason});
  }
  cases.push_back({"grey-half.jpg", cutShort(grey, 0.5), kCutShortPictureReason});
  // The last scan of a progressive file missing whole: no scan breaks off, the file just ends
  // where the next one should start, and the finest detail is missing from every pixel.
  cases.push_back({"progressive-last-scan.jpg", progressive.substr(0, testing::lastJpegMarker(progressive, 0xDA)),
                   kCutShortPictureReason});
  cases.push_back({"broken-scan.jpg", testing::withMarkerInTheScan(baseline), kPartlyUnreadablePictureReason});
  cases.push_back({"progressive-broken-scan.jpg", testing::withMarkerInTheScan(progressive),
                   kPartlyUnreadablePictureReason});
  // CMYK is decoded by libjpeg as every JPEG is, which tells a file cut short from a broken one.
  cases.push_back({"cmyk-half.jpg", cutShort(cmyk, 0.5), kCutShortPictureReason});
  // A TIFF cut short loses its directory (written after the pixels), or the strips it lists run
  // past the file's end and the layout check refuses it before any decoder reads it.
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"plain", tiff}, {"lzw", lzw}, {"deflate", deflate}}) {
    cases.push_back({name + "-half.tif", cutShort(bytes, 0.5), kNotAPictureReason});
    cases.push_back({name + "-end.tif", cutShort(bytes, 0.999), kNotAPictureReason});
  }
  cases.push_back({"half.png", cutShort(png, 0.5), kPartlyUnreadablePictureReason});
  cases.push_back({"most.png", cutShort(png, 0.95), kPartlyUnreadablePictureReason});
  // These readers decode the whole file while they open it and refuse it there.
  cases.push_back({"half.webp", cutShort(webp, 0.5), kNotAPictureReason});
  cases.push_back({"lossless-half.webp", cutShort(lossless, 0.5), kNotAPictureReason});
  cases.push_back({"half.gif", cutShort(gif, 0.5), kNotAPictureReason});

  for (const Damaged& c : cases) {
    writeFileAtomically(dir / c.name, c.bytes);
    for (const Request& request : kRequests) {
      const auto picture = decodePicture(dir / c.name, request.maxPixelSize, request.orientation);
      ASSERT_FALSE(picture) << c.name << " at " << request.maxPixelSize.value_or(0);
      EXPECT_EQ(picture.error(), c.reason) << c.name << " at " << request.maxPixelSize.value_or(0);
      EXPECT_FALSE(loadImage(dir / c.name, request.maxPixelSize, request.orientation)) << c.name;
    }
  }
}

TEST(CutPicture, WholeFilesDecodeAndAJpegWithoutItsEndMarkerIsWhole) {
  const auto dir = testing::scratchFolder();
  const std::string baseline = texturedPictureBytes(".jpg");
  const std::string progressive = texturedPictureBytes(".jpg", {{"jpeg:progressive", "1"}});
  const std::vector<std::pair<std::string, std::string>> whole = {
      {"baseline.jpg", baseline},
      {"progressive.jpg", progressive},
      {"grey.jpg", texturedPictureBytes(".jpg", {}, 1)},
      {"cmyk.jpg", testing::cmykJpegBytes()},
      {"picture.png", texturedPictureBytes(".png")},
      {"plain.tif", texturedPictureBytes(".tif", {{"compression", "none"}})},
      {"lzw.tif", texturedPictureBytes(".tif", {{"compression", "lzw"}})},
      {"picture.webp", texturedPictureBytes(".webp")},
      {"picture.gif", texturedPictureBytes(".gif")},
      // Every scan complete and only the two bytes of the end marker missing: no pixel is lost.
      {"baseline-no-end.jpg", baseline.substr(0, baseline.size() - 2)},
      {"progressive-no-end.jpg", progressive.substr(0, progressive.size() - 2)},
      // Bytes after the end marker are no part of the picture.
      {"trailing.jpg", baseline + std::string(300, '\x5A')},
  };
  for (const auto& [name, bytes] : whole) {
    writeFileAtomically(dir / name, bytes);
    for (const Request& request : kRequests) {
      const auto picture = decodePicture(dir / name, request.maxPixelSize, request.orientation);
      ASSERT_TRUE(picture) << name << " at " << request.maxPixelSize.value_or(0) << ": " << picture.error();
      const int longer = std::max(picture->width, picture->height);
      EXPECT_EQ(longer, std::min(request.maxPixelSize.value_or(testing::kCutPictureWidth), testing::kCutPictureWidth))
          << name;
    }
  }
  // The end marker missing decodes to the very pixels of the whole file.
  const auto full = loadImage(dir / "baseline.jpg");
  const auto noEnd = loadImage(dir / "baseline-no-end.jpg");
  ASSERT_TRUE(full && noEnd);
  EXPECT_EQ(full->rgba, noEnd->rgba);
}

TEST(CutPicture, TheReasonsOfFilesThatGiveNoPicture) {
  const auto dir = testing::scratchFolder();
  writeFileAtomically(dir / "notes.jpg", "Shopping list: bread, milk.\n");
  EXPECT_EQ(decodePicture(dir / "notes.jpg").error(), kNotAPictureReason);
  EXPECT_EQ(decodePicture(dir / "missing.jpg").error(), kNotAPictureReason);
  writeFileAtomically(dir / "header-only.jpg", texturedPictureBytes(".jpg").substr(0, 200));
  EXPECT_EQ(decodePicture(dir / "header-only.jpg", 64).error(), kNotAPictureReason);
}

// A frame header of 12-bit samples (this build's libjpeg reads 8 and refuses the head): the
// readers' JPEG decoding says what the file is, for its header and its pixels alike.
TEST(CutPicture, ATwelveBitJpegIsNamedAsSuch) {
  const auto dir = testing::scratchFolder();
  std::string twelveBit = texturedPictureBytes(".jpg");
  const auto frame = twelveBit.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  twelveBit[frame + 4] = 12;
  writeFileAtomically(dir / "twelve-bit.jpg", twelveBit);
  const std::string reason =
      "it is a JPEG of 12-bit samples, a kind the JPEG decoder here cannot read (it reads 8-bit JPEGs)";
  const auto header = readJpegHeader(dir / "twelve-bit.jpg");
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().reason, reason);
  for (const Request& request : kRequests) {
    const auto picture = decodeJpegPicture(dir / "twelve-bit.jpg", request.maxPixelSize, request.orientation);
    ASSERT_TRUE(picture) << "left to another decoder";
    ASSERT_FALSE(*picture);
    EXPECT_EQ(picture->error(), reason);
  }
}

TEST(CutPicture, TheJpegDecoderTellsCutFromDamagedAtEveryScale) {
  const auto dir = testing::scratchFolder();
  const std::string baseline = texturedPictureBytes(".jpg");
  writeFileAtomically(dir / "cut.jpg", cutShort(baseline, 0.5));
  writeFileAtomically(dir / "broken.jpg", testing::withMarkerInTheScan(baseline));
  writeFileAtomically(dir / "whole.jpg", baseline);
  for (const int requested : {40, 80, 160, 320, 640}) {
    EXPECT_EQ(decodeJpegAtDctScale(dir / "cut.jpg", requested, std::uint64_t{1} << 30).error(),
              JpegDecodeFailure::cutShort)
        << requested;
    EXPECT_EQ(decodeJpegAtDctScale(dir / "broken.jpg", requested, std::uint64_t{1} << 30).error(),
              JpegDecodeFailure::damaged)
        << requested;
    const auto whole = decodeJpegAtDctScale(dir / "whole.jpg", requested, std::uint64_t{1} << 30);
    ASSERT_TRUE(whole) << requested;
    EXPECT_EQ(whole->width, std::max(requested, 80));  // 1/8 is the smallest scale
  }
}

}  // namespace
}  // namespace ot
