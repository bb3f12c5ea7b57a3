/*
 * Reduces a picture to a small grey image, scores its sharpness, contrast and exposure, and
 * compares such images to tell how far one frame moved from another and how alike the two are.
 * measureImageQuality scales and converts the picture, then measures it in one go, giving the
 * metrics and a compact descriptor. The descriptor keeps the grey grid, a 64-bit hash and a
 * histogram, and the comparisons work from these alone, without the picture. Motion and the pixel
 * match need grids of equal size, while the duplicate score uses hash and histogram and so works
 * across sizes. Nothing is shared between calls.
 */
#include "app/media/pictures/image_quality.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace ot {

RasterImage RasterImage::filled(int width, int height, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b, std::uint8_t a) {
  RasterImage image{.width = width, .height = height};
  image.rgba.resize(image.byteCount());
  // Each step writes four bytes, so the buffer length must be a multiple of four.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = r;
    image.rgba[i + 1] = g;
    image.rgba[i + 2] = b;
    image.rgba[i + 3] = a;
  }
  return image;
}

namespace {

// Entry i names the field that metricField returns for i. The two lists must keep the same order
// and length, and the loops that encode and decode count to 10 by hand.
constexpr const char* kMetricKeys[] = {
    "sharpnessScore", "laplacianVariance", "tenengradScore", "contrastScore", "textureScore",
    "exposureScore",  "darkPixelRatio",    "brightPixelRatio", "meanLuma",    "qualityScore"};

double* metricField(ImageQualityMetrics& m, int i) {
  double* fields[] = {&m.sharpnessScore, &m.laplacianVariance, &m.tenengradScore,
                      &m.contrastScore,  &m.textureScore,      &m.exposureScore,
                      &m.darkPixelRatio, &m.brightPixelRatio,  &m.meanLuma,
                      &m.qualityScore};
  return fields[i];
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Weights of one output sample over the source samples along one axis. Shrinking averages the
// covered source area (what a medium-quality draw does); enlarging interpolates linearly.
struct AxisTap {
  // weights[k] belongs to source sample first + k, and the weights of a tap add up to 1 apart from
  // rounding.
  int first = 0;
  std::vector<float> weights;
};

std::vector<AxisTap> axisTaps(int source, int target) {
  std::vector<AxisTap> taps(target);
  const double scale = static_cast<double>(source) / target;
  for (int o = 0; o < target; ++o) {
    AxisTap& tap = taps[o];
    // Shrinking 5 samples to 2 gives a scale of 2.5: output 0 covers 0 to 2.5 and takes weights
    // 0.4, 0.4, 0.2, and output 1 starts at sample 2 with 0.2, 0.4, 0.4.
    if (scale > 1.0) {
      const double start = o * scale;
      const double end = start + scale;
      const int first = static_cast<int>(std::floor(start));
      // Rounding in end could push its ceiling one past the last sample, hence the bound by
      // source.
      const int last = std::min(static_cast<int>(std::ceil(end)), source);
      tap.first = first;
      for (int s = first; s < last; ++s) {
        const double cover = std::min<double>(end, s + 1) - std::max<double>(start, s);
        tap.weights.push_back(static_cast<float>(std::max(cover, 0.0) / scale));
      }
    } else {
      // Sample centres are aligned, not edges: going from 2 samples to 4, output 1 lies at 0.25
      // and mixes 0.75 and 0.25. Outputs 0 and 3 fall outside the source at -0.25 and 1.25 and are
      // clamped to the edge sample. At equal sizes every output lands on its own source sample.
      const double centre = (o + 0.5) * scale - 0.5;
      const double clamped = std::clamp(centre, 0.0, static_cast<double>(source - 1));
      const int s0 = static_cast<int>(std::floor(clamped));
      const int s1 = std::min(s0 + 1, source - 1);
      const double f = clamped - s0;
      tap.first = s0;
      if (s1 == s0) {
        tap.weights = {1.0f};
      } else {
        tap.weights = {static_cast<float>(1.0 - f), static_cast<float>(f)};
      }
    }
  }
  return taps;
}

// Draws the picture scaled into a W x H premultiplied RGBA bitmap of bytes.
std::vector<std::uint8_t> drawScaled(const RasterImage& image, int width, int height) {
  const int sw = image.width;
  const int sh = image.height;
  const auto xTaps = axisTaps(sw, width);
  const auto yTaps = axisTaps(sh, height);
  // Horizontal pass over every source row, premultiplying on the way in.
  std::vector<float> rows(static_cast<std::size_t>(sh) * width * 4);
  for (int y = 0; y < sh; ++y) {
    const std::uint8_t* src = image.rgba.data() + static_cast<std::size_t>(y) * sw * 4;
    float* dst = rows.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const AxisTap& tap = xTaps[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < tap.weights.size(); ++k) {
        const std::uint8_t* p = src + static_cast<std::size_t>(tap.first + k) * 4;
        // Colour is weighted by its alpha before averaging, so transparent pixels add no colour
        // and come out black, which the luma step then counts as dark.
        const float a = p[3] / 255.0f;
        const float w = tap.weights[k];
        acc[0] += w * p[0] * a;
        acc[1] += w * p[1] * a;
        acc[2] += w * p[2] * a;
        acc[3] += w * p[3];
      }
      std::copy(acc, acc + 4, dst + x * 4);
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const AxisTap& tap = yTaps[y];
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < tap.weights.size(); ++k) {
        const float* p = rows.data() + (static_cast<std::size_t>(tap.first + k) * width + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += tap.weights[k] * p[c];
      }
      std::uint8_t* o = out.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      for (int c = 0; c < 4; ++c) {
        // Rounding happens only here, after both passes, and the clamp catches weight sums that
        // drift slightly past 1.
        o[c] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
      }
    }
  }
  return out;
}

std::uint8_t roundLumaByte(double luma) {
  return static_cast<std::uint8_t>(std::clamp(std::round(luma), 0.0, 255.0));
}

}  // namespace

