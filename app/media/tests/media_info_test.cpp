#include <gtest/gtest.h>
#include <sys/resource.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <fstream>
#include <string_view>
#include <thread>

#include "app/media/extraction/frame_extraction.h"
#include "app/media/pictures/image_io.h"
#include "app/media/capture/large_dataset_advisory.h"
#include "app/media/media_error.h"
#include "app/media/capture/media_stats.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/tests/tiff_fixture.h"
#include "app/media/capture/thumbnails.h"
#include "app/media/pictures/tiff_layout.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t GiB = 1ull << 30;

TEST(LargeDatasetAdvisory, ThresholdsByMemory) {
  struct Case {
    std::int64_t images;
    double gibibytes;
    bool large;
  };
  for (const Case& c : {Case{249, 16, false}, Case{250, 16, true}, Case{399, 16.01, false},
                        Case{400, 16.01, true}, Case{399, 32, false}, Case{400, 32, true},
                        Case{599, 32.5, false}, Case{600, 64, true}, Case{250, 8, true}}) {
    const auto advisory = makeLocalProcessingAdvisory(c.images, 0, static_cast<std::uint64_t>(c.gibibytes * GiB), 0);
    EXPECT_EQ(advisory.has_value(), c.large) << c.images << " images, " << c.gibibytes << " GiB";
  }
}

TEST(LargeDatasetAdvisory, SummaryTexts) {
  EXPECT_EQ(makeLocalProcessingAdvisory(600, 0, 64 * GiB, 0)->workloadSummary,
            "This dataset contains about 600 images on this 64 GB computer.");
  EXPECT_EQ(makeLocalProcessingAdvisory(300, 1, 16 * GiB, 3900)->workloadSummary,
            "This dataset includes about 1h 5m of video and is expected to use about 300 images on this 16 GB computer.");
  EXPECT_EQ(makeLocalProcessingAdvisory(300, 1, 16 * GiB, 0)->workloadSummary,
            "This dataset contains about 300 images on this 16 GB computer.");
}

TEST(LargeDatasetAdvisory, DurationAndMemoryTexts) {
  const std::pair<double, const char*> durations[] = {
      {20, "about 1 minutes"}, {89, "about 1 minutes"}, {90, "about 2 minutes"},
      {3540, "about 59 minutes"}, {3600, "about 1 hour"}, {3900, "about 1h 5m"},
      {7200, "about 2 hours"}, {7230, "about 2h 1m"}, {10800, "about 3 hours"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(advisoryDurationText(seconds), text) << seconds;
  const std::pair<double, const char*> memories[] = {{1.4, "1 GB"}, {1.5, "2 GB"}, {0.3, "1 GB"}, {16, "16 GB"}};
  for (const auto& [gib, text] : memories) {
    EXPECT_EQ(advisoryMemoryText(static_cast<std::uint64_t>(gib * GiB)), text) << gib;
  }
}

TEST(MediaStats, Texts) {
  const std::pair<double, const char*> durations[] = {
      {125.4, "2m 5s"}, {59.6, "1m 0s"}, {3725, "62m 5s"}, {0, "Unknown"}, {-2, "Unknown"},
      {INFINITY, "Unknown"}, {NAN, "Unknown"}, {0.4, "0m 0s"},
      // Fault: a stated length of 9e7 s read "1500000m 0s". A length past 100 hours is no one's
      // recording.
      {360000, "6000m 0s"}, {360001, "Unknown"}, {9e7, "Unknown"}};
  for (const auto& [s, text] : durations) EXPECT_EQ(videoDurationText(s), text) << s;
  EXPECT_EQ(extractedFramesText(0), "Not extracted");
  EXPECT_EQ(extractedFramesText(-1), "Not extracted");
  EXPECT_EQ(extractedFramesText(1), "1 frame");
  EXPECT_EQ(extractedFramesText(240), "240 frames");
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "Zero KB"}, {1, "1 byte"}, {532, "532 bytes"}, {1500, "2 KB"}, {999'499, "999 KB"},
      {999'500, "1 MB"}, {1'500'000, "1.5 MB"}, {2'000'000, "2 MB"}, {2'345'678'901, "2.35 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(byteCountText(bytes), text) << bytes;
  EXPECT_EQ(MediaItemStats::reading().frames, "Reading");
  EXPECT_EQ(MediaItemStats::reading().extractedFrameCount, 0);
  EXPECT_EQ((MediaInspectorLoadID{std::nullopt, "t"}), (MediaInspectorLoadID{std::nullopt, "t"}));
  EXPECT_NE((MediaInspectorLoadID{"a", "t"}), (MediaInspectorLoadID{"a", "u"}));
  EXPECT_NE((FrameExtractionSettings{VideoFrameExtractionPreset::more, 300}),
            (FrameExtractionSettings{VideoFrameExtractionPreset::more, std::nullopt}));
}

RasterImage gradient(int width, int height) {
  RasterImage image = RasterImage::filled(width, height, 0, 0, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.rgba[(y * width + x) * 4] = static_cast<std::uint8_t>(x * 255 / width);
  return image;
}

// A JPEG whose stored picture is landscape with an orientation tag that shows it turned a
// quarter clockwise (EXIF orientation 6).
void writeTaggedJpeg(const fs::path& path, int width, int height) {
  auto out = OIIO::ImageOutput::create("jpeg");
  OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT8);
  spec.attribute("Orientation", 6);
  ASSERT_TRUE(out->open(path.string(), spec));
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 128);
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, rgb.data()));
  out->close();
}

