/*
 * Checks the viewer's numeric helpers against hand-worked values. Both float-to-half conversions
 * must give identical bits, the direction helpers must return a usable unit vector for degenerate
 * input, and the view matrix is compared entry by entry.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "app/common/tests/expect_near_float3.h"
#include "app/viewer/viewer_math.h"

namespace ot {
namespace {

TEST(ViewerMath, HalfConversionRoundsToNearestEven) {
  struct Case {
    float in;
    std::uint16_t out;
  };
  // Ties go to the even bit pattern: 1.00048828125 lies midway between 0x3C00 and 0x3C01 and drops
  // to 0x3C00, while 1.00146484375 lies midway between 0x3C01 and 0x3C02 and rises. Likewise 65520
  // is midway past the largest finite half, 65504, so it becomes infinity.
  for (const Case c : {Case{0.0f, 0x0000}, Case{-0.0f, 0x8000}, Case{1.0f, 0x3C00}, Case{65504.0f, 0x7BFF},
                       Case{65520.0f, 0x7C00}, Case{1e9f, 0x7C00}, Case{0.00001f, 0x00A8}, Case{5.9604645e-8f, 0x0001},
                       Case{2.9802322e-8f, 0x0000}, Case{1.0009765625f, 0x3C01}, Case{1.00048828125f, 0x3C00},
                       Case{1.00146484375f, 0x3C02}, Case{INFINITY, 0x7C00}, Case{-INFINITY, 0xFC00}}) {
    EXPECT_EQ(floatToHalf(c.in), c.out) << c.in;
    EXPECT_EQ(floatToHalfPortable(c.in), c.out) << c.in;
  }
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::numeric_limits<float>::quiet_NaN()))));
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalfPortable(std::numeric_limits<float>::quiet_NaN()))));
  // 0x7C00 is infinity, so this covers each non-negative finite half, subnormals included.
  for (std::uint32_t h = 0; h < 0x7C00; ++h) {
    EXPECT_EQ(floatToHalf(halfToFloat(std::uint16_t(h))), h);
    EXPECT_EQ(floatToHalfPortable(halfToFloat(std::uint16_t(h))), h);
  }
  // Random bit patterns: the processor's conversion and the portable one agree.
  std::mt19937 rng(3);
  for (int i = 0; i < 100000; ++i) {
    const float v = std::bit_cast<float>(std::uint32_t(rng()));
    if (!std::isnan(v)) {
      EXPECT_EQ(floatToHalf(v), floatToHalfPortable(v)) << v;
    }
  }
}

TEST(ViewerMath, DirectionHelpersFallBackAsDocumented) {
  // Parallel inputs have a zero cross product, so the third argument is normalized instead; if
  // that is zero too, the result is +Z.
  expectNear(normalizedCross({1, 0, 0}, {2, 0, 0}, {0, 3, 0}), {0, 1, 0});
  expectNear(normalizedCross({1, 0, 0}, {2, 0, 0}, {0, 0, 0}), {0, 0, 1});
  expectNear(normalizedCross({1, 0, 0}, {0, 1, 0}, {0, 0, 0}), {0, 0, 1});
  expectNear(normalizedCross({INFINITY, 0, 0}, {0, 1, 0}, {1, 0, 0}), {1, 0, 0});
  // The first vector vanishes once its part along (0, 0, 1) is removed, so the second is flattened
  // to (0, 1, 0).
  expectNear(planarDirection({0, 0, 1}, {0, 1, 1}, {0, 0, 1}), {0, 1, 0});
  expectNear(planarDirection({0, 0, 1}, {0, 0, -2}, {0, 0, 1}), {1, 0, 0});
  expectNear(planarDirection({1, 0, 0}, {1, 0, 0}, {1, 0, 0}), {0, 0, 1});
  expectNear(perpendicularDirection({0, 2, 0}, {0, 1, 0}), {1, 0, 0});
  expectNear(perpendicularDirection({0, 0, 2}, {0, 0, 1}), {0, 1, 0});
  // Straight up comes back tilted to 1.35 rad above the horizon with the fallback's heading.
  const Float3 up{0, 1, 0};
  const Float3 limited = pitchLimitedDirection(up, {1, 0, 0}, up);
  EXPECT_NEAR(std::asin(limited.y), 1.35f, 1e-5);
  EXPECT_GT(limited.x, 0);
  EXPECT_NEAR(limited.z, 0, 1e-6);
  expectNear(pitchLimitedDirection({0, 0, 0}, {1, 0, 0}, up), {1, 0, 0});  // level: elevation of (0, 0, 1)
}

TEST(ViewerMath, LookAtFromPlusZIsATranslation) {
  const Mat4 v = lookAtViewMatrix({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
  Mat4 expected;
  expected.at(2, 3) = -5;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(v.m[i], expected.m[i], 1e-6) << i;
  // With eye and target equal there is no view direction, and the matrix is not finite.
  EXPECT_FALSE(std::isfinite(lookAtViewMatrix({1, 1, 1}, {1, 1, 1}, {0, 1, 0}).m[0]));
}

}  // namespace
}  // namespace ot