Json encodeImageQualityMetrics(const ImageQualityMetrics& metrics) {
  Json json = Json::object();
  // metricField hands out pointers to mutable fields, so the const argument is copied first.
  ImageQualityMetrics copy = metrics;
  for (int i = 0; i < 10; ++i) json[kMetricKeys[i]] = *metricField(copy, i);
  return json;
}

ImageQualityMetrics decodeImageQualityMetrics(const Json& json) {
  requireObject(json, "image quality metrics");
  ImageQualityMetrics metrics;
  for (int i = 0; i < 10; ++i) *metricField(metrics, i) = requireMember<double>(json, kMetricKeys[i]);
  return metrics;
}

std::optional<LumaImage> renderLumaImage(const RasterImage& image, int maxWidth) {
  if (image.width <= 0 || image.height <= 0 || !image.isConsistent()) return std::nullopt;
  // The width never exceeds maxWidth except to reach the floor of 24: a 4000 x 3000 picture with
  // maxWidth 320 becomes 320 x 240, while one 10 pixels wide is enlarged to 24.
  const int width = std::max(std::min(image.width, maxWidth), 24);
  const double scaledHeight = static_cast<double>(image.height) / image.width * width;
  // Checked before the cast to int and before any buffer is sized. A 1 x 65500 strip widened to 24
  // would be 1572000 rows high and is refused.
  if (!std::isfinite(scaledHeight) || scaledHeight > (1 << 20)) return std::nullopt;
  // The floor of 18 can bend the proportions: a 160 x 90 picture at width 24 would be 13 rows high
  // and is stretched to 18.
  const int height = std::max(static_cast<int>(std::trunc(scaledHeight)), 18);
  const auto bitmap = drawScaled(image, width, height);
  LumaImage luma{.width = width, .height = height};
  const std::size_t n = static_cast<std::size_t>(width) * height;
  luma.luma.resize(n);
  luma.lumaBytes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = bitmap.data() + i * 4;
    // BT.601 luma weights, applied to the premultiplied bytes. The unrounded value feeds the
    // metrics; the rounded byte feeds the histogram and the frame comparisons.
    const double value = (0.299 * p[0] + 0.587 * p[1]) + 0.114 * p[2];
    luma.luma[i] = value;
    luma.lumaBytes[i] = roundLumaByte(value);
  }
  return luma;
}

