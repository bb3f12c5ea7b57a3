// Point-cloud and image previews: the host-side sampling and byte conversion as tables, and one
// real render and read-back of each kind on the device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/ffi/previews.h"
#include "engine/tensor/tensor.h"

namespace vrenna::ffi {
namespace {

using render::Splats;
using tensor::Tensor;

TEST(PreviewImageSize, LongerSideCappedAt640NeverEnlarged) {
  struct Case {
    std::uint32_t w, h, pw, ph;
  };
  // The longer side becomes 640 and the other follows: 3024 * 640 / 4032 = 480. A side never drops
  // below 1: for 1 x 5000 the scaled width would be 0.128, and an empty 0 x 0 view still gives 1 x
  // 1.
  const Case cases[] = {{4032, 3024, 640, 480}, {3000, 4000, 480, 640}, {1920, 1080, 640, 360},
                        {641, 100, 640, 100},   {500, 300, 500, 300},   {640, 640, 640, 640},
                        {1, 5000, 1, 640},      {0, 0, 1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(preview_image_size(c.w, c.h), (PreviewSize{c.pw, c.ph})) << c.w << "x" << c.h;
}

TEST(PreviewByte, ClampsRoundsAndZeroesNaN) {
  // The byte is the value times 255, rounded: 0.5 gives 127.5 and so 128, 0.998 gives 254.49 and
  // so 254. The pair 0.0019 and 0.002 lies on either side of half a step, at 0.48 and 0.51.
  const std::pair<float, int> cases[] = {{0.5f, 128}, {0.998f, 254}, {1.0f, 255}, {1.7f, 255}, {0.0019f, 0},
                                         {0.002f, 1}, {-0.3f, 0},    {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& [v, b] : cases) EXPECT_EQ(preview_byte(v), b) << v;
}

TEST(RgbaFromFloatPixels, ThreeChannelsGiveOpaqueAlphaAndMissingValuesFillIn) {
  const std::vector<float> three = {1, 0, 0.5f, 0, 1, 0};
  EXPECT_EQ(rgba_from_float_pixels(three, 2, 3), (std::vector<std::uint8_t>{255, 0, 128, 255, 0, 255, 0, 255}));
  // Second pixel cut short after its red value: green, blue read 0, alpha 1.
  const std::vector<float> short_read = {0, 0, 0, 0.5f, 1};
  EXPECT_EQ(rgba_from_float_pixels(short_read, 2, 4), (std::vector<std::uint8_t>{0, 0, 0, 128, 255, 0, 0, 255}));
  // Channels past the fourth are ignored.
  const std::vector<float> five = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
  EXPECT_EQ(rgba_from_float_pixels(five, 1, 5), (std::vector<std::uint8_t>{51, 102, 153, 204}));
}

// Returns points, not floats, for n splats with one colour triple each. A failed sampling is
// recorded as a test failure and then counts as 0, so the missing result is not read.
std::size_t point_count(std::size_t n, std::uint64_t max_points) {
  const std::vector<float> pos(3 * n, 0.0f), col(3 * n, 0.0f), op(n, 0.5f);
  auto points = sample_preview_points(n, pos, col, op, max_points);
  EXPECT_TRUE(points.has_value());
  return points ? points->size() / kPreviewPointFloats : 0;
}

TEST(SamplePreviewPoints, StrideKeepsCountBetweenCapAndTwiceTheCap) {
  // Every k-th splat is kept, with k = n / cap rounded down and at least 1. 23999 / 12000 gives 1,
  // so all stay; 24000 gives 2 and halves them; 100000 gives 8 and leaves 12500.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {11999, 11999}, {12000, 12000}, {23999, 23999}, {24000, 12000}, {100000, 12500}, {0, 0}};
  for (const auto& [n, expected] : cases) EXPECT_EQ(point_count(n, 12000), expected) << n;
  // The stride is 7 / 3 = 2 and splats 0, 2, 4 and 6 are kept: a last partial step still yields a
  // point, so the count can exceed the cap.
  EXPECT_EQ(point_count(7, 3), 4u);
  EXPECT_EQ(point_count(5, 0), 1u);  // a cap of 0 reads as 1
}

TEST(SamplePreviewPoints, ColoursFromDcCoefficientsAndAlphaPastTheEnd) {
  // Two splats of SH degree 1 (four coefficients a channel: 12 values each); only the DC triple
  // counts. The opacity list is one short, so the second point is opaque.
  std::vector<float> colors(24, 9.0f);
  // A colour is 0.282 * DC + 0.5, clamped to 0..1: 0 gives 0.5, 2 gives 1.06 and so 1, -2 gives
  // -0.06 and so 0. The 9.0 filler would show up if a higher coefficient were read.
  colors[0] = 0.0f, colors[1] = 2.0f, colors[2] = -2.0f;
  colors[12] = std::numeric_limits<float>::quiet_NaN(), colors[13] = 0.0f, colors[14] = 0.0f;
  const std::vector<float> positions = {1, 2, 3, 4, 5, 6};
  const std::vector<float> opacities = {0.25f};
  auto points = sample_preview_points(2, positions, colors, opacities, 12000);
  ASSERT_TRUE(points.has_value());
  // Seven floats a point: position, colour, alpha. The second point therefore starts at 7, with
  // its red at 10 and its alpha at 13.
  ASSERT_EQ(points->size(), 14u);
  const auto& p = *points;
  EXPECT_EQ((std::vector<float>(p.begin(), p.begin() + 3)), (std::vector<float>{1, 2, 3}));
  EXPECT_FLOAT_EQ(p[3], 0.5f);
  EXPECT_FLOAT_EQ(p[4], 1.0f);
  EXPECT_FLOAT_EQ(p[5], 0.0f);
  EXPECT_FLOAT_EQ(p[6], 0.25f);
  // A NaN colour passes through the clamp unchanged here; the byte conversion for images turns it
  // into 0 instead.
  EXPECT_TRUE(std::isnan(p[10]));
  EXPECT_FLOAT_EQ(p[13], 1.0f);
}

TEST(SamplePreviewPoints, FewerThanThreeColourValuesASplatFail) {
  // Four colour values for two splats leave two for each, too few for a DC triple.
  const std::vector<float> pos(6, 0.0f), col(4, 0.0f), op(2, 1.0f);
  auto points = sample_preview_points(2, pos, col, op, 10);
  ASSERT_FALSE(points.has_value());
  EXPECT_EQ(points.error(), "Preview colors had an unexpected shape.");
}

// Builds n splats in a row at z = 3, the first at x = -0.1 and each next one 0.2 further right.
// Scales are given as logarithms and opacities before the sigmoid, so 4.0 becomes about 0.98. Only
// the red DC is set; green and blue stay 0, which shows as mid-grey.
Splats splats_in_front(std::size_t n, std::uint32_t sh_degree) {
  const std::size_t k = (sh_degree + 1) * (sh_degree + 1);
  std::vector<float> means, rots, scales, sh(n * k * 3, 0.0f), raw;
  for (std::size_t i = 0; i < n; ++i) {
    means.insert(means.end(), {0.2f * float(i) - 0.1f, 0.0f, 3.0f});
    rots.insert(rots.end(), {1.0f, 0.0f, 0.0f, 0.0f});
    scales.insert(scales.end(), {std::log(0.4f), std::log(0.4f), std::log(0.4f)});
    sh[i * k * 3 + 0] = 2.0f;  // red DC: bright red
    raw.push_back(4.0f);
  }
  return Splats::from_raw(Tensor::from_data(means, {n, 3}), Tensor::from_data(rots, {n, 4}),
                          Tensor::from_data(scales, {n, 3}), Tensor::from_data(sh, {n, k, 3}),
                          Tensor::from_data(raw, {n}), render::SplatRenderMode::Default);
}

TEST(ReadPreviewPoints, ReadsMeansColoursAndOpacitiesFromTheDevice) {
  // Degree 3 stores 48 colour values a splat, so the second splat's colour is found only if the
  // stride follows the degree.
  auto points = read_preview_points(splats_in_front(2, 3), 12000);
  ASSERT_TRUE(points.has_value()) << points.error();
  ASSERT_EQ(points->size(), 14u);
  const auto& p = *points;
  EXPECT_FLOAT_EQ(p[0], -0.1f);
  EXPECT_FLOAT_EQ(p[2], 3.0f);
  EXPECT_FLOAT_EQ(p[3], 1.0f);  // 2 x 0.282 + 0.5, clamped
  EXPECT_FLOAT_EQ(p[4], 0.5f);
  EXPECT_NEAR(p[6], 1.0f / (1.0f + std::exp(-4.0f)), 1e-6);
  EXPECT_FLOAT_EQ(p[7], 0.1f);
}

// No splats counts as success with an empty list, not as the error for badly shaped colours.
TEST(ReadPreviewPoints, EmptySetGivesNoPoints) {
  const std::vector<float> none;
  const Splats empty = Splats::from_host_data(none, none, none, none, none, render::SplatRenderMode::Default);
  auto points = read_preview_points(empty, 12000);
  ASSERT_TRUE(points.has_value());
  EXPECT_TRUE(points->empty());
}

TEST(RenderPreviewImage, RendersTheViewAtPreviewSizeOverBlack) {
  render::Camera camera;  // at the origin looking down +z
  camera.fov_x = camera.fov_y = 1.0;
  auto image = render_preview_image(splats_in_front(2, 0), camera, 1280, 960);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, 640u);
  EXPECT_EQ(image->height, 480u);
  ASSERT_EQ(image->rgba.size(), 640u * 480u * 4u);
  // Rows are 640 pixels of four bytes. The size check above has to stop the test first, or these
  // offsets could run past the buffer.
  const auto px = [&](std::uint32_t x, std::uint32_t y) { return &image->rgba[(y * 640u + x) * 4u]; };
  const std::uint8_t* centre = px(320, 240);
  EXPECT_GT(centre[0], 200);  // red splats in the middle
  EXPECT_GT(centre[0], centre[1] + 50);  // DC 0 is mid-grey, so green stays near half
  EXPECT_GT(centre[3], 200);
  const std::uint8_t* corner = px(2, 2);
  EXPECT_EQ(corner[0], 0);  // black background, transparent
  EXPECT_EQ(corner[3], 0);
}

}  // namespace
}  // namespace vrenna::ffi

namespace vrenna::ffi {
namespace {

TEST(RenderPreviewImage, EmptySetRendersBlack) {
  const std::vector<float> none;
  const Splats empty = Splats::from_host_data(none, none, none, none, none, render::SplatRenderMode::Default);
  // With nothing to draw the caller still gets a full buffer at the requested size, as 64 x 48 is
  // below the 640 cap and is not enlarged.
  auto image = render_preview_image(empty, render::Camera{}, 64, 48);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->rgba.size(), 64u * 48u * 4u);
  EXPECT_EQ(image->rgba[0], 0);
}

}  // namespace
}  // namespace vrenna::ffi
