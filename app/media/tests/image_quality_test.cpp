/*
 * Checks the picture measurements and keyframe scores on synthetic pictures whose expected numbers
 * can be worked out by hand. Pictures go through measureImageQuality, which scales them to an
 * analysis size, or as ready luma values through measureLumaImage; both give metrics and an
 * optional descriptor. The keyframe tests then feed descriptors, or luma grids altered by hand, to
 * the motion, duplicate and matching functions. Noise comes from fixed seeds, so each run sees the
 * same pixels.
 */
#include "app/media/pictures/image_quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace ot {
namespace {

// Grey noise with one random draw per pixel, copied to red, green and blue. Alpha must be 255,
// since transparent pixels are measured as black. The same seed and size give the same picture,
// and tests use another seed to get a different texture.
RasterImage noiseImage(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  RasterImage image{.width = width, .height = height};
  image.rgba.resize(image.byteCount());
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const auto v = static_cast<std::uint8_t>(rng() & 0xFF);
    image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = v;
    image.rgba[i + 3] = 255;
  }
  return image;
}

// Fills both forms of the luma picture, row by row: the exact doubles and their bytes rounded to
// nearest, so 6.5 becomes 7 and 248.9 becomes 249. The caller must pass width x height values
// between 0 and 255, as nothing here checks them.
LumaImage lumaFrom(int width, int height, const std::vector<double>& values) {
  LumaImage luma{.width = width, .height = height, .luma = values};
  for (double v : values) luma.lumaBytes.push_back(static_cast<std::uint8_t>(std::lround(v)));
  return luma;
}

TEST(ImageQuality, AnalysisSizeCapsOnlyTheWidthAndKeepsMinimums) {
  struct Case {
    int width, height, maxWidth, expectedWidth, expectedHeight;
  };
  // The minimums are 24 wide and 18 high. 10 x 10 is raised to 24 wide and keeps its shape, giving
  // 24 x 24; 1000 x 10 at 160 wide would be under 2 high and is raised to 18. 1000 x 4000 at 96
  // wide becomes 384 high, well over maxWidth, because the height has no cap.
  for (const Case& c : {Case{10, 10, 160, 24, 24}, Case{1000, 10, 160, 160, 18},
                        Case{1000, 4000, 96, 96, 384}, Case{1920, 1080, 160, 160, 90}}) {
    const auto luma = renderLumaImage(RasterImage::filled(c.width, c.height, 90, 90, 90), c.maxWidth);
    ASSERT_TRUE(luma);
    EXPECT_EQ(luma->width, c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(luma->height, c.expectedHeight) << c.width << "x" << c.height;
  }
}

TEST(ImageQuality, UniformMidGrey) {
  const auto m = measureImageQuality(RasterImage::filled(200, 100, 128, 128, 128), 160);
  ASSERT_TRUE(m.descriptor);
  EXPECT_EQ(m.metrics.laplacianVariance, 0.0);
  EXPECT_EQ(m.metrics.sharpnessScore, 0.0);
  EXPECT_EQ(m.metrics.contrastScore, 0.0);
  EXPECT_EQ(m.metrics.textureScore, 0.0);
  EXPECT_DOUBLE_EQ(m.metrics.exposureScore, 1.0);
  // Sharpness, contrast and texture are all zero here, so 0.2 is what a full exposure score adds
  // by itself.
  EXPECT_DOUBLE_EQ(m.metrics.qualityScore, 0.2);
  EXPECT_NEAR(m.metrics.meanLuma, 128.0, 1e-9);
  // Every cell equals the mean, so all 64 bits are set only if the hash counts "equal to the mean"
  // as a one.
  EXPECT_EQ(m.descriptor->averageHash, ~std::uint64_t{0});
  // With 16 bins over 256 levels, each bin spans 16 levels and 128 / 16 = 8 picks this one.
  EXPECT_EQ(m.descriptor->histogram[8], 1.0);
  EXPECT_EQ(m.descriptor->width, 160);
  EXPECT_EQ(m.descriptor->height, 80);
  EXPECT_EQ(m.descriptor->lumaGrid.size(), 160u * 80u);
}

TEST(ImageQuality, AllBlackHasNoExposure) {
  const auto m = measureImageQuality(RasterImage::filled(64, 64, 0, 0, 0), 160);
  EXPECT_EQ(m.metrics.darkPixelRatio, 1.0);
  EXPECT_EQ(m.metrics.exposureScore, 0.0);  // 1 - 0.72 - 0.4, clamped
  EXPECT_EQ(m.metrics.qualityScore, 0.0);
}

// The last argument is alpha: white at alpha 0 must measure as fully dark, whatever its colour
// channels hold.
TEST(ImageQuality, TransparentPixelsCountAsBlack) {
  const auto m = measureImageQuality(RasterImage::filled(64, 64, 255, 255, 255, 0), 160);
  EXPECT_EQ(m.metrics.darkPixelRatio, 1.0);
}

TEST(ImageQuality, ClippingThresholdsAreInclusive) {
  // 24 x 18 luma picture: one pixel of 6, one of 249, the rest mid-grey.
  std::vector<double> values(24 * 18, 128.0);
  values[0] = 6.0;
  values[1] = 249.0;
  // These two sit just inside the limits and must not count. 248.9 rounds to the byte 249, so the
  // bright ratio stays at one pixel only if the limits are tested on the exact values, not on the
  // rounded bytes.
  values[2] = 6.5;
  values[3] = 248.9;
  const auto m = measureLumaImage(lumaFrom(24, 18, values));
  EXPECT_DOUBLE_EQ(m.metrics.darkPixelRatio, 1.0 / (24 * 18));
  EXPECT_DOUBLE_EQ(m.metrics.brightPixelRatio, 1.0 / (24 * 18));
}

TEST(ImageQuality, LaplacianAndTenengradOnKnownPatterns) {
  // A horizontal ramp has no curvature and a constant central difference of 20.
  std::vector<double> ramp;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) ramp.push_back(x * 10.0);
  auto m = measureLumaImage(lumaFrom(5, 3, ramp));
  EXPECT_DOUBLE_EQ(m.metrics.laplacianVariance, 0.0);
  // The central difference is taken unscaled and squared: 20 x 20 = 400, with nothing added by the
  // vertical direction.
  EXPECT_DOUBLE_EQ(m.metrics.tenengradScore, 400.0);

  // A 0/100 checkerboard: every interior Laplacian is +-400 with mean 0.
  std::vector<double> checker;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) checker.push_back(((x + y) % 2) ? 100.0 : 0.0);
  m = measureLumaImage(lumaFrom(4, 4, checker));
  // A 0 surrounded by four 100s gives +400 and a 100 surrounded by zeros gives -400. The 2 x 2
  // interior holds two of each, so the variance is 400 squared.
  EXPECT_DOUBLE_EQ(m.metrics.laplacianVariance, 160000.0);
  EXPECT_DOUBLE_EQ(m.metrics.sharpnessScore, 1.0);
}