ImageQualityMeasurement measureLumaImage(const LumaImage& image) {
  const int w = image.width;
  const int h = image.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  // An empty image or buffers that disagree with its size give a default measurement, which also
  // keeps the divisions by n below from dividing by zero.
  if (n == 0 || image.luma.size() != n || image.lumaBytes.size() != n) return {};
  const double* L = image.luma.data();

  std::size_t dark = 0;
  std::size_t bright = 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = L[i];
    dark += v <= 6.0;
    bright += v >= 249.0;
    sum += v;
  }
  const double mean = sum / static_cast<double>(n);
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) squares += (L[i] - mean) * (L[i] - mean);
  const double deviation = std::sqrt(squares / static_cast<double>(n));

  double laplacianVariance = 0;
  double tenengrad = 0;
  // Both filters read the four direct neighbours, so only interior pixels count and a smaller
  // image keeps zero for both.
  if (w >= 3 && h >= 3) {
    double lapSum = 0;
    double lapSquares = 0;
    double gradSum = 0;
    const std::size_t count = static_cast<std::size_t>(w - 2) * (h - 2);
    for (int y = 1; y < h - 1; ++y) {
      const double* row = L + static_cast<std::size_t>(y) * w;
      const double* up = row - w;
      const double* down = row + w;
      for (int x = 1; x < w - 1; ++x) {
        // Zero on flat areas and on even ramps (10, 20, 30 across gives 80 - 10 - 30 - 20 - 20),
        // so only edges and fine detail raise the variance.
        const double lap = 4.0 * row[x] - row[x - 1] - row[x + 1] - up[x] - down[x];
        lapSum += lap;
        lapSquares += lap * lap;
        const double gx = row[x + 1] - row[x - 1];
        const double gy = down[x] - up[x];
        gradSum += gx * gx + gy * gy;
      }
    }
    const double lapMean = lapSum / static_cast<double>(count);
    // The mean of squares minus the squared mean can fall just below zero through rounding, which
    // the logarithm's input should not inherit.
    laplacianVariance = std::max(lapSquares / static_cast<double>(count) - lapMean * lapMean, 0.0);
    tenengrad = gradSum / static_cast<double>(count);
  }

  ImageQualityMetrics m;
  m.laplacianVariance = laplacianVariance;
  m.tenengradScore = tenengrad;
  // Logarithmic, so low variances are spread out: 50 scores about 0.5, and 2500 reaches 1.
  m.sharpnessScore = clamp01(std::log(1.0 + laplacianVariance) / 7.824445930877619);
  // A luma deviation of 7 or less scores 0, 28 scores 0.5, and 49 or more scores 1.
  m.contrastScore = clamp01((deviation - 7.0) / 42.0);
  m.textureScore = clamp01(0.32 * m.contrastScore + 0.68 * m.sharpnessScore);
  const double darkRatio = static_cast<double>(dark) / static_cast<double>(n);
  const double brightRatio = static_cast<double>(bright) / static_cast<double>(n);
  // Clipped pixels cost 4.8 times their share, up to 0.72: 5% clipped costs 0.24, and the cap is
  // reached at 15%. An all-black image loses 0.72 here and 0.4 for its mean, and is clamped to 0.
  const double clipping = std::min((darkRatio + brightRatio) * 4.8, 0.72);
  double brightness = 0;
  if (mean < 24.0) brightness = (24.0 - mean) / 60.0;
  if (mean > 232.0) brightness = (mean - 232.0) / 60.0;
  m.exposureScore = clamp01(1.0 - clipping - brightness);
  // The weights add up to 1. Sharpness also enters through the texture score, so its full share is
  // 0.52 + 0.28 * 0.68, about 0.71.
  m.qualityScore = clamp01(0.52 * m.sharpnessScore + 0.28 * m.textureScore + 0.2 * m.exposureScore);
  m.darkPixelRatio = darkRatio;
  m.brightPixelRatio = brightRatio;
  m.meanLuma = mean;

  CompactImageDescriptor d;
  double cells[64];
  double cellSum = 0;
  for (int r = 0; r < 8; ++r) {
    const int y0 = h * r / 8;
    // Each cell keeps at least one row even when the image has fewer than eight: with 4 rows,
    // cells 0 and 1 both read row 0.
    const int y1 = std::min(std::max(h * (r + 1) / 8, y0 + 1), h);
    for (int c = 0; c < 8; ++c) {
      const int x0 = w * c / 8;
      const int x1 = std::min(std::max(w * (c + 1) / 8, x0 + 1), w);
      double cell = 0;
      std::size_t count = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          cell += L[static_cast<std::size_t>(y) * w + x];
          ++count;
        }
      }
      cells[r * 8 + c] = count ? cell / static_cast<double>(count) : 0.0;
      cellSum += cells[r * 8 + c];
    }
  }
  const double cellMean = cellSum / 64.0;
  for (int i = 0; i < 64; ++i) {
    // Bit i stands for row i / 8, column i % 8, and a tie with the mean sets it. A bright top half
    // over a dark bottom half sets bits 0 to 31.
    if (cells[i] >= cellMean) d.averageHash |= std::uint64_t{1} << i;
  }
  d.histogram.assign(16, 0.0);
  // Sixteen bins of 16 levels, so byte 200 falls in bin 12. They are then divided by the pixel
  // count, so images of different sizes compare.
  for (std::uint8_t b : image.lumaBytes) d.histogram[b / 16] += 1.0;
  for (double& bin : d.histogram) bin /= static_cast<double>(std::max<std::size_t>(n, 1));
  d.lumaGrid = image.lumaBytes;
  d.width = w;
  d.height = h;
  return {.metrics = m, .descriptor = std::move(d)};
}