TEST(MediaStats, PhotoAndVideoItems) {
  const auto dir = testing::scratchFolder();
  writeTaggedJpeg(dir / "photo.jpg", 64, 48);
  const CapturePreviewItem photo{.id = "p", .url = dir / "photo.jpg", .kind = CapturePreviewItemKind::image};
  auto stats = loadMediaItemStats(photo, dir / "Scan");
  EXPECT_EQ(stats.resolution, "64 x 48");  // the stored size, as the header says
  EXPECT_EQ(stats.duration, "Not applicable");
  EXPECT_EQ(stats.frames, "Not applicable");
  EXPECT_NE(stats.fileSize, "Unknown");

  const CapturePreviewItem missing{.id = "m", .url = dir / "missing.jpg", .kind = CapturePreviewItemKind::image};
  stats = loadMediaItemStats(missing, dir / "Scan");
  EXPECT_EQ(stats.fileSize, "Unknown");
  EXPECT_EQ(stats.resolution, "Unknown");

  testing::writeTestVideo(dir / "portrait.mp4", {.fps = 30, .frameCount = 75, .displayRotationClockwise = 90});
  const CapturePreviewItem video{.id = "v", .url = dir / "portrait.mp4", .kind = CapturePreviewItemKind::video};
  stats = loadMediaItemStats(video, dir / "Scan");
  EXPECT_EQ(stats.resolution, "192 x 108");  // stored orientation
  EXPECT_EQ(stats.duration, "0m 3s");        // 2.5 s rounded half away from zero
  EXPECT_EQ(stats.frames, "Not extracted");
  fs::create_directories(videoFramesFolderPath(video.url, dir / "Scan"));
  std::ofstream(videoFramesFolderPath(video.url, dir / "Scan") / "frame_00001.jpg") << "x";
  stats = loadMediaItemStats(video, dir / "Scan");
  EXPECT_EQ(stats.frames, "1 frame");
  EXPECT_EQ(stats.extractedFrameCount, 1);
}

// A video's codec is told, and so is whether its decoder gives a sign of damaged data: where it
// gives none, a damaged frame is extracted and shown as a good one, and the inspector says so.
TEST(MediaStats, AVideoTellsItsCodecAndWhetherItsDamageCanBeTold) {
  const auto dir = testing::scratchFolder();
  struct Case {
    std::string encoder;
    std::string codec;
    std::string damage;
  };
  const Case cases[] = {
      {"libx264", "H.264", "Would be found and skipped"},
      {"mpeg4", "MPEG-4 Part 2", "Some may slip through"},
      {"libx265", "HEVC", "Some may slip through"},
      {"libvpx-vp9", "VP9", "Some may slip through"},
  };
  for (const Case& c : cases) {
    const auto path = dir / (c.encoder + ".mkv");
    testing::writeTestVideo(path, {.fps = 10, .frameCount = 10, .codec = c.encoder, .container = "matroska"});
    const CapturePreviewItem video{.id = c.encoder, .url = path, .kind = CapturePreviewItemKind::video};
    const MediaItemStats stats = loadMediaItemStats(video, dir / "Scan");
    EXPECT_EQ(stats.codec, c.codec) << c.encoder;
    EXPECT_EQ(stats.damageDetection, c.damage) << c.encoder;
  }
  writeTaggedJpeg(dir / "photo.jpg", 64, 48);
  const CapturePreviewItem photo{.id = "p", .url = dir / "photo.jpg", .kind = CapturePreviewItemKind::image};
  const MediaItemStats stats = loadMediaItemStats(photo, dir / "Scan");
  EXPECT_EQ(stats.codec, "");
  EXPECT_EQ(stats.damageDetection, "");
}

