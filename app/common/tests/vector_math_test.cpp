#include <gtest/gtest.h>

#include "app/common/vector_math.h"

namespace ot {
namespace {

#define expectNear(...) do { SCOPED_TRACE(__LINE__); expectNearImpl(__VA_ARGS__); } while (0)
void expectNearImpl(Float3 a, Float3 b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(VectorMath, InverseUndoesARigidMotion) {
  const Mat4 m = rotationMatrix(normalized({1, 2, 3}, {}), 0.7f) * rotationMatrix({0, 1, 0}, -1.1f);
  Mat4 t = m;
  t.at(0, 3) = 4;
  t.at(2, 3) = -2;
  expectNear(transformPoint(inverse(t), transformPoint(t, {0.5f, -3, 2})), {0.5f, -3, 2});
}

}  // namespace
}  // namespace ot