ImageQualityMeasurement measureImageQuality(const RasterImage& image, int maxWidth) {
  const auto luma = renderLumaImage(image, maxWidth);
  if (!luma) return {};
  return measureLumaImage(*luma);
}

// Finds, for 48 blocks spread over the frame, the displacement at which each best matches the
// previous frame, and adds the overall brightness change to their median. Frames that cannot be
// compared give 0, the same value as no motion.
double keyframeMotionScore(const CompactImageDescriptor* previous,
                           std::span<const std::uint8_t> current, std::int64_t w, std::int64_t h) {
  if (previous == nullptr || previous->width != w || previous->height != h ||
      previous->lumaGrid.size() != current.size() || current.empty() ||
      static_cast<std::int64_t>(current.size()) != w * h) {
    return 0.0;
  }
  const std::uint8_t* P = previous->lumaGrid.data();
  const std::uint8_t* C = current.data();
  auto at = [w](const std::uint8_t* grid, std::int64_t x, std::int64_t y) {
    return static_cast<int>(grid[y * w + x]);
  };
  std::vector<double> motions;
  motions.reserve(48);
  for (int i = 0; i < 6; ++i) {
    std::int64_t cy = h * (2 * i + 1) / 12;
    // The lower bound is applied last, so it wins in frames too small for both.
    cy = std::max<std::int64_t>(std::min<std::int64_t>(cy, h - 4), 3);
    for (int j = 0; j < 8; ++j) {
      std::int64_t cx = w * (2 * j + 1) / 16;
      cx = std::max<std::int64_t>(std::min<std::int64_t>(cx, w - 4), 3);
      double best = std::numeric_limits<double>::max();
      int bestDx = 0;
      int bestDy = 0;
      bool tried = false;
      std::optional<double> inPlace;  // the cost of no displacement, when it was tried
      for (int dy = -4; dy <= 4; dy += 2) {
        for (int dx = -4; dx <= 4; dx += 2) {
          // Skips displacements whose 5 x 5 window would leave the previous frame. When a side is
          // under six pixels none fits, and the block counts as still.
          if (!(2 <= cx + dx && cx + dx < w - 2 && 2 <= cy + dy && cy + dy < h - 2)) continue;
          // The current block's window must lie inside the frame too; the clamps above keep the
          // centre three pixels from every edge, which always leaves room for it.
          double cost = 0;
          for (int r = -2; r <= 2; ++r) {
            for (int c = -2; c <= 2; ++c) {
              cost += std::abs(at(C, cx + c, cy + r) - at(P, cx + dx + c, cy + dy + r));
            }
          }
          tried = true;
          if (dx == 0 && dy == 0) inPlace = cost;
          if (cost < best) {
            best = cost;
            bestDx = dx;
            bestDy = dy;
          }
        }
      }
      // A block that matches as well where it stands has not been seen to move: on a flat block
      // every displacement costs the same, and the first one tried would read as motion.
      if (inPlace && *inPlace <= best) bestDx = bestDy = 0;
      motions.push_back(tried ? std::sqrt(static_cast<double>(bestDx * bestDx + bestDy * bestDy))
                              : 0.0);
    }
  }
  std::sort(motions.begin(), motions.end());
  // With 48 sorted values the middle pair is 23 and 24, so something moving through 20 blocks
  // leaves the median at 0.
  const double median = (motions[23] + motions[24]) / 2.0;
  std::uint64_t difference = 0;
  for (std::size_t i = 0; i < current.size(); ++i) {
    difference += static_cast<std::uint64_t>(std::abs(static_cast<int>(P[i]) - static_cast<int>(C[i])));
  }
  // The mean byte difference as a share of 255: an average change of 25.5 gives 0.1 and adds 1 to
  // the score.
  const double d = static_cast<double>(difference) / static_cast<double>(current.size()) / 255.0;
  return std::clamp(median + 10.0 * d, 0.0, 24.0);
}