// A photo item is a picture only when the image reader opens it: a text file named like a photo
// and a TIFF whose layout is refused are not, and neither is a file that is gone.
TEST(MediaStats, APhotoTheReaderCannotOpenIsNotAPicture) {
  const auto dir = testing::scratchFolder();
  writeTaggedJpeg(dir / "photo.jpg", 64, 48);
  std::ofstream(dir / "notes.jpg") << "Shopping list: bread, milk.\n";
  const auto tiff = testing::hugeStripTiffs().front();
  std::ofstream(dir / tiff.first, std::ios::binary) << tiff.second;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"photo.jpg", true}, {"notes.jpg", false}, {tiff.first, false}, {"missing.jpg", false}};
  for (const auto& [name, isPicture] : cases) {
    const CapturePreviewItem item{.id = name, .url = dir / name, .kind = CapturePreviewItemKind::image};
    const MediaItemStats stats = loadMediaItemStats(item, dir / "Scan");
    EXPECT_EQ(stats.isPicture, isPicture) << name;
    EXPECT_EQ(stats.resolution == "Unknown", !isPicture) << name;
  }
  EXPECT_TRUE(MediaItemStats::reading().isPicture);
}

// A picture whose header opens but whose pixels do not decode is no picture either: its size is
// shown, and it is marked. The tiled CMYK TIFFs end the decoder that reads them, and cost only
// themselves: this process goes on.
TEST(MediaStats, APhotoWhosePixelsDoNotDecodeIsNotAPicture) {
  const auto dir = testing::scratchFolder();
  // A 4 x 4 PNG whose one data chunk is no Deflate stream (its checksums right).
  const std::string hex =
      "89504e470d0a1a0a0000000d4948445200000004000000040802000000269309290000000c49444154789cffffffffffffffffffff5799a9bc"
      "0000000049454e44ae426082";
  std::string garbled;
  for (std::size_t i = 0; i < hex.size(); i += 2) garbled += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::ofstream(dir / "garbled.png", std::ios::binary) << garbled;
  std::vector<std::string> names = {"garbled.png"};
  for (const auto& [name, bytes] : testing::tiledCmykTiffs()) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    if (testing::kReadersSeeDecoderHeapDamage) names.push_back(name);
  }
  for (const auto& name : names) {
    const CapturePreviewItem item{.id = name, .url = dir / name, .kind = CapturePreviewItemKind::image};
    const MediaItemStats stats = loadMediaItemStats(item, dir / "Scan");
    EXPECT_FALSE(stats.isPicture) << name;
    ThumbnailCache cache;
    EXPECT_FALSE(thumbnail(dir / name, std::nullopt, 80, 80, 2, cache)) << name;
  }
  const CapturePreviewItem item{.id = "g", .url = dir / "garbled.png", .kind = CapturePreviewItemKind::image};
  EXPECT_EQ(loadMediaItemStats(item, dir / "Scan").resolution, "4 x 4");
}

TEST(ImageIo, DecodesUprightAndWritesJpeg) {
  const auto dir = testing::scratchFolder();
  writeTaggedJpeg(dir / "tagged.jpg", 64, 48);
  auto image = loadImage(dir / "tagged.jpg");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 48);
  EXPECT_EQ(image->height, 64);
  image = loadImage(dir / "tagged.jpg", 32);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 24);
  EXPECT_EQ(image->height, 32);

  writeJpeg(gradient(40, 20), dir / "out.jpg", 92);
  image = loadImage(dir / "out.jpg");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 40);
  EXPECT_NEAR(image->rgba[(10 * 40 + 30) * 4], 30 * 255 / 40, 6);
  EXPECT_THROW(writeJpeg(gradient(4, 4), dir / "no-such-folder" / "x.jpg", 92), MediaError);
  EXPECT_FALSE(loadImage(dir / "missing.png"));
}

