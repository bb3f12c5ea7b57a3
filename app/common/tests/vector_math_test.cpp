/*
 * Moves a point by a rotation plus a translation and expects inverse to bring it back.
 */
#include <gtest/gtest.h>

#include "app/common/tests/expect_near_float3.h"
#include "app/common/vector_math.h"

namespace ot {
namespace {

TEST(VectorMath, InverseUndoesARigidMotion) {
  const Mat4 m = rotationMatrix(normalized({1, 2, 3}, {}), 0.7f) * rotationMatrix({0, 1, 0}, -1.1f);
  Mat4 t = m;
  // The fourth column holds the translation.
  t.at(0, 3) = 4;
  t.at(2, 3) = -2;
  expectNear(transformPoint(inverse(t), transformPoint(t, {0.5f, -3, 2})), {0.5f, -3, 2});
}

}  // namespace
}  // namespace ot