bool keyframeFramesMatch(const CompactImageDescriptor& previous, std::span<const std::uint8_t> current,
                         std::int64_t width, std::int64_t height) {
  if (previous.width != width || previous.height != height || previous.lumaGrid.size() != current.size() ||
      current.empty())
    return false;
  for (std::size_t i = 0; i < current.size(); ++i) {
    // One pixel beyond the tolerance is enough to fail, so a small local change is not averaged
    // away.
    if (std::abs(static_cast<int>(previous.lumaGrid[i]) - static_cast<int>(current[i])) > kFrameNoiseLuma)
      return false;
  }
  return true;
}

KeyframeComparison compareKeyframes(const CompactImageDescriptor* reference, const CompactImageDescriptor& current) {
  if (reference == nullptr) return {};
  // Tested first because noise within the tolerance can still push pixels into the next histogram
  // bin or flip hash bits of cells near the mean, which would lower the duplicate score of an
  // unchanged frame.
  if (keyframeFramesMatch(*reference, current.lumaGrid, current.width, current.height))
    return {.motionScore = 0.0, .duplicateScore = 1.0};
  return {.motionScore = keyframeMotionScore(reference, current.lumaGrid, current.width, current.height),
          .duplicateScore = keyframeDuplicateScore(current.averageHash, current.histogram, reference->averageHash,
                                                   reference->histogram)};
}

// Blends the histograms' overlap with the share of equal hash bits. An overlap of 0.8 with 16
// differing bits gives 0.55 * 0.8 + 0.45 * 0.75, about 0.78. If either histogram is empty the
// overlap is 0, and the score cannot pass 0.45.
double keyframeDuplicateScore(std::uint64_t firstHash, std::span<const double> firstHistogram,
                              std::uint64_t secondHash, std::span<const double> secondHistogram) {
  double s = 0;
  if (!firstHistogram.empty() && !secondHistogram.empty()) {
    const std::size_t count = std::min(firstHistogram.size(), secondHistogram.size());
    for (std::size_t i = 0; i < count; ++i) s += std::min(firstHistogram[i], secondHistogram[i]);
  }
  const double hashSimilarity = 1.0 - std::popcount(firstHash ^ secondHash) / 64.0;
  return std::clamp(0.55 * s + 0.45 * hashSimilarity, 0.0, 1.0);
}

}  // namespace ot