long peakResidentKilobytes() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ImageIo, AHeaderClaimingAHugePictureCostsNoMemoryAndGivesNothing) {
  // A 66-byte PNG whose header claims 23000 x 23000 RGBA pixels (2.1 GB decoded), with one byte
  // of picture data.
  static constexpr char kBomb[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x59\xd8\x00\x00\x59\xd8\x08"
      "\x06\x00\x00\x00\x3c\x9e\x62\x28\x00\x00\x00\x09\x49\x44\x41\x54\x78\x9c\x63\x00\x00\x00\x01\x00\x01"
      "\x5e\xff\x7d\xf9\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  const auto dir = testing::scratchFolder();
  std::ofstream(dir / "bomb.png", std::ios::binary).write(kBomb, sizeof kBomb - 1);
  ASSERT_EQ(readImagePixelSize(dir / "bomb.png"), (PixelSize{23000, 23000}));
  const long before = peakResidentKilobytes();
  for (const std::optional<int> maxPixelSize : {std::optional<int>(256), std::optional<int>()}) {
    EXPECT_FALSE(loadImage(dir / "bomb.png", maxPixelSize));
  }
  EXPECT_LT(peakResidentKilobytes() - before, 256 * 1024) << "kilobytes touched for a 66-byte file";
}

TEST(ImageIo, AStripLargerThanTheDecodeLimitGivesNothing) {
  // 138 bytes: a 1 x 12 PackBits RGB TIFF whose RowsPerStrip claims 0x657700A7 rows, for which the
  // decoder would set aside 5.1 GB.
  static constexpr std::string_view kHex =
      "49492a001800000000000000000000000000000000000000090000010400010000000100000001010400010000000c00"
      "00000201030001000000080000000301030001000000058000000601030001000000020000001101040001000000080000"
      "001501030001000000030000001601040001000000a700776517010400010000001000000000000000";
  std::string bytes;
  for (std::size_t i = 0; i + 1 < kHex.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(kHex.substr(i, 2)), nullptr, 16));
  ASSERT_EQ(bytes.size(), 138u);
  const auto dir = testing::scratchFolder();
  std::ofstream(dir / "strip.tif", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The layout check refuses it before the decoder reads its directory.
  EXPECT_EQ(tiffLayoutProblem(dir / "strip.tif"), "RowsPerStrip 1702297767 makes a strip larger than a decoder may set aside");
  EXPECT_FALSE(readImagePixelSize(dir / "strip.tif"));
  const long before = peakResidentKilobytes();
  for (const std::optional<int> maxPixelSize : {std::optional<int>(256), std::optional<int>(4), std::optional<int>()})
    EXPECT_FALSE(loadImage(dir / "strip.tif", maxPixelSize));
  EXPECT_LT(peakResidentKilobytes() - before, 256 * 1024) << "kilobytes touched for a 138-byte file";

  // A strip of more rows than the picture, yet small, is an ordinary TIFF.
  const auto file = dir / "tall-strip.tif";
  auto out = OIIO::ImageOutput::create(file.string());
  OIIO::ImageSpec spec(3, 5, 3, OIIO::TypeDesc::UINT8);
  spec.attribute("tiff:RowsPerStrip", 64);
  const std::vector<std::uint8_t> pixels(3 * 5 * 3, 200);
  ASSERT_TRUE(out && out->open(file.string(), spec) && out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  out->close();
  const auto image = loadImage(file);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->rgba[0], 200);
}

TEST(ImageIo, ALargePictureScaledDownIsReadInRowsAndKeepsItsContent) {
  // 6000 x 4000 RGB is 72 MB decoded: large enough to be averaged row by row on the way in.
  const auto dir = testing::scratchFolder();
  writeJpeg(gradient(6000, 4000), dir / "large.jpg", 80);
  const auto image = loadImage(dir / "large.jpg", 300);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 300);
  EXPECT_EQ(image->height, 200);
  for (const int x : {15, 150, 285}) EXPECT_NEAR(image->rgba[(100 * 300 + x) * 4], (x + 0.5) * 255 / 300, 6) << x;
  EXPECT_NEAR(image->rgba[(100 * 300 + 150) * 4 + 1], 0, 6);
}