TEST(ImageQuality, BrightnessPenaltyForADarkMean) {
  const auto m = measureImageQuality(RasterImage::filled(48, 36, 20, 20, 20), 160);
  // A luma of 20 is above the dark-pixel limit, so only the penalty for a low mean applies. The 4
  // / 60 fits (24 - mean) / 60, which for a black picture gives the 0.4 of the test above.
  EXPECT_NEAR(m.metrics.exposureScore, 1.0 - 4.0 / 60.0, 1e-9);
}

TEST(ImageQuality, EmptyOrMalformedPictureGivesZeroMetricsAndNoDescriptor) {
  // The third picture claims 4 x 4 but carries no pixel bytes, so the size of the buffer has to be
  // checked as well as the dimensions.
  for (const RasterImage& image :
       {RasterImage{}, RasterImage{.width = 0, .height = 10}, RasterImage{.width = 4, .height = 4}}) {
    const auto m = measureImageQuality(image, 160);
    EXPECT_FALSE(m.descriptor);
    EXPECT_EQ(m.metrics, ImageQualityMetrics{});
  }
}

TEST(ImageQuality, MetricsJsonRoundTripAndStrictDecoding) {
  const auto m = measureImageQuality(noiseImage(100, 60, 3), 160).metrics;
  const Json json = encodeImageQualityMetrics(m);
  EXPECT_EQ(json.size(), 10u);
  // Compared with exact equality: the doubles must come back unchanged, not merely close.
  EXPECT_EQ(decodeImageQualityMetrics(json), m);
  Json missing = json;
  missing.erase("meanLuma");
  // A missing key must throw instead of being read as zero.
  EXPECT_THROW(decodeImageQualityMetrics(missing), JsonError);
}

TEST(KeyframeScores, IdenticalTexturedFramesDoNotMove) {
  const auto d = *measureImageQuality(noiseImage(320, 180, 7), 160).descriptor;
  // Calls the scoring functions directly, not compareKeyframes, so the zero comes from the block
  // match itself and not from the shortcut for matching frames.
  EXPECT_EQ(keyframeMotionScore(&d, d.lumaGrid, d.width, d.height), 0.0);
  EXPECT_EQ(keyframeDuplicateScore(d.averageHash, d.histogram, d.averageHash, d.histogram), 1.0);
}