TEST(ImageIo, OtherFormatsAreReducedByWholeBoxesWhileRead) {
  // A PNG asked for at a fifth of its size: boxes of 5 x 5 on the way in, the filter after.
  const auto dir = testing::scratchFolder();
  const auto source = gradient(1500, 1000);
  auto out = OIIO::ImageOutput::create("png");
  OIIO::ImageSpec spec(1500, 1000, 4, OIIO::TypeDesc::UINT8);
  ASSERT_TRUE(out->open((dir / "large.png").string(), spec));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, source.rgba.data()));
  out->close();
  const auto image = loadImage(dir / "large.png", 280);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 280);
  EXPECT_EQ(image->height, 187);
  for (const int x : {14, 140, 266}) EXPECT_NEAR(image->rgba[(90 * 280 + x) * 4], (x + 0.5) * 255 / 280, 3) << x;
  EXPECT_EQ(image->rgba[(90 * 280 + 140) * 4 + 3], 255);
}

TEST(ImageIo, ATiledPictureIsReducedABandOfTilesAtATime) {
  // The same picture tiled and in strips reduces to the same pixels; the tiled one never decodes
  // whole (2400 x 1600 RGB would be 11.5 MB, its band of tiles 0.5 MB).
  const auto dir = testing::scratchFolder();
  const auto source = gradient(2400, 1600);
  for (const bool tiled : {false, true}) {
    const auto file = dir / (tiled ? "tiled.tif" : "strips.tif");
    auto out = OIIO::ImageOutput::create(file.string());
    OIIO::ImageSpec spec(2400, 1600, 4, OIIO::TypeDesc::UINT8);
    if (tiled) spec.tile_width = spec.tile_height = 64;
    ASSERT_TRUE(out && out->open(file.string(), spec) && out->write_image(OIIO::TypeDesc::UINT8, source.rgba.data()));
    out->close();
  }
  [[maybe_unused]] const long before = peakResidentKilobytes();
  const auto tiled = loadImage(dir / "tiled.tif", 300);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer keeps every band's freed memory a while
  EXPECT_LT(peakResidentKilobytes() - before, 8 * 1024) << "kilobytes touched for a reduced tiled decode";
#endif
  const auto strips = loadImage(dir / "strips.tif", 300);
  ASSERT_TRUE(tiled && strips);
  EXPECT_EQ(tiled->width, 300);
  EXPECT_EQ(tiled->height, 200);
  EXPECT_EQ(tiled->rgba, strips->rgba);
}

TEST(Thumbnails, CachedByFileStateAndPixelSize) {
  const auto dir = testing::scratchFolder();
  const fs::path file = dir / "photo.jpg";
  writeJpeg(gradient(400, 200), file, 92);
  ThumbnailCache cache;
  const auto first = thumbnail(file, dir, 50, 20, 2, cache);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 100);  // longer side at most 2 x 50 pixels
  EXPECT_EQ(first->height, 50);
  EXPECT_EQ(thumbnail(file, dir, 50, 20, 2, cache), first);  // same object: from the cache
  EXPECT_NE(thumbnail(file, dir, 60, 20, 2, cache), first);  // other pixel size

  const std::string key = thumbnailCacheKey(file, 420, 236, 2);
  EXPECT_TRUE(key.starts_with(file.string() + "|"));
  EXPECT_TRUE(key.ends_with("|840x472"));
  EXPECT_EQ(thumbnailCacheKey(dir / "missing.jpg", 10, 10, 1.5), (dir / "missing.jpg").string() + "|-1|-1|15x15");

  // A changed file misses the cache and is decoded again.
  writeJpeg(gradient(300, 300), file, 92);
  const auto changed = thumbnail(file, dir, 50, 20, 2, cache);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->width, 100);
  EXPECT_EQ(changed->height, 100);
  EXPECT_FALSE(thumbnail(dir / "missing.jpg", std::nullopt, 50, 20, 2, cache));
}

TEST(Thumbnails, CacheEvictsByCountAndCost) {
  ThumbnailCache cache(3, 1000);
  auto image = [](int w, int h) { return std::make_shared<const RasterImage>(RasterImage::filled(w, h, 1, 1, 1)); };
  cache.store("a", image(5, 5));  // cost 100
  cache.store("b", image(5, 5));
  cache.store("c", image(5, 5));
  EXPECT_TRUE(cache.find("a"));   // a becomes the most recent
  cache.store("d", image(5, 5));  // count 4 > 3: b goes
  EXPECT_FALSE(cache.find("b"));
  EXPECT_TRUE(cache.find("a"));
  cache.store("big", image(15, 15));  // cost 900: the older entries make room
  EXPECT_LE(cache.totalCost(), 1000u);
  EXPECT_TRUE(cache.find("big"));
  cache.store("huge", image(20, 20));  // larger than the whole budget: not kept
  EXPECT_FALSE(cache.find("huge"));
  EXPECT_EQ(ThumbnailCache::costOf(RasterImage{}), 1u);
}

TEST(Thumbnails, VideosAndScrubbing) {
  const auto dir = testing::scratchFolder();
  testing::writeTestVideo(dir / "clip.mp4", {.fps = 30, .frameCount = 60});
  ThumbnailCache cache;
  const auto still = thumbnail(dir / "clip.mp4", std::nullopt, 96, 54, 1, cache);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->width, 96);
  const auto frame = scrubFrameThumbnail(dir / "clip.mp4", std::nullopt, 0.5, 420, 236);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 192);  // never enlarged
  EXPECT_EQ(testing::readFrameNumber(*frame), 30);
  EXPECT_EQ(testing::readFrameNumber(*scrubFrameThumbnail(dir / "clip.mp4", std::nullopt, 1.7, 420, 236)), 59);
  EXPECT_EQ(testing::readFrameNumber(*scrubFrameThumbnail(dir / "clip.mp4", std::nullopt, -1, 420, 236)), 0);
  EXPECT_FALSE(scrubFrameThumbnail(dir / "missing.mp4", std::nullopt, 0.5, 420, 236));
}

// A file whose data lost its second half is as long as the half it holds: scrubbing across its
// tile goes through the frames there are, its end on the last frame before the cut.
TEST(Thumbnails, ScrubbingACutFileGoesThroughTheFramesItsDataHolds) {
  const auto dir = testing::scratchFolder();
  for (const std::string codec : {"mpeg4", "libx264"}) {
    SCOPED_TRACE(codec);
    const auto path = dir / ("cut-" + codec + ".mp4");
    // 48 frames at 24 fps whose data breaks off before frame 24: frames 0 to 23 are there.
    testing::writeTestVideo(path, {.fps = 24, .frameCount = 48, .codec = codec, .gopSize = 12, .indexFirst = true});
    testing::cutTestVideoBeforeFrame(path, 24);
    for (const auto& [fraction, frame] : std::vector<std::pair<double, int>>{{0.25, 6}, {0.5, 12}, {0.75, 18}, {1.0, 23}}) {
      const auto thumbnail = scrubFrameThumbnail(path, std::nullopt, fraction, 420, 236);
      ASSERT_TRUE(thumbnail) << fraction;
      EXPECT_NEAR(testing::readFrameNumber(*thumbnail), frame, 1) << fraction;
    }
  }
}

TEST(Thumbnails, LoadIdentity) {
  const CapturePreviewItem video{.id = "s|v.mov", .kind = CapturePreviewItemKind::video};
  const CapturePreviewItem photo{.id = "s|p.jpg", .kind = CapturePreviewItemKind::image};
  EXPECT_EQ(mediaThumbnailLoadIdentity(video, 0.50), "s|v.mov|12");
  EXPECT_EQ(mediaThumbnailLoadIdentity(video, 0.51), "s|v.mov|12");
  EXPECT_EQ(mediaThumbnailLoadIdentity(video, 0.53), "s|v.mov|13");
  EXPECT_EQ(mediaThumbnailLoadIdentity(video, 1.0), "s|v.mov|24");
  EXPECT_EQ(mediaThumbnailLoadIdentity(video, std::nullopt), "s|v.mov");
  EXPECT_EQ(mediaThumbnailLoadIdentity(photo, 0.5), "s|p.jpg");
}

}  // namespace
}  // namespace ot