TEST(KeyframeScores, FlatFramesHaveNoMotion) {
  // On a flat block every displacement costs the same: the block stays where it is, and only the
  // brightness difference counts.
  struct Case {
    std::uint8_t previous, current;
  };
  for (const Case c : {Case{100, 100}, Case{100, 120}, Case{0, 0}}) {
    const auto p = *measureImageQuality(RasterImage::filled(160, 90, c.previous, c.previous, c.previous), 160).descriptor;
    const auto d = *measureImageQuality(RasterImage::filled(160, 90, c.current, c.current, c.current), 160).descriptor;
    // The brightness part is ten times the mean absolute difference over 255: 100 to 120 gives 10
    // x 20 / 255, about 0.784.
    EXPECT_NEAR(keyframeMotionScore(&p, d.lumaGrid, d.width, d.height), 10.0 * std::abs(c.current - c.previous) / 255.0,
                1e-12)
        << int(c.previous) << " -> " << int(c.current);
  }
}

TEST(KeyframeScores, HalfFlatFramesMoveByTheirTexturedHalf) {
  // The bottom half moves 2 pixels to the right under a flat sky: the flat blocks do not move.
  auto sky = [](const std::vector<std::uint8_t>& grid) {
    std::vector<std::uint8_t> out = grid;
    // Rows 0 to 44 of 90, exactly the upper half, which is what makes the still and moved blocks
    // equal in number.
    std::fill(out.begin(), out.begin() + 45 * 160, std::uint8_t{200});
    return out;
  };
  auto previous = *measureImageQuality(noiseImage(160, 90, 13), 160).descriptor;
  previous.lumaGrid = sky(previous.lumaGrid);
  std::vector<std::uint8_t> current(previous.lumaGrid.size());
  // Column x takes column x - 2; columns 0 and 1 have no source and repeat column 0.
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) current[y * 160 + x] = previous.lumaGrid[y * 160 + std::max(x - 2, 0)];
  double difference = 0;
  for (std::size_t i = 0; i < current.size(); ++i) difference += std::abs(int(current[i]) - int(previous.lumaGrid[i]));
  // 24 still blocks and 24 moved by 2: the median lies between them.
  EXPECT_NEAR(keyframeMotionScore(&previous, current, 160, 90), 1.0 + 10.0 * difference / current.size() / 255.0, 1e-9);
}

// A frame's scores against the reference: the same picture within decoding noise is a duplicate
// that has not moved, whatever its noise does to the block match and the hash.
TEST(KeyframeScores, FramesMatchingWithinNoiseAreStillDuplicates) {
  auto descriptorOf = [](const RasterImage& image) { return *measureImageQuality(image, 160).descriptor; };
  // Adds a whole number from -amplitude to +amplitude to each pixel; amplitude 3 draws 0 to 6 and
  // subtracts 3. The draw is cast to int first, because an unsigned subtraction would wrap below
  // zero. The descriptor is taken by value, so the caller's stays as it was.
  auto withNoise = [](CompactImageDescriptor d, int amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    for (auto& v : d.lumaGrid)
      v = static_cast<std::uint8_t>(std::clamp(int(v) + int(rng() % (2 * amplitude + 1)) - amplitude, 0, 255));
    // The hash and histogram as the noisy frame's own measurement gives them.
    LumaImage luma{.width = int(d.width), .height = int(d.height)};
    for (auto v : d.lumaGrid) {
      luma.luma.push_back(v);
      luma.lumaBytes.push_back(v);
    }
    return *measureLumaImage(luma).descriptor;
  };
  const auto textured = descriptorOf(noiseImage(160, 90, 21));
  const auto grey = descriptorOf(RasterImage::filled(160, 90, 127, 127, 127));
  const auto black = descriptorOf(RasterImage::filled(160, 90, 3, 3, 3));
  struct Case {
    const char* what;
    CompactImageDescriptor reference, current;
  };
  // The textured pair has grain on one side only, so it differs by at most kFrameNoiseLuma at a
  // pixel. The grey and black pairs have grain of 3 on both sides and can differ by up to 6.
  const Case matching[] = {
      {"the same textured frame", textured, textured},
      {"a textured frame with grain", textured, withNoise(textured, kFrameNoiseLuma, 1)},
      {"a grey frame with grain", withNoise(grey, 3, 2), withNoise(grey, 3, 3)},
      {"a black frame with grain", withNoise(black, 3, 4), withNoise(black, 3, 5)},
  };
  for (const Case& c : matching) {
    EXPECT_TRUE(keyframeFramesMatch(c.reference, c.current.lumaGrid, c.current.width, c.current.height)) << c.what;
    const auto scores = compareKeyframes(&c.reference, c.current);
    EXPECT_EQ(scores.motionScore, 0.0) << c.what;
    EXPECT_EQ(scores.duplicateScore, 1.0) << c.what;
  }

  // Past the noise the frames are measured as they are.
  auto onePixelOff = textured;
  // Goes to the farther end of the range, so the pixel changes by at least 128. One such pixel
  // among 14400 barely moves the average, so the match has to hold for every pixel.
  onePixelOff.lumaGrid[4000] = static_cast<std::uint8_t>(onePixelOff.lumaGrid[4000] < 128 ? 255 : 0);
  // One level past the tolerance, the smallest uniform change that must no longer match.
  const auto lighter = descriptorOf(RasterImage::filled(160, 90, 127 + kFrameNoiseLuma + 1, 127 + kFrameNoiseLuma + 1,
                                                        127 + kFrameNoiseLuma + 1));
  const auto otherSize = descriptorOf(noiseImage(160, 120, 21));
  const Case distinct[] = {
      {"one pixel changed", textured, onePixelOff},
      {"a grey a little lighter", grey, lighter},
      {"another texture", textured, descriptorOf(noiseImage(160, 90, 22))},
      {"another analysis size", otherSize, textured},
  };
  for (const Case& c : distinct) {
    EXPECT_FALSE(keyframeFramesMatch(c.reference, c.current.lumaGrid, c.current.width, c.current.height)) << c.what;
    const auto scores = compareKeyframes(&c.reference, c.current);
    // Without a match, compareKeyframes must return exactly what the two separate scoring
    // functions give.
    EXPECT_EQ(scores.motionScore, keyframeMotionScore(&c.reference, c.current.lumaGrid, c.current.width, c.current.height))
        << c.what;
    EXPECT_EQ(scores.duplicateScore, keyframeDuplicateScore(c.current.averageHash, c.current.histogram,
                                                            c.reference.averageHash, c.reference.histogram))
        << c.what;
  }
  // With no reference frame both scores are 0: the frame has not moved, but it is not a duplicate
  // either.
  EXPECT_EQ(compareKeyframes(nullptr, textured).motionScore, 0.0);
  EXPECT_EQ(compareKeyframes(nullptr, textured).duplicateScore, 0.0);
}

TEST(KeyframeScores, ShiftedFrameMovesByTheShift) {
  // The current frame is the previous one moved 2 pixels to the right.
  const auto previous = *measureImageQuality(noiseImage(160, 90, 11), 160).descriptor;
  std::vector<std::uint8_t> current(previous.lumaGrid.size());
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x)
      current[y * 160 + x] = previous.lumaGrid[y * 160 + std::max(x - 2, 0)];
  const double score = keyframeMotionScore(&previous, current, 160, 90);
  double difference = 0;
  for (std::size_t i = 0; i < current.size(); ++i)
    difference += std::abs(int(current[i]) - int(previous.lumaGrid[i]));
  // The typical block moves by 2. Blocks at the left edge contain the repeated column and may
  // match elsewhere, but they are too few to shift the median.
  EXPECT_NEAR(score, 2.0 + 10.0 * difference / current.size() / 255.0, 1e-9);
}

TEST(KeyframeScores, NoMotionWithoutAComparablePreviousFrame) {
  const auto d = *measureImageQuality(noiseImage(160, 90, 5), 160).descriptor;
  // Same width but 120 rows against 90: one differing dimension is enough to make the frames
  // incomparable.
  const auto other = *measureImageQuality(noiseImage(160, 120, 5), 160).descriptor;
  EXPECT_EQ(keyframeMotionScore(nullptr, d.lumaGrid, d.width, d.height), 0.0);
  EXPECT_EQ(keyframeMotionScore(&other, d.lumaGrid, d.width, d.height), 0.0);
}

TEST(KeyframeScores, DuplicateScoreWithAnEmptyHistogramUsesTheHashAlone) {
  const std::vector<double> histogram(16, 1.0 / 16);
  const std::uint64_t a = 0xFFFF'0000'FFFF'0000ull;
  const std::uint64_t b = 0xFFFF'0000'FFFF'00FFull;  // 8 bits differ
  // The hash part weighs 0.45: 8 of 64 bits differ, so 0.45 x 0.875 = 0.39375, and the histogram
  // part adds nothing. The next check has the empty histogram on the other side and expects the
  // same score.
  EXPECT_DOUBLE_EQ(keyframeDuplicateScore(a, histogram, b, {}), 0.45 * (1.0 - 8.0 / 64.0));
  EXPECT_DOUBLE_EQ(keyframeDuplicateScore(a, {}, b, histogram),
                   keyframeDuplicateScore(b, histogram, a, {}));
}

}  // namespace
}  // namespace ot
